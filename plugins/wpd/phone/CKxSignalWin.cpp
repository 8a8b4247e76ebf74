/*
 * Builds a manual-reset event from a mutex, a condition variable and a generation number that
 * Create and Close advance.
 */
#include "CKxSignalWin.h"

#include <chrono>

CKxSignalWin::~CKxSignalWin()
{
    Kx::IgnoreResult(Close()); // closing cannot fail
}

Kx::Result CKxSignalWin::Create()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_exists) {
        m_exists = true;
        m_signalled = false;
        ++m_generation;
    }
    return Kx::KX_OK;
}

Kx::Result CKxSignalWin::Close()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_exists)
            return Kx::KX_OK;
        m_exists = false;
        m_signalled = false;
        ++m_generation;
    }
    m_changed.notify_all();
    return Kx::KX_OK;
}

Kx::Result CKxSignalWin::Set()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_exists)
            return Kx::EKX_NOT_INITIALIZED;
        m_signalled = true;
    }
    m_changed.notify_all();
    return Kx::KX_OK;
}

Kx::Result CKxSignalWin::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_exists)
        return Kx::EKX_NOT_INITIALIZED;
    m_signalled = false;
    return Kx::KX_OK;
}

Kx::WaitResult CKxSignalWin::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_exists)
        return Kx::EKX_NOT_INITIALIZED;
    // m_exists alone would not show a Close followed by a Create during the wait, as it is true
    // again afterwards; the number does, going for example from 1 to 3.
    const uint64_t generation = m_generation;
    const bool ended = m_changed.wait_for(g, std::chrono::milliseconds(milliseconds),
                                          [&] { return m_signalled || m_generation != generation; });
    // Tested before ended, which is also true when the generation moved. An event set and then
    // closed before the waiter runs again therefore gives EKX_FAILED.
    if (m_generation != generation)
        return Kx::EKX_FAILED;
    return ended ? Kx::KX_OK : Kx::EKX_FAILED_TIMEOUT;
}
