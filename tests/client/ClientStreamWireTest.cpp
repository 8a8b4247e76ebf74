// A resource stream proxy's Read against the bytes an engine might put on
// the wire: the reply is read from a real pipe, as the session pipe reads
// it, so a large blob lands straight in the caller's buffer. Whatever the
// reply holds (more than asked, another type, a blob longer than its frame,
// a frame cut off by a peer that leaves), the caller's buffer is never
// written past the length asked, and a refused reply leaves it untouched.
#include "KxClientItf.h"
#include "KxCommandSets.h"
#include "KxPipe.h"
#include "KxPipeCommand.h"
#include "KxResourceProxies.h"
#include "KxVariant.h"
#include "ScriptedPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Kx;

using KxTest::kGenerousMs;
using KxTest::ScriptedPipe;

namespace {

// Past the length from which a reply lands in the caller's buffer.
constexpr uint32_t kAsked = 2 * CKxBufferStreamer::kLendMinBytes;
constexpr size_t kGuard = 64;
constexpr uint8_t kUntouched = 0xCC;

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 29 + 3); }

// The frame of a read's reply carrying `bytes` bytes of `type` as its data.
std::vector<uint8_t> ReplyFrame(uint32_t type, uint32_t bytes)
{
    CKxPtr<CKxCommand> reply;
    reply.Attach(new CKxCommand({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}));
    EXPECT_EQ(reply->SetDirection(kCmdReply), KX_OK);
    CKxVariant value;
    std::vector<uint8_t> content(bytes);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = Pattern(i);
    if (bytes) {
        EXPECT_NE(value.AllocateBlock(type, bytes), nullptr);
        EXPECT_EQ(value.StoreBytes(bytes, content.data()), KX_OK);
    } else {
        EXPECT_EQ(value.SetBytes(0, nullptr), KX_OK);
    }
    EXPECT_EQ(reply->SetParam(Cmd::kParamData, &value), KX_OK);
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(reply.Get(), &frame), KX_OK);
    return frame;
}

} // namespace

TEST(ClientStreamWireTest, AReadNeverWritesPastWhatItAskedWhateverTheReplyHolds)
{
    const std::vector<uint8_t> whole = ReplyFrame(VarType::Blob, kAsked);
    // A blob that says it is twice as long as what its frame holds.
    std::vector<uint8_t> overlong = ReplyFrame(VarType::Blob, kAsked / 2);
    {
        const uint32_t claimed = kAsked;
        std::memcpy(overlong.data() + overlong.size() - kAsked / 2 - 4, &claimed, 4);
    }
    std::vector<uint8_t> hugeHeader = whole;
    PutFrameHeader(0xFFFFFFF0u, hugeHeader.data());
    std::vector<uint8_t> zeroHeader = whole;
    PutFrameHeader(0, zeroHeader.data());

    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        size_t cutAt; // bytes sent before the engine leaves (0: all)
        bool ok;
        uint32_t got;     // when ok
        bool untouched;   // a refused reply leaves the buffer as it was
    } cases[] = {
        {"exactly what was asked", whole, 0, true, kAsked, false},
        {"less than asked", ReplyFrame(VarType::Blob, kAsked - 4096), 0, true, kAsked - 4096, false},
        {"a small reply", ReplyFrame(VarType::Blob, 16), 0, true, 16, false},
        {"an empty reply", ReplyFrame(VarType::Blob, 0), 0, true, 0, true},
        {"one byte more than asked", ReplyFrame(VarType::Blob, kAsked + 1), 0, false, 0, true},
        {"far more than asked", ReplyFrame(VarType::Blob, 8 * kAsked), 0, false, 0, true},
        {"text of the length asked", ReplyFrame(VarType::Text, kAsked), 0, false, 0, true},
        {"a blob longer than its frame", overlong, 0, false, 0, true},
        {"a frame past the largest record", hugeHeader, 0, false, 0, true},
        {"a frame of no bytes", zeroHeader, 0, false, 0, true},
        {"cut off halfway, the engine leaving", whole, whole.size() / 2, false, 0, false},
        {"cut off after the header, the engine leaving", whole, kFrameHeaderBytes, false, 0, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cutAt)
            c.answer.resize(c.cutAt);
        CKxPtr<ScriptedPipe> pipe(new ScriptedPipe(c.answer, c.cutAt != 0));
        CKxPtr<CKxResStream> stream(new CKxResStream(7, NewGuid(), NewGuid(), pipe.Get(), 1));
        std::vector<uint8_t> memory(kAsked + 2 * kGuard, kUntouched);
        uint8_t* buffer = memory.data() + kGuard;
        uint32_t n = kAsked;
        const Result r = stream->Read(&n, buffer, 0);
        EXPECT_EQ(Succeeded(r), c.ok) << std::hex << r;
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory[i], kUntouched) << "before the buffer, " << i;
            ASSERT_EQ(memory[memory.size() - 1 - i], kUntouched) << "past the buffer, " << i;
        }
        if (c.ok) {
            EXPECT_EQ(n, c.got);
            for (uint32_t i = 0; i < c.got; ++i)
                ASSERT_EQ(buffer[i], Pattern(i)) << i;
            for (uint32_t i = c.got; i < kAsked; ++i)
                ASSERT_EQ(buffer[i], kUntouched) << i;
        } else {
            EXPECT_EQ(n, kAsked) << "the caller's length stays";
        }
        if (c.untouched) {
            EXPECT_EQ(memory, std::vector<uint8_t>(memory.size(), kUntouched));
        }
    }
}

TEST(ClientStreamWireTest, AReadFromAnEngineThatStopsMidRecordEndsOnItsTimeOutOrACancel)
{
    const std::vector<uint8_t> whole = ReplyFrame(VarType::Blob, kAsked);
    struct Case {
        const char* what;
        size_t cutAt;
        uint32_t abortAfterMs; // 0: the time-out ends the read
        Result want;
    } cases[] = {
        {"after the header, waiting out the time-out", kFrameHeaderBytes, 0, EKX_FAILED_TIMEOUT},
        {"halfway, waiting out the time-out", whole.size() / 2, 0, EKX_FAILED_TIMEOUT},
        {"halfway, cancelled", whole.size() / 2, 100, EKX_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> answer(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cutAt));
        CKxPtr<ScriptedPipe> pipe(
            new ScriptedPipe(std::move(answer), false, c.abortAfterMs ? kGenerousMs : 200, c.abortAfterMs));
        CKxPtr<CKxResStream> stream(new CKxResStream(7, NewGuid(), NewGuid(), pipe.Get(), 1));
        std::vector<uint8_t> memory(kAsked + 2 * kGuard, kUntouched);
        uint32_t n = kAsked;
        EXPECT_EQ(stream->Read(&n, memory.data() + kGuard, 0), c.want);
        EXPECT_EQ(n, kAsked) << "the caller's length stays";
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory[i], kUntouched) << "before the buffer, " << i;
            ASSERT_EQ(memory[memory.size() - 1 - i], kUntouched) << "past the buffer, " << i;
        }
    }
}
