// The end points serve every client: connections that send nothing or part
// of a record hold up nobody, the connection limit refuses at once, the
// time-outs free what stalls, and a command whose sender gave up is not run.
// Most of this drives the real KxEngine over its real sockets.
#include "EngineFixture.h"

#include "KxEngineApplication.h"
#include "KxFrameReader.h"
#include "KxLocalSocket.h"
#include "KxPipeCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Kx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kGenerous = 30s;

std::string PipePathOf(const std::u16string& id)
{
    std::string path;
    EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), Kx::KX_OK);
    return path;
}

// A raw connection that sends `prefixBytes` bytes of a record's header (0:
// nothing). A full listening queue is waited out: the engine takes its
// connections as fast as it can.
Platform::LocalSocket Hold(const std::string& path, size_t prefixBytes = 0)
{
    Platform::LocalSocket socket;
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    Result r;
    while ((r = socket.Connect(path)) == Kx::EKX_BUSY && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(r, Kx::KX_OK);
    if (prefixBytes > 0) {
        const uint8_t header[kFrameHeaderBytes] = {0x40, 0, 0, 0};
        EXPECT_EQ(socket.SendAll(header, prefixBytes, 10000, nullptr), Kx::KX_OK);
    }
    return socket;
}

// True once the engine has closed the connection.
bool ClosedByEngine(Platform::LocalSocket& socket, std::chrono::milliseconds timeout = kGenerous)
{
    uint8_t byte = 0;
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const Result r = socket.ReceiveSome(&byte, 1, &got, 200, nullptr);
        if (r == Kx::EKX_FAILED)
            return true;
        if (r != Kx::EKX_FAILED_TIMEOUT)
            return false; // it sent something instead
    }
    return false;
}

// True when the engine refused the connection: the refusal marker where a
// record's byte count would be, then the end.
bool Refused(Platform::LocalSocket& socket)
{
    uint8_t marker[kFrameHeaderBytes] = {};
    size_t got = 0;
    while (got < sizeof(marker)) {
        size_t more = 0;
        if (socket.ReceiveSome(marker + got, sizeof(marker) - got, &more, 20000, nullptr) != Kx::KX_OK || more == 0)
            return false;
        got += more;
    }
    uint8_t expected[kFrameHeaderBytes];
    PutFrameHeader(kFrameRefused, expected);
    return std::equal(std::begin(marker), std::end(marker), std::begin(expected)) && ClosedByEngine(socket);
}

// Sends `key` with a time-out the test can live with; the transport's result.
Result Send(CKxIPCClient& client, const KxCmdId& key, CKxPtr<CKxCommand>* reply = nullptr,
            uint32_t timeoutMs = 20000)
{
    return KxTest::SendCommand(client, key, reply, [&](CKxCommand* c) { ASSERT_EQ(c->SetTimeout(timeoutMs), Kx::KX_OK); });
}

std::u16string OpenSessionOn(CKxIPCClient& control)
{
    CKxPtr<CKxCommand> reply;
    EXPECT_EQ(Send(control, Cmd::kOpenSession, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    return KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
}

// A session's own command: answered (an open without its ids is refused)
// rather than dropped.
void ExpectSessionServes(CKxIPCClient& session)
{
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(Send(session, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetDirection(), kCmdReply);
    EXPECT_EQ(reply->GetStatus(), Kx::EKX_PROP_ID_NOT_FOUND);
}

class EndPointServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_home.Root().empty());
        ::setenv(Engine::kIdleMsEnv, "600000", 1);
        ::unsetenv(Engine::kRecordMsEnv);
        ::unsetenv(Engine::kConnectionIdleMsEnv);
    }
    void StartEngine(CKxIPCClientWin& control)
    {
        ASSERT_TRUE(m_engine.Start(KX_ENGINE_PROGRAM));
        ASSERT_EQ(KxTest::ConnectToEngine(control, kGenerous), Kx::KX_OK);
    }
    fs::path PrivateFolder() const { return m_home.Root() / "run" / "kestrix"; }

    KxTest::ScratchHome m_home;
    KxTest::Program m_engine;
};

} // namespace

TEST_F(EndPointServiceTest, ConnectionsThatSendNothingOrPartOfARecordHoldUpNobody)
{
    CKxIPCClientWin control;
    StartEngine(control);
    const std::string controlPath = PipePathOf(kKxEngineEndpointId);
    std::vector<Platform::LocalSocket> held;
    held.push_back(Hold(controlPath));
    held.push_back(Hold(controlPath, 2));
    // With the client's own connection, the end point is full.
    while (held.size() < CKxIPCServerWin::kMaxConnections - 1)
        held.push_back(Hold(controlPath));

    const std::u16string id = OpenSessionOn(control);
    ASSERT_EQ(id.size(), 36u);

    // The session is its first connection's from the moment it connects:
    // whoever comes later is refused at once, sending or not.
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);
    const std::string sessionPath = PipePathOf(id);
    Platform::LocalSocket silent = Hold(sessionPath);
    Platform::LocalSocket partial = Hold(sessionPath);
    // Part of a header, which the engine may have closed the connection
    // to before it arrives.
    const uint8_t header[2] = {0x40, 0};
    IgnoreResult(partial.SendAll(header, sizeof(header), 10000, nullptr));
    EXPECT_TRUE(Refused(silent));
    EXPECT_TRUE(Refused(partial));
    ExpectSessionServes(session);
    // The control client is still served with the others held.
    EXPECT_EQ(Send(control, Cmd::kInitialize), Kx::KX_OK);
}

// How a session's client leaves shows in the engine's log only when its
// connection broke: a client that closes its end or dies between commands
// ends its session quietly, one killed inside a record (its last holder of
// the connection gone, as at a crash) ends it with the session thread's
// failure line. Whichever way, the session ends and the engine serves on.
TEST_F(EndPointServiceTest, OnlyASessionWhoseClientDiedMidRecordIsLoggedAsFailed)
{
    const fs::path out = m_home.Root() / "engine.out";
    const fs::path err = m_home.Root() / "engine.err";
    ASSERT_TRUE(m_engine.StartWithOutput(KX_ENGINE_PROGRAM, {}, out.string(), err.string()));
    CKxIPCClientWin control;
    ASSERT_EQ(KxTest::ConnectToEngine(control, kGenerous), Kx::KX_OK);
    const auto failureLines = [&] {
        std::ifstream log(err);
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            lines += line.find("ThreadProc of thread") != std::string::npos;
        return lines;
    };
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}));
    ASSERT_EQ(command->SetTimeout(20000), Kx::KX_OK);
    std::vector<uint8_t> frame;
    ASSERT_EQ(SaveCommandFrame(command.Get(), &frame), Kx::KX_OK);

    struct Leave {
        const char* how;
        bool library;  // the client library's own connection, closed
        size_t cutAt;  // bytes of a further record sent before the client dies
        bool logged;
    };
    const Leave cases[] = {
        {"closes through the client library", true, 0, false},
        {"is killed between commands", false, 0, false},
        {"is killed inside a record's header", false, 2, true},
        {"is killed inside a record's body", false, frame.size() / 2, true},
    };
    // A session thread's report comes as the thread ends, just after its
    // pipe is gone: the quiet ones are counted once the last case is in.
    const int before = failureLines();
    int logged = 0;
    for (const Leave& leave : cases) {
        SCOPED_TRACE(leave.how);
        const std::u16string id = OpenSessionOn(control);
        ASSERT_EQ(id.size(), 36u);
        const std::string path = PipePathOf(id);
        if (leave.library) {
            CKxIPCClientWin session;
            ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);
            ExpectSessionServes(session);
            ExpectSessionServes(session);
        } else {
            Platform::LocalSocket socket;
            ASSERT_EQ(socket.Connect(path), Kx::KX_OK);
            // Two answered commands: the second is read by the session's
            // worker itself.
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(socket.SendAll(frame.data(), frame.size(), 20000, nullptr), Kx::KX_OK);
                CKxFrameReader reader;
                std::vector<uint8_t> answer;
                while (!reader.TakeRecord(&answer)) {
                    size_t got = 0;
                    ASSERT_EQ(socket.ReceiveSome(reader.Reserve(4096), 4096, &got, 20000, nullptr), Kx::KX_OK);
                    ASSERT_EQ(reader.Commit(got), Kx::KX_OK);
                }
            }
            if (leave.cutAt > 0) {
                ASSERT_EQ(socket.SendAll(frame.data(), leave.cutAt, 20000, nullptr), Kx::KX_OK);
            }
            // The connection's last holder: a child that is killed.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (;;)
                    ::pause();
            }
            socket.Close();
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(KxTest::WaitUntil("the session's end", [&] { return !fs::exists(fs::symlink_status(path)); }));
        EXPECT_EQ(Send(control, Cmd::kInitialize), Kx::KX_OK);
        logged += leave.logged ? 1 : 0;
        if (leave.logged) {
            EXPECT_TRUE(KxTest::WaitUntil("the failure line", [&] { return failureLines() - before >= logged; }));
        }
    }
    std::ifstream log(err);
    EXPECT_EQ(failureLines() - before, logged) << std::string(std::istreambuf_iterator<char>(log), {});
}

TEST_F(EndPointServiceTest, AtTheLimitANewConnectionIsRefusedAtOnceAndServiceReturnsAfterTheTimeOut)
{
    // The quiet connections must still be there when the limit is tried:
    // the idle time is long next to making them, and the engine's start-up
    // work (the first initialize) is done before the first one is made.
    ::setenv(Engine::kConnectionIdleMsEnv, "10000", 1);
    CKxIPCClientWin served;
    StartEngine(served);
    EXPECT_EQ(Send(served, Cmd::kInitialize), Kx::KX_OK);
    const std::string controlPath = PipePathOf(kKxEngineEndpointId);
    std::vector<Platform::LocalSocket> held;
    while (held.size() < CKxIPCServerWin::kMaxConnections - 1)
        held.push_back(Hold(controlPath));

    // Over the limit: refused, not queued until the command's time-out.
    {
        // The engine may still be taking the last quiet connections off its
        // listening queue: a full queue is waited out, as for those.
        CKxIPCClientWin refused;
        Result connected;
        const auto end = std::chrono::steady_clock::now() + kGenerous;
        while ((connected = refused.Connect(kKxEngineEndpointId)) == Kx::EKX_BUSY
               && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(connected, Kx::KX_OK);
        EXPECT_EQ(Send(refused, Cmd::kOpenSession), Kx::EKX_BUSY);
    }
    // The connection already served goes on.
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(Send(served, Cmd::kInitialize, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);

    // The quiet ones reach their idle time-out and are closed ...
    EXPECT_TRUE(ClosedByEngine(held.front()));
    EXPECT_TRUE(ClosedByEngine(held.back()));
    // ... and a new client is served again.
    Result r = Kx::EKX_BUSY;
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    while (r == Kx::EKX_BUSY && std::chrono::steady_clock::now() < end) {
        CKxIPCClientWin late;
        ASSERT_EQ(late.Connect(kKxEngineEndpointId), Kx::KX_OK);
        r = Send(late, Cmd::kOpenSession, &reply);
    }
    ASSERT_EQ(r, Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
}

TEST_F(EndPointServiceTest, ARecordMustArriveWithinTheRecordTimeOut)
{
    // Only the record time-out is short: the idle one would take minutes.
    ::setenv(Engine::kRecordMsEnv, "1000", 1);
    ::setenv(Engine::kConnectionIdleMsEnv, "300000", 1);
    CKxIPCClientWin control;
    StartEngine(control);
    Platform::LocalSocket partial = Hold(PipePathOf(kKxEngineEndpointId), 2);
    EXPECT_TRUE(ClosedByEngine(partial));
    EXPECT_EQ(Send(control, Cmd::kInitialize), Kx::KX_OK);
}

namespace {

// Whether a session's client sends a command before it goes quiet.
struct QuietClient {
    const char* name;
    bool sendsFirst;
};
const QuietClient kQuietClients[] = {{"SentACommandFirst", true}, {"SentNothing", false}};

class QuietSessionTest : public EndPointServiceTest, public ::testing::WithParamInterface<QuietClient> {};

INSTANTIATE_TEST_SUITE_P(Clients, QuietSessionTest, ::testing::ValuesIn(kQuietClients),
                         [](const ::testing::TestParamInfo<QuietClient>& info) { return std::string(info.param.name); });

} // namespace

TEST_P(QuietSessionTest, ASessionsOwnClientMayStayQuietPastTheIdleTimeOut)
{
    ::setenv(Engine::kConnectionIdleMsEnv, "1500", 1);
    CKxIPCClientWin control;
    StartEngine(control);
    const std::u16string id = OpenSessionOn(control);
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);
    if (GetParam().sendsFirst)
        ExpectSessionServes(session);
    // A stranger opened once the session's client is connected is closed
    // once the idle time has passed ...
    Platform::LocalSocket stranger = Hold(PipePathOf(kKxEngineEndpointId));
    ASSERT_TRUE(ClosedByEngine(stranger));
    // ... while the session's client, as quiet, is still its session's.
    ExpectSessionServes(session);
}

TEST_F(EndPointServiceTest, ASessionWhoseClientNeverConnectsEndsAndLetsTheEngineIdleOut)
{
    // The client opened a session and died before it connected to it.
    ::setenv(Engine::kConnectionIdleMsEnv, "1000", 1);
    ::setenv(Engine::kIdleMsEnv, "1000", 1);
    CKxIPCClientWin control;
    StartEngine(control);
    const std::u16string id = OpenSessionOn(control);
    const std::string sessionPath = PipePathOf(id);
    EXPECT_EQ(control.Disconnect(), Kx::KX_OK);
    int code = -1;
    ASSERT_TRUE(m_engine.WaitForExit(kGenerous, &code)) << "the unclaimed session kept the engine up";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessionPath)));
}

// Sessions whose workers wait for their clients' next command, asleep in
// the receive after quick answers, end with the engine when it is told to
// shut down: each session's close breaks its worker's wait off.
TEST_F(EndPointServiceTest, TheShutDownToolEndsAnEngineWhoseSessionsWaitForTheirClients)
{
    CKxIPCClientWin control;
    StartEngine(control);
    std::vector<std::unique_ptr<CKxIPCClientWin>> sessions;
    for (int i = 0; i < 6; ++i) {
        const std::u16string id = OpenSessionOn(control);
        ASSERT_EQ(id.size(), 36u);
        sessions.push_back(std::make_unique<CKxIPCClientWin>());
        ASSERT_EQ(sessions.back()->Connect(id.c_str()), Kx::KX_OK);
        // The second command is read by the session's worker itself.
        ExpectSessionServes(*sessions.back());
        ExpectSessionServes(*sessions.back());
    }
    KxTest::Program tool;
    ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM));
    int code = -1;
    ASSERT_TRUE(tool.WaitForExit(kGenerous, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(m_engine.WaitForExit(kGenerous, &code)) << "a session's worker kept the engine up";
    EXPECT_EQ(code, 0);
}

TEST_F(EndPointServiceTest, ACommandWhoseSenderGaveUpIsNotRun)
{
    CKxIPCClientWin control;
    StartEngine(control);
    const std::u16string id = OpenSessionOn(control);
    CKxIPCClientWin session;
    ASSERT_EQ(session.Connect(id.c_str()), Kx::KX_OK);
    ExpectSessionServes(session);

    // The engine cannot act for a while; its senders give up meanwhile.
    ASSERT_TRUE(KxTest::StopProcess(m_engine.Pid()));
    {
        CKxIPCClientWin resetter;
        ASSERT_EQ(resetter.Connect(kKxEngineEndpointId), Kx::KX_OK);
        EXPECT_EQ(Send(resetter, Cmd::kReset, nullptr, 300), Kx::EKX_FAILED_TIMEOUT);
    }
    KxTest::Program tool;
    const auto toolStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM));
    int code = -1;
    const bool toolEnded = tool.WaitForExit(kGenerous, &code);
    const auto toolTook = std::chrono::steady_clock::now() - toolStart;
    ASSERT_EQ(::kill(m_engine.Pid(), SIGCONT), 0);
    ASSERT_TRUE(toolEnded);
    EXPECT_EQ(code, 0);
    // The tool waits for its answer until it gives up; one that ends sooner
    // found no engine to ask.
    EXPECT_GE(toolTook, std::chrono::milliseconds(kPipeWaitMs)) << "the tool ended before giving up";

    // Records are handled in the order they came: by the time a new client
    // is answered, both were looked at. A shut-down engine would answer
    // Kx::EKX_FAILED, a reset one would have ended the session.
    CKxIPCClientWin later;
    ASSERT_TRUE(KxTest::ConnectToEngine(later, m_engine, kGenerous));
    EXPECT_EQ(OpenSessionOn(later).size(), 36u);
    ExpectSessionServes(session);
    EXPECT_TRUE(m_engine.Running());
}

TEST_F(EndPointServiceTest, TheNextStartAfterAKillRemovesDeadEndPointsAndEveryFileIsPrivate)
{
    std::vector<std::u16string> ids;
    {
        CKxIPCClientWin control;
        StartEngine(control);
        ids = {OpenSessionOn(control), OpenSessionOn(control)};
        CKxIPCClientWin session;
        ASSERT_EQ(session.Connect(ids[0].c_str()), Kx::KX_OK);
        ExpectSessionServes(session);
        ASSERT_EQ(::kill(m_engine.Pid(), SIGKILL), 0);
        ASSERT_TRUE(m_engine.WaitForExit(kGenerous));
    }
    for (const auto& id : ids)
        ASSERT_TRUE(fs::exists(fs::symlink_status(PipePathOf(id)))); // left behind

    KxTest::Program next;
    ASSERT_TRUE(next.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin control;
    ASSERT_EQ(KxTest::ConnectToEngine(control, kGenerous), Kx::KX_OK);
    const std::u16string live = OpenSessionOn(control);
    for (const auto& id : ids)
        EXPECT_FALSE(fs::exists(fs::symlink_status(PipePathOf(id))));
    EXPECT_TRUE(fs::exists(fs::symlink_status(PipePathOf(live))));

    // Whatever the engine made in its private folder is the user's alone.
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(PrivateFolder())) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
        ++seen;
    }
    // The two locks, the single-instance socket, two end points.
    EXPECT_GE(seen, 5u);
}

TEST_F(EndPointServiceTest, AnEngineThatCannotMakeItsControlEndPointEndsWithAFailure)
{
    const std::string path = PipePathOf(kKxEngineEndpointId);
    for (const bool liveSocket : {false, true}) {
        SCOPED_TRACE(liveSocket);
        Platform::LocalListener other;
        if (liveSocket)
            ASSERT_EQ(other.Listen(path), Kx::KX_OK);
        else
            std::ofstream(path) << "not a socket";
        KxTest::Program engine;
        ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
        int code = -1;
        ASSERT_TRUE(engine.WaitForExit(kGenerous, &code));
        EXPECT_EQ(code, 1);
        other.Close();
        fs::remove(path);
    }
}

// ---- the client's notification subscription, against an engine in this process

namespace {

class AnsweringClient : public CKxIPCClientWin {
public:
    Result OnNotification(IKxCommand*) override
    {
        ++received;
        return Kx::EKX_NOT_AVAILABLE;
    }
    std::atomic<int> received{0};
};

} // namespace

TEST_F(EngineTest, ASecondSubscriptionIsRefusedAndTheFirstGoesOn)
{
    EXPECT_EQ(m_client.Disconnect(), Kx::KX_OK);
    AnsweringClient client;
    EXPECT_EQ(client.SubscribeNotifications(), Kx::EKX_NOT_INITIALIZED); // not connected
    ASSERT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(client.SubscribeNotifications(), Kx::EKX_ALREADY_EXIST);

    auto notify = [&] {
        CKxPtr<CKxCommand> n;
        n.Attach(new CKxCommand({Cmd::kSetObjectNotify, Cmd::ObjectNotify::kAdded}));
        EXPECT_EQ(n->SetDirection(kCmdNotification), Kx::KX_OK);
        EXPECT_EQ(n->SetTimeout(10000), Kx::KX_OK);
        return m_engine->SendNotification(n.Get());
    };
    EXPECT_EQ(notify(), Kx::EKX_NOT_AVAILABLE); // the first subscription's answer
    EXPECT_EQ(client.received, 1);
    ASSERT_EQ(client.UnsubscribeNotifications(), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(notify(), Kx::EKX_NOT_AVAILABLE);
    EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
}

namespace {

// Answers its first notification only once let go, every later one at once,
// each with an answer of its own.
class LateAnsweringClient : public CKxIPCClientWin {
public:
    Result OnNotification(IKxCommand*) override
    {
        if (++received == 1) {
            gate.wait();
            return Kx::EKX_NOT_AVAILABLE;
        }
        return Kx::EKX_NO_PERMISSION;
    }
    std::atomic<int> received{0};
    std::promise<void> open;
    std::shared_future<void> gate{open.get_future().share()};
};

} // namespace

TEST_F(EngineTest, ANotificationAnswerThatComesAfterItsWaitEndedIsNeverTakenForTheNextOnesAnswer)
{
    EXPECT_EQ(m_client.Disconnect(), Kx::KX_OK);
    LateAnsweringClient client;
    ASSERT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    auto notify = [&](uint32_t timeoutMs) {
        CKxPtr<CKxCommand> n;
        n.Attach(new CKxCommand({Cmd::kSetObjectNotify, Cmd::ObjectNotify::kAdded}));
        EXPECT_EQ(n->SetDirection(kCmdNotification), Kx::KX_OK);
        EXPECT_EQ(n->SetTimeout(timeoutMs), Kx::KX_OK);
        return m_engine->SendNotification(n.Get());
    };
    EXPECT_EQ(notify(300), Kx::EKX_FAILED_TIMEOUT);
    client.open.set_value(); // the first answer goes now, late
    const Result next = notify(10000);
    EXPECT_NE(next, Kx::EKX_NOT_AVAILABLE) << "the late answer was taken for this one's";
    EXPECT_TRUE(Kx::Failed(next)) << "the client answers a failure, or the connection ended";
    EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
}

// ---- a registration whose sender left, against an engine in this process
// whose plug-in manager holds the first registration until told to go on

namespace {

class GatedPlugins : public RecordingPlugins {
public:
    using RecordingPlugins::RecordingPlugins;
    Result StoreRegistration(const Guid& category, const Guid& classId, const std::u16string& path,
                             IKxParamList* params) override
    {
        {
            std::unique_lock<std::mutex> hold(m_gateLock);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return m_open; });
        }
        return RecordingPlugins::StoreRegistration(category, classId, path, params);
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(m_gateLock);
        return m_changed.wait_for(hold, kGenerous, [&] { return m_entered > 0; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_gateLock;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

} // namespace

TEST(EndPointGaveUpTest, ARegistrationWhoseSenderLeftDoesNothing)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    EngineLog log;
    GatedPlugins plugins(log);
    RecordingPart parser(log, "parser"), transcoder(log, "transcode");
    RecordingRoot root(log);
    RecordingHost host;
    CKxEngine engine(KxEngineParts{&plugins, &parser, &transcoder, &root});
    ASSERT_EQ(engine.Start(&host), Kx::KX_OK);

    // The first registration keeps the engine busy ...
    CKxIPCClientWin first;
    ASSERT_EQ(KxTest::ConnectToEngine(first), Kx::KX_OK);
    std::thread busy([&] { EXPECT_EQ(Send(first, Cmd::kRegisterPlugin, nullptr, 600000), Kx::KX_OK); });
    ASSERT_TRUE(plugins.WaitEntered());
    // ... while the second one's sender gives up and leaves.
    {
        CKxIPCClientWin quitter;
        ASSERT_EQ(KxTest::ConnectToEngine(quitter), Kx::KX_OK);
        EXPECT_EQ(Send(quitter, Cmd::kRegisterPlugin, nullptr, 300), Kx::EKX_FAILED_TIMEOUT);
    }
    plugins.Open();
    busy.join();

    // Answered after the abandoned one was looked at: it was not run, nor
    // did it start an idle timer.
    CKxIPCClientWin later;
    ASSERT_EQ(KxTest::ConnectToEngine(later), Kx::KX_OK);
    EXPECT_EQ(Send(later, Cmd::kQueryPlugin), Kx::KX_OK);
    {
        std::lock_guard<std::mutex> hold(plugins.lock);
        EXPECT_EQ(plugins.stored.size(), 1u);
    }
    EXPECT_EQ(host.Events().size(), 2u); // the first registration's and the query's
    EXPECT_EQ(engine.Stop(), Kx::KX_OK);
}
