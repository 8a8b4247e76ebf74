// "MyMultimedia" as a client program meets it: libKxAPI (loaded by name)
// starts the real KxEngine from a scratch install with KxFileSystem, under a
// scratch home whose user-dirs.dirs names the music folder. The service
// lists its storages, the storages their libraries, and the music library
// the files of its folders, with its settings and the device commands.
#include "MediaEngine.h"
#include "ProfileQuery.h"

using namespace Kx;
using namespace Kx::MultiMedia;
using KxTest::ProfileQuery;
using KxTest::UIntParam;
namespace fs = std::filesystem;
using namespace MediaTest;

TEST(MultiMediaService, ListsTheThreeStoragesAndEachRegisteredStorageOnce)
{
    const struct {
        const char* what;
        bool plugin;
        std::multiset<std::string> names;
    } cases[] = {
        {"no storage plug-in", false, Set({"MyImages", "MyMusic", "MyVideos"})},
        {"a storage plug-in for the service", true, Set({"MyImages", "MyMusic", "MyVideos", "Test media storage"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own engine, because the constructor copies the plug-in into the
        // install and that has to happen before Open starts the engine. The destructor closes the
        // session at the end of the pass.
        Engine engine(c.plugin);
        ASSERT_TRUE(engine.Open());
        CKxPtr<IKxObject> service = engine.Service(kMultimediaServiceTypeId);
        ASSERT_TRUE(service);
        EXPECT_EQ(NameUtf8(service.Get()), "MyMultimedia");
        std::map<std::string, Guid> first;
        for (auto& child : engine.Children(service.Get()))
            first[NameUtf8(child.Get())] = OidOf(child.Get());
        // The count and the lookups below together make the two sets of names equal: three names
        // without the plug-in, four with it.
        EXPECT_EQ(first.size(), c.names.size());
        for (const std::string& name : c.names)
            EXPECT_TRUE(first.count(name)) << name;
        // These lookups stay after the size check: operator[] adds a missing name with a default
        // id, which fails the comparison here but would also have changed the count.
        EXPECT_EQ(first["MyMusic"], kMusicStorageId);
        EXPECT_EQ(first["MyVideos"], kVideoStorageId);
        EXPECT_EQ(first["MyImages"], kImageStorageId);
        if (c.plugin) {
            EXPECT_EQ(first["Test media storage"], kTestStorageClass);
        }
        // A second listing, refreshed, makes nothing new.
        std::map<std::string, Guid> second;
        // Children asks for a refresh by default. The maps hold ids as well as names, so a storage
        // that came back under a new id would fail the comparison too.
        for (auto& child : engine.Children(service.Get()))
            second[NameUtf8(child.Get())] = OidOf(child.Get());
        EXPECT_EQ(second, first);
    }
}

TEST(MultiMediaService, EachStorageListsItsLibraries)
{
    Engine engine;
    ASSERT_TRUE(engine.Open());
    // smartViews tells whether the storage also lists the library whose id Smart::LibraryId
    // derives from the storage's id: expected for music and images, not for videos.
    const struct {
        Guid storage;
        Guid library;
        const char* name;
        Guid format;
        bool smartViews;
    } cases[] = {
        {kMusicStorageId, kMusicLibraryId, "Music library", kFormatMusicLibrary, true},
        {kVideoStorageId, kVideoLibraryId, "Video library", kFormatVideoLibrary, false},
        {kImageStorageId, kImageLibraryId, "Image library", kFormatImageLibrary, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<IKxObject> storage = engine.Storage(c.storage);
        ASSERT_TRUE(storage);
        const std::vector<CKxPtr<IKxObject>> children = engine.Children(storage.Get());
        CKxPtr<IKxObject> library;
        bool views = false;
        for (const auto& child : children) {
            const Guid id = OidOf(child.Get());
            if (id == c.library)
                library = child;
            // Once true it stays true, so the result does not depend on where in the listing the
            // smart library comes.
            views = views || id == Smart::LibraryId(c.storage);
        }
        ASSERT_TRUE(library);
        EXPECT_EQ(NameUtf8(library.Get()), c.name);
        Guid format, type;
        EXPECT_EQ(library->GetFormat(&format), KX_OK);
        EXPECT_EQ(library->GetType(&type), KX_OK);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(type, kTypeMediaLibrary);
        EXPECT_EQ(views, c.smartViews);
        // Listed again, the same children.
        EXPECT_EQ(engine.Children(storage.Get()).size(), children.size());
    }
}

TEST(MultiMediaService, CustomLibrariesAreAddedAndDeletedBuiltInOnesStay)
{
    Engine engine;
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> storage = engine.Storage(kMusicStorageId);
    ASSERT_TRUE(storage);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(storage.Get()), KX_OK);
    const size_t before = engine.Children(storage.Get()).size();

    // Only a media library can be added.
    CKxPtr<IKxObject> song = engine.NewObject(kClassItem, kTypeAudio);
    ASSERT_EQ(song->SetName(u"song"), KX_OK);
    // A null context means no Begin and Commit around the call: the change, or its refusal, shows
    // in the next listing. The unchanged count below proves that the refused song left nothing
    // behind.
    EXPECT_EQ(manager->AddObject(nullptr, song.Get(), 0), EKX_NOT_SUPPORTED);
    EXPECT_EQ(engine.Children(storage.Get()).size(), before);

    CKxPtr<IKxObject> custom = engine.NewObject(kClassContainer, kTypeMediaLibrary);
    ASSERT_EQ(custom->SetName(u"Party music"), KX_OK);
    ASSERT_EQ(custom->SetFormat(kFormatMusicLibrary), KX_OK);
    ASSERT_EQ(manager->AddObject(nullptr, custom.Get(), 0), KX_OK);
    CKxPtr<IKxObject> added;
    // The new library is found by name in a fresh listing, and the id that the delete below needs
    // is read from the listed object.
    for (auto& child : engine.Children(storage.Get())) {
        if (NameUtf8(child.Get()) == "Party music")
            added = child;
    }
    ASSERT_TRUE(added);
    const Guid addedId = OidOf(added.Get());
    EXPECT_NE(addedId, kMusicLibraryId);
    uint32_t attributes = 0;
    EXPECT_EQ(added->GetAttributes(&attributes), KX_OK);
    // The mask drops the other attribute bits, and comparing with both flags demands that both are
    // set; one of the two would not be enough.
    EXPECT_EQ(attributes & (kAttrWritable | kAttrDeletable), kAttrWritable | kAttrDeletable);

    // The built-in library carries no deletable bit; the custom one goes.
    EXPECT_EQ(manager->DeleteObject(nullptr, kMusicLibraryId, 0), EKX_NO_PERMISSION);
    EXPECT_EQ(manager->DeleteObject(nullptr, addedId, 0), KX_OK);
    // Compared by id, not by name, so the check is about the very library that was added and the
    // very one that was refused deletion.
    std::set<Guid> left;
    for (auto& child : engine.Children(storage.Get()))
        left.insert(OidOf(child.Get()));
    EXPECT_TRUE(left.count(kMusicLibraryId));
    EXPECT_FALSE(left.count(addedId));
}

TEST(MultiMediaService, TheMusicLibraryListsTheMusicFolderAndForgetsDeletedFiles)
{
    Engine engine;
    // All four files hold the same bytes, so only their names can decide what is listed. The track
    // in "Album" shows that sub-folders are walked, while the picture and the text file must stay
    // out.
    WriteFile(engine.Music() / "one.mp3", kNotSound);
    WriteFile(engine.Music() / "Album" / "two.mp3", kNotSound);
    WriteFile(engine.Music() / "cover.jpg", kNotSound);
    WriteFile(engine.Music() / "notes.txt", kNotSound);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    // The listing itself sets the time of the last update, so the clock is read on both sides of
    // it. Times are whole seconds and both bounds are inclusive: a listing done within one second
    // gives three equal values.
    const int64_t before = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(engine.Names(library.Get()), Set({"one.mp3", "two.mp3"}));
    const int64_t after = QDateTime::currentSecsSinceEpoch();
    CKxPtr<IKxVariant> stamp = EngineProperty(library.Get(), kKeyLastUpdated);
    ASSERT_TRUE(stamp);
    int64_t seconds = 0;
    ASSERT_EQ(stamp->GetDateTimeValue(&seconds), KX_OK);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    // Deleted outside the system: gone from the next listing; a new file
    // comes in.
    fs::remove(engine.Music() / "one.mp3");
    WriteFile(engine.Music() / "three.mp3", kNotSound);
    EXPECT_EQ(engine.Names(library.Get()), Set({"three.mp3", "two.mp3"}));
}

// A second, refreshed listing of a library of ten thousand files runs
// while the repository's worker tells the library of the files the first
// listing recorded: every file comes back, and the walk ends at its end.
TEST(MultiMediaService, ALargeLibraryListsEveryFileTwice)
{
    // Dividing by 100 spreads the files over a hundred folders of a hundred tracks each: track 0
    // goes to album0 and track 9999 to album99.
    constexpr int kFiles = 10000;
    Engine engine;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(engine.Music() / ("album" + std::to_string(i / 100)) / ("track" + std::to_string(i) + ".mp3"),
                  "frame " + std::to_string(i));
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Children also checks how the walk ended, so a listing cut short by an error fails there
        // with its code, besides failing the count here.
        EXPECT_EQ(engine.Children(library.Get()).size(), static_cast<size_t>(kFiles));
    }
}

TEST(MultiMediaService, SearchFoldersReplaceTheMusicFolderAndEachIsScannedOnce)
{
    Engine engine;
    const fs::path a = engine.Home() / "A";
    const fs::path b = engine.Home() / "B";
    WriteFile(engine.Music() / "in-music.mp3", kNotSound);
    WriteFile(a / "a.mp3", kNotSound);
    WriteFile(b / "b.mp3", kNotSound);
    fs::create_directory_symlink(a, engine.Home() / "A-again");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    // The library's folder settings hold ids, not paths, so each path is first turned into the id
    // "MyFiles" gives it. FolderId returns a null id when nothing is found, which the checks below
    // rule out before the ids are used.
    const Guid idA = engine.FolderId(a);
    const Guid idB = engine.FolderId(b);
    const Guid idAgain = engine.FolderId(engine.Home() / "A-again");
    ASSERT_FALSE(idA.IsNull());
    ASSERT_FALSE(idB.IsNull());

    // A folder named twice (and once more through a link), and the save
    // location among the search folders: each file once.
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySearchFolders, GuidListValue({idA, idAgain, idA})), KX_OK);
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySaveLocation, CKxVariant(idA)), KX_OK);
    // Names returns a multiset, so a folder scanned twice would show as a second "a.mp3". The
    // absence of "in-music.mp3" shows that the music folder is no longer searched once search
    // folders are set.
    EXPECT_EQ(engine.Names(library.Get()), Set({"a.mp3"}));

    // The save location outside the search folders is scanned as well.
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySaveLocation, CKxVariant(idB)), KX_OK);
    EXPECT_EQ(engine.Names(library.Get()), Set({"a.mp3", "b.mp3"}));

    // Folders that resolve to nothing: the music folder again.
    const Guid nowhere = Guid::FromString("{0badf01d-0000-4000-8000-000000000001}");
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySearchFolders, GuidListValue({nowhere})), KX_OK);
    // The save location has to be made unresolvable as well: it still names B from the step above,
    // and B would be scanned in place of the music folder.
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySaveLocation, CKxVariant(nowhere)), KX_OK);
    EXPECT_EQ(engine.Names(library.Get()), Set({"in-music.mp3"}));
}

TEST(MultiMediaService, WithoutAMusicFolderTheListingIsEmptyAndACommitFails)
{
    Engine engine;
    // Media files where a wrong fall-back would find them: the home folder
    // and the folder the engine is started from.
    WriteFile(engine.Home() / "stray.mp3", kNotSound);
    const fs::path working = engine.Home() / "work";
    WriteFile(working / "stray-too.mp3", kNotSound);
    const fs::path was = fs::current_path();
    fs::current_path(working);
    // Overwrites the user-dirs.dirs the constructor wrote, before the engine starts. "Tunes" still
    // exists and is empty, but no setting names it any more.
    engine.UserDirs("XDG_MUSIC_DIR=\"$HOME/NoSuchFolder\"\n");
    const bool opened = engine.Open();
    // The current folder belongs to the whole test process. It is put back before the assertion on
    // Open, because a failed ASSERT leaves the test at once and later tests would then run inside
    // this scratch home.
    fs::current_path(was);
    ASSERT_TRUE(opened);
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    EXPECT_TRUE(engine.Names(library.Get()).empty());

    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(library.Get()), KX_OK);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    CKxPtr<IKxObject> song = engine.NewObject(kClassItem, kTypeAudio);
    ASSERT_EQ(song->SetName(u"song.mp3"), KX_OK);
    // Within a context the add is only taken in, and succeeds even though there is no folder to
    // put the song in. The failure appears at CommitChanges, and the context must still be ended
    // afterwards.
    ASSERT_EQ(manager->AddObject(ctx, song.Get(), 0), KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), EKX_UNKNOWN_ERROR);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
}

TEST(MultiMediaService, ConversionSettingsHaveDefaultsAndKeepAClientsValueAcrossARestart)
{
    Engine engine;
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    Guid format;
    uint8_t profile = 0;
    CKxPtr<IKxVariant> value = EngineProperty(library.Get(), kKeyConversionFormat);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->GetGuid(&format), KX_OK);
    EXPECT_EQ(format, kFormatM4a);
    value = EngineProperty(library.Get(), kKeyConversionProfile);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->GetUInt8(&profile), KX_OK);
    EXPECT_EQ(profile, 3);

    CKxVariant low;
    // Both new values differ from the defaults checked above (1 against 3, MP3 against M4A), so an
    // engine that fell back to its defaults after the restart would be noticed.
    ASSERT_EQ(low.SetUInt8(1), KX_OK);
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeyConversionFormat, CKxVariant(kFormatMp3)), KX_OK);
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeyConversionProfile, low), KX_OK);
    // Let go before Restart closes the session this object came from; the library is fetched again
    // from the new session.
    library.Release();

    // Restart waits for the old engine process to end before it opens a session again, so the
    // values read below come from what the engine stored and not from its memory.
    ASSERT_TRUE(engine.Restart());
    library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    value = EngineProperty(library.Get(), kKeyConversionFormat);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->GetGuid(&format), KX_OK);
    EXPECT_EQ(format, kFormatMp3);
    value = EngineProperty(library.Get(), kKeyConversionProfile);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->GetUInt8(&profile), KX_OK);
    EXPECT_EQ(profile, 1);
}

TEST(MultiMediaService, DeviceCommandsAnswerFromTheInstalledProfiles)
{
    Engine engine;
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);

    // 32: the formats the computer's entry supports for audio, in file order.
    CKxPtr<CKxParamList> formats(new CKxParamList());
    CKxVariant audio(kTypeAudio);
    ASSERT_EQ(formats->SetParam(kParamMediaType, &audio), KX_OK);
    ASSERT_EQ(library->ExecuteCommandImpl(kCommandSupportedFormats, formats.Get()), KX_OK);
    CKxPtr<IKxVariant> listed;
    CKxPtr<IKxGuidList> ids;
    // The command answers in the list it was given: the formats come back as parameter 3, next to
    // the media type that was asked for.
    ASSERT_EQ(formats->GetParam(3, listed.ResetForOutput()), KX_OK);
    ASSERT_EQ(listed->GetGuidList(ids.ResetForOutput()), KX_OK);
    std::vector<Guid> got;
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        Guid id;
        ASSERT_EQ(ids->GetAt(i, &id), KX_OK);
        got.push_back(id);
    }
    // Comparing vectors checks the order as well as the members, so the same four formats in
    // another order would fail.
    EXPECT_EQ(got, (std::vector<Guid>{kFormatMp3, kFormatM4a, kFormatAac, kFormatWma}));

    // 48: the high profile of m4a replaces the query.
    CKxPtr<CKxParamList> high = ProfileQuery(kTypeAudio, kFormatM4a, 3);
    ASSERT_EQ(library->ExecuteCommandImpl(kCommandProfile, high.Get()), KX_OK);
    EXPECT_EQ(UIntParam(high.Get(), 1), 192000u);
    EXPECT_EQ(UIntParam(high.Get(), 2), 44100u);
    CKxPtr<IKxVariant> gone;
    // The level was part of the question. An answer merged into the list, instead of replacing it,
    // would still carry it.
    EXPECT_NE(high->GetParam(kParamLevel, gone.ResetForOutput()), KX_OK);

    // A format the device has no profile of: the failure (what the list
    // holds then is the client library's rule; the library's own is pinned
    // in process).
    CKxPtr<CKxParamList> unknown = ProfileQuery(kTypeAudio, kFormatJpg, 3);
    EXPECT_EQ(library->ExecuteCommandImpl(kCommandProfile, unknown.Get()), EKX_NOT_FOUND);
}

TEST(MultiMediaService, WithoutAProfileFileTheDeviceCommandsFail)
{
    // The second argument keeps the constructor from copying ZeraProfiles.xml into the install
    // folder. The engine still starts and the music library is still there; only the commands that
    // need the profiles fail.
    Engine engine(false, false);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    // The list ProfileQuery returns is a temporary that lives until the end of the whole
    // statement, so the raw pointer stays valid during the call. The code expected here differs
    // from the EKX_NOT_FOUND that an installed profile file gives for an unknown format.
    EXPECT_EQ(library->ExecuteCommandImpl(kCommandProfile, ProfileQuery(kTypeAudio, kFormatM4a, 3).Get()),
              EKX_FILE_NOT_FOUND);
    EXPECT_EQ(library->ExecuteCommandImpl(kCommandSupportedFormats, ProfileQuery(kTypeAudio, kFormatM4a, 3).Get()),
              EKX_FILE_NOT_FOUND);
}

TEST(MultiMediaService, DeletingAMediaFileRemovesItOrSaysWhyNot)
{
    const struct {
        const char* what;
        fs::perms mode;
        bool removed;
    } cases[] = {
        {"a file its owner may write", fs::perms::owner_read | fs::perms::owner_write, true},
        {"a read-only file", fs::perms::owner_read, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        const fs::path file = engine.Music() / "doomed.mp3";
        WriteFile(file, kNotSound);
        // Set after the file is written, since a read-only file could not be opened for writing,
        // and before Open, so the engine sees only the final mode.
        fs::permissions(file, c.mode);
        ASSERT_TRUE(engine.Open());
        CKxPtr<IKxObject> storage = engine.Storage(kMusicStorageId);
        CKxPtr<IKxObject> library = engine.MusicLibrary();
        ASSERT_TRUE(storage && library);
        const std::vector<CKxPtr<IKxObject>> items = engine.Children(library.Get());
        ASSERT_EQ(items.size(), 1u);
        CKxPtr<IKxObjectManager> manager;
        ASSERT_EQ(manager.QueryFrom(storage.Get()), KX_OK);
        // The delete goes to the storage's manager, although the item is a child of the library
        // below it: the storage has to find the file by id alone. The result is then held against
        // the disk, so that a reported success means the file is gone and a refusal means it is
        // still there.
        const Result r = manager->DeleteObject(nullptr, OidOf(items[0].Get()), 0);
        if (c.removed) {
            EXPECT_EQ(r, KX_OK);
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(r, EKX_FILE_NO_PERMISSION);
            EXPECT_TRUE(fs::exists(file));
        }
    }
}
