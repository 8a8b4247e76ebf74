// Default folders, the storage they go to, path look-up, media folders and
// the media-folder name lists of a phone's file system.
#include "OpsFixture.h"

#include "KxArray.h"
#include "KxParamList.h"
#include "WpdMediaFolderNames.h"

using namespace OpsTest;

namespace {

const Guid kFamilyVexa = Guid::FromString("{2246CD48-9182-8844-8F9F-5153DA21A91B}");
const PropKey kPathLookup{Guid::FromString("{06F04085-B352-A24F-879D-D70339BF9C75}"), 0x10};

// The phone id of a framework object (empty: none).
std::u16string PhoneIdOfObject(IWpdManager* gateway, IKxObject* object)
{
    // A null object, a failed call and an id without text all end as an empty string, so tests can
    // compare a look-up that found nothing with an empty id.
    CKxPtr<CKxString> id(new CKxString());
    if (!object || Failed(gateway->GetObjectId(object, id)) || !id->GetBuffer())
        return {};
    return id->GetBuffer();
}

// ---- default folders ----

struct DefaultRow {
    // Also becomes the test's name through the generator at the instantiation, so it must be
    // unique in the table and hold only letters, digits and underscores.
    const char* name;
    const char16_t* modelCode;
    Guid format;
    bool inVideoStorage;
    // Parents come before their children, since each parent is looked up on the phone when its
    // child is added.
    std::vector<std::u16string> present; // folders made on the phone first
    Result result;
    // Null means that no folder is expected, and the answer is then not compared.
    const char16_t* found;               // path of the answer
    std::vector<std::u16string> absent;  // paths that must not be made
    // Compared exactly: 0 shows that an existing folder was taken or that nothing was tried, 2
    // that a parent and its child were both made.
    uint64_t creates;                    // folders the phone is asked to make
};

class DefaultFolders : public OpsFixture, public ::testing::WithParamInterface<DefaultRow> {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the model code is in place by
    // the time the set-up runs.
    DefaultFolders() { modelCode = GetParam().modelCode; }
};

TEST_P(DefaultFolders, AreFoundOrMadeByFamilyAndFormat)
{
    const DefaultRow& row = GetParam();
    for (const std::u16string& path : row.present) {
        // "Phone memory/SOUNDS/mymusic" is cut into the parent "Phone memory/SOUNDS" and the name
        // "mymusic". A path without a slash can't be split this way, so each one starts with its
        // storage.
        const size_t cut = path.rfind(u'/');
        std::u16string id;
        ASSERT_EQ(phone->AddFolder(PhoneId(path.substr(0, cut)), path.substr(cut + 1), &id), pd::Status::Ok);
    }
    CKxPtr<IKxObject> myFiles = MyFiles();
    ASSERT_TRUE(myFiles);
    // Called for its effect, not its result: it lists the storages below MyFiles before the query
    // is put.
    Children(myFiles);
    DefaultFolderQuery query;
    query.gateway = gateway;
    query.fileSystem = myFiles;
    query.libraryFormat = row.format;
    query.inVideoStorage = row.inVideoStorage;
    CKxPtr<IKxObject> folder;
    // Reset only now, so that the folders made for the row and the listing above don't count as
    // work of the resolver.
    phone->ResetCounters();
    EXPECT_EQ(ResolveDefaultFolder(query, folder.ResetForOutput()), row.result);
    EXPECT_EQ(phone->Calls(sim::SimCall::Create), row.creates);
    if (row.found) {
        EXPECT_EQ(PhoneIdOfObject(gateway, folder), PhoneId(row.found));
    }
    for (const std::u16string& path : row.absent)
        EXPECT_FALSE(OnPhone(path)) << QString::fromStdU16String(path).toStdString();
}

// Music on TD-200 costs two creations, "Sounds" and "MyMusic" in it, but none when both exist in
// other letter case. TD-400 finds its "Music" and makes only "Movies". Camera folders are never
// made: a missing one answers EKX_NOT_FOUND, while a phone or format without a table entry answers
// EKX_NOT_SUPPORTED.
const DefaultRow kDefaultRows[] = {
    {"OrlixMusicMadeWhenMissing", u"TD-200", kKxFormatMusicLibrary, false, {}, KX_OK, u"Phone memory/Sounds/MyMusic", {},
     2},
    {"OrlixMusicFoundInAnyCase", u"TD-200", kKxFormatMusicLibrary, false,
     {u"Phone memory/SOUNDS", u"Phone memory/SOUNDS/mymusic"}, KX_OK, u"Phone memory/SOUNDS/mymusic", {}, 0},
    {"TirraMusic", u"TD-400", kKxFormatMusicLibrary, false, {}, KX_OK, u"Phone memory/Music", {}, 0},
    {"TirraVideosMadeWhenMissing", u"TD-400", kKxFormatVideoLibrary, false, {}, KX_OK, u"Phone memory/Movies", {}, 1},
    {"TirraCameraNeverMade", u"TD-400", kKxFormatCameraLibrary, false, {}, EKX_NOT_FOUND, nullptr,
     {u"Phone memory/DCIM"}, 0},
    {"OrlixCameraKamera", u"TD-200", kKxFormatCameraLibrary, false, {u"Phone memory/Images/Kamera"}, KX_OK,
     u"Phone memory/Images/Kamera", {}, 0},
    {"OrlixCameraAbsent", u"TD-200", kKxFormatCameraLibrary, false, {}, EKX_NOT_FOUND, nullptr,
     {u"Phone memory/Images/camera"}, 0},
    {"OrlixCameraOfVideos", u"TD-200", kKxFormatCameraLibrary, true,
     {u"Phone memory/Videos/c\u00e1mara", u"Phone memory/Images/camera"}, KX_OK, u"Phone memory/Videos/c\u00e1mara",
     {}, 0},
    {"VexaHasNoTable", u"TD-100", kKxFormatMusicLibrary, false, {}, EKX_NOT_SUPPORTED, nullptr,
     {u"Phone memory/Sounds"}, 0},
    {"FormatOutsideTheTable", u"TD-400", kKxFormatMemoriesLibrary, false, {}, EKX_NOT_SUPPORTED, nullptr, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DefaultFolders, ::testing::ValuesIn(kDefaultRows),
                         [](const auto& info) { return std::string(info.param.name); });

class PhoneLookups : public OpsFixture {
protected:
    PhoneLookups() { modelCode = u"TD-400"; }

    // A library-like object: the gateway and MyFiles in its map.
    CKxPtr<IKxObject> Library(const Guid& format)
    {
        CKxPtr<IKxObject> library(new CKxGenObject());
        EXPECT_EQ(library->SetClass(kClassContainer), KX_OK);
        EXPECT_EQ(library->SetFormat(format), KX_OK);
        // GetLinkedFolder is given nothing but the library, so the gateway and the file system
        // have to be reachable through the object itself.
        EXPECT_EQ(library->SetInterface(IID_IWpdManager, gateway.Get()), KX_OK);
        EXPECT_EQ(library->SetInterface(IID_IWpdFileSystemService, MyFiles().Get()), KX_OK);
        return library;
    }

    // Gives a null Guid when the location is missing or holds another type, so a comparison with a
    // real object id fails instead of the helper.
    Guid LinkedOf(IKxObject* library)
    {
        CKxPtr<IKxVariant> v;
        Guid id;
        if (Succeeded(library->GetProperty(kKxDefaultSaveLocationKey, v.ResetForOutput())) && v)
            IgnoreResult(v->GetGuid(&id)); // another type: null
        return id;
    }

    // The path look-up command of MyFiles: its answer and the phone id of
    // the object it found.
    std::pair<Result, std::u16string> Lookup(const std::u16string& path)
    {
        // Parameter 1 carries the path in and parameter 2 the object out. The answer is read only
        // after a success, so a failed look-up returns its result with an empty id.
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(path.c_str()));
        EXPECT_EQ(params->SetParam(1, text), KX_OK);
        const Result r = MyFiles()->ExecuteCommand(kPathLookup, params);
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        if (Succeeded(r) && Succeeded(params->GetParam(2, answer.ResetForOutput())) && answer) {
            EXPECT_EQ(answer->GetObject(found.ResetForOutput()), KX_OK);
        }
        return {r, PhoneIdOfObject(gateway, found)};
    }
};

// A stale "Default save location" is replaced by the folder resolved anew
// and recorded; a recorded folder the phone still has is taken as it is.
TEST_F(PhoneLookups, LinkedFolderFollowsThePhone)
{
    CKxPtr<IKxObject> library = Library(kKxFormatMusicLibrary);
    CKxPtr<CKxVariant> stale(new CKxVariant(Guid::FromString("{00000000-1111-2222-3333-444444444444}")));
    ASSERT_EQ(library->SetProperty(kKxDefaultSaveLocationKey, stale), KX_OK);
    CKxPtr<IKxObject> folder;
    ASSERT_EQ(GetLinkedFolder(library, folder.ResetForOutput()), KX_OK);
    EXPECT_EQ(PhoneIdOfObject(gateway, folder), PhoneId(u"Phone memory/Music"));
    // The new folder must also have been written back into the library, not just returned.
    EXPECT_EQ(LinkedOf(library), OidOf(folder));

    // "Pictures" is not what a music library resolves to, so getting it back proves that the
    // recorded location was used and nothing was resolved anew.
    CKxPtr<IKxObject> pictures = At({u"Phone memory", u"Pictures"});
    CKxPtr<CKxVariant> kept(new CKxVariant(OidOf(pictures)));
    ASSERT_EQ(library->SetProperty(kKxDefaultSaveLocationKey, kept), KX_OK);
    ASSERT_EQ(GetLinkedFolder(library, folder.ResetForOutput()), KX_OK);
    EXPECT_EQ(OidOf(folder), OidOf(pictures));

    // The location that was good a moment ago goes stale once the phone loses the folder, and the
    // library returns to "Music".
    ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Pictures")), pd::Status::Ok);
    ASSERT_EQ(GetLinkedFolder(library, folder.ResetForOutput()), KX_OK);
    EXPECT_EQ(PhoneIdOfObject(gateway, folder), PhoneId(u"Phone memory/Music"));
    EXPECT_EQ(LinkedOf(library), OidOf(folder));
}

// Mass memory before removable before any other storage; among storages
// of one rank the last listed.
TEST_F(PhoneLookups, DefaultStorageByRank)
{
    // Lists the storages again at each call, because the test adds and removes them between calls.
    auto chosen = [&]() {
        CKxPtr<IKxObject> myFiles = MyFiles();
        Children(myFiles);
        CKxPtr<IKxObject> storage;
        EXPECT_EQ(SelectDefaultStorage(myFiles, storage.ResetForOutput()), KX_OK);
        return storage ? NameOf(storage) : std::u16string();
    };
    EXPECT_EQ(chosen(), u"Phone memory");
    std::u16string later, rom;
    ASSERT_EQ(phone->AddStorage(u"Later", pd::StorageType::FixedRam, 1000, &later), pd::Status::Ok);
    // Both storages are of type FixedRam and so of one rank; the one added last wins.
    EXPECT_EQ(chosen(), u"Later");
    ASSERT_EQ(phone->Remove(later), pd::Status::Ok);
    ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory")), pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Rom", pd::StorageType::FixedRom, 1000, &rom), pd::Status::Ok);
    // "Rom" was added last but the card is chosen: rank goes before order. "Rom" gets its turn
    // only once the card is gone too.
    EXPECT_EQ(chosen(), u"Memory card (E)");
    ASSERT_EQ(phone->Remove(PhoneId(u"E")), pd::Status::Ok);
    EXPECT_EQ(chosen(), u"Rom");
}

// Paths over the look-up command: drive letters as the phone gives them,
// storages by name, a trailing separator for a folder; hostile paths find
// nothing.
TEST_F(PhoneLookups, PathsResolveOverTheCommand)
{
    std::u16string id, rom, romImages, datasets;
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Images"), u"x.jpg", "x", {}, &id), pd::Status::Ok);
    // "Datasets" begins like "Data", the folder name that is dropped after the drive letter. It
    // shows that the whole name is matched and not its first letters.
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Datasets", &datasets), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(datasets, u"song.mp3", "s", {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(PhoneId(u"E"), u"card.txt", "c", {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddStorage(u"Rom", pd::StorageType::FixedRom, 1000, &rom), pd::Status::Ok);
    // The same path as on the phone memory but on another storage; the id that comes back tells
    // which of the two files was meant.
    ASSERT_EQ(phone->AddFolder(rom, u"Images", &romImages), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(romImages, u"x.jpg", "r", {}, &id), pd::Status::Ok);
    const std::u16string x = PhoneId(u"Phone memory/Images/x.jpg");
    // 13 + 40000 = 40013 characters; such a length is refused as a bad parameter instead of being
    // searched for.
    const std::u16string longPath = u"Phone memory/" + std::u16string(40000, u'a');

    // "C:\Data\Images\x.jpg" and "C:\Images\x.jpg" are one file, whereas "Data/" without a drive
    // means the "Rom" storage. Storage and folder names match in any case, but the drive letter
    // "c" does not. A folder is found only with a trailing separator and a file only without one.
    struct Row {
        std::u16string path;
        Result result;
        std::u16string found;
    } rows[] = {
        {u"C:\\Data\\Images\\x.jpg", KX_OK, x},
        {u"C:\\Images\\x.jpg", KX_OK, x},
        {u"c:\\Images\\x.jpg", EKX_NOT_FOUND, {}},
        {u"/", EKX_NOT_FOUND, {}},
        {u"Data/Images/x.jpg", KX_OK, PhoneId(u"Rom/Images/x.jpg")},
        {u"phone MEMORY/images/X.JPG", KX_OK, x},
        {u"Phone memory/Images/", KX_OK, PhoneId(u"Phone memory/Images")},
        {u"Phone memory/Images", EKX_NOT_FOUND, {}},
        {u"Phone memory\\Images\\x.jpg\\", EKX_NOT_FOUND, {}},
        {u"C:\\Datasets\\song.mp3", KX_OK, PhoneId(u"Phone memory/Datasets/song.mp3")},
        {u"E:\\card.txt", KX_OK, PhoneId(u"E/card.txt")},
        {u"F:\\card.txt", EKX_NOT_FOUND, {}},
        {u"Phone memory/Music/../Images/x.jpg", EKX_NOT_FOUND, {}},
        {u"Phone memory//Images/x.jpg", EKX_NOT_FOUND, {}},
        {longPath, EKX_INVALID_PARAMETER, {}},
    };
    for (const Row& row : rows) {
        // Cut to 60 characters so that the very long path doesn't flood the output of a failure.
        SCOPED_TRACE(QString::fromStdU16String(row.path.substr(0, 60)).toStdString());
        const auto [result, found] = Lookup(row.path);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(found, row.found);
    }
}

// Beside a mass memory the card is F and the mass memory E.
TEST_F(PhoneLookups, ACardBesideAMassMemoryIsF)
{
    std::u16string mass, id;
    ASSERT_EQ(phone->AddStorage(u"Mass memory", pd::StorageType::FixedRam, 1000, &mass, u"Mass memory"),
              pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(mass, u"mass.txt", "m", {}, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(PhoneId(u"E"), u"card.txt", "c", {}, &id), pd::Status::Ok);
    // The letter and the phone's own path differ here: the card is still "E" on the phone but
    // answers to F. Without a mass memory, as in the test before, E is the card and F finds
    // nothing.
    EXPECT_EQ(Lookup(u"F:\\card.txt").second, PhoneId(u"E/card.txt"));
    EXPECT_EQ(Lookup(u"E:\\mass.txt").second, PhoneId(u"Mass memory/mass.txt"));
    EXPECT_EQ(Lookup(u"E:\\card.txt").first, EKX_NOT_FOUND);
}

// Media folders of a Tirra phone: without a format directly below the
// storage; for pictures below ".images" before "Images"; a new folder onto
// a taken name is refused; names that are no plain folder name are refused
// before anything is made.
TEST_F(PhoneLookups, MediaFoldersGoBelowTheirRoot)
{
    CKxPtr<IWpdFileSystemService> service = Service();
    ASSERT_TRUE(service);
    // Returns the phone id of the folder, empty if there is none, and hands the result back
    // through `r`, so that both can be checked after one call.
    auto find = [&](const Guid& format, bool createNew, const std::u16string& path, Result* r) {
        CKxPtr<CKxString> text(new CKxString(path.c_str()));
        CKxPtr<IKxObject> found;
        *r = service->FindMediaFolders(format, createNew, text, found.ResetForOutput());
        return PhoneIdOfObject(gateway, found);
    };
    Result r = KX_OK;
    // The rows build on each other and must keep their order. "Images" is used while there is no
    // ".images"; the fourth row adds that folder and "Trip" then goes below it; the fifth finds
    // the same "Trip" again; the last asks for a new one and is refused because of it.
    struct Row {
        Guid format;
        bool createNew;
        const char16_t* path;
        Result result;
        const char16_t* found;
        const char16_t* addFirst; // a folder made on the phone memory first
    } rows[] = {
        {Guid(), false, u"C:\\Data\\Trip", KX_OK, u"Phone memory/Trip", nullptr},
        {Guid(), false, u"C:\\Datasets\\Trip", KX_OK, u"Phone memory/Datasets/Trip", nullptr},
        {kKxFormatImageLibrary, false, u"C:\\Trip\\Day 1", KX_OK, u"Phone memory/Images/Trip/Day 1", nullptr},
        {kKxFormatImageLibrary, false, u"C:\\Trip", KX_OK, u"Phone memory/.images/Trip", u".images"},
        {kKxFormatImageLibrary, false, u"C:\\Trip", KX_OK, u"Phone memory/.images/Trip", nullptr},
        {kKxFormatImageLibrary, true, u"C:\\Trip", EKX_ALREADY_EXIST, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromStdU16String(row.path).toStdString());
        // Made just before its own row, so that the earlier rows still run without the folder.
        if (row.addFirst) {
            std::u16string id;
            ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), row.addFirst, &id), pd::Status::Ok);
        }
        const std::u16string got = find(row.format, row.createNew, row.path, &r);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(got, row.found ? PhoneId(row.found) : u"");
    }

    // Taken after the rows above, which do make folders, so a later difference can only come from
    // the refused names.
    const std::vector<std::u16string> before = PhoneChildren(u"Phone memory");
    for (const std::u16string& bad : {std::u16string(u"C:\\..\\x"), std::u16string(u"C:\\a\u0001b"),
                                      std::u16string(u"C:\\") + std::u16string(300, u'n'),
                                      std::u16string(u"C:\\a:b")}) {
        find(Guid(), false, bad, &r);
        EXPECT_TRUE(Failed(r)) << QString::fromStdU16String(bad).toStdString();
    }
    EXPECT_EQ(PhoneChildren(u"Phone memory"), before);

    // A path of the longest length, nearly all separators, reaches its one
    // folder (without a level of work for each separator).
    const std::u16string separators = u"C:\\" + std::u16string(32000, u'\\') + u"Trip";
    // Repeated separators count as one: 3 + 32000 + 4 = 32007 characters lead to the "Trip" that
    // the first row made directly below the storage.
    EXPECT_EQ(find(Guid(), false, separators, &r), PhoneId(u"Phone memory/Trip"));
    EXPECT_EQ(r, KX_OK);
}

// The DRM commands of MyFiles: none set, then set, then set; another
// command of the sets is not supported.
TEST_F(PhoneLookups, DrmCredentialsOverTheCommands)
{
    const Guid set = Guid::FromString("{E880E76A-D4EA-F745-A3CD-484AD6FCC4DA}");
    CKxPtr<IKxObject> myFiles = MyFiles();
    CKxPtr<CKxParamList> none(new CKxParamList());
    // Command 0x20 asks whether credentials are set and 0x10 sets them. The first question has to
    // come before the setting, since the answer changes from then on.
    EXPECT_EQ(myFiles->ExecuteCommand({set, 0x20}, none), EKX_DRM_NO_CREDENTIALS_SET);
    // Setting without the parameters fails because their ids are missing from the list.
    EXPECT_EQ(myFiles->ExecuteCommand({set, 0x10}, none), EKX_PROP_ID_NOT_FOUND);
    CKxPtr<CKxParamList> params(new CKxParamList());
    for (uint32_t id : {1u, 2u}) {
        CKxPtr<CKxData> bytes(new CKxData());
        // The length is given, so the four letters are stored without the terminating NUL.
        ASSERT_EQ(bytes->SetData(4, "cert"), KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant());
        ASSERT_EQ(value->SetData(bytes), KX_OK);
        ASSERT_EQ(params->SetParam(id, value), KX_OK);
    }
    EXPECT_EQ(myFiles->ExecuteCommand({set, 0x10}, params), KX_OK);
    EXPECT_EQ(myFiles->ExecuteCommand({set, 0x20}, none), KX_OK);
    // 0x30 has the same set Guid as the two known commands, so the refusal rests on the number
    // alone.
    EXPECT_EQ(myFiles->ExecuteCommand({set, 0x30}, none), EKX_NOT_SUPPORTED);
}

// A folder the phone holds but the listing does not know yet is taken when
// asked to be made: the phone confirms it by name; nothing new is made.
TEST_F(PhoneLookups, AFolderMadeOntoAnUnlistedOneIsTheOneThePhoneHas)
{
    CKxPtr<IKxObject> memory = At({u"Phone memory"});
    std::u16string late;
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Late", &late), pd::Status::Ok);
    // Reset after the test has made the folder itself, so that 0 below speaks for
    // CreateChildFolder only.
    phone->ResetCounters();
    CKxPtr<IKxObject> folder;
    // Asked for in lower case while the phone has "Late": the names match in any case, and the
    // answer carries the id of the existing folder.
    ASSERT_EQ(CreateChildFolder(memory, u"late", folder.ResetForOutput()), KX_OK);
    EXPECT_EQ(PhoneIdOfObject(gateway, folder), late);
    EXPECT_EQ(phone->Calls(sim::SimCall::Create), 0u);
    EXPECT_EQ(CreateChildFolder(memory, u"..", folder.ResetForOutput()), EKX_INVALID_FOLDER_NAME);
}

// Top-level folders by media kind: DCIM is a picture folder on a Tirra
// phone only; a format outside the lists finds nothing.
TEST_F(PhoneLookups, FoldersByNameFollowTheLists)
{
    std::u16string dcim;
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"DCIM", &dcim), pd::Status::Ok);
    CKxPtr<IWpdFileSystemService> service = Service();
    At({u"Phone memory"});
    auto names = [&](const Guid& family, const Guid& format) {
        CKxPtr<CKxGuidList> found(new CKxGuidList());
        EXPECT_EQ(service->FindFoldersByName(found, family, format), KX_OK);
        std::vector<std::u16string> out;
        // The service answers with object ids only; they are turned into names by way of the
        // children of the storage. The 0 asks for the children as the store holds them.
        auto top = Children(At({u"Phone memory"}), 0);
        for (auto& [name, child] : top)
            if (found->Contains(OidOf(child)))
                out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(kFamilyTirra, kKxFormatImageLibrary), (std::vector<std::u16string>{u"DCIM", u"Images", u"Pictures"}));
    // The family comes from the argument and not from the phone: on the same TD-400, the Vexa list
    // leaves out "DCIM" and "Pictures", which are there.
    EXPECT_EQ(names(kFamilyVexa, kKxFormatImageLibrary), (std::vector<std::u16string>{u"Images"}));
    EXPECT_EQ(names(kFamilyTirra, kKxFormatMusicLibrary), (std::vector<std::u16string>{u"Music"}));
    // A format without a list is no error: the call still answers KX_OK and the list stays empty.
    EXPECT_EQ(names(kFamilyTirra, kKxFormatMemoriesLibrary), (std::vector<std::u16string>{}));
}

// The name lists: whole names, any case.
TEST(MediaFolderNames, SkipAndMediaListsMatchWholeNamesInAnyCase)
{
    // "Private" is skipped but "Private Music" is not, as only whole names count. "DCIM" is
    // skipped for music but not for pictures. A null Guid still skips ".trashes" but not "music",
    // so some names hold without any format.
    struct Row {
        Guid format;
        const char16_t* name;
        bool skipped;
    } skips[] = {
        {kKxFormatMusicLibrary, u"Private", true},       {kKxFormatImageLibrary, u"SYSTEM", true},
        {kKxFormatVideoLibrary, u".TRASHES", true},      {Guid(), u".trashes", true},
        {kKxFormatMusicLibrary, u"DCIM", true},          {kKxFormatImageLibrary, u"DCIM", false},
        {kKxFormatImageLibrary, u"Music", true},         {kKxFormatMusicLibrary, u"Private Music", false},
        {kKxFormatMemoriesLibrary, u".Sounds", true},    {kKxFormatMemoriesLibrary, u"videos", false},
        {kKxFormatPlaylistLibrary, u"Playlists", false}, {Guid(), u"music", false},
    };
    for (const Row& row : skips)
        EXPECT_EQ(WpdSkipList(row.format).Contains(QString::fromStdU16String(row.name)), row.skipped)
            << QString::fromStdU16String(row.name).toStdString();
    // The exact size catches a name added to or lost from the list that no row above asks about.
    EXPECT_EQ(WpdSkipList(kKxFormatMusicLibrary).Names().size(), 18);

    // The answer depends on family and format together: "Movies" is a video folder for Sundo but
    // not for Orlix, and "music" is none for the memories format even on Tirra, whose music list
    // does accept ".sounds".
    struct MediaRow {
        Guid family;
        Guid format;
        const char16_t* name;
        bool found;
    } media[] = {
        {kFamilyTirra, kKxFormatImageLibrary, u"DCIM", true},  {kFamilyVexa, kKxFormatImageLibrary, u"dcim", false},
        {kFamilySundo, kKxFormatVideoLibrary, u"Movies", true}, {kFamilyOrlix, kKxFormatVideoLibrary, u"Movies", false},
        {kFamilyOrlix, kKxFormatMusicLibrary, u"SOUNDS", true}, {kFamilyTirra, kKxFormatMusicLibrary, u".sounds", true},
        {kFamilyTirra, kKxFormatPlaylistLibrary, u"MyPlaylists", true},
        {kFamilyTirra, kKxFormatMemoriesLibrary, u"music", false},
    };
    for (const MediaRow& row : media)
        EXPECT_EQ(WpdMediaFolderList(row.family, row.format).Contains(QString::fromStdU16String(row.name)), row.found)
            << QString::fromStdU16String(row.name).toStdString();
}

} // namespace
