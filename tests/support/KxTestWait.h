#pragma once
// Waiting for an event in a test (a socket gone, a process ended, a
// notification received): the condition is polled until it holds or a
// generous deadline passes. A passing test never waits for the deadline, so
// it can be long enough for a loaded machine running sanitizer builds; when
// it does pass, the failure says what was waited for and for how long, so a
// slow machine can be told from a fault.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace KxTest {

// How long a test waits for an event that should come.
inline constexpr std::chrono::milliseconds kEventDeadline = std::chrono::seconds(60);

// Milliseconds since `start`.
inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Success once condition() holds; a failure naming `what` once the deadline
// has passed.
template <class Condition>
::testing::AssertionResult WaitUntil(const std::string& what, Condition condition,
                                     std::chrono::milliseconds deadline = kEventDeadline)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition())
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() - start >= deadline) {
            return ::testing::AssertionFailure()
                   << "gave up waiting for " << what << " after " << MsSince(start) << " ms (deadline "
                   << deadline.count() << " ms)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace KxTest
