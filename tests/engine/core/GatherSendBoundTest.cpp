// The engine's answer at the record limit, from both sides: a record whose
// saved form is exactly the limit goes out whole, one a byte larger sends
// nothing and is refused.

#include "KxGatherSend.h"

#include "KxCommand.h"
#include "KxCommandSets.h"
#include "KxPipeCommand.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kx;

// The limit is derived from a frame saved beforehand instead of being written down, so the test
// holds whatever a record's own overhead around the 5000 byte blob is.
TEST(GatherSendBound, ARecordOfExactlyTheLimitGoesOutWholeAndOneByteMoreSendsNothing)
{
    CKxPtr<CKxCommand> record;
    record.Attach(new CKxCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}));
    const std::vector<uint8_t> blob(5000, 0x5A);
    CKxVariant data;
    ASSERT_EQ(data.SetBytes(static_cast<uint32_t>(blob.size()), blob.data()), KX_OK);
    ASSERT_EQ(record->SetParam(Cmd::kParamData, &data), KX_OK);
    std::vector<uint8_t> expected;
    ASSERT_EQ(SaveCommandFrame(record.Get(), &expected), KX_OK);
    // The limit counts the record without its frame header, so the header is taken off the framed
    // length.
    const uint32_t recordBytes = static_cast<uint32_t>(expected.size() - kFrameHeaderBytes);
    // No reference is released for this pointer; it may be used only while `record` lives.
    IKxSerialization* ser = nullptr;
    ASSERT_EQ(record->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)), KX_OK);

    struct Case {
        uint32_t limit;
        Result expected;
    };
    for (const Case& c : {Case{recordBytes, KX_OK}, Case{recordBytes - 1, EKX_OUT_OF_RANGE}}) {
        SCOPED_TRACE(c.limit);
        Platform::LocalSocket sender, receiver;
        ASSERT_EQ(Platform::LocalSocket::Pair(&sender, &receiver), KX_OK);
        Platform::CancelEvent cancel;
        ASSERT_EQ(cancel.Create(), KX_OK);
        CKxFileAnswer noFile;
        std::vector<uint8_t> storage, unsent;
        uint32_t size = 0;
        Result sent = KX_OK;
        // Sending has its own thread so that this one can empty the socket meanwhile. `sent` and
        // `size` belong to that thread until the join.
        std::thread sending([&] {
            sent = Engine::SaveAndSendGathered(sender, ser, c.limit, 10000, &cancel, noFile, storage, &unsent, &size);
            // The close ends the receiving loop; in the refused case it is all the receiver gets
            // to see.
            sender.Close();
        });
        std::vector<uint8_t> received;
        uint8_t chunk[4096];
        for (;;) {
            size_t got = 0;
            if (receiver.ReceiveSome(chunk, sizeof(chunk), &got, 20000, nullptr) != KX_OK || got == 0)
                break;
            received.insert(received.end(), chunk, chunk + got);
        }
        sending.join();
        EXPECT_EQ(sent, c.expected);
        if (c.expected == KX_OK) {
            EXPECT_EQ(size, recordBytes);
            EXPECT_TRUE(received == expected) << "the record at the limit did not arrive whole";
        } else {
            // Empty means that not even the frame header went out ahead of the refusal.
            EXPECT_TRUE(received.empty()) << "a record past the limit sent " << received.size() << " bytes";
        }
    }
}
