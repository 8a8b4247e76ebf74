#pragma once
// Holds a CKxWaitObject for one scope: one Lock, one Unlock (or the
// destructor). The constructor does not lock; a failed Lock leaves the guard
// without the lock, so it never unlocks what it did not take.

#include "CKxWaitObject.h"

#include <cstdint>

class CKxAutoLock {
public:
    explicit CKxAutoLock(CKxWaitObject* lock) : m_lock(lock) {}
    virtual ~CKxAutoLock();
    CKxAutoLock(const CKxAutoLock&) = delete;
    CKxAutoLock& operator=(const CKxAutoLock&) = delete;

    Kx::WaitResult Lock(uint32_t timeoutMs);
    Kx::Result Unlock();

private:
    CKxWaitObject* m_lock;
    bool m_locked = false;
};
