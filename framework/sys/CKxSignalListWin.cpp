#include "CKxSignalListWin.h"

#include "KxSys.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

struct CKxSignalListWin::State {
    // Guards everything below. It is only ever held for a few steps that do
    // not block, so no operation has to give up on it.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Bumped by every Close and Open: a waiter that sees it change was
    // stopped, even when the set has been opened again since.
    uint64_t opening = 0;
    bool changed = false;
    std::map<uint32_t, bool> signals;   // id -> raised, ascending ids
    uint32_t timeoutMs = Kx::kInfinite; // the waiter's time-out

    // Makes the waiter begin a new wait on the set as it is now.
    void Changed()
    {
        if (open) {
            changed = true;
            cv.notify_all();
        }
    }
    Kx::Result Mark(uint32_t id, bool raised)
    {
        auto it = signals.find(id);
        if (it == signals.end())
            return Kx::EKX_NOT_FOUND;
        it->second = raised;
        if (raised)
            cv.notify_all();
        return Kx::KX_OK;
    }
};

namespace {

thread_local std::function<void()> t_pump;

} // namespace

namespace Kx {

void SetThreadMessagePump(std::function<void()> pump)
{
    t_pump = std::move(pump);
}

void PumpThreadMessages()
{
    if (t_pump)
        t_pump();
}

} // namespace Kx

CKxSignalListWin::CKxSignalListWin() : m_state(std::make_shared<State>()) {}

CKxSignalListWin::~CKxSignalListWin()
{
    Shut();
}

Kx::Result CKxSignalListWin::Open()
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    s.signals.clear();
    s.changed = false;
    s.open = true;
    ++s.opening;
    s.cv.notify_all();
    return Kx::KX_OK;
}

void CKxSignalListWin::Shut()
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.open)
        ++s.opening;
    s.open = false;
    s.changed = false;
    s.signals.clear();
    s.cv.notify_all();
}

Kx::Result CKxSignalListWin::Close()
{
    Shut();
    return Kx::KX_OK;
}

Kx::Result CKxSignalListWin::AddSignal(uint32_t id)
{
    return Kx::Guard([&]() -> Kx::Result {
        State& s = *m_state;
        std::lock_guard<std::mutex> g(s.mutex);
        if (!s.signals.emplace(id, false).second)
            return Kx::EKX_ALREADY_EXIST;
        s.Changed();
        return Kx::KX_OK;
    });
}

Kx::Result CKxSignalListWin::RemoveSignal(uint32_t id)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.signals.erase(id) == 0)
        return Kx::EKX_NOT_FOUND;
    s.Changed();
    return Kx::KX_OK;
}

Kx::Result CKxSignalListWin::SetSignal(uint32_t id)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    return s.Mark(id, true);
}

Kx::Result CKxSignalListWin::ResetSignal(uint32_t id)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    return s.Mark(id, false);
}

Kx::Result CKxSignalListWin::Wake()
{
    State& s = *m_state;
    std::lock_guard<std::mutex> g(s.mutex);
    s.Changed();
    return Kx::KX_OK;
}

Kx::WaitResult CKxSignalListWin::Wait(uint32_t timeoutMs, uint32_t* signalId)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!signalId)
            return Kx::EKX_INVALID_POINTER;
        // Keeps the state alive should the set be closed or destroyed meanwhile.
        const std::shared_ptr<State> state = m_state;
        State& s = *state;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.open)
            return Kx::EKX_FAILED;
        const uint64_t opening = s.opening;
        s.timeoutMs = timeoutMs;

        auto stopped = [&] { return s.opening != opening; };
        auto raised = [&]() -> std::map<uint32_t, bool>::iterator {
            for (auto it = s.signals.begin(); it != s.signals.end(); ++it)
                if (it->second)
                    return it;
            return s.signals.end();
        };
        auto ready = [&] { return stopped() || s.changed || raised() != s.signals.end(); };

        for (;;) {
            lock.unlock();
            Kx::PumpThreadMessages();
            lock.lock();

            // Every new wait counts the (re-read) time-out from its start.
            const uint32_t ms = s.timeoutMs;
            bool woken = true;
            if (ms == Kx::kInfinite)
                s.cv.wait(lock, ready);
            else
                woken = s.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                                        ready);

            // The same order of precedence as the handles of a wait-any:
            // stop first, then a change, then the lowest raised id.
            if (stopped())
                return Kx::EKX_CANCELLED;
            if (!woken)
                return Kx::EKX_FAILED_TIMEOUT;
            if (s.changed) {
                s.changed = false;
                continue;
            }
            auto it = raised();
            if (it == s.signals.end())
                continue;
            it->second = false; // a signal that woke the waiter is consumed
            *signalId = it->first;
            return Kx::KX_OK;
        }
    });
}
