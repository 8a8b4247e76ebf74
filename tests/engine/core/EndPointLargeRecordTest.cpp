// A large record's content stays in the frame it arrived in rather than being
// copied out; a frame that something still refers to is never used again to
// receive the records that follow, on an end point of this process that
// serves one session's client.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxIPCClient.h"
#include "KxIPCServer.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Kx;

namespace {

constexpr uint32_t kGenerousMs = 60000;
constexpr uint32_t kContentBytes = 1u << 20; // far past what is copied

// Keeps every command it handles, values and all, and answers each with the
// record as it came.
class KeepingEndPoint : public CKxIPCServerWin {
public:
    ~KeepingEndPoint() override { CloseAndWait(); }
    Result HandleCommand(IKxCommand* command) override
    {
        std::lock_guard<std::mutex> hold(lock);
        kept.emplace_back(command);
        return KX_OK;
    }
    std::mutex lock;
    std::vector<CKxPtr<IKxCommand>> kept;
};

// Whether the blob under Cmd::kParamData is `bytes` bytes of `fill`.
::testing::AssertionResult BlobIs(IKxCommand* command, uint32_t bytes, uint8_t fill)
{
    CKxPtr<IKxVariant> value;
    if (Failed(command->GetParam(Cmd::kParamData, value.ResetForOutput())))
        return ::testing::AssertionFailure() << "no blob";
    auto* blob = dynamic_cast<CKxVariant*>(value.Get());
    std::vector<uint8_t> got(bytes);
    if (!blob || blob->GetLength() != bytes || Failed(blob->CopyBytesTo(bytes, got.data())))
        return ::testing::AssertionFailure() << "a blob of another length";
    for (uint32_t i = 0; i < bytes; ++i)
        if (got[i] != fill)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(got[i]) << ", not " << int(fill);
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(EndPointLargeRecordTest, ContentAHandlerKeepsOutlivesTheRecordsThatFollow)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"large-record-test";
    KeepingEndPoint endPoint;
    // A session's end point: its first client is its own, whose records the
    // end point receives into the storage of the last one.
    ASSERT_EQ(endPoint.Open(id.c_str(), false), KX_OK);
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(id.c_str()), KX_OK);

    // Large and small records taking turns, as a stream's writes and reads
    // do; every answer is the record that was sent.
    const uint8_t fills[] = {0x11, 0x22, 0x33, 0x44};
    for (const uint8_t fill : fills) {
        for (const uint32_t bytes : {kContentBytes, 16u}) {
            SCOPED_TRACE(testing::Message() << int(fill) << " x " << bytes);
            CKxPtr<CKxCommand> command;
            command.Attach(new CKxCommand({Cmd::kSetEngineControl, 0x7777}));
            ASSERT_EQ(command->SetTimeout(kGenerousMs), KX_OK);
            const std::vector<uint8_t> content(bytes, fill);
            CKxVariant blob;
            ASSERT_EQ(blob.SetBytes(bytes, content.data()), KX_OK);
            ASSERT_EQ(command->SetParam(Cmd::kParamData, &blob), KX_OK);
            ASSERT_EQ(client.SendCommand(command.Get()), KX_OK);
            EXPECT_EQ(command->GetDirection(), kCmdReply);
            EXPECT_TRUE(BlobIs(command.Get(), bytes, fill));
        }
    }
    ASSERT_EQ(endPoint.Close(), KX_OK);

    // What the handler kept still holds what was sent, after all the records
    // that came later.
    std::lock_guard<std::mutex> hold(endPoint.lock);
    ASSERT_EQ(endPoint.kept.size(), 2 * std::size(fills));
    for (size_t i = 0; i < endPoint.kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(BlobIs(endPoint.kept[i].Get(), i % 2 ? 16u : kContentBytes, fills[i / 2]));
    }
}
