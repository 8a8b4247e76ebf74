// The iTunes playlists in an engine of this process: the playlists of the
// library file (the master left out, smart ones with their format), ids
// kept across renames and engine sessions, members read from the library
// file (missing tracks and files left out, unknown files added to the
// multimedia library by reference first) and adds to a playlist.
#include "ITunesLibraryFixture.h"
#include "KxKeyLookUpCases.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectNtf.h"
#include "KxVariant.h"

#include <set>

using namespace Kx::ITunes;
using Kx::Guid;
using KxTest::LibraryPlaylist;
using KxTest::LibraryTrack;

namespace {

// Keeps the result of every add a commit reports.
class AddSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t result, IKxObject*) override
    {
        results.push_back(result);
        return Kx::KX_OK;
    }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Guid, Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return Kx::KX_OK; }
    std::vector<int32_t> results;
};

const Guid kImageType = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");

} // namespace

class ITunesPlaylistsTest : public ITunesLibraryTest {
protected:
    void SetUp() override
    {
        ITunesLibraryTest::SetUp();
        m_song = m_musicRoot + "/Song.mp3";
        m_clip = m_musicRoot + "/clip.mp4";
        PutMedia("mp3/cbr.mp3", m_song);
        PutMedia("mp4/video.mp4", m_clip);
        Write(QStringLiteral("Mix"));
    }
    void Write(const QString& mixName)
    {
        WriteLibrary({{1, QStringLiteral("Song"), m_song, QStringLiteral("Ann")},
                      {2, QStringLiteral("Clip"), m_clip, {}},
                      {3, QStringLiteral("Gone"), m_musicRoot + "/gone.mp3", {}}},
                     {{QStringLiteral("Library"), QStringLiteral("ABCDEF0123456789"), {1, 2}, true},
                      {mixName, QStringLiteral("0000000000000001"), {1, 999, 3, 2}},
                      {QStringLiteral("Top"), QStringLiteral("8000000000000002"), {2}, false, true}});
    }
    CKxPtr<IKxObject> Playlists() { return Child(kiTunesPlaylistLibraryId); }
    // The references the playlist reads from the library file.
    std::vector<Guid> Members(IKxObject* playlist)
    {
        CKxPtr<IKxGuidList> list;
        EXPECT_EQ(playlist->GetReferences(list.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
        std::vector<Guid> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Guid id;
            EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
            out.push_back(id);
        }
        return out;
    }
    // The references the engine database holds for the playlist.
    std::vector<Guid> Stored(IKxObject* playlist)
    {
        CKxPtr<IKxGuidList> list;
        auto* impl = dynamic_cast<CKxiTunesPlaylist*>(playlist);
        EXPECT_NE(impl, nullptr);
        EXPECT_EQ(impl->CKxContainerObject::GetReferences(list.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
        std::vector<Guid> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Guid id;
            EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
            out.push_back(id);
        }
        return out;
    }
    // A source object of `type` for the file at `path`.
    static CKxPtr<IKxObject> Source(const QString& path, const Guid& type)
    {
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        EXPECT_EQ(object->SetOid(Kx::NewGuid()), Kx::KX_OK);
        EXPECT_EQ(object->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(object->SetType(type), Kx::KX_OK);
        for (const auto& [key, text] : {std::pair{kKeyFilePath, QFileInfo(path).path()},
                                        std::pair{kKeyFileName, QFileInfo(path).fileName()}}) {
            CKxPtr<CKxVariant> value(new CKxVariant());
            EXPECT_EQ(value->SetText(reinterpret_cast<const char16_t*>(text.utf16())), Kx::KX_OK);
            EXPECT_EQ(object->SetPropertyImpl(key, value, Kx::kPropFlagsPublic), Kx::KX_OK);
        }
        CKxPtr<IKxObject> out;
        EXPECT_EQ(object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out.ResetForOutput())), Kx::KX_OK);
        return out;
    }
    // One add in a change set of its own; the result the commit reports.
    int32_t AddTo(IKxObject* playlist, IKxObject* source)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(playlist), Kx::KX_OK);
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        CKxPtr<AddSink> sink(new AddSink());
        EXPECT_EQ(manager->AddObject(ctx, source, 0), Kx::KX_OK);
        const Kx::Result committed = manager->CommitChanges(ctx, sink);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), Kx::KX_OK);
        if (Kx::Failed(committed))
            return committed;
        // A recorded reference is no new object: only a refusal is reported.
        EXPECT_LE(sink->results.size(), 1u);
        return sink->results.empty() ? Kx::KX_OK : sink->results.front();
    }

    QString m_song, m_clip;
};

TEST_F(ITunesPlaylistsTest, PlaylistsOfTheLibraryFileKeepTheirIds)
{
    OpenStorage();
    CKxPtr<IKxObject> playlists = Playlists();
    auto listed = Listed(playlists);
    ASSERT_EQ(listed.size(), 2u); // the master playlist is no object
    ASSERT_TRUE(listed.count(u"Mix") && listed.count(u"Top"));
    const struct {
        const char16_t* name;
        Guid format;
        bool ordinary;
        const char* key;
    } kKinds[] = {
        {u"Mix", kAbstractPlaylistFormatId, true, "{00000000-0000-0000-0100-000000000000}"},
        {u"Top", kiTunesSmartPlaylistFormatId, false, "{00000080-ffff-ffff-0200-000000000000}"},
    };
    std::map<std::u16string, Guid> ids;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(QString::fromUtf16(k.name).toStdString());
        IKxObject* playlist = listed[k.name];
        Guid type, format, persistent;
        uint32_t attributes = 0;
        ASSERT_EQ(playlist->GetType(&type), Kx::KX_OK);
        ASSERT_EQ(playlist->GetFormat(&format), Kx::KX_OK);
        ASSERT_EQ(playlist->GetAttributes(&attributes), Kx::KX_OK);
        EXPECT_EQ(type, kPlaylistTypeId);
        EXPECT_EQ(format, k.format);
        EXPECT_EQ((attributes & 7) == 7, k.ordinary);
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(playlist->GetProperty(kKeyPlaylistPersistentId, value.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(value->GetGuid(&persistent), Kx::KX_OK);
        EXPECT_EQ(PersistentIdKey(persistent).toStdString(), k.key);
        ids[k.name] = KxTest::OidOf(playlist);
        EXPECT_EQ(StoredKey(ids[k.name]), k.key);
    }

    // Renamed in iTunes: the same object with the new name.
    Write(QStringLiteral("Evening Mix"));
    listed = Listed(playlists);
    ASSERT_TRUE(listed.count(u"Evening Mix"));
    EXPECT_EQ(KxTest::OidOf(listed[u"Evening Mix"]), ids[u"Mix"]);
    EXPECT_EQ(Text(listed[u"Evening Mix"], Kx::kKeyName), u"Evening Mix");

    // A new engine session finds both under their ids.
    playlists.Release();
    listed.clear();
    OpenStorage();
    std::map<std::u16string, Guid> again;
    for (auto& [name, child] : Listed(Playlists()))
        again[name] = KxTest::OidOf(child);
    EXPECT_EQ(again, (std::map<std::u16string, Guid>{{u"Evening Mix", ids[u"Mix"]}, {u"Top", ids[u"Top"]}}));
}

// The library file is parsed once for the listings and the member reads
// that follow while it stays the same; a rewrite of it is read again.
TEST_F(ITunesPlaylistsTest, AnUnchangedLibraryFileIsParsedOnce)
{
    OpenStorage();
    CKxPtr<IKxObject> playlists = Playlists();
    // The library's listing reads the file (its first one reads it a
    // second time, to look for unfinished copies).
    KxTest::ListChildren(Child(kiTunesMultimediaLibraryId));
    const uint64_t before = LibraryParseCount();
    auto listed = Listed(playlists);
    ASSERT_TRUE(listed.count(u"Mix") && listed.count(u"Top"));
    EXPECT_EQ(Members(listed[u"Mix"]).size(), 2u);
    EXPECT_EQ(Members(listed[u"Top"]).size(), 1u);
    KxTest::ListChildren(Child(kiTunesMultimediaLibraryId));
    listed = Listed(playlists);
    EXPECT_EQ(LibraryParseCount() - before, 0u);

    Write(QStringLiteral("Evening Mix"));
    const uint64_t rewritten = LibraryParseCount();
    listed = Listed(playlists);
    ASSERT_TRUE(listed.count(u"Evening Mix"));
    EXPECT_EQ(Members(listed[u"Evening Mix"]).size(), 2u);
    EXPECT_EQ(LibraryParseCount() - rewritten, 1u);
}

// A playlist met again, in a later listing or a later engine session, still
// reads its members from the library file.
TEST_F(ITunesPlaylistsTest, PlaylistsListedAgainReadTheirMembers)
{
    OpenStorage();
    auto listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Mix"));
    const std::vector<Guid> mix = Members(listed[u"Mix"]);
    ASSERT_EQ(mix.size(), 2u);
    listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Mix"));
    EXPECT_EQ(Members(listed[u"Mix"]), mix);

    listed.clear();
    OpenStorage();
    listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Mix"));
    EXPECT_EQ(Members(listed[u"Mix"]), mix);
}

// A playlist is found again by its persistent id. Those without a valid one
// (none, too short, not hexadecimal) and a second one with an id already
// taken would all take one object, one of them lost: they are left out,
// and the others keep theirs.
TEST_F(ITunesPlaylistsTest, PlaylistsWithoutAnIdOfTheirOwnAreLeftOut)
{
    WriteLibrary({{1, QStringLiteral("Song"), m_song, QStringLiteral("Ann")}},
                 {{QStringLiteral("Library"), QStringLiteral("ABCDEF0123456789"), {1}, true},
                  {QStringLiteral("Kept"), QStringLiteral("0000000000000001"), {1}},
                  {QStringLiteral("None"), QString(), {1}},
                  {QStringLiteral("Short"), QStringLiteral("12345"), {1}},
                  {QStringLiteral("Odd"), QStringLiteral("000000000000000G"), {1}},
                  {QStringLiteral("Twin"), QStringLiteral("0000000000000001"), {1}},
                  {QStringLiteral("Other"), QStringLiteral("00000000000000a2"), {1}}});
    OpenStorage();
    std::set<std::u16string> names;
    std::set<Guid> ids;
    for (auto& [name, child] : Listed(Playlists())) {
        names.insert(name);
        ids.insert(KxTest::OidOf(child));
    }
    EXPECT_EQ(names, (std::set<std::u16string>{u"Kept", u"Other"}));
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(ITunesPlaylistsTest, MembersAreTheItemsWhoseFilesExist)
{
    OpenStorage();
    auto listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Mix") && listed.count(u"Top"));

    // The library was never listed: its files are unknown, and are added to
    // it by reference before they are referred to. Track 999 is not in the
    // library file and gone.mp3 does not exist: both are left out.
    const std::vector<Guid> mix = Members(listed[u"Mix"]);
    ASSERT_EQ(mix.size(), 2u);
    EXPECT_EQ(StoredKey(mix[0]), m_song.toStdString());
    EXPECT_EQ(StoredKey(mix[1]), m_clip.toStdString());
    // The smart playlist's item is known now: referred to at once.
    EXPECT_EQ(Members(listed[u"Top"]), std::vector<Guid>{mix[1]});

    // The library lists the same files under the same ids (and the track
    // whose file is missing, as iTunes does).
    std::set<Guid> files;
    for (auto& child : KxTest::ListChildren(Child(kiTunesMultimediaLibraryId)))
        files.insert(KxTest::OidOf(child));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.count(mix[0]) && files.count(mix[1]));
    EXPECT_EQ(Members(listed[u"Mix"]), mix);

    // A file deleted since drops out of the members.
    ASSERT_TRUE(QFile::remove(m_clip));
    EXPECT_EQ(Members(listed[u"Mix"]), std::vector<Guid>{mix[0]});
}

TEST_F(ITunesPlaylistsTest, AddsGoToOrdinaryPlaylistsOnly)
{
    OpenStorage();
    auto listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Mix") && listed.count(u"Top"));
    Listed(Child(kiTunesMultimediaLibraryId));
    // A name that would change a statement if it were pasted into one.
    const QString fresh = m_musicRoot + "/x'); DROP TABLE objects; --.mp3";
    PutMedia("mp3/cbr.mp3", fresh);
    const QString outside = QString::fromStdString((m_home.Root() / "elsewhere").string()) + "/x.mp3";
    PutMedia("mp3/cbr.mp3", outside);

    const struct {
        const char16_t* playlist;
        QString path;
        Guid type;
        int32_t result;
    } kCases[] = {
        {u"Top", fresh, kAudioMediaClassId, Kx::EKX_NOT_SUPPORTED},  // smart: iTunes fills it
        {u"Mix", fresh, kImageType, Kx::EKX_NOT_SUPPORTED},          // no audio or video
        {u"Mix", outside, kAudioMediaClassId, Kx::EKX_INVALID_PARAMETER}, // outside the media folders
        {u"Mix", fresh, kAudioMediaClassId, Kx::KX_OK},
        {u"Mix", fresh, kAudioMediaClassId, Kx::EKX_ALREADY_EXIST}, // referred to already
        // A file the library holds already is referred to under its id.
        {u"Mix", m_song, kAudioMediaClassId, Kx::KX_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(QString::fromUtf16(c.playlist).toStdString() + " " + c.path.toStdString());
        EXPECT_EQ(AddTo(listed[c.playlist], Source(c.path, c.type)), c.result);
    }
    // The new file is a child of the library, referred to by the playlist
    // in the engine database; the library file is not touched.
    const std::vector<Guid> stored = Stored(listed[u"Mix"]);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(StoredKey(stored[0]), fresh.toStdString());
    EXPECT_EQ(StoredKey(stored[1]), m_song.toStdString());
    EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(ITunesPlaylistsTest, ATrackListedTwiceIsAddedOnce)
{
    // iTunes lets a playlist hold one track twice, and two tracks may name
    // one file; none of the library's files is known to the engine yet.
    WriteLibrary({{1, QStringLiteral("Song"), m_song, QStringLiteral("Ann")},
                  {2, QStringLiteral("Clip"), m_clip, {}},
                  {3, QStringLiteral("Song again"), m_song, {}}},
                 {{QStringLiteral("Library"), QStringLiteral("ABCDEF0123456789"), {1, 2}, true},
                  {QStringLiteral("Twice"), QStringLiteral("0000000000000001"), {1, 2, 1, 3}}});
    OpenStorage();
    auto listed = Listed(Playlists());
    ASSERT_TRUE(listed.count(u"Twice"));
    const std::vector<Guid> members = Members(listed[u"Twice"]);
    ASSERT_FALSE(members.empty());
    std::set<std::string> keys;
    for (const Guid& id : members)
        keys.insert(StoredKey(id));
    EXPECT_EQ(keys, (std::set<std::string>{m_song.toStdString(), m_clip.toStdString()}));
    std::set<Guid> files;
    for (auto& child : KxTest::ListChildren(Child(kiTunesMultimediaLibraryId)))
        files.insert(KxTest::OidOf(child));
    EXPECT_EQ(files.size(), 2u);
}

// A storage whose database cannot answer a key's look-up (its lock wait
// expired behind another thread's commit, or it is closing): a listing of
// the multimedia or the playlist library, the members of a playlist and a
// file of the library added to a playlist answer the look-up's failure,
// and nothing gets a fresh id or a second object. Once the database
// answers, every child keeps its id.
TEST_F(ITunesPlaylistsTest, AKeyLookUpThatFailsGivesNoKeyAFreshId)
{
    OpenStorage();
    CKxPtr<IKxObject> library = Child(kiTunesMultimediaLibraryId), playlists = Playlists();
    ASSERT_TRUE(library && playlists);
    const auto files = KxTest::ChildIds(library), lists = KxTest::ChildIds(playlists);
    ASSERT_EQ(files.count(u"Song"), 1u);
    CKxPtr<IKxObject> mix = Listed(playlists)[u"Mix"];
    ASSERT_TRUE(mix);
    const std::vector<Guid> members = Members(mix);
    ASSERT_EQ(members.size(), 2u);

    const auto isSong = KxTest::KeyIs(m_song.toStdString());
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the multimedia library", {library}, {}, [&] { return KxTest::RefreshedListing(library); }},
            {"a listing of the playlists", {playlists}, {}, [&] { return KxTest::RefreshedListing(playlists); }},
            {"the members of a playlist", {mix}, isSong, [&] {
                 CKxPtr<IKxGuidList> list;
                 return mix->GetReferences(list.ResetForOutput(), Kx::kReferencesFull);
             }},
            {"a file of the library added to a playlist", {library}, isSong,
             [&] { return static_cast<Kx::Result>(AddTo(mix, Source(m_song, kAudioMediaClassId))); }},
        },
        [&] {
            EXPECT_EQ(KxTest::ChildIds(library), files);
            EXPECT_EQ(KxTest::ChildIds(playlists), lists);
        });
    EXPECT_EQ(Members(mix), members);
    EXPECT_EQ(Stored(mix), members);
}
