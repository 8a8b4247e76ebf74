#include "CKxAutoLock.h"

#include "KxSys.h"

CKxAutoLock::~CKxAutoLock()
{
    // A scope end cannot answer; an unlock refused here (the lock is not
    // this thread's) is told to the diagnostic sink.
    if (Kx::Failed(Unlock()))
        Kx::Diagnostic("CKxAutoLock: the lock held by this guard could not be released at the end of its scope");
}

Kx::WaitResult CKxAutoLock::Lock(uint32_t timeoutMs)
{
    if (!m_lock)
        return Kx::EKX_FAILED;
    const Kx::WaitResult r = m_lock->Lock(timeoutMs);
    if (Kx::Failed(r)) {
        m_lock = nullptr;
        return r;
    }
    m_locked = true;
    return Kx::KX_OK;
}

Kx::Result CKxAutoLock::Unlock()
{
    if (!m_lock || !m_locked)
        return Kx::KX_OK;
    CKxWaitObject* lock = m_lock;
    m_lock = nullptr;
    const Kx::Result r = lock->Unlock();
    if (Kx::Failed(r)) {
        m_lock = lock;
        return r;
    }
    m_locked = false;
    return Kx::KX_OK;
}
