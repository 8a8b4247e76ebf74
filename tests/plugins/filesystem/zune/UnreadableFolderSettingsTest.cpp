// A media folder the engine cannot tell, because the user's user-dirs.dirs
// or Zune settings file is there but cannot be read, reaches the client as
// the listing's failure: never as a library with nothing in it, nor as the
// usual folder that the file may have moved elsewhere.
#include "ZuneEngine.h"

using namespace ZuneTest;

namespace {

// Lists `parent` afresh through libKxAPI as a client does: the first failure
// of the walk (its begin or any next), else Kx::KX_OK; the names go to *names.
Result Listing(IKxObject* parent, std::multiset<std::string>* names)
{
    // The library the engine's session already runs in: a parent's listing
    // needs no session handle of its own.
    KxApiLoader api(KX_API_LIBRARY);
    if (!api.Loaded())
        return EKX_NOT_INITIALIZED;
    names->clear();
    CKxPtr<IKxObjectEnumerator> e;
    const Result begun = api.EnumObjectsBegin(0, kEnumOptRefresh, parent, e.ResetForOutput());
    if (Failed(begun))
        return begun;
    CKxPtr<IKxObject> child;
    Result next;
    while ((next = api.EnumObjectsNext(e.Get(), child.ResetForOutput())) == KX_OK && child)
        names->insert(NameUtf8(child.Get()));
    EXPECT_EQ(api.EnumObjectsEnd(e.Detach()), KX_OK);
    return next == EKX_ALL_LISTED ? KX_OK : next;
}

// Puts a folder where the settings file `file` was, or the file back.
void Unreadable(const fs::path& file, bool unreadable)
{
    static std::map<fs::path, std::string> kept;
    if (unreadable) {
        kept[file] = ReadBytes(file);
        fs::remove(file);
        fs::create_directories(file);
    } else {
        fs::remove_all(file);
        WriteFile(file, kept[file]);
    }
}

} // namespace

// The music library without folders of its own lists the user's music
// folder, and the playlist library lists the playlists in it.
TEST(UnreadableFolderSettings, MusicListingsAnswerAMusicFolderThatCannotBeTold)
{
    Engine engine;
    WriteFile(engine.Music() / "one.mp3", kNotSound);
    WriteFile(engine.Music() / "Mix.m3u", "");
    const fs::path userDirs = engine.Home().parent_path() / "config" / "user-dirs.dirs";
    ASSERT_TRUE(fs::is_regular_file(userDirs));
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> storage = engine.Storage(kMusicStorageId);
    ASSERT_TRUE(storage);
    const struct {
        const char* what;
        Guid id;
        const char* listed;
    } kCases[] = {
        {"music library", kMusicLibraryId, "one.mp3"},
        {"playlist library", kPlaylistLibraryId, "Mix"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> library = engine.Child(storage.Get(), c.id);
        ASSERT_TRUE(library);
        std::multiset<std::string> names;
        Unreadable(userDirs, true);
        EXPECT_EQ(Listing(library.Get(), &names), EKX_FAILED);
        EXPECT_TRUE(names.empty());
        Unreadable(userDirs, false);
        ASSERT_EQ(Listing(library.Get(), &names), KX_OK);
        EXPECT_EQ(names.count(c.listed), 1u) << "the same listing once the file reads";
    }
}

TEST(UnreadableFolderSettings, ZuneListingsAnswerSettingsThatCannotBeRead)
{
    ZuneEngine engine;
    WriteFile(engine.Rip() / "one.mp3", kNotSound);
    WriteFile(engine.Rip() / "Mix.zpl", "<?zpl version=\"2.0\"?><smil><head><title>Mix</title></head>"
                                        "<body><seq></seq></body></smil>\n");
    fs::create_directories(engine.Photos() / "Trip");
    WriteFile(engine.Photos() / "Trip" / "pic.jpg", kNotSound);
    engine.Settings("MonitoredAudioFolders=" + engine.Rip().string() + "\nRipDirectory=" + engine.Rip().string()
                    + "\nMonitoredPhotoFolders=" + engine.Photos().string() + "\n");
    const fs::path settings = engine.Home().parent_path() / "config" / "Microsoft" / "Zune.conf";
    ASSERT_TRUE(engine.Open());
    const struct {
        const char* what;
        Guid id;
    } kCases[] = {
        {"media library", kZuneMediaLibraryId},
        {"album library", kZuneAlbumLibraryId},
        {"playlist library", kZunePlaylistLibraryId},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> library = engine.ZuneChild(c.id);
        ASSERT_TRUE(library);
        std::multiset<std::string> names;
        Unreadable(settings, true);
        EXPECT_EQ(Listing(library.Get(), &names), EKX_FAILED);
        EXPECT_TRUE(names.empty());
        Unreadable(settings, false);
        ASSERT_EQ(Listing(library.Get(), &names), KX_OK);
        EXPECT_FALSE(names.empty()) << "the same listing once the file reads";
    }
}
