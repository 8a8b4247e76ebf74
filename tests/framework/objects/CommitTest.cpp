/*
 * Drives CommitChanges on the folders of ContainerFixture and compares three views of one batch:
 * what the sink was told, which operations reached world.applied, and what the store recorded in
 * storeA->applied. The tests queue operations on a manage context, set hooks on the sink, the
 * world or the store that cancel or fail a chosen item, and then commit. CrossStorage does the
 * same for copies and moves from folderA to folderB. A context outlives its commit and can take a
 * further batch, so each test that opens one closes it with ManageObjectsEnd.
 */
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace KxTest;

namespace {

class Commit : public ::testing::Test, public ContainerFixture {
protected:
    // Queues `n` adds of item templates on folderA.
    CKxManageContext* QueueAdds(int n)
    {
        // The caller must end the returned context. The checks here are EXPECT ones because
        // gtest's ASSERT macros return without a value, which a function that returns a pointer
        // does not allow.
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        for (int i = 0; i < n; ++i) {
            auto t = Template();
            // Ids run 500, 501 and so on, distinct within a batch; a second call starts at 500
            // again.
            EXPECT_EQ(t->SetOid(TestId(500 + static_cast<uint64_t>(i))), Kx::KX_OK);
            EXPECT_EQ(folderA->AddObject(ctx, t, 0), Kx::KX_OK);
        }
        return ctx;
    }
    CKxPtr<RecordingSink> sink{new RecordingSink()};
};

TEST_F(Commit, ProgressOfFourItemsAndOfAnEmptyBatch)
{
    CKxManageContext* ctx = QueueAdds(4);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    // After item i of n the expected value is i * 99 / n, rounded down: 1 * 99 / 4 = 24, then 49,
    // 74 and 99. The 100 is kept for the end of the commit, so 99 can mean that the last item ran
    // but the commit is still open.
    EXPECT_EQ(sink->Progress(), (std::vector<uint32_t>{0, 24, 49, 74, 99, 100}));
    EXPECT_EQ(sink->Results().size(), 4u);

    // The same context takes a new, empty batch.
    sink->events.clear();
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_EQ(sink->Progress(), (std::vector<uint32_t>{0, 100}));
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(Commit, CancelAtTheResultOfItemTwoOfFive)
{
    CKxManageContext* ctx = QueueAdds(5);
    int results = 0;
    // The && stops at the first test, so the counter moves on "added" events alone and progress
    // events do not shift it. The second "added" event gets the cancel as its answer.
    sink->answer = [&](const SinkEvent& e) {
        return e.what == "added" && ++results == 2 ? Kx::EKX_CANCELLED : Kx::KX_OK;
    };
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CANCELLED);
    EXPECT_EQ(world.applied.size(), 2u); // items 3-5 never ran
    // The session is still applied: items 1 and 2 written (item 2 was in
    // place when the cancel came, so it counts as added), items 3-5
    // cancelled.
    ASSERT_EQ(storeA->applied.size(), 5u);
    for (size_t j = 0; j < 2; ++j)
        EXPECT_EQ(storeA->applied[j], (std::pair<uint32_t, int32_t>{Kx::kOperAdd, 0})) << j;
    for (size_t j = 2; j < 5; ++j)
        EXPECT_EQ(storeA->applied[j], (std::pair<uint32_t, int32_t>{Kx::kOperNone, Kx::EKX_CANCELLED})) << j;
    // Item 2 was reported added and stays so.
    auto results2 = sink->Results();
    ASSERT_EQ(results2.size(), 2u);
    EXPECT_EQ(results2[1].result, 0);
    // No final 100.
    EXPECT_EQ(sink->Progress(), (std::vector<uint32_t>{0, 19}));
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(Commit, DeferredResultsWaitForTheEndOfTheCommit)
{
    folderA->DeferResults = true;
    size_t atEnd = 0;
    // Takes the number of events the sink holds when the commit is being ended; those before that
    // mark must be progress and nothing else.
    world.onEndCommit = [&] { atEnd = sink->events.size(); };
    CKxManageContext* ctx = QueueAdds(3);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    for (size_t i = 0; i < atEnd; ++i)
        EXPECT_EQ(sink->events[i].what, "progress") << i;
    EXPECT_EQ(sink->Results().size(), 3u);
    // Deferring moves the results, not the progress: the steps are the same as for three items
    // reported at once.
    EXPECT_EQ(sink->Progress(), (std::vector<uint32_t>{0, 33, 66, 99, 100}));
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(Commit, AFailingItemDoesNotStopTheBatch)
{
    world.onApply = [&](TestFolder*, CKxOperItem*) {
        // An operation is entered in world.applied before this hook runs, so a size of 2 means the
        // second item. EKX_NOT_IMPLEMENTED does not count as a failure here: it leaves the
        // operation to the default handling.
        return world.applied.size() == 2 ? Kx::EKX_FAILED : Kx::EKX_NOT_IMPLEMENTED;
    };
    CKxManageContext* ctx = QueueAdds(3);
    // The commit itself answers success; the failure of item 2 shows only in its own result and in
    // the store's record.
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_EQ(world.applied.size(), 3u);
    auto results = sink->Results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].result, Kx::EKX_FAILED);
    EXPECT_EQ(storeA->applied[1].second, Kx::EKX_FAILED); // the store left it out
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(Commit, AbandonAtConnectionLoss)
{
    world.onApply = [&](TestFolder*, CKxOperItem*) {
        return world.applied.size() == 2 ? Kx::EKX_CONNECTION_LOST : Kx::EKX_NOT_IMPLEMENTED;
    };
    CKxManageContext* ctx = QueueAdds(4);
    // Unlike EKX_FAILED, a lost connection ends the batch and becomes the answer of the whole
    // commit.
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CONNECTION_LOST);
    EXPECT_EQ(world.applied.size(), 2u);
    ASSERT_EQ(storeA->applied.size(), 4u);
    // Index 1 is the item that met the loss. Items 3 and 4 never ran, yet the store is given the
    // same code for them.
    for (size_t j = 1; j < 4; ++j)
        EXPECT_EQ(storeA->applied[j].second, Kx::EKX_CONNECTION_LOST);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(Commit, AFailedWriteIsReportedAsTheItemsFailure)
{
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        folderA->DeferResults = deferred;
        sink->events.clear();
        // The index counts from 0, so this fails the write of the second of the two items. It is
        // set anew for each round.
        storeA->failWriteAt = {1};
        CKxManageContext* ctx = QueueAdds(2);
        EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
        auto results = sink->Results();
        // Deferred: one report per item; otherwise the success told first is
        // followed by the failure.
        ASSERT_EQ(results.size(), deferred ? 2u : 3u);
        // Not deferred, the three reports are item 1 good, item 2 good, item 2 failed; deferred
        // they are item 1 good, item 2 failed. The failure is last in both.
        EXPECT_EQ(results.back().result, Kx::EKX_DATABASE_ERROR);
        EXPECT_EQ(results[0].result, Kx::KX_OK);
        ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
    }
    // The immediate path answers the failure.
    storeA->failWriteAt = {0};
    EXPECT_EQ(folderA->AddObject(nullptr, Template(), 0), Kx::EKX_DATABASE_ERROR);
}

TEST_F(Commit, LockedDeviceRefusesChangeSets)
{
    CKxPtr<FakeDeviceAccess> device(new FakeDeviceAccess());
    // The lock is taken on another thread so that the commit below meets a lock its own thread did
    // not take. The join makes sure it is held by then, and nothing unlocks it when the thread
    // ends.
    std::thread holder([&] { EXPECT_EQ(device->Lock(), Kx::KX_OK); });
    holder.join();
    ASSERT_EQ(folderA->SetInterface(IID_IKxDeviceAccess, static_cast<IKxDeviceAccess*>(device.Get())), Kx::KX_OK);
    // Queuing still works while the device is locked; the refusal comes at the commit, before the
    // sink hears even the first progress value.
    CKxManageContext* ctx = QueueAdds(1);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_DEVICE_LOCKED);
    EXPECT_TRUE(sink->events.empty());
    EXPECT_EQ(folderA->AddObject(nullptr, Template(), 0), Kx::EKX_DEVICE_LOCKED);
    EXPECT_TRUE(world.applied.empty());
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

// --- copies and moves into another storage -----------------------------------------

class CrossStorage : public Commit {
protected:
    void SetUp() override
    {
        // Seven children: 1 to 3 and 21 to 23 serve as two separate groups to transfer, and 4
        // stays free for an update in the same batch.
        for (uint64_t n : {1, 2, 3, 4, 21, 22, 23})
            AddChild(folderA, n);
        Load(folderA);
    }
    CKxManageContext* QueueTransfers(bool move, int count, uint64_t first = 1)
    {
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        for (uint64_t n = first; n < first + static_cast<uint64_t>(count); ++n) {
            // Nothing is transferred yet: the calls only queue ids first to first + count - 1, and
            // the commit carries them out.
            const Kx::Result r = move ? folderA->MoveObject(ctx, TestId(n), folderB, 0, nullptr)
                                      : folderA->CopyObject(ctx, TestId(n), folderB, 0, nullptr);
            EXPECT_EQ(r, Kx::KX_OK);
        }
        return ctx;
    }
    Kx::Guid idB() { Kx::Guid id; EXPECT_EQ(folderB->GetOid(&id), Kx::KX_OK); return id; }
    Kx::Guid idA() { Kx::Guid id; EXPECT_EQ(folderA->GetOid(&id), Kx::KX_OK); return id; }
};

TEST_F(CrossStorage, TheEngineGetsTheShareOfTheBatch)
{
    // The share is the transfers' part of the batch in percent: three copies and one update give 3
    // of 4, or 75, and three copies alone give 100. The second case starts at item 21, so it
    // copies other items than the first.
    struct Case {
        bool withUpdate;
        uint8_t share;
        uint64_t first;
    } cases[] = {{true, 75, 1}, {false, 100, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        engine->copyCalls.clear();
        CKxManageContext* ctx = QueueTransfers(false, 3, c.first);
        if (c.withUpdate) {
            CKxPtr<IKxObject> one;
            ASSERT_EQ(folderA->GetObject(TestId(4), one.ResetForOutput()), Kx::KX_OK);
            ASSERT_EQ(folderA->UpdateObject(ctx, one), Kx::KX_OK);
        }
        EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
        ASSERT_EQ(engine->copyCalls.size(), 1u);
        EXPECT_EQ(engine->copyCalls[0].share, c.share);
        EXPECT_EQ(engine->copyCalls[0].start, 0);
        EXPECT_FALSE(engine->copyCalls[0].move);
        EXPECT_EQ(engine->copyCalls[0].ids,
                  (std::vector<Kx::Guid>{TestId(c.first), TestId(c.first + 1), TestId(c.first + 2)}));
        ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
    }
    // Two rounds of three copies arrived in folderB, while folderA keeps all seven because copies
    // leave their sources.
    EXPECT_EQ(world.children[idB()].size(), 6u);
    EXPECT_EQ(world.children[idA()].size(), 7u);
}

TEST_F(CrossStorage, AFailedMoveDeletesExactlyTheSourcesThatArrived)
{
    int adds = 0;
    world.onApply = [&](TestFolder* f, CKxOperItem* item) {
        Kx::Guid id;
        EXPECT_EQ(f->GetOid(&id), Kx::KX_OK);
        // The hook sees the operations of both folders, so the id check is needed to count only
        // adds that arrive in folderB. The third such add loses the connection.
        if (id == idB() && item->Kind() == Kx::kOperAdd && ++adds == 3)
            return Kx::EKX_CONNECTION_LOST;
        return Kx::EKX_NOT_IMPLEMENTED;
    };
    CKxManageContext* ctx = QueueTransfers(true, 3);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CONNECTION_LOST);
    // The commit fails, but the sources of the two items that did arrive are still deleted;
    // otherwise these would exist in both folders.
    EXPECT_FALSE(world.Holds(idA(), TestId(1)));
    EXPECT_FALSE(world.Holds(idA(), TestId(2)));
    EXPECT_TRUE(world.Holds(idA(), TestId(3)));
    EXPECT_EQ(world.children[idB()].size(), 2u);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(CrossStorage, ACancelledMoveKeepsTheSourceCutShort)
{
    int moved = 0;
    sink->answer = [&](const SinkEvent& e) {
        // Only successful "moved" reports count, so the cancel falls on the second item that
        // really arrived.
        return e.what == "moved" && e.result >= 0 && ++moved == 2 ? Kx::EKX_CANCELLED : Kx::KX_OK;
    };
    CKxManageContext* ctx = QueueTransfers(true, 3);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::EKX_CANCELLED);
    EXPECT_FALSE(world.Holds(idA(), TestId(1)));
    // Reported moved when the cancel came: it counts as moved, its source goes.
    EXPECT_FALSE(world.Holds(idA(), TestId(2)));
    EXPECT_TRUE(world.Holds(idA(), TestId(3))); // cut short: its source stays
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(CrossStorage, ASuccessfulMoveDeletesTheSourcesInTheLoop)
{
    CKxManageContext* ctx = QueueTransfers(true, 2);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_FALSE(world.Holds(idA(), TestId(1)));
    EXPECT_FALSE(world.Holds(idA(), TestId(2)));
    EXPECT_TRUE(world.Holds(idA(), TestId(3)));
    int movedOk = 0;
    for (auto& e : sink->Results())
        movedOk += e.what == "moved" && e.result == 0;
    EXPECT_EQ(movedOk, 2);
    EXPECT_EQ(sink->Progress().back(), 100u);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(CrossStorage, AFolderWhoseChildrenDidNotAllArriveKeepsItsSubtree)
{
    auto sub = AddChild(folderA, 10, true);
    AddChild(static_cast<TestFolder*>(sub.Get()), 11);
    AddChild(static_cast<TestFolder*>(sub.Get()), 12);
    Load(folderA);
    Load(static_cast<TestFolder*>(sub.Get()));
    // The add of the folder brings its children along, and a failing child does not end that add,
    // so the commit can answer success with item 12 left behind.
    folderB->CopyChildrenOnAdd = true;
    folderB->ContinueOnChildError = true;
    world.onApply = [&](TestFolder*, CKxOperItem* item) {
        return item->Kind() == Kx::kOperAdd && item->ObjectId() == TestId(12) ? Kx::EKX_FAILED
                                                                             : Kx::EKX_NOT_IMPLEMENTED;
    };
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(folderA->MoveObject(ctx, TestId(10), folderB, 0, nullptr), Kx::KX_OK);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    // Since 12 did not arrive, the whole source subtree stays, including 11, whose own add was not
    // made to fail. Deleting folder 10 would have lost the only copy of 12.
    EXPECT_TRUE(world.Holds(idA(), TestId(10)));
    EXPECT_TRUE(world.Holds(TestId(10), TestId(11)));
    EXPECT_TRUE(world.Holds(TestId(10), TestId(12)));
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

} // namespace
