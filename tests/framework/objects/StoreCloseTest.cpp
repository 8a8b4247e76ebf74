// Closing a store while another thread holds one of its locks past the
// limit: the close leaves what that lock guards alone and says so, and a
// later close finishes the work.
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

using namespace KxTest;

namespace {

TEST(StoreClose, ALockHeldPastItsLimitMakesTheCloseAnswerBusy)
{
    World world;
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<IKxObject> owner(new TestItem());
    ASSERT_EQ(store->Initialize(owner, TestId(0x5B), false, false, true), Kx::KX_OK);
    ASSERT_EQ(store->StartAsyncUpdate(nullptr), Kx::KX_OK);
    std::promise<void> held, release;
    std::thread holder([&] {
        CKxAutoLock guard(&store->WorkerLockForTest());
        EXPECT_EQ(guard.Lock(Kx::kWorkerLockTimeoutMs), Kx::KX_OK);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(store->Close(), Kx::EKX_BUSY);
    // The count is not read from under the held lock either.
    EXPECT_EQ(store->WorkerCountForTest(), std::nullopt);
    release.set_value();
    holder.join();
    // The workers' register was not taken from under the lock.
    EXPECT_EQ(store->WorkerCountForTest(), 1u);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_EQ(store->WorkerCountForTest(), 0u);
}

// A session whose registration cannot have the register's lock in time is
// not handed out: a close, which cancels the registered sessions, would
// miss it. Once the lock is free, the session opens and the close ends it.
TEST(StoreClose, ASessionThatCannotBeRegisteredIsNotHandedOut)
{
    World world;
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<IKxObject> owner(new TestItem());
    ASSERT_EQ(store->Initialize(owner, TestId(0x5C), false, false, true), Kx::KX_OK);
    std::promise<void> held, release;
    std::thread holder([&] {
        CKxAutoLock guard(&store->SessionLockForTest());
        EXPECT_EQ(guard.Lock(Kx::kSessionLockTimeoutMs), Kx::KX_OK);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    CKxPtr<IKxStorageSession> session;
    EXPECT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, session.ResetForOutput()), Kx::EKX_BUSY);
    EXPECT_FALSE(session);
    release.set_value();
    holder.join();

    ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, session.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(session);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
    CKxStorageSession* inner = nullptr;
    ASSERT_EQ(session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner)), Kx::KX_OK);
    EXPECT_TRUE(inner->IsCancelled()) << "the close cancels the session it registered";
}

} // namespace
