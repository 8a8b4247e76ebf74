// A session's listener thread ends with how its client left: cleanly when
// the client closed its end between records, as cancelled when it left a
// command it waited for behind, and with a failure when the connection
// broke. Only a failure is reported as one (a diagnostic line naming the
// thread), so that a client's ordinary going never reads like a fault.
#include "KxCommandSets.h"
#include "KxFrameReader.h"
#include "KxIPCServer.h"
#include "KxLocalSocket.h"
#include "KxPipeCommand.h"
#include "KxEngineProcess.h"
#include "KxSys.h"
#include "KxTestWait.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

using namespace Kx;
using Kx::Platform::LocalSocket;

namespace {

constexpr uint32_t kEndWaitMs = 60000;
constexpr uint32_t kEndEcho = 0x7777;
// Runs until the test lets it go or the end point closes.
constexpr uint32_t kEndSlow = 0x7778;

class EndingSession : public CKxCmdEndPoint {
public:
    ~EndingSession() override { CloseAndWait(); }
    Result HandleCommand(IKxCommand* command) override
    {
        ++handled;
        KxCmdId key;
        if (Failed(command->GetCommandId(&key)))
            return Kx::EKX_FAILED;
        if (key.code == kEndSlow) {
            ++slowEntered;
            EXPECT_TRUE(KxTest::WaitUntil("the slow command's release", [&] { return letGo || Closing(); }));
        }
        return Kx::KX_OK; // the parameters go back as they came
    }
    Result ThreadProc(uint32_t threadId, uintptr_t argument) override
    {
        const Result r = CKxCmdEndPoint::ThreadProc(threadId, argument);
        ended.store(r);
        done = true;
        return r;
    }
    std::atomic<int> handled{0};
    std::atomic<int> slowEntered{0};
    std::atomic<bool> letGo{false};
    std::atomic<Result> ended{Kx::KX_OK};
    std::atomic<bool> done{false};
};

std::vector<uint8_t> EndFrame(uint32_t code, uint8_t callMode = kCmdSynchronous)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetEngineControl, code}));
    EXPECT_EQ(command->SetTimeout(kEndWaitMs), Kx::KX_OK);
    EXPECT_EQ(command->SetCallMode(callMode), Kx::KX_OK);
    CKxVariant value(u"text");
    EXPECT_EQ(command->SetParam(Cmd::kParamEndPointName, &value), Kx::KX_OK);
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(command.Get(), &frame), Kx::KX_OK);
    return frame;
}

// The session's client on a raw connection, so that it can leave in any way.
struct LeavingClient {
    LocalSocket socket;
    CKxFrameReader reader;

    void Send(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(socket.SendAll(bytes.data(), bytes.size(), kEndWaitMs, nullptr), Kx::KX_OK);
    }
    // Reads the next answer whole.
    void Answer()
    {
        std::vector<uint8_t> frame;
        while (!reader.TakeRecord(&frame)) {
            size_t got = 0;
            const Result r = socket.ReceiveSome(reader.Reserve(4096), 4096, &got, kEndWaitMs, nullptr);
            ASSERT_EQ(r, Kx::KX_OK);
            ASSERT_EQ(reader.Commit(got), Kx::KX_OK);
        }
        CKxPtr<CKxCommand> reply;
        reply.Attach(new CKxCommand());
        ASSERT_EQ(LoadCommandFrame(frame, reply.Get()), Kx::KX_OK);
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    }
    void RoundTrip()
    {
        Send(EndFrame(kEndEcho));
        Answer();
    }
    // Waits until an answer is there to read, without reading it.
    void AnswerWaiting()
    {
        pollfd fd{socket.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&fd, 1, static_cast<int>(kEndWaitMs)), 1);
    }
};

// The diagnostic lines of this program, kept for the test to look at.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

void KeepLine(const char* line)
{
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.emplace_back(line);
}

// Whether a line reports the thread `threadId`'s body as failed.
bool ReportedAsFailed(uint32_t threadId)
{
    const std::string mark = "ThreadProc of thread " + std::to_string(threadId) + " answered";
    std::lock_guard<std::mutex> hold(g_linesLock);
    for (const std::string& line : g_lines)
        if (line.find(mark) != std::string::npos)
            return true;
    return false;
}

enum class Ending { Clean, Cancelled, Failed };

struct LeaveCase {
    const char* how;
    // What the client does on its connection before the test closes it.
    std::function<void(LeavingClient&, EndingSession&)> leave;
    Ending ending;
    int handled;
};

} // namespace

TEST(SessionEndTest, TheListenerEndsWithHowItsClientLeft)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    SetDiagnosticSink(KeepLine);

    const std::vector<uint8_t> echo = EndFrame(kEndEcho);
    uint8_t tooLarge[kFrameHeaderBytes];
    PutFrameHeader(CKxPipe::kMaxRecordBytes + 1, tooLarge);
    // A whole frame whose record does not load: its body is all 0xFF.
    std::vector<uint8_t> garbage(kFrameHeaderBytes + 64, 0xFF);
    PutFrameHeader(64, garbage.data());

    const LeaveCase cases[] = {
        {"closes before sending anything", [](LeavingClient&, EndingSession&) {}, Ending::Clean, 0},
        {"closes after an answered command", [](LeavingClient& c, EndingSession&) { c.RoundTrip(); }, Ending::Clean,
         1},
        {"closes right after a one-way command",
         [](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(EndFrame(kEndEcho, kCmdAsynchronous));
         },
         Ending::Clean, 2},
        {"stops sending after an answered command, then closes",
         [](LeavingClient& c, EndingSession& s) {
             c.RoundTrip();
             ASSERT_EQ(::shutdown(c.socket.Fd(), SHUT_WR), 0);
             ASSERT_TRUE(KxTest::WaitUntil("the session's end", [&] { return s.done.load(); }));
         },
         Ending::Clean, 1},
        {"leaves a command it waits for behind",
         [](LeavingClient& c, EndingSession& s) {
             c.RoundTrip();
             c.Send(EndFrame(kEndSlow));
             ASSERT_TRUE(KxTest::WaitUntil("the slow command", [&] { return s.slowEntered == 1; }));
             c.Send(EndFrame(kEndEcho));
             ASSERT_EQ(::shutdown(c.socket.Fd(), SHUT_WR), 0); // gives up on it
             s.letGo = true;
             c.Answer(); // the slow one's
             ASSERT_TRUE(KxTest::WaitUntil("the session's end", [&] { return s.done.load(); }));
         },
         Ending::Cancelled, 2},
        {"closes inside a record's header",
         [&](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(std::vector<uint8_t>(echo.begin(), echo.begin() + 2));
         },
         Ending::Failed, 1},
        {"closes inside a record's body",
         [&](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(std::vector<uint8_t>(echo.begin(), echo.begin() + echo.size() / 2));
         },
         Ending::Failed, 1},
        {"announces a record larger than any",
         [&](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(std::vector<uint8_t>(tooLarge, tooLarge + sizeof(tooLarge)));
         },
         Ending::Failed, 1},
        {"sends a record that does not load",
         [&](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(garbage);
         },
         Ending::Failed, 1},
        {"closes with its answer unread (the connection is reset)",
         [](LeavingClient& c, EndingSession&) {
             c.RoundTrip();
             c.Send(EndFrame(kEndEcho));
             c.AnswerWaiting();
         },
         Ending::Failed, 2},
    };
    for (const LeaveCase& leave : cases) {
        SCOPED_TRACE(leave.how);
        EndingSession session;
        ASSERT_EQ(session.SetConnectionTimeouts(kEndWaitMs, kEndWaitMs), Kx::KX_OK);
        ASSERT_EQ(session.Start(), Kx::KX_OK);
        uint32_t threadId = 0;
        ASSERT_EQ(session.GetThreadId(&threadId), Kx::KX_OK);
        LeavingClient client;
        std::string path;
        ASSERT_EQ(Platform::PipePath(u"Cmd_" + session.PipeId(), &path), Kx::KX_OK);
        ASSERT_EQ(client.socket.Connect(path), Kx::KX_OK);
        leave.leave(client, session);
        client.socket.Close();
        ASSERT_TRUE(KxTest::WaitUntil("the session's end", [&] { return session.done.load(); }));
        EXPECT_FALSE(session.IsRunning());
        EXPECT_EQ(session.handled, leave.handled);
        const Result ended = session.ended;
        switch (leave.ending) {
        case Ending::Clean:
            EXPECT_EQ(ended, Kx::KX_OK);
            break;
        case Ending::Cancelled:
            EXPECT_EQ(ended, Kx::EKX_CANCELLED);
            break;
        case Ending::Failed:
            EXPECT_TRUE(Failed(ended) && ended != Kx::EKX_CANCELLED) << std::hex << static_cast<uint32_t>(ended);
            break;
        }
        // Once its thread is joined, whatever it reported has been told.
        EXPECT_EQ(session.Stop(), Kx::KX_OK);
        EXPECT_EQ(ReportedAsFailed(threadId), leave.ending == Ending::Failed);
    }
    SetDiagnosticSink(nullptr);
}
