// An end point holds no more of its clients' records than its receive
// budget: a record that does not fit waits, unread, for room, while
// records that fit go on being served; one that waits past its record
// time-out loses its connection alone. Run on an end point of this process
// with a small budget, whose handler answers with the record it was sent.
#include "EchoEndPoint.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxIPCServer.h"
#include "KxPipeCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace Kx;
using Kx::Platform::LocalSocket;

namespace {

constexpr uint32_t kGenerousMs = 120000;
constexpr size_t kBudget = 1u << 20;
// A record of these many characters takes more than half the budget.
constexpr size_t kBigChars = 300000;

using KxTest::EchoEndPoint;

// A synchronous command that carries `chars` characters of text.
CKxPtr<CKxCommand> CommandWithText(size_t chars)
{
    return KxTest::CommandWithText(chars, kGenerousMs);
}

std::vector<uint8_t> FrameWithText(size_t chars)
{
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(CommandWithText(chars).Get(), &frame), Kx::KX_OK);
    return frame;
}

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A client that sends its big record in two parts and stops between them,
// holding the budget its record was given.
class StalledClient {
public:
    StalledClient(const std::u16string& id) : m_frame(FrameWithText(kBigChars))
    {
        std::string path;
        EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), Kx::KX_OK);
        EXPECT_EQ(m_socket.Connect(path), Kx::KX_OK);
        EXPECT_EQ(m_socket.SendAll(m_frame.data(), kFirstPart, kGenerousMs, nullptr), Kx::KX_OK);
    }
    size_t FrameBytes() const { return m_frame.size(); }
    // Sends the rest and reads the answer, which carries the text back.
    void Finish()
    {
        ASSERT_EQ(m_socket.SendAll(m_frame.data() + kFirstPart, m_frame.size() - kFirstPart, kGenerousMs, nullptr),
                  Kx::KX_OK);
        CKxPipe pipe;
        ASSERT_EQ(pipe.Attach(std::move(m_socket)), Kx::KX_OK);
        ASSERT_EQ(pipe.SetTimeouts(kGenerousMs, kGenerousMs), Kx::KX_OK);
        CKxPtr<CKxCommand> reply;
        reply.Attach(new CKxCommand());
        ASSERT_EQ(ReadCommand(&pipe, reply.Get()), Kx::KX_OK);
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName).size(), kBigChars);
    }

private:
    static constexpr size_t kFirstPart = 1000;
    std::vector<uint8_t> m_frame;
    LocalSocket m_socket;
};

// Sends a whole command on a connection of its own, from a thread (the
// write waits for the end point to read it), and reads the answer.
class Sender {
public:
    Sender(const std::u16string& id, size_t chars)
    {
        EXPECT_EQ(m_pipe.Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
        EXPECT_EQ(m_pipe.SetTimeouts(kGenerousMs, kGenerousMs), Kx::KX_OK);
        m_thread = std::thread([this, chars] {
            CKxPtr<CKxCommand> command = CommandWithText(chars);
            result = WriteCommand(&m_pipe, command.Get());
            if (Succeeded(result))
                result = ReadCommand(&m_pipe, command.Get());
            if (Succeeded(result))
                answeredChars = KxTest::TextParam(command.Get(), Cmd::kParamEndPointName).size();
        });
    }
    ~Sender() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Result result = Kx::EKX_FAILED;
    size_t answeredChars = 0;

private:
    CKxPipe m_pipe;
    std::thread m_thread;
};

} // namespace

TEST(EndPointBudgetTest, BigRecordsTakeTurnsWhileSmallOnesAreServed)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"budget-turns";
    EchoEndPoint endPoint;
    ASSERT_EQ(endPoint.SetReceiveBudget(kBudget), Kx::KX_OK);
    ASSERT_EQ(endPoint.Open(id.c_str(), true), Kx::KX_OK);

    // The first big record has its room once its header is in.
    StalledClient first(id);
    ASSERT_GT(2 * first.FrameBytes(), kBudget);
    ASSERT_TRUE(WaitUntil([&] { return endPoint.BufferedBytes() == first.FrameBytes(); }));

    // The second is read as far as its header and no further.
    Sender second(id, kBigChars);
    ASSERT_TRUE(WaitUntil([&] { return endPoint.BufferedBytes() == first.FrameBytes() + kFrameHeaderBytes; }));

    // Small records of another client are answered meanwhile.
    {
        CKxIPCClientWin other;
        ASSERT_EQ(other.Connect(id.c_str()), Kx::KX_OK);
        for (int i = 0; i < 3; ++i) {
            CKxPtr<CKxCommand> small = CommandWithText(10);
            ASSERT_EQ(other.SendCommand(small.Get()), Kx::KX_OK);
            EXPECT_EQ(small->GetStatus(), Kx::KX_OK);
        }
    }
    EXPECT_EQ(endPoint.handled, 3);

    // Once the first is done with, the second has its turn.
    first.Finish();
    second.Join();
    EXPECT_EQ(second.result, Kx::KX_OK);
    EXPECT_EQ(second.answeredChars, kBigChars);
    EXPECT_EQ(endPoint.handled, 5);
    EXPECT_LE(endPoint.PeakBufferedBytes(), kBudget);
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK);
}

TEST(EndPointBudgetTest, ARecordThatWaitsPastItsTimeOutLosesItsConnectionAlone)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"budget-timeout";
    EchoEndPoint endPoint;
    ASSERT_EQ(endPoint.SetReceiveBudget(kBudget), Kx::KX_OK);
    ASSERT_EQ(endPoint.SetConnectionTimeouts(kGenerousMs, kGenerousMs), Kx::KX_OK);
    ASSERT_EQ(endPoint.Open(id.c_str(), true), Kx::KX_OK);

    StalledClient first(id);
    ASSERT_TRUE(WaitUntil([&] { return endPoint.BufferedBytes() == first.FrameBytes(); }));
    {
        // A round trip: the listener has finished with the first record's
        // bytes, and started its time-out, before the time-outs change.
        CKxIPCClientWin other;
        ASSERT_EQ(other.Connect(id.c_str()), Kx::KX_OK);
        CKxPtr<CKxCommand> small = CommandWithText(10);
        ASSERT_EQ(other.SendCommand(small.Get()), Kx::KX_OK);
    }

    // A connection with a short record time-out waits for room it never
    // gets: it is closed without an answer, and its header's share of the
    // budget comes back.
    ASSERT_EQ(endPoint.SetConnectionTimeouts(300, 0), Kx::KX_OK);
    Sender waiting(id, kBigChars);
    waiting.Join();
    EXPECT_NE(waiting.result, Kx::KX_OK);
    EXPECT_EQ(endPoint.BufferedBytes(), first.FrameBytes());

    // The connection holding the room is served as if nothing happened.
    first.Finish();
    EXPECT_EQ(endPoint.handled, 2);
    EXPECT_LE(endPoint.PeakBufferedBytes(), kBudget);
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK);
}
