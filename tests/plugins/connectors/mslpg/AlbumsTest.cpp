// The album library of the photo-gallery storage in an engine of this
// process, on a tree of picture and video files: which folders become
// albums, their ids across runs, modification times, letter case, links,
// the albums' members and the operations they refuse.
#include "KxMSLPGAlbums.h"
#include "KxVariant.h"
#include "MSLPGFixture.h"

#include <map>
#include <set>

using namespace Kx::MSLPG;
using namespace MslpgTest;

namespace {

// Builds small trees of folders and files on disk, names some of them as scoped folders in the
// settings and lists the album library of a storage to see which albums result. Albums() does that
// listing for the tests and asks the library again on each call, so a change to the tree or the
// settings shows in the next call. Times are read in whole seconds: TimeProperty() gives those an
// object reports, or -1 when it has no such property, and FolderSeconds() gives those of the
// folder itself.
int64_t TimeProperty(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    int64_t seconds = -1;
    if (Kx::Succeeded(o->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic | 2)) && value) {
        EXPECT_EQ(value->GetDateTimeValue(&seconds), Kx::KX_OK);
    }
    return seconds;
}

// Qt gives whole seconds here, the unit TimeProperty() returns, so the two can be compared
// directly; a change of less than a second could go unseen.
int64_t FolderSeconds(const fs::path& folder)
{
    return QFileInfo(Q(folder)).lastModified().toSecsSinceEpoch();
}

} // namespace

class GalleryAlbumsTest : public GalleryEngineTest {
protected:
    void SetUp() override
    {
        GalleryEngineTest::SetUp();
        m_storage = MakeStorage();
    }
    void TearDown() override
    {
        // Without this the fixture's pointer would hold its reference until the fixture is
        // destroyed, which is after the base class has torn down.
        m_storage.Release();
        GalleryEngineTest::TearDown();
    }

    // The albums by their folder names.
    std::map<std::u16string, CKxPtr<IKxObject>> Albums()
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        // A missing library gives an empty map and no failure, so tests that index the result
        // check its size or count first.
        CKxPtr<IKxObject> library = Child(m_storage, kAlbumLibraryId);
        if (!library)
            return out;
        for (auto& album : KxTest::ListChildren(library)) {
            // emplace keeps the first album of a name and reports the second. The keys keep letter
            // case, so "Photos" and "photos" do not clash.
            EXPECT_TRUE(out.emplace(KxTest::ToldNameOf(album), album).second) << "two albums of one name";
            Guid type;
            EXPECT_EQ(album->GetType(&type), Kx::KX_OK);
            EXPECT_EQ(type, kAlbumTypeId);
        }
        return out;
    }
    std::set<std::u16string> AlbumNames()
    {
        std::set<std::u16string> out;
        for (auto& [name, album] : Albums())
            out.insert(name);
        return out;
    }

    CKxPtr<CKxMSLPGStorage> m_storage;
};

TEST_F(GalleryAlbumsTest, OneAlbumPerFolderThatHoldsMedia)
{
    const fs::path top = m_gallery / "Top";
    PutMedia(top / "Holiday" / "beach.jpg");
    // "Day 2" lies inside "Holiday" but holds a clip of its own, so both are expected as albums.
    PutMedia(top / "Holiday" / "Day 2" / "clip.mp4");
    WriteText(top / "Notes" / "list.txt", "x");
    fs::create_directories(top / "Empty");
    WriteText(top / "readme.txt", "x"); // the top folder itself holds no media
    // A folder reached through a link is no album, nor is what it leads to.
    PutMedia(m_root / "linked" / "far.jpg");
    fs::create_directory_symlink(m_root / "linked", top / "Link");
    // A link loop ends nowhere.
    fs::create_directory_symlink(top, top / "Holiday" / "Loop");
    // A scoped folder inside another is one album.
    m_settings->SetScoped({top, top / "Holiday"});
    // Holiday is reached both from Top and as a scoped folder itself. A set alone would hide a
    // second album of that name; the check in Albums() reports it.
    EXPECT_EQ(AlbumNames(), (std::set<std::u16string>{u"Holiday", u"Day 2"}));
    CKxPtr<IKxObject> library = Child(m_storage, kAlbumLibraryId);
    EXPECT_GT(TimeProperty(library, kKeyLastUpdated), 0);

    // No scoped folders: no album, and still a success.
    m_settings->SetScoped({});
    EXPECT_TRUE(AlbumNames().empty());
}

TEST_F(GalleryAlbumsTest, AlbumsKeepTheirIdsAcrossRuns)
{
    PutMedia(m_gallery / "A" / "1.jpg");
    PutMedia(m_gallery / "B" / "2.png");
    m_settings->SetScoped({m_gallery});
    std::map<std::u16string, Guid> first;
    for (auto& [name, album] : Albums())
        first[name] = KxTest::OidOf(album);
    // Two empty maps would compare equal at the end, so both albums must be there now.
    ASSERT_EQ(first.size(), 2u);
    // Just names and ids are kept from the first run. It ends before the second storage is made,
    // so equal ids cannot come from album objects the test still holds.
    EndStorage(m_storage);

    m_storage = MakeStorage();
    std::map<std::u16string, Guid> second;
    for (auto& [name, album] : Albums())
        second[name] = KxTest::OidOf(album);
    EXPECT_EQ(second, first);
}

TEST_F(GalleryAlbumsTest, ATouchedFolderUpdatesOnlyItsModifiedTime)
{
    PutMedia(m_gallery / "A" / "1.jpg");
    PutMedia(m_gallery / "B" / "2.jpg");
    m_settings->SetScoped({m_gallery});
    auto before = Albums();
    ASSERT_EQ(before.size(), 2u);
    // Copied out as numbers before the folder is touched, since the later listing may hand out the
    // same objects with new values.
    const int64_t addedA = TimeProperty(before[u"A"], kKeyDateAdded);
    const int64_t modifiedB = TimeProperty(before[u"B"], Kx::kKeyModifiedTime);
    EXPECT_EQ(TimeProperty(before[u"A"], Kx::kKeyModifiedTime), FolderSeconds(m_gallery / "A"));

    // Counted from the folder's present time, a step of 100 seconds is sure to change the
    // whole-second value.
    fs::last_write_time(m_gallery / "A", fs::last_write_time(m_gallery / "A") + std::chrono::seconds(100));
    auto after = Albums();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(KxTest::OidOf(after[u"A"]), KxTest::OidOf(before[u"A"]));
    EXPECT_EQ(TimeProperty(after[u"A"], Kx::kKeyModifiedTime), FolderSeconds(m_gallery / "A"));
    EXPECT_EQ(TimeProperty(after[u"A"], kKeyDateAdded), addedA);
    EXPECT_EQ(TimeProperty(after[u"B"], Kx::kKeyModifiedTime), modifiedB);
}

TEST_F(GalleryAlbumsTest, FoldersThatDifferInCaseAreTwoAlbums)
{
    // Needs a file system that tells letter case apart; elsewhere both files would land in one
    // folder.
    PutMedia(m_gallery / "Photos" / "1.jpg");
    PutMedia(m_gallery / "photos" / "2.jpg");
    m_settings->SetScoped({m_gallery});
    auto albums = Albums();
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_NE(KxTest::OidOf(albums[u"Photos"]), KxTest::OidOf(albums[u"photos"]));
    // Rebuilt from the database, an album keeps its folder's real path.
    CKxPtr<IKxObject> rebuilt;
    // The call passes an id, class, type and format but no path, so the path checked below has to
    // be found through the id.
    ASSERT_EQ(m_storage->AllocateObject(KxTest::OidOf(albums[u"Photos"]), Kx::kClassContainer, kAlbumTypeId,
                                        kAbstractFormatId, rebuilt.ResetForOutput()),
              Kx::KX_OK);
    auto* album = dynamic_cast<CKxMSLPGAlbum*>(rebuilt.Get());
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->FolderPath(), Q(m_gallery / "Photos"));
}

TEST_F(GalleryAlbumsTest, AnAlbumListsTheMediaDirectlyInItsFolder)
{
    PutMedia(m_gallery / "A" / "1.jpg");
    PutMedia(m_gallery / "A" / "2.mp4");
    WriteText(m_gallery / "A" / "3.txt", "x");
    PutMedia(m_gallery / "A" / "Sub" / "4.jpg");
    fs::create_symlink(m_gallery / "A" / "1.jpg", m_gallery / "A" / "5.jpg");
    m_settings->SetScoped({m_gallery});
    // The multimedia library has not listed the files yet: the album has
    // them recorded there first.
    auto albums = Albums();
    // Indexing the map with a missing name would insert a null pointer, and the listing below
    // would be asked of that.
    ASSERT_EQ(albums.count(u"A"), 1u);
    std::map<std::u16string, Guid> members;
    for (auto& file : KxTest::ListChildren(albums[u"A"]))
        members[KxTest::ToldNameOf(file)] = KxTest::OidOf(file);
    // Two of the five entries with a file name count: 3.txt is no media, 4.jpg lies in a
    // sub-folder and 5.jpg is a link.
    EXPECT_EQ(members.size(), 2u);
    EXPECT_EQ(members.count(u"1.jpg"), 1u);
    EXPECT_EQ(members.count(u"2.mp4"), 1u);
    // They are the library's objects.
    std::map<std::u16string, Guid> library;
    // Listed after the album, so the library must show the ids the files already had as album
    // members.
    for (auto& file : KxTest::ListChildren(Child(m_storage, kMultiMediaLibraryId)))
        library[KxTest::ToldNameOf(file)] = KxTest::OidOf(file);
    for (auto& [name, id] : members)
        EXPECT_EQ(library[name], id) << std::string(name.begin(), name.end());
}

TEST_F(GalleryAlbumsTest, AlbumsChangeOnlyWithTheirFolders)
{
    PutMedia(m_gallery / "A" / "1.jpg");
    m_settings->SetScoped({m_gallery});
    auto albums = Albums();
    ASSERT_EQ(albums.size(), 1u);
    CKxPtr<IKxObject> library = Child(m_storage, kAlbumLibraryId);
    // The same interface on two levels: the library's manager is asked about albums, the album's
    // about files.
    CKxPtr<IKxObjectManager> libraryManager, albumManager;
    ASSERT_EQ(libraryManager.QueryFrom(library.Get()), Kx::KX_OK);
    ASSERT_EQ(albumManager.QueryFrom(albums[u"A"].Get()), Kx::KX_OK);
    // at() throws on an empty listing instead of reading past its end.
    CKxPtr<IKxObject> file = KxTest::ListChildren(albums[u"A"]).at(0);
    EXPECT_EQ(libraryManager->DeleteObject(nullptr, KxTest::OidOf(albums[u"A"]), 0), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(albumManager->DeleteObject(nullptr, KxTest::OidOf(file), 0), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(albumManager->AddObject(nullptr, file, 0), Kx::EKX_NOT_SUPPORTED);
    // The refused delete must not have touched the file on disk either.
    EXPECT_TRUE(fs::exists(m_gallery / "A" / "1.jpg"));
    EXPECT_EQ(AlbumNames(), std::set<std::u16string>{u"A"});
}
