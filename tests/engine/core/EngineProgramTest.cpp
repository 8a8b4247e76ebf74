// Drives the real KxEngine program.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxFolderInformation.h"
#include "KxPipeEngineLink.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace std::chrono_literals;

namespace {

// The engine's idle time in these tests: long next to the scheduling delays
// of a loaded machine, so that the steps a test must take "within the idle
// time" are done at once and finish well inside it.
constexpr std::chrono::milliseconds kIdle = 5s;
// How long past the idle time a test looks before it says the engine stayed.
constexpr std::chrono::milliseconds kPastIdle = kIdle + 1s;

// Says how long the steps that had to finish within the idle time took, so
// that an engine gone because the machine was slow can be told from a fault.
std::string TakenOfIdle(std::chrono::steady_clock::time_point since)
{
    return " (" + std::to_string(KxTest::MsSince(since)) + " ms after the step that started the idle time, which is " +
           std::to_string(kIdle.count()) + " ms)";
}

class EngineProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_home.Root().empty());
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("KX_ENGINE_IDLE_MS", std::to_string(kIdle.count()).c_str(), 1);
    }
    void TearDown() override { KxTest::EndEngineLeftRunning(); }

    // Opens a session on a fresh control connection; its id (empty when that
    // failed). With `engine`, gives up as soon as that program has ended.
    std::u16string OpenSession(KxTest::Program* engine = nullptr)
    {
        CKxIPCClientWin client;
        if (engine != nullptr) {
            EXPECT_TRUE(KxTest::ConnectToEngine(client, *engine));
        } else {
            EXPECT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK) << "connecting to the engine";
        }
        CKxPtr<CKxCommand> reply;
        const Result sent = KxTest::SendCommand(client, Cmd::kOpenSession, &reply);
        EXPECT_EQ(sent, Kx::KX_OK) << "sending open-session";
        if (sent != Kx::KX_OK)
            return {};
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        return KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
    }
    int32_t Control(const KxCmdId& key, const std::u16string& sessionId = {})
    {
        CKxIPCClientWin client;
        EXPECT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK) << "connecting to the engine";
        CKxPtr<CKxCommand> reply;
        const Result sent = KxTest::SendCommand(client, key, &reply, [&](CKxCommand* c) {
            if (!sessionId.empty()) {
                CKxVariant name(sessionId.c_str());
                ASSERT_EQ(c->SetParam(Cmd::kParamEndPointName, &name), Kx::KX_OK);
            }
        });
        EXPECT_EQ(sent, Kx::KX_OK) << "sending command 0x" << std::hex << key.code;
        return sent == Kx::KX_OK ? reply->GetStatus() : sent;
    }

    KxTest::ScratchHome m_home;
};

} // namespace

TEST_F(EngineProgramTest, RunsHeadlessAndASecondCopyLeavesAtOnce)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    const std::u16string id = OpenSession(&engine);
    EXPECT_EQ(id.size(), 36u);

    KxTest::Program second;
    ASSERT_TRUE(second.Start(KX_ENGINE_PROGRAM));
    int code = -1;
    ASSERT_TRUE(second.WaitForExit(&code));
    EXPECT_EQ(code, 0);

    // The first is undisturbed: its session and its control end point serve.
    EXPECT_TRUE(engine.Running());
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);
    EXPECT_EQ(KxTest::SendCommand(session, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);
    EXPECT_EQ(Control(Cmd::kCloseSession, id), Kx::KX_OK);
    EXPECT_EQ(Control(Cmd::kShutDown), Kx::KX_OK);
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, ExitsAfterTheIdleTimeOnceTheLastSessionClosed)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    const std::u16string id = OpenSession(&engine);
    ASSERT_FALSE(id.empty());
    // With a session open the engine never idles out.
    std::this_thread::sleep_for(kPastIdle);
    EXPECT_TRUE(engine.Running()) << "the engine ended with a session open";

    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(Control(Cmd::kCloseSession, id), Kx::KX_OK);
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(kIdle + KxTest::kEventDeadline, &code));
    // The idle timer may run out up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - closed, kIdle * 9 / 10);
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, ANewSessionWithinTheIdleTimeKeepsItUpAfterRegistrations)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    // Registration commands with no session open each start an idle timer;
    // the session opens at once after them.
    CKxIPCClientWin first;
    ASSERT_TRUE(KxTest::ConnectToEngine(first, engine));
    ASSERT_EQ(first.Disconnect(), Kx::KX_OK);
    const auto registered = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        Control(Cmd::kRegisterPlugin); // whatever its answer, the timer starts
    const std::u16string id = OpenSession(&engine);
    ASSERT_FALSE(id.empty()) << "the session did not open" << TakenOfIdle(registered);
    // Past every timer the registrations started: the open session holds.
    std::this_thread::sleep_for(kPastIdle);
    EXPECT_TRUE(engine.Running()) << "the engine ended with a session open" << TakenOfIdle(registered);

    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(Control(Cmd::kCloseSession, id), Kx::KX_OK);
    const std::u16string again = OpenSession(&engine); // within the idle time
    ASSERT_FALSE(again.empty()) << "the second session did not open" << TakenOfIdle(closed);
    std::this_thread::sleep_for(kPastIdle);
    EXPECT_TRUE(engine.Running()) << "the engine ended although a session opened" << TakenOfIdle(closed);
    EXPECT_EQ(Control(Cmd::kCloseSession, again), Kx::KX_OK);
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(kIdle + KxTest::kEventDeadline, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, AnEngineNeverContactedKeepsRunning)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin client;
    ASSERT_TRUE(KxTest::ConnectToEngine(client, engine));
    ASSERT_EQ(client.Disconnect(), Kx::KX_OK);
    std::this_thread::sleep_for(kPastIdle);
    EXPECT_TRUE(engine.Running());
}

TEST_F(EngineProgramTest, ConnectOrStartStartsTheRealEngineOnce)
{
    // The install folder defaults to this test's own folder, where the build
    // puts KxEngine too. No engine runs yet, so one connect is enough before
    // the start; the started one may be slow to come up on a loaded machine.
    KxConnectOrStartTiming timing;
    timing.firstAttempts = 1;
    timing.laterAttempts = static_cast<uint32_t>(KxTest::kEventDeadline.count() / timing.laterIntervalMs);
    CKxFolderWin folders;
    {
        CKxPipeEngineLink link;
        ASSERT_EQ(ConnectOrStartEngine(link, folders, timing), Kx::KX_OK);
    }
    const std::u16string id = OpenSession();
    EXPECT_EQ(id.size(), 36u);
    {
        CKxPipeEngineLink again;
        ASSERT_EQ(ConnectOrStartEngine(again, folders, timing), Kx::KX_OK);
    }
    EXPECT_EQ(Control(Cmd::kCloseSession, id), Kx::KX_OK);
    EXPECT_EQ(Control(Cmd::kShutDown), Kx::KX_OK);
}
