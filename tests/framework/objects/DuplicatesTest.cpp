// Duplicate checks against the holder's database (by artist, album and
// title for audio; by file name and size for every item), the file check by
// path and name, the removal of media metadata the new format's parser does
// not handle, and the queueing of large images and videos for background
// parsing.

#include "KxBackgroundParse.h"
#include "KxDuplicates.h"

#include "FakeDatabase.h"
#include "FakeParserEngine.h"
#include "KxObjectStorageStatic.h"
#include "KxPropInfo.h"
#include "KxStorageSession.h"
#include "KxTestObjects.h"
#include "KxTransfer.h"
#include "TransferTestItems.h"

#include <gtest/gtest.h>

namespace {

namespace T = Kx::Transfer;
using namespace KxTransferTest;
using KxTest::FakeDatabase;
using KxTest::FakeMediaEngineAccess;
using KxTest::FakeParserEngine;

// Stores a few known records in a fake database and hands objects to the transfer helpers, then
// reads back result codes, object ids and property lists. The fixture's holder is the link: tests
// put interfaces into it by id, and the helpers are given nothing but that holder and the item.
// Ids come from one small number each, so a changed id tells which record was matched. The last
// two tests leave the database out and put a fake parser engine behind the holder, whose recorded
// calls are checked afterwards.
Kx::Guid Id(int n)
{
    Kx::Guid g;
    g.bytes[15] = static_cast<uint8_t>(n);
    g.bytes[0] = 0x5A;
    return g;
}

// Each test starts from the same three records: 1 is audio with tags, 2 is audio without tags, and
// 3 is a container whose name and size are known. The expected ids in the tests refer to these
// numbers, so changing a record here changes what the tables below mean.
class Duplicates : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = new FakeDatabase;
        EXPECT_EQ(database->Open(Kx::Guid(), nullptr, 0, nullptr), Kx::KX_OK);
        holder = new Holder;
        holder->Put(IID_IKxDatabase, database);
        Store(Id(1), Kx::kClassItem, u"Song.MP3", 4000, u"Artist", u"Album", u"Title", u"/music/a");
        Store(Id(2), Kx::kClassItem, u"other.mp3", 5000, nullptr, nullptr, nullptr, u"/music/b");
        Store(Id(3), Kx::kClassContainer, u"folder", 6000, nullptr, nullptr, nullptr, u"/music");
    }

    // A null artist, album or title leaves that property off the record instead of storing an
    // empty text. The ASSERT at the end needs a void function and leaves only this helper, so the
    // calling test runs on after a failed write.
    void Store(const Kx::Guid& id, uint32_t cls, const char16_t* name, uint64_t size, const char16_t* artist,
               const char16_t* album, const char16_t* title, const char16_t* path)
    {
        CKxPtr<MediaItem> stored(new MediaItem(T::kTypeAudio, T::kFormatMp3, name));
        EXPECT_EQ(stored->SetClass(cls), Kx::KX_OK);
        EXPECT_EQ(stored->SetOid(id), Kx::KX_OK);
        stored->SetText(T::kKeyFileName, name);
        stored->SetText(T::kKeyFilePath, path);
        stored->SetU64(T::kKeyFileSize, size);
        if (artist)
            stored->SetText(T::kKeyMediaArtist, artist);
        if (album)
            stored->SetText(T::kKeyMediaAlbum, album);
        if (title)
            stored->SetText(T::kKeyMediaTitle, title);
        ASSERT_EQ(database->WriteObject(stored, 0), Kx::KX_OK);
    }

    // Builds the object about to be sent. It gets Id(99), which no stored record has, so an item
    // that still has 99 after a check was not matched. A null name or a size of 0 leaves the
    // property off, which is how the tables express a missing value.
    CKxPtr<MediaItem> Incoming(const Kx::Guid& type, const char16_t* name, uint64_t size)
    {
        CKxPtr<MediaItem> item(new MediaItem(type, T::kFormatMp3, name));
        EXPECT_EQ(item->SetOid(Id(99)), Kx::KX_OK);
        if (name)
            item->SetText(T::kKeyFileName, name);
        if (size)
            item->SetU64(T::kKeyFileSize, size);
        return item;
    }

    CKxPtr<FakeDatabase> database;
    CKxPtr<Holder> holder;
};

using KxTest::OidOf;

TEST_F(Duplicates, AudioMatchedByArtistAlbumAndTitleTakesTheStoredId)
{
    // The name and the size of 1 fit no stored record, so the tags alone can produce the match.
    // "ARTIST" and "album" differ from the stored "Artist" and "Album" in case, which the
    // comparison must ignore.
    CKxPtr<MediaItem> item = Incoming(T::kTypeAudio, u"renamed.mp3", 1);
    item->SetText(T::kKeyMediaArtist, u"ARTIST");
    item->SetText(T::kKeyMediaAlbum, u"album");
    item->SetText(T::kKeyMediaTitle, u"Title");
    EXPECT_EQ(T::CheckDuplicateObject(holder, item), Kx::EKX_ALREADY_EXIST);
    // The check writes to the item as well: on a match its 99 is replaced by the id of the stored
    // record.
    EXPECT_EQ(OidOf(item), Id(1));
}

TEST_F(Duplicates, ByFileNameAndSize)
{
    // Each row is an incoming object with the result and the id it must end with. Id(99) goes with
    // KX_OK, because an unmatched item keeps its own id. The size must match exactly: 4000 finds
    // record 1 while 4001 finds nothing. The container row has the name and size of record 3, so
    // its class is what rules that record out.
    struct Case {
        const char* what;
        Kx::Guid type;
        const char16_t* name;
        uint64_t size; // 0: no size
        const char16_t* artist;
        Kx::Result expected;
        Kx::Guid id;
    } cases[] = {
        {"audio without an artist", T::kTypeAudio, u"song.mp3", 4000, nullptr, Kx::EKX_ALREADY_EXIST, Id(1)},
        {"audio whose tags match nothing", T::kTypeAudio, u"SONG.mp3", 4000, u"Nobody", Kx::EKX_ALREADY_EXIST,
         Id(1)},
        {"video by name and size", T::kTypeVideo, u"other.mp3", 5000, nullptr, Kx::EKX_ALREADY_EXIST, Id(2)},
        {"same name, other size", T::kTypeAudio, u"song.mp3", 4001, nullptr, Kx::KX_OK, Id(99)},
        {"no size", T::kTypeAudio, u"song.mp3", 0, nullptr, Kx::KX_OK, Id(99)},
        {"no name", T::kTypeAudio, nullptr, 4000, nullptr, Kx::KX_OK, Id(99)},
        {"a container is not an item", T::kTypeAudio, u"folder", 6000, nullptr, Kx::KX_OK, Id(99)},
    };
    for (const Case& c : cases) {
        CKxPtr<MediaItem> item = Incoming(c.type, c.name, c.size);
        // Album and title are those of record 1, so the artist "Nobody" is the one tag that
        // differs. The tag match then fails, and name and size still find the record.
        if (c.artist) {
            item->SetText(T::kKeyMediaArtist, c.artist);
            item->SetText(T::kKeyMediaAlbum, u"Album");
            item->SetText(T::kKeyMediaTitle, u"Title");
        }
        EXPECT_EQ(T::CheckDuplicateObject(holder, item), c.expected) << c.what;
        EXPECT_EQ(OidOf(item), c.id) << c.what;
    }
}

TEST_F(Duplicates, WithoutADatabaseEverythingPasses)
{
    // A holder without a database is not an error: the item passes unchanged, although its name
    // and size would match record 1. A null holder is refused instead.
    CKxPtr<Holder> bare(new Holder);
    CKxPtr<MediaItem> item = Incoming(T::kTypeAudio, u"song.mp3", 4000);
    EXPECT_EQ(T::CheckDuplicateObject(bare, item), Kx::KX_OK);
    EXPECT_EQ(OidOf(item), Id(99));
    EXPECT_EQ(T::CheckDuplicateObject(nullptr, item), Kx::EKX_INVALID_PARAMETER);
}

TEST_F(Duplicates, FileExistsByPathAndName)
{
    // Path and name are both compared without regard to case: "/MUSIC/a" and "song.mp3" find the
    // stored "/music/a" and "Song.MP3". The next line asks for the same name under record 2's
    // path, so a name match alone is not enough.
    EXPECT_EQ(T::CheckFileExists(holder, u"/MUSIC/a", u"song.mp3"), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(T::CheckFileExists(holder, u"/music/b", u"song.mp3"), Kx::KX_OK);
    EXPECT_EQ(T::CheckFileExists(holder, u"/music", u"folder"), Kx::KX_OK); // containers are not items
    CKxPtr<Holder> bare(new Holder);
    // Here a missing database is a failure, unlike in CheckDuplicateObject, which lets the object
    // pass.
    EXPECT_TRUE(Kx::Failed(T::CheckFileExists(bare, u"/music/a", u"song.mp3")));
    EXPECT_EQ(T::CheckFileExists(holder, nullptr, u"song.mp3"), Kx::EKX_INVALID_PARAMETER);
}

TEST(UnparsedMediaProperties, OnlyMediaKeysTheParserKnowsStay)
{
    CKxPtr<FakeParserEngine> parser(new FakeParserEngine);
    CKxPtr<FakeMediaEngineAccess> engine(new FakeMediaEngineAccess(parser, nullptr));
    CKxPtr<Holder> holder(new Holder);
    holder->Put(IID_IKxEngineAccess, engine);

    // One key from each of the audio, image and video categories. Of these the parser will
    // describe bitrate, so width and fps must go even though they were set on an audio item.
    const Kx::PropKey bitrate{T::kAudioCategory, 64}, width{T::kImageCategory, 16}, fps{T::kVideoCategory, 32};
    CKxPtr<CKxPropInfoList> described(new CKxPropInfoList);
    for (const Kx::PropKey& k : {T::kKeyMediaTitle, bitrate}) {
        CKxPtr<CKxPropInfo> info(new CKxPropInfo(30u, 3u, u"x"));
        ASSERT_EQ(described->SetPropInfo(k, info), Kx::KX_OK);
    }
    // The fake looks descriptions up by format, so what is kept depends on the item's format and
    // not on its type.
    parser->descriptions[T::kFormatMp3] = CKxPtr<IKxPropInfoList>(described.Get());

    CKxPtr<MediaItem> item(new MediaItem(T::kTypeAudio, T::kFormatMp3, u"song.mp3"));
    item->SetText(T::kKeyMediaTitle, u"kept");
    item->SetText(T::kKeyMediaArtist, u"dropped");
    item->SetU64(bitrate, 128);
    item->SetU64(width, 640);
    item->SetU64(fps, 25);
    // The file name and the transfer date are not described by the parser either, yet they stay:
    // the removal is limited to media keys.
    item->SetText(T::kKeyFileName, u"song.mp3");
    item->SetU64(T::kKeyTransferDate, 1);

    EXPECT_EQ(T::RemoveUnparsedMediaProperties(item, holder), Kx::KX_OK);
    CKxPtr<IKxPropIdList> keys;
    ASSERT_EQ(item->GetPropertyIds(Kx::kIdsWithValues, keys.ResetForOutput(), nullptr), Kx::KX_OK);
    for (const Kx::PropKey& k : {T::kKeyMediaTitle, bitrate, T::kKeyFileName, T::kKeyTransferDate, Kx::kKeyName})
        EXPECT_NE(keys->IndexOf(k), -1);
    for (const Kx::PropKey& k : {T::kKeyMediaArtist, width, fps})
        EXPECT_EQ(keys->IndexOf(k), -1);
    // Seven properties were set and three removed, which leaves four; the fifth is kKeyName, which
    // the test does not set itself. The exact count also catches a stray key that the two loops
    // would miss.
    EXPECT_EQ(keys->GetCount(), 5u);

    // No parser for the format: its answer, nothing deleted.
    ASSERT_EQ(item->SetFormat(T::kFormatWma), Kx::KX_OK);
    // The first call removed width, so it is set again to give the failing call something it could
    // wrongly delete.
    item->SetU64(width, 640);
    EXPECT_EQ(T::RemoveUnparsedMediaProperties(item, holder), Kx::EKX_NOT_FOUND);
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(item->GetProperty(width, v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(T::RemoveUnparsedMediaProperties(nullptr, holder), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(T::RemoveUnparsedMediaProperties(item, nullptr), Kx::EKX_INVALID_PARAMETER);
}

TEST(BackgroundParse, QueuesImagesAndVideosLargerThan1000Bytes)
{
    CKxPtr<FakeParserEngine> parser(new FakeParserEngine);
    CKxPtr<FakeMediaEngineAccess> engine(new FakeMediaEngineAccess(parser, nullptr));
    CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic);
    CKxPtr<Holder> storage(new Holder);
    storage->Put(IID_IKxEngineAccess, engine);
    // The cast fixes which interface pointer is stored, so that the comparison with lastStorage
    // below is between pointers of the same type.
    storage->Put(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store.Get()));

    CKxPtr<CKxStorageSession> session(new CKxStorageSession);
    // The limit is exclusive: an image of 1001 bytes is queued and one of 1000 is not. Audio is
    // left out at any size tried here, and an image without a size is left out too.
    struct Entry {
        Kx::Guid type;
        int size; // -1: none
        bool queued;
    } entries[] = {
        {T::kTypeImage, 1001, true},  {T::kTypeImage, 1000, false}, {T::kTypeVideo, 5000, true},
        {T::kTypeAudio, 5000, false}, {T::kTypeImage, -1, false},
    };
    // Filled in the order the objects are kept, so the later comparison checks the queue's order
    // as well as its content: Id(1), then Id(3).
    std::vector<Kx::Guid> expected;
    int n = 0;
    for (const Entry& e : entries) {
        CKxPtr<MediaItem> object(new MediaItem(e.type, T::kFormatJpeg, u"o"));
        ASSERT_EQ(object->SetOid(Id(++n)), Kx::KX_OK);
        if (e.size >= 0)
            object->SetU64(T::kKeyFileSize, static_cast<uint64_t>(e.size));
        ASSERT_EQ(session->KeepObject(object), Kx::KX_OK);
        if (e.queued)
            expected.push_back(Id(n));
    }
    // A size held as a 32-bit number is not read as the file size.
    CKxPtr<MediaItem> narrow(new MediaItem(T::kTypeVideo, T::kFormatMp4, u"n"));
    ASSERT_EQ(narrow->SetOid(Id(++n)), Kx::KX_OK);
    CKxPtr<CKxVariant> u32(new CKxVariant);
    ASSERT_EQ(u32->SetUInt32(99999), Kx::KX_OK);
    // 99999 is far above the limit and the type is video, so the width of the number is the one
    // reason this object stays out of the queue.
    narrow->Set(T::kKeyFileSize, u32);
    ASSERT_EQ(session->KeepObject(narrow), Kx::KX_OK);

    // Without the flag nothing is touched, not even null arguments.
    EXPECT_EQ(T::QueueBackgroundParse(nullptr, nullptr, 0xFF), Kx::KX_OK);
    EXPECT_EQ(T::QueueBackgroundParse(storage, session, 0), Kx::KX_OK);
    EXPECT_EQ(parser->jobs, 0);

    // 0x100 is the bit that asks for the queueing. 0xFF sets the eight bits below it and still
    // does nothing, while 0x101 further down works because an extra bit does no harm.
    EXPECT_EQ(T::QueueBackgroundParse(storage, session, 0x100), Kx::KX_OK);
    EXPECT_EQ(parser->jobs, 1);
    EXPECT_EQ(parser->queued, expected);
    EXPECT_EQ(parser->lastStorage, static_cast<IKxObjectStorage*>(store.Get()));

    // The parser engine's answer is the answer; an empty session starts nothing.
    parser->startResult = Kx::EKX_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(T::QueueBackgroundParse(storage, session, 0x101), Kx::EKX_NOT_ENOUGH_MEMORY);
    CKxPtr<CKxStorageSession> empty(new CKxStorageSession);
    EXPECT_EQ(T::QueueBackgroundParse(storage, empty, 0x100), Kx::KX_OK);
    // The start that answered an error was still counted, as the second job, and the empty session
    // added none.
    EXPECT_EQ(parser->jobs, 2);
}

} // namespace
