// The multimedia library of the photo-gallery storage in an engine of this
// process: the listing of the scoped folders, adds into the save folders or
// in place, duplicates, deletes, files deleted outside, folder adds and the
// free space.
#include "KxAddObjectHandler.h"
#include "KxConnectorCommitCounter.h"
#include "KxDatabase.h"
#include "KxLockedDatabase.h"
#include "KxFsObjects.h"
#include "KxKeyLookUpCases.h"
#include "KxGuidList.h"
#include "KxMSLPGGallery.h"
#include "KxMSLPGLibrary.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "MSLPGFixture.h"

#include <QProcess>

#include <algorithm>
#include <set>
#include <thread>

using namespace Kx::MSLPG;
using namespace MslpgTest;
using Kx::FileSystem::SetTextProperty;

namespace {

std::set<std::u16string> Names(const std::vector<CKxPtr<IKxObject>>& objects)
{
    std::set<std::u16string> out;
    for (auto& o : objects)
        out.insert(KxTest::ToldNameOf(o));
    return out;
}

} // namespace

class GalleryLibraryTest : public GalleryEngineTest {
protected:
    void SetUp() override
    {
        GalleryEngineTest::SetUp();
        m_scoped = m_gallery / "Scoped";
        m_outside = m_root / "outside";
        fs::create_directories(m_outside);
        // As the gallery's own settings have it, the user's picture and
        // video folders are scoped folders too.
        m_settings->SetScoped({m_scoped, m_root / "home" / "Pictures", m_root / "home" / "Videos"});
        m_storage = MakeStorage();
        m_library = Child(m_storage, kMultiMediaLibraryId);
        ASSERT_TRUE(m_library);
        ASSERT_EQ(m_manager.QueryFrom(m_library.Get()), Kx::KX_OK);
    }
    void TearDown() override
    {
        m_manager.Release();
        m_library.Release();
        m_storage.Release();
        GalleryEngineTest::TearDown();
    }

    // A file of the disk as a client hands it in, standing for `file` (which
    // need not exist), with its name and folder, of type `type` (null: none).
    CKxPtr<IKxObject> Source(const fs::path& file, const Guid& type = Guid())
    {
        CKxPtr<CKxFSFile> made(new CKxFSFile());
        made->SetPath(Q(file));
        CKxPtr<IKxObject> source(static_cast<IKxObject*>(made.Get()));
        EXPECT_EQ(source->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(source->SetOid(Kx::FileSystem::NewRandomId()), Kx::KX_OK);
        EXPECT_EQ(source->SetType(type), Kx::KX_OK);
        SetTextProperty(source, kKeyFileName, Q(file.filename()));
        SetTextProperty(source, kKeyFilePath, Q(file.parent_path()));
        // Initialised, as a storage hands its objects out: with its content.
        EXPECT_EQ(source->Initialize(), Kx::KX_OK);
        return source;
    }
    Guid IdOfName(const std::u16string& name)
    {
        for (auto& child : KxTest::ListChildren(m_library))
            if (KxTest::ToldNameOf(child) == name)
                return KxTest::OidOf(child);
        return Guid();
    }

    fs::path m_scoped, m_outside;
    CKxPtr<CKxMSLPGStorage> m_storage;
    CKxPtr<IKxObject> m_library;
    CKxPtr<IKxObjectManager> m_manager;
};

TEST_F(GalleryLibraryTest, ListsThePicturesAndVideosOfEveryScopedFolder)
{
    PutMedia(m_scoped / "a.jpg");
    PutMedia(m_scoped / "trip" / "b.MP4");
    WriteText(m_scoped / "notes.txt", "x");
    WriteText(m_scoped / "song.mp3", "ID3");
    PutMedia(m_gallery / "Second" / "c.png");
    // A missing scoped folder is passed over; the others are still listed.
    m_settings->SetScoped({m_scoped, m_gallery / "Missing", m_gallery / "Second"});
    EXPECT_EQ(Names(KxTest::ListChildren(m_library)), (std::set<std::u16string>{u"a.jpg", u"b.MP4", u"c.png"}));
    CKxPtr<IKxVariant> updated;
    EXPECT_EQ(m_library->GetPropertyImpl(kKeyLastUpdated, updated.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);

    // No scoped folders: nothing, and still a success.
    m_settings->SetScoped({});
    EXPECT_TRUE(KxTest::ListChildren(m_library).empty());
}

TEST_F(GalleryLibraryTest, AddsByKindIntoTheSaveFolders)
{
    PutMedia(m_outside / "IMG_1.JPG");
    PutMedia(m_outside / "clip.MP4");
    PutMedia(m_outside / "song.jpg");
    WriteText(m_outside / "readme.txt", "x");
    const struct {
        const char* name;
        Guid type;
        uint32_t flags;
        Kx::Result expected;
        const char* landsIn; // below the home folder
    } kCases[] = {
        // Without save-location properties the save folders are the user's.
        {"IMG_1.JPG", Guid(), 0, Kx::KX_OK, "Pictures"},  // no type: a picture by its name
        {"clip.MP4", Guid(), 0, Kx::KX_OK, "Videos"},
        {"song.jpg", kAudioTypeId, 0, Kx::EKX_NOT_SUPPORTED, nullptr}, // audio stays audio
        {"readme.txt", Guid(), 0, Kx::EKX_NOT_SUPPORTED, nullptr},
        {"IMG_1.JPG", kImageTypeId, kAddGalleryFolder, Kx::EKX_NOT_SUPPORTED, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CKxPtr<IKxObject> source = Source(m_outside / c.name, c.type);
        EXPECT_EQ(m_manager->AddObject(nullptr, source, c.flags), c.expected);
        if (c.landsIn) {
            const fs::path copy = m_root / "home" / c.landsIn / c.name;
            ASSERT_TRUE(fs::exists(copy));
            EXPECT_EQ(fs::file_size(copy), fs::file_size(m_outside / c.name));
            EXPECT_FALSE(IdOfName(Kx::FileSystem::Utf16(QString(c.name))).IsNull());
        }
    }
    EXPECT_FALSE(fs::exists(m_root / "home" / "Pictures" / "song.jpg"));
}

TEST_F(GalleryLibraryTest, ASecondAddAnswersAlreadyThereWithTheFirstId)
{
    PutMedia(m_outside / "same.jpg");
    CKxPtr<IKxObject> first = Source(m_outside / "same.jpg", kImageTypeId);
    ASSERT_EQ(m_manager->AddObject(nullptr, first, 0), Kx::KX_OK);
    const Guid firstId = IdOfName(u"same.jpg");
    ASSERT_FALSE(firstId.IsNull());
    const fs::path copy = m_root / "home" / "Pictures" / "same.jpg";
    ASSERT_EQ(fs::file_size(copy), fs::file_size(m_outside / "same.jpg"));
    // The same file again is found by the duplicate check; another file of
    // that name (another size) passes it, and the repository finds the name
    // taken. Either way nothing is copied and the source learns the id.
    PutMedia(m_outside / "other" / "same.mp4");
    fs::rename(m_outside / "other" / "same.mp4", m_outside / "other" / "same.jpg");
    for (const fs::path& again : {m_outside / "same.jpg", m_outside / "other" / "same.jpg"}) {
        SCOPED_TRACE(again.string());
        CKxPtr<IKxObject> second = Source(again, kImageTypeId);
        CKxPtr<CKxVariant> size(new CKxVariant());
        ASSERT_EQ(size->SetUInt64(fs::file_size(again)), Kx::KX_OK);
        ASSERT_EQ(second->SetPropertyImpl(Kx::FileSystem::kKeyFileSize, size, Kx::kPropFlagsPublic), Kx::KX_OK);
        EXPECT_EQ(m_manager->AddObject(nullptr, second, 0), Kx::EKX_ALREADY_EXIST);
        EXPECT_EQ(KxTest::OidOf(second), firstId);
    }
    EXPECT_EQ(fs::file_size(copy), fs::file_size(m_outside / "same.jpg"));
    std::set<std::string> pictures;
    for (const auto& entry : fs::directory_iterator(m_root / "home" / "Pictures"))
        pictures.insert(entry.path().filename().string());
    EXPECT_EQ(pictures, std::set<std::string>{"same.jpg"});
}

TEST_F(GalleryLibraryTest, RecordsInPlaceOnlyInsideTheGalleryFolders)
{
    PutMedia(m_scoped / "kept.jpg");
    PutMedia(m_outside / "elsewhere.jpg");
    CKxPtr<IKxObject> source = Source(m_scoped / "kept.jpg");
    ASSERT_EQ(m_manager->AddObject(nullptr, source, kAddInPlace), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_root / "home" / "Pictures" / "kept.jpg")); // not copied
    const Guid id = IdOfName(u"kept.jpg");
    ASSERT_FALSE(id.IsNull());
    // The same file again: already there, under its first id.
    CKxPtr<IKxObject> again = Source(m_scoped / "kept.jpg");
    EXPECT_EQ(m_manager->AddObject(nullptr, again, kAddInPlace), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(KxTest::OidOf(again), id);
    // A file outside the scoped and save folders is not taken.
    CKxPtr<IKxObject> outside = Source(m_outside / "elsewhere.jpg");
    EXPECT_EQ(m_manager->AddObject(nullptr, outside, kAddInPlace), Kx::EKX_INVALID_PARAMETER);
    EXPECT_TRUE(IdOfName(u"elsewhere.jpg").IsNull());
}

TEST_F(GalleryLibraryTest, HostileNamesCannotRecordAFileOutsideTheGalleryFolders)
{
    PutMedia(m_scoped / "sub" / "in.jpg");
    PutMedia(m_outside / "elsewhere.jpg");
    fs::create_symlink(m_outside / "elsewhere.jpg", m_scoped / "link.jpg");
    fs::create_directory_symlink(m_outside, m_scoped / "linkdir");
    const std::string up = fs::relative(m_outside, m_scoped).string(); // "../../outside"
    const struct {
        fs::path folder;
        QString name;
        bool accepted;
    } kCases[] = {
        {m_scoped, QString::fromStdString(up + "/elsewhere.jpg"), false},      // ".." out of the folder
        {m_scoped, QStringLiteral("link.jpg"), false},                         // a link leading out
        {m_scoped / "linkdir", QStringLiteral("elsewhere.jpg"), false},       // a folder link leading out
        {m_scoped, QStringLiteral("in.jpg") + QChar(0) + QString::fromStdString(up + "/elsewhere.jpg"), false},
        {m_scoped, QStringLiteral("sub/../sub/in.jpg"), true},                // odd but inside
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name.toStdString());
        CKxPtr<IKxObject> source = Source(m_scoped / "placeholder.jpg");
        SetTextProperty(source, kKeyFileName, c.name);
        SetTextProperty(source, kKeyFilePath, Q(c.folder));
        const Kx::Result r = m_manager->AddObject(nullptr, source, kAddInPlace);
        EXPECT_EQ(Kx::Succeeded(r), c.accepted) << std::hex << r;
    }
    // (The listing itself follows the folder link, as the repository's
    // scan does; what is refused is recording a file through a name.)
    EXPECT_FALSE(IdOfName(u"in.jpg").IsNull());
}

TEST_F(GalleryLibraryTest, DestinationFolderOfTheSourceMustBeAGalleryFolder)
{
    PutMedia(m_outside / "d.jpg");
    fs::create_directories(m_scoped / "inbox");
    fs::create_directory_symlink(m_outside, m_scoped / "linkdir");
    const struct {
        fs::path destination;
        Kx::Result expected;
    } kCases[] = {
        {m_outside, Kx::EKX_INVALID_PARAMETER},
        {m_scoped / "inbox" / ".." / ".." / "..", Kx::EKX_INVALID_PARAMETER},
        {m_scoped / "linkdir", Kx::EKX_INVALID_PARAMETER}, // a link leading out
        {m_scoped / "inbox", Kx::KX_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.destination.string());
        CKxPtr<IKxObject> source = Source(m_outside / "d.jpg", kImageTypeId);
        SetTextProperty(source, kKeyDestinationFolder, Q(c.destination));
        EXPECT_EQ(m_manager->AddObject(nullptr, source, 0x1), c.expected);
    }
    EXPECT_TRUE(fs::exists(m_scoped / "inbox" / "d.jpg"));
    EXPECT_FALSE(fs::exists(m_root / "home" / "Pictures" / "d.jpg"));
}

TEST_F(GalleryLibraryTest, DeleteRemovesTheFileAndAFileGoneOutsideLeavesOnRefresh)
{
    PutMedia(m_scoped / "one.jpg");
    PutMedia(m_scoped / "two.jpg");
    const Guid one = IdOfName(u"one.jpg");
    ASSERT_FALSE(one.IsNull());
    EXPECT_EQ(m_manager->DeleteObject(nullptr, one, 0), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_scoped / "one.jpg"));

    fs::remove(m_scoped / "two.jpg");
    EXPECT_TRUE(KxTest::ListChildren(m_library).empty());
}

TEST_F(GalleryLibraryTest, AddingAFolderToTheGalleryIsNotDone)
{
    const struct {
        std::optional<std::string> version;
        fs::path path;
        Kx::Result expected;
    } kCases[] = {
        {"10", m_gallery / "Missing", Kx::EKX_FOLDER_NOT_FOUND},
        {"10", m_outside, Kx::EKX_NOT_IMPLEMENTED},
        {"7", m_outside, Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path.string());
        m_settings->SetWindowsVersion(c.version);
        CKxPtr<IKxObject> source;
        ASSERT_EQ(m_repo->NewFileObject(Q(c.path), source.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(source->SetClass(Kx::kClassContainer), Kx::KX_OK);
        SetTextProperty(source, kKeyFolderPath, Q(c.path));
        EXPECT_EQ(m_manager->AddObject(nullptr, source, kAddGalleryFolder), c.expected);
    }
    // The gallery's settings are as they were.
    QStringList scoped;
    ASSERT_EQ(ReadGalleryScopedFolders(&scoped), Kx::KX_OK);
    EXPECT_EQ(scoped, (QStringList{Q(m_scoped), Q(m_root / "home" / "Pictures"), Q(m_root / "home" / "Videos")}));
}

TEST_F(GalleryLibraryTest, FreeSpaceIsThatOfThePictureFolderVolume)
{
    const QString pictures = Q(m_root / "home" / "Pictures");
    auto statFree = [&]() -> uint64_t {
        QProcess stat;
        stat.start("stat", {"-f", "-c", "%f %S", pictures});
        EXPECT_TRUE(stat.waitForFinished(10000));
        const QStringList parts = QString::fromUtf8(stat.readAllStandardOutput()).split(u' ');
        return parts.size() == 2 ? parts[0].toULongLong() * parts[1].trimmed().toULongLong() : 0;
    };
    // Other programs write and delete on the same volume, so its free space
    // moves both ways while a look is taken: a look counts when the value
    // read equals two stat looks taken around it, or lies between them. A
    // wrong figure (the space left to a user, another volume) never does.
    uint64_t before = 0, free = 0, after = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        before = statFree();
        ASSERT_EQ(m_library->Refresh(0), Kx::KX_OK);
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(m_library->GetPropertyImpl(kKeyFreeSpace, value.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
        ASSERT_EQ(value->GetUInt64(&free), Kx::KX_OK);
        after = statFree();
        if (before == after ? free == before : free >= std::min(before, after) && free <= std::max(before, after))
            return;
    }
    ADD_FAILURE() << "free " << free << " outside the stat looks " << before << " and " << after;
}

// A listing of an unchanged tree writes nothing: neither into the storage's
// database (but for the library's own "Last time updated", stored when its
// second has moved on) nor, once the repository has recorded the files,
// into the repository's. A touched file is written again, and alone.
TEST_F(GalleryLibraryTest, AListingOfAnUnchangedTreeWritesNothing)
{
    const std::vector<fs::path> files{m_scoped / "a.jpg", m_scoped / "trip" / "b.MP4",
                                      m_root / "home" / "Pictures" / "c.png"};
    for (const fs::path& file : files)
        PutMedia(file);
    ASSERT_EQ(KxTest::ListChildren(m_library).size(), files.size());
    // The repository's worker records what a listing met, each file with
    // the time it has now.
    const auto recorded = [&] {
        return KxTest::WaitUntil("the repository's records", [&] {
            return std::all_of(files.begin(), files.end(), [&](const fs::path& file) {
                Guid id;
                CKxPtr<IKxVariant> modified;
                int64_t seconds = 0;
                return m_repo->Database()->FindObjectByKey(Q(file).toStdU16String().c_str(), &id) == Kx::KX_OK &&
                       m_repo->Database()->GetProperty(id, Kx::kKeyModifiedTime, modified.ResetForOutput()) ==
                           Kx::KX_OK &&
                       modified && modified->GetDateTimeValue(&seconds) == Kx::KX_OK &&
                       seconds == Kx::FileSystem::FactsOf(Q(file)).modified;
            });
        });
    };
    ASSERT_TRUE(recorded());
    CKxPtr<IKxDatabase> storageDb;
    ASSERT_EQ(m_storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(storageDb.ResetForOutput())),
              Kx::KX_OK);
    auto* storageShared = dynamic_cast<CKxLockedDatabase*>(storageDb.Get());
    auto* storage = storageShared ? dynamic_cast<CKxDatabase*>(storageShared->Inner()) : nullptr;
    auto* shared = dynamic_cast<CKxLockedDatabase*>(m_repo->Database());
    auto* repository = shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(repository, nullptr);
    const auto stamp = [&] {
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (storage->GetProperty(kMultiMediaLibraryId, kKeyLastUpdated, value.ResetForOutput()) == Kx::KX_OK && value) {
            EXPECT_EQ(value->GetDateTimeValue(&seconds), Kx::KX_OK);
        }
        return seconds;
    };
    // The commits of one listing: the storage's (without its stamp) and the
    // repository's, whose worker the listing's end asks for a run.
    const auto listing = [&] {
        KxTest::CommitCounter toStorage(storage->MainConnection()), toRepository(repository->MainConnection());
        const int64_t before = stamp();
        EXPECT_EQ(KxTest::ListChildren(m_library).size(), files.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::pair(toStorage.commits.load() - (stamp() != before ? 1 : 0), toRepository.commits.load());
    };
    EXPECT_EQ(listing(), std::pair(0, 0));
    EXPECT_EQ(listing(), std::pair(0, 0));

    fs::last_write_time(files[1], fs::last_write_time(files[1]) + std::chrono::seconds(100));
    EXPECT_EQ(listing().first, 1);
    ASSERT_TRUE(recorded());
    EXPECT_EQ(listing(), std::pair(0, 0));
}

// A storage whose database cannot answer a path's key look-up (its lock
// wait expired behind another thread's commit, or it is closing): a
// listing of the albums, an album's members and a file of the library
// added in place again answer the look-up's failure, and nothing gets a
// fresh id or a second object. Once the database answers, every child
// keeps its id.
TEST_F(GalleryLibraryTest, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    PutMedia(m_scoped / "A" / "1.jpg");
    PutMedia(m_scoped / "A" / "2.mp4");
    CKxPtr<IKxObject> albums = Child(m_storage, kAlbumLibraryId);
    ASSERT_TRUE(albums);
    const auto files = KxTest::ChildIds(m_library), folders = KxTest::ChildIds(albums);
    ASSERT_EQ(files.count(u"1.jpg"), 1u);
    ASSERT_EQ(folders.count(u"A"), 1u);
    CKxPtr<IKxObject> album = Child(albums, folders.at(u"A"));
    ASSERT_TRUE(album);

    const auto isPicture = KxTest::KeyIs(fs::canonical(m_scoped / "A" / "1.jpg").string());
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the albums", {albums}, {}, [&] { return KxTest::RefreshedListing(albums); }},
            {"the members of an album", {album}, isPicture, [&] {
                 CKxPtr<IKxGuidList> members;
                 return album->GetReferences(members.ResetForOutput(), Kx::kReferencesFull);
             }},
            {"a file of the library added in place again", {m_library}, isPicture,
             [&] { return m_manager->AddObject(nullptr, Source(m_scoped / "A" / "1.jpg"), kAddInPlace); }},
        },
        [&] {
            EXPECT_EQ(KxTest::ChildIds(m_library), files);
            EXPECT_EQ(KxTest::ChildIds(albums), folders);
        });
    const auto members = KxTest::ChildIds(album);
    EXPECT_EQ(members.at(u"1.jpg"), files.at(u"1.jpg"));
    EXPECT_EQ(members.at(u"2.mp4"), files.at(u"2.mp4"));
}
