#pragma once
// What an asynchronous context's thread runs when an engine that stops
// answering must not hold the context: the body runs on a detached thread of
// its own and owns (captures by value) everything it uses; the context's
// thread waits for it. A stop that cannot wait longer gives it up: the wait
// answers Kx::EKX_CANCELLED at once, and the body runs on unwatched until the
// engine lets it go. No thread is ever terminated.

#include "CKxAPI.h"
#include "KxResult.h"
#include "KxUnknown.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QKxDetachedRun {
public:
    // How long a stop waits for a running body before it gives it up.
    static constexpr unsigned long kStopWaitMs = 10000;

    // Starts `body` on a thread of its own and waits until it has ended (its
    // answer) or has been given up (Kx::EKX_CANCELLED).
    static Kx::Result run(const std::shared_ptr<QKxDetachedRun>& self, std::function<Kx::Result()> body)
    {
        std::thread([self, body = std::move(body)] {
            {
                std::lock_guard<std::mutex> lock(self->m_lock);
                self->m_bodyThread = std::this_thread::get_id();
            }
            const Kx::Result r = body();
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_result = r;
            self->m_ended = true;
            self->m_changed.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(self->m_lock);
        self->m_changed.wait(lock, [&] { return self->m_ended || self->m_abandoned; });
        return self->m_ended ? self->m_result : Kx::EKX_CANCELLED;
    }

    // What a body does: runs `work(session)` on a client-library session
    // of its own, then lets go of `held` while that session keeps the
    // library loaded (forgets it when the library it came from, at `load`,
    // has been freed meanwhile) and closes the session. Work's answer, else
    // the close's.
    template <class I, class Work>
    static Kx::Result inOwnSession(CKxPtr<I>& held, uint64_t load, Work work)
    {
        Kx::CKxAPI& api = Kx::CKxAPI::instance();
        uint32_t session = 0;
        Kx::Result r = api.Initialize(&session);
        if (Kx::Succeeded(r)) {
            r = work(session);
            held.Release();
            const Kx::Result closed = api.Terminate(session, 0);
            if (Kx::Succeeded(r) && Kx::Failed(closed))
                r = closed;
        }
        if (load != api.currentLoad())
            held.Detach(); // its library has been freed: nothing of it may be called
        held.Release();
        return r;
    }

    // Gives the body up; a delivery in progress ends first, and none follows.
    void abandon()
    {
        std::lock_guard<std::recursive_mutex> delivering(m_delivery);
        std::lock_guard<std::mutex> lock(m_lock);
        m_abandoned = true;
        m_changed.notify_all();
    }

    // Whether the calling thread is the body's (a slot it reaches directly):
    // the body cannot be waited for from there.
    bool isBodyThread()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bodyThread == std::this_thread::get_id();
    }

    // Runs `deliver` (what reaches the context) unless the body has been
    // given up: a context that gave it up may be gone.
    template <class F>
    void deliver(F deliver)
    {
        std::lock_guard<std::recursive_mutex> delivering(m_delivery);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_abandoned)
                return;
        }
        deliver();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread::id m_bodyThread;
    bool m_ended = false;
    bool m_abandoned = false;
    Kx::Result m_result = Kx::KX_OK;
    // Held while something reaches the context, so that giving up waits for it.
    std::recursive_mutex m_delivery;
};
