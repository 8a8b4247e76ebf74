// The storage session's queues and walk, the fixed-set store's rules, and
// the engine object's two property layers and sinks.

#include "FakeDatabase.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxObjectStorageStatic.h"
#include "KxPropInfo.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxTestCommitSink.h"
#include "KxVariant.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>
#include <set>

using namespace KxTest;

namespace {

CKxPtr<TestItem> MakeItem(const Kx::Guid& id, const Kx::Guid& parent = Kx::Guid())
{
    CKxPtr<TestItem> item(new TestItem());
    EXPECT_EQ(item->SetOid(id), Kx::KX_OK);
    EXPECT_EQ(item->SetPid(parent), Kx::KX_OK);
    return item;
}

CKxPtr<IKxGuidList> SessionIds(IKxStorageSession* s, uint32_t kind)
{
    CKxPtr<IKxGuidList> list;
    EXPECT_EQ(s->GetIds(list.ResetForOutput(), kind), Kx::KX_OK);
    return list;
}

TEST(StorageSession, WalkMarksSeenIdsAndLeavesTheRestUnseen)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    for (uint64_t i = 0; i < 5; ++i)
        s->AddStoredChild(TestId(i));
    s->AddDeletedId(TestId(50));
    EXPECT_TRUE(s->IsKnownObject(TestId(1)));
    EXPECT_TRUE(s->IsKnownObject(TestId(50))) << "an id the store marks deleted is known";
    EXPECT_FALSE(s->IsKnownObject(TestId(60)));
    CKxPtr<IKxGuidList> unseen;
    ASSERT_EQ(s->GetUnseenIds(unseen.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(unseen->GetCount(), 4u);
    EXPECT_FALSE(unseen->Contains(TestId(1)));
    // Keeping or re-adding a listed child lists it once.
    CKxPtr<TestItem> again = MakeItem(TestId(2));
    EXPECT_EQ(s->KeepObject(again), Kx::KX_OK);
    EXPECT_EQ(s->AddObject(again, 0), Kx::KX_OK);
    EXPECT_EQ(s->GetKnownCount(), 5u);
}

// The ids a store lists at open, given as they come or as ids the store
// holds once each (whose look-up sets are made only when first asked): both
// answer alike, whatever is asked first.
TEST(StorageSession, StoredChildrenAnswerAlikeWhateverIsAskedFirst)
{
    // One id repeated: a store that promised otherwise still lists it once.
    const std::vector<Kx::Guid> stored = {TestId(0), TestId(1), TestId(2), TestId(3), TestId(4), TestId(2)};
    for (const bool distinct : {false, true}) {
        SCOPED_TRACE(distinct);
        const auto open = [&] {
            CKxPtr<CKxStorageSession> s(new CKxStorageSession());
            if (distinct)
                s->AddDistinctStoredChildren(stored);
            else
                s->AddStoredChildren(stored);
            return s;
        };
        const auto unseenCount = [](CKxStorageSession* s) {
            CKxPtr<IKxGuidList> unseen;
            EXPECT_EQ(s->GetUnseenIds(unseen.ResetForOutput()), Kx::KX_OK);
            return unseen ? unseen->GetCount() : 99u;
        };
        // Unseen asked before anything else: every stored child.
        CKxPtr<CKxStorageSession> first = open();
        EXPECT_EQ(unseenCount(first), 5u);
        EXPECT_TRUE(first->IsKnownObject(TestId(3)));
        EXPECT_EQ(unseenCount(first), 4u);
        EXPECT_EQ(first->GetKnownCount(), 5u);
        // Expected ids cleared before the walk stay cleared; the known ones stay known.
        CKxPtr<CKxStorageSession> served = open();
        ASSERT_EQ(served->ClearExpectedIds(), Kx::KX_OK);
        EXPECT_TRUE(served->IsKnownObject(TestId(1)));
        EXPECT_FALSE(served->IsKnownObject(TestId(9)));
        EXPECT_EQ(unseenCount(served), 0u);
        EXPECT_EQ(served->GetKnownCount(), 5u);
        // A new child joins the list after the stored ones; a stored one
        // taken out leaves it.
        CKxPtr<CKxStorageSession> walked = open();
        EXPECT_EQ(walked->AddObject(MakeItem(TestId(7)), 0), Kx::KX_OK);
        walked->RemoveKnownIds({TestId(0)});
        EXPECT_EQ(walked->GetKnownCount(), 5u);
        Kx::Guid last;
        ASSERT_EQ(walked->GetKnownId(4, &last), Kx::KX_OK);
        EXPECT_EQ(last, TestId(7));
        EXPECT_FALSE(walked->IsKnownId(TestId(0)));
        EXPECT_EQ(unseenCount(walked), 5u) << "stored 1-4 and the one taken out stay unseen until the walk sees them";
    }
}

// A walk that meets the stored children in their order is followed ahead
// and answered from the list while the list holds each id once; one that
// skips, goes back, repeats or meets new ids, or a list with a repeat (a
// store that broke its promise), answers exactly as any other.
TEST(StorageSession, WalkOrderDoesNotChangeTheAnswers)
{
    constexpr uint64_t kStored = 40;
    std::vector<Kx::Guid> stored;
    for (uint64_t i = 0; i < kStored; ++i)
        stored.push_back(TestId(i));
    struct Walk {
        const char* name;
        std::vector<uint64_t> order; // ids >= 100 are not stored
    };
    std::vector<Walk> walks = {{"in order", {}}, {"skips", {}}, {"backwards", {}}, {"mixed", {}}};
    for (uint64_t i = 0; i < kStored; ++i) {
        walks[0].order.push_back(i);
        if (i % 5 != 2)
            walks[1].order.push_back(i);
        walks[2].order.push_back(kStored - 1 - i);
        walks[3].order.push_back(i);
        if (i % 7 == 3) {
            walks[3].order.push_back(100 + i); // a new child
            walks[3].order.push_back(i);       // met twice
            walks[3].order.push_back(i / 2);   // an earlier one again
        }
    }
    for (const Walk& walk : walks) {
        // With a repeated id, and with the expected ids cleared first (an
        // enumeration served from the store).
        for (const bool repeat : {false, true}) {
            for (const bool cleared : {false, true}) {
                SCOPED_TRACE(walk.name);
                SCOPED_TRACE(repeat);
                SCOPED_TRACE(cleared);
                CKxPtr<CKxStorageSession> s(new CKxStorageSession());
                std::vector<Kx::Guid> listed = stored;
                if (repeat)
                    listed.push_back(TestId(5));
                s->AddDistinctStoredChildren(listed);
                if (cleared) {
                    ASSERT_EQ(s->ClearExpectedIds(), Kx::KX_OK);
                }
                std::set<Kx::Guid> seen;
                for (const uint64_t n : walk.order) {
                    EXPECT_EQ(s->IsKnownObject(TestId(n)), n < kStored) << n;
                    seen.insert(TestId(n));
                }
                EXPECT_EQ(s->GetKnownCount(), kStored);
                CKxPtr<IKxGuidList> unseen;
                ASSERT_EQ(s->GetUnseenIds(unseen.ResetForOutput()), Kx::KX_OK);
                size_t expected = 0;
                for (const Kx::Guid& id : stored) {
                    const bool left = !cleared && seen.count(id) == 0;
                    EXPECT_EQ(unseen->Contains(id), left);
                    expected += left ? 1 : 0;
                }
                EXPECT_EQ(unseen->GetCount(), expected);
            }
        }
    }
}

TEST(StorageSession, QueueRulesForAddUpdateDeleteAndDeletedIds)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    CKxPtr<TestItem> a = MakeItem(TestId(1));
    CKxPtr<TestItem> a2 = MakeItem(TestId(1));
    ASSERT_EQ(s->AddObject(a, 0), Kx::KX_OK);
    ASSERT_EQ(s->UpdateObject(a2, 7), Kx::KX_OK);
    ASSERT_EQ(s->Operations().size(), 1u) << "an update of a queued add keeps one add";
    EXPECT_EQ(s->Operations()[0]->Kind(), static_cast<uint32_t>(Kx::kOperAdd));
    EXPECT_EQ(s->Operations()[0]->Replacement(), static_cast<IKxObject*>(a2.Get()));
    ASSERT_EQ(s->DeleteObject(TestId(1), 3), Kx::KX_OK);
    EXPECT_EQ(SessionIds(s, Kx::kSessionAddedIds)->GetCount(), 0u) << "the add is taken back";
    EXPECT_EQ(s->Operations().size(), 1u);
    ASSERT_EQ(s->DeleteObject(TestId(2), 0), Kx::KX_OK);
    EXPECT_EQ(SessionIds(s, Kx::kSessionDeletedIds)->GetCount(), 1u);
    s->AddDeletedId(TestId(9));
    EXPECT_EQ(s->UpdateObject(MakeItem(TestId(9)), 0), Kx::KX_OK);
    EXPECT_EQ(SessionIds(s, Kx::kSessionUpdatedIds)->GetCount(), 0u) << "an update of a deleted id does nothing";
}

// How many references an object has (taken and given back once to read it).
uint32_t References(IKxObject* object)
{
    object->AddRef();
    return object->Release();
}

// Operation items are made in blocks the session hands out again once no
// item lives in them: an item still queued outside the parent's list keeps
// its block, and every item lets go of its object when it goes.
TEST(StorageSession, QueuedItemsKeepTheirContentAcrossBlockReuseAndLetGoOfTheirObjects)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    s->SetParentId(TestId(100));
    CKxPtr<TestItem> outside = MakeItem(TestId(900), TestId(200));
    ASSERT_EQ(s->AddObject(outside, 0), Kx::KX_OK);
    // Enough items to fill several blocks of growing size, twice.
    constexpr uint64_t kItems = 1500;
    std::vector<CKxPtr<TestItem>> items;
    const auto queue = [&](uint64_t from) {
        for (uint64_t i = from; i < from + kItems; ++i) {
            items.push_back(MakeItem(TestId(i), TestId(100)));
            ASSERT_EQ(s->AddObject(items.back(), 0), Kx::KX_OK);
        }
        ASSERT_EQ(s->Operations().size(), kItems);
        for (uint64_t i = 0; i < kItems; ++i) {
            ASSERT_EQ(s->Operations()[i]->ObjectId(), TestId(from + i));
            ASSERT_EQ(s->Operations()[i]->Object(), static_cast<IKxObject*>(items[from + i].Get()));
        }
    };
    queue(0);
    const uint32_t queued = References(items[0]);
    s->ClearOperations();
    EXPECT_EQ(References(items[0]), queued - 1) << "the cleared operation lets go of its object";
    queue(kItems);
    ASSERT_EQ(s->OutsideOperations().size(), 1u);
    EXPECT_EQ(s->OutsideOperations()[0]->ObjectId(), TestId(900)) << "the outside item kept its block";
    EXPECT_EQ(s->OutsideOperations()[0]->Object(), static_cast<IKxObject*>(outside.Get()));
    ASSERT_EQ(s->Clear(), Kx::KX_OK);
    EXPECT_EQ(References(items.front()), 1u) << "only the test holds the object after Clear";
    EXPECT_EQ(References(items.back()), 1u);
    EXPECT_EQ(References(outside), 1u);
    // After Clear the blocks are handed out again from the start.
    items.clear();
    queue(0);
}

// An item queued outside the parent's list can outlive many clears of the
// list (a store that applies only the list): the places of the cleared items
// are handed out again, so a long-lived session holds no more item memory
// than its most items alive at once.
TEST(StorageSession, ItemPlacesAreReusedWhileAnOutsideItemLives)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    s->SetParentId(TestId(100));
    CKxPtr<TestItem> outside = MakeItem(TestId(900), TestId(200));
    ASSERT_EQ(s->AddObject(outside, 0), Kx::KX_OK);
    constexpr uint64_t kRounds = 50;
    constexpr uint64_t kPerRound = 100;
    std::set<const void*> places;
    for (uint64_t round = 0; round < kRounds; ++round) {
        for (uint64_t i = 0; i < kPerRound; ++i)
            ASSERT_EQ(s->AddObject(MakeItem(TestId(1000 + round * kPerRound + i), TestId(100)), 0), Kx::KX_OK);
        for (const auto& item : s->Operations())
            places.insert(item.get());
        s->ClearOperations();
    }
    EXPECT_LE(places.size(), 2 * kPerRound) << "cleared items' places are reused";
    ASSERT_EQ(s->OutsideOperations().size(), 1u);
    EXPECT_EQ(s->OutsideOperations()[0]->ObjectId(), TestId(900));
    EXPECT_EQ(s->OutsideOperations()[0]->Object(), static_cast<IKxObject*>(outside.Get()));
    // The outside list emptied on its own (as a store that applies it does),
    // then a new item: it takes a free place, never a live one.
    s->OutsideOperations().clear();
    ASSERT_EQ(s->AddObject(MakeItem(TestId(5), TestId(100)), 0), Kx::KX_OK);
    ASSERT_EQ(s->AddObject(MakeItem(TestId(6), TestId(100)), 0), Kx::KX_OK);
    ASSERT_EQ(s->Operations().size(), 2u);
    EXPECT_NE(s->Operations()[0].get(), s->Operations()[1].get());
    EXPECT_EQ(s->Operations()[0]->ObjectId(), TestId(5));
    EXPECT_EQ(s->Operations()[1]->ObjectId(), TestId(6));
}

#if defined(__SANITIZE_ADDRESS__)
// An operation item read after it went is caught by AddressSanitizer, as it
// would be had the item its own heap allocation: after a clear that frees
// its place for the next item, and after one that hands the blocks out
// again from the start.
TEST(StorageSessionDeathTest, ItemUsedAfterItWentIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool outsideLives : {true, false}) {
        SCOPED_TRACE(outsideLives);
        CKxPtr<CKxStorageSession> s(new CKxStorageSession());
        s->SetParentId(TestId(100));
        if (outsideLives) {
            ASSERT_EQ(s->AddObject(MakeItem(TestId(900), TestId(200)), 0), Kx::KX_OK);
        }
        ASSERT_EQ(s->AddObject(MakeItem(TestId(1), TestId(100)), 0), Kx::KX_OK);
        ASSERT_EQ(s->AddObject(MakeItem(TestId(2), TestId(100)), 0), Kx::KX_OK);
        const CKxOperItem* gone = s->Operations()[1].get();
        s->ClearOperations();
        EXPECT_DEATH(
            {
                volatile uint32_t kind = gone->Kind();
                (void)kind;
            },
            "use-after-poison");
    }
}
#endif

TEST(StorageSession, ParentFilterSendsOtherParentsOutside)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    s->SetParentId(TestId(100));
    ASSERT_EQ(s->AddObject(MakeItem(TestId(1), TestId(200)), 0), Kx::KX_OK);
    CKxPtr<IKxObject> found;
    EXPECT_EQ(s->GetObject(TestId(1), found.ResetForOutput(), nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(SessionIds(s, Kx::kSessionKnownIds)->GetCount(), 0u);
    EXPECT_EQ(s->GetPendingCount(false), 1u);
    CKxPtr<IKxObjectList> outside;
    ASSERT_EQ(s->GetOutsideObjects(outside.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(outside->GetCount(), 1u);
}

TEST(StorageSession, CancelledStateRefusesQueuingButStillQueuesDeletes)
{
    CKxPtr<RecordingReceiver> rx(new RecordingReceiver());
    rx->cancelAtCall = 0;
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    s->SetEnumeratorNtf(rx.Get());
    s->IsKnownObject(TestId(1));
    EXPECT_TRUE(s->IsCancelled());
    EXPECT_EQ(s->AddObject(MakeItem(TestId(2)), 0), Kx::EKX_CANCELLED);
    EXPECT_EQ(s->KeepObject(MakeItem(TestId(2))), Kx::EKX_CANCELLED);
    EXPECT_EQ(s->DeleteObject(TestId(3), 0), Kx::KX_OK);
    EXPECT_EQ(s->ResetProgress(), Kx::KX_OK);
    EXPECT_EQ(s->AddObject(MakeItem(TestId(2)), 0), Kx::KX_OK);
}

// What a walk asks of a session goes through its interface, not its class:
// the known ids set through it replace the session's; a cancel answered to
// the walk progress shows through it; the prefetch hints change no answer.
TEST(StorageSession, TheHintsAndTheCancelAnswerThroughTheInterface)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    IKxStorageSession* const session = s.Get();
    CKxPtr<TestItem> added = MakeItem(TestId(1));
    ASSERT_EQ(session->AddObject(added, 0), Kx::KX_OK);

    CKxPtr<CKxGuidList> known(new CKxGuidList());
    ASSERT_EQ(known->Add(TestId(8)), Kx::KX_OK);
    ASSERT_EQ(known->Add(TestId(7)), Kx::KX_OK);
    s->AddStoredChild(TestId(5));
    ASSERT_EQ(session->SetKnownIds(known), Kx::KX_OK);
    ASSERT_EQ(session->GetKnownCount(), 2u);
    Kx::Guid first;
    ASSERT_EQ(session->GetKnownId(0, &first), Kx::KX_OK);
    EXPECT_EQ(first, TestId(8)) << "the list's order is kept";

    for (const Kx::Guid& id : {TestId(1), TestId(8), TestId(99)}) {
        session->PrefetchChild(id);
        session->PrefetchChildObject(id);
    }
    CKxPtr<IKxObject> got;
    ASSERT_EQ(session->GetObject(TestId(1), got.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(got.Get(), static_cast<IKxObject*>(added.Get()));
    EXPECT_EQ(session->GetKnownCount(), 2u);

    CKxPtr<RecordingReceiver> rx(new RecordingReceiver());
    rx->cancelAtCall = 0;
    s->SetEnumeratorNtf(rx.Get());
    EXPECT_FALSE(session->IsCancelled());
    session->IsKnownObject(TestId(8));
    EXPECT_TRUE(session->IsCancelled());
}

// The queue view a commit works through is the session's own queue: the
// operations in the order queued, the resources queued with them, the
// receiver the session reports the commit to. It is not counted (the
// commit holds the session), and nothing gives a view of no session.
TEST(StorageSession, TheQueueViewIsTheSessionsOwnQueue)
{
    EXPECT_EQ(Kx::SessionQueueOf(nullptr), nullptr);
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    IKxStorageSession* const session = s.Get();
    const uint32_t references = s->RefCountForTest();
    IKxSessionQueue* const queue = Kx::SessionQueueOf(session);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(s->RefCountForTest(), references);

    CKxPtr<TestItem> added = MakeItem(TestId(1));
    ASSERT_EQ(session->AddObject(added, 0), Kx::KX_OK);
    ASSERT_EQ(session->DeleteObject(TestId(2), 0), Kx::KX_OK);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(session->AddResource(TestId(1), TestId(70), 3, bytes, Kx::Guid()), Kx::KX_OK);
    EXPECT_EQ(&queue->Operations(), &s->Operations());
    ASSERT_EQ(queue->Operations().size(), 2u);
    EXPECT_EQ(queue->Operations()[0]->Kind(), Kx::kOperAdd);
    EXPECT_EQ(queue->Operations()[0]->Object(), static_cast<IKxObject*>(added.Get()));
    EXPECT_EQ(queue->Operations()[1]->Kind(), Kx::kOperDelete);
    EXPECT_EQ(queue->Operations()[1]->ObjectId(), TestId(2));
    ASSERT_EQ(queue->Resources().size(), 1u);
    EXPECT_EQ(queue->Resources()[0]->resourceId, TestId(70));

    CKxPtr<KxTest::QuietCommitSink> sink(new KxTest::QuietCommitSink());
    queue->SetManagerNtf(sink);
    CKxPtr<IKxObjectManagerNtf> told;
    ASSERT_EQ(session->GetManagerNtf(told.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(told.Get(), static_cast<IKxObjectManagerNtf*>(sink.Get()));
}

TEST(StorageSession, ResourcesPathsAndChangeOfId)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(s->AddResource(TestId(1), TestId(70), 3, bytes, Kx::Guid()), Kx::KX_OK);
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(s->GetResourceStream(TestId(1), TestId(70), 2, stream.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(s->ChangeObjectId(TestId(1), TestId(2)), Kx::KX_OK) << "a queued resource alone is re-keyed";
    ASSERT_EQ(s->GetResourceStream(TestId(2), TestId(70), 1, stream.ResetForOutput()), Kx::KX_OK);
    uint8_t back[3] = {};
    uint32_t len = 3;
    ASSERT_EQ(stream->Read(&len, back, 0), Kx::KX_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(s->ChangeObjectId(TestId(8), TestId(9)), Kx::EKX_NOT_FOUND);

    Kx::Guid id = TestId(5);
    EXPECT_EQ(s->AddPath(u"/a/b", &id, false), Kx::EKX_NOT_SUPPORTED);
    s->EnablePathTable(true);
    ASSERT_EQ(s->AddPath(u"/a/b", &id, false), Kx::KX_OK);
    Kx::Guid found;
    EXPECT_EQ(s->FindIdByPath(u"/a/B", &found), Kx::EKX_NOT_FOUND) << "paths compare exactly";
    ASSERT_EQ(s->FindIdByPath(u"/a/b", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(5));

    // Paths filed after a look-up are found too; a path or id filed twice
    // answers its first entry; a change of id and an emptied table are seen
    // by the next look-up.
    const auto pathOf = [&](const Kx::Guid& of) {
        CKxPtr<IKxString> text;
        if (s->FindPathById(of, text.ResetForOutput()) != Kx::KX_OK || !text)
            return std::u16string(u"<none>");
        return std::u16string(text->GetBuffer(), text->GetLength());
    };
    ASSERT_EQ(s->AddPathWithId(TestId(6), u"/a/c"), Kx::KX_OK);
    ASSERT_EQ(s->AddPathWithId(TestId(7), u"/a/b"), Kx::KX_OK);
    ASSERT_EQ(s->AddPathWithId(TestId(6), u"/a/d"), Kx::KX_OK);
    ASSERT_EQ(s->FindIdByPath(u"/a/c", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(6));
    ASSERT_EQ(s->FindIdByPath(u"/a/b", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(5)) << "the first entry of a path answers";
    EXPECT_EQ(pathOf(TestId(7)), u"/a/b");
    EXPECT_EQ(pathOf(TestId(6)), u"/a/c") << "the first entry of an id answers";
    ASSERT_EQ(s->ChangeObjectId(TestId(5), TestId(8)), Kx::KX_OK);
    ASSERT_EQ(s->FindIdByPath(u"/a/b", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(8));
    EXPECT_EQ(pathOf(TestId(5)), u"<none>");
    EXPECT_EQ(pathOf(TestId(8)), u"/a/b");
    ASSERT_EQ(s->AddPathWithId(TestId(9), u"/a/e"), Kx::KX_OK);
    EXPECT_EQ(pathOf(TestId(9)), u"/a/e");
    s->ClearPaths();
    EXPECT_EQ(s->FindIdByPath(u"/a/c", &found), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(pathOf(TestId(9)), u"<none>");
    ASSERT_EQ(s->AddPathWithId(TestId(10), u"/a/c"), Kx::KX_OK);
    ASSERT_EQ(s->FindIdByPath(u"/a/c", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(10));
}

// A store owned by a plain engine object, outside any engine.
class StaticStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = MakeItem(TestId(1000));
        store = new CKxObjectStorageStatic();
        ASSERT_EQ(store->Initialize(static_cast<IKxObject*>(owner.Get()), TestId(1000), false, false, false),
                  Kx::KX_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(store->Close(), Kx::KX_OK);
        store.Release();
    }
    Kx::Result Commit(std::initializer_list<CKxPtr<TestItem>> adds)
    {
        CKxPtr<IKxStorageSession> s;
        Kx::CheckResult(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()));
        for (auto& a : adds)
            EXPECT_EQ(s->AddObject(a, 0), Kx::KX_OK);
        const Kx::Result r = store->CommitSession(s, true);
        EXPECT_EQ(store->CloseSession(s), Kx::KX_OK);
        return r;
    }
    CKxPtr<TestItem> owner;
    CKxPtr<CKxObjectStorageStatic> store;
};

TEST_F(StaticStore, SameIdAddedTwiceIsAnUpdateAndUnseenChildrenAreReleased)
{
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    ASSERT_EQ(store->AddNotify(TestId(1000), sink.Get()), Kx::KX_OK);
    ASSERT_EQ(Commit({MakeItem(TestId(1), TestId(1000)), MakeItem(TestId(2), TestId(1000))}), Kx::KX_OK);
    ASSERT_EQ(Commit({MakeItem(TestId(1), TestId(1000))}), Kx::KX_OK);
    EXPECT_EQ(sink->added.size(), 2u);
    EXPECT_EQ(sink->updated, std::vector<Kx::Guid>{TestId(1)});
    EXPECT_EQ(store->GetChildCount(TestId(1000)), 2u);

    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, s.ResetForOutput()), Kx::KX_OK);
    s->IsKnownObject(TestId(2));
    ASSERT_EQ(store->ReleaseSessionObjects(s), Kx::KX_OK);
    EXPECT_EQ(sink->deleted, std::vector<Kx::Guid>{TestId(1)});
    EXPECT_EQ(s->GetKnownCount(), 1u);
    ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
    // The last sink of an id goes; the entry stays and calls nobody.
    EXPECT_EQ(store->RemoveNotify(TestId(1000), sink.Get()), Kx::KX_OK);
    EXPECT_EQ(store->RemoveNotify(TestId(1000), sink.Get()), Kx::KX_OK);
    EXPECT_EQ(store->RemoveNotify(TestId(5), sink.Get()), Kx::EKX_NOT_FOUND);
}

// Commits of a few adds each (one object at a time through a manage
// session, or a refresh committed in small batches) grow the set by
// doubling: making room for exactly the adds at hand would move every held
// object again on each commit.
TEST_F(StaticStore, ManySmallCommitsGrowTheSetGeometrically)
{
    constexpr uint64_t kCommits = 2000;
    size_t moves = 0;
    std::optional<size_t> capacity = store->CapacityForTest();
    ASSERT_TRUE(capacity);
    for (uint64_t i = 0; i < kCommits; ++i) {
        ASSERT_EQ(Commit({MakeItem(TestId(i + 1), TestId(1000))}), Kx::KX_OK);
        if (store->CapacityForTest() != capacity)
            ++moves;
        capacity = store->CapacityForTest();
    }
    EXPECT_EQ(store->SizeForTest(), kCommits);
    // Doubling from one: 11 moves to reach 2,000; anything near one per commit is a fault.
    EXPECT_LE(moves, 40u);
}

// Removals one by one (a committed delete) and many at once (children a
// refresh did not see again) against a list as the model, with and without
// repeated ids (a store that keeps the objects' storage ids holds each
// added object, also under an id it already has): the rest keep their order
// and each id still finds its first object, through the store's compactions.
TEST(StaticStoreRemovals, RestKeepTheirOrderAndEachIdFindsItsFirstObject)
{
    for (const bool keepIds : {false, true}) {
        SCOPED_TRACE(keepIds);
        CKxPtr<TestItem> owner = MakeItem(TestId(1000));
        CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
        ASSERT_EQ(store->Initialize(static_cast<IKxObject*>(owner.Get()), TestId(1000), true, keepIds, false),
                  Kx::KX_OK);
        std::vector<CKxPtr<TestItem>> model;
        const auto commit = [&](const std::function<void(IKxStorageSession*)>& queue) {
            CKxPtr<IKxStorageSession> s;
            ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
            queue(s);
            ASSERT_EQ(store->CommitSession(s, true), Kx::KX_OK);
            ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
        };
        const auto expectModel = [&] {
            CKxPtr<IKxGuidList> ids;
            ASSERT_EQ(store->GetChildIds(TestId(1000), ids.ResetForOutput(), nullptr), Kx::KX_OK);
            ASSERT_EQ(ids->GetCount(), model.size());
            for (uint32_t i = 0; i < model.size(); ++i) {
                Kx::Guid id;
                ASSERT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
                ASSERT_EQ(id, Kx::OidOf(model[i].Get())) << i;
                const auto first = std::find_if(model.begin(), model.end(),
                                                [&](const auto& m) { return Kx::OidOf(m.Get()) == id; });
                CKxPtr<IKxObject> found;
                ASSERT_EQ(store->GetObject(id, found.ResetForOutput(), nullptr), Kx::KX_OK);
                ASSERT_EQ(found.Get(), static_cast<IKxObject*>(first->Get())) << i;
            }
        };
        // 60 ids, the first 20 twice over (a second object with the same id:
        // an update of the first unless ids repeat).
        for (const uint64_t from : {0u, 60u}) {
            commit([&](IKxStorageSession* s) {
                for (uint64_t n = from; n < from + (from ? 20 : 60); ++n) {
                    CKxPtr<TestItem> item = MakeItem(TestId(n % 60 + 1), TestId(1000));
                    EXPECT_EQ(s->AddObject(item, 0), Kx::KX_OK);
                    if (keepIds || n < 60)
                        model.push_back(item);
                    else
                        model[n % 60] = item;
                }
            });
        }
        expectModel();
        // Deletes one by one: every third id, each taking its first object.
        commit([&](IKxStorageSession* s) {
            for (uint64_t n = 1; n <= 60; n += 3) {
                EXPECT_EQ(s->DeleteObject(TestId(n), 0), Kx::KX_OK);
                model.erase(std::find_if(model.begin(), model.end(),
                                         [&](const auto& m) { return Kx::OidOf(m.Get()) == TestId(n); }));
            }
        });
        expectModel();
        // The ones a refresh does not see again leave together: all ids but 2 and 3.
        CKxPtr<IKxStorageSession> s;
        ASSERT_EQ(store->OpenSession(0, TestId(1000), nullptr, nullptr, s.ResetForOutput()), Kx::KX_OK);
        s->IsKnownObject(TestId(2));
        s->IsKnownObject(TestId(3));
        ASSERT_EQ(store->ReleaseSessionObjects(s), Kx::KX_OK);
        ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
        // Each id leaves once: with repeated ids, its first object goes.
        std::set<Kx::Guid> unseen;
        for (const auto& m : model)
            unseen.insert(Kx::OidOf(m.Get()));
        unseen.erase(TestId(2));
        unseen.erase(TestId(3));
        for (const Kx::Guid& id : unseen)
            model.erase(std::find_if(model.begin(), model.end(), [&](const auto& m) { return Kx::OidOf(m.Get()) == id; }));
        expectModel();
        // A removed id is gone; a new object of it is added at the end.
        CKxPtr<IKxObject> gone;
        EXPECT_EQ(store->GetObject(TestId(4), gone.ResetForOutput(), nullptr), Kx::EKX_NOT_FOUND);
        commit([&](IKxStorageSession* s) {
            CKxPtr<TestItem> item = MakeItem(TestId(4), TestId(1000));
            EXPECT_EQ(s->AddObject(item, 0), Kx::KX_OK);
            model.push_back(item);
        });
        expectModel();
        EXPECT_EQ(store->Close(), Kx::KX_OK);
    }
}

TEST_F(StaticStore, CommitAfterCloseIsCancelledAndLeavesTheOperations)
{
    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(s->AddObject(MakeItem(TestId(1)), 0), Kx::KX_OK);
    ASSERT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_EQ(store->CommitSession(s, true), Kx::EKX_CANCELLED);
    EXPECT_EQ(s->GetPendingCount(false), 1u);
    EXPECT_EQ(s->AddObject(MakeItem(TestId(2)), 0), Kx::EKX_CANCELLED) << "open sessions are cancelled";
    CKxPtr<IKxStorageSession> late;
    EXPECT_EQ(store->OpenManageSession(Kx::Guid(), late.ResetForOutput()), Kx::EKX_CANCELLED);
}

TEST_F(StaticStore, DescriptionsMergeTypeAndFormatRegistrations)
{
    const Kx::Guid T = TestId(1, 1), F = TestId(2, 2), X = TestId(3, 3);
    const Kx::PropKey shared{TestId(9, 9), 16}, onlyFormat{TestId(9, 9), 32};
    auto list = [&](std::initializer_list<std::pair<Kx::PropKey, const char*>> entries) {
        CKxPtr<CKxPropInfoList> l(new CKxPropInfoList());
        for (auto& [key, text] : entries)
            l->Add(key, 1, 30, 1, text, ~0ull, ~0ull, 0);
        return l;
    };
    auto description = [&](IKxPropInfoList* l, const Kx::PropKey& key) {
        CKxPtr<IKxPropInfo> info;
        if (Kx::Failed(l->GetPropInfo(key, info.ResetForOutput())))
            return std::string("-");
        CKxPtr<IKxString> text;
        EXPECT_EQ(info->GetDescription(text.ResetForOutput()), Kx::KX_OK);
        return std::string(text->ToUtf8());
    };
    EXPECT_EQ(store->SetPropInfoList(T, Kx::Guid(), list({{shared, "type"}})), Kx::KX_OK);
    EXPECT_EQ(store->SetPropInfoList(X, F, list({{shared, "xf"}, {onlyFormat, "xf"}})), Kx::KX_OK);
    CKxPtr<IKxPropInfoList> got;
    ASSERT_EQ(store->GetPropInfoList(T, F, got.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(description(got, shared), "type") << "the type list wins a key both describe";
    EXPECT_EQ(description(got, onlyFormat), "xf");
    EXPECT_EQ(store->SetPropInfoList(T, F, list({{onlyFormat, "tf"}})), Kx::KX_OK);
    EXPECT_EQ(store->SetPropInfoList(T, F, list({{onlyFormat, "ignored"}})), Kx::KX_OK);
    ASSERT_EQ(store->GetPropInfoList(T, F, got.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(description(got, onlyFormat), "tf");
    EXPECT_EQ(store->GetPropInfoList(Kx::Guid(), Kx::Guid(), got.ResetForOutput()), Kx::EKX_NOT_FOUND);
}

TEST(EngineObject, PropertiesInTwoLayersAndSinksHeldOnce)
{
    CKxPtr<TestItem> item = MakeItem(TestId(1));
    const Kx::PropKey key{TestId(7, 7), 16};
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetUInt32(42), Kx::KX_OK);
    CKxPtr<IKxVariant> out;
    // Without a database the own list's answer stands.
    EXPECT_EQ(item->SetPropertyImpl(key, v, 3), Kx::KX_OK);
    ASSERT_EQ(item->DeletePropertyImpl(key, 1), Kx::KX_OK);

    CKxPtr<FakeDatabase> db(new FakeDatabase());
    ASSERT_EQ(db->Open(Kx::Guid(), nullptr, 0, nullptr), Kx::KX_OK);
    ASSERT_EQ(db->SetProperty(TestId(1), key, v, 0), Kx::KX_OK);
    ASSERT_EQ(item->SetInterface(IID_IKxDatabase, static_cast<IKxDatabase*>(db.Get())), Kx::KX_OK);
    EXPECT_EQ(item->GetProperty(key, out.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND);
    ASSERT_EQ(item->GetPropertyImpl(key, out.ResetForOutput(), 3), Kx::KX_OK);
    uint32_t n = 0;
    ASSERT_EQ(out->GetUInt32(&n), Kx::KX_OK);
    EXPECT_EQ(n, 42u);
    CKxPtr<IKxGuidList> refs;
    ASSERT_EQ(item->GetReferences(refs.ResetForOutput(), 1), Kx::KX_OK);
    EXPECT_EQ(refs->GetCount(), 0u);

    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    IKxUnknown* asUnknown = static_cast<IKxObjectNotify*>(sink.Get());
    EXPECT_EQ(item->EnableNotifications(IID_IKxObjectNotify, asUnknown), Kx::KX_OK);
    EXPECT_EQ(item->EnableNotifications(IID_IKxObjectNotify, asUnknown), Kx::KX_OK);
    EXPECT_EQ(item->SinksOf(IID_IKxObjectNotify).size(), 1u);
    EXPECT_EQ(item->DisableNotifications(IID_IKxObjectNotify, asUnknown), Kx::KX_OK);
    EXPECT_EQ(item->SinksOf(IID_IKxObjectNotify).size(), 0u);
    EXPECT_EQ(item->EnableNotifications(IID_IKxDatabase, asUnknown), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(item->GetResourceStream(TestId(3), 0x01000000, stream.ResetForOutput(), 1), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(item->GetResourceIds(refs.ResetForOutput(), 5), Kx::EKX_INVALID_PARAMETER);
    ASSERT_EQ(item->Uninitialize(), Kx::KX_OK);
}

// An item that declares resources, as file objects do on Initialize.
class DeclaringItem : public TestItem {
public:
    Kx::Result Declare(const Kx::Guid& id, bool present) { return AddResourceItem(id, nullptr, present); }
};

std::set<Kx::Guid> SupportedOf(DeclaringItem* item)
{
    CKxPtr<IKxGuidList> list;
    EXPECT_EQ(item->GetSupportedResources(list.ResetForOutput()), Kx::KX_OK);
    std::set<Kx::Guid> ids;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        Kx::Guid id;
        EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
        ids.insert(id);
    }
    return ids;
}

// An object that never declared a resource nor served a sink answers empty
// lists and takes a disable as done; once it has declared some, they are
// listed, and an uninitialised object still names the resources its kind
// supports (only the declared items and the sinks go with it).
TEST(EngineObject, ResourcesAndSinksBeforeFirstUseAndAfterUninitialize)
{
    CKxPtr<DeclaringItem> item(new DeclaringItem());
    ASSERT_EQ(item->SetOid(TestId(1)), Kx::KX_OK);
    EXPECT_TRUE(SupportedOf(item).empty());
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(item->GetResourceIds(ids.ResetForOutput(), 4), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 0u);
    EXPECT_TRUE(item->SinksOf(IID_IKxObjectNotify).empty());
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    IKxUnknown* asUnknown = static_cast<IKxObjectNotify*>(sink.Get());
    EXPECT_EQ(item->DisableNotifications(IID_IKxObjectNotify, asUnknown), Kx::KX_OK);

    ASSERT_EQ(item->Declare(TestId(9, 1), true), Kx::KX_OK);
    ASSERT_EQ(item->Declare(TestId(9, 2), false), Kx::KX_OK);
    const std::set<Kx::Guid> declared{TestId(9, 1), TestId(9, 2)};
    EXPECT_EQ(SupportedOf(item), declared);
    ASSERT_EQ(item->EnableNotifications(IID_IKxObjectNotify, asUnknown), Kx::KX_OK);

    ASSERT_EQ(item->Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(SupportedOf(item), declared);
    EXPECT_TRUE(item->SinksOf(IID_IKxObjectNotify).empty());
    ASSERT_EQ(item->Declare(TestId(9, 1), true), Kx::KX_OK);
    EXPECT_EQ(SupportedOf(item), declared);
}

// Sinks registered, dropped and read from several threads while the object
// is uninitialised again and again: every reference the object took is let
// go exactly once (the sinks die with the test's last reference), and the
// reads see whole sets.
TEST(EngineObject, SinksChangedReadAndReleasedFromSeveralThreads)
{
    std::atomic<int> gone{0};
    struct Sink : RecordingNotify {
        explicit Sink(std::atomic<int>* g) : gone(g) {}
        ~Sink() override { ++*gone; }
        std::atomic<int>* gone;
    };
    CKxPtr<TestItem> item = MakeItem(TestId(1));
    std::vector<CKxPtr<Sink>> sinks;
    for (int i = 0; i < 4; ++i)
        sinks.emplace_back(new Sink(&gone));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            IKxUnknown* mine = static_cast<IKxObjectNotify*>(sinks[static_cast<size_t>(t)].Get());
            for (int i = 0; i < 2000; ++i) {
                EXPECT_EQ(item->EnableNotifications(IID_IKxObjectNotify, mine), Kx::KX_OK);
                EXPECT_LE(item->SinksOf(IID_IKxObjectNotify).size(), sinks.size());
                EXPECT_EQ(item->DisableNotifications(i % 2 ? IID_IKxObjectNotify : IID_IKxCommandNotify, mine),
                          Kx::KX_OK);
            }
        });
    threads.emplace_back([&] {
        while (!stop)
            EXPECT_EQ(item->Uninitialize(), Kx::KX_OK);
    });
    for (size_t t = 0; t < 4; ++t)
        threads[t].join();
    stop = true;
    threads.back().join();
    ASSERT_EQ(item->Uninitialize(), Kx::KX_OK);
    EXPECT_TRUE(item->SinksOf(IID_IKxObjectNotify).empty());
    sinks.clear();
    EXPECT_EQ(gone, 4);
}

} // namespace
