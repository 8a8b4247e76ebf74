#include "CKxThreadWin.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

// What the new thread shares with the object that started it. The thread
// holds its own reference, so nothing here depends on the object's lifetime.
struct CKxThreadWin::Run {
    uint32_t id = 0;
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    pid_t tid = 0;        // kernel id, once the thread runs
    int baseNice = 0;     // niceness the thread started with
    bool levelSet = false;
    int level = 0;

    bool IsFinished()
    {
        std::lock_guard<std::mutex> g(mutex);
        return finished;
    }
    bool WaitFinished(uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (timeoutMs == Kx::kInfinite) {
            cv.wait(lock, [&] { return finished; });
            return true;
        }
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished; });
    }
    void Finish()
    {
        std::lock_guard<std::mutex> g(mutex);
        finished = true;
        cv.notify_all();
    }
    // On the new thread, before any callback.
    void Begin()
    {
        std::lock_guard<std::mutex> g(mutex);
        tid = gettid();
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        baseNice = (nice == -1 && errno != 0) ? 0 : nice;
        if (levelSet)
            ApplyLevel();
    }
    void SetLevel(int newLevel)
    {
        std::lock_guard<std::mutex> g(mutex);
        level = newLevel;
        levelSet = true;
        if (tid != 0)
            ApplyLevel();
    }
    // Caller holds the mutex. Niceness is per thread on Linux.
    void ApplyLevel()
    {
        int offset = 0;
        switch (level) {
        case 1: offset = 5; break;    // below normal
        case 2: offset = 10; break;   // lowest
        case 3: offset = -5; break;   // above normal
        case 4: offset = -10; break;  // highest
        default: break;               // normal
        }
        const int nice = std::clamp(baseNice + offset, -20, 19);
        // Lowering niceness needs a privilege the process may lack; the
        // thread then keeps its current priority.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
};

// The start record handed to the new thread.
class CKxThreadInput {
public:
    CKxThreadInput(CKxThreadNtf* t, std::shared_ptr<CKxThreadWin::Run> r, uintptr_t a)
        : target(t), run(std::move(r)), argument(a)
    {
    }
    virtual ~CKxThreadInput() = default;

    CKxThreadNtf* target;
    std::shared_ptr<CKxThreadWin::Run> run;
    uintptr_t argument;
};

namespace {

thread_local CKxThreadWin::Run* t_run = nullptr;

void ReportCallback(const char* name, uint32_t threadId, Kx::Result r)
{
    if (Kx::Succeeded(r) || r == Kx::EKX_CANCELLED)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "CKxThreadWin: %s of thread %u answered 0x%08x", name, threadId,
                  static_cast<uint32_t>(r));
    Kx::Diagnostic(line);
}

} // namespace

CKxThreadWin::CKxThreadWin() = default;

CKxThreadWin::~CKxThreadWin()
{
    std::shared_ptr<Run> run;
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(m_control);
        run = std::move(m_run);
        thread = std::move(m_thread);
    }
    if (run)
        run->stopRequested = true;
    m_signals.Shut();
    if (run && run->id != Kx::CurrentThreadId()) {
        // The body may still use this object: it must end before the object goes.
        if (!run->WaitFinished(10000)) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "CKxThreadWin: thread %u still running at destruction; waiting for it to end", run->id);
            Kx::Diagnostic(line);
            run->WaitFinished(Kx::kInfinite);
        }
        if (thread.joinable())
            thread.join();
        return;
    }
    // Destroyed by its own worker (from OnThreadStop): the thread touches
    // nothing of this object from here on, so it is only let go.
    if (thread.joinable())
        thread.detach();
}

Kx::Result CKxThreadWin::OnThreadStart(uint32_t, uintptr_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::OnThreadStop(uint32_t, uintptr_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::OnSignal(uint32_t, uint32_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::OnTimeout(uint32_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::ThreadProc(uint32_t threadId, uintptr_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        for (;;) {
            if (IsStopRequested())
                return Kx::EKX_CANCELLED;
            uint32_t signalId = 0;
            const Kx::WaitResult r = m_signals.Wait(m_waitTimeout.load(), &signalId);
            // A callback's answer does not steer the loop: the body ends only
            // through Stop (or a failed wait), and a callback reports its own
            // failures.
            if (r == Kx::KX_OK)
                Kx::IgnoreResult(OnSignal(threadId, signalId));
            else if (r == Kx::EKX_FAILED_TIMEOUT)
                Kx::IgnoreResult(OnTimeout(threadId));
            else
                return r.Code();
        }
    });
}

void CKxThreadWin::StartRoutine(CKxThreadInput* raw)
{
    std::unique_ptr<CKxThreadInput> input(raw);
    if (!input)
        return;
    const std::shared_ptr<Run> run = input->run;
    Kx::AdoptThreadId(run->id);
    t_run = run.get();
    run->Begin();
    try {
        CKxThreadNtf* target = input->target;
        const uintptr_t argument = input->argument;
        // Nobody waits for a worker's answers: the three callbacks run in
        // turn whatever they answer, and a failure is told to the diagnostic
        // sink (a body that ends because it was stopped has not failed).
        ReportCallback("OnThreadStart", run->id, target->OnThreadStart(run->id, argument));
        ReportCallback("ThreadProc", run->id, target->ThreadProc(run->id, argument));
        ReportCallback("OnThreadStop", run->id, target->OnThreadStop(run->id, argument));
    } catch (...) {
        // A callback that throws ends the thread at once; it has still ended.
        char line[128];
        std::snprintf(line, sizeof line, "CKxThreadWin: a callback of thread %u threw; the thread ended", run->id);
        Kx::Diagnostic(line);
    }
    input.reset();
    t_run = nullptr;
    run->Finish();
}

Kx::Result CKxThreadWin::Start(CKxThreadNtf* target, uintptr_t argument)
{
    const Kx::Result started = Kx::Guard([&]() -> Kx::Result {
        // A thread that would not stop still runs on this object: a second
        // one beside it would share the signals and the callbacks.
        const Kx::WaitResult stopped = Stop(10000);
        if (stopped == Kx::EKX_FAILED_TIMEOUT)
            return stopped.Code();
        const Kx::Result opened = m_signals.Open();
        if (Kx::Failed(opened))
            return opened;
        auto run = std::make_shared<Run>();
        run->id = Kx::NewThreadId();
        auto input = std::make_unique<CKxThreadInput>(target ? target : this, run, argument);

        std::lock_guard<std::mutex> g(m_control);
        if (m_thread.joinable())
            return Kx::EKX_BUSY; // another Start got in between
        try {
            m_thread = std::thread(&CKxThreadWin::StartRoutine, input.get());
        } catch (const std::system_error&) {
            return Kx::EKX_UNKNOWN_ERROR;
        }
        input.release();
        m_run = std::move(run);
        m_threadId = m_run->id;
        return Kx::KX_OK;
    });
    // The answer is the failed start; the stop only tidies up after it (and
    // reports a thread it could not end to the diagnostic sink itself).
    if (started == Kx::EKX_UNKNOWN_ERROR && Kx::Failed(Stop(10000)))
        Kx::Diagnostic("CKxThreadWin::Start(): tidying up after the failed start did not finish");
    return started;
}

Kx::WaitResult CKxThreadWin::Stop(uint32_t timeoutMs)
{
    return Kx::Guard([&] { return StopRun(timeoutMs); });
}

Kx::Result CKxThreadWin::StopRun(uint32_t timeoutMs)
{
    std::shared_ptr<Run> run;
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(m_control);
        run = m_run;
        thread = std::move(m_thread);
    }
    // The flag first, so that a body that finds the set closed also finds it.
    if (run)
        run->stopRequested = true;
    m_signals.Shut();
    if (!run) {
        if (thread.joinable())
            thread.detach();
        return Kx::KX_OK;
    }
    const bool self = run->id == Kx::CurrentThreadId();
    bool finished = run->IsFinished();
    if (!finished && timeoutMs != 0 && !self)
        finished = run->WaitFinished(timeoutMs);
    if (thread.joinable()) {
        if (finished && !self)
            thread.join();
        else
            thread.detach();
    }
    if (finished) {
        std::lock_guard<std::mutex> g(m_control);
        if (m_run == run)
            m_run.reset();
        return Kx::KX_OK;
    }
    // Let go (time-out 0, or the thread stopping itself): it ends on its own,
    // and the object keeps track of it until it has.
    if (timeoutMs == 0 || self)
        return Kx::KX_OK;
    char line[160];
    std::snprintf(line, sizeof line,
                  "CKxThreadWin::Stop(): thread %u did not end within %u ms; left running with its stop flag set",
                  run->id, timeoutMs);
    Kx::Diagnostic(line);
    return Kx::EKX_FAILED_TIMEOUT;
}

Kx::Result CKxThreadWin::GetThreadId(uint32_t* threadId)
{
    if (!threadId)
        return Kx::EKX_INVALID_POINTER;
    std::lock_guard<std::mutex> g(m_control);
    *threadId = m_threadId;
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::SetPriority(int level)
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> g(m_control);
        if (!m_thread.joinable())
            return Kx::KX_OK;
        run = m_run;
    }
    if (run)
        run->SetLevel(level);
    return Kx::KX_OK;
}

Kx::Result CKxThreadWin::AddSignal(uint32_t id)
{
    return m_signals.AddSignal(id);
}

Kx::Result CKxThreadWin::RemoveSignal(uint32_t id)
{
    return m_signals.RemoveSignal(id);
}

Kx::Result CKxThreadWin::SetSignal(uint32_t id)
{
    return m_signals.SetSignal(id);
}

bool CKxThreadWin::IsStopRequested()
{
    return t_run && t_run->stopRequested.load();
}
