#include "CKxWaitObjectWin.h"

#include "KxSys.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

struct CKxWaitObjectWin::Mutex {
    pthread_mutex_t m;
    bool ok = false;

    Mutex()
    {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0)
            return;
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        ok = pthread_mutex_init(&m, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    ~Mutex()
    {
        if (ok)
            pthread_mutex_destroy(&m);
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_TSAN_BUILD 1
#endif
#endif
#if !defined(KX_TSAN_BUILD) && defined(__SANITIZE_THREAD__)
#define KX_TSAN_BUILD 1
#endif
#ifndef KX_TSAN_BUILD
#define KX_TSAN_BUILD 0
#endif

namespace {

int TimedLock(pthread_mutex_t* m, uint32_t timeoutMs)
{
    if (timeoutMs == Kx::kInfinite)
        return pthread_mutex_lock(m);
    if (timeoutMs == 0)
        return pthread_mutex_trylock(m);
    // ThreadSanitizer models pthread_mutex_timedlock but not clocklock (it
    // would miss the acquire and report false races), so its builds take the
    // wall-clock form; every other build keeps the monotonic deadline.
#if KX_TSAN_BUILD
    constexpr clockid_t kClock = CLOCK_REALTIME;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec deadline{};
    clock_gettime(kClock, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do
#if KX_TSAN_BUILD
        rc = pthread_mutex_timedlock(m, &deadline);
#else
        rc = pthread_mutex_clocklock(m, kClock, &deadline);
#endif
    while (rc == EINTR);
    return rc;
}

} // namespace

CKxWaitObjectWin::CKxWaitObjectWin() = default;

CKxWaitObjectWin::~CKxWaitObjectWin()
{
    // An owner that destroys its own lock still releases the mutex.
    if (m_held && m_owner.load(std::memory_order_relaxed) == Kx::CurrentThreadId())
        pthread_mutex_unlock(&m_held->m);
}

std::shared_ptr<CKxWaitObjectWin::Mutex> CKxWaitObjectWin::CurrentMutex()
{
    std::lock_guard<std::mutex> g(m_handleGuard);
    return m_mutex;
}

Kx::Result CKxWaitObjectWin::Create()
{
    return Kx::Guard([&]() -> Kx::Result {
        std::lock_guard<std::mutex> g(m_handleGuard);
        if (m_mutex)
            return Kx::KX_OK;
        auto mutex = std::make_shared<Mutex>();
        if (!mutex->ok)
            return Kx::EKX_INIT_FAILED;
        m_mutex = std::move(mutex);
        return Kx::KX_OK;
    });
}

Kx::Result CKxWaitObjectWin::Close()
{
    std::lock_guard<std::mutex> g(m_handleGuard);
    if (!m_mutex)
        return Kx::EKX_NOT_INITIALIZED;
    m_mutex.reset();
    return Kx::KX_OK;
}

Kx::WaitResult CKxWaitObjectWin::Lock(uint32_t timeoutMs)
{
    const uint32_t self = Kx::CurrentThreadId();
    std::shared_ptr<Mutex> mutex = CurrentMutex();
    if (!mutex)
        return Kx::EKX_NOT_INITIALIZED;
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_count;
        return Kx::KX_OK;
    }
    switch (TimedLock(&mutex->m, timeoutMs)) {
    case 0:
        break;
    case ETIMEDOUT:
    case EBUSY:
        return Kx::EKX_FAILED_TIMEOUT;
    case EOWNERDEAD:
        // The holder ended without unlocking. Its count means nothing now;
        // free the lock for the next taker and tell this one.
        m_held.reset();
        m_count = 0;
        m_owner.store(0, std::memory_order_relaxed);
        pthread_mutex_consistent(&mutex->m);
        pthread_mutex_unlock(&mutex->m);
        return Kx::EKX_FAILED;
    default:
        return Kx::EKX_FAILED;
    }
    m_held = std::move(mutex);
    m_count = 1;
    m_owner.store(self, std::memory_order_relaxed);
    return Kx::KX_OK;
}

Kx::Result CKxWaitObjectWin::Unlock()
{
    const bool owner = m_owner.load(std::memory_order_relaxed) == Kx::CurrentThreadId();
    // A lock closed while held is still released by its owner.
    if (!CurrentMutex() && !(owner && m_held))
        return Kx::EKX_NOT_INITIALIZED;
    if (!owner || m_count == 0)
        return Kx::EKX_FAILED;
    if (--m_count != 0)
        return Kx::KX_OK;
    std::shared_ptr<Mutex> held = std::move(m_held);
    m_owner.store(0, std::memory_order_relaxed);
    if (!held || pthread_mutex_unlock(&held->m) != 0)
        return Kx::EKX_FAILED;
    return Kx::KX_OK;
}

bool CKxWaitObjectWin::IsHeldByThisThread() const
{
    // The owner field names this thread only while this thread holds the
    // lock: only the owner writes its own id there, and clears it on release.
    return m_owner.load(std::memory_order_relaxed) == Kx::CurrentThreadId();
}
