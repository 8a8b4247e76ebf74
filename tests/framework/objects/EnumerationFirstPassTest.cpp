// A container's first listing loads its children once; a plain listing that
// meets the store before that load has run waits for it or makes it, and never
// answers the empty store as the folder's children.

#include "CKxAutoLock.h"
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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

// A folder whose loads take a while and fail while failLoads is above zero,
// as a phone that leaves during the pass makes them.
class LeavingFolder : public LockableFolder {
public:
    using LockableFolder::LockableFolder;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (failLoads.fetch_sub(1) > 0)
            return Kx::EKX_CONNECTION_LOST;
        return LockableFolder::LoadChildren(options, session);
    }
    std::atomic<int> failLoads{0};
};

// Lists the folder (plainly unless told) and answers how many children the
// listing holds, or -1 when the listing failed.
int ListedCount(IKxObjectEnumerator* folder, IKxObjectEnumeratorNtf* receiver, uint32_t options = 0)
{
    CKxEnumContext* ctx = nullptr;
    if (Kx::Failed(folder->EnumObjectsBegin(options, receiver, nullptr, &ctx)))
        return -1;
    uint32_t count = 0;
    EXPECT_EQ(folder->GetCount(ctx, &count), Kx::KX_OK);
    EXPECT_EQ(folder->EnumObjectsEnd(ctx), Kx::KX_OK);
    return static_cast<int>(count);
}

class EnumerationFirstPass : public ::testing::Test, public ContainerFixture {
protected:
    // A root whose store owns its children, as the database-backed one does,
    // so that a plain listing is served from the store.
    template <class Folder>
    CKxPtr<Folder> OwningRoot(uint64_t n, CKxPtr<TestStore>& store)
    {
        CKxPtr<Folder> root(new Folder(&world));
        const Kx::Guid sid = TestId(n, 1);
        EXPECT_EQ(root->SetOid(TestId(n << 4)), Kx::KX_OK);
        EXPECT_EQ(root->SetSid(sid), Kx::KX_OK);
        store = new TestStore(&world);
        EXPECT_EQ(store->Initialize(static_cast<IKxObject*>(root.Get()), sid, false, false, false), Kx::KX_OK);
        EXPECT_EQ(root->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store.Get())), Kx::KX_OK);
        EXPECT_EQ(root->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
        EXPECT_EQ(root->Initialize(), Kx::KX_OK);
        return root;
    }
};

// The first listing (A) finds the lock held (by a change set or a refresh) and
// waits. A second plain listing (B) that gets the lock before A, here the
// holder's own thread re-entering it, must not read the still empty store as
// the children: it loads them itself, and A then lists what B loaded. The
// store owns its children, as the database-backed one does, so that a plain
// listing is served from it.
TEST_F(EnumerationFirstPass, APlainListingWhileTheFirstWaitsForTheLockListsTheChildren)
{
    constexpr int kChildren = 3;
    CKxPtr<TestStore> store;
    CKxPtr<LockableFolder> root = OwningRoot<LockableFolder>(0xC, store);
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

// Many listings of a folder never listed begin at once, plain ones and (in
// some cases) refreshes, while the first passes fail (the phone leaves) or
// not: each listing answers a failure or every child, never the empty or a
// short store, and a pass that failed is made again by a listing after it.
TEST_F(EnumerationFirstPass, ListingsBegunTogetherWhileFirstPassesFailAnswerAFailureOrEveryChild)
{
    constexpr int kChildren = 5;
    constexpr int kListers = 8;
    constexpr int kRounds = 12;
    struct Case {
        int failedPasses;
        bool refreshes;
    };
    for (const Case c : {Case{0, false}, Case{0, true}, Case{1, false}, Case{3, false}, Case{3, true}}) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(testing::Message() << "failed passes " << c.failedPasses << ", refreshes " << c.refreshes
                                            << ", round " << round);
            CKxPtr<TestStore> store;
            CKxPtr<LeavingFolder> root = OwningRoot<LeavingFolder>(0xD0 + static_cast<uint64_t>(round), store);
            for (int n = 1; n <= kChildren; ++n)
                AddChild(root, (uint64_t{0xD000} << 8) + static_cast<uint64_t>(round) * 16 + static_cast<uint64_t>(n));
            root->failLoads = c.failedPasses;

            std::promise<void> go;
            std::shared_future<void> started = go.get_future().share();
            std::vector<std::future<int>> listings;
            for (int i = 0; i < kListers; ++i) {
                const uint32_t options = c.refreshes && i % 2 ? Kx::kEnumOptRefresh : 0u;
                listings.push_back(std::async(std::launch::async, [&, options] {
                    started.wait();
                    return ListedCount(root, nullptr, options);
                }));
            }
            go.set_value();
            int failed = 0;
            for (auto& listing : listings) {
                const int count = listing.get();
                if (count < 0) {
                    ++failed;
                } else {
                    EXPECT_EQ(count, kChildren) << "a listing answered the store before its first pass";
                }
            }
            EXPECT_LE(failed, c.failedPasses);
            EXPECT_EQ(ListedCount(root, nullptr), kChildren) << "the pass was made after the failed ones";

            EXPECT_EQ(store->Close(), Kx::KX_OK);
            EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
        }
    }
}

} // namespace
