#pragma once
// Runs a call on a thread of its own and waits at most `limit` for it to end,
// so that a wait that never ends fails its test instead of hanging the
// suite. The call must own (capture by value) everything it uses: when it
// does not end in time its thread is left behind, holding it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace KxTest {

// How long the call took, or nothing when it had not ended after `limit`.
template <class F>
std::optional<std::chrono::milliseconds> EndsWithin(std::chrono::milliseconds limit, F call)
{
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    const auto start = std::chrono::steady_clock::now();
    std::thread([state, call = std::move(call)]() mutable {
        call();
        std::lock_guard<std::mutex> g(state->lock);
        state->done = true;
        state->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(state->lock);
    if (!state->ended.wait_for(g, limit, [&] { return state->done; }))
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace KxTest
