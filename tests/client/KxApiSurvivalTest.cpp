// A client program on libKxAPI (loaded by name) when the user's day goes
// wrong: a session that stays quiet longer than the engine lets an unknown
// connection idle, a client that dies right after it opened its session, and
// an engine that was killed. The library starts the real engine itself.
#include "ClientTestInstall.h"
#include "KxApiLoader.h"
#include "KxClientItf.h"
#include "KxLocalSocket.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Kx;
namespace fs = std::filesystem;

namespace {

const Guid kBusStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kManagedBus = Guid::FromString("{9ECF1125-7DC0-234F-92D1-78DE36D9B6EB}");

// The engine's settings the test changes (the engine reads them at its start).
constexpr char kEngineIdleMsEnv[] = "KX_ENGINE_IDLE_MS";
constexpr char kConnectionIdleMsEnv[] = "KX_ENGINE_CONNECTION_IDLE_MS";

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

class Api : public KxApiLoader {
public:
    Api() : KxApiLoader(KX_API_LIBRARY) {}
};

std::string PipePathOf(const std::u16string& id)
{
    std::string path;
    EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), KX_OK);
    return path;
}

// The command pipes of the engine's sessions (every one but the control's).
std::vector<std::string> SessionPipes()
{
    const fs::path folder = fs::path(PipePathOf(kKxEngineEndpointId)).parent_path();
    const std::string control = fs::path(PipePathOf(kKxEngineEndpointId)).filename().string();
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Cmd_", 0) == 0 && name != control)
            out.push_back(entry.path().string());
    }
    return out;
}

// The session still answers: the managed bus comes back.
Result FetchBus(Api& api, uint32_t handle)
{
    CKxPtr<IKxObject> bus;
    return api.GetObject(handle, kBusStorage, kManagedBus, bus.ResetForOutput());
}

class KxApiSurvivalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
    }
    void TearDown() override
    {
        if (m_api.Loaded())
            IgnoreResult(m_api.Terminate(ThreadId(), 0)); // nothing left is fine too
        ::unsetenv(kConnectionIdleMsEnv);
    }

    KxClientTest::Install m_install;
    Api m_api;
};

} // namespace

TEST_F(KxApiSurvivalTest, ASessionQuietLongerThanTheConnectionIdleTimeStillAnswers)
{
    // The engine the library starts lets an unknown connection idle 1.5 s.
    ::setenv(kConnectionIdleMsEnv, "1500", 1);
    uint32_t h = 0;
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    ASSERT_EQ(h, ThreadId());
    // The idle time has passed once a stranger, connected after the session,
    // has been let go.
    Platform::LocalSocket stranger;
    ASSERT_EQ(stranger.Connect(PipePathOf(kKxEngineEndpointId)), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the stranger's idle time to pass", [&] {
        uint8_t byte = 0;
        size_t got = 0;
        return stranger.ReceiveSome(&byte, 1, &got, 200, nullptr) == EKX_FAILED;
    }));
    // The session sent nothing so far, and is still its client's.
    EXPECT_EQ(FetchBus(m_api, h), KX_OK);
}

TEST_F(KxApiSurvivalTest, AClientKilledBeforeItsFirstCommandLetsTheEngineIdleOut)
{
    ::setenv(kEngineIdleMsEnv, "1000", 1);
    // The client: a child process that opens its session and then waits to
    // be killed, having sent no command on it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        uint32_t handle = 0;
        const char answer = m_api.Initialize(10, &handle) == KX_OK && handle != 0 ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool heard = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    const uint32_t engine = KxClientTest::EnginePid();
    const std::vector<std::string> sessions = SessionPipes();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(heard);
    ASSERT_EQ(answer, 'y') << "the child's session did not open";
    ASSERT_NE(engine, 0u);
    ASSERT_EQ(sessions.size(), 1u);

    // The dead client's session ends and the engine, with no session left,
    // ends after its idle time; the session's pipe is gone with it.
    EXPECT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())), KX_OK);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions[0])));
}

TEST_F(KxApiSurvivalTest, AfterTheEngineIsKilledTheSameThreadGetsAWorkingSessionAgain)
{
    struct Row {
        const char* what;
        bool terminateFirst;
    };
    for (const Row& row : {Row{"Terminate, then Initialize", true}, Row{"Initialize at once", false}}) {
        SCOPED_TRACE(row.what);
        uint32_t h = 0;
        ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
        ASSERT_EQ(FetchBus(m_api, h), KX_OK);
        const uint32_t engine = KxClientTest::EnginePid();
        ASSERT_NE(engine, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(engine), SIGKILL), 0);
        ASSERT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())), KX_OK);

        // The dead session is ended on the client's side alone: nothing is
        // left of it to close in an engine.
        if (row.terminateFirst) {
            EXPECT_EQ(m_api.Terminate(h, 0), KX_OK);
        }
        uint32_t again = 0;
        ASSERT_EQ(m_api.Initialize(10, &again), KX_OK);
        EXPECT_EQ(again, ThreadId()) << "a real handle, never KX_OK with handle 0";
        const uint32_t restarted = KxClientTest::EnginePid();
        EXPECT_NE(restarted, 0u);
        EXPECT_NE(restarted, engine);
        EXPECT_EQ(FetchBus(m_api, again), KX_OK);
        EXPECT_EQ(m_api.Terminate(again, 0), KX_OK);
    }
}
