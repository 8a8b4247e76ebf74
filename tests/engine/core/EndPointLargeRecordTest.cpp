// A large record's content stays in the frame it arrived in rather than being
// copied out; a frame that something still refers to is never used again to
// receive the records that follow, on an end point of this process that
// serves one session's client.
#include "EchoEndPoint.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxIPCClient.h"
#include "KxIPCServer.h"
#include "KxPipeCommand.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace Kx;

namespace {

constexpr uint32_t kLargeRecordMs = 60000;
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

// A synchronous command that carries `bytes` bytes of `fill` as its data.
CKxPtr<CKxCommand> CommandWithBlob(uint32_t bytes, uint8_t fill)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetEngineControl, 0x7777}));
    EXPECT_EQ(command->SetTimeout(kLargeRecordMs), KX_OK);
    const std::vector<uint8_t> content(bytes, fill);
    CKxVariant blob;
    EXPECT_EQ(blob.SetBytes(bytes, content.data()), KX_OK);
    EXPECT_EQ(command->SetParam(Cmd::kParamData, &blob), KX_OK);
    return command;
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
            CKxPtr<CKxCommand> command = CommandWithBlob(bytes, fill);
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

namespace {

// The frame of CommandWithBlob (the blob is its last parameter, so the
// blob's length field lies just before its bytes).
std::vector<uint8_t> LargeFrame(uint32_t bytes, uint8_t fill)
{
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(CommandWithBlob(bytes, fill).Get(), &frame), KX_OK);
    return frame;
}

// Reads one whole frame; false when the connection ends first.
bool ReadFrame(Platform::LocalSocket& socket, std::vector<uint8_t>* frame)
{
    frame->assign(kFrameHeaderBytes, 0);
    size_t have = 0;
    while (have < frame->size()) {
        size_t got = 0;
        if (Failed(socket.ReceiveSome(frame->data() + have, frame->size() - have, &got, kLargeRecordMs, nullptr)))
            return false;
        have += got;
        if (have == kFrameHeaderBytes)
            frame->resize(kFrameHeaderBytes + GetFrameHeader(frame->data()));
    }
    return true;
}

} // namespace

// The session's own client, its last record large (its frame is kept to
// receive the next), then sends bytes no record is made of: its connection
// ends (a silent one once its record times out), nothing is answered, and
// the end point closes at once.
TEST(EndPointLargeRecordTest, HostileFramesAfterALargeRecordEndTheConnection)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::vector<uint8_t> large = LargeFrame(kContentBytes, 0x5A);
    std::vector<uint8_t> overlong = large;
    {
        const uint32_t claimed = 2 * kContentBytes;
        std::memcpy(overlong.data() + overlong.size() - kContentBytes - 4, &claimed, 4);
    }
    std::vector<uint8_t> beyondCap(large.begin(), large.begin() + 4096);
    PutFrameHeader(0xFFFFFFF0u, beyondCap.data());
    std::vector<uint8_t> atCap(large.begin(), large.begin() + 100000);
    PutFrameHeader(CKxPipe::kMaxRecordBytes, atCap.data());
    std::vector<uint8_t> eightMiB = atCap;
    PutFrameHeader(8u << 20, eightMiB.data());
    const std::vector<uint8_t> empty(kFrameHeaderBytes, 0);

    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        bool leave; // else the client stays, silent
    } cases[] = {
        {"a blob longer than its frame", overlong, false},
        {"a frame past the largest record", beyondCap, false},
        {"a frame of no bytes", empty, false},
        {"the largest frame announced, a little sent, the client gone", atCap, true},
        {"the largest frame announced, a little sent, the client silent", atCap, false},
        {"8 MiB announced, a little sent, the client gone", eightMiB, true},
        {"8 MiB announced, a little sent, the client silent", eightMiB, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string id = u"large-record-hostile-" + std::u16string(1, char16_t(u'a' + n++));
        KxTest::EchoEndPoint endPoint;
        ASSERT_EQ(endPoint.SetConnectionTimeouts(500, 0), KX_OK);
        ASSERT_EQ(endPoint.Open(id.c_str(), false), KX_OK);
        std::string path;
        ASSERT_EQ(Platform::PipePath(u"Cmd_" + id, &path), KX_OK);
        Platform::LocalSocket client;
        ASSERT_EQ(client.Connect(path), KX_OK);

        ASSERT_EQ(client.SendAll(large.data(), large.size(), kLargeRecordMs, nullptr), KX_OK);
        std::vector<uint8_t> answer;
        ASSERT_TRUE(ReadFrame(client, &answer));
        EXPECT_EQ(answer.size(), large.size());

        IgnoreResult(client.SendAll(c.bytes.data(), c.bytes.size(), kLargeRecordMs, nullptr)); // may be cut off
        if (c.leave)
            client.Shutdown();
        EXPECT_FALSE(ReadFrame(client, &answer)) << "an answer of " << answer.size() << " bytes";
        EXPECT_EQ(endPoint.handled.load(), 1);
        ASSERT_EQ(endPoint.Close(), KX_OK);
    }
}
