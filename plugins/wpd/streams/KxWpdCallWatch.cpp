#include "KxWpdCallWatch.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

namespace Kx::Wpd {

namespace {

// The one thread that looks at every live watch. It runs while a watch
// lives and is joined when the last one goes, so that no thread of the
// plug-in outlives its transfers.
class Watcher {
public:
    static Watcher& Instance()
    {
        static Watcher watcher;
        return watcher;
    }

    void Add(CallWatch* watch)
    {
        std::lock_guard<std::mutex> life(m_life);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_watches.push_back(watch);
        }
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { Run(); });
        }
    }

    // Returns once the thread looks at the watch no more.
    void Remove(CallWatch* watch)
    {
        std::lock_guard<std::mutex> life(m_life);
        bool last = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
            last = m_watches.empty();
            if (last)
                m_stop = true;
        }
        if (last && m_thread.joinable()) {
            m_wake.notify_all();
            m_thread.join();
        }
    }

    ~Watcher()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Watcher() = default;

    void Run()
    {
        std::unique_lock<std::mutex> g(m_lock);
        while (!m_stop) {
            m_wake.wait_for(g, std::chrono::milliseconds(kCallWatchAskMs / 5));
            if (m_stop)
                break;
            const auto now = std::chrono::steady_clock::now();
            // Under the lock: a watch is not removed while it is looked at.
            for (CallWatch* watch : m_watches)
                watch->Look(now);
        }
    }

    std::mutex m_life; // starting and joining the thread
    std::mutex m_lock; // the watches and the stop flag
    std::condition_variable m_wake;
    std::vector<CallWatch*> m_watches;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

CallWatch::CallWatch(std::function<Kx::Result()> ask, std::function<void()> cancel)
    : m_ask(std::move(ask)), m_cancel(std::move(cancel))
{
    Watcher::Instance().Add(this);
}

CallWatch::~CallWatch() { Watcher::Instance().Remove(this); }

CallWatch::Call::Call(CallWatch* watch) : m_watch(watch)
{
    if (!m_watch)
        return;
    std::lock_guard<std::mutex> g(m_watch->m_lock);
    m_watch->m_inCall = true;
    m_watch->m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallWatchAskMs);
}

CallWatch::Call::~Call()
{
    if (!m_watch)
        return;
    std::lock_guard<std::mutex> g(m_watch->m_lock);
    m_watch->m_inCall = false;
}

Kx::Result CallWatch::Report(const std::function<Kx::Result()>& report)
{
    std::lock_guard<std::mutex> g(m_lock);
    return report();
}

bool CallWatch::Cancelled() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_cancelled;
}

void CallWatch::Look(std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_inCall || m_cancelled || now < m_due)
        return;
    m_due = now + std::chrono::milliseconds(kCallWatchAskMs);
    if (!m_ask || m_ask() != Kx::EKX_CANCELLED)
        return;
    m_cancelled = true;
    if (m_cancel)
        m_cancel();
}

} // namespace Kx::Wpd
