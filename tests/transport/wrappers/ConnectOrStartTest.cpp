#include "EngineTestRecord.h"
#include "KxConnectOrStart.h"
#include "KxEngineFiles.h"
#include "KxFolderInformation.h"
#include "KxInstanceLock.h"
#include "KxLocalSocket.h"
#include "KxPipeEngineLink.h"
#include "KxProcess.h"
#include "KxTestWait.h"
#include "WrappersTestEnv.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace P = Kx::Platform;

namespace {

// Sends code 0x10 and waits for the stand-in engine's answer.
Kx::Result SendInitialiseRecord(CKxPipe& pipe)
{
    EngineTestRecord record;
    record.code = 0x10;
    const auto deadline = static_cast<uint32_t>(KxTest::kEventDeadline.count());
    Kx::Result r = pipe.SetTimeouts(deadline, deadline);
    if (r == Kx::KX_OK)
        r = pipe.WriteRecord(&record);
    if (r == Kx::KX_OK)
        r = pipe.ReadRecord(&record);
    return r;
}

// Short intervals: the behaviour, not the production pacing, is under test.
// What waits for a program to come up (a started engine, a racing caller's
// start) gets a deadline that holds on a loaded machine; only the grace a
// hung engine gets is short, as the hung stand-in never opens its end point.
KxConnectOrStartTiming FastTiming()
{
    const auto deadline = static_cast<uint32_t>(KxTest::kEventDeadline.count());
    KxConnectOrStartTiming t;
    t.firstAttempts = 3;
    t.firstIntervalMs = 50;
    t.laterIntervalMs = 50;
    // Turns the deadline into a count of attempts: at 50 ms each, a deadline of 10000 ms would
    // give 200.
    t.laterAttempts = deadline / t.laterIntervalMs;
    t.hungGraceMs = 500;
    t.startLockWaitMs = deadline;
    t.endWaitMs = deadline;
    return t;
}

class ConnectOrStart : public WrappersTestEnv {
protected:
    void SetUp() override
    {
        WrappersTestEnv::SetUp();
        m_log = (m_root / "engine.log").string();
        ::setenv("KX_FAKE_ENGINE_LOG", m_log.c_str(), 1);
        ::setenv("KX_FAKE_ENGINE_MODE", "serve", 1);
        // KX_FAKE_ENGINE_DIR must end with a separator, as other lines append "KxEngine" to it
        // directly.
        Write(UserConfig(), std::string("[General]\nInstallPath=") + KX_FAKE_ENGINE_DIR + "\n");
    }
    void TearDown() override
    {
        // Stand-ins a test left running; those that ended are not found, nor
        // is another program that took over an ended one's id.
        const std::string program = std::filesystem::canonical(KX_FAKE_ENGINE_DIR "KxEngine").string();
        for (uint32_t pid : Pids("start")) {
            if (P::EndProcess(pid, program) == Kx::KX_OK) {
                EXPECT_EQ(P::WaitForProcessEnd(pid, static_cast<uint32_t>(KxTest::kEventDeadline.count())), Kx::KX_OK)
                    << "stand-in engine " << pid << " did not end";
            }
        }
        WrappersTestEnv::TearDown();
    }

    // Pids of the log lines "<what> <pid>".
    std::vector<uint32_t> Pids(const std::string& what) const
    {
        std::ifstream in(m_log);
        std::vector<uint32_t> pids;
        std::string word;
        uint32_t pid = 0;
        while (in >> word >> pid) {
            if (word == what)
                pids.push_back(pid);
        }
        return pids;
    }

    // Starts the stand-in engine directly in a mode; waits for it to run.
    uint32_t StartEngine(const char* mode)
    {
        ::setenv("KX_FAKE_ENGINE_MODE", mode, 1);
        uint32_t pid = 0;
        EXPECT_EQ(P::StartProcess(KX_FAKE_ENGINE_DIR "KxEngine", &pid), Kx::KX_OK);
        ::setenv("KX_FAKE_ENGINE_MODE", "serve", 1);
        // The child already has its mode, so the variable is back at "serve" for whatever engine
        // Run starts next. Comparing the last "start" with this pid waits for this process and not
        // for an earlier one.
        EXPECT_TRUE(KxTest::WaitUntil(std::string("the stand-in engine (") + mode + ") to start",
                                      [&] { return !Pids("start").empty() && Pids("start").back() == pid; }));
        return pid;
    }

    // A wait of 0 ms is a poll: a timeout means the process still runs, and every other result
    // counts as not alive.
    static bool Alive(uint32_t pid) { return P::WaitForProcessEnd(pid, 0) == Kx::EKX_FAILED_TIMEOUT; }

    static uint32_t LockHolder()
    {
        std::string path;
        P::LockHolder holder;
        // Returns 0 when the path or the holder cannot be found; no started engine has that pid,
        // so comparisons with a real pid simply fail.
        if (KxEngineLockFilePath(&path) != Kx::KX_OK || P::FindLockHolder(path, &holder) != Kx::KX_OK)
            return 0;
        return holder.pid;
    }

    Kx::Result Run()
    {
        // A new link and folder object for each call, so racing threads share neither and a second
        // Run starts without an open connection from the first.
        CKxPipeEngineLink link(SendInitialiseRecord);
        CKxFolderWin folders;
        return ConnectOrStartEngine(link, folders, FastTiming());
    }

    std::string m_log;
};

} // namespace

TEST_F(ConnectOrStart, StartsTheEngineOnceAndInitialisesIt)
{
    ASSERT_EQ(Run(), Kx::KX_OK);
    const auto starts = Pids("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(Pids("init"), starts);
    EXPECT_EQ(LockHolder(), starts[0]);

    // Now it answers: used as it is, nothing started or sent.
    ASSERT_EQ(Run(), Kx::KX_OK);
    EXPECT_EQ(Pids("start").size(), 1u);
    EXPECT_EQ(Pids("init").size(), 1u);
}

TEST_F(ConnectOrStart, RunningEngineIsUsedWithoutInitialise)
{
    const uint32_t engine = StartEngine("serve");
    CKxPipeEngineLink probe(nullptr);
    ASSERT_TRUE(KxTest::WaitUntil("the stand-in engine's end point", [&] { return probe.EndpointPresent(); }));
    ASSERT_EQ(Run(), Kx::KX_OK);
    EXPECT_EQ(Pids("start"), std::vector<uint32_t>{engine});
    EXPECT_TRUE(Pids("init").empty());
}

TEST_F(ConnectOrStart, RacingCallersStartOneEngine)
{
    constexpr int kCallers = 4;
    Kx::Result results[kCallers];
    std::vector<std::thread> callers;
    // Each thread writes only its own slot, with i captured by value, and the results are read
    // after the joins, so no lock is needed.
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { results[i] = Run(); });
    for (auto& t : callers)
        t.join();
    for (Kx::Result r : results)
        EXPECT_EQ(r, Kx::KX_OK);
    EXPECT_EQ(Pids("start").size(), 1u);
    EXPECT_TRUE(Pids("second").empty());
    EXPECT_EQ(Pids("init").size(), 1u);
}

TEST_F(ConnectOrStart, HungEngineIsEndedAndReplaced)
{
    const uint32_t hung = StartEngine("hung");
    // "start" is logged before the lock is taken; without this wait Run might find no lock holder
    // to end.
    ASSERT_TRUE(KxTest::WaitUntil("the hung stand-in to hold the engine lock", [&] { return LockHolder() == hung; }));
    ASSERT_EQ(Run(), Kx::KX_OK);
    EXPECT_FALSE(Alive(hung));
    const auto starts = Pids("start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(Pids("init"), std::vector<uint32_t>{starts[1]});
    EXPECT_EQ(LockHolder(), starts[1]);
}

TEST_F(ConnectOrStart, BusyEngineIsNeverEnded)
{
    const uint32_t busy = StartEngine("stall");
    CKxPipeEngineLink probe(nullptr);
    ASSERT_TRUE(KxTest::WaitUntil("the stand-in engine's end point", [&] { return probe.EndpointPresent(); }));
    // Fill the end point's queue so that every connect answers busy.
    std::string path;
    ASSERT_EQ(P::PipePath(std::u16string(u"Cmd_") + kKxEngineEndpointId, &path), Kx::KX_OK);
    std::vector<P::LocalSocket> queued;
    // The stalled engine never accepts, so connections pile up until one is refused. The sockets
    // stay in the vector because closing them could make room again.
    for (int i = 0; i < 64; ++i) {
        P::LocalSocket s;
        if (s.Connect(path) != Kx::KX_OK)
            break;
        queued.push_back(std::move(s));
    }
    // Proves the queue is really full; the loop may also have stopped for another reason or run
    // out of its 64 tries.
    ASSERT_EQ(probe.Connect(), Kx::EKX_BUSY);
    probe.Disconnect();

    KxConnectOrStartTiming timing = FastTiming();
    // The engine stays busy throughout, so the full count would use up the whole deadline. Five
    // later attempts at 50 ms make about 250 ms.
    timing.laterAttempts = 5;
    CKxPipeEngineLink link(SendInitialiseRecord);
    CKxFolderWin folders;
    EXPECT_EQ(ConnectOrStartEngine(link, folders, timing), Kx::EKX_BUSY);
    EXPECT_TRUE(Alive(busy));
    EXPECT_EQ(Pids("start"), std::vector<uint32_t>{busy});
}

TEST_F(ConnectOrStart, ProcessOnlyNamedLikeTheEngineIsLeftAlone)
{
    const uint32_t namesake = StartEngine("anonymous");
    ASSERT_EQ(Run(), Kx::KX_OK);
    EXPECT_TRUE(Alive(namesake));
    const auto starts = Pids("start");
    // The namesake logs "start" as well, so the engine that Run started is the second entry and
    // the only one to be initialised.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(Pids("init"), std::vector<uint32_t>{starts[1]});
}

TEST_F(ConnectOrStart, MissingEngineProgramIsAStartFailure)
{
    // Replaces the settings from SetUp with a folder that is never made, so there is no program to
    // start and no log line.
    Write(UserConfig(), "InstallPath=" + (m_root / "empty").string() + "\n");
    EXPECT_EQ(static_cast<uint32_t>(Run()), 0x80100001u);
    EXPECT_TRUE(Pids("start").empty());
}
