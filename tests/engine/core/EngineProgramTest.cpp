// Drives the real KxEngine program.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxFolderInformation.h"
#include "KxPipeEngineLink.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace std::chrono_literals;

namespace {

constexpr auto kIdle = 1500ms;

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

    // Opens a session on a fresh control connection; its id.
    std::u16string OpenSession()
    {
        CKxIPCClientWin client;
        EXPECT_EQ(KxTest::ConnectToEngine(client), KX_OK);
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(client, Cmd::kOpenSession, &reply), KX_OK);
        EXPECT_EQ(reply->GetStatus(), KX_OK);
        return KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
    }
    int32_t Control(const KxCmdId& key, const std::u16string& sessionId = {})
    {
        CKxIPCClientWin client;
        EXPECT_EQ(KxTest::ConnectToEngine(client), KX_OK);
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(client, key, &reply,
                                      [&](CKxCommand* c) {
                                          if (!sessionId.empty()) {
                                              CKxVariant name(sessionId.c_str());
                                              c->SetParam(Cmd::kParamEndPointName, &name);
                                          }
                                      }),
                  KX_OK);
        return reply->GetStatus();
    }

    KxTest::ScratchHome m_home;
};

} // namespace

TEST_F(EngineProgramTest, RunsHeadlessAndASecondCopyLeavesAtOnce)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    const std::u16string id = OpenSession();
    EXPECT_EQ(id.size(), 36u);

    KxTest::Program second;
    ASSERT_TRUE(second.Start(KX_ENGINE_PROGRAM));
    int code = -1;
    ASSERT_TRUE(second.WaitForExit(5s, &code));
    EXPECT_EQ(code, 0);

    // The first is undisturbed: its session and its control end point serve.
    EXPECT_TRUE(engine.Running());
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), KX_OK);
    EXPECT_EQ(KxTest::SendCommand(session, {Cmd::kSetSessionObjects, 0x20}), KX_OK);
    EXPECT_EQ(Control(Cmd::kCloseSession, id), KX_OK);
    EXPECT_EQ(Control(Cmd::kShutDown), KX_OK);
    ASSERT_TRUE(engine.WaitForExit(10s, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, ExitsAfterTheIdleTimeOnceTheLastSessionClosed)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    const std::u16string id = OpenSession();
    // With a session open the engine never idles out.
    std::this_thread::sleep_for(kIdle + 500ms);
    EXPECT_TRUE(engine.Running());

    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(Control(Cmd::kCloseSession, id), KX_OK);
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(kIdle + 10s, &code));
    EXPECT_GE(std::chrono::steady_clock::now() - closed, kIdle - 100ms);
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, ANewSessionWithinTheIdleTimeKeepsItUpAfterRegistrations)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    // Registration commands with no session open each start an idle timer.
    for (int i = 0; i < 3; ++i) {
        Control(Cmd::kRegisterPlugin);
        std::this_thread::sleep_for(200ms);
    }
    const std::u16string id = OpenSession();
    // Past every timer the registrations started: the open session holds.
    std::this_thread::sleep_for(kIdle + 500ms);
    EXPECT_TRUE(engine.Running());

    EXPECT_EQ(Control(Cmd::kCloseSession, id), KX_OK);
    std::this_thread::sleep_for(kIdle / 2);
    const std::u16string again = OpenSession(); // within the idle time
    std::this_thread::sleep_for(kIdle);
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(Control(Cmd::kCloseSession, again), KX_OK);
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(kIdle + 10s, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(EngineProgramTest, AnEngineNeverContactedKeepsRunning)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin client;
    ASSERT_EQ(KxTest::ConnectToEngine(client), KX_OK);
    client.Disconnect();
    std::this_thread::sleep_for(kIdle + 500ms);
    EXPECT_TRUE(engine.Running());
}

TEST_F(EngineProgramTest, ConnectOrStartStartsTheRealEngineOnce)
{
    // The install folder defaults to this test's own folder, where the build
    // puts KxEngine too.
    CKxFolderWin folders;
    {
        CKxPipeEngineLink link;
        ASSERT_EQ(ConnectOrStartEngine(link, folders), KX_OK);
    }
    const std::u16string id = OpenSession();
    EXPECT_EQ(id.size(), 36u);
    {
        CKxPipeEngineLink again;
        ASSERT_EQ(ConnectOrStartEngine(again, folders), KX_OK);
    }
    EXPECT_EQ(Control(Cmd::kCloseSession, id), KX_OK);
    EXPECT_EQ(Control(Cmd::kShutDown), KX_OK);
}
