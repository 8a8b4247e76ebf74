#pragma once
// A gate that holds the threads of the code under test where a test wants
// them (inside a call, with a lock held or not yet taken) until the test
// opens it. The arrivals are counted, so that the test knows a thread is
// inside before it changes the world around it. Every wait is bounded: a test
// that fails before it opens the gate must fail, not hang the run.

#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KxTest {

// How long a held thread waits at most for a test that never opens its gate.
inline constexpr std::chrono::milliseconds kHoldBound = std::chrono::minutes(2);

class Gate {
public:
    // The code under test: counts the arrival, then waits until the gate is
    // open (at most `bound`). True when opened, false when the bound passed
    // (the test has failed by then).
    bool Pass(std::chrono::milliseconds bound = kHoldBound)
    {
        std::unique_lock<std::mutex> g(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        return m_changed.wait_for(g, bound, [this] { return m_open; });
    }

    // The test: waits until `count` threads have arrived; the failure names
    // what was waited for and for how long.
    ::testing::AssertionResult WaitArrived(int count = 1, std::chrono::milliseconds within = kEventDeadline)
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_changed.wait_for(g, within, [&] { return m_arrived >= count; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "gave up waiting for " << count << " arrival(s) at the gate after "
                                             << within.count() << " ms (" << m_arrived << " came)";
    }

    int Arrived()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_arrived;
    }

    void Open()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }

    bool IsOpen()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

} // namespace KxTest
