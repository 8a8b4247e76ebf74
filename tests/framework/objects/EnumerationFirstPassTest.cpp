// A container's first listing loads its children once; a plain listing that
// meets the store before that load has run waits for it or makes it, and never
// answers the empty store as the folder's children.

#include "CKxAutoLock.h"
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace KxTest;

namespace {

// A folder whose enumeration lock the test can hold.
class LockableFolder : public TestFolder {
public:
    using TestFolder::TestFolder;
    using TestFolder::EnumerationLock;
};

// Tells the test when its listing has begun (its first progress report).
class StartedReceiver : public CKxSingleInterfaceT<IKxObjectEnumeratorNtf> {
public:
    Kx::Result OnEnumProgress(uint32_t) override
    {
        if (!m_told) {
            m_told = true;
            started.set_value();
        }
        return Kx::KX_OK;
    }
    Kx::Result OnEnumResult(IKxObject*) override { return Kx::KX_OK; }
    std::promise<void> started;

private:
    bool m_told = false;
};

// Lists the folder plainly and answers how many children the listing holds,
// or -1 when the listing failed.
int ListedCount(IKxObjectEnumerator* folder, IKxObjectEnumeratorNtf* receiver)
{
    CKxEnumContext* ctx = nullptr;
    if (Kx::Failed(folder->EnumObjectsBegin(0, receiver, nullptr, &ctx)))
        return -1;
    uint32_t count = 0;
    EXPECT_EQ(folder->GetCount(ctx, &count), Kx::KX_OK);
    EXPECT_EQ(folder->EnumObjectsEnd(ctx), Kx::KX_OK);
    return static_cast<int>(count);
}

class EnumerationFirstPass : public ::testing::Test, public ContainerFixture {};

// The first listing (A) finds the lock held (by a change set or a refresh) and
// waits. A second plain listing (B) that gets the lock before A, here the
// holder's own thread re-entering it, must not read the still empty store as
// the children: it loads them itself, and A then lists what B loaded. The
// store owns its children, as the database-backed one does, so that a plain
// listing is served from it.
TEST_F(EnumerationFirstPass, APlainListingWhileTheFirstWaitsForTheLockListsTheChildren)
{
    constexpr int kChildren = 3;
    CKxPtr<LockableFolder> root(new LockableFolder(&world));
    const Kx::Guid sid = TestId(0xC, 1);
    ASSERT_EQ(root->SetOid(TestId(0xC0)), Kx::KX_OK);
    ASSERT_EQ(root->SetSid(sid), Kx::KX_OK);
    CKxPtr<TestStore> store(new TestStore(&world));
    ASSERT_EQ(store->Initialize(static_cast<IKxObject*>(root.Get()), sid, false, false, false), Kx::KX_OK);
    ASSERT_EQ(root->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store.Get())), Kx::KX_OK);
    ASSERT_EQ(root->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
    ASSERT_EQ(root->Initialize(), Kx::KX_OK);
    for (int n = 1; n <= kChildren; ++n)
        AddChild(root, 0xC00 + n);

    CKxAutoLock held(&root->EnumerationLock());
    ASSERT_EQ(held.Lock(Kx::kEnumLoadLockTimeoutMs), Kx::KX_OK);

    CKxPtr<StartedReceiver> rxA(new StartedReceiver());
    std::future<void> startedA = rxA->started.get_future();
    std::future<int> first = std::async(std::launch::async, [&] { return ListedCount(root, rxA); });
    startedA.wait();
    // A goes on to the lock and waits there: give it the time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "A did not wait for the lock";

    EXPECT_EQ(ListedCount(root, nullptr), kChildren) << "the listing answered the store before the first load";

    ASSERT_EQ(held.Unlock(), Kx::KX_OK);
    EXPECT_EQ(first.get(), kChildren);
    // A later plain listing is served from the store.
    EXPECT_EQ(ListedCount(root, nullptr), kChildren);

    EXPECT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
}

} // namespace
