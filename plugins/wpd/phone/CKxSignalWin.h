#pragma once
// A manual-reset event: once Set it stays signalled, waking every waiter,
// until Reset. The phone device uses one to learn that a cancellable phone
// operation has ended.

#include "KxWaitResult.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CKxSignal {
public:
    virtual ~CKxSignal() = default;
    // Makes the event (not signalled) when there is none; KX_OK.
    virtual Kx::Result Create() = 0;
    // Drops the event, waking its waiters with EKX_FAILED; KX_OK.
    virtual Kx::Result Close() = 0;
    // EKX_NOT_INITIALIZED without an event.
    virtual Kx::Result Set() = 0;
    virtual Kx::Result Reset() = 0;
    // KX_OK once signalled; EKX_FAILED_TIMEOUT when the time runs out;
    // EKX_NOT_INITIALIZED without an event; EKX_FAILED when the event is
    // closed during the wait.
    virtual Kx::WaitResult Wait(uint32_t milliseconds) = 0;
};

class CKxSignalWin : public CKxSignal {
public:
    CKxSignalWin() = default;
    ~CKxSignalWin() override;
    CKxSignalWin(const CKxSignalWin&) = delete;
    CKxSignalWin& operator=(const CKxSignalWin&) = delete;

    Kx::Result Create() override;
    Kx::Result Close() override;
    Kx::Result Set() override;
    Kx::Result Reset() override;
    Kx::WaitResult Wait(uint32_t milliseconds) override;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_exists = false;
    bool m_signalled = false;
    uint64_t m_generation = 0; // counts Create/Close, so a waiter sees its event go
};
