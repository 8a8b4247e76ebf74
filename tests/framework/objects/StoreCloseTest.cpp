// Closing a store while another thread holds one of its locks past the
// limit: the close leaves what that lock guards alone and says so, and a
// later close finishes the work.
#include "KxTestHeldLock.h"
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace KxTest;

namespace {

bool Cancelled(IKxStorageSession* session)
{
    CKxStorageSession* inner = nullptr;
    EXPECT_EQ(session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner)), Kx::KX_OK);
    return inner && inner->IsCancelled();
}

TEST(StoreClose, ALockHeldPastItsLimitMakesTheCloseAnswerBusy)
{
    World world;
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<IKxObject> owner(new TestItem());
    ASSERT_EQ(store->Initialize(owner, TestId(0x5B), false, false, true), Kx::KX_OK);
    ASSERT_EQ(store->StartAsyncUpdate(nullptr), Kx::KX_OK);
    HeldLock held(store->WorkerLockForTest(), Kx::kWorkerLockTimeoutMs);
    EXPECT_EQ(store->Close(), Kx::EKX_BUSY);
    // The count is not read from under the held lock either.
    EXPECT_EQ(store->WorkerCountForTest(), std::nullopt);
    held.Release();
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
    HeldLock held(store->SessionLockForTest(), Kx::kSessionLockTimeoutMs);
    CKxPtr<IKxStorageSession> session;
    EXPECT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, session.ResetForOutput()), Kx::EKX_BUSY);
    EXPECT_FALSE(session);
    held.Release();

    ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, session.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(session);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_TRUE(Cancelled(session)) << "the close cancels the session it registered";
}

// A session close that cannot have the register's lock in time answers busy
// and leaves the session registered, so that the store's close still cancels
// it; a close that has the lock takes its session out of the register.
TEST(StoreClose, ASessionCloseThatCannotHaveTheRegisterAnswersBusyAndKeepsItRegistered)
{
    World world;
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<IKxObject> owner(new TestItem());
    ASSERT_EQ(store->Initialize(owner, TestId(0x5D), false, false, true), Kx::KX_OK);
    CKxPtr<IKxStorageSession> kept, closed;
    ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, kept.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, closed.ResetForOutput()), Kx::KX_OK);

    HeldLock held(store->SessionLockForTest(), Kx::kSessionLockTimeoutMs);
    EXPECT_EQ(store->CloseSession(kept), Kx::EKX_BUSY);
    held.Release();
    EXPECT_EQ(store->CloseSession(closed), Kx::KX_OK);

    EXPECT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_TRUE(Cancelled(kept)) << "a close that answered busy left the session registered";
    EXPECT_FALSE(Cancelled(closed)) << "a closed session is out of the register";
}

} // namespace
