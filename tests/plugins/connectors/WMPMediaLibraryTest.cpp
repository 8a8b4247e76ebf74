// The media-player storage's media library in an engine of this process,
// with the real common file repository in its interface map and a player
// library of real media files: listing, ids across sessions, changed files,
// adds by copy and by reference, duplicates, update, delete, free space and
// the extension table.
#include "KxConnectorCommitCounter.h"
#include "KxConnectorCommitSink.h"
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxDatabase.h"
#include "KxEngineHarness.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLockedDatabase.h"
#include "KxPropIdList.h"
#include "KxScopedEnv.h"
#include "KxStorageSession.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"
#include "KxTransfer.h"
#include "KxVariant.h"
#include "KxWMPExtensionTable.h"
#include "KxWMPIds.h"
#include "KxWMPStorage.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <optional>
#include <thread>

#include <utime.h>

using namespace Kx::WMP;
using Kx::Guid;
namespace fs = std::filesystem;

namespace {

using KxTest::CommitCounter;
using KxTest::CommitResults;
using KxTest::ListChildren;
using KxTest::ToldNameOf;
using KxTest::OidOf;
using KxTest::ScopedEnv;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

} // namespace

class WMPMediaLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        m_root = fs::canonical(m_dir.Path());
        m_media = m_root / "media";
        m_music = m_root / "home" / "Tunes"; // not the default music folder
        fs::create_directories(m_media);
        fs::create_directories(m_music);
        fs::create_directories(m_root / "home" / "Photos");
        fs::create_directories(m_root / "player");
        fs::create_directories(m_root / "config");
        std::ofstream(m_root / "config" / "user-dirs.dirs")
            << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/Photos\"\n";
        m_env.emplace_back("HOME", (m_root / "home").string());
        m_env.emplace_back("XDG_CONFIG_HOME", (m_root / "config").string());
        m_env.emplace_back("KX_MACHINE_CONFIG", (m_root / "machine.conf").string());
        m_env.emplace_back(Kx::MediaPlayer::kFolderEnv, (m_root / "player").string());

        // Files made by ffmpeg (tests/fixtures), and a WPL playlist.
        const fs::path fixtures = KX_CONNECTOR_FIXTURES;
        fs::copy_file(fixtures / "mp3" / "cbr.mp3", m_media / "Song.mp3");
        fs::copy_file(fixtures / "asf" / "plain.wma", m_media / "voice.wma");
        fs::copy_file(fixtures / "images" / "jpeg" / "grey.jpg", m_media / "grey.jpg");
        fs::copy_file(fixtures / "mp4" / "video.mp4", m_media / "clip.mp4");
        std::ofstream(m_media / "Mix.wpl") << "<smil><body><seq><media src=\"Song.mp3\"/></seq></body></smil>";
        for (const char* name : {"Song.mp3", "voice.wma", "grey.jpg", "clip.mp4", "Mix.wpl"})
            PlayerAdd(m_media / name);
        EngineTest::SetUp();
    }
    void TearDown() override
    {
            for (auto& storage : m_storages)
            EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        m_storages.clear();
        if (m_repository) {
            EXPECT_EQ(m_repository->Shutdown(), Kx::KX_OK);
        }
        m_repository.Release();
        EngineTest::TearDown();
    }

    // Adds a file to the player's library file before a storage opens it.
    void PlayerAdd(const fs::path& file)
    {
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(Q(m_root / "player"), &player), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        ASSERT_EQ(media->Add(Q(file), &item), Kx::MediaPlayer::kOk);
    }

    // What the player's collection holds now (as its storage sees it).
    std::vector<std::string> PlayerPaths()
    {
        std::vector<std::string> out;
        auto player = m_storage->PlayerLink()->Get();
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        std::shared_ptr<Kx::MediaPlayer::Playlist> all;
        int32_t n = 0;
        EXPECT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        EXPECT_EQ(media->GetAll(&all), Kx::MediaPlayer::kOk);
        EXPECT_EQ(all->GetCount(&n), Kx::MediaPlayer::kOk);
        for (int32_t i = 0; i < n; ++i) {
            std::shared_ptr<Kx::MediaPlayer::Media> item;
            QString url;
            EXPECT_EQ(all->GetItem(i, &item), Kx::MediaPlayer::kOk);
            EXPECT_EQ(item->GetSourceUrl(&url), Kx::MediaPlayer::kOk);
            out.push_back(url.toStdString());
        }
        return out;
    }
    bool InPlayer(const fs::path& file)
    {
        const auto paths = PlayerPaths();
        return std::find(paths.begin(), paths.end(), file.string()) != paths.end();
    }

    // A new storage on the repository (one is started with the first), in
    // the engine's tree; its media library.
    template <class Repository = CKxCommonFileRepository>
    CKxPtr<IKxObject> OpenLibrary()
    {
        if (!m_repository)
            m_repository = KxTest::StartRepository<Repository>(m_engine.get());
        m_storage.Assign(new CKxWMPStorage());
        EXPECT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_EQ(m_storage->SetInterface(IID_IKxCommonFileRepository,
                                          static_cast<IKxCommonFileRepository*>(m_repository.Get())),
                  Kx::KX_OK);
        EXPECT_EQ(m_storage->Initialize(), Kx::KX_OK);
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
        m_storages.emplace_back(m_storage.Get());
        // The first listing makes the libraries; a storage opened again
        // rebuilds its library from its database.
        ListChildren(m_storage);
        CKxPtr<IKxObjectEnumerator> e;
        CKxPtr<IKxObject> library;
        EXPECT_EQ(e.QueryFrom(m_storage.Get()), Kx::KX_OK);
        EXPECT_EQ(e->GetObject(kWMPMediaLibraryId, library.ResetForOutput()), Kx::KX_OK);
        return library;
    }
    // Lets the current storage go, as an engine that ends does.
    void CloseStorage()
    {
        ASSERT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        m_storages.clear();
        m_storage.Release();
    }

    // The engine's database behind the storage's locked view.
    CKxDatabase* StorageDb()
    {
        CKxPtr<IKxDatabase> db;
        EXPECT_EQ(m_storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
        auto* shared = dynamic_cast<CKxLockedDatabase*>(db.Get());
        return shared ? dynamic_cast<CKxDatabase*>(shared->Inner()) : nullptr;
    }
    // The transactions one listing of `library` commits for its children:
    // all it commits but the library's own "Last time updated", which is
    // written only when its second has moved on.
    int ItemCommits(IKxObject* library)
    {
        CommitCounter counter(StorageDb()->MainConnection());
        const std::string before = Stamp();
        Listed(library);
        return counter.commits.load() - (Stamp() != before ? 1 : 0);
    }
    std::string Stamp()
    {
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (Kx::Succeeded(StorageDb()->GetProperty(kWMPMediaLibraryId, kKeyLastUpdated, value.ResetForOutput())) &&
            value) {
            EXPECT_EQ(value->GetDateTimeValue(&seconds), Kx::KX_OK);
        }
        return std::to_string(seconds);
    }

    // The children by name, with their ids.
    std::map<std::u16string, Guid> Listed(IKxObject* library)
    {
        std::map<std::u16string, Guid> out;
        for (auto& child : ListChildren(library))
            out[ToldNameOf(child)] = OidOf(child);
        return out;
    }

    int64_t StoredModified(const Guid& id)
    {
        CKxPtr<IKxVariant> value;
        int64_t seconds = -1;
        if (Kx::Succeeded(StorageDb()->GetProperty(id, Kx::kKeyModifiedTime, value.ResetForOutput())) && value) {
            EXPECT_EQ(value->GetDateTimeValue(&seconds), Kx::KX_OK);
        }
        return seconds;
    }
    std::string StoredKey(const Guid& id)
    {
        CKxPtr<IKxString> key;
        if (Kx::Failed(StorageDb()->GetObjectKey(id, key.ResetForOutput())) || !key)
            return "<none>";
        return QString::fromUtf16(key->GetBuffer(), static_cast<qsizetype>(key->GetLength())).toStdString();
    }

    // A file of the disk as a client hands it in: class 7 with its type,
    // name, folder, size and content.
    static CKxPtr<IKxObject> SourceFile(const fs::path& file, const Guid& type)
    {
        CKxPtr<CKxFSFile> source(new CKxFSFile());
        source->SetPath(Q(file));
        EXPECT_EQ(source->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(source->SetType(type), Kx::KX_OK);
        EXPECT_EQ(source->SetOid(Kx::NewGuid()), Kx::KX_OK);
        EXPECT_EQ(source->SetName(Q(file.filename()).toStdU16String().c_str()), Kx::KX_OK);
        EXPECT_EQ(Kx::FileSystem::FillFileProperties(source, Q(file)), Kx::KX_OK);
        // Initialised, as a storage hands its objects out: with its content.
        EXPECT_EQ(source->Initialize(), Kx::KX_OK);
        return CKxPtr<IKxObject>(static_cast<IKxObject*>(source.Get()));
    }

    // One operation in its own change set: the item's result as the commit
    // reports it (the commit's own answer when it reports none).
    static Kx::Result Commit(IKxObject* library, uint32_t kind, IKxObject* object, Guid id = Guid(),
                             uint32_t flags = 0)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(library), Kx::KX_OK);
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        Kx::Result r = kind == Kx::kOperAdd      ? manager->AddObject(ctx, object, flags)
                       : kind == Kx::kOperUpdate ? manager->UpdateObject(ctx, object)
                                                 : manager->DeleteObject(ctx, id, flags);
        CKxPtr<CommitResults> sink(new CommitResults());
        if (Kx::Succeeded(r))
            r = manager->CommitChanges(ctx, sink);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), Kx::KX_OK);
        if (!sink->results.empty() && sink->results.back() < 0)
            return static_cast<Kx::Result>(sink->results.back());
        return r;
    }

    KxTest::TempDir m_dir;
    fs::path m_root, m_media, m_music;
    std::list<ScopedEnv> m_env;
    CKxPtr<CKxCommonFileRepository> m_repository;
    CKxPtr<CKxWMPStorage> m_storage;
    std::vector<CKxPtr<CKxWMPStorage>> m_storages;
};

// Every file of the collection is listed, the playlist file among them, and
// keeps its id when the engine opens the storage again; a file gone from
// the disk is left out.
TEST_F(WMPMediaLibraryTest, ListsTheCollectionUnderIdsThatLastAcrossSessions)
{
    fs::copy_file(m_media / "grey.jpg", m_media / "gone.jpg");
    PlayerAdd(m_media / "gone.jpg");
    fs::remove(m_media / "gone.jpg");

    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    const std::map<std::u16string, Guid> first = Listed(library);
    std::map<std::u16string, Guid> types;
    for (auto& child : ListChildren(library)) {
        Guid type;
        ASSERT_EQ(child->GetType(&type), Kx::KX_OK);
        types[ToldNameOf(child)] = type;
        EXPECT_EQ(StoredKey(OidOf(child)), (m_media / QString::fromStdU16String(ToldNameOf(child)).toStdString()).string());
    }
    EXPECT_EQ(types, (std::map<std::u16string, Guid>{{u"Song.mp3", kAudioMediaClassId},
                                                     {u"voice.wma", kAudioMediaClassId},
                                                     {u"grey.jpg", kImageMediaClassId},
                                                     {u"clip.mp4", kVideoMediaClassId},
                                                     {u"Mix.wpl", kPlaylistTypeId}}));
    // The library stamps its listing.
    CKxPtr<IKxVariant> stamp;
    EXPECT_EQ(StorageDb()->GetProperty(kWMPMediaLibraryId, kKeyLastUpdated, stamp.ResetForOutput()), Kx::KX_OK);

    // The same ids in the same session, and in the next one.
    EXPECT_EQ(Listed(library), first);
    library.Release();
    CloseStorage();
    library = OpenLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(Listed(library), first);
    // The storage opened again lists its three children, each rebuilt from
    // its database (the views library among them).
    std::vector<std::u16string> names;
    for (auto& child : ListChildren(m_storage))
        names.push_back(ToldNameOf(child));
    EXPECT_EQ(names.size(), 3u);
}

// A file whose modification time moved is queued as changed and its new
// time is stored; a listing of an unchanged tree commits nothing but the
// library's own "Last time updated". A child whose stored time cannot be
// read is written once, not on every listing.
TEST_F(WMPMediaLibraryTest, OnlyAChangedFileIsWrittenAgain)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    const auto ids = Listed(library);
    const Guid song = ids.at(u"Song.mp3"), clip = ids.at(u"clip.mp4");
    const int64_t clipTime = StoredModified(clip);
    ASSERT_GT(clipTime, 0);

    // A second later the library's stamp is written again: it is told apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(ItemCommits(library), 0);

    const int64_t later = StoredModified(song) + 1000;
    struct utimbuf times {later, later};
    ASSERT_EQ(::utime((m_media / "Song.mp3").c_str(), &times), 0);
    EXPECT_EQ(ItemCommits(library), 1);
    EXPECT_EQ(Listed(library), ids);
    EXPECT_EQ(StoredModified(song), later);
    EXPECT_EQ(StoredModified(clip), clipTime);

    ASSERT_EQ(StorageDb()->DeleteProperty(clip, Kx::kKeyModifiedTime, 0), Kx::KX_OK);
    EXPECT_EQ(ItemCommits(library), 1);
    EXPECT_EQ(StoredModified(clip), clipTime);
    EXPECT_EQ(ItemCommits(library), 0);
}

// Files met again unchanged are skipped without an object: what changed
// between two listings is still seen when every file carries one and the
// same second (an added file, a renamed one, a time moved by a second), and
// the listing after that writes nothing again.
TEST_F(WMPMediaLibraryTest, AddedRenamedAndTouchedFilesOfOneSecondAreSeen)
{
    const int64_t second = 1'600'000'000;
    const auto pin = [&](const fs::path& file, int64_t at) {
        struct utimbuf times {at, at};
        ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
    };
    for (const char* name : {"Song.mp3", "voice.wma", "grey.jpg", "clip.mp4", "Mix.wpl"})
        pin(m_media / name, second);
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    const auto first = Listed(library);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(ItemCommits(library), 0);

    const auto playerAdd = [&](const fs::path& file) {
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        ASSERT_EQ(m_storage->PlayerLink()->Get()->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        ASSERT_EQ(media->Add(Q(file), &item), Kx::MediaPlayer::kOk);
    };
    fs::copy_file(m_media / "grey.jpg", m_media / "new.jpg");
    pin(m_media / "new.jpg", second);
    playerAdd(m_media / "new.jpg");
    fs::rename(m_media / "clip.mp4", m_media / "Clip2.mp4");
    playerAdd(m_media / "Clip2.mp4");
    pin(m_media / "Song.mp3", second + 1);

    const auto after = Listed(library);
    ASSERT_TRUE(after.count(u"new.jpg"));
    ASSERT_TRUE(after.count(u"Clip2.mp4"));
    EXPECT_NE(after.at(u"Clip2.mp4"), first.at(u"clip.mp4"));
    EXPECT_EQ(StoredKey(after.at(u"Clip2.mp4")), (m_media / "Clip2.mp4").string());
    EXPECT_EQ(StoredModified(first.at(u"Song.mp3")), second + 1);
    EXPECT_EQ(after.at(u"Song.mp3"), first.at(u"Song.mp3"));
    EXPECT_EQ(ItemCommits(library), 0);
}

// A listing cancelled by its receiver stops and answers the cancel, and does
// not stamp the library as listed; the files it meets again unchanged call
// nothing that would answer the cancel for it.
TEST_F(WMPMediaLibraryTest, ACancelledListingOfAnUnchangedTreeAnswersTheCancelAndLeavesTheStamp)
{
    class Canceller : public CKxSingleInterfaceT<IKxObjectEnumeratorNtf> {
    public:
        Kx::Result OnEnumProgress(uint32_t) override { return Kx::EKX_CANCELLED; }
        Kx::Result OnEnumResult(IKxObject*) override { return Kx::KX_OK; }
    };
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    auto* media = dynamic_cast<CKxWMPMultiMediaLibrary*>(library.Get());
    ASSERT_NE(media, nullptr);
    CKxPtr<CKxGuidList> known(new CKxGuidList());
    for (const auto& [name, id] : Listed(library))
        ASSERT_EQ(known->Add(id), Kx::KX_OK);
    // A second later a finished listing would write a new stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string stamp = Stamp();

    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    ASSERT_EQ(session->SetKnownIds(known), Kx::KX_OK);
    CKxPtr<Canceller> canceller(new Canceller());
    session->SetEnumeratorNtf(canceller);
    EXPECT_EQ(media->LoadChildren(0, static_cast<IKxStorageSession*>(session.Get())), Kx::EKX_CANCELLED);
    EXPECT_EQ(Stamp(), stamp);
}

// An item added by copy is copied by the repository into the user's
// (overridden) music folder and joins the player's collection under the
// path the repository gave it, and is listed. An equal item (same artist,
// album and title under another file name, which the repository would copy
// without a word) is refused before any byte is copied and learns the id
// of the one it duplicates.
TEST_F(WMPMediaLibraryTest, AddByCopyLandsInTheMusicFolderAndAnEqualItemIsRefusedFirst)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    fs::create_directories(m_root / "phone");
    fs::copy_file(m_media / "Song.mp3", m_root / "phone" / "new.mp3");
    fs::copy_file(m_media / "Song.mp3", m_root / "phone" / "other.mp3");
    const auto tagged = [&](const fs::path& file) {
        CKxPtr<IKxObject> source = SourceFile(file, kAudioMediaClassId);
        for (const auto& [key, text] : {std::pair{Kx::Transfer::kKeyMediaArtist, "Band"},
                                        std::pair{Kx::Transfer::kKeyMediaAlbum, "Record"},
                                        std::pair{Kx::Transfer::kKeyMediaTitle, "Tune"}})
            Kx::FileSystem::SetTextProperty(source, key, QString::fromLatin1(text));
        return source;
    };

    ASSERT_EQ(Commit(library, Kx::kOperAdd, tagged(m_root / "phone" / "new.mp3")), Kx::KX_OK);
    const fs::path copy = m_music / "new.mp3";
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(m_media / "Song.mp3"));
    EXPECT_TRUE(InPlayer(copy));
    const auto listed = Listed(library);
    ASSERT_EQ(listed.count(u"new.mp3"), 1u);
    EXPECT_EQ(StoredKey(listed.at(u"new.mp3")), copy.string());

    CKxPtr<IKxObject> again = tagged(m_root / "phone" / "other.mp3");
    EXPECT_EQ(Commit(library, Kx::kOperAdd, again), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(OidOf(again), listed.at(u"new.mp3"));
    std::vector<std::string> inMusic;
    for (const auto& entry : fs::directory_iterator(m_music))
        inMusic.push_back(entry.path().filename().string());
    EXPECT_EQ(inMusic, std::vector<std::string>{"new.mp3"});
    EXPECT_FALSE(InPlayer(m_music / "other.mp3"));

    // A picture goes to the pictures folder; a type without a folder
    // (no videos folder here) is refused and nothing is copied.
    EXPECT_EQ(Commit(library, Kx::kOperAdd, SourceFile(m_media / "grey.jpg", kImageMediaClassId), Guid(), 0x1),
              Kx::KX_OK);
    EXPECT_TRUE(fs::exists(m_root / "home" / "Photos" / "grey.jpg"));
    EXPECT_TRUE(InPlayer(m_root / "home" / "Photos" / "grey.jpg"));
    EXPECT_EQ(Commit(library, Kx::kOperAdd, SourceFile(m_media / "clip.mp4", kVideoMediaClassId), Guid(), 0x1),
              Kx::EKX_INVALID_FOLDER_NAME);
    EXPECT_FALSE(fs::exists(m_root / "home" / "Videos"));
}

// A copy that the player then refuses is no item: the failure is answered
// and the copy removed. The repository's own refusal is answered as well.
TEST_F(WMPMediaLibraryTest, AFailedAddAnswersItsFailureAndLeavesNoCopy)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    fs::create_directories(m_root / "phone");
    fs::copy_file(m_media / "Song.mp3", m_root / "phone" / "refused.mp3");
    // The player cannot save its library: a folder stands where the new
    // library file is renamed to.
    const fs::path store = m_root / "player" / "library.kxmp";
    fs::remove(store);
    fs::create_directories(store / "x");
    EXPECT_EQ(Commit(library, Kx::kOperAdd, SourceFile(m_root / "phone" / "refused.mp3", kAudioMediaClassId)),
              Kx::EKX_FAILED);
    EXPECT_TRUE(fs::is_empty(m_music)) << "a copy or its temporary file stayed";
    EXPECT_EQ(Listed(library).count(u"refused.mp3"), 0u);
    fs::remove_all(store);

    // The repository's own refusal is the answer: the music folder it would
    // copy into is a file.
    fs::remove_all(m_music);
    std::ofstream(m_music) << "not a folder";
    library.Release();
    CloseStorage();
    library = OpenLibrary();
    ASSERT_TRUE(library);
    EXPECT_TRUE(Kx::Failed(
        Commit(library, Kx::kOperAdd, SourceFile(m_root / "phone" / "refused.mp3", kAudioMediaClassId))));
    EXPECT_TRUE(fs::is_regular_file(m_music));
    EXPECT_EQ(Listed(library).count(u"refused.mp3"), 0u);
}

// By reference the item is the file where it lies: its key and the
// player's path are exactly "File path" + "/" + "File name", nothing is
// copied, and deleting the item leaves the file on disk.
TEST_F(WMPMediaLibraryTest, AnItemAddedByReferenceStaysOnDiskWhenDeleted)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    fs::create_directories(m_root / "own");
    const fs::path own = m_root / "own" / "kept.mp3";
    fs::copy_file(m_media / "Song.mp3", own);
    CKxPtr<IKxObject> source = SourceFile(own, kAudioMediaClassId);
    ASSERT_EQ(Commit(library, Kx::kOperAdd, source, Guid(), 0x8000), Kx::KX_OK);
    EXPECT_TRUE(InPlayer(own));
    EXPECT_TRUE(fs::is_empty(m_music));
    const Guid id = Listed(library).at(u"kept.mp3");
    EXPECT_EQ(StoredKey(id), own.string());

    ASSERT_EQ(Commit(library, Kx::kOperDelete, nullptr, id), Kx::KX_OK);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(InPlayer(own));
    EXPECT_EQ(Listed(library).count(u"kept.mp3"), 0u);
}

// A delete takes out the item of exactly that file and deletes it: a file
// whose name differs only in letter case stays in the player and on disk.
TEST_F(WMPMediaLibraryTest, DeleteRemovesExactlyThatFile)
{
    fs::copy_file(m_media / "Song.mp3", m_media / "song.mp3");
    PlayerAdd(m_media / "song.mp3");
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    const auto ids = Listed(library);
    ASSERT_EQ(ids.count(u"song.mp3"), 1u);

    ASSERT_EQ(Commit(library, Kx::kOperDelete, nullptr, ids.at(u"Song.mp3")), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_media / "Song.mp3"));
    EXPECT_FALSE(InPlayer(m_media / "Song.mp3"));
    EXPECT_TRUE(fs::exists(m_media / "song.mp3"));
    EXPECT_TRUE(InPlayer(m_media / "song.mp3"));
    auto after = Listed(library);
    EXPECT_EQ(after.count(u"Song.mp3"), 0u);
    EXPECT_EQ(after.count(u"song.mp3"), 1u);

    // A path given with back-slashes finds the item all the same.
    auto* media = dynamic_cast<CKxWMPMultiMediaLibrary*>(library.Get());
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->RemoveFromMediaCollection(Q(m_media / "song.mp3").replace(u'/', u'\\')), Kx::KX_OK);
    EXPECT_FALSE(InPlayer(m_media / "song.mp3"));
    EXPECT_TRUE(fs::exists(m_media / "song.mp3"));
}

// An update whose new name renames the file makes the player follow: the
// old path leaves the collection, the new one joins it, and the item's key
// follows.
TEST_F(WMPMediaLibraryTest, AnUpdateThatRenamesTheFileIsFollowedByThePlayer)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    const Guid id = Listed(library).at(u"voice.wma");
    // The repository records the files it was asked for.
    ASSERT_TRUE(KxTest::WaitUntil("the repository's records", [&] {
        Guid record;
        return m_repository->PendingCount() == 0 &&
               Kx::Succeeded(m_repository->Database()->FindObjectByKey(
                   Q(m_media / "voice.wma").toStdU16String().c_str(), &record));
    }));
    CKxPtr<IKxObject> item;
    for (auto& child : ListChildren(library))
        if (OidOf(child) == id)
            item = child;
    ASSERT_TRUE(item);
    Kx::FileSystem::SetTextProperty(item, {kFileSet, 16}, QStringLiteral("spoken.wma"));
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    ASSERT_EQ(changed->Add({kFileSet, 16}), Kx::KX_OK);
    for (const Kx::PropKey& list : {Kx::kKeyStoredIds1, Kx::kKeyStoredIds2, Kx::kKeyStoredIds3}) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        CKxPtr<CKxPropIdList> ids(list == Kx::kKeyStoredIds2 ? changed.Get() : new CKxPropIdList());
        ASSERT_EQ(v->SetPropIdList(ids), Kx::KX_OK);
        ASSERT_EQ(item->SetPropertyImpl(list, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    }
    ASSERT_EQ(Commit(library, Kx::kOperUpdate, item), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_media / "voice.wma"));
    EXPECT_TRUE(fs::exists(m_media / "spoken.wma"));
    EXPECT_FALSE(InPlayer(m_media / "voice.wma"));
    EXPECT_TRUE(InPlayer(m_media / "spoken.wma"));
    EXPECT_EQ(StoredKey(id), (m_media / "spoken.wma").string());
    // The next listing finds the item under its new path with its old id.
    const auto after = Listed(library);
    EXPECT_EQ(after.size(), 5u);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const auto& entry) { return entry.second == id; }));
}

// What the library refuses, each with its answer.
TEST_F(WMPMediaLibraryTest, RefusalsAnswerTheirCodes)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    auto* media = dynamic_cast<CKxWMPMultiMediaLibrary*>(library.Get());
    ASSERT_NE(media, nullptr);
    CKxPtr<IKxStorageSession> session(new CKxStorageSession());
    EXPECT_EQ(media->LoadChildren(0x40, session), Kx::EKX_NOT_SUPPORTED);

    // An object that is no item, and kinds the library does not do.
    CKxPtr<IKxObject> folder = SourceFile(m_media / "grey.jpg", kImageMediaClassId);
    ASSERT_EQ(folder->SetClass(Kx::kClassContainer), Kx::KX_OK);
    CKxOperItem add(Kx::kOperAdd);
    ASSERT_EQ(add.HoldObject(folder), Kx::KX_OK);
    EXPECT_EQ(media->ApplyOperation(nullptr, &add, session), Kx::EKX_NOT_SUPPORTED);
    for (uint32_t kind : {Kx::kOperCopy, Kx::kOperMove, Kx::kOperRecover}) {
        CKxOperItem other(kind);
        EXPECT_EQ(media->ApplyOperation(nullptr, &other, session), Kx::EKX_NOT_SUPPORTED) << kind;
    }
    // An id without a key: the look-up's failure, for an update and a delete.
    CKxOperItem update(Kx::kOperUpdate);
    update.SetObjectId(Kx::NewGuid());
    ASSERT_EQ(update.HoldObject(folder), Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(media->ApplyOperation(nullptr, &update, session)));
    EXPECT_TRUE(Kx::Failed(media->DeleteChild(nullptr, Kx::NewGuid(), session)));

    // A library made without a player, and one whose storage let it go.
    CKxPtr<IKxObject> orphan;
    CKxPtr<CKxWMPStorage> early(new CKxWMPStorage());
    ASSERT_EQ(early->AllocateObject(Kx::NewGuid(), 6, kMediaLibraryTypeId, kGenericLibraryFormatId,
                                    orphan.ResetForOutput()),
              Kx::KX_OK);
    auto* none = dynamic_cast<CKxWMPMultiMediaLibrary*>(orphan.Get());
    EXPECT_EQ(none->LoadChildren(0, session), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(none->AddToMediaCollection(Q(m_media / "Song.mp3")), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(none->RemoveFromMediaCollection(Q(m_media / "Song.mp3")), Kx::EKX_INVALID_POINTER);
    // Without a repository in its interface map it cannot be initialised.
    EXPECT_TRUE(Kx::Failed(orphan->Initialize()));
}

// "Amount of free space": the whole free space of the music folder's volume
// (free blocks times block size, as `stat -f` gives them), not the part
// left to this user.
TEST_F(WMPMediaLibraryTest, FreeSpaceIsTheMusicFolderVolumesFreeBlocks)
{
    CKxPtr<IKxObject> library = OpenLibrary();
    ASSERT_TRUE(library);
    auto stat = [&](const char* format) {
        const std::string command = "stat -f -c '" + std::string(format) + "' '" + m_music.string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        unsigned long long blocks = 0, size = 0;
        EXPECT_NE(pipe, nullptr);
        EXPECT_EQ(std::fscanf(pipe, "%llu %llu", &blocks, &size), 2);
        ::pclose(pipe);
        return uint64_t(blocks * size);
    };
    // Others write on this volume meanwhile: the value must lie between
    // the readings just before and just after it.
    bool judged = false;
    uint64_t free = 0, before = 0;
    for (int attempt = 0; attempt < 50 && !judged; ++attempt) {
        before = stat("%f %S");
        ASSERT_EQ(library->Refresh(0), Kx::KX_OK);
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(library->GetProperty(kKeyFreeSpace, value.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(value->GetUInt64(&free), Kx::KX_OK);
        const uint64_t after = stat("%f %S");
        judged = free >= std::min(before, after) && free <= std::max(before, after);
    }
    EXPECT_TRUE(judged) << free << " is not the volume's free space " << before;
    // The blocks kept for the administrator count: where they are many, the
    // value is far above what is left to this user.
    const uint64_t available = stat("%a %S");
    if (before > available + (uint64_t(1) << 30)) {
        EXPECT_GT(free, available + (before - available) / 2);
    }
}

TEST(WMPExtensionTable, KindOfExtension)
{
    const Guid none;
    struct Case {
        const char* extension;
        Guid wanted, kind;
    } cases[] = {
        {"WM", none, kAudioMediaClassId},          {"wm", kVideoMediaClassId, kVideoMediaClassId},
        {"wm", kAudioMediaClassId, kAudioMediaClassId}, {"m3u8", none, kPlaylistTypeId},
        {"JPG", none, kImageMediaClassId},         {"mp4", none, kVideoMediaClassId},
        {"mp4", kAudioMediaClassId, none},         {"mp3", kPlaylistTypeId, none},
        {"dvr-ms", none, kVideoMediaClassId},      {"txt", none, none},
        {"", none, none},                          {"mp3", kMultimediaStorageTypeId, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WMPExtensionTable::KindOfExtension(QString::fromLatin1(c.extension), c.wanted), c.kind)
            << c.extension;
}
