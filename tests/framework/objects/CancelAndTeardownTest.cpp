// Cancels that must stop a commit or an enumeration where they come, what a
// cancelled enumeration leaves behind, a teardown that waits for a running
// enumeration, and the ids an added container ends up with once its children
// are copied.
#include "TestContainers.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace KxTest;

namespace {

class CommitCancel : public ::testing::Test, public ContainerFixture {};

TEST_F(CommitCancel, CancelAtTheFirstProgressCallRunsNothingAndKeepsTheBatch)
{
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    for (uint64_t n = 0; n < 3; ++n) {
        auto t = Template();
        ASSERT_EQ(t->SetOid(TestId(600 + n)), Kx::KX_OK);
        ASSERT_EQ(folderA->AddObject(ctx, t, 0), Kx::KX_OK);
    }
    CKxPtr<RecordingSink> sink(new RecordingSink());
    sink->answer = [](const SinkEvent& e) {
        return e.what == "progress" && e.result == 0 ? Kx::EKX_CANCELLED : Kx::KX_OK;
    };
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CANCELLED);
    EXPECT_TRUE(world.applied.empty());
    EXPECT_EQ(storeA->commits, 0);
    EXPECT_TRUE(sink->Results().empty());

    // Nothing was lost: the next commit of the context runs the batch.
    CKxPtr<RecordingSink> again(new RecordingSink());
    EXPECT_EQ(folderA->CommitChanges(ctx, again), Kx::KX_OK);
    EXPECT_EQ(world.applied.size(), 3u);
    EXPECT_EQ(world.children[TestId(0xA0)].size(), 3u);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

class AddedContainer : public ::testing::Test, public ContainerFixture {};

// The container handed to the add is the caller's. Here the source writes
// it in place, so that it takes the ids of its copy during the commit; while
// its children are listed it stands for the container it was queued as, and
// then it must get the copy's ids back, also when a child fails and when
// the commit ends early (a full destination).
TEST_F(AddedContainer, TheAddedObjectGetsItsOwnIdsBackAfterItsChildrenAreCopied)
{
    for (const Kx::Result childResult : {Kx::EKX_FAILED, Kx::EKX_STORAGE_FULL}) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(childResult));
        const uint64_t base = childResult == Kx::EKX_FAILED ? 20 : 40;
        auto sub = AddChild(folderA, base, true);
        AddChild(static_cast<TestFolder*>(sub.Get()), base + 1);
        AddChild(static_cast<TestFolder*>(sub.Get()), base + 2);
        Load(folderA);
        Load(static_cast<TestFolder*>(sub.Get()));
        folderB->CopyChildrenOnAdd = true;
        folderB->ContinueOnChildError = true;
        world.onApply = [&](TestFolder*, CKxOperItem* item) {
            return item->Kind() == Kx::kOperAdd && item->ObjectId() == TestId(base + 2) ? childResult
                                                                                      : Kx::EKX_NOT_IMPLEMENTED;
        };
        CKxPtr<IKxObject> source;
        ASSERT_EQ(storeA->GetObject(TestId(base), source.ResetForOutput(), nullptr), Kx::KX_OK);
        const Kx::Guid sidB = TestId(ContainerFixture::kSidB, 1);
        Kx::Guid copyId;
        world.onEndCommit = [&] {
            if (!copyId.IsNull() || world.children[TestId(0xB0)].empty())
                return;
            EXPECT_EQ(world.children[TestId(0xB0)].back()->GetOid(&copyId), Kx::KX_OK);
            EXPECT_EQ(source->SetSid(sidB), Kx::KX_OK);
            EXPECT_EQ(source->SetOid(copyId), Kx::KX_OK);
        };

        CKxPtr<RecordingSink> sink(new RecordingSink());
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(folderB->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        ASSERT_EQ(folderB->AddObject(ctx, source, 0), Kx::KX_OK);
        const Kx::Result r = folderB->CommitChanges(ctx, sink);
        ASSERT_EQ(folderB->ManageObjectsEnd(ctx), Kx::KX_OK);
        world.onApply = nullptr;
        world.onEndCommit = nullptr;
        EXPECT_EQ(r, childResult == Kx::EKX_STORAGE_FULL ? childResult : Kx::KX_OK);

        ASSERT_FALSE(copyId.IsNull());
        EXPECT_EQ(world.children[copyId].size(), 1u);
        Kx::Guid sid, oid;
        ASSERT_EQ(source->GetSid(&sid), Kx::KX_OK);
        ASSERT_EQ(source->GetOid(&oid), Kx::KX_OK);
        EXPECT_EQ(oid, copyId) << "the object kept the id it was queued under";
        EXPECT_EQ(sid, sidB);
    }
}

// Enumerations of a bus whose children are items carrying a modified time.
class EnumPins : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = new FakeEngineAccess();
        for (uint64_t i = 0; i < 10; ++i)
            source.ids.push_back(TestId(i));
        source.make = [](const Kx::Guid&) {
            CKxPtr<IKxObject> item(new TestItem());
            CKxPtr<CKxVariant> time(new CKxVariant());
            EXPECT_EQ(time->SetDateTimeValue(1'700'000'000), Kx::KX_OK);
            EXPECT_EQ(item->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic), Kx::KX_OK);
            return item;
        };
        bus = new TestBus(&source);
        ASSERT_EQ(bus->SetOid(busId), Kx::KX_OK);
        ASSERT_EQ(bus->SetInterface(IID_IKxEngineAccess, engine.Get()), Kx::KX_OK);
        ASSERT_EQ(bus->Initialize(), Kx::KX_OK);
    }
    void TearDown() override
    {
        if (bus && !uninitialized) {
            EXPECT_EQ(bus->Uninitialize(), Kx::KX_OK);
        }
        bus.Release();
    }

    // A refreshing walk of the bus's children, run on a thread of its own
    // while the test tears the bus down: the teardown may overtake the end
    // of the walk, or its closed flag stop it once the load is back.
    void WalkTheBus()
    {
        CKxEnumContext* ctx = nullptr;
        const Kx::Result r = bus->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx);
        EXPECT_TRUE(r == Kx::KX_OK || r == Kx::EKX_NOT_INITIALIZED || r == Kx::EKX_CANCELLED)
            << std::hex << static_cast<uint32_t>(r);
        if (ctx) {
            EXPECT_EQ(bus->EnumObjectsEnd(ctx), Kx::KX_OK);
        }
    }

    const Kx::Guid busId = TestId(1, 0xB1);
    TestSource source;
    CKxPtr<FakeEngineAccess> engine;
    CKxPtr<TestBus> bus;
    bool uninitialized = false;
};

// Answers Kx::EKX_CANCELLED to the result numbered `cancelAt` (from 1).
class ResultCanceller : public RecordingReceiver {
public:
    Kx::Result OnEnumResult(IKxObject* o) override
    {
        EXPECT_EQ(RecordingReceiver::OnEnumResult(o), Kx::KX_OK);
        return results == cancelAt ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }
    int cancelAt = 0;
};

TEST_F(EnumPins, ResultCancelStopsTheWalkAndUnvisitedChildrenLoseTheirModifiedTime)
{
    CKxPtr<ResultCanceller> rx(new ResultCanceller());
    rx->cancelAt = 3;
    CKxEnumContext* ctx = nullptr;
    EXPECT_EQ(bus->EnumObjectsBegin(Kx::kEnumOptDeliverResults, rx.Get(), nullptr, &ctx), Kx::EKX_CANCELLED);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(rx->results, 3) << "the walk went on after the cancel";

    // The work done is kept, but a child the walk never reached must not
    // look up to date to the next enumeration.
    IKxObjectStorage* store = engine->Registered(busId);
    ASSERT_NE(store, nullptr);
    for (uint64_t i = 3; i < 10; ++i) {
        CKxPtr<IKxObject> child;
        ASSERT_EQ(store->GetObject(TestId(i), child.ResetForOutput(), nullptr), Kx::KX_OK) << i;
        CKxPtr<IKxVariant> time;
        EXPECT_TRUE(Kx::Failed(child->GetPropertyImpl(Kx::kKeyModifiedTime, time.ResetForOutput(),
                                                      Kx::kPropFlagsPublic)))
            << "child " << i << " kept its modified time";
    }
}

TEST_F(EnumPins, UninitializeWaitsForALoadingEnumeration)
{
    std::mutex lock;
    std::condition_variable changed;
    bool loading = false, release = false;
    std::atomic<int> order{0};
    int loadEnded = 0, uninitEnded = 0;
    source.onLoad = [&](IKxStorageSession*) {
        std::unique_lock<std::mutex> g(lock);
        loading = true;
        changed.notify_all();
        changed.wait_for(g, std::chrono::seconds(60), [&] { return release; });
        loadEnded = ++order;
        return Kx::KX_OK;
    };
    std::thread enumerating([&] { WalkTheBus(); });
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(60), [&] { return loading; }));
    }
    std::thread tearing([&] {
        EXPECT_EQ(bus->Uninitialize(), Kx::KX_OK);
        std::lock_guard<std::mutex> g(lock);
        uninitEnded = ++order;
        changed.notify_all();
    });
    uninitialized = true;
    {
        // A teardown that does not wait ends now; give it the chance to.
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, std::chrono::seconds(2), [&] { return uninitEnded != 0; });
        release = true;
        changed.notify_all();
    }
    tearing.join();
    enumerating.join();
    EXPECT_LT(loadEnded, uninitEnded) << "the store was torn down under a running load";
}

// A load that outlasts the teardown's wait keeps what it works on: the
// teardown answers the failed wait and leaves the children's store
// registered, and a teardown after the load finishes the work.
TEST_F(EnumPins, ATeardownWhoseWaitRunsOutLeavesTheLoadItsStore)
{
    std::mutex lock;
    std::condition_variable changed;
    bool loading = false, release = false;
    bool storeDuringLoad = false;
    source.onLoad = [&](IKxStorageSession*) {
        std::unique_lock<std::mutex> g(lock);
        loading = true;
        changed.notify_all();
        changed.wait_for(g, std::chrono::seconds(120), [&] { return release; });
        storeDuringLoad = engine->Registered(busId) != nullptr;
        return Kx::KX_OK;
    };
    std::thread enumerating([&] { WalkTheBus(); });
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(60), [&] { return loading; }));
    }
    EXPECT_EQ(bus->Uninitialize(), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_NE(engine->Registered(busId), nullptr) << "the store was torn down under a running load";
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
        changed.notify_all();
    }
    enumerating.join();
    EXPECT_TRUE(storeDuringLoad);
    EXPECT_EQ(bus->Uninitialize(), Kx::KX_OK);
    uninitialized = true;
}

} // namespace
