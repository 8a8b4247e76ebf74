// A media library's walk over the phone, its adds into the default folder,
// its deletes, and a phone that fails in between.
#include "MediaFixture.h"
#include "KxRuleList.h"
#include "WpdMediaLibrary.h"

using namespace MediaTest;

namespace {

class LibraryWalk : public VexaMedia {};
class LibraryAdds : public TirraMedia {};

std::vector<std::u16string> Names(const std::map<std::u16string, CKxPtr<IKxObject>>& children)
{
    std::vector<std::u16string> out;
    for (const auto& [name, child] : children)
        out.push_back(name);
    return out;
}

// Without search locations (and without default folders) the whole phone
// is searched: items in a storage root and below every top-level folder
// not on the skip list. Afterwards exactly the top-level folders that held
// songs are the search locations, and the listing is stamped. A location
// that is gone later is passed over.
TEST_F(LibraryWalk, SearchesTheWholePhoneAndRemembersItsFolders)
{
    AddPhoneFile(u"Phone memory", u"root.mp3");
    AddPhoneFolder(u"Phone memory/Music", u"Deep");
    AddPhoneFile(u"Phone memory/Music/Deep", u"b.mp3");
    AddPhoneFolder(u"E", u"Tunes");
    AddPhoneFile(u"E/Tunes", u"c.mp3");
    AddPhoneFile(u"Phone memory/Videos", u"skipped.mp3");
    AddPhoneFolder(u"E", u"Empty");

    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    Result listed = KX_OK;
    auto songs = Children(library, 1, &listed);
    ASSERT_EQ(listed, KX_OK);
    EXPECT_EQ(Names(songs), (std::vector<std::u16string>{u"b.mp3", u"c.mp3", u"root.mp3", u"sample.mp3"}));
    std::vector<Guid> expected{NameId(PersistentIdOf(u"Phone memory/Music")),
                               NameId(PersistentIdOf(u"E/Tunes"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(GuidsOf(library, mm::kKxSearchLocationsKey), expected);
    const int64_t stamped = NumberOf<int64_t>(library, mm::kKxLastUpdatedKey, &IKxVariant::GetDateTimeValue);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, static_cast<int64_t>(std::time(nullptr)));

    ASSERT_EQ(phone->Remove(PhoneId(u"E/Tunes")), pd::Status::Ok);
    auto again = Children(library, 1, &listed);
    EXPECT_EQ(listed, KX_OK);
    EXPECT_EQ(again.count(u"b.mp3"), 1u);
    EXPECT_EQ(again.count(u"c.mp3"), 0u);
}

// The phone leaving in the middle of a search fails the listing with a lost
// connection and leaves the search locations as they were.
TEST_F(LibraryWalk, APhoneGoneMidWalkKeepsTheLocations)
{
    AddPhoneFolder(u"E", u"Tunes");
    AddPhoneFile(u"E/Tunes", u"c.mp3");
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    Children(library);
    const std::vector<Guid> before = GuidsOf(library, mm::kKxSearchLocationsKey);
    ASSERT_EQ(before.size(), 2u);

    ASSERT_EQ(phone->SetFaults("gone-at bulk 3\n"), pd::Status::Ok);
    Result listed = KX_OK;
    Children(library, 1 | mm::kEnumWholePhone, &listed);
    EXPECT_EQ(listed, EKX_CONNECTION_LOST);
    EXPECT_EQ(GuidsOf(library, mm::kKxSearchLocationsKey), before);
    CKxPtr<IKxVariant> stored;
    ASSERT_EQ(GetDatabaseProperty(library, OidOf(library), mm::kKxSearchLocationsKey, stored.ResetForOutput()), KX_OK);
}

// The phone leaving at any read of the search, also while a top-level
// folder's values are read (a folder passed over), fails the listing and
// keeps the search locations; a fault never reached changes nothing.
class LibraryWalkGone : public VexaMedia, public ::testing::WithParamInterface<int> {};

TEST_P(LibraryWalkGone, AtAnyReadKeepsTheLocations)
{
    AddPhoneFolder(u"E", u"Tunes");
    AddPhoneFile(u"E/Tunes", u"c.mp3");
    AddPhoneFolder(u"E", u"Zed");
    AddPhoneFile(u"E/Zed", u"z.mp3");
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    Children(library);
    const std::vector<Guid> before = GuidsOf(library, mm::kKxSearchLocationsKey);
    ASSERT_EQ(before.size(), 3u);

    phone->ResetCounters();
    ASSERT_EQ(phone->SetFaults("gone-at get-values " + std::to_string(GetParam()) + "\n"), pd::Status::Ok);
    Result listed = KX_OK;
    Children(library, 1 | mm::kEnumWholePhone, &listed);
    const bool reached = phone->Calls(sim::SimCall::GetValues) >= static_cast<uint64_t>(GetParam());
    EXPECT_EQ(listed, reached ? EKX_CONNECTION_LOST : KX_OK);
    EXPECT_EQ(GuidsOf(library, mm::kKxSearchLocationsKey), before);
}

INSTANTIATE_TEST_SUITE_P(EveryRead, LibraryWalkGone, ::testing::Range(1, 10));

// A camera library never searches the phone: without a camera folder it
// stays empty, and a whole-phone search is refused.
TEST_F(LibraryAdds, ACameraLibraryNeverSearches)
{
    AddPhoneFile(u"Phone memory", u"shot.jpg", "jpeg");
    CKxPtr<IKxObject> camera = Media(u"MyImages", u"CameraLibrary");
    ASSERT_TRUE(camera);
    phone->ResetCounters();
    Result listed = KX_OK;
    EXPECT_TRUE(Children(camera, 1, &listed).empty());
    EXPECT_EQ(listed, KX_OK);
    EXPECT_FALSE(OnPhone(u"Phone memory/DCIM"));
    Children(camera, 1 | mm::kEnumWholePhone, &listed);
    EXPECT_EQ(listed, EKX_NOT_SUPPORTED);
}

// A song lands in the default folder below sub-folders named by its artist
// and album, made when missing; with no setting in the folder itself.
TEST_F(LibraryAdds, PutsASongBelowArtistAndAlbum)
{
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> plain = MemoryItem(u"plain.mp3", kTypeAudio, "plain");
    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, plain, 0), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/plain.mp3"));

    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kArtist), KX_OK);
    ASSERT_EQ(keys->Add(kAlbum), KX_OK);
    CKxPtr<CKxVariant> setting(new CKxVariant());
    ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));

    const std::string bytes = sim::PatternBytes(70000, 5);
    CKxPtr<IKxObject> song = MemoryItem(u"song.mp3", kTypeAudio, bytes);
    CKxPtr<CKxVariant> artist(new CKxVariant(u"Ann: Live"));
    CKxPtr<CKxVariant> album(new CKxVariant(u"Blue"));
    ASSERT_EQ(song->SetProperty(kArtist, artist), KX_OK);
    ASSERT_EQ(song->SetProperty(kAlbum, album), KX_OK);
    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, song, 0), KX_OK);
    std::string onPhone;
    ASSERT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Ann_ Live/Blue/song.mp3"), &onPhone), pd::Status::Ok);
    EXPECT_EQ(onPhone, bytes);
    auto songs = Children(library);
    EXPECT_EQ(songs.count(u"song.mp3"), 1u);
    EXPECT_EQ(songs.count(u"plain.mp3"), 1u);
}

// One batch of adds (one commit) filing songs below artist and album: the
// artist's folder is deleted on the phone by someone else between two songs
// of the batch. The next song finds the folder gone, looks at the phone
// again and makes it anew, so it arrives, and so does the one after it.
TEST_F(LibraryAdds, AnArtistFolderDeletedWithinABatchIsMadeAgain)
{
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kArtist), KX_OK);
    ASSERT_EQ(keys->Add(kAlbum), KX_OK);
    CKxPtr<CKxVariant> setting(new CKxVariant());
    ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));
    auto* batchHolder = dynamic_cast<Kx::Wpd::WpdMediaLibrary*>(library.Get());
    ASSERT_NE(batchHolder, nullptr);

    const struct {
        std::u16string name;
        std::string bytes;
    } songs[] = {{u"one.mp3", sim::PatternBytes(3000, 1)},
                 {u"two.mp3", sim::PatternBytes(4000, 2)},
                 {u"three.mp3", sim::PatternBytes(5000, 3)}};
    void* batch = nullptr;
    ASSERT_EQ(batchHolder->BeginCommit(&batch), KX_OK);
    for (const auto& song : songs) {
        SCOPED_TRACE(std::string(song.name.begin(), song.name.end()));
        CKxPtr<IKxObject> item = MemoryItem(song.name, kTypeAudio, song.bytes);
        CKxPtr<CKxVariant> artist(new CKxVariant(u"Ann"));
        CKxPtr<CKxVariant> album(new CKxVariant(u"Blue"));
        ASSERT_EQ(item->SetProperty(kArtist, artist), KX_OK);
        ASSERT_EQ(item->SetProperty(kAlbum, album), KX_OK);
        CKxOperItem add(kOperAdd);
        ASSERT_EQ(add.HoldObject(item), KX_OK);
        EXPECT_EQ(batchHolder->ApplyOperation(batch, &add, nullptr), KX_OK);
        if (song.name == u"one.mp3") {
            ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Music/Ann")), pd::Status::Ok);
        }
    }
    EXPECT_EQ(batchHolder->EndCommit(batch, nullptr, nullptr), KX_OK);
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Ann/Blue/one.mp3")) << "deleted with its folder";
    for (const auto& song : songs) {
        if (song.name == u"one.mp3")
            continue;
        std::string onPhone;
        ASSERT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Ann/Blue/" + song.name), &onPhone), pd::Status::Ok);
        EXPECT_EQ(onPhone, song.bytes);
    }
}

// One batch files songs below artist folders the phone holds already among
// many others: one the engine has listed (asked for in another case too),
// one made on the phone by someone else after that listing, and one that is
// missing. Each song lands in the one folder of its artist's name, never in
// a second folder of that name, and the missing folder is made once.
TEST_F(LibraryAdds, SongsOfOneBatchJoinTheArtistFoldersThePhoneHas)
{
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kArtist), KX_OK);
    CKxPtr<CKxVariant> setting(new CKxVariant());
    ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));
    for (int i = 0; i < 30; ++i)
        AddPhoneFolder(u"Phone memory/Music", u"Artist " + std::u16string(1, u'A' + i % 26) + (i < 26 ? u"" : u"2"));
    AddPhoneFolder(u"Phone memory/Music", u"Listed");
    ASSERT_TRUE(At({u"Phone memory", u"Music", u"Listed"})) << "the engine lists the save folder";
    AddPhoneFolder(u"Phone memory/Music", u"Unlisted");
    auto* batchHolder = dynamic_cast<Kx::Wpd::WpdMediaLibrary*>(library.Get());
    ASSERT_NE(batchHolder, nullptr);

    const struct {
        std::u16string song, artist, folder;
    } rows[] = {
        {u"a.mp3", u"Listed", u"Listed"},
        {u"b.mp3", u"LISTED", u"Listed"},
        {u"c.mp3", u"Unlisted", u"Unlisted"},
        {u"d.mp3", u"unlisted", u"Unlisted"},
        {u"e.mp3", u"Missing", u"Missing"},
        {u"f.mp3", u"Missing", u"Missing"},
    };
    void* batch = nullptr;
    ASSERT_EQ(batchHolder->BeginCommit(&batch), KX_OK);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.song.begin(), row.song.end()));
        CKxPtr<IKxObject> item = MemoryItem(row.song, kTypeAudio, sim::PatternBytes(3000, row.song[0]));
        CKxPtr<CKxVariant> artist(new CKxVariant(row.artist.c_str()));
        ASSERT_EQ(item->SetProperty(kArtist, artist), KX_OK);
        CKxOperItem add(kOperAdd);
        ASSERT_EQ(add.HoldObject(item), KX_OK);
        EXPECT_EQ(batchHolder->ApplyOperation(batch, &add, nullptr), KX_OK);
    }
    EXPECT_EQ(batchHolder->EndCommit(batch, nullptr, nullptr), KX_OK);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.song.begin(), row.song.end()));
        std::string onPhone;
        ASSERT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/" + row.folder + u"/" + row.song), &onPhone),
                  pd::Status::Ok);
        EXPECT_EQ(onPhone, sim::PatternBytes(3000, row.song[0]));
    }
    std::vector<std::u16string> folders = PhoneChildren(u"Phone memory/Music");
    for (const std::u16string name : {u"Listed", u"Unlisted", u"Missing"})
        EXPECT_EQ(std::count(folders.begin(), folders.end(), name), 1) << std::string(name.begin(), name.end());
    EXPECT_EQ(folders.size(), 34u) << "thirty others, the three, and the song the phone came with";
}

// A music library filing songs below a folder named by the artist, and one
// batch of adds (one commit) driven as the engine drives it.
class ArtistBatch : public TirraMedia {
protected:
    void SetUp() override
    {
        TirraMedia::SetUp();
        library = Media(u"MyMusic", u"MusicLibrary");
        ASSERT_TRUE(library);
        CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
        ASSERT_EQ(keys->Add(kArtist), KX_OK);
        CKxPtr<CKxVariant> setting(new CKxVariant());
        ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
        ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));
        holder = dynamic_cast<Kx::Wpd::WpdMediaLibrary*>(library.Get());
        ASSERT_NE(holder, nullptr);
    }
    struct Song {
        std::u16string name, artist;
    };
    // Each song's result, in order; the phone's call counters count the
    // adds alone.
    std::vector<Result> AddBatch(const std::vector<Song>& songs)
    {
        std::vector<Result> results;
        void* batch = nullptr;
        EXPECT_EQ(holder->BeginCommit(&batch), KX_OK);
        phone->ResetCounters();
        for (const Song& song : songs) {
            CKxPtr<IKxObject> item = MemoryItem(song.name, kTypeAudio, Bytes(song.name));
            CKxPtr<CKxVariant> artist(new CKxVariant(song.artist.c_str()));
            EXPECT_EQ(item->SetProperty(kArtist, artist), KX_OK);
            CKxOperItem add(kOperAdd);
            EXPECT_EQ(add.HoldObject(item), KX_OK);
            results.push_back(holder->ApplyOperation(batch, &add, nullptr));
        }
        EXPECT_EQ(holder->EndCommit(batch, nullptr, nullptr), KX_OK);
        return results;
    }
    static std::string Bytes(const std::u16string& song) { return sim::PatternBytes(2000 + song.size(), song[0]); }
    static std::string Text(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

    CKxPtr<IKxObject> library;
    Kx::Wpd::WpdMediaLibrary* holder = nullptr;
};

// Beside two hundred other artist folders, a batch finds an artist folder
// the engine holds, under any case, and one the batch made, without
// listing the save folder from the phone (a listing reads every sibling);
// so does the next batch, for the folder the first one made. Each song
// lands in the one folder of its artist.
TEST_F(ArtistBatch, FindsTheFoldersItKnowsWithoutListingTheSaveFolder)
{
    for (int i = 0; i < 200; ++i)
        AddPhoneFolder(u"Phone memory/Music", u"Other " + QString::number(i).toStdU16String());
    AddPhoneFolder(u"Phone memory/Music", u"Listed");
    ASSERT_TRUE(At({u"Phone memory", u"Music", u"Listed"})) << "the engine lists the save folder";

    const struct {
        std::vector<Song> songs;
        std::vector<std::u16string> folders; // where each song lands
    } batches[] = {
        {{{u"a.mp3", u"Listed"}, {u"b.mp3", u"LISTED"}, {u"c.mp3", u"Made"}, {u"d.mp3", u"made"}},
         {u"Listed", u"Listed", u"Made", u"Made"}},
        {{{u"e.mp3", u"MADE"}, {u"f.mp3", u"listed"}}, {u"Made", u"Listed"}},
    };
    for (const auto& batch : batches) {
        const std::vector<Result> results = AddBatch(batch.songs);
        EXPECT_EQ(phone->Calls(sim::SimCall::Bulk), 0u) << "the save folder was listed from the phone";
        for (size_t i = 0; i < batch.songs.size(); ++i) {
            SCOPED_TRACE(Text(batch.songs[i].name));
            EXPECT_EQ(results[i], KX_OK);
            std::string onPhone;
            EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/" + batch.folders[i] + u"/" + batch.songs[i].name),
                                      &onPhone),
                      pd::Status::Ok);
            EXPECT_EQ(onPhone, Bytes(batch.songs[i].name));
        }
    }
    std::vector<std::u16string> folders = PhoneChildren(u"Phone memory/Music");
    EXPECT_EQ(folders.size(), 203u) << "the others, Listed, Made and the song the phone came with";
    for (const std::u16string name : {u"Listed", u"Made"})
        EXPECT_EQ(std::count(folders.begin(), folders.end(), name), 1) << Text(name);
}

// The phone holds a file named as the artist, which the engine has listed:
// the look-up by name finds the file, which is no folder to file a song
// below, and the phone takes no folder of that name beside it. The song
// fails, and not as a song already on the phone (a drop counts that as
// done); the file keeps its bytes, nothing is put below it, and a song of
// another artist in the same batch still arrives.
TEST_F(ArtistBatch, AFileNamedAsTheArtistIsNoFolderForItsSongs)
{
    AddPhoneFile(u"Phone memory/Music", u"Filed", "kept bytes");
    ASSERT_TRUE(At({u"Phone memory", u"Music", u"Filed"})) << "the engine lists the save folder";
    const std::vector<Result> results = AddBatch({{u"a.mp3", u"Filed"}, {u"b.mp3", u"FILED"}, {u"c.mp3", u"Other"}});
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Failed(results[i]));
        EXPECT_NE(results[i], EKX_ALREADY_EXIST);
    }
    std::string file;
    ASSERT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Filed"), &file), pd::Status::Ok);
    EXPECT_EQ(file, "kept bytes");
    std::vector<std::u16string> below;
    EXPECT_EQ(phone->Children(PhoneId(u"Phone memory/Music/Filed"), &below), pd::Status::Ok);
    EXPECT_TRUE(below.empty()) << "a song below a file";
    EXPECT_EQ(results[2], KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Other/c.mp3"));
    std::vector<std::u16string> names = PhoneChildren(u"Phone memory/Music");
    EXPECT_EQ(std::count(names.begin(), names.end(), std::u16string(u"Filed")), 1);
}

// The phone leaving at any read of a batch that files songs below a folder
// the engine holds, a folder the phone has that the engine does not, and a
// folder to make: each song either arrives and is reported added, or is
// reported lost with the connection, and every song after the first lost
// one is lost too; no artist folder is made twice.
class ArtistBatchGone : public ArtistBatch, public ::testing::WithParamInterface<std::string> {};

TEST_P(ArtistBatchGone, EachSongArrivesOrIsReportedLost)
{
    AddPhoneFolder(u"Phone memory/Music", u"Listed");
    ASSERT_TRUE(At({u"Phone memory", u"Music", u"Listed"}));
    AddPhoneFolder(u"Phone memory/Music", u"Unlisted");
    const std::vector<Song> songs{{u"a.mp3", u"Listed"},  {u"b.mp3", u"Unlisted"}, {u"c.mp3", u"Made"},
                                  {u"d.mp3", u"LISTED"}, {u"e.mp3", u"unlisted"}, {u"f.mp3", u"made"}};
    const std::u16string lands[] = {u"Listed", u"Unlisted", u"Made", u"Listed", u"Unlisted", u"Made"};
    phone->ResetCounters();
    ASSERT_EQ(phone->SetFaults(GetParam() + "\n"), pd::Status::Ok);
    const std::vector<Result> results = AddBatch(songs);
    ASSERT_EQ(results.size(), songs.size());
    bool lost = false;
    for (size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(Text(songs[i].name));
        lost = lost || results[i] == EKX_CONNECTION_LOST;
        if (lost) {
            EXPECT_EQ(results[i], EKX_CONNECTION_LOST);
            continue;
        }
        EXPECT_EQ(results[i], KX_OK);
        std::string onPhone;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/" + lands[i] + u"/" + songs[i].name), &onPhone),
                  pd::Status::Ok);
        EXPECT_EQ(onPhone, Bytes(songs[i].name));
    }
    std::vector<std::u16string> folders = PhoneChildren(u"Phone memory/Music");
    for (const std::u16string name : {u"Listed", u"Unlisted"})
        EXPECT_EQ(std::count(folders.begin(), folders.end(), name), 1) << Text(name);
    EXPECT_LE(std::count(folders.begin(), folders.end(), std::u16string(u"Made")), 1);
}

INSTANTIATE_TEST_SUITE_P(AtEachRead, ArtistBatchGone,
                         ::testing::Values("gone-at get-values 1", "gone-at get-values 2", "gone-at get-values 3",
                                           "gone-at get-values 5", "gone-at get-values 8", "gone-at get-values 12",
                                           "gone-at enum 1", "gone-at enum 2", "gone-at enum 3", "gone-at bulk 1",
                                           "gone-at create 1", "gone-at create-data 2",
                                           "gone-at create-data 4"));

// Tags that name folders cannot leave the default folder or make a name the
// phone should not hold: separators and control characters are replaced, a
// name of dots only puts the song into the default folder itself, and a long
// name is cut without splitting a character.
TEST_F(LibraryAdds, HostileTagsStayBelowTheDefaultFolder)
{
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kArtist), KX_OK);
    ASSERT_EQ(keys->Add(kAlbum), KX_OK);
    CKxPtr<CKxVariant> setting(new CKxVariant());
    ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));

    const std::u16string many(127, u'a');
    struct Row {
        std::u16string artist;
        std::u16string file;
        std::u16string expected;
    } rows[] = {
        {u"..", u"a.mp3", u"Phone memory/Music/a.mp3"},
        {u" ..", u"b.mp3", u"Phone memory/Music/b.mp3"},
        {u"../..", u"c.mp3", u"Phone memory/Music/.._/Blue/c.mp3"},
        {u"a/../b", u"d.mp3", u"Phone memory/Music/a_.._b/Blue/d.mp3"},
        {u"..\\x", u"e.mp3", u"Phone memory/Music/.._x/Blue/e.mp3"},
        {u"\x01x\x1f", u"f.mp3", u"Phone memory/Music/_x_/Blue/f.mp3"},
        {many + u"\U0001F600", u"g.mp3", u"Phone memory/Music/" + many + u"/Blue/g.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromStdU16String(row.expected).toStdString());
        CKxPtr<IKxObject> song = MemoryItem(row.file, kTypeAudio, "x");
        CKxPtr<CKxVariant> artist(new CKxVariant(row.artist.c_str()));
        CKxPtr<CKxVariant> album(new CKxVariant(u"Blue"));
        ASSERT_EQ(song->SetProperty(kArtist, artist), KX_OK);
        ASSERT_EQ(song->SetProperty(kAlbum, album), KX_OK);
        EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, song, 0), KX_OK);
        EXPECT_TRUE(OnPhone(row.expected));
    }
    EXPECT_EQ(PhoneChildren(u"Phone memory").size(), 5u); // the phone's own top folders only
}

// A relative path as the automatic folder names one folder per level below
// the default folder; a level that is no folder name leaves the file in the
// default folder itself.
TEST_F(LibraryAdds, ARelativePathGivesOneFolderPerLevel)
{
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(library);
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(mm::kKxRelativePathKey), KX_OK);
    CKxPtr<CKxVariant> setting(new CKxVariant());
    ASSERT_EQ(setting->SetPropIdList(keys), KX_OK);
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, setting));

    struct Row {
        std::u16string path;
        std::u16string file;
        std::u16string expected;
    } rows[] = {
        {u"Sync/Artist A/Album X", u"a.mp3", u"Phone memory/Music/Sync/Artist A/Album X/a.mp3"},
        {u"/x//y\\z/", u"b.mp3", u"Phone memory/Music/x/y/z/b.mp3"},
        {u"Top", u"c.mp3", u"Phone memory/Music/Top/c.mp3"},
        {u"a/../b", u"d.mp3", u"Phone memory/Music/d.mp3"},
        {u"../..", u"e.mp3", u"Phone memory/Music/e.mp3"},
        {u"a/b:c", u"f.mp3", u"Phone memory/Music/a/b_c/f.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::fromStdU16String(row.expected).toStdString());
        CKxPtr<IKxObject> song = MemoryItem(row.file, kTypeAudio, "x");
        CKxPtr<CKxVariant> path(new CKxVariant(row.path.c_str()));
        ASSERT_EQ(song->SetProperty(mm::kKxRelativePathKey, path), KX_OK);
        EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, song, 0), KX_OK);
        EXPECT_TRUE(OnPhone(row.expected));
    }
}

// What each library takes, and a stored item only with replace or number.
TEST_F(LibraryAdds, TakesOnlyItsKindAndNoDuplicate)
{
    CKxPtr<IKxObject> music = Media(u"MyMusic", u"MusicLibrary");
    CKxPtr<IKxObject> images = Media(u"MyImages", u"ImageLibrary");
    CKxPtr<IKxObject> camera = Media(u"MyImages", u"CameraLibrary");
    ASSERT_TRUE(music && images && camera);
    CKxPtr<IKxObject> folder(new CKxGenObject());
    ASSERT_EQ(folder->SetClass(kClassContainer), KX_OK);
    ASSERT_EQ(folder->SetType(kTypeFolder), KX_OK);
    ASSERT_EQ(folder->SetName(u"Trip"), KX_OK);
    struct Row {
        const char* what;
        IKxObject* library;
        CKxPtr<IKxObject> item;
        Result result;
    } rows[] = {
        {"audio into images", images, MemoryItem(u"x.mp3", kTypeAudio, "x"), EKX_NOT_SUPPORTED},
        {"video into music", music, MemoryItem(u"x.mp4", kTypeVideo, "x"), EKX_NOT_SUPPORTED},
        {"image into camera", camera, MemoryItem(u"x.jpg", kKxTypeImage, "x"), EKX_NOT_SUPPORTED},
        {"folder into camera", camera, folder, EKX_NOT_SUPPORTED},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ManagerOf(row.library)->AddObject(nullptr, row.item, 0), row.result);
    }
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music"), (std::vector<std::u16string>{u"sample.mp3"}));

    Children(music);
    struct Again {
        uint32_t flags;
        Result result;
    } again[] = {{0, EKX_ALREADY_EXIST},
                 {mm::kAddRenumber, KX_OK},
                 // A caller's flags cannot pass for the library's own look
                 // for an equal item: the item is still found, and numbered,
                 // refused or replaced.
                 {mm::kAddRenumber | mm::kCreateLibraryChecked, KX_OK},
                 {mm::kCreateLibraryChecked, EKX_ALREADY_EXIST},
                 {mm::kAddReplace, KX_OK},
                 {mm::kAddReplace | mm::kCreateLibraryChecked, KX_OK}};
    for (const Again& row : again) {
        SCOPED_TRACE(row.flags);
        CKxPtr<IKxObject> copy = MemoryItem(u"sample.mp3", kTypeAudio, sim::PatternBytes(4096, 1));
        CKxPtr<CKxVariant> size(new CKxVariant(static_cast<uint64_t>(4096)));
        ASSERT_EQ(copy->SetProperty(kKxFileSizeKey, size), KX_OK);
        EXPECT_EQ(ManagerOf(music)->AddObject(nullptr, copy, row.flags), row.result);
    }
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music").size(), 3u);
}

// A song replaced again and again leaves one record of its name in the
// library's store: the replaced song's record goes with it, so that the
// next replace finds the song that is there, not one the phone no longer
// has.
TEST_F(LibraryAdds, ReplacingASongLeavesOneRecordOfIt)
{
    CKxPtr<IKxObject> music = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(music);
    auto recordsNamed = [&](const char16_t* name) {
        CKxPtr<CKxRuleList> rules(new CKxRuleList());
        CKxPtr<CKxVariant> value(new CKxVariant(name));
        EXPECT_EQ(rules->AddRule(kRuleTextEqual, kKxFileNameKey, value), KX_OK);
        CKxPtr<IKxGuidList> ids;
        EXPECT_EQ(SelectDatabaseObjects(music, rules, ids.ResetForOutput()), KX_OK);
        return ids ? ids->GetCount() : 0u;
    };
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string content = sim::PatternBytes(2048, round + 1);
        CKxPtr<IKxObject> song = MemoryItem(u"again.mp3", kTypeAudio, content);
        CKxPtr<CKxVariant> size(new CKxVariant(static_cast<uint64_t>(content.size())));
        ASSERT_EQ(song->SetProperty(kKxFileSizeKey, size), KX_OK);
        EXPECT_EQ(ManagerOf(music)->AddObject(nullptr, song, round == 0 ? 0 : mm::kAddReplace), KX_OK);
        EXPECT_EQ(recordsNamed(u"again.mp3"), 1u);
        std::string bytes;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/again.mp3"), &bytes), pd::Status::Ok);
        EXPECT_TRUE(bytes == content) << "the phone holds the last song sent";
    }
    const std::vector<std::u16string> names = PhoneChildren(u"Phone memory/Music");
    EXPECT_EQ(std::count(names.begin(), names.end(), u"again.mp3"), 1);
    EXPECT_EQ(names.size(), 2u) << "the fixture's own song, and this one";
}

// A folder added to the music library is made again below the default
// folder with its songs and pictures, to any depth, without its videos.
// (The source here is a folder of the phone's own file system.)
TEST_F(LibraryAdds, AddsAFolderWithSongsAndPicturesToAnyDepth)
{
    AddPhoneFolder(u"E", u"Trip");
    AddPhoneFile(u"E/Trip", u"one.mp3", "one");
    AddPhoneFile(u"E/Trip", u"cover.jpg", "cover");
    AddPhoneFile(u"E/Trip", u"clip.mp4", "clip");
    AddPhoneFolder(u"E/Trip", u"Day 2");
    AddPhoneFolder(u"E/Trip/Day 2", u"Night");
    AddPhoneFile(u"E/Trip/Day 2/Night", u"two.mp3", "two");
    CKxPtr<IKxObject> trip = At({u"Memory card (E)", u"Trip"});
    CKxPtr<IKxObject> music = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(trip && music);
    ASSERT_EQ(ManagerOf(music)->AddObject(nullptr, trip, 0), KX_OK);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music/Trip"),
              (std::vector<std::u16string>{u"Day 2", u"cover.jpg", u"one.mp3"}));
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music/Trip/Day 2"), (std::vector<std::u16string>{u"Night"}));
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music/Trip/Day 2/Night"), (std::vector<std::u16string>{u"two.mp3"}));
}

// A song whose content the phone takes in short writes arrives whole.
TEST_F(LibraryAdds, ShortWritesStillDeliverTheWholeSong)
{
    CKxPtr<IKxObject> music = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(music);
    ASSERT_EQ(phone->SetFaults("short-write 1000\n"), pd::Status::Ok);
    const std::string bytes = sim::PatternBytes(300000, 9);
    ASSERT_EQ(ManagerOf(music)->AddObject(nullptr, MemoryItem(u"long.mp3", kTypeAudio, bytes), 0), KX_OK);
    std::string onPhone;
    ASSERT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/long.mp3"), &onPhone), pd::Status::Ok);
    EXPECT_EQ(onPhone.size(), bytes.size());
    EXPECT_TRUE(onPhone == bytes);
}

// A child the phone does not let delete stays; a deletable one goes.
TEST_F(LibraryAdds, DeletesOnlyWhatThePhoneLetsDelete)
{
    pd::Values kept;
    kept.SetBool(pd::kObjectCanDelete, false);
    AddPhoneFile(u"Phone memory/Music", u"kept.mp3", "k", kept);
    pd::Values free;
    free.SetBool(pd::kObjectCanDelete, true);
    AddPhoneFile(u"Phone memory/Music", u"gone.mp3", "g", free);
    CKxPtr<IKxObject> music = Media(u"MyMusic", u"MusicLibrary");
    ASSERT_TRUE(music);
    auto songs = Children(music);
    ASSERT_EQ(songs.count(u"kept.mp3"), 1u);
    EXPECT_EQ(ManagerOf(music)->DeleteObject(nullptr, OidOf(songs[u"kept.mp3"]), 0), EKX_FILE_NO_PERMISSION);
    EXPECT_EQ(ManagerOf(music)->DeleteObject(nullptr, OidOf(songs[u"gone.mp3"]), 0), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/kept.mp3"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/gone.mp3"));
    Guid newId;
    EXPECT_EQ(ManagerOf(music)->CopyObject(nullptr, OidOf(songs[u"kept.mp3"]), Media(u"MyVideos", u"VideoLibrary"), 0,
                                           &newId),
              EKX_NOT_SUPPORTED);
}

} // namespace

