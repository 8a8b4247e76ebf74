#pragma once
// CallWatch: the user's cancel for a phone call that does not come back.
//
// A transfer hears its cancel only in the answer to a progress report, and
// it reports only between phone calls: a phone that hangs in a write or a
// commit would hold the transfer, and the user's Cancel, for as long as it
// hangs. While a transfer lives, one shared watcher thread looks at its
// calls; a call in flight longer than kCallWatchAskMs has the transfer's
// last report sent again (ask) every kCallWatchAskMs. The first answer
// EKX_CANCELLED ends the phone's calls in flight (cancel), so that the
// hanging call returns cancelled and the transfer ends with EKX_CANCELLED.
//
// The transfer's own reports go through Report(), under the same lock as
// the watcher's asks: the session never hears two reports at once. The
// destructor returns once no ask of this watch runs any more.

#include "KxResult.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Kx::Wpd {

// How long a call runs before the transfer's session is asked about a
// cancel, and how often it is asked again while the call goes on.
inline constexpr uint32_t kCallWatchAskMs = 500;

class CallWatch {
public:
    // ask: sends the last report again, answers what the session answered.
    // cancel: ends the phone's calls in flight (on the watcher's thread).
    CallWatch(std::function<Kx::Result()> ask, std::function<void()> cancel);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // Marks one phone call: the watcher looks at it while it runs.
    class Call {
    public:
        explicit Call(CallWatch* watch);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        CallWatch* m_watch;
    };

    // A report of the transfer itself, never at the same time as an ask.
    Kx::Result Report(const std::function<Kx::Result()>& report);
    // The session answered EKX_CANCELLED to an ask: the call in flight was
    // ended for it, and whatever that call answers, the transfer is cancelled.
    bool Cancelled() const;

    // For the watcher thread: asks when the call in flight is due.
    void Look(std::chrono::steady_clock::time_point now);

private:
    std::function<Kx::Result()> m_ask;
    std::function<void()> m_cancel;
    mutable std::mutex m_lock; // the call's state and the session's reports
    bool m_inCall = false;
    bool m_cancelled = false;
    std::chrono::steady_clock::time_point m_due;
};

// The answer of a transfer that ran under `watch`: EKX_CANCELLED once the
// user's cancel ended a call, else `result`.
inline Kx::Result WatchedResult(const CallWatch* watch, Kx::Result result)
{
    return watch && watch->Cancelled() && Kx::Failed(result) ? Kx::EKX_CANCELLED : result;
}

} // namespace Kx::Wpd
