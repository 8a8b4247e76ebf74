/*
 * Exercises the operations a container offers beyond a plain commit: deletes with their flags, the
 * folder content and library size commands, the edge cases of its manager calls, and its interface
 * identity. Most tests build a small tree in the fixture's world, call folderA with a null context
 * for immediate work or with a manage context for queued work, and read world.applied to see which
 * operations reached the folder's apply hook. SizeDatabase answers the library size queries and
 * keeps the arguments it was asked with.
 */
#include "FakeDatabase.h"
#include "KxDate.h"
#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxTestHeldLock.h"
#include "KxVariantList.h"
#include "TestContainers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace KxTest;

namespace {

class Container : public ::testing::Test, public ContainerFixture {
protected:
    Kx::Guid IdA()
    {
        Kx::Guid id;
        EXPECT_EQ(folderA->GetOid(&id), Kx::KX_OK);
        return id;
    }
    // Gives the ids in the order in which the operations were applied, so callers can check that
    // children go before their folder.
    std::vector<Kx::Guid> Applied(uint32_t kind)
    {
        std::vector<Kx::Guid> ids;
        for (auto& r : world.applied)
            if (r.kind == kind)
                ids.push_back(r.id);
        return ids;
    }
};

// A manage context whose session the store cannot take out of its register
// in time ends with the store's busy answer, never success: the session
// stays registered, for the store's close to cancel. The context ends either
// way; a later one ends as usual.
TEST_F(Container, AManageEndWhoseSessionCloseIsRefusedAnswersBusy)
{
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    // Holds the session itself, because the context may not be used once ManageObjectsEnd has been
    // called, and the session is examined at the end of the test.
    const CKxPtr<IKxStorageSession> session = ctx->Session;
    {
        // The lock is held only within this block; after it, the next context can be closed
        // normally.
        HeldLock held(storeA->SessionLockForTest(), Kx::kSessionLockTimeoutMs);
        EXPECT_EQ(folderA->ManageObjectsEnd(ctx), Kx::EKX_BUSY);
    }
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    EXPECT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);

    // Close cancels the sessions still in the register. That the refused session is cancelled here
    // therefore shows it had stayed there.
    EXPECT_EQ(storeA->Close(), Kx::KX_OK);
    CKxStorageSession* inner = nullptr;
    ASSERT_EQ(session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner)), Kx::KX_OK);
    EXPECT_TRUE(inner->IsCancelled()) << "the refused close took the session out of the register";
}

// folderA: items 1, 2, folder 3 holding item 4.
TEST_F(Container, DeletesFollowTheirFlags)
{
    // The flags are bits: 1 asks for a recoverable delete, 2 takes the subtree along, and 4 limits
    // that to items, so 6 is 2 and 4 together. With 2 the child 4 goes before its folder 3. An
    // album is deleted alone even with 2, and a recoverable delete that is supported applies no
    // kOperDelete at all.
    struct Case {
        const char* name;
        uint32_t flags;
        bool recover;
        bool withContext;
        Kx::Result answer;
        std::vector<uint64_t> deleted; // in order
        Kx::Guid type;
    } cases[] = {
        {"plain", 0, false, false, Kx::KX_OK, {3}, {}},
        {"recoverable refused", 1, false, false, Kx::EKX_NOT_SUPPORTED, {}, {}},
        {"recoverable refused queued", 1, false, true, Kx::EKX_NOT_SUPPORTED, {}, {}},
        {"recoverable", 1, true, false, Kx::KX_OK, {}, {}},
        {"subtree", 2, false, false, Kx::KX_OK, {4, 3}, {}},
        {"items of the subtree", 6, false, false, Kx::KX_OK, {4}, {}},
        {"album", 2, false, false, Kx::KX_OK, {3}, Kx::kTypeAlbum},
        {"subtree queued", 2, false, true, Kx::KX_OK, {4, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh tree and an empty record, since the case before may have
        // deleted from one and added to the other.
        world.children.clear();
        world.applied.clear();
        AddChild(folderA, 1);
        AddChild(folderA, 2);
        auto sub = AddChild(folderA, 3, true);
        ASSERT_EQ(sub->SetType(c.type), Kx::KX_OK);
        AddChild(static_cast<TestFolder*>(sub.Get()), 4);
        Load(folderA);
        folderA->SupportsRecover = c.recover;
        Kx::Result r;
        if (c.withContext) {
            CKxManageContext* ctx = nullptr;
            ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
            r = folderA->DeleteObject(ctx, TestId(3), c.flags);
            // A refused delete has queued nothing to commit, so its own answer is kept for the
            // comparison below. The context is ended in both cases.
            if (Kx::Succeeded(r))
                r = folderA->CommitChanges(ctx, nullptr);
            ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
        } else {
            r = folderA->DeleteObject(nullptr, TestId(3), c.flags);
        }
        EXPECT_EQ(r, c.answer);
        std::vector<Kx::Guid> expected;
        for (uint64_t n : c.deleted)
            expected.push_back(TestId(n));
        EXPECT_EQ(Applied(Kx::kOperDelete), expected);
    }
}

TEST_F(Container, ItemsOnlyDeleteKeepsEveryFolder)
{
    AddChild(folderA, 1);
    AddChild(folderA, 2);
    auto sub = AddChild(folderA, 3, true);
    AddChild(static_cast<TestFolder*>(sub.Get()), 4);
    auto top = AddChild(folderA, 9, true); // the folder the delete names
    // Rebuilds the tree so that folder 9 holds items 1 and 2 and folder 3 with item 4, and is
    // itself the only child of folderA. The copied list still contains folder 9, which must be
    // taken out or the folder would hold itself.
    world.children[TestId(9)] = world.children[IdA()];
    std::erase_if(world.children[TestId(9)], [](const CKxPtr<IKxObject>& o) {
        Kx::Guid id;
        EXPECT_EQ(o->GetOid(&id), Kx::KX_OK);
        return id == TestId(9);
    });
    // The parent ids have to follow the move, as the objects were created under folderA.
    for (auto& o : world.children[TestId(9)])
        ASSERT_EQ(o->SetPid(TestId(9)), Kx::KX_OK);
    world.children[IdA()] = {top};
    Load(folderA);
    Load(static_cast<TestFolder*>(top.Get()));
    EXPECT_EQ(folderA->DeleteObject(nullptr, TestId(9), 6), Kx::KX_OK);
    auto deleted = Applied(Kx::kOperDelete);
    // Both lists are sorted because this test is about which items go, not in what order. Folders
    // 3 and 9 must not appear.
    std::sort(deleted.begin(), deleted.end());
    std::vector<Kx::Guid> items{TestId(1), TestId(2), TestId(4)};
    std::sort(items.begin(), items.end());
    EXPECT_EQ(deleted, items);
}

TEST_F(Container, FolderContentCountsTheWholeTree)
{
    CKxPtr<CKxParamList> params(new CKxParamList());
    const Kx::PropKey command{Kx::kContainerCommandGroup, Kx::kCommandFolderContent};
    ASSERT_EQ(folderA->ExecuteCommand(command, params), Kx::KX_OK);
    auto u32 = [&](uint32_t id) {
        CKxPtr<IKxVariant> v;
        // Starts at 99 so that a value that was never written cannot pass for the expected 0.
        uint32_t x = 99;
        EXPECT_EQ(params->GetParam(id, v.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(v->GetUInt32(&x), Kx::KX_OK);
        return x;
    };
    auto u64 = [&](uint32_t id) {
        CKxPtr<IKxVariant> v;
        uint64_t x = 99;
        EXPECT_EQ(params->GetParam(id, v.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(v->GetUInt64(&x), Kx::KX_OK);
        return x;
    };
    // The command answers through the parameter list: 1 is the number of folders, 2 the number of
    // items and 3 the sum of the item sizes. The folder it runs on is not counted, so an empty one
    // gives three zeros.
    EXPECT_EQ(u32(1), 0u);
    EXPECT_EQ(u32(2), 0u);
    EXPECT_EQ(u64(3), 0u);

    AddChild(folderA, 1, false, 10);
    AddChild(folderA, 2, false, 20);
    auto sub = AddChild(folderA, 3, true);
    AddChild(static_cast<TestFolder*>(sub.Get()), 4, false, 5);
    AddChild(static_cast<TestFolder*>(sub.Get()), 5, true);
    ASSERT_EQ(folderA->ExecuteCommand(command, params), Kx::KX_OK);
    // Folders 3 and 5 make 2; items 1, 2 and 4 make 3; the sizes are 10 + 20 + 5 = 35. The same
    // list is used again, so the earlier zeros have to be replaced.
    EXPECT_EQ(u32(1), 2u);
    EXPECT_EQ(u32(2), 3u);
    EXPECT_EQ(u64(3), 35u);

    EXPECT_EQ(folderA->ExecuteCommand({Kx::kContainerCommandGroup, 0x21}, params), Kx::EKX_NOT_SUPPORTED);
}

// The database's answers to the two value queries of the library size.
class SizeDatabase : public FakeDatabase {
public:
    Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList*, IKxGuidList* ids, uint8_t,
                                 IKxVariantList** out) override
    {
        distinctIds = ids ? ids->GetCount() : 0;
        return Answer(key, out);
    }
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList*, uint32_t cls, uint8_t distinct,
                                 const uint64_t* since, IKxVariantList** out) override
    {
        // A null bound is kept as -1, apart from a bound of 0 and from the initial -2, which means
        // the query was never made.
        bound = since ? static_cast<int64_t>(*since) : -1;
        classCode = cls;
        wasDistinct = distinct;
        return Answer(key, out);
    }
    Kx::Result Answer(Kx::PropKey key, IKxVariantList** out)
    {
        ++calls;
        if (key != Kx::kKeyFileSize)
            return Kx::EKX_INVALID_PARAMETER;
        // Having no sizes is told as EKX_NOT_FOUND rather than as an empty list, and the container
        // has to turn that into a total of 0.
        if (sizes.empty())
            return Kx::EKX_NOT_FOUND;
        return Kx::Guard([&] {
            CKxPtr<CKxVariantList> list(new CKxVariantList());
            for (uint64_t s : sizes) {
                CKxPtr<CKxVariant> v(new CKxVariant());
                Kx::CheckResult(v->SetUInt64(s));
                Kx::CheckResult(list->Add(v));
            }
            // Every list ends with a text value, which the sum must pass over: sizes 100 and 23
            // still give 123.
            CKxPtr<CKxVariant> text(new CKxVariant());
            Kx::CheckResult(text->SetText(u"not a number"));
            Kx::CheckResult(list->Add(text));
            // The caller gets a reference of its own through QueryInterface, so the list lives on
            // when the local pointer goes out of scope.
            return list->QueryInterface(IID_IKxVariantList, reinterpret_cast<void**>(out));
        });
    }
    std::vector<uint64_t> sizes;
    int64_t bound = -2;
    uint32_t classCode = 0;
    uint8_t wasDistinct = 9;
    uint32_t distinctIds = 0;
    int calls = 0;
};

TEST_F(Container, LibrarySizeSumsTheStoredSizes)
{
    CKxPtr<SizeDatabase> db(new SizeDatabase());
    ASSERT_EQ(folderA->SetInterface(IID_IKxDatabase, static_cast<IKxDatabase*>(db.Get())), Kx::KX_OK);
    const Kx::PropKey command{Kx::kContainerCommandGroup, Kx::kCommandLibrarySize};
    // The total comes back in parameter 1, the same slot that carries the id list on input, so a
    // successful command overwrites the list.
    auto total = [](IKxParamList* params) {
        CKxPtr<IKxVariant> v;
        uint64_t x = 99;
        EXPECT_EQ(params->GetParam(1, v.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(v->GetUInt64(&x), Kx::KX_OK);
        return x;
    };

    // Nothing stored: a zero total.
    CKxPtr<CKxParamList> params(new CKxParamList());
    ASSERT_EQ(folderA->ExecuteCommand(command, params), Kx::KX_OK);
    EXPECT_EQ(total(params), 0u);
    // Without a time the query is made with a bound of 0, not with a null pointer. Values are
    // asked for without the distinct flag, so that two items of equal size both count.
    EXPECT_EQ(db->bound, 0);
    EXPECT_EQ(db->classCode, static_cast<uint32_t>(Kx::kClassItem));
    EXPECT_EQ(db->wasDistinct, 0);

    // A lower time bound.
    db->sizes = {100, 23};
    // A fresh list is needed for each call: the old one holds the last total in parameter 1, where
    // the command looks for ids.
    params = new CKxParamList();
    CKxPtr<CKxDateTime> when(new CKxDateTime());
    ASSERT_EQ(when->SetTime(1234567), Kx::KX_OK);
    CKxPtr<CKxVariant> date(new CKxVariant());
    ASSERT_EQ(date->SetDateTime(when), Kx::KX_OK);
    ASSERT_EQ(params->SetParam(0, date), Kx::KX_OK);
    ASSERT_EQ(folderA->ExecuteCommand(command, params), Kx::KX_OK);
    EXPECT_EQ(total(params), 123u);
    EXPECT_EQ(db->bound, 1234567);

    // A list of ids.
    params = new CKxParamList();
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    ASSERT_EQ(ids->Add(TestId(1)), Kx::KX_OK);
    ASSERT_EQ(ids->Add(TestId(2)), Kx::KX_OK);
    CKxPtr<CKxVariant> list(new CKxVariant());
    ASSERT_EQ(list->SetGuidList(ids), Kx::KX_OK);
    ASSERT_EQ(params->SetParam(1, list), Kx::KX_OK);
    ASSERT_EQ(folderA->ExecuteCommand(command, params), Kx::KX_OK);
    EXPECT_EQ(total(params), 123u);
    // An id list sends the command to GetDistinctValues with both ids. The total is 123 again
    // because this database answers the same sizes whatever ids it is given.
    EXPECT_EQ(db->distinctIds, 2u);

    // Parameter 0 that is no date-time gives its failure and asks nothing.
    const int before = db->calls;
    params = new CKxParamList();
    // The id list variant is put where the date belongs. The unchanged call count shows that the
    // parameter is checked before the database is asked.
    ASSERT_EQ(params->SetParam(0, list), Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(folderA->ExecuteCommand(command, params)));
    EXPECT_EQ(db->calls, before);
}

TEST_F(Container, ManagerEdges)
{
    // Nothing supported yet; a template added later is listed.
    CKxPtr<IKxObjectList> supported;
    ASSERT_EQ(folderA->GetSupportedObjects(supported.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(supported->GetCount(), 0u);
    ASSERT_EQ(folderA->CreateGenObject(Kx::kClassItem, TestId(7), TestId(8)), Kx::KX_OK);
    ASSERT_EQ(folderA->GetSupportedObjects(supported.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(supported->GetCount(), 1u);
    CKxPtr<IKxObject> t;
    ASSERT_EQ(supported->GetAt(0, t.ResetForOutput()), Kx::KX_OK);
    Kx::Guid oid, sid;
    ASSERT_EQ(t->GetOid(&oid), Kx::KX_OK);
    ASSERT_EQ(t->GetSid(&sid), Kx::KX_OK);
    // The template's id is derived from its class and the two ids given, so it can be computed
    // again here for the comparison.
    EXPECT_EQ(oid, CKxGenObject::TemplateId(Kx::kClassItem, TestId(7), TestId(8)));
    EXPECT_EQ(sid, TestId(kSidA, 1));

    // Copying the destination into itself queues nothing.
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    Kx::Guid b;
    ASSERT_EQ(folderB->GetOid(&b), Kx::KX_OK);
    // folderB is both the object to copy and the destination, which is refused at queue time. A
    // null destination has an answer of its own, and neither call leaves an operation pending.
    EXPECT_EQ(folderA->CopyObject(ctx, b, folderB, 0, nullptr), Kx::EKX_NOT_ALLOWED);
    EXPECT_EQ(folderA->CopyObject(ctx, b, nullptr, 0, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(ctx->Session->GetPendingCount(false), 0u);
    // A null context means immediate work for add, update and delete, but reset and end have
    // nothing to act on without one and answer an invalid handle.
    EXPECT_EQ(folderA->ResetChanges(nullptr), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(folderA->ManageObjectsEnd(nullptr), Kx::EKX_INVALID_HANDLE);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);

    // A plain container has no allocator.
    void* p = nullptr;
    EXPECT_EQ(folderA->QueryInterface(IID_IKxObjectAllocator, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);

    // An update takes the container as parent even when it fails.
    world.onApply = [](TestFolder*, CKxOperItem*) { return Kx::EKX_FAILED; };
    CKxPtr<IKxObject> loose(new CKxGenObject());
    ASSERT_EQ(loose->SetOid(TestId(77)), Kx::KX_OK);
    // The object had no parent set before the call; the parent id read below comes from the
    // update, which sets it although applying fails.
    EXPECT_EQ(folderA->UpdateObject(nullptr, loose), Kx::EKX_FAILED);
    Kx::Guid pid;
    ASSERT_EQ(loose->GetPid(&pid), Kx::KX_OK);
    EXPECT_EQ(pid, IdA());
    // The failing hook must go, or the adds below would fail as well.
    world.onApply = nullptr;

    // An immediate add with 0x4000 leaves the template's ids as they were.
    auto tmpl = Template();
    ASSERT_EQ(tmpl->SetOid(TestId(55)), Kx::KX_OK);
    ASSERT_EQ(tmpl->SetSid(TestId(56)), Kx::KX_OK);
    ASSERT_EQ(tmpl->SetPid(TestId(57)), Kx::KX_OK);
    // With the flag the ids 55, 56 and 57 have to be unchanged after the add, so the caller cannot
    // learn the new child's id from the template.
    EXPECT_EQ(folderA->AddObject(nullptr, tmpl, Kx::kOperFlagRestoreIds), Kx::KX_OK);
    Kx::Guid s2, o2, p2;
    ASSERT_EQ(tmpl->GetSid(&s2), Kx::KX_OK);
    ASSERT_EQ(tmpl->GetOid(&o2), Kx::KX_OK);
    ASSERT_EQ(tmpl->GetPid(&p2), Kx::KX_OK);
    EXPECT_EQ(o2, TestId(55));
    EXPECT_EQ(s2, TestId(56));
    EXPECT_EQ(p2, TestId(57));
    // Without it the template names the new child.
    auto plain = Template();
    EXPECT_EQ(folderA->AddObject(nullptr, plain, 0), Kx::KX_OK);
    ASSERT_EQ(plain->GetOid(&o2), Kx::KX_OK);
    EXPECT_TRUE(world.Holds(IdA(), o2));

    // Recover is refused without SupportsRecover.
    EXPECT_EQ(folderA->RecoverObject(nullptr, TestId(1)), Kx::EKX_NOT_SUPPORTED);
}

TEST_F(Container, OnlyApplyOperationReceivesEveryKind)
{
    AddChild(folderA, 1);
    AddChild(folderA, 2);
    Load(folderA);
    folderA->SupportsRecover = true;
    auto sub = AddChild(folderA, 3, true);
    // Loaded a second time because folder 3 was added after the first load.
    Load(folderA);
    CKxPtr<RecordingSink> sink(new RecordingSink());
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folderA->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(folderA->AddObject(ctx, Template(), 0), Kx::KX_OK);
    CKxPtr<IKxObject> one;
    ASSERT_EQ(folderA->GetObject(TestId(1), one.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(folderA->UpdateObject(ctx, one), Kx::KX_OK);
    ASSERT_EQ(folderA->DeleteObject(ctx, TestId(2), 0), Kx::KX_OK);
    // The destination lies in the same storage, so the copy reaches the hook as one kOperCopy and
    // not as an add on the destination.
    ASSERT_EQ(folderA->CopyObject(ctx, TestId(1), sub, 0, nullptr), Kx::KX_OK);
    // No object 9 exists, so the recover fails with EKX_NOT_FOUND in its own result while the
    // commit still answers success.
    ASSERT_EQ(folderA->RecoverObject(ctx, TestId(9)), Kx::KX_OK);
    EXPECT_EQ(folderA->CommitChanges(ctx, sink), Kx::KX_OK);
    std::vector<uint32_t> kinds;
    for (auto& r : world.applied)
        kinds.push_back(r.kind);
    // The recover is the store's: it never reaches the hook.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{Kx::kOperAdd, Kx::kOperUpdate, Kx::kOperDelete, Kx::kOperCopy}));
    auto results = sink->Results();
    // Results come in the order of queuing: add, update, delete, copy, recover. Index 2 is thus
    // the delete and index 4 the recover, which is reported although it never reached the hook.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[2].what, "deleted");
    EXPECT_EQ(results[2].a, TestId(2));
    EXPECT_EQ(results[2].b, IdA()); // an in-memory stand-in carries the container as parent
    EXPECT_EQ(results[4].what, "recovered");
    EXPECT_EQ(results[4].result, Kx::EKX_NOT_FOUND);
    ASSERT_EQ(folderA->ManageObjectsEnd(ctx), Kx::KX_OK);
}

// The container answers every interface of a tree object plus enumeration and
// management, each from its own sub-object on the object's one count, and
// refuses the storage's own interfaces without touching the count.
TEST(ContainerIdentity, AnswersItsInterfacesOnOneCount)
{
    World world;
    auto* folder = new TestFolder(&world);
    // A new object starts with a count of 0, so the test takes the first reference itself and has
    // to give it back at the end.
    ASSERT_EQ(folder->AddRef(), 1u);
    const struct {
        Kx::Guid iid;
        void* expected;
    } answered[] = {
        {IID_IKxUnknown, static_cast<IKxObject*>(folder)},
        {IID_IKxObject, static_cast<IKxObject*>(folder)},
        {IID_IKxResourceManager, static_cast<IKxResourceManager*>(folder)},
        {IID_IKxObjectInternal, static_cast<IKxObjectInternal*>(folder)},
        {IID_IKxSerialization, static_cast<IKxSerialization*>(folder)},
        {IID_IKxObjectEnumerator, static_cast<IKxObjectEnumerator*>(folder)},
        {IID_IKxObjectManager, static_cast<IKxObjectManager*>(folder)},
    };
    for (const auto& c : answered) {
        void* p = nullptr;
        ASSERT_EQ(folder->QueryInterface(c.iid, &p), Kx::KX_OK);
        EXPECT_EQ(p, c.expected);
        // QueryInterface adds one reference, so releasing through the returned pointer must bring
        // the shared count back to 1. A sub-object with its own count would give another number.
        EXPECT_EQ(static_cast<IKxUnknown*>(p)->Release(), 1u);
    }
    for (const Kx::Guid& iid : {IID_IKxObjectAllocator, IID_IKxObjectSearch, IID_IKxChangeLog, IID_IKxResStream}) {
        void* p = nullptr;
        EXPECT_EQ(folder->QueryInterface(iid, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
        // A refused query must also clear the output pointer, so that a caller cannot go on with
        // an old value.
        EXPECT_EQ(p, nullptr);
    }
    // An answer of 2 proves that the count was still 1 after the refused queries. The last Release
    // gives up the final reference, and the folder must not be used after it.
    EXPECT_EQ(folder->AddRef(), 2u);
    EXPECT_EQ(folder->Release(), 1u);
    EXPECT_EQ(folder->Release(), 0u);
}

} // namespace
