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

} // namespace
