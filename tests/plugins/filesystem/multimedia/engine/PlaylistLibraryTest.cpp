// The computer's playlists as a client meets them in the real engine: the
// playlist library of the music storage lists the M3U and WPL files of the
// music folder, and commits create, rename and delete them; a playlist's
// children are the music library's tracks its file names.
#include "CollectionCommit.h"

#include "KxToolOutput.h"
#include "KxVirtualContainer.h"

#include <sys/stat.h>
#include <sys/time.h>

using namespace MediaTest;

namespace {

const PropKey kFileName{FileSystem::kFileSet, 16};
constexpr char kEmptyWpl[] = "<?wpl version=\"1.0\"?><smil><body><seq></seq></body></smil>\n";

CKxPtr<IKxObject> PlaylistLibrary(Engine& engine)
{
    CKxPtr<IKxObject> storage = engine.Storage(kMusicStorageId);
    return storage ? engine.Child(storage.Get(), kPlaylistLibraryId) : CKxPtr<IKxObject>();
}

// The ids of a folder's children, by name.
std::map<std::string, Guid> IdsByName(Engine& engine, IKxObject* folder)
{
    std::map<std::string, Guid> ids;
    for (auto& item : engine.Children(folder))
        ids[NameUtf8(item.Get())] = OidOf(item.Get());
    return ids;
}

Guid FormatOf(IKxObject* object)
{
    Guid format;
    EXPECT_EQ(object->GetFormat(&format), KX_OK);
    return format;
}

std::string Od(const fs::path& file) { return KxTest::ToolOutput("od -c '" + file.string() + "'"); }

void SetModified(const fs::path& file, int64_t seconds)
{
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

std::set<std::string> FilesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

// The library lists the M3U and WPL files of the music folder and its
// sub-folders by extension in any letter case, each named by its file name
// up to the first "."; smart, malformed and hidden files are left out and
// the listing succeeds. A file changed since the last listing is taken up
// again: its new time is the playlist's.
TEST(PlaylistLibrary, ListsPlaylistFilesByExtensionAndTakesUpChanges)
{
    Engine engine;
    WriteFile(engine.Music() / "Mix.M3U", "");
    WriteFile(engine.Music() / "Road.Trip.wpl", kEmptyWpl);
    WriteFile(engine.Music() / "Lists" / "Deep.m3u", "");
    WriteFile(engine.Music() / "Smart.wpl",
              "<?wpl version=\"1.0\"?><smil><head><smartPlaylist/></head><body><seq/></body></smil>");
    WriteFile(engine.Music() / "Broken.wpl", "<smil><body><seq>");
    WriteFile(engine.Music() / ".Hidden.m3u", "");
    WriteFile(engine.Music() / ".hidden" / "Inner.m3u", "");
    WriteFile(engine.Music() / "notes.txt", "");
    ASSERT_EQ(::mkfifo((engine.Music() / "Pipe.m3u").c_str(), 0600), 0);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    EXPECT_EQ(NameUtf8(library.Get()), "Playlist library");
    EXPECT_EQ(engine.Names(library.Get()), Set({"Mix", "Road", "Deep"}));
    CKxPtr<IKxObject> mix = ChildNamed(engine, library.Get(), "Mix");
    CKxPtr<IKxObject> road = ChildNamed(engine, library.Get(), "Road");
    ASSERT_TRUE(mix && road);
    EXPECT_EQ(FormatOf(mix.Get()), kFormatM3u);
    EXPECT_EQ(FormatOf(road.Get()), kFormatWpl);
    const Guid mixId = OidOf(mix.Get());

    SetModified(engine.Music() / "Mix.M3U", 1500000000);
    engine.Names(library.Get());
    mix = ChildNamed(engine, library.Get(), "Mix");
    ASSERT_TRUE(mix);
    EXPECT_EQ(OidOf(mix.Get()), mixId);
    CKxPtr<IKxVariant> modified = EngineProperty(mix.Get(), kKeyModifiedTime);
    ASSERT_TRUE(modified);
    int64_t seconds = 0;
    ASSERT_EQ(modified->GetDateTimeValue(&seconds), KX_OK);
    EXPECT_EQ(seconds, 1500000000);

    // A file gone from the disk is gone from the next listing.
    fs::remove(engine.Music() / "Lists" / "Deep.m3u");
    EXPECT_EQ(engine.Names(library.Get()), Set({"Mix", "Road"}));
}

// Adds, renames and deletes through commits, for file playlists (in the
// music folder, the save folder here) and playlists of the database only.
TEST(PlaylistLibrary, CreateRenameAndDeleteFollowTheFlags)
{
    Engine engine;
    WriteFile(engine.Music() / "Party.m3u", "/old/entry.mp3\r\n");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    ASSERT_EQ(engine.Names(library.Get()), Set({"Party"}));

    const struct {
        const char16_t* title;
        Guid format;
        uint32_t flags;
        Result expected;
        const char* file; // the file the add made, or nullptr
        const char* name; // the new playlist's name
    } adds[] = {
        {u"Party", kFormatM3u, 0x0, EKX_ALREADY_EXIST, nullptr, nullptr},
        {u"Party", kFormatM3u, 0x2, KX_OK, "Party(1).m3u", "Party(1)"},
        {u"Party", kFormatM3u, 0x1, KX_OK, "Party.m3u", "Party"},
        {u"Road", kFormatWpl, 0x0, KX_OK, "Road.wpl", "Road"},
        {u"Solo", kFormatAbstract, 0x0, KX_OK, nullptr, "Solo"},
        {u"Solo", kFormatAbstract, 0x0, EKX_ALREADY_EXIST, nullptr, nullptr},
        {u"Solo", kFormatAbstract, 0x2, KX_OK, nullptr, "Solo(1)"},
        {u"../Out", kFormatM3u, 0x0, EKX_INVALID_PARAMETER, nullptr, nullptr},
        {u"   ", kFormatM3u, 0x0, EKX_INVALID_PARAMETER, nullptr, nullptr},
        {u"a:b", kFormatWpl, 0x0, EKX_INVALID_PARAMETER, nullptr, nullptr},
    };
    for (const auto& c : adds) {
        SCOPED_TRACE(QString::fromUtf16(c.title).toStdString() + " flags " + std::to_string(c.flags));
        const std::set<std::string> before = FilesIn(engine.Music());
        Guid added;
        EXPECT_EQ(CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypePlaylist, c.title, c.format).Get(),
                            c.flags, &added),
                  c.expected);
        std::set<std::string> expected = before;
        if (c.file)
            expected.insert(c.file);
        EXPECT_EQ(FilesIn(engine.Music()), expected); // nothing else was made
        if (c.name) {
            CKxPtr<IKxObject> made = ChildNamed(engine, library.Get(), c.name);
            ASSERT_TRUE(made);
            EXPECT_EQ(OidOf(made.Get()), added);
        }
    }
    EXPECT_EQ(ReadBytes(engine.Music() / "Party.m3u"), ""); // replaced by an empty playlist
    EXPECT_EQ(ReadBytes(engine.Music() / "Road.wpl"), kEmptyWpl);
    EXPECT_FALSE(fs::exists(engine.Home() / "Out.m3u"));
    EXPECT_EQ(engine.Names(library.Get()), Set({"Party", "Party(1)", "Road", "Solo", "Solo(1)"}));

    // A title change renames the file in its folder; a name that would
    // leave the folder is refused and the file stays.
    CKxPtr<IKxObject> party1 = ChildNamed(engine, library.Get(), "Party(1)");
    ASSERT_TRUE(party1);
    Retitle(party1.Get(), kKeyName, u"Trip");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, party1.Get()), KX_OK);
    EXPECT_TRUE(fs::exists(engine.Music() / "Trip.m3u"));
    EXPECT_FALSE(fs::exists(engine.Music() / "Party(1).m3u"));
    CKxPtr<IKxObject> trip = ChildNamed(engine, library.Get(), "Trip");
    ASSERT_TRUE(trip);
    Retitle(trip.Get(), kFileName, u"../Escaped.m3u");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, trip.Get()), EKX_INVALID_PARAMETER);
    EXPECT_TRUE(fs::exists(engine.Music() / "Trip.m3u"));
    trip = ChildNamed(engine, library.Get(), "Trip");
    ASSERT_TRUE(trip);
    Retitle(trip.Get(), kFileName, u"Evening.m3u");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, trip.Get()), KX_OK);
    EXPECT_TRUE(fs::exists(engine.Music() / "Evening.m3u"));
    EXPECT_FALSE(fs::exists(engine.Music() / "Trip.m3u"));

    // Deleting a playlist of the database only touches no file; deleting a
    // file playlist removes its file; a track's id never deletes the track
    // through the playlist library.
    WriteFile(engine.Music() / "Track.mp3", "track");
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    CKxPtr<IKxObject> track = ChildNamed(engine, songs.Get(), "Track.mp3");
    ASSERT_TRUE(track);
    EXPECT_NE(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(track.Get())), KX_OK);
    EXPECT_EQ(ReadBytes(engine.Music() / "Track.mp3"), "track");
    const std::set<std::string> files = FilesIn(engine.Music());
    CKxPtr<IKxObject> solo = ChildNamed(engine, library.Get(), "Solo");
    ASSERT_TRUE(solo);
    EXPECT_EQ(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(solo.Get())), KX_OK);
    EXPECT_EQ(FilesIn(engine.Music()), files);
    CKxPtr<IKxObject> road = ChildNamed(engine, library.Get(), "Road");
    ASSERT_TRUE(road);
    EXPECT_EQ(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(road.Get())), KX_OK);
    EXPECT_FALSE(fs::exists(engine.Music() / "Road.wpl"));
    // A new file name keeps the playlist's title.
    EXPECT_EQ(engine.Names(library.Get()), Set({"Party", "Trip", "Solo(1)"}));

    // The engine rebuilds the library and its playlists from what it stored.
    ASSERT_TRUE(engine.Restart());
    library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Party", "Trip", "Solo(1)"}));
}

// A playlist's children are the music library's tracks in file order. A
// file inside the library's folders that the library did not know yet
// becomes one of its items and keeps its place; entries that name nothing
// here (missing, relative, another system's form, a folder, a pipe, a file
// outside the library's folders, a path leading out of the tree) are
// skipped, and nothing outside the library is touched or taken.
TEST(PlaylistLibrary, ReadsTracksInFileOrderAndTakesOnlyTheLibrarysFiles)
{
    Engine engine;
    const fs::path music = engine.Music();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        WriteFile(music / name, std::string("song ") + name);
    const fs::path outside = engine.Home() / "Private" / "secret.mp3";
    WriteFile(outside, "private");
    fs::create_directories(music / "Album.mp3");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    std::map<std::string, Guid> ids = IdsByName(engine, songs.Get());
    ASSERT_EQ(ids.size(), 3u);

    // Made after the library's listing: unknown to it.
    WriteFile(music / "Sub" / "d.mp3", "song d");
    ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0600), 0);
    const std::string m = music.string();
    WriteFile(music / "Three.m3u",
              "#EXTM3U\n" + m + "/c.mp3\n" + m + "/Sub/d.mp3\r\n" + m + "/missing.mp3\nsub/x.mp3\nC:\\x.mp3\n"
                  + outside.string() + "\n" + m + "/Album.mp3\n" + m + "/pipe.mp3\n../../../../../../etc/passwd\n"
                  + m + "/a.mp3\nb.mp3\n");
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> three = ChildNamed(engine, library.Get(), "Three");
    ASSERT_TRUE(three);
    const std::vector<Guid> children = ChildIds(engine, three.Get());
    for (auto& item : engine.Children(songs.Get()))
        ids[NameUtf8(item.Get())] = OidOf(item.Get());
    ASSERT_EQ(ids.count("d.mp3"), 1u) << "the unknown track became a library item";
    EXPECT_EQ(children, (std::vector<Guid>{ids["c.mp3"], ids["d.mp3"], ids["a.mp3"], ids["b.mp3"]}));
    EXPECT_EQ(ids.count("secret.mp3"), 0u);
    EXPECT_EQ(ReadBytes(outside), "private");
    EXPECT_EQ(ids.size(), 4u);

    // A playlist naming a hundred thousand entries is read to its end.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += (i % 2 ? "../../etc/passwd\n" : m + "/none" + std::to_string(i) + ".mp3\n");
    WriteFile(music / "Many.m3u", many);
    CKxPtr<IKxObject> big = ChildNamed(engine, library.Get(), "Many");
    ASSERT_TRUE(big);
    EXPECT_TRUE(engine.Children(big.Get()).empty());
}

// Adding a track through a commit appends its path as recorded, letter case
// kept; removing every track empties an M3U file and leaves a WPL file as
// the empty document. A picture is no track. A playlist of the database
// only keeps its tracks without any file.
TEST(PlaylistLibrary, CommitsWriteTheFileAndRefuseWhatIsNoTrack)
{
    Engine engine;
    const fs::path music = engine.Music();
    WriteFile(music / "Song.MP3", "song");
    WriteFile(music / "Picture.jpg", "picture");
    WriteFile(music / "List.m3u", "");
    WriteFile(music / "Web.wpl", kEmptyWpl);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    CKxPtr<IKxObject> song = ChildNamed(engine, songs.Get(), "Song.MP3");
    ASSERT_TRUE(song);
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    const std::string path = (music / "Song.MP3").string();

    for (const char* name : {"List", "Web"}) {
        SCOPED_TRACE(name);
        const bool wpl = std::string(name) == "Web";
        const fs::path file = music / (std::string(name) + (wpl ? ".wpl" : ".m3u"));
        CKxPtr<IKxObject> playlist = ChildNamed(engine, library.Get(), name);
        ASSERT_TRUE(playlist);
        ASSERT_EQ(CommitOne(playlist.Get(), Op::Add, song.Get()), KX_OK);
        EXPECT_EQ(ChildIds(engine, playlist.Get()), std::vector<Guid>{OidOf(song.Get())});
        if (wpl) {
            EXPECT_EQ(KxTest::ToolOutput("xmllint --xpath 'string(/smil/body/seq/media[1]/@src)' '" + file.string()
                                         + "'"),
                      path + "\n");
            EXPECT_EQ(KxTest::ToolOutput("xmllint --xpath 'count(//media)' '" + file.string() + "'"), "1\n");
        } else {
            EXPECT_EQ(Od(file), KxTest::ToolOutput("printf '%s\\r\\n' '" + path + "' | od -c"));
        }
        CKxPtr<IKxObject> picture = NewMedium(engine, kTypeImage, u"Photo.jpg", "picture");
        EXPECT_EQ(CommitOne(playlist.Get(), Op::Add, picture.Get()), EKX_NOT_SUPPORTED);
        EXPECT_EQ(CommitOne(playlist.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(song.Get())), KX_OK);
        EXPECT_TRUE(engine.Children(playlist.Get()).empty());
        EXPECT_EQ(ReadBytes(file), wpl ? std::string(kEmptyWpl) : std::string());
    }

    const std::set<std::string> files = FilesIn(music);
    ASSERT_EQ(CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypePlaylist, u"Kept", kFormatAbstract).Get()),
              KX_OK);
    CKxPtr<IKxObject> kept = ChildNamed(engine, library.Get(), "Kept");
    ASSERT_TRUE(kept);
    ASSERT_EQ(CommitOne(kept.Get(), Op::Add, song.Get()), KX_OK);
    EXPECT_EQ(ChildIds(engine, kept.Get()), std::vector<Guid>{OidOf(song.Get())});
    EXPECT_EQ(FilesIn(music), files);
}

// An added folder becomes a search folder (once) and its playlists are
// listed from then on; a folder that is not on the disk is refused.
TEST(PlaylistLibrary, AnAddedFolderIsSearchedFromThenOn)
{
    Engine engine;
    const fs::path shared = engine.Home() / "Shared";
    WriteFile(shared / "Guest.m3u", "");
    WriteFile(engine.Music() / "Own.m3u", "");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySearchFolders, GuidListValue({engine.FolderId(engine.Music())})),
              KX_OK);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Own"}));
    for (int round = 0; round < 2; ++round) {
        CKxPtr<IKxObject> folder = engine.ByPath(shared);
        ASSERT_TRUE(folder);
        EXPECT_EQ(CommitOne(library.Get(), Op::Add, folder.Get(), 0x100), KX_OK);
    }
    EXPECT_EQ(engine.Names(library.Get()), Set({"Own", "Guest"}));
    CKxPtr<IKxVariant> value = EngineProperty(library.Get(), kKeySearchFolders);
    ASSERT_TRUE(value);
    CKxPtr<IKxGuidList> folders;
    ASSERT_EQ(value->GetGuidList(folders.ResetForOutput()), KX_OK);
    EXPECT_EQ(folders->GetCount(), 2u);
}

// An edit touches only the entries it changes: the entry of a track gone
// from the library (its file and its record) stays through an add, as any
// entry naming a missing file does. A removal that cannot name its track
// (the record is gone) fails and the file keeps its bytes; the next reading
// leaves the gone track out, and edits work again.
TEST(PlaylistLibrary, AWriteThatCannotNameEveryTrackLeavesTheFile)
{
    Engine engine;
    const fs::path music = engine.Music();
    WriteFile(music / "One.mp3", "one");
    WriteFile(music / "Two.mp3", "two");
    WriteFile(music / "List.m3u", "");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    CKxPtr<IKxObject> one = ChildNamed(engine, songs.Get(), "One.mp3");
    CKxPtr<IKxObject> two = ChildNamed(engine, songs.Get(), "Two.mp3");
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(one && two && library);
    CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), "List");
    ASSERT_TRUE(list);
    ASSERT_EQ(CommitOne(list.Get(), Op::Add, one.Get()), KX_OK);
    const std::string onePath = (music / "One.mp3").string() + "\r\n";
    ASSERT_EQ(ReadBytes(music / "List.m3u"), onePath);

    // The track goes from the library (its file and its record).
    ASSERT_EQ(CommitOne(songs.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(one.Get())), KX_OK);
    ASSERT_FALSE(fs::exists(music / "One.mp3"));
    ASSERT_EQ(CommitOne(list.Get(), Op::Add, two.Get()), KX_OK);
    const std::string both = onePath + (music / "Two.mp3").string() + "\r\n";
    EXPECT_EQ(ReadBytes(music / "List.m3u"), both);
    EXPECT_NE(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(one.Get())), KX_OK);
    EXPECT_EQ(ReadBytes(music / "List.m3u"), both);

    list = ChildNamed(engine, library.Get(), "List");
    ASSERT_TRUE(list);
    EXPECT_EQ(ChildIds(engine, list.Get()), std::vector<Guid>{OidOf(two.Get())});
    ASSERT_EQ(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(two.Get())), KX_OK);
    EXPECT_EQ(ReadBytes(music / "List.m3u"), onePath);
}

// Renames and deletes sent to the playlist library reach only its own
// playlists: another object's id (a track, a file of "MyFiles") never
// renames or removes that file, and a rename onto a playlist that exists
// is refused with both files as they were.
TEST(PlaylistLibrary, RenamesAndDeletesOnlyItsOwnPlaylists)
{
    Engine engine;
    const fs::path music = engine.Music();
    WriteFile(music / "Track.mp3", "track");
    WriteFile(music / "Mix.m3u", "mix\r\n");
    WriteFile(music / "Road.m3u", "road\r\n");
    const fs::path elsewhere = engine.Home() / "Documents" / "Keep.m3u";
    WriteFile(elsewhere, "keep\r\n");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    CKxPtr<IKxObject> track = ChildNamed(engine, songs.Get(), "Track.mp3");
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(track && library);
    ASSERT_EQ(engine.Names(library.Get()), Set({"Mix", "Road"}));
    CKxPtr<IKxObject> keep = engine.ByPath(elsewhere);
    ASSERT_TRUE(keep);

    const struct {
        const char* what;
        Guid id;
        PropKey key;
        const char16_t* name;
    } foreign[] = {
        {"track retitled", OidOf(track.Get()), kKeyName, u"Stolen"},
        {"track renamed", OidOf(track.Get()), kFileName, u"Stolen.m3u"},
        {"outside playlist retitled", OidOf(keep.Get()), kKeyName, u"Moved"},
    };
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> posed = NewContainer(engine, kTypePlaylist, u"Posed", kFormatM3u);
        ASSERT_TRUE(posed);
        ASSERT_EQ(posed->SetOid(c.id), KX_OK);
        Retitle(posed.Get(), c.key, c.name);
        EXPECT_NE(CommitOne(library.Get(), Op::Update, posed.Get()), KX_OK);
    }
    EXPECT_NE(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(keep.Get())), KX_OK);
    EXPECT_EQ(ReadBytes(music / "Track.mp3"), "track");
    EXPECT_EQ(ReadBytes(elsewhere), "keep\r\n");
    EXPECT_FALSE(fs::exists(music / "Stolen.m3u"));
    EXPECT_FALSE(fs::exists(elsewhere.parent_path() / "Moved.m3u"));

    CKxPtr<IKxObject> mix = ChildNamed(engine, library.Get(), "Mix");
    ASSERT_TRUE(mix);
    Retitle(mix.Get(), kKeyName, u"Road");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, mix.Get()), EKX_ALREADY_EXIST);
    EXPECT_EQ(ReadBytes(music / "Mix.m3u"), "mix\r\n");
    EXPECT_EQ(ReadBytes(music / "Road.m3u"), "road\r\n");
    EXPECT_EQ(engine.Names(library.Get()), Set({"Mix", "Road"}));
}

// A user's list holds more than the library's tracks: web streams, songs of
// other folders, relative entries, an extended header and "#EXTINF" lines.
// Adding a track and removing two (one written as a bare name) changes just
// those lines; every other line stays, in its place and order. The expected
// files are the typed originals with those lines cut and added.
TEST(PlaylistLibrary, AnEditKeepsEveryEntryItDoesNotChange)
{
    Engine engine;
    const fs::path music = engine.Music();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        WriteFile(music / name, std::string("song ") + name);
    WriteFile(engine.Home() / "Other" / "o.mp3", "outside");
    const std::string m = music.string();
    const std::string o = (engine.Home() / "Other" / "o.mp3").string();
    const std::string aLines = "#EXTINF:20,A\n" + m + "/a.mp3\n";
    const std::string bLines = "#EXTINF:40,B\nb.mp3\n";
    const std::string m3u = "#EXTM3U\n#EXTINF:10,Web radio\nhttp://radio.example/stream\n" + aLines
                            + "#EXTINF:30,Outside\n" + o + "\n" + bLines + "# a comment\n../Other/o.mp3\nsub/x.mp3\n"
                            + m + "/missing.mp3\n";
    const std::string aMedia = "\n  <media src=\"" + m + "/a.mp3\" tid=\"{1}\"/>";
    const std::string bMedia = "\n  <media src=\"b.mp3\"/>";
    const std::string wpl = "<?wpl version=\"1.0\"?>\n<smil>\n <head>\n  <title>Mine</title>\n </head>\n <body>\n  <seq>"
                            "\n  <media src=\"http://radio.example/stream\"/>" + aMedia
                            + "\n  <media src=\"" + o + "\"/>" + bMedia
                            + "\n  <!-- kept -->\n  <media src=\"../Other/o.mp3\"/>\n  <media src=\"sub/x.mp3\"/>"
                            + "\n  <media src=\"" + m + "/missing.mp3\"/>\n  </seq>\n </body>\n</smil>\n";
    WriteFile(music / "List.m3u", m3u);
    WriteFile(music / "List2.wpl", wpl);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    std::map<std::string, Guid> ids = IdsByName(engine, songs.Get());
    ASSERT_EQ(ids.size(), 3u);
    CKxPtr<IKxObject> c = ChildNamed(engine, songs.Get(), "c.mp3");
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(c && library);

    const struct {
        const char* name;
        fs::path file;
        std::string before;
        std::string aCut, bCut, added;
    } cases[] = {
        {"List", music / "List.m3u", m3u, aLines, bLines, m + "/c.mp3\r\n"},
        {"List2", music / "List2.wpl", wpl, aMedia, bMedia, "\n  <media src=\"" + m + "/c.mp3\"/>"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), t.name);
        ASSERT_TRUE(list);
        ASSERT_EQ(ChildIds(engine, list.Get()), (std::vector<Guid>{ids["a.mp3"], ids["b.mp3"]}));

        ASSERT_EQ(CommitOne(list.Get(), Op::Add, c.Get()), KX_OK);
        std::string expected = t.before;
        if (t.file.extension() == ".m3u") {
            expected += t.added;
        } else {
            const std::string missing = m + "/missing.mp3\"/>";
            expected.insert(expected.find(missing) + missing.size(), t.added);
        }
        EXPECT_EQ(ReadBytes(t.file), expected);

        ASSERT_EQ(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, ids["a.mp3"]), KX_OK);
        ASSERT_EQ(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, ids["b.mp3"]), KX_OK);
        ASSERT_NE(expected.find(t.aCut), std::string::npos);
        expected.erase(expected.find(t.aCut), t.aCut.size());
        expected.erase(expected.find(t.bCut), t.bCut.size());
        EXPECT_EQ(ReadBytes(t.file), expected);
        list = ChildNamed(engine, library.Get(), t.name);
        ASSERT_TRUE(list);
        EXPECT_EQ(ChildIds(engine, list.Get()), std::vector<Guid>{OidOf(c.Get())});
    }
    EXPECT_EQ(ReadBytes(engine.Home() / "Other" / "o.mp3"), "outside");
}

// A list longer than a reading takes (20,100 entries; the last one a track
// of the library that the reading never reaches) keeps every entry when a
// track is added and when one is removed.
TEST(PlaylistLibrary, AListPastTheReadingLimitKeepsItsTail)
{
    Engine engine;
    const fs::path music = engine.Music();
    for (const char* name : {"a.mp3", "b.mp3", "tail.mp3", "new.mp3"})
        WriteFile(music / name, std::string("song ") + name);
    const std::string m = music.string();
    std::string lines = m + "/a.mp3\n" + m + "/b.mp3\n";
    for (int i = 0; i < 20097; ++i)
        lines += m + "/gone/" + std::to_string(i) + ".mp3\n";
    lines += m + "/tail.mp3\n";
    WriteFile(music / "Long.m3u", lines);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    CKxPtr<IKxObject> a = ChildNamed(engine, songs.Get(), "a.mp3");
    CKxPtr<IKxObject> b = ChildNamed(engine, songs.Get(), "b.mp3");
    CKxPtr<IKxObject> added = ChildNamed(engine, songs.Get(), "new.mp3");
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(a && b && added && library);
    CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), "Long");
    ASSERT_TRUE(list);
    ASSERT_EQ(ChildIds(engine, list.Get()), (std::vector<Guid>{OidOf(a.Get()), OidOf(b.Get())}));

    ASSERT_EQ(CommitOne(list.Get(), Op::Add, added.Get()), KX_OK);
    // Compared whole, printed by size only: the list is over 1 MB.
    const std::string withNew = lines + m + "/new.mp3\r\n";
    EXPECT_TRUE(ReadBytes(music / "Long.m3u") == withNew) << ReadBytes(music / "Long.m3u").size() << " bytes";
    EXPECT_EQ(KxTest::ToolOutput("grep -c . '" + (music / "Long.m3u").string() + "'"), "20101\n");

    ASSERT_EQ(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, OidOf(a.Get())), KX_OK);
    EXPECT_TRUE(ReadBytes(music / "Long.m3u") == withNew.substr((m + "/a.mp3\n").size()))
        << ReadBytes(music / "Long.m3u").size() << " bytes";
}

// A file may name a track twice, and in other forms than the library
// records (a doubled slash, a "." folder, a path through a link). A removal
// takes the first entry of the track, whatever its form, with its
// "#EXTINF" line, and leaves the second, as the list of the playlist does;
// tracks written in other forms go like those written as recorded.
TEST(PlaylistLibrary, ARemovalFindsTheTrackInAnyFormOfItsPath)
{
    Engine engine;
    const fs::path music = engine.Music();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        WriteFile(music / name, std::string("song ") + name);
    const std::string m = music.string();
    fs::create_symlink(music, engine.Home() / "link");
    const std::string l = (engine.Home() / "link").string();
    const std::string againM3u = "#EXTINF:1,A again\n" + m + "//a.mp3\n";
    const std::string againWpl = "\n <media src=\"" + l + "/a.mp3\"/>";
    WriteFile(music / "Twice.m3u", "#EXTM3U\n#EXTINF:1,A\n" + m + "/a.mp3\n" + m + "/b.mp3\n" + againM3u);
    WriteFile(music / "Twice2.wpl", "<smil><body><seq>\n <media src=\"" + m + "/a.mp3\"/>\n <media src=\"" + m
                                        + "/b.mp3\"/>" + againWpl + "\n</seq></body></smil>\n");
    WriteFile(music / "Forms.m3u", m + "//a.mp3\n" + m + "/./b.mp3\n" + l + "/c.mp3\n");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    std::map<std::string, Guid> ids = IdsByName(engine, songs.Get());
    ASSERT_EQ(ids.size(), 3u);
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);

    const struct {
        const char* name;
        fs::path file;
        std::vector<const char*> removed;
        std::string after;
        std::vector<Guid> left;
    } cases[] = {
        {"Twice", music / "Twice.m3u", {"a.mp3"}, "#EXTM3U\n" + m + "/b.mp3\n" + againM3u, {ids["b.mp3"], ids["a.mp3"]}},
        {"Twice2", music / "Twice2.wpl", {"a.mp3"},
         "<smil><body><seq>\n <media src=\"" + m + "/b.mp3\"/>" + againWpl + "\n</seq></body></smil>\n",
         {ids["b.mp3"], ids["a.mp3"]}},
        {"Forms", music / "Forms.m3u", {"a.mp3", "b.mp3", "c.mp3"}, "", {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), t.name);
        ASSERT_TRUE(list);
        // Listed first, as a user sees the list before removing a track.
        ASSERT_FALSE(ChildIds(engine, list.Get()).empty());
        for (const char* name : t.removed)
            ASSERT_EQ(CommitOne(list.Get(), Op::Delete, nullptr, 0, nullptr, ids[name]), KX_OK) << name;
        EXPECT_EQ(ReadBytes(t.file), t.after);
        list = ChildNamed(engine, library.Get(), t.name);
        ASSERT_TRUE(list);
        EXPECT_EQ(ChildIds(engine, list.Get()), t.left);
    }
}

// A file's edit adds at its end and takes entries out. A list that orders
// the kept tracks anew, or puts a track in among them, is refused with the
// file and the listed order as they were; one that removes and appends is
// written.
TEST(PlaylistLibrary, AnOrderTheFileCannotTakeIsRefusedNotLost)
{
    Engine engine;
    const fs::path music = engine.Music();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "new.mp3"})
        WriteFile(music / name, std::string("song ") + name);
    const std::string m = music.string();
    const std::string lines = "#EXTM3U\n" + m + "/a.mp3\n" + m + "/b.mp3\n" + m + "/c.mp3\n";
    WriteFile(music / "Order.m3u", lines);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> songs = engine.MusicLibrary();
    ASSERT_TRUE(songs);
    std::map<std::string, Guid> ids = IdsByName(engine, songs.Get());
    ASSERT_EQ(ids.size(), 4u);
    const Guid a = ids["a.mp3"], b = ids["b.mp3"], c = ids["c.mp3"], added = ids["new.mp3"];
    CKxPtr<IKxObject> library = PlaylistLibrary(engine);
    ASSERT_TRUE(library);

    const auto set = [&](std::initializer_list<Guid> order) {
        CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), "Order");
        EXPECT_TRUE(list);
        if (!list)
            return Kx::EKX_FAILED;
        CKxPtr<CKxGuidList> wanted(new CKxGuidList());
        for (const Guid& id : order)
            EXPECT_EQ(wanted->Add(id), KX_OK);
        return list->SetReferences(wanted.Get(), Kx::kReferencesFull);
    };
    const auto listed = [&] { return ChildIds(engine, ChildNamed(engine, library.Get(), "Order").Get()); };
    ASSERT_EQ(listed(), (std::vector<Guid>{a, b, c}));

    const struct {
        const char* name;
        std::initializer_list<Guid> order;
    } refused[] = {
        {"reversed", {c, b, a}},
        {"two swapped", {a, c, b}},
        {"a track put in among them", {a, added, b, c}},
        {"swapped with one removed", {c, a}},
    };
    for (const auto& t : refused) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(set(t.order), Kx::EKX_NOT_SUPPORTED);
        EXPECT_EQ(ReadBytes(music / "Order.m3u"), lines);
        EXPECT_EQ(listed(), (std::vector<Guid>{a, b, c}));
    }

    EXPECT_EQ(set({a, c, added}), KX_OK);
    EXPECT_EQ(ReadBytes(music / "Order.m3u"), "#EXTM3U\n" + m + "/a.mp3\n" + m + "/c.mp3\n" + m + "/new.mp3\r\n");
    EXPECT_EQ(listed(), (std::vector<Guid>{a, c, added}));
}
