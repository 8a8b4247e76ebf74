// Adding, updating and deleting items of the computer's media libraries as a
// client does it: a change set on the library, committed with a receiver
// that records what the engine reports.
#include "CollectionCommit.h"
#include "MediaEngine.h"

#include "KxObjectNtf.h"
#include "KxPropIdList.h"
#include "KxResStream.h"


using namespace MediaTest;

namespace {

constexpr uint32_t kByReference = 0x100;
constexpr uint32_t kFreeName = 0x2;
const PropKey kFileName{FileSystem::kFileSet, 16};
const PropKey kFilePath{FileSystem::kFileSet, 32};

// What a commit reports to its receiver.
class Recorder : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        added.push_back({result, object ? OidOf(object) : Guid()});
        return KX_OK;
    }
    Result OnCommitUpdated(int32_t result, IKxObject*) override
    {
        updated.push_back(result);
        return KX_OK;
    }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitCopied(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitMoved(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return KX_OK; }

    std::vector<std::pair<int32_t, Guid>> added;
    std::vector<int32_t> updated;
};

std::string TextOf(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic) != KX_OK || !value
        || value->GetString(text.ResetForOutput()) != KX_OK || !text)
        return "<none>";
    return text->ToUtf8();
}

// One change set on `container`: `queue` fills it, the commit's result is
// answered and the receiver keeps the reports.
template <class Queue>
Result Commit(IKxObject* container, Recorder* receiver, Queue queue)
{
    CKxPtr<IKxObjectManager> manager;
    EXPECT_EQ(manager.QueryFrom(container), KX_OK);
    if (!manager)
        return EKX_FAILED;
    CKxManageContext* ctx = nullptr;
    EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    queue(manager.Get(), ctx);
    const Result r = manager->CommitChanges(ctx, receiver);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    return r;
}

Result AddOne(IKxObject* library, IKxObject* object, uint32_t flags, Recorder* receiver)
{
    return Commit(library, receiver, [&](IKxObjectManager* m, CKxManageContext* ctx) {
        EXPECT_EQ(m->AddObject(ctx, object, flags), KX_OK);
    });
}

// A song the client holds in memory: its name, its file name and its bytes
// as content, handed over with the object.
CKxPtr<IKxObject> Song(Engine& engine, const char16_t* name, const std::string& bytes, Guid type = kTypeAudio)
{
    CKxPtr<IKxObject> object = engine.NewObject(kClassItem, type);
    if (!object)
        return object;
    EXPECT_EQ(object->SetName(name), KX_OK);
    CKxVariant fileName(name);
    EXPECT_EQ(object->SetPropertyImpl(kFileName, &fileName, kPropFlagsPublic), KX_OK);
    CKxPtr<IKxObjectInternal> inner;
    EXPECT_EQ(inner.QueryFrom(object.Get()), KX_OK);
    CKxPtr<IKxResourceManager> resources;
    EXPECT_EQ(inner->GetResourceManager(resources.ResetForOutput(), true), KX_OK);
    if (!resources)
        return {};
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(resources->CreateResource(FileSystem::kContentResourceId, bytes.size(), stream.ResetForOutput(), nullptr, 1),
              KX_OK);
    if (!stream)
        return {};
    uint32_t len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(stream->Write(&len, bytes.data()), KX_OK);
    EXPECT_EQ(len, bytes.size());
    EXPECT_EQ(stream->Close(), KX_OK);
    return object;
}

CKxPtr<IKxObject> ItemNamed(Engine& engine, IKxObject* library, const std::string& name)
{
    for (auto& child : engine.Children(library)) {
        if (NameUtf8(child.Get()) == name)
            return child;
    }
    return {};
}

} // namespace

// A song the client hands over is copied into the music folder with the
// same bytes; a second add of the same song is
// refused as a duplicate that names the existing item; with the free-name
// flag and the duplicate check off, the copy takes the next free name, and
// so does another track of the same name without any flag.
TEST(LibraryImport, ASongIsCopiedIntoTheMusicFolder)
{
    Engine engine;
    const std::string bytes(200000, 's');
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    CKxPtr<IKxObject> source = Song(engine, u"Song.mp3", bytes);
    ASSERT_TRUE(library && source);

    CKxPtr<Recorder> first(new Recorder());
    ASSERT_EQ(AddOne(library.Get(), source.Get(), 0, first.Get()), KX_OK);
    const fs::path copy = engine.Music() / "Song.mp3";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(ReadBytes(copy) == bytes) << "copy of " << fs::file_size(copy) << " bytes";
    ASSERT_EQ(first->added.size(), 1u);
    EXPECT_EQ(first->added[0].first, KX_OK);
    const Guid itemId = first->added[0].second;
    EXPECT_FALSE(itemId.IsNull());
    CKxPtr<IKxObject> item = ItemNamed(engine, library.Get(), "Song.mp3");
    ASSERT_TRUE(item);
    EXPECT_EQ(OidOf(item.Get()), itemId);

    CKxPtr<IKxObject> again = Song(engine, u"Song.mp3", bytes);
    CKxPtr<Recorder> second(new Recorder());
    IgnoreResult(AddOne(library.Get(), again.Get(), 0, second.Get())); // the item's own result tells
    ASSERT_EQ(second->added.size(), 1u);
    EXPECT_EQ(second->added[0].first, EKX_ALREADY_EXIST);
    EXPECT_EQ(second->added[0].second, itemId);

    CKxPtr<IKxObject> third = Song(engine, u"Song.mp3", bytes);
    CKxPtr<Recorder> named(new Recorder());
    ASSERT_EQ(AddOne(library.Get(), third.Get(), kFreeName, named.Get()), KX_OK);
    EXPECT_TRUE(ReadBytes(engine.Music() / "Song(1).mp3") == bytes);
    EXPECT_EQ(engine.Names(library.Get()), Set({"Song.mp3", "Song(1).mp3"}));

    // Another track that only shares the name is no duplicate: it is copied
    // under a free name and gets an id of its own.
    const std::string other(1000, 'o');
    CKxPtr<IKxObject> namesake = Song(engine, u"Song.mp3", other);
    CKxPtr<Recorder> fourth(new Recorder());
    ASSERT_EQ(AddOne(library.Get(), namesake.Get(), 0, fourth.Get()), KX_OK);
    ASSERT_EQ(fourth->added.size(), 1u);
    EXPECT_EQ(fourth->added[0].first, KX_OK);
    EXPECT_NE(fourth->added[0].second, itemId);
    EXPECT_TRUE(ReadBytes(engine.Music() / "Song(2).mp3") == other);
    EXPECT_TRUE(ReadBytes(copy) == bytes);
}

// By reference: a file of a search folder becomes an item where it is,
// under its own canonical path; a file elsewhere is refused and stays
// unknown to the library.
TEST(LibraryImport, ByReferenceOnlyInsideTheLibrarysFolders)
{
    Engine engine;
    const fs::path searched = engine.Home() / "Shared";
    const fs::path outside = engine.Home() / "Private";
    WriteFile(searched / "Mine.mp3", "searched song");
    WriteFile(outside / "Theirs.mp3", "private song");
    fs::create_symlink(searched, engine.Home() / "ViaLink");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySearchFolders, GuidListValue({engine.FolderId(searched)})), KX_OK);

    const struct {
        const char* what;
        fs::path file;
        Result expected;
    } cases[] = {
        {"inside a search folder, through a link", engine.Home() / "ViaLink" / "Mine.mp3", KX_OK},
        {"outside every folder of the library", outside / "Theirs.mp3", EKX_FILE_NO_PERMISSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> file = engine.ByPath(c.file);
        ASSERT_TRUE(file);
        CKxPtr<Recorder> heard(new Recorder());
        const Result r = AddOne(library.Get(), file.Get(), kByReference, heard.Get());
        if (c.expected == KX_OK) {
            EXPECT_EQ(r, KX_OK);
        } else {
            ASSERT_EQ(heard->added.size(), 1u);
            EXPECT_EQ(heard->added[0].first, c.expected);
        }
    }
    EXPECT_EQ(engine.Names(library.Get()), Set({"Mine.mp3"}));
    CKxPtr<IKxObject> item = ItemNamed(engine, library.Get(), "Mine.mp3");
    ASSERT_TRUE(item);
    EXPECT_EQ(TextOf(item.Get(), kFilePath), fs::canonical(searched).string());
    EXPECT_TRUE(fs::exists(outside / "Theirs.mp3"));
    EXPECT_FALSE(fs::exists(engine.Music() / "Mine.mp3"));
}

// The library's kind decides what it takes: a song without a type is
// audio by its suffix, welcome in the music library and refused by the
// image library.
TEST(LibraryImport, TheTypeFollowsTheSuffixAndMustFitTheLibrary)
{
    Engine engine;
    const fs::path pictures = engine.Home() / "Pics";
    fs::create_directories(pictures);
    engine.UserDirs("XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    ASSERT_TRUE(engine.Open());
    const struct {
        const char* what;
        Guid storage, library;
        Result expected;
        fs::path written;
    } cases[] = {
        {"music library", kMusicStorageId, kMusicLibraryId, KX_OK, engine.Music() / "Untyped.mp3"},
        {"image library", kImageStorageId, kImageLibraryId, EKX_NOT_SUPPORTED, pictures / "Untyped.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKxPtr<IKxObject> storage = engine.Storage(c.storage);
        ASSERT_TRUE(storage);
        CKxPtr<IKxObject> library = engine.Child(storage.Get(), c.library);
        ASSERT_TRUE(library);
        CKxPtr<IKxObject> song = Song(engine, u"Untyped.mp3", "sound", Guid());
        ASSERT_TRUE(song);
        CKxPtr<Recorder> heard(new Recorder());
        const Result r = AddOne(library.Get(), song.Get(), 0, heard.Get());
        if (c.expected == KX_OK) {
            EXPECT_EQ(r, KX_OK);
        } else {
            ASSERT_EQ(heard->added.size(), 1u);
            EXPECT_EQ(heard->added[0].first, c.expected);
        }
        EXPECT_EQ(fs::exists(c.written), c.expected == KX_OK);
    }
}

// Where a commit saves: the default save location while it exists, else
// the user's music folder; a memories library that never had one has
// nowhere to save and fails every commit.
TEST(LibraryImport, TheSaveFolderFallsBackOrFailsTheCommit)
{
    Engine engine;
    const fs::path chosen = engine.Home() / "Chosen";
    fs::create_directories(chosen);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    CKxVariant location(engine.FolderId(chosen));
    ASSERT_EQ(SetEngineProperty(library.Get(), kKeySaveLocation, location), KX_OK);
    CKxPtr<Recorder> heard(new Recorder());
    ASSERT_EQ(AddOne(library.Get(), Song(engine, u"a.mp3", "first").Get(), 0, heard.Get()), KX_OK);
    EXPECT_EQ(ReadBytes(chosen / "a.mp3"), "first");
    fs::remove_all(chosen);
    ASSERT_EQ(AddOne(library.Get(), Song(engine, u"b.mp3", "second").Get(), 0, heard.Get()), KX_OK);
    EXPECT_EQ(ReadBytes(engine.Music() / "b.mp3"), "second");

    CKxPtr<IKxObject> storage = engine.Storage(kImageStorageId);
    ASSERT_TRUE(storage);
    CKxPtr<IKxObject> memories = engine.NewObject(kClassContainer, kTypeMediaLibrary);
    ASSERT_EQ(memories->SetName(u"Holidays"), KX_OK);
    ASSERT_EQ(memories->SetFormat(kFormatMemoriesLibrary), KX_OK);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(storage.Get()), KX_OK);
    ASSERT_EQ(manager->AddObject(nullptr, memories.Get(), 0), KX_OK);
    CKxPtr<IKxObject> made;
    for (auto& child : engine.Children(storage.Get())) {
        if (NameUtf8(child.Get()) == "Holidays")
            made = child;
    }
    ASSERT_TRUE(made);
    CKxPtr<IKxObject> photo = engine.NewObject(kClassItem, kTypeImage);
    ASSERT_EQ(photo->SetName(u"p.jpg"), KX_OK);
    EXPECT_EQ(AddOne(made.Get(), photo.Get(), 0, heard.Get()), EKX_UNKNOWN_ERROR);
}

// An update that gives the item a new file name renames its file; a delete
// removes the file and the item.
TEST(LibraryImport, UpdateRenamesDeleteRemovesTheFile)
{
    Engine engine;
    const fs::path song = engine.Music() / "Track.mp3";
    WriteFile(song, "track bytes");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> item = ItemNamed(engine, library.Get(), "Track.mp3");
    ASSERT_TRUE(item);
    const Guid id = OidOf(item.Get());

    // The client names the keys it changed in the second stored key list.
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    ASSERT_EQ(changed->Add(kFileName), KX_OK);
    CKxVariant list;
    ASSERT_EQ(list.SetPropIdList(changed.Get()), KX_OK);
    ASSERT_EQ(item->SetPropertyImpl(kKeyStoredIds2, &list, kPropFlagsPublic), KX_OK);
    CKxVariant renamed(u"Evening.mp3");
    ASSERT_EQ(item->SetProperty(kFileName, &renamed), KX_OK);
    CKxPtr<Recorder> heard(new Recorder());
    ASSERT_EQ(Commit(library.Get(), heard.Get(),
                     [&](IKxObjectManager* m, CKxManageContext* ctx) {
                         EXPECT_EQ(m->UpdateObject(ctx, item.Get()), KX_OK);
                     }),
              KX_OK);
    EXPECT_EQ(heard->updated, std::vector<int32_t>{KX_OK});
    const fs::path moved = engine.Music() / "Evening.mp3";
    ASSERT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(song));
    EXPECT_EQ(ReadBytes(moved), "track bytes");

    ASSERT_EQ(Commit(library.Get(), heard.Get(),
                     [&](IKxObjectManager* m, CKxManageContext* ctx) {
                         EXPECT_EQ(m->DeleteObject(ctx, id, 0), KX_OK);
                     }),
              KX_OK);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(engine.Names(library.Get()).empty());
}

// An update that changes a tag and the file name writes the tag into the
// file (read back by exiftool) and renames it; the file keeps its sound.
TEST(LibraryImport, UpdateWritesTagsIntoTheFileAndRenamesIt)
{
    Engine engine;
    engine.AddPlugin("KxAVParser.so");
    const fs::path song = engine.Music() / "Track.mp3";
    fs::copy_file(fs::path(KX_TEST_FIXTURES) / "mp3" / "ape.mp3", song);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> item = ItemNamed(engine, library.Get(), "Track.mp3");
    ASSERT_TRUE(item);

    // The keys the client changed, as a client marks them: the tag with its
    // group's mark as added when the item had no such tag yet (else as
    // changed), the file name as changed; nothing removed.
    const PropKey title{FileSystem::kMediaSet, 128};
    const bool hadTitle = TextOf(item.Get(), title) != "<none>";
    const PropKey lists[] = {kKeyStoredIds1, kKeyStoredIds2, kKeyStoredIds3};
    for (const PropKey& key : lists) {
        CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
        if (key == (hadTitle ? kKeyStoredIds2 : kKeyStoredIds1)) {
            ASSERT_EQ(ids->Add(title), KX_OK);
            ASSERT_EQ(ids->Add(PropKey{FileSystem::kMediaSet, 0}), KX_OK);
        }
        if (key == kKeyStoredIds2) {
            ASSERT_EQ(ids->Add(kFileName), KX_OK);
        }
        CKxVariant value;
        ASSERT_EQ(value.SetPropIdList(ids.Get()), KX_OK);
        ASSERT_EQ(item->SetPropertyImpl(key, &value, kPropFlagsPublic), KX_OK);
    }
    CKxVariant newTitle(u"Evening Song");
    ASSERT_EQ(item->SetPropertyImpl(title, &newTitle, kPropFlagsPublic), KX_OK);
    CKxVariant renamed(u"Evening.mp3");
    ASSERT_EQ(item->SetProperty(kFileName, &renamed), KX_OK);
    CKxPtr<Recorder> heard(new Recorder());
    ASSERT_EQ(Commit(library.Get(), heard.Get(),
                     [&](IKxObjectManager* m, CKxManageContext* ctx) {
                         EXPECT_EQ(m->UpdateObject(ctx, item.Get()), KX_OK);
                     }),
              KX_OK);
    EXPECT_EQ(heard->updated, std::vector<int32_t>{KX_OK});
    const fs::path moved = engine.Music() / "Evening.mp3";
    ASSERT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(song));
    // exiftool's reading of one tag of the file.
    auto exif = [&](const char* tag) {
        const std::string command = std::string("exiftool -s3 -") + tag + " '" + moved.string() + "' 2>&1";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (!pipe)
            return out;
        char buffer[256];
        while (::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        EXPECT_EQ(::pclose(pipe), 0) << out;
        return out;
    };
    EXPECT_EQ(exif("Title"), "Evening Song\n");
    const std::string length = exif("Duration");
    EXPECT_NE(length.find("s"), std::string::npos) << "still a sound file: " << length;
}

// The work files that copies of an earlier run left in a library's folders
// are gone once the library is listed; the user's files all stay.
TEST(LibraryImport, WorkFilesOfAnEarlierRunGoAtTheFirstListing)
{
    Engine engine;
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path stale = engine.Music() / "Band" / ".Song.mp3.kx-3k9w1z0q7ab";
    WriteFile(stale, "half a song");
    const fs::path kept[] = {engine.Music() / "Kept.mp3", engine.Music() / ".notes.kx-backup",
                             engine.Music() / "Band" / ".Song.mp3.kx-NOTOURS12"};
    for (const fs::path& file : kept)
        WriteFile(file, "the user's");
    for (const fs::path& file : {stale, kept[0], kept[1], kept[2]})
        fs::last_write_time(file, earlier);
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(engine.Names(library.Get()), std::multiset<std::string>{"Kept.mp3"});
    EXPECT_FALSE(fs::exists(stale));
    for (const fs::path& file : kept)
        EXPECT_EQ(ReadBytes(file), "the user's") << file;
}

// A folder added with the search-folder flag twice is one search folder.
TEST(LibraryImport, AFolderAddedTwiceIsOneSearchFolder)
{
    Engine engine;
    const fs::path shared = engine.Home() / "Shared";
    WriteFile(shared / "Found.mp3", "found");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> library = engine.MusicLibrary();
    ASSERT_TRUE(library);
    for (int i = 0; i < 2; ++i) {
        CKxPtr<IKxObject> folder = engine.ByPath(shared);
        ASSERT_TRUE(folder);
        CKxPtr<Recorder> heard(new Recorder());
        EXPECT_EQ(AddOne(library.Get(), folder.Get(), kByReference, heard.Get()), KX_OK);
    }
    CKxPtr<IKxVariant> value = EngineProperty(library.Get(), kKeySearchFolders);
    ASSERT_TRUE(value);
    CKxPtr<IKxGuidList> list;
    ASSERT_EQ(value->GetGuidList(list.ResetForOutput()), KX_OK);
    ASSERT_EQ(list->GetCount(), 1u);
    Guid only;
    ASSERT_EQ(list->GetAt(0, &only), KX_OK);
    EXPECT_EQ(only, engine.FolderId(shared));
    EXPECT_EQ(engine.Names(library.Get()), Set({"Found.mp3"}));
}

// Through the client: a folder whose name holds a backslash, found by its
// path, takes a folder added into it, even beside a folder x holding y.
TEST(LibraryImport, AFolderAddedIntoAFolderWhoseNameHoldsABackslashLandsThere)
{
    Engine engine;
    const fs::path home = engine.Home();
    fs::create_directories(home / "x\\y");
    fs::create_directories(home / "x" / "y");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObject> target = engine.LiveByPath(home / "x\\y");
    ASSERT_TRUE(target);
    EXPECT_EQ(NameUtf8(target.Get()), "x\\y");
    CKxPtr<IKxObject> made = engine.NewObject(kClassContainer, FileSystem::kTypeFolder);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->SetName(u"Albums"), KX_OK);
    EXPECT_EQ(CommitOne(target.Get(), Op::Add, made.Get()), KX_OK);
    EXPECT_TRUE(fs::is_directory(home / "x\\y" / "Albums"));
    EXPECT_FALSE(fs::exists(home / "x" / "y" / "Albums"));
    EXPECT_EQ(engine.Names(target.Get()), Set({"Albums"}));
}
