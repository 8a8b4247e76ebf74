// The smart view library at home: a child of a storage object, its views
// kept by the storage's caching store in the engine's database, and the
// items its views find loaded through that store.
#include "DbStoreSupport.h"

#include "KxPropIdList.h"
#include "KxSmartContainer.h"
#include "KxSmartViewLibrary.h"
#include "KxString.h"
#include "KxTestObjects.h"

using namespace KxTest;
namespace Smart = Kx::Smart;

namespace {

CKxPtr<IKxVariant> Text(const char16_t* text)
{
    CKxPtr<IKxVariant> v(new CKxVariant());
    EXPECT_EQ(v->SetText(text), Kx::KX_OK);
    return v;
}

std::vector<CKxPtr<IKxObject>> ListChildren(IKxObject* object)
{
    CKxPtr<IKxObjectEnumerator> e;
    EXPECT_EQ(e.QueryFrom(object), Kx::KX_OK);
    std::vector<CKxPtr<IKxObject>> out;
    CKxEnumContext* ctx = nullptr;
    EXPECT_EQ(e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx), Kx::KX_OK);
    for (;;) {
        CKxPtr<IKxObject> child;
        if (e->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
            break;
        out.push_back(child);
    }
    EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    return out;
}

} // namespace

TEST(SmartViewsInStorage, ViewsAreStoredAndFindTheStorageItemsWithoutMovingThem)
{
    TempFolder folder;
    CKxPtr<RealDatabaseEngineAccess> engine(new RealDatabaseEngineAccess(folder.Path16()));
    const Kx::Guid sid = TestId(1, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage(new TestStorage());
    ASSERT_EQ(storage->SetOid(sid), Kx::KX_OK);
    ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);

    // Three songs of the storage.
    {
        CKxPtr<IKxStorageSession> s;
        ASSERT_EQ(storage->Store()->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
        const char16_t* artists[] = {u"Abba", u"Queen", u"ABBA"};
        for (uint64_t n = 0; n < 3; ++n) {
            CKxPtr<IKxObject> song = MakeItem(TestId(10 + n), sid, u"song");
            ASSERT_EQ(song->SetPropertyImpl(Smart::kKeyMediaArtist, Text(artists[n]), 1), Kx::KX_OK);
            ASSERT_EQ(s->AddObject(song, 0), Kx::KX_OK);
        }
        ASSERT_EQ(storage->Store()->CommitSession(s, true), Kx::KX_OK);
        ASSERT_EQ(storage->Store()->CloseSession(s), Kx::KX_OK);
    }

    // The library below the storage, as a media library container makes it.
    CKxPtr<SmartViewLibrary> library(new SmartViewLibrary());
    ASSERT_EQ(storage->InitializeChild(library), Kx::KX_OK);
    Kx::Guid libraryId;
    ASSERT_EQ(library->GetOid(&libraryId), Kx::KX_OK);
    EXPECT_EQ(libraryId, Smart::LibraryId(sid));
    ASSERT_EQ(library->CreateDefaultViews(&Smart::kKindAudio), Kx::KX_OK);

    CKxDatabase* db = engine->LastDatabase();
    ASSERT_TRUE(db);
    const Kx::Guid byArtistId = Smart::GroupingViewId(libraryId, Smart::kKeyMediaArtist);
    EXPECT_TRUE(db->ObjectExists(byArtistId));
    EXPECT_TRUE(db->ObjectExists(Smart::RecentItemsViewId(libraryId, 14)));

    CKxPtr<IKxObject> view;
    ASSERT_EQ(storage->Store()->GetObject(byArtistId, view.ResetForOutput(), nullptr), Kx::KX_OK);
    auto artists = ListChildren(view);
    // Grouping looks at objects of every class: the library and its views
    // have no artist, hence an "Unknown" folder.
    ASSERT_EQ(artists.size(), 3u);
    EXPECT_EQ(ToldNameOf(artists[1]), u"Queen");
    EXPECT_EQ(ToldNameOf(artists[2]), u"Unknown");
    auto abba = ListChildren(artists[0]);
    ASSERT_EQ(abba.size(), 1u); // the album level
    auto songs = ListChildren(abba[0]);
    ASSERT_EQ(songs.size(), 2u);
    for (auto& song : songs) {
        Kx::Guid pid, id;
        ASSERT_EQ(song->GetPid(&pid), Kx::KX_OK);
        ASSERT_EQ(song->GetOid(&id), Kx::KX_OK);
        Kx::Guid folderId;
        ASSERT_EQ(abba[0]->GetOid(&folderId), Kx::KX_OK);
        EXPECT_EQ(pid, folderId);
        // The stored song and the store's cached one keep their parent.
        CKxPtr<CKxGenObject> header(new CKxGenObject());
        ASSERT_EQ(db->ReadObjectHeader(id, header), Kx::KX_OK);
        ASSERT_EQ(header->GetPid(&pid), Kx::KX_OK);
        EXPECT_EQ(pid, sid);
        CKxPtr<IKxObject> cached;
        ASSERT_EQ(storage->Store()->GetObject(id, cached.ResetForOutput(), nullptr), Kx::KX_OK);
        ASSERT_EQ(cached->GetPid(&pid), Kx::KX_OK);
        EXPECT_EQ(pid, sid);
    }

    library.Release();
    view.Release();
    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
    storage.Release();
    EXPECT_EQ(engine->RegisteredCount(), 0u);
}
