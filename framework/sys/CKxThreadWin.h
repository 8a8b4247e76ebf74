#pragma once
// A worker thread that runs a callback object (itself by default) and waits
// on its own signal set.
//
// The new thread calls OnThreadStart, ThreadProc and OnThreadStop of the
// target. The default ThreadProc waits on the signals with the thread's wait
// time-out and calls OnSignal for each raised signal and OnTimeout when the
// wait runs out; it ends when the set is closed (Stop).
//
// No thread is ever killed. Stop closes the signal set, which is also the
// worker's stop flag (IsStopRequested), and waits for the body to return; when
// the time-out passes first, the thread is left running on its own, the fact
// is logged and Stop answers Kx::EKX_FAILED_TIMEOUT. Start refuses to start a
// second thread while such a one still runs, and the destructor waits for it:
// the object is never freed under a running body.
//
// After the target's OnThreadStop returns, the thread touches nothing of this
// object, so OnThreadStop may stop the thread (Stop(0) from the thread itself
// only lets it go) and hand the object to someone who frees it.

#include "CKxSignalListWin.h"
#include "CKxThread.h"
#include "KxSys.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class CKxThreadInput;

class CKxThreadWin : public CKxThread {
public:
    CKxThreadWin();
    ~CKxThreadWin() override;
    CKxThreadWin(const CKxThreadWin&) = delete;
    CKxThreadWin& operator=(const CKxThreadWin&) = delete;

    Kx::Result OnThreadStart(uint32_t threadId, uintptr_t argument) override;
    Kx::Result OnThreadStop(uint32_t threadId, uintptr_t argument) override;
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override;
    Kx::Result OnSignal(uint32_t threadId, uint32_t signalId) override;
    Kx::Result OnTimeout(uint32_t threadId) override;

    // target null: the thread runs this object's own callbacks.
    Kx::Result Start(CKxThreadNtf* target, uintptr_t argument) override;
    // timeoutMs 0: lets the thread go without waiting for it.
    Kx::WaitResult Stop(uint32_t timeoutMs) override;
    Kx::Result GetThreadId(uint32_t* threadId) override;
    // 1 below normal, 2 lowest, 3 above normal, 4 highest, anything else normal;
    // relative to the scheduling niceness the thread started with. Raising it
    // may be refused by the system, which is not reported.
    Kx::Result SetPriority(int level) override;
    Kx::Result AddSignal(uint32_t id) override;
    Kx::Result RemoveSignal(uint32_t id) override;
    Kx::Result SetSignal(uint32_t id) override;

    // True on a worker thread whose Stop has been asked for; false elsewhere.
    static bool IsStopRequested();

    struct Run;

protected:
    // The default body waits on these; derived classes change the time-out
    // and Wake the set so that the new value counts at once.
    CKxSignalListWin m_signals;
    std::atomic<uint32_t> m_waitTimeout{Kx::kInfinite};

private:
    static void StartRoutine(CKxThreadInput* input);
    Kx::Result StopRun(uint32_t timeoutMs);

    std::mutex m_control;          // guards the three fields below
    std::shared_ptr<Run> m_run;    // the last thread, until it is known to have finished
    std::thread m_thread;          // its handle while not joined or let go
    uint32_t m_threadId = 0;       // id of the last started thread
};
