// Virtual containers: the reference list changed through the object
// manager and written once per batch, resolved into children, and pruned.

#include "SmartTestEnv.h"

#include "KxGuidList.h"
#include "KxVirtualContainer.h"

using namespace KxTest;

namespace {

// Counts the writes of the references property.
class CountingDatabase : public FakeDatabase {
public:
    // Counts before the write is passed on, so a write that the base class refuses is counted too.
    // Other properties go through uncounted.
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        if (key == Kx::kKeyReferences)
            ++referenceWrites;
        return FakeDatabase::SetProperty(id, key, value, flags);
    }
    int referenceWrites = 0;
};

// An album mirroring an outside list.
class MirroredAlbum : public CKxGenericAlbum {
public:
    // An empty `outside` means that there is no outside list, not that the list is empty: the base
    // class answers then, and the album falls back on its stored references.
    Kx::Result LoadExternalReferences(IKxGuidList* list) override
    {
        if (outside.empty())
            return CKxGenericAlbum::LoadExternalReferences(list);
        for (auto& id : outside) {
            const Kx::Result r = list->Add(id);
            if (Kx::Failed(r))
                return r;
        }
        return Kx::KX_OK;
    }
    // Only counts the calls. `outside` is left alone, so a changed album does not alter what the
    // next load from outside would give.
    Kx::Result SaveExternalReferences(IKxGuidList*) override
    {
        ++saves;
        return Kx::KX_OK;
    }
    using CKxVirtualContainer::SetAllowDuplicates;
    using CKxVirtualContainer::SetPruneMissing;
    std::vector<Kx::Guid> outside;
    int saves = 0;
};

const Kx::Guid kAlbumId = TestId(0xA1, 0xA1B);
const Kx::Guid kAlbumFolder = TestId(0xA2, 0xA1B);

// Keeps order and repeats, which the tests compare exactly; a null list counts as empty.
std::vector<Kx::Guid> GuidsOf(IKxGuidList* list)
{
    std::vector<Kx::Guid> out(list ? list->GetCount() : 0);
    for (uint32_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(list->GetAt(i, &out[i]), Kx::KX_OK);
    return out;
}

CKxPtr<CKxGuidList> MakeList(std::initializer_list<Kx::Guid> ids)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    for (auto& id : ids)
        EXPECT_EQ(list->Add(id), Kx::KX_OK);
    return list;
}

// Sets up one album beside two items that live in another folder. The tests change the album's
// reference list through its manager interface or SetReferences(), read it back with Stored(), and
// use the counters of the database and the album to tell whether a change was really written.
class VirtualContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = new CountingDatabase();
        EXPECT_EQ(db->Open(Kx::Guid(), nullptr, 0, nullptr), Kx::KX_OK);
        env = std::make_unique<SmartTestEnv>(db.Get());
        shared1 = env->AddItem(TestId(1));
        shared2 = env->AddItem(TestId(2));
        album = new MirroredAlbum();
        EXPECT_EQ(album->SetOid(kAlbumId), Kx::KX_OK);
        EXPECT_EQ(album->SetPid(kAlbumFolder), Kx::KX_OK);
        // The album gets its surroundings from the environment and needs them before Initialize().
        // Without them even its property descriptions are refused, as the first test shows.
        env->Give(album);
        ASSERT_EQ(album->Initialize(), Kx::KX_OK);
        // The manager is another interface of the same album, so this pointer is a further
        // reference to it and is released first in TearDown().
        ASSERT_EQ(manager.QueryFrom(static_cast<IKxObject*>(album.Get())), Kx::KX_OK);
    }
    void TearDown() override
    {
        manager.Release();
        EXPECT_EQ(album->Uninitialize(), Kx::KX_OK);
        album.Release();
        // Goes last, because the album was given its surroundings by the environment and has to be
        // shut down while they exist.
        env.reset();
    }

    std::vector<Kx::Guid> Stored(uint32_t flags = 0)
    {
        CKxPtr<IKxGuidList> list;
        EXPECT_EQ(album->GetReferences(list.ResetForOutput(), flags), Kx::KX_OK);
        return GuidsOf(list);
    }

    // What a client sends to add a reference: a template carrying the id.
    static CKxPtr<IKxObject> Template(const Kx::Guid& id)
    {
        // A bare object with an id and a class, unrelated to the stored item of that id. The album
        // needs no more, since it records only the reference.
        CKxPtr<IKxObject> t(new CKxGenObject());
        EXPECT_EQ(t->SetOid(id), Kx::KX_OK);
        EXPECT_EQ(t->SetClass(Kx::kClassItem), Kx::KX_OK);
        return t;
    }

    CKxPtr<CountingDatabase> db;
    std::unique_ptr<SmartTestEnv> env;
    CKxPtr<IKxObject> shared1, shared2;
    CKxPtr<MirroredAlbum> album;
    CKxPtr<IKxObjectManager> manager;
};

} // namespace

TEST_F(VirtualContainerTest, AlbumsAndGroupsAreAbstractContainersOfTheirType)
{
    struct Case {
        CKxPtr<CKxVirtualContainer> made;
        Kx::Guid type;
    } cases[] = {{new CKxGenericAlbum(), Kx::kTypeAlbum}, {new CKxContactGroup(), Kx::kTypeContactGroup}};
    for (auto& c : cases) {
        // Both cases can use the same id, because each container is uninitialized before the next
        // begins and neither is registered with the engine.
        ASSERT_EQ(c.made->SetOid(TestId(0x60)), Kx::KX_OK);
        // No parent storage yet: no descriptions.
        CKxPtr<IKxPropInfoList> infos;
        EXPECT_EQ(c.made->GetPropInfoList(infos.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
        env->Give(c.made);
        EXPECT_EQ(c.made->Initialize(), Kx::KX_OK);
        Kx::Guid type, format;
        uint32_t cls = 0;
        ASSERT_EQ(c.made->GetType(&type), Kx::KX_OK);
        ASSERT_EQ(c.made->GetFormat(&format), Kx::KX_OK);
        ASSERT_EQ(c.made->GetClass(&cls), Kx::KX_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(format, Kx::kFormatAbstract);
        EXPECT_EQ(cls, Kx::kClassContainer);
        EXPECT_EQ(c.made->Refresh(0), Kx::KX_OK);
        // Not registered with the engine.
        EXPECT_EQ(env->engine->Registered(TestId(0x60)), nullptr);
        ASSERT_EQ(c.made->Uninitialize(), Kx::KX_OK);
    }
    // A container that never had a list answers an empty one.
    EXPECT_TRUE(Stored().empty());
}

TEST_F(VirtualContainerTest, AddsAndDeletesChangeOnlyTheReferenceList)
{
    // Without a context each call is a batch of its own, so the three adds make three writes.
    EXPECT_EQ(manager->AddObject(nullptr, Template(TestId(1)), 0), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(nullptr, Template(TestId(1)), 0), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(nullptr, Template(TestId(2)), 0), Kx::KX_OK);
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(1), TestId(1), TestId(2)}));
    EXPECT_EQ(db->referenceWrites, 3);
    // A delete removes one occurrence, the first.
    EXPECT_EQ(manager->DeleteObject(nullptr, TestId(1), 0), Kx::KX_OK);
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    // A reference that is not there: the list's answer, nothing written.
    const int writes = db->referenceWrites;
    EXPECT_EQ(manager->DeleteObject(nullptr, TestId(3), 0), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    EXPECT_EQ(db->referenceWrites, writes);
    // Without duplicates a second reference is refused.
    album->SetAllowDuplicates(false);
    // The list is [1, 2] here. The refusal must leave it so, and also leave alone whatever repeats
    // were allowed before.
    EXPECT_EQ(manager->AddObject(nullptr, Template(TestId(2)), 0), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    // The referenced objects were neither made nor deleted.
    EXPECT_TRUE(env->Object<TestItem>(TestId(1)));
    EXPECT_EQ(PidOf(shared1), kFolderId);
}

TEST_F(VirtualContainerTest, ABatchWritesTheListOnceAndAnUnchangedListNotAtAll)
{
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(ctx, Template(TestId(1)), 0), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(ctx, Template(TestId(2)), 0), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(ctx, Template(TestId(1)), 0), Kx::KX_OK);
    // The adds queue 1, 2, 1 and this delete takes out the first 1, which leaves [2, 1]. Nothing
    // is written until the commit, hence one write for four calls.
    EXPECT_EQ(manager->DeleteObject(ctx, TestId(1), 0), Kx::KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), Kx::KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), Kx::KX_OK);
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(2), TestId(1)}));
    EXPECT_EQ(db->referenceWrites, 1);
    EXPECT_EQ(album->saves, 1);

    // An add and a delete of the same id leave the list as it was.
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(ctx, Template(TestId(2)), 0), Kx::KX_OK);
    // The delete has to cancel the queued add. Applied to the list one by one, the two calls would
    // give [2, 1, 2] and then, with the first 2 removed, [1, 2], which would count as a change and
    // be written.
    EXPECT_EQ(manager->DeleteObject(ctx, TestId(2), 0), Kx::KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), Kx::KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), Kx::KX_OK);
    EXPECT_EQ(db->referenceWrites, 1);
    EXPECT_EQ(album->saves, 1);

    // So does setting an equal list directly; a different one is written.
    EXPECT_EQ(album->SetReferences(MakeList({TestId(2), TestId(1)}), 2), Kx::KX_OK);
    EXPECT_EQ(db->referenceWrites, 1);
    EXPECT_EQ(album->saves, 1);
    EXPECT_EQ(album->SetReferences(MakeList({TestId(1), TestId(2)}), 2), Kx::KX_OK);
    // The same two ids in another order count as a different list, so this one is written and
    // saved outside as well.
    EXPECT_EQ(db->referenceWrites, 2);
    EXPECT_EQ(album->saves, 2);
}

TEST_F(VirtualContainerTest, ChildrenAreTheResolvableReferencesUnderTheAlbum)
{
    // 99 has no object behind it and drops out, and the second 2 adds nothing, so the children are
    // 2 and 1, in the order of the list.
    ASSERT_EQ(album->SetReferences(MakeList({TestId(2), TestId(99), TestId(1), TestId(2)}), 2), Kx::KX_OK);
    auto children = Children(album);
    // The session keeps a repeated id once.
    EXPECT_EQ(IdsOf(children), (std::vector<Kx::Guid>{TestId(2), TestId(1)}));
    for (auto& c : children)
        EXPECT_EQ(PidOf(c), kAlbumId);
    // The children carry the album's id as parent while the shared items keep their folder, so the
    // album hands out objects of its own and does not move the originals.
    EXPECT_EQ(PidOf(shared1), kFolderId);
    EXPECT_EQ(PidOf(shared2), kFolderId);

    CKxPtr<IKxObject> got;
    ASSERT_EQ(album->GetObject(TestId(1), got.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(PidOf(got), kAlbumId);
    EXPECT_EQ(PidOf(shared1), kFolderId);
    // Being in the reference list is not enough: 99 is listed, but it cannot be resolved.
    EXPECT_EQ(album->GetObject(TestId(99), got.ResetForOutput()), Kx::EKX_NOT_FOUND);
}

TEST_F(VirtualContainerTest, TheOutsideListAndPruningRewriteTheStoredList)
{
    album->outside = {TestId(2), TestId(1)};
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(2), TestId(1)}));
    EXPECT_EQ(Stored(0), (std::vector<Kx::Guid>{TestId(2), TestId(1)}));
    // From here on the album reads its stored list again; otherwise the outside ids would replace
    // the list set next.
    album->outside.clear();

    ASSERT_EQ(album->SetReferences(MakeList({TestId(1), TestId(98), TestId(2), TestId(98)}), 2), Kx::KX_OK);
    // Without pruning the unknown ids stay.
    EXPECT_EQ(Stored(2).size(), 4u);
    album->SetPruneMissing(true);
    // Both 98s go and the other ids keep their order, so [1, 98, 2, 98] becomes [1, 2].
    EXPECT_EQ(Stored(2), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    EXPECT_EQ(Stored(0), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
}
