/*
 * Checks a set of numbered signals that one thread waits on while others raise, remove or add
 * signals, or close the set. The simpler tests call Wait on the test's own thread with a short or
 * zero time-out. The others start a Waiter, block until it has entered Wait, change the set and
 * then collect the result from the joined thread. That order matters, since a wait begun before a
 * close ends as cancelled, while one begun on a closed set fails.
 */
#include "CKxSignalListWin.h"
#include "KxSys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A thread that waits once on a signal set. It installs a message pump that
// counts how often the wait (re-)entered, so the test can act while the
// waiter is known to be inside Wait without sleeping.
class Waiter {
public:
    Waiter(CKxSignalList& list, uint32_t timeoutMs)
    {
        // The thread starts in the constructor body and not in the initializer list, because it
        // uses the mutex, condition variable and counters declared after m_thread. The set is held
        // by reference and must exist until Wait has returned.
        m_thread = std::thread([this, &list, timeoutMs] {
            Kx::SetThreadMessagePump([this] {
                std::lock_guard<std::mutex> g(m_mutex);
                ++m_entries;
                m_cv.notify_all();
            });
            uint32_t id = 0;
            const Kx::Result r = list.Wait(timeoutMs, &id).Code();
            // The pump captures this object, so it is taken off the thread as soon as the wait is
            // over.
            Kx::SetThreadMessagePump({});
            // The result is stored before m_done is announced under the same lock, so AwaitEntries
            // can print it when the wait ended too early.
            std::lock_guard<std::mutex> g(m_mutex);
            m_result = r;
            m_id = id;
            m_done = true;
            m_cv.notify_all();
        });
    }
    // Destroying a std::thread that is still joinable ends the program. The join is skipped where
    // Result has already done it.
    ~Waiter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Blocks until the wait has been entered `n` times.
    void AwaitEntries(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waiting for m_done as well keeps the test from blocking forever when Wait returns before
        // the n-th entry. That case then counts as a failure, even if enough entries were made.
        m_cv.wait(lock, [&] { return m_entries >= n || m_done; });
        ASSERT_FALSE(m_done) << "the wait ended early with " << std::hex << m_result;
    }
    Kx::Result Result(uint32_t* id = nullptr)
    {
        // After the join nothing else writes the members, so they are read without the lock. Call
        // this once per Waiter: joining a second time throws.
        m_thread.join();
        if (id)
            *id = m_id;
        return m_result;
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Calls of the message pump so far; guarded by m_mutex, like the other results below.
    int m_entries = 0;
    bool m_done = false;
    Kx::Result m_result = Kx::KX_OK;
    uint32_t m_id = 0;
};

} // namespace

TEST(SignalList, UnknownAndDuplicateIdsAreRefused)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(4), Kx::KX_OK);
    EXPECT_EQ(list.AddSignal(4), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(list.SetSignal(9), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list.ResetSignal(9), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list.RemoveSignal(9), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list.RemoveSignal(4), Kx::KX_OK);
    EXPECT_EQ(list.SetSignal(4), Kx::EKX_NOT_FOUND);
}

TEST(SignalList, RaisedSignalsAreReportedLowestIdFirstAndOnce)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    for (uint32_t id : {3u, 5u, 8u})
        ASSERT_EQ(list.AddSignal(id), Kx::KX_OK);
    // Signal 5 is raised before 3, yet 3 is reported first: the order is by id, not by time of
    // raising.
    ASSERT_EQ(list.SetSignal(5), Kx::KX_OK);
    ASSERT_EQ(list.SetSignal(3), Kx::KX_OK);
    ASSERT_EQ(list.SetSignal(3), Kx::KX_OK); // raised twice before the wait: seen once
    ASSERT_EQ(list.SetSignal(8), Kx::KX_OK);
    ASSERT_EQ(list.ResetSignal(8), Kx::KX_OK);

    uint32_t id = 0;
    ASSERT_EQ(list.Wait(0, &id), Kx::KX_OK);
    EXPECT_EQ(id, 3u);
    ASSERT_EQ(list.Wait(0, &id), Kx::KX_OK);
    EXPECT_EQ(id, 5u);
    // This third wait finds nothing: the second raise of 3 was not queued, reporting used up 3 and
    // 5, and the reset took 8 back.
    EXPECT_EQ(list.Wait(0, &id), Kx::EKX_FAILED_TIMEOUT);
}

TEST(SignalList, WaitWithNothingRaisedTimesOut)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(1), Kx::KX_OK);
    // The odd start value shows that a wait that times out leaves the id untouched.
    uint32_t id = 77;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list.Wait(50, &id), Kx::EKX_FAILED_TIMEOUT);
    // Only the lower bound is checked, as a busy machine may make the wait longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(id, 77u);
}

TEST(SignalList, WaitOnAClosedSetFails)
{
    CKxSignalListWin list;
    uint32_t id = 0;
    // A set that was never opened fails in the same way as a closed one, and not with a time-out.
    EXPECT_EQ(list.Wait(0, &id), Kx::EKX_FAILED);
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(1), Kx::KX_OK);
    ASSERT_EQ(list.Close(), Kx::KX_OK);
    EXPECT_EQ(list.Wait(0, &id), Kx::EKX_FAILED);
    EXPECT_EQ(list.SetSignal(1), Kx::EKX_NOT_FOUND); // Close emptied the set
    EXPECT_EQ(list.Wake(), Kx::KX_OK);

    ASSERT_EQ(list.Open(), Kx::KX_OK);
    EXPECT_EQ(list.Wait(0, nullptr), Kx::EKX_INVALID_POINTER);
}

TEST(SignalList, SignalRaisedFromAnotherThreadWakesTheWaiter)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(12), Kx::KX_OK);
    Waiter waiter(list, Kx::kInfinite);
    // Without this the signal could be raised before the thread enters Wait, and the test would
    // pass without any wake-up.
    waiter.AwaitEntries(1);
    ASSERT_EQ(list.SetSignal(12), Kx::KX_OK);
    uint32_t id = 0;
    EXPECT_EQ(waiter.Result(&id), Kx::KX_OK);
    EXPECT_EQ(id, 12u);
}

TEST(SignalList, CloseWakesTheWaiterWithCancelled)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(1), Kx::KX_OK);
    Waiter waiter(list, Kx::kInfinite);
    waiter.AwaitEntries(1);
    ASSERT_EQ(list.Close(), Kx::KX_OK);
    EXPECT_EQ(waiter.Result(), Kx::EKX_CANCELLED);
}

TEST(SignalList, ReopeningStillCancelsTheWaiterOfTheEarlierOpening)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    Waiter waiter(list, Kx::kInfinite);
    waiter.AwaitEntries(1);
    ASSERT_EQ(list.Close(), Kx::KX_OK);
    // The set is open again, perhaps before the waiter has run, so the waiter can't rely on seeing
    // it closed. It must still learn that its own opening has ended, and not wait on in the new
    // one.
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    EXPECT_EQ(waiter.Result(), Kx::EKX_CANCELLED);
}

TEST(SignalList, DestroyingTheSetWhileWaitingCancelsTheWaiter)
{
    auto list = std::make_unique<CKxSignalListWin>();
    ASSERT_EQ(list->Open(), Kx::KX_OK);
    Waiter waiter(*list, Kx::kInfinite);
    waiter.AwaitEntries(1);
    // The waiter is still inside Wait when the destructor starts, so the destructor has to end
    // that wait. After Wait returns, the waiter's thread no longer uses the set.
    list.reset();
    EXPECT_EQ(waiter.Result(), Kx::EKX_CANCELLED);
}

TEST(SignalList, WaiterFollowsSignalsRemovedAndAddedDuringTheWait)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(1), Kx::KX_OK);
    Waiter waiter(list, Kx::kInfinite);
    waiter.AwaitEntries(1);

    ASSERT_EQ(list.RemoveSignal(1), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(2), Kx::KX_OK);
    // AwaitEntries takes two or more entries, so it makes no difference whether the two changes
    // cause one new wait or two.
    waiter.AwaitEntries(2); // the change made it wait afresh, on the new set
    EXPECT_EQ(list.SetSignal(1), Kx::EKX_NOT_FOUND);
    ASSERT_EQ(list.SetSignal(2), Kx::KX_OK);

    uint32_t id = 0;
    EXPECT_EQ(waiter.Result(&id), Kx::KX_OK);
    EXPECT_EQ(id, 2u);
}

TEST(SignalList, WakeMakesTheWaiterWaitAgain)
{
    CKxSignalListWin list;
    ASSERT_EQ(list.Open(), Kx::KX_OK);
    ASSERT_EQ(list.AddSignal(6), Kx::KX_OK);
    Waiter waiter(list, Kx::kInfinite);
    waiter.AwaitEntries(1);
    ASSERT_EQ(list.Wake(), Kx::KX_OK);
    waiter.AwaitEntries(2); // woke, did not return, waits again
    ASSERT_EQ(list.SetSignal(6), Kx::KX_OK);
    uint32_t id = 0;
    // Wake itself reports nothing to the caller of Wait; only the later signal makes it return.
    EXPECT_EQ(waiter.Result(&id), Kx::KX_OK);
    EXPECT_EQ(id, 6u);
}
