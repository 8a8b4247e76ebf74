// Replies are written without holding up anybody: a client that sends a
// command and never reads its answer costs its own connection and nothing
// else, on an end point of this process whose handler answers with the
// record it was sent.
#include "EchoEndPoint.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxIPCServer.h"
#include "KxPipeCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace Kx;

namespace {

// Past the end point's wait for room for a reply: an end point whose one
// writer waited for the deaf clients would have let them go by the time the
// other client is answered, and their answers would be lost.
constexpr uint32_t kReplyMs = 120000;
constexpr size_t kLargeChars = 1u << 20; // far more than the sockets buffer

using KxTest::EchoEndPoint;

// A synchronous command that carries `chars` characters of text.
CKxPtr<CKxCommand> ReplyWithText(size_t chars)
{
    return KxTest::CommandWithText(chars, kReplyMs);
}

} // namespace

TEST(EndPointReplyTest, AClientThatNeverReadsItsAnswersHoldsUpNobody)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"reply-test";
    EchoEndPoint endPoint;
    ASSERT_EQ(endPoint.Open(id.c_str(), true), Kx::KX_OK);

    // Answers far larger than what the sockets buffer, not read until the
    // other client is answered: two connections, so that a writer blocked on
    // the first would leave the second's command waiting behind it too.
    CKxPipe deaf[2];
    for (auto& pipe : deaf) {
        ASSERT_EQ(pipe.Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
        ASSERT_EQ(pipe.SetTimeouts(kReplyMs, kReplyMs), Kx::KX_OK);
        ASSERT_EQ(WriteCommand(&pipe, ReplyWithText(kLargeChars).Get()), Kx::KX_OK);
    }

    // Another client is answered while those answers wait for room.
    CKxIPCClientWin other;
    ASSERT_EQ(other.Connect(id.c_str()), Kx::KX_OK);
    for (int i = 0; i < 3; ++i) {
        CKxPtr<CKxCommand> small = ReplyWithText(1);
        ASSERT_EQ(other.SendCommand(small.Get()), Kx::KX_OK);
        EXPECT_EQ(small->GetDirection(), kCmdReply);
        EXPECT_EQ(small->GetStatus(), Kx::KX_OK);
    }

    // The unread answers are still whole once their clients read them.
    for (auto& pipe : deaf) {
        CKxPtr<CKxCommand> reply;
        reply.Attach(new CKxCommand());
        ASSERT_EQ(ReadCommand(&pipe, reply.Get()), Kx::KX_OK);
        EXPECT_EQ(reply->GetDirection(), kCmdReply);
        EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName).size(), kLargeChars);
    }
    EXPECT_EQ(endPoint.handled, 5);
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK);
}
