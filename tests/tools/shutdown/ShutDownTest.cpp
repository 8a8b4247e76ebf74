// Drives the real KxShutDown against the real KxEngine.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Kx;

namespace {

// Each test runs in its own scratch home, and a home without a root stops the test before its body
// runs. The engine clean-up sits in TearDown because members are destroyed after it, so the home
// is still there while a leftover engine is ended.
class ShutDownTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_home.Root().empty()); }
    void TearDown() override { KxTest::EndEngineLeftRunning(); }
    KxTest::ScratchHome m_home;
};

} // namespace

TEST_F(ShutDownTest, StopsARunningEngineWithItsSessionsOpen)
{
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin control;
    ASSERT_TRUE(KxTest::ConnectToEngine(control, engine));
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(control, Cmd::kOpenSession, &reply), Kx::KX_OK);
    // The reply names the end point of the new session. It is read before the control client
    // leaves, and the second client connects by it.
    const std::u16string id = KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
    ASSERT_EQ(control.Disconnect(), Kx::KX_OK); // the control end point serves one client at a time
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);

    // The session client stays connected from here on, so the engine has to exit with a client
    // still attached.
    KxTest::Program tool;
    ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM, {"ignored", "arguments"}));
    int code = -1;
    ASSERT_TRUE(tool.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    // The session went with the engine.
    EXPECT_NE(KxTest::SendCommand(session, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);
}

TEST_F(ShutDownTest, ExitsZeroAndStartsNothingWhenNoEngineRuns)
{
    KxTest::Program tool;
    ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM));
    int code = -1;
    ASSERT_TRUE(tool.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    CKxIPCClientWin client;
    // A failed connect alone could mean an engine that is still starting, so the lock file under
    // the scratch home is checked as well.
    EXPECT_NE(client.Connect(kKxEngineEndpointId), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(m_home.Root() / "run" / "kestrix" / "KxEngine.lock"));
}
