// The media-player storage's playlist library and its playlists in an
// engine of this process, with the real common file repository and a
// player library holding real media files and playlist files: listing by
// format, creating (numbered names, refused titles), renaming, deleting,
// and reading and writing the members of M3U, WPL and smart playlists.
#include "KxConnectorCommitSink.h"
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxFsObjects.h"
#include "KxKeyLookUpCases.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxScopedEnv.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "KxWMPIds.h"
#include "KxWMPPlaylistFile.h"
#include "KxWMPStorage.h"

#include <QDomDocument>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>

using namespace Kx::WMP;
using Kx::Guid;
namespace fs = std::filesystem;

namespace {

using KxTest::CommitResults;
using KxTest::ListChildren;
using KxTest::ToldNameOf;
using KxTest::OidOf;
using KxTest::ScopedEnv;

QString PathText(const fs::path& p) { return QString::fromStdString(p.string()); }

QByteArray ReadBytes(const fs::path& p)
{
    QFile f(PathText(p));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const fs::path& p, const QByteArray& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.constData(), bytes.size());
}

} // namespace

class WMPPlaylistsTest : public EngineTest {
protected:
    void SetUp() override
    {
        m_root = fs::canonical(m_dir.Path());
        m_media = m_root / "media";
        m_lists = m_root / "home" / "Tunes" / "Playlists";
        fs::create_directories(m_media);
        fs::create_directories(m_lists);
        fs::create_directories(m_root / "player");
        fs::create_directories(m_root / "config");
        std::ofstream(m_root / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
        m_env.emplace_back("HOME", (m_root / "home").string());
        m_env.emplace_back("XDG_CONFIG_HOME", (m_root / "config").string());
        m_env.emplace_back("KX_MACHINE_CONFIG", (m_root / "machine.conf").string());
        m_env.emplace_back(Kx::MediaPlayer::kFolderEnv, (m_root / "player").string());

        const fs::path fixtures = KX_CONNECTOR_FIXTURES;
        fs::copy_file(fixtures / "mp3" / "cbr.mp3", m_media / "Song.mp3");
        fs::copy_file(fixtures / "mp4" / "video.mp4", m_media / "clip.mp4");
        ASSERT_EQ(CreatePlaylistFile(PathText(m_lists / "Mix.wpl"), BuildWplDocument(QStringLiteral("Mix"))), Kx::KX_OK);
        WriteBytes(m_lists / "Road.m3u", "#EXTM3U\r\n../../../media/Song.mp3\r\n");
        WriteBytes(m_lists / "Smart.wpl", "<?wpl version=\"1.0\"?><smil><head><title>Smart</title></head><body>"
                                        "<seq><smartPlaylist version=\"2\"/></seq></body></smil>");
        WriteBytes(m_lists / "Gone.wpl", "<smil/>");
        for (const fs::path& file : {m_media / "Song.mp3", m_media / "clip.mp4", m_lists / "Mix.wpl",
                                     m_lists / "Road.m3u", m_lists / "Smart.wpl", m_lists / "Gone.wpl"})
            PlayerAdd(file);
        fs::remove(m_lists / "Gone.wpl");
        // In the folder, unknown to the player: never listed.
        WriteBytes(m_lists / "Stray.m3u", "");
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        if (m_storage) {
            EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        }
        m_storage.Release();
        if (m_repository) {
            EXPECT_EQ(m_repository->Shutdown(), Kx::KX_OK);
        }
        m_repository.Release();
        EngineTest::TearDown();
    }

    void PlayerAdd(const fs::path& file)
    {
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(PathText(m_root / "player"), &player), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        ASSERT_EQ(media->Add(PathText(file), &item), Kx::MediaPlayer::kOk);
    }
    // The files of the player's library, as its storage sees them.
    std::set<std::string> PlayerPaths()
    {
        std::set<std::string> out;
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        std::shared_ptr<Kx::MediaPlayer::Playlist> all;
        int32_t n = 0;
        EXPECT_EQ(m_storage->PlayerLink()->Get()->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        EXPECT_EQ(media->GetAll(&all), Kx::MediaPlayer::kOk);
        EXPECT_EQ(all->GetCount(&n), Kx::MediaPlayer::kOk);
        for (int32_t i = 0; i < n; ++i) {
            std::shared_ptr<Kx::MediaPlayer::Media> item;
            QString url;
            EXPECT_EQ(all->GetItem(i, &item), Kx::MediaPlayer::kOk);
            EXPECT_EQ(item->GetSourceUrl(&url), Kx::MediaPlayer::kOk);
            out.insert(url.toStdString());
        }
        return out;
    }

    // The storage in the engine's tree; one of its libraries.
    template <class Repository = CKxCommonFileRepository>
    CKxPtr<IKxObject> Open(const Guid& libraryId)
    {
        if (!m_repository)
            m_repository = KxTest::StartRepository<Repository>(m_engine.get());
        if (!m_storage) {
            m_storage.Assign(new CKxWMPStorage());
            EXPECT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                      Kx::KX_OK);
            EXPECT_EQ(m_storage->SetInterface(IID_IKxCommonFileRepository,
                                              static_cast<IKxCommonFileRepository*>(m_repository.Get())),
                      Kx::KX_OK);
            EXPECT_EQ(m_storage->Initialize(), Kx::KX_OK);
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
            EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
            ListChildren(m_storage);
        }
        CKxPtr<IKxObjectEnumerator> e;
        CKxPtr<IKxObject> library;
        EXPECT_EQ(e.QueryFrom(m_storage.Get()), Kx::KX_OK);
        EXPECT_EQ(e->GetObject(libraryId, library.ResetForOutput()), Kx::KX_OK);
        return library;
    }

    // The children of `container` by name.
    static std::map<std::u16string, CKxPtr<IKxObject>> Children(IKxObject* container)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        for (auto& child : ListChildren(container))
            out[ToldNameOf(child)] = child;
        return out;
    }
    static Guid FormatOf(IKxObject* o)
    {
        Guid format;
        EXPECT_EQ(o->GetFormat(&format), Kx::KX_OK);
        return format;
    }

    // Gives the playlist a new name as the engine hands an update over: the
    // name, and the key among the changed ones.
    static void Rename(IKxObject* playlist, const char16_t* name)
    {
        CKxPtr<CKxVariant> value(new CKxVariant(name));
        ASSERT_EQ(playlist->SetProperty(Kx::kKeyName, value), Kx::KX_OK);
        CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
        ASSERT_EQ(changed->Add(Kx::kKeyName), Kx::KX_OK);
        CKxPtr<CKxVariant> list(new CKxVariant());
        ASSERT_EQ(list->SetPropIdList(changed), Kx::KX_OK);
        ASSERT_EQ(playlist->SetProperty(Kx::kKeyStoredIds2, list), Kx::KX_OK);
    }

    // A playlist as a client hands it in: a name and a format.
    static CKxPtr<IKxObject> Source(const char16_t* name, const Guid& format)
    {
        CKxPtr<CKxGenObject> source(new CKxGenObject());
        EXPECT_EQ(source->SetClass(Kx::kClassContainer), Kx::KX_OK);
        EXPECT_EQ(source->SetType(kPlaylistTypeId), Kx::KX_OK);
        EXPECT_EQ(source->SetFormat(format), Kx::KX_OK);
        EXPECT_EQ(source->SetOid(Kx::NewGuid()), Kx::KX_OK);
        EXPECT_EQ(source->SetName(name), Kx::KX_OK);
        return CKxPtr<IKxObject>(static_cast<IKxObject*>(source.Get()));
    }

    // One operation in its own change set: the item's failure as the commit
    // reports it, else the commit's answer.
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
        const int32_t failed = sink->LastFailure();
        return failed < 0 ? static_cast<Kx::Result>(failed) : r;
    }

    KxTest::TempDir m_dir;
    fs::path m_root, m_media, m_lists;
    std::list<ScopedEnv> m_env;
    CKxPtr<CKxCommonFileRepository> m_repository;
    CKxPtr<CKxWMPStorage> m_storage;
};

// Every playlist file the player holds and that exists is listed, with the
// format its extension and content give, under the same id each time; a
// file the player does not know is not listed, nor one that is gone.
TEST_F(WMPPlaylistsTest, ListsThePlayersPlaylistFilesByFormat)
{
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    auto listed = Children(library);
    std::map<std::u16string, Guid> formats;
    for (auto& [name, child] : listed)
        formats[name] = FormatOf(child);
    EXPECT_EQ(formats, (std::map<std::u16string, Guid>{{u"Mix", kWplPlaylistFormatId},
                                                       {u"Road", kM3uPlaylistFormatId},
                                                       {u"Smart", kWmpAutoPlaylistFormatId}}));
    uint32_t attributes = 0;
    ASSERT_EQ(listed.at(u"Smart")->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(attributes, 0x1u);
    ASSERT_EQ(listed.at(u"Mix")->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(attributes & 0x7u, 0x7u);
    const Guid mix = OidOf(listed.at(u"Mix"));
    EXPECT_EQ(OidOf(Children(library).at(u"Mix")), mix);
}

// A playlist creation or rewrite killed mid-write leaves its hidden work
// file in the playlist folder; the first listing of the next run removes
// the earlier run's ones (below the folder too), and nothing else.
TEST_F(WMPPlaylistsTest, TheFirstListingRemovesAnEarlierRunsWorkFiles)
{
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::create_directories(m_lists / "Older");
    const fs::path stale[] = {m_lists / ".Mix.wpl.kx-a1b2c3d4", m_lists / "Older" / ".Road.m3u.kx-0z9y8x7w"};
    const fs::path kept[] = {
        m_lists / ".Mine.wpl.kx-a1b2c3d5.x",  // not a work file's name
        m_lists / ".Mine.wpl.kx-abcdefgh",    // no digit: not a work file's name
        m_lists / ".Now.wpl.kx-b2c3d4e5",     // written during this run
    };
    for (const fs::path& file : stale) {
        WriteBytes(file, "<?wpl version=\"1.0\"?><smil>");
        fs::last_write_time(file, before);
    }
    for (const fs::path& file : kept) {
        WriteBytes(file, "x");
        if (file.filename() != ".Now.wpl.kx-b2c3d4e5")
            fs::last_write_time(file, before);
    }

    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    const auto listed = Children(library);
    EXPECT_EQ(listed.size(), 3u);
    for (const fs::path& file : stale)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    for (const char* name : {"Mix.wpl", "Road.m3u", "Smart.wpl", "Stray.m3u"})
        EXPECT_TRUE(fs::exists(m_lists / name)) << name;
}

// Keep-both adds give "T.wpl", then "T(1).wpl" named "T(1)"; when all 99
// numbers are taken the add is refused. An M3U add makes an empty file, a
// plain add of an existing name is refused, and the new files are the
// player's.
TEST_F(WMPPlaylistsTest, AddCreatesNumberedFilesInThePlaylistFolder)
{
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    ASSERT_EQ(Commit(library, Kx::kOperAdd, Source(u"T", kWplPlaylistFormatId), Guid(), 0x2), Kx::KX_OK);
    ASSERT_EQ(Commit(library, Kx::kOperAdd, Source(u"T", Kx::kFormatAbstract), Guid(), 0x2), Kx::KX_OK);
    EXPECT_EQ(ReadBytes(m_lists / "T.wpl"), BuildWplDocument(QStringLiteral("T")));
    EXPECT_EQ(ReadBytes(m_lists / "T(1).wpl"), BuildWplDocument(QStringLiteral("T(1)")));
    EXPECT_FALSE(fs::exists(m_lists / "T (1).wpl"));
    const auto listed = Children(library);
    EXPECT_EQ(listed.count(u"T"), 1u);
    EXPECT_EQ(listed.count(u"T(1)"), 1u);
    const auto player = PlayerPaths();
    EXPECT_EQ(player.count((m_lists / "T.wpl").string()), 1u);
    EXPECT_EQ(player.count((m_lists / "T(1).wpl").string()), 1u);

    ASSERT_EQ(Commit(library, Kx::kOperAdd, Source(u"Empty", kM3uPlaylistFormatId)), Kx::KX_OK);
    EXPECT_TRUE(fs::exists(m_lists / "Empty.m3u"));
    EXPECT_EQ(fs::file_size(m_lists / "Empty.m3u"), 0u);
    EXPECT_EQ(Commit(library, Kx::kOperAdd, Source(u"Empty", kM3uPlaylistFormatId)), Kx::EKX_ALREADY_EXIST);

    for (int n = 2; n <= 99; ++n)
        WriteBytes(m_lists / ("T(" + std::to_string(n) + ").wpl"), "");
    EXPECT_EQ(Commit(library, Kx::kOperAdd, Source(u"T", kWplPlaylistFormatId), Guid(), 0x2), Kx::EKX_ALREADY_EXIST);
    EXPECT_FALSE(fs::exists(m_lists / "T(100).wpl"));
}

// What cannot be made is said, and nothing is made: a smart playlist, a
// title that would leave the folder or hold what a file name cannot, a
// source that is no playlist. The replace flag deletes only the file in
// the playlist folder, never what a link there points to.
TEST_F(WMPPlaylistsTest, RefusedAddsMakeNothingAndReplaceStaysInTheFolder)
{
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    const auto before = Children(library).size();
    const struct {
        const char16_t* title;
        Guid format;
        Kx::Result expected;
    } cases[] = {
        {u"Auto", kWmpAutoPlaylistFormatId, Kx::EKX_NOT_SUPPORTED},
        {u"../../escape", kWplPlaylistFormatId, Kx::EKX_INVALID_PARAMETER},
        {u"a/b", kM3uPlaylistFormatId, Kx::EKX_INVALID_PARAMETER},
        {u"<b>", kWplPlaylistFormatId, Kx::EKX_INVALID_PARAMETER},
        {u"..", kM3uPlaylistFormatId, Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Commit(library, Kx::kOperAdd, Source(c.title, c.format)), c.expected)
            << QString::fromUtf16(c.title).toStdString();
    }
    EXPECT_FALSE(fs::exists(m_root / "home" / "escape.wpl"));
    EXPECT_FALSE(fs::exists(m_lists / "Auto.wpl"));
    CKxPtr<CKxGenObject> song(new CKxGenObject());
    ASSERT_EQ(song->SetType(kAudioMediaClassId), Kx::KX_OK);
    ASSERT_EQ(song->SetName(u"Song"), Kx::KX_OK);
    EXPECT_EQ(Commit(library, Kx::kOperAdd, static_cast<IKxObject*>(song.Get())), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(Children(library).size(), before);

    // Replace: the link at the name goes, its target stays.
    WriteBytes(m_root / "precious.m3u", "keep me\r\n");
    fs::create_symlink(m_root / "precious.m3u", m_lists / "Linked.m3u");
    ASSERT_EQ(Commit(library, Kx::kOperAdd, Source(u"Linked", kM3uPlaylistFormatId), Guid(), 0x1), Kx::KX_OK);
    EXPECT_EQ(ReadBytes(m_root / "precious.m3u"), "keep me\r\n");
    EXPECT_FALSE(fs::is_symlink(m_lists / "Linked.m3u"));
    EXPECT_EQ(fs::file_size(m_lists / "Linked.m3u"), 0u);
}

// A new name moves the file within its folder and the player follows; a
// name taken by another file is refused and both files stay as they were.
TEST_F(WMPPlaylistsTest, RenameMovesTheFileAndNeverReplaces)
{
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> mix = Children(library).at(u"Mix");
    const QByteArray bytes = ReadBytes(m_lists / "Mix.wpl");

    const QByteArray smart = ReadBytes(m_lists / "Smart.wpl");
    Rename(mix, u"Smart");
    EXPECT_EQ(Commit(library, Kx::kOperUpdate, mix), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(ReadBytes(m_lists / "Mix.wpl"), bytes);
    EXPECT_EQ(ReadBytes(m_lists / "Smart.wpl"), smart);
    EXPECT_EQ(PlayerPaths().count((m_lists / "Mix.wpl").string()), 1u);

    mix = Children(library).at(u"Mix");
    Rename(mix, u"Party");
    ASSERT_EQ(Commit(library, Kx::kOperUpdate, mix), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_lists / "Mix.wpl"));
    EXPECT_EQ(ReadBytes(m_lists / "Party.wpl"), bytes);
    const auto player = PlayerPaths();
    EXPECT_EQ(player.count((m_lists / "Party.wpl").string()), 1u);
    EXPECT_EQ(player.count((m_lists / "Mix.wpl").string()), 0u);
    EXPECT_EQ(OidOf(Children(library).at(u"Party")), OidOf(mix));
}

// A playlist without the change bit (a smart playlist) is not deleted and
// its file stays; another one's file goes; a file already gone is said.
TEST_F(WMPPlaylistsTest, DeleteNeedsTheChangeBitAndAnExistingFile)
{
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    const auto listed = Children(library);
    EXPECT_EQ(Commit(library, Kx::kOperDelete, nullptr, OidOf(listed.at(u"Smart"))), Kx::EKX_NO_PERMISSION);
    EXPECT_TRUE(fs::exists(m_lists / "Smart.wpl"));
    ASSERT_EQ(Commit(library, Kx::kOperDelete, nullptr, OidOf(listed.at(u"Road"))), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_lists / "Road.m3u"));
    fs::remove(m_lists / "Mix.wpl");
    EXPECT_EQ(Commit(library, Kx::kOperDelete, nullptr, OidOf(listed.at(u"Mix"))), Kx::EKX_FILE_NOT_FOUND);
}

// Members: an M3U playlist's entries are the library's files; two members
// stored into a WPL playlist make its seq and ItemCount; a video stored
// into an M3U playlist is refused and the file kept; a smart playlist is
// never written.
TEST_F(WMPPlaylistsTest, MembersAreReadFromAndWrittenToTheFiles)
{
    CKxPtr<IKxObject> media = Open(kWMPMediaLibraryId);
    ASSERT_TRUE(media);
    const auto files = Children(media);
    const Guid song = OidOf(files.at(u"Song.mp3")), clip = OidOf(files.at(u"clip.mp4"));
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    auto listed = Children(library);

    CKxPtr<IKxGuidList> members;
    ASSERT_EQ(listed.at(u"Road")->GetReferences(members.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetCount(), 1u);
    Guid first;
    ASSERT_EQ(members->GetAt(0, &first), Kx::KX_OK);
    EXPECT_EQ(first, song);

    CKxPtr<CKxGuidList> two(new CKxGuidList());
    ASSERT_EQ(two->Add(song), Kx::KX_OK);
    ASSERT_EQ(two->Add(clip), Kx::KX_OK);
    ASSERT_EQ(listed.at(u"Mix")->SetReferences(two, Kx::kReferencesFull), Kx::KX_OK);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(ReadBytes(m_lists / "Mix.wpl")));
    const QDomNodeList items = doc.elementsByTagName(QStringLiteral("media"));
    ASSERT_EQ(items.count(), 2);
    EXPECT_EQ(items.item(0).toElement().attribute(QStringLiteral("src")), PathText(m_media / "Song.mp3"));
    EXPECT_EQ(items.item(1).toElement().attribute(QStringLiteral("src")), PathText(m_media / "clip.mp4"));
    EXPECT_EQ(doc.elementsByTagName(QStringLiteral("title")).item(0).toElement().text(), QStringLiteral("Mix"));
    QString count;
    for (QDomNode n = doc.elementsByTagName(QStringLiteral("head")).item(0).firstChild(); !n.isNull();
         n = n.nextSibling())
        if (n.toElement().attribute(QStringLiteral("name")) == u"ItemCount")
            count = n.toElement().attribute(QStringLiteral("content"));
    EXPECT_EQ(count, QStringLiteral("2"));

    const QByteArray road = ReadBytes(m_lists / "Road.m3u");
    EXPECT_EQ(listed.at(u"Road")->SetReferences(two, Kx::kReferencesFull), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(ReadBytes(m_lists / "Road.m3u"), road);

    const QByteArray smart = ReadBytes(m_lists / "Smart.wpl");
    EXPECT_EQ(listed.at(u"Smart")->SetReferences(two, Kx::kReferencesFull), Kx::EKX_NO_PERMISSION);
    EXPECT_EQ(ReadBytes(m_lists / "Smart.wpl"), smart);
}

// A file on disk that the engine does not know yet is added to the media
// library in place while the members are read (the listing's refresh), and
// stands after the known ones; once known it takes its place in file
// order. An entry naming no file is passed over.
TEST_F(WMPPlaylistsTest, AFileOnDiskUnknownToTheLibraryJoinsItAtTheEnd)
{
    fs::copy_file(m_media / "Song.mp3", m_media / "fresh.mp3");
    WriteBytes(m_lists / "Road.m3u", "../../../media/fresh.mp3\r\n../../../media/Song.mp3\r\n/nowhere/gone.mp3\r\n");
    CKxPtr<IKxObject> media = Open(kWMPMediaLibraryId);
    ASSERT_TRUE(media);
    const Guid song = OidOf(Children(media).at(u"Song.mp3"));
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> road = Children(library).at(u"Road");
    const auto files = Children(media);
    ASSERT_EQ(files.count(u"fresh.mp3"), 1u);
    const Guid fresh = OidOf(files.at(u"fresh.mp3"));
    EXPECT_EQ(PlayerPaths().count((m_media / "fresh.mp3").string()), 1u);
    // In place: nothing was copied into the music folder.
    EXPECT_FALSE(fs::exists(m_root / "home" / "Tunes" / "fresh.mp3"));

    auto ids = [](IKxObject* playlist, uint32_t flags) {
        std::vector<Guid> out;
        CKxPtr<IKxGuidList> list;
        EXPECT_EQ(playlist->GetReferences(list.ResetForOutput(), flags), Kx::KX_OK);
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Guid id;
            EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
            out.push_back(id);
        }
        return out;
    };
    EXPECT_EQ(ids(road, 0), (std::vector<Guid>{song, fresh}));
    EXPECT_EQ(ids(road, Kx::kReferencesFull), (std::vector<Guid>{fresh, song}));
}

// Adding a file to a playlist adds it to the media library first (here by
// copy into the music folder) and the playlist refers to the library's
// item, whose path the file then holds; what is no media file is refused.
TEST_F(WMPPlaylistsTest, AMemberAddedToAPlaylistJoinsTheMediaLibraryFirst)
{
    fs::create_directories(m_root / "phone");
    fs::copy_file(m_media / "Song.mp3", m_root / "phone" / "new.mp3");
    CKxPtr<IKxObject> library = Open<KxTest::CopyingRepository>(kWMPPlaylistLibraryId);
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> mix = Children(library).at(u"Mix");

    CKxPtr<CKxFSFile> source(new CKxFSFile());
    source->SetPath(PathText(m_root / "phone" / "new.mp3"));
    ASSERT_EQ(source->SetClass(Kx::kClassItem), Kx::KX_OK);
    ASSERT_EQ(source->SetType(kAudioMediaClassId), Kx::KX_OK);
    ASSERT_EQ(source->SetOid(Kx::NewGuid()), Kx::KX_OK);
    ASSERT_EQ(source->SetName(u"new.mp3"), Kx::KX_OK);
    ASSERT_EQ(Kx::FileSystem::FillFileProperties(source, PathText(m_root / "phone" / "new.mp3")), Kx::KX_OK);
    ASSERT_EQ(Commit(mix, Kx::kOperAdd, static_cast<IKxObject*>(source.Get())), Kx::KX_OK);

    const fs::path copy = m_root / "home" / "Tunes" / "new.mp3";
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(PlayerPaths().count(copy.string()), 1u);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(ReadBytes(m_lists / "Mix.wpl")));
    const QDomNodeList items = doc.elementsByTagName(QStringLiteral("media"));
    ASSERT_EQ(items.count(), 1);
    EXPECT_EQ(items.item(0).toElement().attribute(QStringLiteral("src")), PathText(copy));

    EXPECT_EQ(Commit(mix, Kx::kOperAdd, Source(u"Nested", kWplPlaylistFormatId)), Kx::EKX_NOT_SUPPORTED);
}

// A storage whose database cannot answer a path's key look-up (its lock
// wait expired behind another thread's commit, or it is closing): a
// listing of the media or the playlist library, a playlist added over one
// of its name and the reading of a playlist's members answer the
// look-up's failure, and nothing gets a fresh id, a second object or a
// changed file. Once the database answers, every child keeps its id.
TEST_F(WMPPlaylistsTest, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    CKxPtr<IKxObject> media = Open(kWMPMediaLibraryId);
    CKxPtr<IKxObject> library = Open(kWMPPlaylistLibraryId);
    ASSERT_TRUE(media && library);
    const auto files = KxTest::ChildIds(media), playlists = KxTest::ChildIds(library);
    ASSERT_EQ(files.count(u"Song.mp3"), 1u);
    ASSERT_EQ(playlists.count(u"Mix"), 1u);
    CKxPtr<IKxObject> road = Children(library).at(u"Road");
    const QByteArray mix = ReadBytes(m_lists / "Mix.wpl");

    using KxTest::KeyIs;
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the media library", {media}, {}, [&] { return KxTest::RefreshedListing(media); }},
            {"a listing of the playlist library", {library}, {}, [&] { return KxTest::RefreshedListing(library); }},
            {"a playlist added over one of its name", {library}, KeyIs((m_lists / "Mix.wpl").string()),
             [&] { return Commit(library, Kx::kOperAdd, Source(u"Mix", kWplPlaylistFormatId), Guid(), 0x1); }},
            {"the members of a playlist", {road}, KeyIs((m_media / "Song.mp3").string()), [&] {
                 CKxPtr<IKxGuidList> members;
                 return road->GetReferences(members.ResetForOutput(), Kx::kReferencesFull);
             }},
        },
        [&] {
            EXPECT_EQ(ReadBytes(m_lists / "Mix.wpl"), mix);
            EXPECT_EQ(KxTest::ChildIds(media), files);
            EXPECT_EQ(KxTest::ChildIds(library), playlists);
        });
    CKxPtr<IKxGuidList> members;
    ASSERT_EQ(road->GetReferences(members.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetCount(), 1u);
    Guid first;
    ASSERT_EQ(members->GetAt(0, &first), Kx::KX_OK);
    EXPECT_EQ(first, files.at(u"Song.mp3"));
}
