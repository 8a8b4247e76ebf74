// A large answer sent from where its values keep their bytes: a cancel part
// way through hands over exactly the bytes not sent yet, so that what went
// and what follows later make the record byte for byte.

#include "KxGatherSend.h"

#include "KxCommand.h"
#include "KxCommandSets.h"
#include "KxPipeCommand.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kx;

namespace {

// Reads whatever the socket holds now, up to `limit` bytes.
void ReadAvailable(Platform::LocalSocket& from, std::vector<uint8_t>* into, size_t limit = SIZE_MAX)
{
    uint8_t chunk[4096];
    while (into->size() < limit) {
        size_t got = 0;
        const size_t want = std::min(sizeof(chunk), limit - into->size());
        if (from.ReceiveSome(chunk, want, &got, 200, nullptr) != KX_OK || got == 0)
            return;
        into->insert(into->end(), chunk, chunk + got);
    }
}

} // namespace

TEST(GatherSend, ACancelPartWayHandsOverExactlyTheBytesNotSentYet)
{
    // An answer with a blob far larger than the sockets' buffers, so that
    // its span is sent in many waits for room.
    std::vector<uint8_t> blob(1u << 20);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    CKxPtr<CKxCommand> record;
    record.Attach(new CKxCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}));
    CKxVariant data;
    ASSERT_EQ(data.SetBytes(static_cast<uint32_t>(blob.size()), blob.data()), KX_OK);
    ASSERT_EQ(record->SetParam(Cmd::kParamData, &data), KX_OK);
    CKxVariant count;
    ASSERT_EQ(count.SetUInt32(static_cast<uint32_t>(blob.size())), KX_OK);
    ASSERT_EQ(record->SetParam(Cmd::kParamByteCount, &count), KX_OK);
    std::vector<uint8_t> expected;
    ASSERT_EQ(SaveCommandFrame(record.Get(), &expected), KX_OK);

    IKxSerialization* ser = nullptr;
    ASSERT_EQ(record->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)), KX_OK);
    CKxStreamLenCounter counter(false);
    ASSERT_EQ(ser->Save(&counter), KX_OK);
    const uint32_t size = counter.Total();
    ASSERT_EQ(size_t{size} + kFrameHeaderBytes, expected.size());

    Platform::LocalSocket sender, receiver;
    ASSERT_EQ(Platform::LocalSocket::Pair(&sender, &receiver), KX_OK);
    sender.SetBufferSizes(16 << 10);
    receiver.SetBufferSizes(16 << 10);
    Platform::CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), KX_OK);
    CKxFileAnswer noFile;
    std::vector<uint8_t> unsent;
    Result sent = KX_OK;
    std::thread sending([&] { sent = Engine::SendGathered(sender, ser, size, 600000, &cancel, noFile, &unsent); });

    // The receiver takes a part well inside the blob, then stops: the sender
    // waits for room in the middle of the blob's span when it is cancelled.
    std::vector<uint8_t> received;
    ReadAvailable(receiver, &received, 256u << 10);
    ASSERT_EQ(received.size(), 256u << 10);
    cancel.Set();
    sending.join();
    EXPECT_EQ(sent, EKX_CANCELLED);
    // What went before the cancel is in the socket; the rest was handed over.
    ReadAvailable(receiver, &received);
    EXPECT_GT(received.size(), 256u << 10);
    EXPECT_LT(received.size(), expected.size());
    received.insert(received.end(), unsent.begin(), unsent.end());
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes that went and the rest handed over differ from the record";
}

// Saved in one pass with its size learnt on the way: small answers and
// answers with a blob arrive as the framed record byte for byte, in storage
// reused from one to the next, and one past the record limit sends nothing.
TEST(GatherSend, AnAnswerSavedOnceArrivesWholeAndOneTooLargeSendsNothing)
{
    const auto answer = [](size_t blobBytes) {
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}));
        std::vector<uint8_t> blob(blobBytes);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>(i * 7 + 3);
        CKxVariant data;
        EXPECT_EQ(data.SetBytes(static_cast<uint32_t>(blob.size()), blob.data()), KX_OK);
        EXPECT_EQ(record->SetParam(Cmd::kParamData, &data), KX_OK);
        return record;
    };
    Platform::LocalSocket sender, receiver;
    ASSERT_EQ(Platform::LocalSocket::Pair(&sender, &receiver), KX_OK);
    Platform::CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), KX_OK);
    CKxFileAnswer noFile;
    std::vector<uint8_t> storage;
    // A blob of 100 KiB is sent from where it lies, the others gathered.
    for (const size_t blobBytes : {size_t{0}, size_t{10}, size_t{100} << 10, size_t{3}}) {
        SCOPED_TRACE(blobBytes);
        CKxPtr<CKxCommand> record = answer(blobBytes);
        std::vector<uint8_t> expected;
        ASSERT_EQ(SaveCommandFrame(record.Get(), &expected), KX_OK);
        IKxSerialization* ser = nullptr;
        ASSERT_EQ(record->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)), KX_OK);
        std::vector<uint8_t> unsent;
        uint32_t size = 0;
        Result sent = KX_OK;
        std::thread sending([&] {
            sent = Engine::SaveAndSendGathered(sender, ser, CKxPipe::kMaxRecordBytes, 10000, &cancel, noFile, storage,
                                               &unsent, &size);
        });
        std::vector<uint8_t> received;
        ReadAvailable(receiver, &received, expected.size());
        sending.join();
        EXPECT_EQ(sent, KX_OK);
        EXPECT_EQ(size_t{size} + kFrameHeaderBytes, expected.size());
        EXPECT_TRUE(received == expected) << "the bytes sent differ from the framed record";
    }

    CKxPtr<CKxCommand> large = answer(1000);
    IKxSerialization* ser = nullptr;
    ASSERT_EQ(large->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)), KX_OK);
    std::vector<uint8_t> unsent;
    uint32_t size = 0;
    EXPECT_EQ(Engine::SaveAndSendGathered(sender, ser, 999, 10000, &cancel, noFile, storage, &unsent, &size),
              EKX_OUT_OF_RANGE);
    std::vector<uint8_t> received;
    ReadAvailable(receiver, &received);
    EXPECT_TRUE(received.empty()) << "an answer too large for a record sent bytes";
}

// Each thread keeps its own room for an answer's spans from one answer to
// the next: threads sending at once, each a run of answers in which large
// ones (sent from where their blobs lie) and small ones alternate, still
// send every answer as its framed record byte for byte.
TEST(GatherSend, ThreadsSendingRunsOfLargeAndSmallAnswersAtOnceSendEachWhole)
{
    const auto answer = [](size_t blobBytes, uint8_t seed) {
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}));
        std::vector<uint8_t> blob(blobBytes);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>(i * 13 + seed);
        CKxVariant data;
        EXPECT_EQ(data.SetBytes(static_cast<uint32_t>(blob.size()), blob.data()), KX_OK);
        EXPECT_EQ(record->SetParam(Cmd::kParamData, &data), KX_OK);
        // A second blob makes a large answer several spans long.
        if (blobBytes > 0) {
            CKxVariant more;
            EXPECT_EQ(more.SetBytes(static_cast<uint32_t>(blob.size()), blob.data()), KX_OK);
            EXPECT_EQ(record->SetParam(Cmd::kParamValue, &more), KX_OK);
        }
        return record;
    };
    const std::vector<size_t> run = {size_t{200} << 10, 0, size_t{70} << 10, 10, 0, size_t{300} << 10, 3};
    constexpr int kThreads = 3;
    constexpr int kRounds = 4;
    std::vector<std::thread> senders;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            Platform::LocalSocket sender, receiver;
            ASSERT_EQ(Platform::LocalSocket::Pair(&sender, &receiver), KX_OK);
            Platform::CancelEvent cancel;
            ASSERT_EQ(cancel.Create(), KX_OK);
            CKxFileAnswer noFile;
            std::vector<uint8_t> storage;
            for (int round = 0; round < kRounds; ++round) {
                for (const size_t blobBytes : run) {
                    CKxPtr<CKxCommand> record = answer(blobBytes, static_cast<uint8_t>(t * 17 + round));
                    std::vector<uint8_t> expected;
                    ASSERT_EQ(SaveCommandFrame(record.Get(), &expected), KX_OK);
                    std::vector<uint8_t> received;
                    std::thread reading([&] { ReadAvailable(receiver, &received, expected.size()); });
                    IKxSerialization* ser = nullptr;
                    ASSERT_EQ(record->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)),
                              KX_OK);
                    std::vector<uint8_t> unsent;
                    uint32_t size = 0;
                    const Result sent = Engine::SaveAndSendGathered(sender, ser, CKxPipe::kMaxRecordBytes, 10000,
                                                                    &cancel, noFile, storage, &unsent, &size);
                    reading.join();
                    EXPECT_EQ(sent, KX_OK);
                    if (received != expected)
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& s : senders)
        s.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << " sent answers that differ from their framed records";
}
