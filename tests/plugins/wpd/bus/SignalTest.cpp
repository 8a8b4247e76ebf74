// The manual-reset event a phone operation signals when it ends.
#include "CKxSignalWin.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

using namespace Kx;

// A wait that ran out leaves the caller without the operation's end: the
// answer is a type that IgnoreResult refuses, so that dropping it (or the
// device's stop that passes it on) does not compile.
static_assert(std::is_same_v<decltype(std::declval<CKxSignal&>().Wait(0)), WaitResult>);

TEST(SignalWin, StaysSetUntilResetAndAnswersWithoutAnEvent)
{
    CKxSignalWin event;
    EXPECT_EQ(event.Set(), EKX_NOT_INITIALIZED);
    EXPECT_EQ(event.Reset(), EKX_NOT_INITIALIZED);
    EXPECT_EQ(event.Wait(0), EKX_NOT_INITIALIZED);

    ASSERT_EQ(event.Create(), KX_OK);
    EXPECT_EQ(event.Wait(10), EKX_FAILED_TIMEOUT) << "made not signalled";
    EXPECT_EQ(event.Set(), KX_OK);
    EXPECT_EQ(event.Wait(0), KX_OK);
    EXPECT_EQ(event.Wait(0), KX_OK) << "a manual-reset event stays set";
    EXPECT_EQ(event.Create(), KX_OK);
    EXPECT_EQ(event.Wait(0), KX_OK) << "creating again keeps the event as it is";
    EXPECT_EQ(event.Reset(), KX_OK);
    EXPECT_EQ(event.Wait(0), EKX_FAILED_TIMEOUT);
    EXPECT_EQ(event.Close(), KX_OK);
    EXPECT_EQ(event.Close(), KX_OK);
    EXPECT_EQ(event.Wait(0), EKX_NOT_INITIALIZED);
}

TEST(SignalWin, SetWakesEveryWaiterAndCloseEndsTheirWait)
{
    CKxSignalWin event;
    ASSERT_EQ(event.Create(), KX_OK);
    for (const bool close : {false, true}) {
        ASSERT_EQ(event.Reset(), KX_OK);
        std::atomic<int> woken{0};
        std::atomic<int> waiting{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                ++waiting;
                const WaitResult r = event.Wait(60000);
                // A waiter still on its way in finds the event gone.
                if (close ? (r == EKX_FAILED || r == EKX_NOT_INITIALIZED) : r == KX_OK)
                    ++woken;
            });
        }
        ASSERT_TRUE(KxTest::WaitUntil("the waiters", [&] { return waiting == 3; }));
        EXPECT_EQ(close ? event.Close() : event.Set(), KX_OK);
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(woken, 3) << (close ? "close" : "set");
    }
}
