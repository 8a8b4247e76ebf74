#include "CKxAutoLock.h"

CKxAutoLock::~CKxAutoLock()
{
    Unlock();
}

Kx::Result CKxAutoLock::Lock(uint32_t timeoutMs)
{
    if (!m_lock)
        return Kx::EKX_FAILED;
    const Kx::Result r = m_lock->Lock(timeoutMs);
    if (Kx::Failed(r)) {
        m_lock = nullptr;
        return r;
    }
    m_locked = true;
    return KX_OK;
}

Kx::Result CKxAutoLock::Unlock()
{
    if (!m_lock || !m_locked)
        return KX_OK;
    CKxWaitObject* lock = m_lock;
    m_lock = nullptr;
    const Kx::Result r = lock->Unlock();
    if (Kx::Failed(r)) {
        m_lock = lock;
        return r;
    }
    m_locked = false;
    return KX_OK;
}
