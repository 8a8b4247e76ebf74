#pragma once
// Recursive lock with a time-out on a POSIX mutex.
//
// The owning thread re-enters at once and counts; others wait up to their
// time-out on a monotonic clock. The mutex is robust: when a thread ends while
// holding it, the next waiter is told (Kx::EKX_FAILED) and the lock is free again.
//
// The mutex lives in a shared block, so that Close while another thread holds
// or waits for it is safe: the holder still releases what it took, and no
// waiter is left on freed memory.

#include "CKxWaitObject.h"

#include <atomic>
#include <memory>
#include <mutex>

class CKxWaitObjectWin : public CKxWaitObject {
public:
    CKxWaitObjectWin();
    ~CKxWaitObjectWin() override;
    CKxWaitObjectWin(const CKxWaitObjectWin&) = delete;
    CKxWaitObjectWin& operator=(const CKxWaitObjectWin&) = delete;

    // Creating an existing lock keeps it: replacing a mutex that someone may
    // hold would break the exclusion.
    Kx::Result Create() override;
    Kx::Result Close() override;
    Kx::WaitResult Lock(uint32_t timeoutMs) override;
    Kx::Result Unlock() override;
    bool IsHeldByThisThread() const override;

    struct Mutex;

private:
    std::shared_ptr<Mutex> CurrentMutex();

    std::mutex m_handleGuard;           // guards m_mutex (the handle) only
    std::shared_ptr<Mutex> m_mutex;     // null until Create, and after Close
    std::shared_ptr<Mutex> m_held;      // the mutex the owner holds; owner only
    std::atomic<uint32_t> m_owner{0};   // CurrentThreadId of the owner, 0 when free
    uint32_t m_count = 0;               // recursion count; owner only
};
