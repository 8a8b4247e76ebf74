/*
 * Checks the life of a worker thread: starting, the callbacks it makes, its signal loop, stopping
 * with and without a wait, and its priority. Thread bodies write what they see into a Journal, and
 * the tests wait on its entries instead of sleeping. Callbacks go either to a separate target
 * given to Start or, when that is null, to the thread object's own overrides. A Gate holds a body
 * still where a stop has to run out of time. Journals, gates and targets are declared before the
 * thread object, so they outlive the thread that uses them.
 */
#include "CKxThreadWin.h"
#include "KxSys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A one-way gate: threads wait until it is opened.
class Gate {
public:
    // The gate stays open, so a thread that reaches Wait only afterwards passes straight through
    // and no wake-up can be missed.
    void Open()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Records what a thread body sees, and lets the test wait for it.
class Journal {
public:
    // Every new entry wakes all waiters, and each checks its own condition again under the lock.
    void Add(std::string entry)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_entries.push_back(std::move(entry));
        m_cv.notify_all();
    }
    // Returns at n entries or more, so the journal may already hold more by the time the caller
    // looks at it.
    void AwaitCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_entries.size() >= n; });
    }
    // The whole entry must match: waiting for "stop" is not satisfied by "stop requested". An
    // entry made before the call counts too.
    void AwaitEntry(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end(); });
    }
    // Waits for an entry that begins with `prefix`.
    void AwaitPrefix(const std::string& prefix)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] {
            // rfind with position 0 tries the match only at the start of the entry, so the prefix
            // is not found further in.
            return std::any_of(m_entries.begin(), m_entries.end(),
                               [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        });
    }
    // Returns a copy, so the test can look through it while a thread goes on adding entries.
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_entries;
};

// Captures the kit's diagnostics for the duration of a test.
class DiagnosticCapture {
public:
    // The sink is a plain function without an object, so the lines are kept in static storage and
    // only one capture can be in use at a time. Clearing first drops the lines of an earlier test.
    // Tests declare the capture before the thread object, so it also receives what that object's
    // destructor reports.
    DiagnosticCapture()
    {
        Lines().clear();
        Kx::SetDiagnosticSink(&Store);
    }
    ~DiagnosticCapture() { Kx::SetDiagnosticSink(nullptr); }
    static std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> g(Mutex());
        return Lines();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    // May be called from the worker as well as from the test's thread, hence the lock. The text is
    // copied into a string, so the pointer is not kept after the call.
    static void Store(const char* line)
    {
        std::lock_guard<std::mutex> g(Mutex());
        Lines().push_back(line);
    }
};

// A callback target whose body is given by the test.
class Target : public CKxThreadNtf {
public:
    explicit Target(Journal& journal) : m_journal(journal) {}
    Kx::Result OnThreadStart(uint32_t threadId, uintptr_t argument) override
    {
        // The entry is made before the throw, so a test can tell that the callback was reached.
        m_journal.Add("start " + std::to_string(threadId) + " " + std::to_string(argument));
        if (throwOnStart)
            throw Kx::EKX_BUSY;
        return Kx::KX_OK;
    }
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override
    {
        // The suffix tells whether the id passed to the body is that of the thread it runs on.
        m_journal.Add("proc " + std::to_string(threadId) + " " + std::to_string(argument) +
                      (threadId == Kx::CurrentThreadId() ? " same" : " other"));
        if (gate) {
            // Written before the wait, so a test that has seen this entry knows the body can't end
            // until the gate opens.
            m_journal.Add("blocked");
            gate->Wait();
            // Asked only after the gate has let the thread through, so it reports a stop that was
            // requested while the body was blocked.
            m_journal.Add(CKxThreadWin::IsStopRequested() ? "stop requested" : "no stop requested");
        }
        return Kx::KX_OK;
    }
    Kx::Result OnThreadStop(uint32_t threadId, uintptr_t argument) override
    {
        m_journal.Add("stop " + std::to_string(threadId) + " " + std::to_string(argument));
        return Kx::KX_OK;
    }
    Kx::Result OnSignal(uint32_t, uint32_t) override { return Kx::KX_OK; }
    Kx::Result OnTimeout(uint32_t) override { return Kx::KX_OK; }

    // Set this and throwOnStart before Start, as the thread reads them without a lock.
    Gate* gate = nullptr;
    bool throwOnStart = false;

private:
    Journal& m_journal;
};

// How the default body ended, as the journal records it.
std::string BodyEnd(Kx::Result r)
{
    // Stop closes the set: a waiter is cancelled, a wait begun after the
    // close fails at once. Both are the end Stop asked for.
    if (r == Kx::EKX_CANCELLED || r == Kx::EKX_FAILED)
        return "body ended by stop";
    // Eight hexadecimal digits and the terminating zero fit easily. EKX_BUSY, for example, becomes
    // "body ended 80100011".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<uint32_t>(r));
    return std::string("body ended ") + hex;
}

// A target that runs a thread object's default body (its signal loop) and
// reports to a journal that outlives the thread object.
class DefaultBody : public CKxThreadNtf {
public:
    explicit DefaultBody(Journal& journal) : m_journal(journal) {}
    Kx::Result OnThreadStart(uint32_t, uintptr_t) override
    {
        m_journal.Add("start");
        return Kx::KX_OK;
    }
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override
    {
        // Runs the thread object's own loop on the started thread and records how it ended before
        // passing the result on. The pointer must therefore be set before Start.
        const Kx::Result r = thread->ThreadProc(threadId, argument);
        m_journal.Add(BodyEnd(r));
        return r;
    }
    Kx::Result OnThreadStop(uint32_t, uintptr_t) override
    {
        m_journal.Add("stop");
        return Kx::KX_OK;
    }
    Kx::Result OnSignal(uint32_t, uint32_t) override { return Kx::KX_OK; }
    Kx::Result OnTimeout(uint32_t) override { return Kx::KX_OK; }

    CKxThreadWin* thread = nullptr; // whose body runs; made after this target, so gone first

private:
    Journal& m_journal;
};

// A worker with the default body whose callbacks report to a journal.
class Worker : public CKxThreadWin {
public:
    explicit Worker(Journal& journal, uint32_t waitTimeoutMs = Kx::kInfinite) : m_journal(journal)
    {
        // Set before any thread exists, so the loop uses this time-out from its first wait.
        m_waitTimeout = waitTimeoutMs;
    }
    // The thread calls overrides of this class and uses its journal reference, so it must have
    // ended before this part of the object is destroyed; the base destructor would be too late.
    // Tests that have already called Stop come through here again, so a repeated Stop must succeed
    // as well.
    ~Worker() override { EXPECT_EQ(Stop(60000), Kx::KX_OK); }

    Kx::Result OnThreadStart(uint32_t, uintptr_t) override
    {
        // The kernel's thread id, which the priority test needs for getpriority. It is stored
        // before "start" is journaled, so a test that has seen that entry reads a valid id.
        tid = gettid();
        m_journal.Add("start");
        return Kx::KX_OK;
    }
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override
    {
        // The qualified name selects the base class's signal loop; an unqualified call would end
        // up here again.
        const Kx::Result r = CKxThreadWin::ThreadProc(threadId, argument);
        m_journal.Add(BodyEnd(r));
        return r;
    }
    Kx::Result OnThreadStop(uint32_t, uintptr_t) override
    {
        m_journal.Add("stop");
        // The time-out is 0 because a thread can't wait for its own end.
        if (stopItself)
            m_journal.Add(Stop(0) == Kx::KX_OK ? "stopped itself" : "self stop failed");
        return Kx::KX_OK;
    }
    Kx::Result OnSignal(uint32_t, uint32_t signalId) override
    {
        // Recorded before a possible throw, so the journal shows the signal even when it ends the
        // body.
        m_journal.Add("signal " + std::to_string(signalId));
        if (signalId == throwOnSignal)
            throw Kx::EKX_BUSY;
        return Kx::KX_OK;
    }
    Kx::Result OnTimeout(uint32_t) override
    {
        m_journal.Add("timeout");
        return Kx::KX_OK;
    }

    std::atomic<pid_t> tid{0};
    bool stopItself = false;
    // The default is an id that no test here raises, so OnSignal throws only where a test asks for
    // it.
    uint32_t throwOnSignal = 0xFFFFFFFFu;

private:
    Journal& m_journal;
};

std::string Str(uint32_t v)
{
    return std::to_string(v);
}

} // namespace

TEST(Thread, TargetRunsStartBodyAndStopInOrderWithItsArgument)
{
    Journal journal;
    Target target(journal);
    CKxThreadWin thread;
    // The start value 99 shows that GetThreadId really writes the 0 that stands for no thread yet.
    uint32_t id = 99;
    ASSERT_EQ(thread.GetThreadId(&id), Kx::KX_OK);
    EXPECT_EQ(id, 0u);

    // The argument is as wide as a pointer: job records travel through it.
    const uintptr_t argument = static_cast<uintptr_t>(0x123456789abcULL);
    ASSERT_EQ(thread.Start(&target, argument), Kx::KX_OK);
    ASSERT_EQ(thread.GetThreadId(&id), Kx::KX_OK);
    EXPECT_NE(id, 0u);
    // Waits for all three callbacks, so Stop meets a thread that has done its work and can't
    // influence the entries.
    journal.AwaitCount(3);
    EXPECT_EQ(thread.Stop(60000), Kx::KX_OK);

    const std::string arg = std::to_string(argument);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"start " + Str(id) + " " + arg,
                                                           "proc " + Str(id) + " " + arg + " same",
                                                           "stop " + Str(id) + " " + arg}));
    uint32_t after = 0;
    ASSERT_EQ(thread.GetThreadId(&after), Kx::KX_OK);
    EXPECT_EQ(after, id); // Stop leaves the id
}

TEST(Thread, DefaultBodyDeliversSignalsUntilStopped)
{
    Journal journal;
    Worker worker(journal);
    // With a null target the callbacks are the worker's own overrides. Signals are added only
    // after Start.
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    ASSERT_EQ(worker.AddSignal(7), Kx::KX_OK);
    ASSERT_EQ(worker.AddSignal(8), Kx::KX_OK);
    EXPECT_EQ(worker.AddSignal(7), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(worker.SetSignal(9), Kx::EKX_NOT_FOUND);

    ASSERT_EQ(worker.SetSignal(7), Kx::KX_OK);
    // Stop closes the set, so without this wait the signal might never be delivered.
    journal.AwaitEntry("signal 7");
    ASSERT_EQ(worker.RemoveSignal(8), Kx::KX_OK);
    EXPECT_EQ(worker.SetSignal(8), Kx::EKX_NOT_FOUND);

    EXPECT_EQ(worker.Stop(60000), Kx::KX_OK);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"start", "signal 7", "body ended by stop", "stop"}));
}

TEST(Thread, DefaultBodyCallsOnTimeoutWhenTheWaitRunsOut)
{
    Journal journal;
    Worker worker(journal, 1);
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    journal.AwaitCount(3); // start and two time-outs: it keeps waiting after one
    EXPECT_EQ(worker.Stop(60000), Kx::KX_OK);
    // More time-outs may come in before Stop takes effect, so only the first two and the last
    // entry are checked, not the full list.
    const auto entries = journal.Entries();
    EXPECT_EQ(entries[1], "timeout");
    EXPECT_EQ(entries[2], "timeout");
    EXPECT_EQ(entries.back(), "stop");
}

TEST(Thread, ResultThrownByOnSignalEndsTheBodyWithIt)
{
    Journal journal;
    Worker worker(journal);
    worker.throwOnSignal = 3;
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    ASSERT_EQ(worker.AddSignal(3), Kx::KX_OK);
    ASSERT_EQ(worker.SetSignal(3), Kx::KX_OK);
    // The body has to end by itself here, so the test waits for the last callback before it calls
    // Stop; otherwise the stop could be what ended it.
    journal.AwaitEntry("stop");
    EXPECT_EQ(worker.Stop(60000), Kx::KX_OK);
    // The thrown result becomes the return value of the loop, and OnThreadStop still runs. An
    // exception from OnThreadStart, in the next test, skips both the body and OnThreadStop.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"start", "signal 3", "body ended 80100011", "stop"}));
}

TEST(Thread, CallbackThatThrowsEndsTheThreadAndStopNeedNotWait)
{
    DiagnosticCapture diagnostics;
    Journal journal;
    Target target(journal);
    target.throwOnStart = true;
    CKxThreadWin thread;
    ASSERT_EQ(thread.Start(&target, 5), Kx::KX_OK);
    // The thread still counts as ended: Stop finds it finished, no time-out.
    EXPECT_EQ(thread.Stop(60000), Kx::KX_OK);
    ASSERT_EQ(journal.Entries().size(), 1u); // neither body nor OnThreadStop ran
    const auto lines = DiagnosticCapture::Snapshot();
    // The exception shows up only in the diagnostics: Start had already succeeded, and Stop
    // reports success too.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("threw"), std::string::npos);
}

TEST(Thread, StopThatTimesOutLeavesTheThreadRunningWithItsStopFlag)
{
    DiagnosticCapture diagnostics;
    Journal journal;
    Gate gate;
    Target target(journal);
    target.gate = &gate;
    {
        CKxThreadWin thread;
        ASSERT_EQ(thread.Start(&target, 0), Kx::KX_OK);
        // From here on the body is held by the gate, so the 20 ms below must run out however fast
        // the machine is.
        journal.AwaitEntry("blocked");
        EXPECT_EQ(thread.Stop(20), Kx::EKX_FAILED_TIMEOUT);
        const auto lines = DiagnosticCapture::Snapshot();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("did not end within 20 ms"), std::string::npos) << lines[0];

        // Not killed: once let through, the body sees the stop flag and the
        // thread runs to its end, OnThreadStop included.
        gate.Open();
        journal.AwaitPrefix("stop ");
        // After a time-out the object still holds its thread, so a second Stop can wait for it and
        // succeed.
        EXPECT_EQ(thread.Stop(60000), Kx::KX_OK);
    }
    const auto entries = journal.Entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "stop requested"), entries.end());
}

TEST(Thread, StartRefusesASecondThreadWhileTheFirstWillNotStop)
{
    DiagnosticCapture diagnostics;
    Journal journal;
    Gate gate;
    Target target(journal);
    target.gate = &gate;
    CKxThreadWin thread;
    ASSERT_EQ(thread.Start(&target, 0), Kx::KX_OK);
    uint32_t first = 0;
    ASSERT_EQ(thread.GetThreadId(&first), Kx::KX_OK);
    journal.AwaitEntry("blocked");

    // Start first stops the running thread, giving it 10 s.
    EXPECT_EQ(thread.Start(&target, 0), Kx::EKX_FAILED_TIMEOUT);
    uint32_t id = 0;
    ASSERT_EQ(thread.GetThreadId(&id), Kx::KX_OK);
    EXPECT_EQ(id, first);
    EXPECT_EQ(DiagnosticCapture::Snapshot().size(), 1u);

    gate.Open();
    EXPECT_EQ(thread.Stop(60000), Kx::KX_OK);
    EXPECT_EQ(journal.Entries().size(), 5u); // start, proc, blocked, stop requested, stop: one thread only
}

TEST(Thread, StopWithoutTimeOutLetsTheThreadGoAndTheDestructorWaitsForIt)
{
    DiagnosticCapture diagnostics;
    Journal journal;
    Gate gate;
    Target target(journal);
    target.gate = &gate;
    {
        CKxThreadWin thread;
        ASSERT_EQ(thread.Start(&target, 0), Kx::KX_OK);
        journal.AwaitEntry("blocked");
        // Succeeds although the body is still blocked: with a time-out of 0 the object gives up
        // its thread handle, but the thread itself goes on.
        EXPECT_EQ(thread.Stop(0), Kx::KX_OK); // neither waits nor reports
        EXPECT_TRUE(DiagnosticCapture::Snapshot().empty());
        EXPECT_EQ(thread.SetPriority(2), Kx::KX_OK); // no thread handle any more: no effect
        // Must come before the end of the block, since the destructor waits for the body and the
        // body waits for the gate.
        gate.Open();
    } // the destructor returns only once the body has ended
    EXPECT_EQ(journal.Entries().back().rfind("stop ", 0), 0u);
}

TEST(Thread, DestroyingARunningWorkerStopsItFirst)
{
    Journal journal;
    DefaultBody body(journal);
    auto thread = std::make_unique<CKxThreadWin>();
    // The body calls through this pointer on the new thread, so it is set before Start.
    body.thread = thread.get();
    ASSERT_EQ(thread->Start(&body, 0), Kx::KX_OK);
    ASSERT_EQ(thread->AddSignal(1), Kx::KX_OK);
    ASSERT_EQ(thread->SetSignal(1), Kx::KX_OK);
    journal.AwaitEntry("start");
    thread.reset(); // no Stop: the body must still end before the object goes
    // Signal 1 leaves no entry because DefaultBody doesn't journal signals. Whether it was
    // delivered before the reset therefore doesn't change the expected list.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"start", "body ended by stop", "stop"}));
}

TEST(Thread, WorkerMayStopItselfFromOnThreadStopAndBeFreedAfterwards)
{
    Journal journal;
    auto worker = std::make_unique<Worker>(journal);
    worker->stopItself = true;
    ASSERT_EQ(worker->Start(nullptr, 0), Kx::KX_OK);
    ASSERT_EQ(worker->AddSignal(1), Kx::KX_OK);
    ASSERT_EQ(worker->SetSignal(1), Kx::KX_OK);
    // The owner's Stop closes the set, so the signal must have been delivered before it.
    journal.AwaitEntry("signal 1");
    EXPECT_EQ(worker->Stop(0), Kx::KX_OK); // the owner lets go too; the body ends on the closed set
    // The worker's own Stop has returned once this entry exists, so the object isn't destroyed in
    // the middle of that call. The worker's destructor then calls Stop once more, on a thread that
    // both sides have let go.
    journal.AwaitEntry("stopped itself");
    worker.reset();
    EXPECT_EQ(journal.Entries().back(), "stopped itself");
}

TEST(Thread, StartOnARunningThreadStopsTheFirstOne)
{
    Journal journal;
    Worker worker(journal);
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    uint32_t first = 0;
    ASSERT_EQ(worker.GetThreadId(&first), Kx::KX_OK);
    journal.AwaitEntry("start");
    // Start waits for the first thread to end before it makes the second, so the entries of the
    // two runs can't mix in the list below.
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    uint32_t second = 0;
    ASSERT_EQ(worker.GetThreadId(&second), Kx::KX_OK);
    EXPECT_NE(first, second);
    // The fourth entry is the second thread's "start"; only then is that thread stopped.
    journal.AwaitCount(4);
    EXPECT_EQ(worker.Stop(60000), Kx::KX_OK);
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"start", "body ended by stop", "stop", "start",
                                                           "body ended by stop", "stop"}));
}

TEST(Thread, PriorityLevelsMoveTheThreadsNiceness)
{
    CKxThreadWin idle;
    EXPECT_EQ(idle.SetPriority(2), Kx::KX_OK); // no thread yet: nothing happens

    Journal journal;
    Worker worker(journal);
    ASSERT_EQ(worker.Start(nullptr, 0), Kx::KX_OK);
    journal.AwaitEntry("start");
    const pid_t tid = worker.tid.load();
    // getpriority may return -1 as a real niceness, so an error can be told apart only by clearing
    // errno first and checking it afterwards.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    ASSERT_EQ(errno, 0);
    // On Linux a thread id given here selects that one thread, so the rest of the test program
    // doesn't affect the value.
    auto niceness = [&] { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };

    ASSERT_EQ(worker.SetPriority(1), Kx::KX_OK);
    // Niceness ends at 19: a base of 0 gives 5, a base of 16 gives 19.
    EXPECT_EQ(niceness(), std::min(base + 5, 19));
    ASSERT_EQ(worker.SetPriority(2), Kx::KX_OK);
    // Levels count from the base and not from the level before: with a base of 0 this is 10, not
    // 15.
    EXPECT_EQ(niceness(), std::min(base + 10, 19));
    // Back to normal needs the privilege to lower niceness; only then can it show.
    for (int level : {0, 7}) {
        // Level 7, which is none of the levels 0 to 2, is accepted and treated like level 0. The
        // call reports success even where the system doesn't allow niceness to be lowered.
        EXPECT_EQ(worker.SetPriority(level), Kx::KX_OK);
        if (geteuid() == 0) {
            EXPECT_EQ(niceness(), base);
        }
    }
    EXPECT_EQ(worker.Stop(60000), Kx::KX_OK);
}
