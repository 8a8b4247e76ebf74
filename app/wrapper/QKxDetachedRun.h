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

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Kx::App {

class QKxDetachedRun {
public:
    // How long a stop waits for a running body before it gives it up.
    static constexpr unsigned long kStopWaitMs = 10000;

    // Starts `body` on a thread of its own and waits until it has ended (its
    // answer) or has been given up (Kx::EKX_CANCELLED).
    static Kx::Result run(const std::shared_ptr<QKxDetachedRun>& self, std::function<Kx::Result()> body)
    {
        return runOn(self, std::move(body), [](std::function<void()> task) {
            std::thread(std::move(task)).detach();
            return true;
        });
    }

    // The same, with `body` handed to `launch` (a thread that runs it later,
    // such as a QKxSessionThread); a launch that does not take it (false)
    // answers Kx::EKX_NOT_INITIALIZED at once.
    template <class Launch>
    static Kx::Result runOn(const std::shared_ptr<QKxDetachedRun>& self, std::function<Kx::Result()> body,
                            Launch launch)
    {
        const bool launched = launch(std::function<void()>([self, body = std::move(body)]() mutable {
            {
                std::lock_guard<std::mutex> lock(self->m_lock);
                self->m_bodyThread = std::this_thread::get_id();
            }
            const Kx::Result r = body();
            body = nullptr; // what it holds goes on its own thread, before anything run after it
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_bodyThread = std::thread::id();
            self->m_result = r;
            self->m_ended = true;
            self->m_changed.notify_all();
        }));
        if (!launched)
            return Kx::EKX_NOT_INITIALIZED;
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

// A thread that holds a client-library session of its own (a session belongs
// to the thread that opened it) for as long as it lives, and runs the work
// handed to it in order. Every engine object an interface proxy opens while
// on it belongs to that session, and so does each command of the proxy from
// whatever thread: work the caller's own session must not wait for runs
// there. The session keeps the client library loaded until the thread
// closes it, after its last work.
//
// No thread is ever terminated: a close that cannot wait longer leaves the
// thread to end by itself once the engine lets its work go.
class QKxSessionThread {
public:
    // Starts the thread and waits until its session is open: its answer,
    // and in *out the thread (null on failure; the thread has ended then).
    // `beforeClose` runs on the thread just before it closes its session.
    static Kx::Result start(std::shared_ptr<QKxSessionThread>* out, std::function<void()> beforeClose = {})
    {
        auto self = std::make_shared<QKxSessionThread>();
        self->m_beforeClose = std::move(beforeClose);
        std::thread([self] { self->loop(); }).detach();
        std::unique_lock<std::mutex> lock(self->m_lock);
        self->m_changed.wait(lock, [&] { return self->m_opened || self->m_ended; });
        if (!self->m_opened)
            return self->m_openResult;
        *out = self;
        return Kx::KX_OK;
    }

    // Runs `work` on the thread after what was handed over before; false,
    // and nothing runs, once the thread closes.
    [[nodiscard]] bool post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closing)
            return false;
        m_work.push_back(std::move(work));
        m_changed.notify_all();
        return true;
    }

    // Runs `work` on the thread and waits for its answer (no bound: for
    // work that the caller would otherwise run itself and wait for).
    Kx::Result call(const std::function<Kx::Result()>& work)
    {
        auto answer = std::make_shared<std::pair<bool, Kx::Result>>(false, Kx::KX_OK);
        auto self = this;
        if (!post([self, answer, &work] {
                const Kx::Result r = work();
                std::lock_guard<std::mutex> lock(self->m_lock);
                *answer = {true, r};
                self->m_changed.notify_all();
            }))
            return Kx::EKX_NOT_INITIALIZED;
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return answer->first; });
        return answer->second;
    }

    // Runs `work` on the thread and waits at most `waitMs` for its answer:
    // true and the answer in *answer when it came in time; false when it
    // did not (the work runs on, or was not taken: the thread closes).
    [[nodiscard]] bool callWithin(std::function<Kx::Result()> work, unsigned long waitMs, Kx::Result* answer)
    {
        // Its own: the work may end after the caller stopped waiting.
        struct Answer {
            std::mutex lock;
            std::condition_variable given;
            bool ready = false;
            Kx::Result result = Kx::KX_OK;
        };
        auto reply = std::make_shared<Answer>();
        if (!post([reply, work = std::move(work)] {
                const Kx::Result r = work();
                std::lock_guard<std::mutex> lock(reply->lock);
                reply->ready = true;
                reply->result = r;
                reply->given.notify_all();
            }))
            return false;
        std::unique_lock<std::mutex> lock(reply->lock);
        if (!reply->given.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return reply->ready; }))
            return false;
        *answer = reply->result;
        return true;
    }

    // Runs `last` after everything handed over before, then closes the
    // session and ends the thread, without waiting for that.
    void beginClose(std::function<void()> last)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_closing) {
            m_work.push_back(std::move(last));
            m_closing = true;
            m_changed.notify_all();
        }
    }

    // beginClose, then waits at most `waitMs` for the thread to end: true
    // when it ended in that time. False when its engine did not let its
    // work go in time: the thread runs on, closes its session and ends by
    // itself once it does, and until then the binder counts that session
    // (the client library stays loaded); nothing waits for it again.
    [[nodiscard]] bool close(std::function<void()> last, unsigned long waitMs)
    {
        beginClose(std::move(last));
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_ended; });
    }

private:
    void loop()
    {
        Kx::CKxAPI& api = Kx::CKxAPI::instance();
        uint32_t session = 0;
        Kx::Result r = api.Initialize(&session);
        if (Kx::Succeeded(r) && session == 0)
            r = Kx::EKX_FAILED; // a new thread has no session: it can only be a fault of the library
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_openResult = r;
            m_opened = Kx::Succeeded(r);
            m_ended = !m_opened;
            m_closing = !m_opened;
            m_changed.notify_all();
            if (!m_opened)
                return;
        }
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return !m_work.empty() || m_closing; });
                if (m_work.empty())
                    break;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
        // Nothing of the library is held here any more. The session's close
        // answer reaches no one: the thread's work has answered already.
        if (m_beforeClose)
            m_beforeClose();
        Kx::IgnoreResult(api.Terminate(session, 0));
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_beforeClose;
    std::deque<std::function<void()>> m_work;
    bool m_opened = false;
    bool m_closing = false;
    bool m_ended = false;
    Kx::Result m_openResult = Kx::KX_OK;
};

} // namespace Kx::App
