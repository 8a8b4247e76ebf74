// A session end point's worker writes its own client's large answers itself,
// as room comes: the answers must arrive whole however slowly the client
// reads, and closing the end point must break off a wait for room that the
// client never makes.
#include "../core/EchoEndPoint.h"
#include "KxCommandSets.h"
#include "KxIPCServer.h"
#include "KxPipeCommand.h"
#include "KxEngineProcess.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kx;

namespace {

constexpr uint32_t kGenerousMs = 120000;
constexpr size_t kLargeChars = 1u << 20; // far more than the sockets buffer

} // namespace

TEST(SessionReplyTest, LargeAnswersArriveWholeAndCloseBreaksOffAnUnreadOne)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"session-reply-test";
    KxTest::EchoEndPoint endPoint;
    ASSERT_EQ(endPoint.Open(id.c_str(), false), Kx::KX_OK); // a session's end point

    CKxPipe pipe;
    ASSERT_EQ(pipe.Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
    ASSERT_EQ(pipe.SetTimeouts(kGenerousMs, kGenerousMs), Kx::KX_OK);
    // Answers of different sizes one after another, each read only once the
    // worker has had to wait for room: none may carry bytes of another.
    for (const size_t chars : {kLargeChars, size_t{3}, kLargeChars / 2, kLargeChars}) {
        SCOPED_TRACE(chars);
        ASSERT_EQ(WriteCommand(&pipe, KxTest::CommandWithText(chars, kGenerousMs).Get()), Kx::KX_OK);
        CKxPtr<CKxCommand> reply;
        reply.Attach(new CKxCommand());
        ASSERT_EQ(ReadCommand(&pipe, reply.Get()), Kx::KX_OK);
        EXPECT_EQ(reply->GetDirection(), kCmdReply);
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName), std::u16string(chars, u'x'));
    }

    // One more large answer that is never read: Close must not wait for the
    // client to make room (the end point would give up on its threads).
    ASSERT_EQ(WriteCommand(&pipe, KxTest::CommandWithText(kLargeChars, kGenerousMs).Get()), Kx::KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the last command handled", [&] { return endPoint.handled == 5; }));
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK); // fails when its threads do not end in time
}
