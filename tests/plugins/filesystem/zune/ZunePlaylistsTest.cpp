// The Zune "Playlist Library": the ".zpl" files below the Zune music
// folders as playlists, and commits that create, rename and delete them and
// add songs to them.
#include "ZuneEngine.h"

#include "KxToolOutput.h"
#include "KxZplFile.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace ZuneTest;

namespace {

constexpr char kTemplate[] = "<?zpl version=\"2.0\"?><smil><head></head><body><seq></seq></body></smil>\n";

std::string Zpl(const std::string& head, const std::string& entries = {})
{
    return "<?zpl version=\"2.0\"?><smil><head>" + head + "</head><body><seq>" + entries + "</seq></body></smil>\n";
}

Guid FormatOf(IKxObject* object)
{
    Guid format;
    EXPECT_EQ(object->GetFormat(&format), KX_OK);
    return format;
}

uint64_t Duration(IKxObject* object)
{
    CKxPtr<IKxVariant> value = EngineProperty(object, kKeyPlaylistDuration);
    uint64_t ms = 0;
    if (!value || value->GetUInt64(&ms) != KX_OK)
        return ~0ull;
    return ms;
}

bool WellFormed(const fs::path& file)
{
    return KxTest::ToolOutput("xmllint --noout '" + file.string() + "' 2>&1 && echo ok") == "ok\n";
}

Kx::FileSystem::ZplHead HeadOf(const fs::path& file)
{
    Kx::FileSystem::ZplHead head;
    EXPECT_EQ(Kx::FileSystem::ReadZplHead(QString::fromStdString(file.string()), &head), KX_OK);
    return head;
}

} // namespace

// Titles from the file or its name, the file's own id unless it has none or
// shares it, smart playlists by their rules, entries in file order: a file
// of the Zune folders the engine did not know is taken in where it lies;
// a missing file and one outside the Zune folders are left out.
TEST(ZunePlaylists, ListsZplFiles)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    const fs::path lists = engine.Rip() / "Playlists";
    WriteFile(engine.Rip() / "b.mp3", "b");
    WriteFile(engine.Home() / "outside.mp3", "o");
    const std::string shared = "<guid>{00112233-4455-6677-8899-aabbccddeeff}</guid>";
    WriteFile(lists / "Road.Trip.zpl", kTemplate);
    WriteFile(lists / "Deep" / "Party.zpl",
              Zpl(shared + "<meta content=\"62\" name=\"totalDuration\"/><title>Party Time</title>",
                  "<media src=\"" + engine.Rip().string() + "/Album/a.mp3\"/><media src=\"/nowhere/gone.mp3\"/>"
                      "<media SRC=\"" + engine.Home().string() + "/outside.mp3\"/><media src=\""
                      + engine.Rip().string() + "/b.mp3\"/>"));
    WriteFile(lists / "Twin.zpl", Zpl(shared + "<title>Twin</title>"));
    WriteFile(lists / "Plain.zpl", Zpl("<title>Plain</title>"));
    WriteFile(lists / "Other.zpl", Zpl("<title>Other</title>"));
    // A file claiming the id of a library of the storage gets one of its own.
    WriteFile(lists / "Clash.zpl",
              Zpl("<guid>" + Kx::FileSystem::ZplGuidText(kZuneMediaLibraryId).toStdString() + "</guid><title>Clash</title>"));
    WriteFile(lists / "Smart.zpl",
              Zpl("<title>Smart</title><playlistRules/>", "<media src=\"" + engine.Rip().string() + "/b.mp3\"/>"));
    WriteFile(lists / "Broken.zpl", "<smil><head>");
    fs::create_directory_symlink(lists, lists / "Deep" / "Loop"); // walked once
    ASSERT_TRUE(engine.Open());
    // b.mp3 is known before the list is read, a.mp3 is not.
    CKxPtr<IKxObject> media = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(media);
    ASSERT_EQ(engine.Names(media.Get()), Set({"b.mp3"}));
    WriteFile(engine.Rip() / "Album" / "a.mp3", "a");
    CKxPtr<IKxObject> library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()),
              Set({"Road", "Party Time", "Twin", "Plain", "Other", "Smart", "Broken", "Clash"}));

    std::set<Guid> ids;
    for (auto& child : engine.Children(library.Get()))
        ids.insert(OidOf(child.Get()));
    EXPECT_EQ(ids.size(), 8u) << "every file has an id of its own";
    EXPECT_EQ(ids.count(Guid()), 0u);
    EXPECT_EQ(ids.count(kZuneMediaLibraryId), 0u);

    CKxPtr<IKxObject> party = ChildNamed(engine, library.Get(), "Party Time");
    CKxPtr<IKxObject> smart = ChildNamed(engine, library.Get(), "Smart");
    ASSERT_TRUE(party && smart);
    EXPECT_EQ(FormatOf(party.Get()), kFormatZpl);
    EXPECT_EQ(FormatOf(smart.Get()), kFormatZuneAuto);
    EXPECT_EQ(Duration(party.Get()), 62000u);
    std::vector<std::string> entries;
    for (auto& song : engine.Children(party.Get()))
        entries.push_back(NameUtf8(song.Get()));
    EXPECT_EQ(entries, (std::vector<std::string>{"a.mp3", "b.mp3"})) << "the file's order, new entries included";
    EXPECT_FALSE(fs::exists(engine.Rip() / "Album" / "a(1).mp3")) << "taken where it lies";

    // A smart playlist neither takes nor gives up songs, and its file stays
    // as it was.
    const std::string smartText = ReadBytes(lists / "Smart.zpl");
    EXPECT_EQ(CommitOne(smart.Get(), Op::Add, NewMedium(engine, kTypeAudio, u"x.mp3", "x").Get()),
              EKX_NOT_SUPPORTED_FORMAT);
    const std::vector<Guid> smartSongs = ChildIds(engine, smart.Get());
    ASSERT_EQ(smartSongs.size(), 1u);
    EXPECT_EQ(CommitOne(smart.Get(), Op::Delete, nullptr, 0, nullptr, smartSongs.front()), EKX_NOT_SUPPORTED_FORMAT);
    EXPECT_EQ(ChildIds(engine, smart.Get()), smartSongs);
    EXPECT_EQ(ReadBytes(lists / "Smart.zpl"), smartText);

    // The ids stay with their files across a restart.
    ASSERT_TRUE(engine.Restart());
    library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    std::set<Guid> again;
    for (auto& child : engine.Children(library.Get()))
        again.insert(OidOf(child.Get()));
    EXPECT_EQ(again, ids);
}

TEST(ZunePlaylists, CreateRenameDeleteAndAddSongs)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    engine.Names(library.Get());
    const fs::path lists = engine.Rip() / "Playlists";

    Guid mixId;
    ASSERT_EQ(CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypePlaylist, u"Mix").Get(), 0, &mixId), KX_OK);
    ASSERT_TRUE(fs::exists(lists / "Mix.zpl"));
    EXPECT_TRUE(WellFormed(lists / "Mix.zpl"));
    EXPECT_FALSE(mixId.IsNull());
    EXPECT_EQ(HeadOf(lists / "Mix.zpl").id, mixId);
    EXPECT_EQ(HeadOf(lists / "Mix.zpl").title, QStringLiteral("Mix"));

    const struct {
        const char16_t* title;
        uint32_t flags;
        Result expected;
        const char* file;
    } adds[] = {
        {u"Mix", 0x0, EKX_ALREADY_EXIST, nullptr},
        {u"Mix", 0x2, KX_OK, "Mix(1).zpl"},
        {u"Mix", 0x1, KX_OK, "Mix.zpl"},
        {u"Solo.zpl", 0x0, KX_OK, "Solo.zpl"},
        {u"../Out", 0x0, EKX_INVALID_PARAMETER, nullptr},
        {u"a/b", 0x0, EKX_INVALID_PARAMETER, nullptr},
    };
    for (const auto& c : adds) {
        SCOPED_TRACE(QString::fromUtf16(c.title).toStdString() + " flags " + std::to_string(c.flags));
        Guid added;
        EXPECT_EQ(CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypePlaylist, c.title).Get(), c.flags,
                            &added),
                  c.expected);
        if (c.file) {
            EXPECT_TRUE(WellFormed(lists / c.file));
            EXPECT_EQ(HeadOf(lists / c.file).id, added);
        }
    }
    EXPECT_FALSE(fs::exists(engine.Rip() / "Out.zpl"));
    EXPECT_EQ(engine.Names(library.Get()), Set({"Mix", "Mix(1)", "Solo.zpl"}));

    // A song of another storage is copied into the Zune library first; the
    // playlist's file then names the copy.
    CKxPtr<IKxObject> mix = ChildNamed(engine, library.Get(), "Mix");
    CKxPtr<IKxObject> song = NewMedium(engine, kTypeAudio, u"song.mp3", "song bytes");
    ASSERT_TRUE(mix && song);
    EXPECT_EQ(CommitOne(mix.Get(), Op::Add, song.Get()), KX_OK);
    EXPECT_EQ(ReadBytes(engine.Rip() / "song.mp3"), "song bytes");
    const std::string mixText = ReadBytes(lists / "Mix.zpl");
    EXPECT_NE(mixText.find("src=\"" + (engine.Rip() / "song.mp3").string() + "\""), std::string::npos) << mixText;
    EXPECT_TRUE(WellFormed(lists / "Mix.zpl"));
    mix = ChildNamed(engine, library.Get(), "Mix");
    ASSERT_TRUE(mix);
    EXPECT_EQ(engine.Names(mix.Get()), Set({"song.mp3"}));

    // A new file name renames the file in its folder; one that would leave
    // the folder is refused.
    const Guid id = OidOf(mix.Get());
    Retitle(mix.Get(), kFileNameKey, u"../Escaped");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, mix.Get()), EKX_INVALID_PARAMETER);
    mix = ChildNamed(engine, library.Get(), "Mix");
    ASSERT_TRUE(mix);
    Retitle(mix.Get(), kFileNameKey, u"Party");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, mix.Get()), KX_OK);
    EXPECT_TRUE(fs::exists(lists / "Party.zpl"));
    EXPECT_FALSE(fs::exists(lists / "Mix.zpl"));
    CKxPtr<IKxObject> party = ChildNamed(engine, library.Get(), "Mix");
    ASSERT_TRUE(party) << "the title stays";
    EXPECT_EQ(OidOf(party.Get()), id);

    // A new title goes into the file and leaves its name.
    Retitle(party.Get(), kKeyTitle, u"Evening");
    EXPECT_EQ(CommitOne(library.Get(), Op::Update, party.Get()), KX_OK);
    EXPECT_EQ(HeadOf(lists / "Party.zpl").title, QStringLiteral("Evening"));
    EXPECT_TRUE(WellFormed(lists / "Party.zpl"));

    // The media library shares the storage's store, yet never deletes a
    // playlist's file; the playlist library does.
    CKxPtr<IKxObject> media = engine.ZuneChild(kZuneMediaLibraryId);
    ASSERT_TRUE(media);
    EXPECT_EQ(CommitOne(media.Get(), Op::Delete, nullptr, 0, nullptr, id), EKX_NOT_SUPPORTED);
    EXPECT_TRUE(fs::exists(lists / "Party.zpl"));
    EXPECT_EQ(CommitOne(library.Get(), Op::Delete, nullptr, 0, nullptr, id), KX_OK);
    EXPECT_FALSE(fs::exists(lists / "Party.zpl"));
}

// A playlist that cannot be made or written says so and leaves what stood.
TEST(ZunePlaylists, FailuresAreReportedAndLeaveFilesAsTheyWere)
{
    ZuneEngine engine;
    engine.Settings("RipDirectory=" + (engine.Home() / "NoSuch").string() + "\n");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    engine.Names(library.Get());
    auto add = [&](const char16_t* title, uint32_t flags) {
        return CommitOne(library.Get(), Op::Add, NewContainer(engine, kTypePlaylist, title).Get(), flags);
    };
    EXPECT_EQ(add(u"Mix", 0), EKX_FOLDER_NOT_FOUND);
    EXPECT_FALSE(fs::exists(engine.Home() / "NoSuch"));

    engine.DefaultSettings();
    const fs::path lists = engine.Rip() / "Playlists";
    WriteFile(lists, "a file where the folder belongs");
    EXPECT_EQ(add(u"Mix", 0), EKX_FOLDER_NOT_FOUND);
    EXPECT_EQ(ReadBytes(lists), "a file where the folder belongs");

    fs::remove(lists);
    fs::create_directories(lists / "Mix.zpl" / "inside");
    EXPECT_NE(add(u"Mix", 0x1), KX_OK) << "a folder is never replaced by a playlist";
    EXPECT_TRUE(fs::is_directory(lists / "Mix.zpl" / "inside"));

    // The file of a playlist went away: the song's reference cannot be
    // written and the commit says so.
    ASSERT_EQ(add(u"Gone", 0), KX_OK);
    CKxPtr<IKxObject> gone = ChildNamed(engine, library.Get(), "Gone");
    ASSERT_TRUE(gone);
    fs::remove(lists / "Gone.zpl");
    EXPECT_NE(CommitOne(gone.Get(), Op::Add, NewMedium(engine, kTypeAudio, u"late.mp3", "late").Get()), KX_OK);
    EXPECT_FALSE(fs::exists(lists / "Gone.zpl"));
}

// A listing reads no playlist file that has not changed since it was last
// read: the file's access time, set well before its modified time, stays
// where it was (a read would move it). The first listing of a run removes
// the work files that an earlier run's unfinished writes left.
TEST(ZunePlaylists, AnUnchangedListIsNotReadAgainAndUnfinishedWritesGoAtStart)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    const fs::path lists = engine.Rip() / "Playlists";
    std::string entries;
    for (int i = 0; i < 20000; ++i)
        entries += "<media src=\"" + engine.Rip().string() + "/album/track number " + std::to_string(i) + ".mp3\"/>";
    const fs::path big = lists / "Big.zpl";
    WriteFile(big, Zpl("<title>Big</title>", entries));
    const fs::path work = lists / ".Big.zpl.kx-1a2b3c4d5";
    WriteFile(work, "<?zpl version=\"2.0\"?><smil><he");
    const fs::path userFile = lists / ".notes.kx-settings"; // no work file: a word, not a number
    WriteFile(userFile, "mine");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Big"}));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(userFile));

    const auto accessed = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_atim.tv_sec;
    };
    const auto backdateAccess = [](const fs::path& file) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    // Whether this file system records reads at all: a probe read once.
    const fs::path probe = engine.Home() / "probe";
    WriteFile(probe, "p");
    backdateAccess(probe);
    const auto probeBefore = accessed(probe);
    (void)ReadBytes(probe);
    if (accessed(probe) == probeBefore)
        GTEST_SKIP() << "reads do not move access times on this file system";

    backdateAccess(big);
    const auto before = accessed(big);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Big"}));
    EXPECT_EQ(accessed(big), before) << "the unchanged list was read";

    // A changed list (a later modified time) is read again, and its new
    // title shows.
    struct stat old {};
    ASSERT_EQ(::stat(big.c_str(), &old), 0);
    WriteFile(big, Zpl("<title>Bigger</title>", entries));
    const timespec later[2] = {{old.st_mtim.tv_sec - 3600, 0}, {old.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), later, 0), 0);
    const auto changed = accessed(big);
    const auto children = engine.Children(library.Get());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Text(children.front().Get(), kKeyTitle), "Bigger");
    EXPECT_NE(accessed(big), changed);
}

// A list longer than a reading takes cannot be written from the ids read:
// the rest of the file would be lost. Adding or removing a song is refused
// with a clear answer before the song is copied anywhere, and the file keeps
// every byte; a list within the limit takes the song as before.
TEST(ZunePlaylists, AListPastTheReadingLimitIsRefusedWhole)
{
    ZuneEngine engine;
    engine.DefaultSettings();
    const fs::path lists = engine.Rip() / "Playlists";
    WriteFile(engine.Rip() / "kept.mp3", "kept song");
    std::string entries;
    for (int i = 0; i < 20100; ++i)
        entries += "<media src=\"" + (engine.Rip() / ("gone" + std::to_string(i) + ".mp3")).string() + "\"/>";
    entries += "<media src=\"" + (engine.Rip() / "kept.mp3").string() + "\"/>";
    const std::string longList = Zpl("<title>Long</title>", entries);
    WriteFile(lists / "Long.zpl", longList);
    WriteFile(lists / "Short.zpl", Zpl("<title>Short</title>"));
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.ZuneChild(kZunePlaylistLibraryId);
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> list = ChildNamed(engine, library.Get(), "Long");
    ASSERT_TRUE(list);
    EXPECT_TRUE(engine.Children(list.Get()).empty()) << "the reading stops before the last entry";

    EXPECT_EQ(CommitOne(list.Get(), Op::Add, NewMedium(engine, kTypeAudio, u"added.mp3", "added").Get()),
              EKX_OUT_OF_RANGE);
    // Compared whole, printed by size only: the list is 1.5 MB.
    EXPECT_TRUE(ReadBytes(lists / "Long.zpl") == longList) << ReadBytes(lists / "Long.zpl").size() << " bytes";
    EXPECT_FALSE(fs::exists(engine.Rip() / "added.mp3"));

    CKxPtr<IKxObject> shortList = ChildNamed(engine, library.Get(), "Short");
    ASSERT_TRUE(shortList);
    EXPECT_EQ(CommitOne(shortList.Get(), Op::Add, NewMedium(engine, kTypeAudio, u"added.mp3", "added").Get()), KX_OK);
    EXPECT_EQ(engine.Names(ChildNamed(engine, library.Get(), "Short").Get()), Set({"added.mp3"}));
    EXPECT_TRUE(ReadBytes(lists / "Long.zpl") == longList);
}
