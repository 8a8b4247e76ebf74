// What the storage session holds per id (known, touched, held object,
// queued operations) stays independent: a change to one never leaks into
// another, whatever order the calls come in.

#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using namespace KxTest;

namespace {

// The objects of one case, by letter.
struct Steps {
    CKxPtr<CKxStorageSession> s{new CKxStorageSession()};
    std::map<char, CKxPtr<TestItem>> objects;

    IKxObject* Item(char tag, uint64_t id, uint64_t parent = 0)
    {
        CKxPtr<TestItem> item(new TestItem());
        EXPECT_EQ(item->SetOid(TestId(id)), Kx::KX_OK);
        EXPECT_EQ(item->SetPid(parent ? TestId(parent) : Kx::Guid()), Kx::KX_OK);
        objects[tag] = item;
        return item.Get();
    }
    IKxObject* Object(char tag) { return objects.at(tag).Get(); }
};

struct Operation {
    uint32_t kind;
    uint64_t id;
    bool operator==(const Operation&) const = default;
};

struct Case {
    const char* name;
    std::function<void(Steps&)> steps;
    std::vector<uint64_t> touched;
    // In list order; unset: not checked.
    std::optional<std::vector<uint64_t>> known;
    // Every id asked about, with the letter of the object the session hands
    // out for it, or 0 for none.
    std::vector<std::pair<uint64_t, char>> held;
    std::vector<Operation> operations;
};

std::vector<Kx::Guid> ListOf(IKxStorageSession* s, uint32_t kind)
{
    CKxPtr<IKxGuidList> list;
    EXPECT_EQ(s->GetIds(list.ResetForOutput(), kind), Kx::KX_OK);
    std::vector<Kx::Guid> ids;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        Kx::Guid id;
        EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
        ids.push_back(id);
    }
    return ids;
}

std::vector<Kx::Guid> IdsOf(const std::vector<uint64_t>& numbers)
{
    std::vector<Kx::Guid> ids;
    for (uint64_t n : numbers)
        ids.push_back(TestId(n));
    return ids;
}

void AddResourceFor(Steps& r, uint64_t id)
{
    const uint8_t byte = 1;
    EXPECT_EQ(r.s->AddResource(TestId(id), TestId(70), 1, &byte, Kx::Guid()), Kx::KX_OK);
}

constexpr uint32_t kNone = Kx::kOperNone;
constexpr uint32_t kAdd = Kx::kOperAdd;
constexpr uint32_t kUpdate = Kx::kOperUpdate;
constexpr uint32_t kDelete = Kx::kOperDelete;
constexpr uint32_t kMove = Kx::kOperMove;

const Case kCases[] = {
    {"AddThenDeleteTakesTheAddBackAndStaysTouched",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->DeleteObject(TestId(1), 0), Kx::KX_OK);
     },
     {1}, std::vector<uint64_t>{}, {{1, 0}}, {{kNone, 1}}},
    {"UpdateThenMoveLetsGoOfTheObjectAndStaysTouched",
     [](Steps& r) {
         r.s->AddStoredChild(TestId(1));
         ASSERT_EQ(r.s->UpdateObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->MoveObject(TestId(1), nullptr, 0, TestId(2)), Kx::KX_OK);
     },
     {1}, std::vector<uint64_t>{}, {{1, 0}, {2, 0}}, {{kUpdate, 1}, {kMove, 1}}},
    {"ClearedOperationsKeepMarksAndObjectsAndADeleteAfterIsQueued",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->AddObject(r.Item('b', 2), 0), Kx::KX_OK);
         r.s->ClearOperations();
         // No add of 1 is queued any more: nothing to take back.
         ASSERT_EQ(r.s->DeleteObject(TestId(1), 0), Kx::KX_OK);
     },
     {1, 2}, std::vector<uint64_t>{2}, {{1, 0}, {2, 'b'}}, {{kDelete, 1}}},
    {"ClearedTouchMarksKeepTheQueueAndAnUpdateStillJoinsTheAdd",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->AddObject(r.Item('b', 2), 0), Kx::KX_OK);
         r.s->ClearTouchedIds();
         ASSERT_EQ(r.s->UpdateObject(r.Item('c', 2), 0), Kx::KX_OK);
     },
     {2}, std::vector<uint64_t>{1, 2}, {{1, 'a'}, {2, 'c'}}, {{kAdd, 1}, {kAdd, 2}}},
    {"AnAddOfAHeldIdKeepsTheHeldObjectAndAnUpdateReplacesIt",
     [](Steps& r) {
         ASSERT_EQ(r.s->KeepObject(r.Item('a', 1)), Kx::KX_OK);
         ASSERT_EQ(r.s->AddObject(r.Item('b', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->LoadObject(TestId(1), nullptr), Kx::EKX_INVALID_PARAMETER);
         CKxPtr<IKxObject> held;
         ASSERT_EQ(r.s->LoadObject(TestId(1), held.ResetForOutput()), Kx::KX_OK);
         EXPECT_EQ(held.Get(), r.Object('a'));
         ASSERT_EQ(r.s->UpdateObject(r.Item('c', 1), 0), Kx::KX_OK);
     },
     {1}, std::vector<uint64_t>{1}, {{1, 'c'}}, {{kAdd, 1}}},
    {"ChangeOfIdMovesEveryMarkAndTheObjectButNotTheQueue",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         AddResourceFor(r, 1);
         ASSERT_EQ(r.s->ChangeObjectId(TestId(1), TestId(2)), Kx::KX_OK);
         EXPECT_EQ(Kx::OidOf(r.Object('a')), TestId(2)) << "the held object carries its new id";
         // The add stays queued under the id it was queued with: deleting
         // that id takes it back, and the object under the new id stays.
         ASSERT_EQ(r.s->DeleteObject(TestId(1), 0), Kx::KX_OK);
     },
     {2}, std::vector<uint64_t>{2}, {{1, 0}, {2, 'a'}}, {{kNone, 1}}},
    {"DeleteUnderTheNewIdAfterAChangeOfIdIsQueued",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         AddResourceFor(r, 1);
         ASSERT_EQ(r.s->ChangeObjectId(TestId(1), TestId(2)), Kx::KX_OK);
         ASSERT_EQ(r.s->DeleteObject(TestId(2), 0), Kx::KX_OK);
     },
     {2}, std::vector<uint64_t>{}, {{1, 0}, {2, 0}}, {{kAdd, 1}, {kDelete, 2}}},
    {"ChangeOntoAHeldIdKeepsTheObjectHeldThereAndSaysSo",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->KeepObject(r.Item('b', 2)), Kx::KX_OK);
         AddResourceFor(r, 1);
         ASSERT_EQ(r.s->ChangeObjectId(TestId(1), TestId(2)), Kx::EKX_ALREADY_EXIST);
     },
     {2}, std::nullopt, {{1, 0}, {2, 'b'}}, {{kAdd, 1}}},
    {"ChangeOfAnIdNothingIsKeyedByMovesOnlyTheTouchMark",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->ChangeObjectId(TestId(1), TestId(2)), Kx::EKX_NOT_FOUND);
     },
     {2}, std::vector<uint64_t>{1}, {{1, 'a'}, {2, 0}}, {{kAdd, 1}}},
    {"AnAddUnderAnotherParentIsTouchedButNeitherKnownNorHeld",
     [](Steps& r) {
         r.s->SetParentId(TestId(100));
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1, 200), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->AddObject(r.Item('b', 2, 100), 0), Kx::KX_OK);
         r.s->ClearOperations();
     },
     {1, 2}, std::vector<uint64_t>{2}, {{1, 0}, {2, 'b'}}, {}},
    {"KnownIdsReplacedOrTakenOutLeaveTheRestAlone",
     [](Steps& r) {
         r.s->AddStoredChild(TestId(1));
         ASSERT_EQ(r.s->AddObject(r.Item('a', 2), 0), Kx::KX_OK);
         CKxPtr<CKxGuidList> ids(new CKxGuidList());
         for (uint64_t n : {3, 4, 3, 2})
             ASSERT_EQ(ids->Add(TestId(n)), Kx::KX_OK);
         ASSERT_EQ(r.s->SetKnownIds(ids), Kx::KX_OK);
         r.s->RemoveKnownIds({TestId(4)});
         ASSERT_EQ(r.s->KeepObject(r.Item('b', 1)), Kx::KX_OK);
     },
     {2}, std::vector<uint64_t>{3, 2, 1}, {{1, 'b'}, {2, 'a'}, {4, 0}}, {{kAdd, 2}}},
    {"ClearEmptiesEverythingAndTheSessionServesAgain",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->Clear(), Kx::KX_OK);
         EXPECT_FALSE(r.s->IsTouchedObject(TestId(1)));
         EXPECT_FALSE(r.s->IsKnownId(TestId(1)));
         ASSERT_EQ(r.s->AddObject(r.Item('b', 2), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->DeleteObject(TestId(2), 0), Kx::KX_OK);
         ASSERT_EQ(r.s->AddObject(r.Item('c', 1), 0), Kx::KX_OK);
     },
     {1, 2}, std::vector<uint64_t>{1}, {{1, 'c'}, {2, 0}}, {{kNone, 2}, {kAdd, 1}}},
    {"AnAddTheStoreNamedStaysUnderItsQueuedIdAndGetObjectFindsItByTheNewOne",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         r.s->ClearTouchedIds();
         // As a store does when its source names the new child.
         r.s->Operations().front()->SetTargetId(TestId(5));
     },
     {}, std::vector<uint64_t>{1}, {{1, 'a'}, {5, 0}}, {{kAdd, 1}}},
    {"ACancelledSessionHandsOutNothingByIdButKeepsWhatItHolds",
     [](Steps& r) {
         ASSERT_EQ(r.s->AddObject(r.Item('a', 1), 0), Kx::KX_OK);
         r.s->ClearTouchedIds();
         r.s->SetCancelled(true);
     },
     {}, std::vector<uint64_t>{1}, {{1, 'a'}, {2, 0}}, {{kAdd, 1}}},
};

class StorageSessionRecords : public ::testing::TestWithParam<Case> {};

TEST_P(StorageSessionRecords, EachKindOfEntryKeepsToItself)
{
    const Case& c = GetParam();
    Steps r;
    c.steps(r);
    if (::testing::Test::HasFatalFailure())
        return;

    std::vector<Kx::Guid> touched = IdsOf(c.touched);
    std::sort(touched.begin(), touched.end());
    EXPECT_EQ(ListOf(r.s, Kx::kSessionTouchedIds), touched) << "touched ids, in id order";
    if (c.known) {
        EXPECT_EQ(ListOf(r.s, Kx::kSessionKnownIds), IdsOf(*c.known)) << "known ids, in list order";
    }
    for (const auto& [id, tag] : c.held) {
        SCOPED_TRACE(id);
        const bool isTouched = std::find(c.touched.begin(), c.touched.end(), id) != c.touched.end();
        EXPECT_EQ(r.s->IsTouchedObject(TestId(id)), isTouched);
        if (c.known) {
            const bool isKnown = std::find(c.known->begin(), c.known->end(), id) != c.known->end();
            EXPECT_EQ(r.s->IsKnownId(TestId(id)), isKnown);
        }
        CKxPtr<IKxObject> held;
        // No store behind the session: an object it does not hold is not
        // to be had.
        const Kx::Result got = r.s->LoadObject(TestId(id), held.ResetForOutput());
        if (tag) {
            ASSERT_EQ(got, Kx::KX_OK);
            EXPECT_EQ(held.Get(), r.Object(tag));
        } else {
            EXPECT_EQ(got, Kx::EKX_INVALID_POINTER);
        }
    }
    std::vector<Operation> queued;
    for (const auto& item : r.s->Operations()) {
        const auto at = std::find_if(c.held.begin(), c.held.end(),
                                     [&](const auto& entry) { return TestId(entry.first) == item->ObjectId(); });
        queued.push_back({item->Kind(), at == c.held.end() ? uint64_t{0} : at->first});
    }
    EXPECT_EQ(queued, c.operations);
}

// A reader asks HoldsObject to learn which children it need not fetch from
// the store: the answer is whether GetObject hands the id out with no store
// to ask (none stands behind these sessions), whatever the marks say: a
// child whose touch mark a commit cleared is still held, and one touched
// but let go of is not.
TEST_P(StorageSessionRecords, HoldsObjectIsWhetherGetObjectHandsOutWithoutTheStore)
{
    const Case& c = GetParam();
    Steps r;
    c.steps(r);
    if (::testing::Test::HasFatalFailure())
        return;
    for (const auto& [id, tag] : c.held) {
        SCOPED_TRACE(id);
        CKxPtr<IKxObject> got;
        const Kx::Result r1 = r.s->GetObject(TestId(id), got.ResetForOutput(), nullptr);
        EXPECT_EQ(r.s->HoldsObject(TestId(id)), Kx::Succeeded(r1)) << std::hex << r1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageSessionRecords, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Objects handed out by id are counted, and every object the session held
// goes when it lets go of it, by whichever way: taken out, replaced, or
// cleared.
TEST(StorageSessionRecordsObjects, HeldObjectsAreCountedAndLetGo)
{
    const auto references = [](IKxObject* object) {
        object->AddRef();
        return object->Release();
    };
    Steps r;
    IKxObject* a = r.Item('a', 1);
    IKxObject* b = r.Item('b', 2);
    IKxObject* c = r.Item('c', 2);
    ASSERT_EQ(r.s->KeepObject(a), Kx::KX_OK);
    ASSERT_EQ(r.s->KeepObject(b), Kx::KX_OK);
    EXPECT_EQ(references(a), 2u);
    {
        CKxPtr<IKxObject> out;
        ASSERT_EQ(r.s->LoadObject(TestId(1), out.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(references(a), 3u) << "handed out with a reference of its own";
    }
    ASSERT_EQ(r.s->UpdateObject(c, 0), Kx::KX_OK);
    EXPECT_EQ(references(b), 1u) << "the replaced object is let go";
    ASSERT_EQ(r.s->DeleteObject(TestId(1), 0), Kx::KX_OK);
    EXPECT_EQ(references(a), 1u) << "the deleted id's object is let go";
    r.s->ClearOperations();
    EXPECT_EQ(references(c), 2u) << "the record still holds it once the queue is cleared";
    ASSERT_EQ(r.s->Clear(), Kx::KX_OK);
    EXPECT_EQ(references(c), 1u);
}

// The session answers its own class without a reference (a view for the
// store and the commit, which hold the session already) and its interfaces
// with one, all on its one count.
TEST(StorageSessionRecordsObjects, TheSessionLendsItsClassAndCountsItsInterfaces)
{
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    void* out = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_CKxStorageSession, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<void*>(s.Get()));
    EXPECT_EQ(s->RefCountForTest(), 1u);
    for (const Kx::Guid& iid : {IID_IKxUnknown, IID_IKxStorageSession}) {
        ASSERT_EQ(s->QueryInterface(iid, &out), Kx::KX_OK);
        EXPECT_EQ(out, static_cast<void*>(static_cast<IKxStorageSession*>(s.Get())));
        EXPECT_EQ(s->RefCountForTest(), 2u);
        static_cast<IKxStorageSession*>(out)->Release();
    }
    EXPECT_EQ(s->RefCountForTest(), 1u);
    void* untouched = &untouched;
    EXPECT_EQ(s->QueryInterface(IID_IKxObject, &untouched), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(untouched, &untouched);
    EXPECT_EQ(s->QueryInterface(IID_IKxStorageSession, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(s->RefCountForTest(), 1u);
}

} // namespace
