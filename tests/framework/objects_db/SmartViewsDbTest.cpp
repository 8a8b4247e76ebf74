// Smart views and virtual containers against the engine's SQLite database,
// which decides the selections: case folding of grouping values, the
// objects without a property, whole days, the recent-items bound, the
// conversation numbers, and which references are missing.

#include "../objects/SmartTestEnv.h"

#include "KxDatabase.h"
#include "KxTestTempDir.h"
#include "KxGuidList.h"
#include "KxVirtualContainer.h"

#include <cstdlib>
#include <ctime>

using namespace KxTest;
namespace Smart = Kx::Smart;

namespace {

// Each test gets a new fixture, and with it an empty folder and a database of its own. The items
// go into the database through env, and the views are then read back through their enumerators.
class SmartDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = new CKxDatabase();
        const std::string folder = root + "/";
        // Each byte of the path becomes one UTF-16 unit, which keeps the path intact as long as it
        // is ASCII.
        db->SetFolder(std::u16string(folder.begin(), folder.end()));
        // A failure here ends SetUp before env exists. GoogleTest then skips the test body but
        // still runs TearDown.
        ASSERT_EQ(Open(), Kx::KX_OK);
        env = std::make_unique<SmartTestEnv>(db.Get());
    }
    void TearDown() override
    {
        // The library and the environment go first because they were built on the database, which
        // is closed only after them.
        library.Release();
        env.reset();
        EXPECT_EQ(db->Close(0), Kx::KX_OK);
        db.Release();
    }
    // Also used by the pruning test to open the same database again after a Close, so the id and
    // the name must stay the same between calls.
    Kx::Result Open() { return db->Open(kDbId, u"objects", 0, nullptr); }

    // The library is made on the first call and kept, so a second call in the same test adds
    // another view to it. At least one key is needed, and the first one forms the outermost level
    // of folders.
    CKxPtr<SmartView> Grouping(std::initializer_list<Kx::PropKey> keys)
    {
        if (!library)
            library = env->MakeLibrary();
        CKxPtr<CKxPropIdList> list(new CKxPropIdList());
        for (auto& k : keys)
            EXPECT_EQ(list->Add(k), Kx::KX_OK);
        EXPECT_EQ(library->CreateGroupingView(list, nullptr), Kx::KX_OK);
        // The id comes from the library and the first key alone, so two groupings in one test need
        // different first keys to be told apart.
        return env->Object<SmartView>(Smart::GroupingViewId(OidOf(library), *keys.begin()));
    }

    static std::vector<std::u16string> Names(const std::vector<CKxPtr<IKxObject>>& objects)
    {
        std::vector<std::u16string> out;
        for (auto& o : objects)
            out.push_back(NameOf(o));
        return out;
    }
    // ASSERT needs a function returning void, so a failed query is recorded with EXPECT and the
    // null pointer goes back to the caller.
    static CKxPtr<IKxObjectEnumerator> Enumerator(IKxObject* o)
    {
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(e.QueryFrom(o), Kx::KX_OK);
        return e;
    }

    static constexpr Kx::Guid kDbId = Kx::Guid::FromString("{7f0c2a51-33b4-4c8e-9a1d-5e6f70819a2b}");
    // Declared before root, which is initialised from it. Being first, it is also destroyed last,
    // after the pointers to the database and the views.
    KxTest::TempDir tmp;
    const std::string root = tmp.String();
    CKxPtr<CKxDatabase> db;
    std::unique_ptr<SmartTestEnv> env;
    CKxPtr<SmartViewLibrary> library;
};

} // namespace

TEST_F(SmartDbTest, GroupingFoldsCaseAndGivesTheItemsWithoutTheKeyAnUnknownFolder)
{
    // Items 1 and 2 differ in the case of the artist, item 3 has an empty album, and item 4 has no
    // artist at all.
    env->AddItem(TestId(1), {{Smart::kKeyMediaArtist, TextValue(u"Abba")}, {Smart::kKeyMediaAlbum, TextValue(u"Arrival")}});
    env->AddItem(TestId(2), {{Smart::kKeyMediaArtist, TextValue(u"ABBA")}, {Smart::kKeyMediaAlbum, TextValue(u"Gold")}});
    env->AddItem(TestId(3), {{Smart::kKeyMediaArtist, TextValue(u"Queen")}, {Smart::kKeyMediaAlbum, TextValue(u"")}});
    env->AddItem(TestId(4), {{Smart::kKeyMediaAlbum, TextValue(u"Loose")}});

    // One level: the last level carries the rules that select the items.
    CKxPtr<SmartView> byArtist = Grouping({Smart::kKeyMediaArtist});
    ASSERT_TRUE(byArtist);
    auto folders = Children(Enumerator(byArtist));
    ASSERT_EQ(folders.size(), 3u);
    auto names = Names(folders);
    // Either spelling may name the merged folder; the test does not fix which one wins.
    EXPECT_TRUE(names[0] == u"ABBA" || names[0] == u"Abba");
    EXPECT_EQ(names[1], u"Queen");
    EXPECT_EQ(names[2], u"Unknown");
    EXPECT_EQ(IdsOf(Children(Enumerator(folders[0]))), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    EXPECT_EQ(IdsOf(Children(Enumerator(folders[2]))), (std::vector<Kx::Guid>{TestId(4)}));
    // The same folders on every enumeration.
    EXPECT_EQ(IdsOf(Children(Enumerator(byArtist))), IdsOf(folders));

    // Two levels: the album folders below an artist, with an empty album
    // named "<empty>".
    CKxPtr<SmartView> byAlbum = Grouping({Smart::kKeyMediaAlbum, Smart::kKeyMediaArtist});
    ASSERT_TRUE(byAlbum);
    auto albums = Children(Enumerator(byAlbum));
    // All four items carry an album, even if item 3's is empty, so no "Unknown" folder appears at
    // this level.
    EXPECT_EQ(Names(albums), (std::vector<std::u16string>{u"<empty>", u"Arrival", u"Gold", u"Loose"}));
    // Item 4 has an album but no artist, so its "Unknown" folder appears only on the second level.
    auto looseArtists = Children(Enumerator(albums[3]));
    ASSERT_EQ(Names(looseArtists), (std::vector<std::u16string>{u"Unknown"}));
    EXPECT_EQ(IdsOf(Children(Enumerator(looseArtists[0]))), (std::vector<Kx::Guid>{TestId(4)}));
    auto emptyArtists = Children(Enumerator(albums[0]));
    ASSERT_EQ(Names(emptyArtists), (std::vector<std::u16string>{u"Queen"}));
    EXPECT_EQ(IdsOf(Children(Enumerator(emptyArtists[0]))), (std::vector<Kx::Guid>{TestId(3)}));
}

TEST_F(SmartDbTest, DateGroupingGivesOneFolderPerUtcDay)
{
    const int64_t day = 1267747200; // 2010-03-05 00:00:00 UTC
    // The three times are 00:01:00 and 23:59:59 on 5 March and 00:00:00 on 6 March: a day includes
    // its first second and ends before the next midnight.
    env->AddItem(TestId(1), {{Smart::kKeyImageDateOriginal, DateValue(day + 60)}});
    env->AddItem(TestId(2), {{Smart::kKeyImageDateOriginal, DateValue(day + 86399)}});
    env->AddItem(TestId(3), {{Smart::kKeyImageDateOriginal, DateValue(day + 86400)}});
    CKxPtr<SmartView> byDate = Grouping({Smart::kKeyImageDateOriginal});
    ASSERT_TRUE(byDate);
    auto folders = Children(Enumerator(byDate));
    ASSERT_EQ(Names(folders), (std::vector<std::u16string>{u"5-3-2010", u"6-3-2010"}));
    EXPECT_EQ(IdsOf(Children(Enumerator(folders[0]))), (std::vector<Kx::Guid>{TestId(1), TestId(2)}));
    EXPECT_EQ(IdsOf(Children(Enumerator(folders[1]))), (std::vector<Kx::Guid>{TestId(3)}));
}

TEST_F(SmartDbTest, RecentItemsAreThoseAddedWithinThePeriodNewestFirst)
{
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer is only tested for null, which tells an unset TZ from an empty one.
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // With a period of 14 days, 13 days is inside and 15 is outside. The margin of a day keeps the
    // seconds the test takes from moving an item across the bound. Item 4 has no date and must not
    // appear.
    env->AddItem(TestId(1), {{Smart::kKeyDateAdded, DateValue(now - 13 * 86400)}});
    env->AddItem(TestId(2), {{Smart::kKeyDateAdded, DateValue(now - 15 * 86400)}});
    env->AddItem(TestId(3), {{Smart::kKeyDateAdded, DateValue(now - 86400)}});
    env->AddItem(TestId(4));
    library = env->MakeLibrary();
    ASSERT_EQ(library->CreateDefaultViews(&Smart::kKindAudio), Kx::KX_OK);
    CKxPtr<SmartView> recent = env->Object<SmartView>(Smart::RecentItemsViewId(OidOf(library), 14));
    ASSERT_TRUE(recent);
    auto items = Children(Enumerator(recent));
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(IdsOf(items), (std::vector<Kx::Guid>{TestId(3), TestId(1)}));
    // The items handed out name the view as their parent, while the item fetched by its own id
    // still names its folder.
    for (auto& item : items)
        EXPECT_EQ(PidOf(item), OidOf(recent));
    EXPECT_EQ(PidOf(env->Object<TestItem>(TestId(1)).Get()), kFolderId);
}

TEST_F(SmartDbTest, MessageFoldersFollowTheConversationsNewestFirst)
{
    const Kx::PropKey sent{Smart::kMessageCategory, 64};
    CKxPtr<IKxVariant> t1(new CKxVariant()), t2(new CKxVariant()), t3(new CKxVariant());
    ASSERT_EQ(t1->SetDateTimeValue(1000), Kx::KX_OK);
    ASSERT_EQ(t2->SetDateTimeValue(3000), Kx::KX_OK);
    ASSERT_EQ(t3->SetDateTimeValue(2000), Kx::KX_OK);
    // The number comes from the sender or the receiver, whichever is present, so items 1 and 3
    // form one conversation. Its newest message is at 2000, behind +222 at 3000, hence the order
    // of the folders.
    env->AddItem(TestId(1), {{Smart::kKeySenderAddress, TextValue(u"+111")}, {sent, t1}});
    env->AddItem(TestId(2), {{Smart::kKeyReceiverAddress, TextValue(u"+222")}, {sent, t2}});
    env->AddItem(TestId(3), {{Smart::kKeyReceiverAddress, TextValue(u"+111")}, {sent, t3}});
    library = env->MakeLibrary();
    ASSERT_EQ(library->CreateDefaultViews(&Smart::kKindMessage), Kx::KX_OK);
    CKxPtr<SmartView> view = env->Object<SmartView>(Smart::SpecialViewId(OidOf(library), Smart::kKindMessage));
    ASSERT_TRUE(view);
    auto folders = Children(Enumerator(view));
    ASSERT_EQ(Names(folders), (std::vector<std::u16string>{u"+222", u"+111"}));
    EXPECT_EQ(IdsOf(Children(Enumerator(folders[1]))), (std::vector<Kx::Guid>{TestId(3), TestId(1)}));
}

TEST_F(SmartDbTest, PruningDropsOnlyReferencesAnOpenDatabaseDoesNotKnow)
{
    env->AddItem(TestId(1));
    CKxPtr<CKxGenericAlbum> album(new CKxGenericAlbum());
    ASSERT_EQ(album->SetOid(TestId(0xA1, 0xA1B)), Kx::KX_OK);
    env->Give(album);
    ASSERT_EQ(album->Initialize(), Kx::KX_OK);
    album->SetPruneMissing(true);
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    ASSERT_EQ(list->Add(TestId(1)), Kx::KX_OK);
    // This id was never added to the database, unlike item 1.
    ASSERT_EQ(list->Add(TestId(99)), Kx::KX_OK);
    ASSERT_EQ(album->SetReferences(list, 2), Kx::KX_OK);

    auto read = [&] {
        CKxPtr<IKxGuidList> got;
        EXPECT_EQ(album->GetReferences(got.ResetForOutput(), 2), Kx::KX_OK);
        std::vector<Kx::Guid> ids(got->GetCount());
        for (uint32_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(got->GetAt(i, &ids[i]), Kx::KX_OK);
        return ids;
    };
    // A closed database knows nothing, which proves nothing missing.
    ASSERT_EQ(db->Close(0), Kx::KX_OK);
    // If a failed lookup counted as missing, item 1 would be dropped here as well, although it
    // exists.
    EXPECT_EQ(read(), (std::vector<Kx::Guid>{TestId(1), TestId(99)}));
    ASSERT_EQ(Open(), Kx::KX_OK);
    EXPECT_EQ(read(), (std::vector<Kx::Guid>{TestId(1)}));
    // The shortened list was written back to the database.
    CKxPtr<IKxVariant> stored;
    // Read from the database directly, since the album's own answer would not show what was
    // stored.
    ASSERT_EQ(db->GetProperty(TestId(0xA1, 0xA1B), Kx::kKeyReferences, stored.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxGuidList> storedList;
    ASSERT_EQ(stored->GetGuidList(storedList.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(storedList->GetCount(), 1u);
    ASSERT_EQ(album->Uninitialize(), Kx::KX_OK);
}
