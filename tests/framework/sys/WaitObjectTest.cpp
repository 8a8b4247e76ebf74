#include "CKxAutoLock.h"
#include "CKxSignalList.h"
#include "CKxThread.h"
#include "CKxWaitObjectWin.h"
#include "KxSys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Whether Kx::IgnoreResult takes a value of type T.
template <class T>
concept Ignorable = requires(T answer) { Kx::IgnoreResult(answer); };

// Whether a T initialises a plain Kx::Result by =, by a cast (as by (...))
// or by {...}.
template <class T>
concept CopiedToResult = requires(T answer) { [](Kx::Result) {}(answer); };
template <class T>
concept MadeResult = requires(T answer) { static_cast<Kx::Result>(answer); };
template <class T>
concept BracedResult = requires(T answer) { Kx::Result{answer}; };

// A timed lock or wait that ran out leaves the caller without what it waited
// for: its answer is a type that IgnoreResult refuses, so that dropping it
// does not compile. Plain results stay droppable. Nor does it become a
// plain result, by any initialisation or cast, which IgnoreResult would
// take: only its Code() is one.
static_assert(Ignorable<Kx::Result>);
static_assert(!Ignorable<Kx::WaitResult>);
static_assert(CopiedToResult<Kx::Result> && MadeResult<Kx::Result> && BracedResult<Kx::Result>);
static_assert(!CopiedToResult<Kx::WaitResult>);
static_assert(!MadeResult<Kx::WaitResult>);
static_assert(!BracedResult<Kx::WaitResult>);
static_assert(!std::is_convertible_v<Kx::WaitResult, Kx::Result>);
static_assert(!std::is_constructible_v<Kx::Result, Kx::WaitResult>);
static_assert(std::is_same_v<decltype(std::declval<Kx::WaitResult>().Code()), Kx::Result>);
static_assert(std::is_same_v<decltype(std::declval<CKxWaitObject&>().Lock(0)), Kx::WaitResult>);
static_assert(std::is_same_v<decltype(std::declval<CKxAutoLock&>().Lock(0)), Kx::WaitResult>);
static_assert(std::is_same_v<decltype(std::declval<CKxThread&>().Stop(0)), Kx::WaitResult>);
static_assert(std::is_same_v<decltype(std::declval<CKxSignalList&>().Wait(0, nullptr)), Kx::WaitResult>);

// Runs f on another thread and answers its result.
template <class F>
auto OnOtherThread(F f)
{
    std::optional<decltype(f())> r;
    std::thread t([&] { r.emplace(f()); });
    t.join();
    return *r;
}

// Takes the lock without waiting and releases it.
Kx::Result TakeAndRelease(CKxWaitObject& lock)
{
    const Kx::WaitResult r = lock.Lock(0);
    return Kx::Failed(r) ? r.Code() : lock.Unlock();
}

// A lock that answers what it is told and counts its calls.
class FakeLock : public CKxWaitObject {
public:
    Kx::Result Create() override { return Kx::KX_OK; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::WaitResult Lock(uint32_t) override
    {
        ++locks;
        return lockResult;
    }
    Kx::Result Unlock() override
    {
        ++unlocks;
        return unlockResult;
    }
    bool IsHeldByThisThread() const override { return locks > unlocks; }
    Kx::Result lockResult = Kx::KX_OK;
    Kx::Result unlockResult = Kx::KX_OK;
    int locks = 0;
    int unlocks = 0;
};

} // namespace

TEST(WaitObject, EveryOperationBeforeCreateIsNotInitialized)
{
    CKxWaitObjectWin lock;
    EXPECT_EQ(lock.Lock(0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(lock.Lock(Kx::kInfinite), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(lock.Unlock(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(lock.Close(), Kx::EKX_NOT_INITIALIZED);

    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    EXPECT_EQ(lock.Close(), Kx::KX_OK);
    EXPECT_EQ(lock.Lock(0), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(lock.Close(), Kx::EKX_NOT_INITIALIZED);
}

TEST(WaitObject, OwnerReentersAndOnlyTheLastUnlockReleases)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(0), Kx::KX_OK); // re-entry does not wait, even with no time at all

    EXPECT_EQ(OnOtherThread([&] { return lock.Lock(0); }), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] { return lock.Lock(50); }), Kx::EKX_FAILED_TIMEOUT);

    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_EQ(OnOtherThread([&] { return lock.Lock(0); }), Kx::EKX_FAILED_TIMEOUT);

    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_EQ(lock.Unlock(), Kx::EKX_FAILED); // count is 0 now

    // Free: another thread takes it and, as its owner, releases it.
    EXPECT_EQ(OnOtherThread([&] { return TakeAndRelease(lock); }), Kx::KX_OK);
}

TEST(WaitObject, UnlockFromAnotherThreadIsRefusedAndChangesNothing)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);

    EXPECT_EQ(OnOtherThread([&] { return lock.Unlock(); }), Kx::EKX_FAILED);
    EXPECT_EQ(OnOtherThread([&] { return lock.Lock(0); }), Kx::EKX_FAILED_TIMEOUT);

    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_EQ(lock.Unlock(), Kx::EKX_FAILED);
}

TEST(WaitObject, WaiterTakesTheLockWhenTheOwnerReleasesIt)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    Kx::Result waited = Kx::EKX_UNKNOWN_ERROR;
    std::thread waiter([&] {
        waited = lock.Lock(60000).Code();
        if (waited == Kx::KX_OK) {
            ASSERT_EQ(lock.Unlock(), Kx::KX_OK);
        }
    });
    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
    waiter.join();
    EXPECT_EQ(waited, Kx::KX_OK);
}

TEST(WaitObject, HolderThatEndsWithoutUnlockingFailsTheNextWaiterOnce)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(OnOtherThread([&] { return lock.Lock(0); }), Kx::KX_OK); // the thread ends holding it

    EXPECT_EQ(lock.Lock(1000), Kx::EKX_FAILED);
    // The caller was not made the owner, and the lock is free again.
    EXPECT_EQ(lock.Unlock(), Kx::EKX_FAILED);
    EXPECT_EQ(lock.Lock(0), Kx::KX_OK);
    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
}

TEST(WaitObject, LockClosedWhileHeldIsStillReleasedByItsOwner)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    ASSERT_EQ(lock.Close(), Kx::KX_OK);
    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_EQ(lock.Unlock(), Kx::EKX_NOT_INITIALIZED);

    // Created again, it is a fresh, free lock.
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    EXPECT_EQ(OnOtherThread([&] { return TakeAndRelease(lock); }), Kx::KX_OK);
}

TEST(WaitObject, CreateOnACreatedLockKeepsItsOwner)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    EXPECT_EQ(lock.Create(), Kx::KX_OK);
    EXPECT_EQ(OnOtherThread([&] { return lock.Lock(0); }), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
}

TEST(AutoLock, LocksOnceAndUnlocksOnce)
{
    FakeLock fake;
    {
        CKxAutoLock guard(&fake);
        EXPECT_EQ(fake.locks, 0); // the constructor does not lock
        EXPECT_EQ(guard.Lock(5000), Kx::KX_OK);
        EXPECT_EQ(guard.Unlock(), Kx::KX_OK);
        EXPECT_EQ(guard.Unlock(), Kx::KX_OK); // nothing left to do
    }
    EXPECT_EQ(fake.locks, 1);
    EXPECT_EQ(fake.unlocks, 1);

    {
        CKxAutoLock guard(&fake);
        EXPECT_EQ(guard.Lock(5000), Kx::KX_OK);
    } // the destructor unlocks
    EXPECT_EQ(fake.unlocks, 2);
}

TEST(AutoLock, FailedLockIsReturnedAndNeverUnlocked)
{
    FakeLock fake;
    fake.lockResult = Kx::EKX_FAILED_TIMEOUT;
    {
        CKxAutoLock guard(&fake);
        EXPECT_EQ(guard.Lock(1000), Kx::EKX_FAILED_TIMEOUT);
        // The guard forgot the lock: a second Lock has nothing to lock.
        EXPECT_EQ(guard.Lock(1000), Kx::EKX_FAILED);
    }
    EXPECT_EQ(fake.locks, 1);
    EXPECT_EQ(fake.unlocks, 0);

    CKxAutoLock none(nullptr);
    EXPECT_EQ(none.Lock(1000), Kx::EKX_FAILED);
    EXPECT_EQ(none.Unlock(), Kx::KX_OK);
}

TEST(AutoLock, FailedUnlockIsReturnedAndTriedAgain)
{
    FakeLock fake;
    {
        CKxAutoLock guard(&fake);
        ASSERT_EQ(guard.Lock(1000), Kx::KX_OK);
        fake.unlockResult = Kx::EKX_FAILED;
        EXPECT_EQ(guard.Unlock(), Kx::EKX_FAILED);
        fake.unlockResult = Kx::KX_OK;
    } // still holding: the destructor tries again
    EXPECT_EQ(fake.unlocks, 2);
}

TEST(AutoLock, GuardsARealLockAcrossThreads)
{
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    {
        CKxAutoLock guard(&lock);
        ASSERT_EQ(guard.Lock(1000), Kx::KX_OK);
        EXPECT_EQ(OnOtherThread([&] {
                      CKxAutoLock other(&lock);
                      return other.Lock(0);
                  }),
                  Kx::EKX_FAILED_TIMEOUT);
    }
    EXPECT_EQ(OnOtherThread([&] {
                  CKxAutoLock other(&lock);
                  return other.Lock(0);
              }),
              Kx::KX_OK);
}

// Held by this thread: through every re-entry and until the last unlock;
// never while another thread holds it, nor once it is closed and released.
TEST(WaitObject, HeldByThisThreadOnlyWhileThisThreadOwnsIt)
{
    CKxWaitObjectWin lock;
    EXPECT_FALSE(lock.IsHeldByThisThread()); // never created
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    EXPECT_FALSE(lock.IsHeldByThisThread());
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    ASSERT_EQ(lock.Lock(0), Kx::KX_OK);
    EXPECT_TRUE(lock.IsHeldByThisThread());
    EXPECT_FALSE(OnOtherThread([&] { return lock.IsHeldByThisThread(); }));
    ASSERT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_TRUE(lock.IsHeldByThisThread()); // one level still taken
    ASSERT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_FALSE(lock.IsHeldByThisThread());

    // Held on another thread: not this thread's.
    std::atomic<int> step{0};
    std::thread holder([&] {
        if (Kx::Succeeded(lock.Lock(1000))) {
            step = 1;
            while (step != 2)
                std::this_thread::yield();
            EXPECT_EQ(lock.Unlock(), Kx::KX_OK);
        }
        step = 3;
    });
    while (step == 0)
        std::this_thread::yield();
    EXPECT_FALSE(lock.IsHeldByThisThread());
    step = 2;
    holder.join();
    ASSERT_EQ(step.load(), 3);

    // Closed while held: still held by its owner until released.
    ASSERT_EQ(lock.Lock(1000), Kx::KX_OK);
    ASSERT_EQ(lock.Close(), Kx::KX_OK);
    EXPECT_TRUE(lock.IsHeldByThisThread());
    ASSERT_EQ(lock.Unlock(), Kx::KX_OK);
    EXPECT_FALSE(lock.IsHeldByThisThread());
}

// A contract that says the caller holds the lock stops the process, naming
// itself and where it was broken, when the caller does not; it is quiet
// when the caller does. Compiled out in Release (NDEBUG), where there is
// nothing to show.
TEST(ContractAssertDeathTest, HeldLockAssertStopsACallerWithoutTheLock)
{
    if (!Kx::kAssertsOn)
        GTEST_SKIP() << "KX_ASSERT is compiled out in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CKxWaitObjectWin lock;
    ASSERT_EQ(lock.Create(), Kx::KX_OK);
    const auto needsLock = [&] { KX_ASSERT_HELD(lock, "the caller holds the probe lock"); };
    EXPECT_DEATH(needsLock(), "WaitObjectTest\\.cpp:[0-9]+: contract broken: the caller holds the probe lock");
    // Held by another thread is not held by the caller.
    ASSERT_EQ(OnOtherThread([&] { return lock.Lock(1000); }), Kx::KX_OK);
    EXPECT_DEATH(needsLock(), "contract broken: the caller holds the probe lock");
    ASSERT_EQ(lock.Close(), Kx::KX_OK);

    CKxWaitObjectWin mine;
    ASSERT_EQ(mine.Create(), Kx::KX_OK);
    ASSERT_EQ(mine.Lock(1000), Kx::KX_OK);
    KX_ASSERT_HELD(mine, "the caller holds its own lock");
    KX_ASSERT_NOT_HELD(lock, "the caller does not hold a lock another thread took");
    EXPECT_DEATH(KX_ASSERT_NOT_HELD(mine, "a lock order: this lock is taken first"),
                 "contract broken: a lock order: this lock is taken first");
    ASSERT_EQ(mine.Unlock(), Kx::KX_OK);
}
