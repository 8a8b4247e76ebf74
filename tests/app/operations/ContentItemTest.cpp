/*
 * Exercises how content items and artist items carry their sync state through assignment,
 * streaming and changes of content. An artist item keeps two things side by side: the content,
 * which is albums with their track sizes, and a transfer log with a flag per track. The
 * untransferred counts and sizes come from holding one against the other. setContent() replaces
 * the content but leaves the log, so syncAlbumLog() has to follow it where the log should match.
 * The artist tests start from twoAlbums(), and written() and readBack() form the round trip
 * through a stream of one fixed version.
 */
#include "ContentItem.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace Kx::App;

namespace {

// The multiplication wraps modulo 2^32, so rising numbers do not give rising ids: id(1) begins
// with 9e3779b1 and id(2) with 3c6ef362, which makes id(1) the larger key. Expectations about key
// order must compare the ids, not their numbers. The last group holds n itself and keeps the ids
// distinct.
QUuid id(int n)
{
    return QUuid(QString::asprintf("{%08x-0000-4000-8000-%012x}", unsigned(n * 0x9E3779B1u), n));
}

using TrackSizes = ContentArtistItem::TrackSizes;
using TrackLog = ContentArtistItem::TrackLog;

// An artist with album 1 (tracks 11, 12, 13) and album 2 (tracks 21, 22).
ContentArtistItem twoAlbums()
{
    ContentArtistItem item;
    ContentArtistItem::AlbumContent content;
    // The sizes add up to 600 here and to 30 for album 2, so a sum shows which album it came from.
    content.insert(id(1), TrackSizes{{id(11), 100}, {id(12), 200}, {id(13), 300}});
    content.insert(id(2), TrackSizes{{id(21), 10}, {id(22), 20}});
    item.setContent("Artist", id(100), {id(1), id(2)}, {"One", "Two"}, content);
    return item;
}

QByteArray written(const auto& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Must be the version readBack() sets, since the byte layout of Qt types can depend on it.
    out.setVersion(QDataStream::Qt_4_6);
    EXPECT_TRUE(value.writeTo(out));
    return bytes;
}

// Reads into the caller's object as it stands, so a test can fill it beforehand and see what the
// read replaces. The stream ends with this function, which is why its status is copied out for
// callers that ask.
template <class T>
bool readBack(const QByteArray& bytes, T& value, QDataStream::Status* status = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_4_6);
    const bool ok = value.readFrom(in);
    if (status)
        *status = in.status();
    return ok;
}

} // namespace

TEST(ContentItem, AssignmentKeepsTheTargetsAnchorWhenTheSourceHasNone)
{
    ContentItem withAnchor;
    withAnchor.name = "A";
    withAnchor.anchor = 42;
    ContentItem noAnchor;
    noAnchor.name = "B";
    noAnchor.fullSizes = {1, 2};

    ContentItem target = withAnchor;  // copy: reset, then assignment
    EXPECT_EQ(target.anchor, 42u);
    target = noAnchor;
    EXPECT_EQ(target.name, "B");
    EXPECT_EQ(target.fullSizes, (QList<quint64>{1, 2}));
    EXPECT_EQ(target.anchor, 42u);  // a 0 anchor leaves the target's
    ContentItem copy = noAnchor;
    EXPECT_EQ(copy.anchor, 0u);

    // The totals are derived from the size list when updateTotals() runs: three entries, and 5 + 6
    // + 7 = 18.
    target.fullSizes = {5, 6, 7};
    target.updateTotals();
    EXPECT_EQ(target.fullCount, 3u);
    EXPECT_EQ(target.fullSize, 18u);
}

TEST(ContentItem, StreamsEveryFieldAndKeepsNullApartFromEmptyText)
{
    ContentItem item;
    item.name = "Mixes";
    item.id = id(7);
    item.anchor = 1700000000;
    item.selected = true;
    item.fullSize = 60;
    item.newSize = 30;
    item.fullSizes = {10, 20, 30};
    item.newSizes = {30};
    item.fullCount = 3;
    item.newCount = 1;
    // QString's == treats a null and an empty string as equal, so comparing the items cannot tell
    // the two apart. The isNull() check in the loop does that.
    for (const QString& name : {QString(), QString("")}) {
        item.name = name;
        ContentItem back;
        back.anchor = 99;
        ASSERT_TRUE(readBack(written(item), back));
        EXPECT_EQ(back, item);  // the anchor read replaces the old one
        EXPECT_EQ(back.name.isNull(), name.isNull());
    }
}

// The old log (this item's) merged with a new one (the other item's).
TEST(ContentArtistItem, TransferLogMerges)
{
    struct Case {
        const char* what;
        ContentArtistItem::TransferLog oldLog;
        ContentArtistItem::TransferLog newLog;
        ContentArtistItem::TransferLog expected;
    };
    // The new log decides which albums and tracks remain, and the old one adds its true flags to
    // them. In the third row track 11 is true from the old log, 12 is true from the new one, and
    // 13 goes although it was true. Where the new log is empty, as a whole or for one album, the
    // old entries stand in.
    const Case cases[] = {
        {"empty old log takes the new one unchanged",
         {},
         {{id(1), TrackLog{{id(11), true}}}},
         {{id(1), TrackLog{{id(11), true}}}}},
        {"empty new log keeps the old one, albums the content lost included",
         {{id(9), TrackLog{{id(91), true}}}},
         {},
         {{id(9), TrackLog{{id(91), true}}}}},
        {"true in either log wins; a track only the old log had is lost",
         {{id(1), TrackLog{{id(11), true}, {id(12), false}, {id(13), true}}}},
         {{id(1), TrackLog{{id(11), false}, {id(12), true}}}},
         {{id(1), TrackLog{{id(11), true}, {id(12), true}}}}},
        {"an album empty in the new log takes the old tracks; an album only the old log had is gone",
         {{id(1), TrackLog{{id(11), true}}}, {id(2), TrackLog{{id(21), true}}}},
         {{id(1), TrackLog{}}},
         {{id(1), TrackLog{{id(11), true}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentArtistItem oldItem = twoAlbums();
        ContentArtistItem newItem = twoAlbums();
        oldItem.setTransferLog(c.oldLog);
        newItem.setTransferLog(c.newLog);
        oldItem = newItem;  // assignment merges
        EXPECT_EQ(oldItem.transferLog(), c.expected);
    }
}

TEST(ContentArtistItem, SyncAlbumLogComparesOnlyTheTrackCount)
{
    ContentArtistItem item = twoAlbums();
    item.setAlbumTransferred(id(2), true);  // log of album 2: 21, 22 true
    item.syncAlbumLog(id(2));
    EXPECT_EQ(item.transferLog().value(id(2)), (TrackLog{{id(21), true}, {id(22), true}}));

    // Same count, other ids: left as it is.
    ContentArtistItem::AlbumContent content = item.albumContent();
    // Two tracks against two logged flags: the counts agree, so the log keeps naming 21 and 22
    // although the content now has 23 and 24.
    content.replace(id(2), TrackSizes{{id(23), 1}, {id(24), 2}});
    item.setContent("Artist", id(100), item.albumIds(), item.albumNames(), content);
    item.syncAlbumLog(id(2));
    EXPECT_EQ(item.transferLog().value(id(2)), (TrackLog{{id(21), true}, {id(22), true}}));

    // Another count: rebuilt from the content, known values kept.
    content.replace(id(2), TrackSizes{{id(21), 1}, {id(25), 2}, {id(26), 3}});
    item.setContent("Artist", id(100), item.albumIds(), item.albumNames(), content);
    // Three tracks against two flags forces the rebuild: 21 keeps its true, 22 is dropped with the
    // content, and 25 and 26 start as false.
    item.syncAlbumLog(id(2));
    EXPECT_EQ(item.transferLog().value(id(2)), (TrackLog{{id(21), true}, {id(25), false}, {id(26), false}}));

    item.syncAlbumLog(id(77));  // not an album of the artist
    EXPECT_FALSE(item.transferLog().contains(id(77)));
}

TEST(ContentArtistItem, UpdateTrackTransferredStatusTakesOnlyItsOwnTracks)
{
    struct Case {
        const char* what;
        QList<QUuid> ids;
        QList<QUuid> left;
        int untransferredAlbum1;
        int untransferredAlbum2;
    };
    const Case cases[] = {
        {"tracks of two albums", {id(12), id(22), id(11)}, {}, 1, 1},
        {"unknown ids stay and change nothing", {id(98), id(99)}, {id(98), id(99)}, 3, 2},
        {"mixed", {id(98), id(21), id(13)}, {id(98)}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentArtistItem item = twoAlbums();
        // The call removes the ids it recognises from the list it is given, so each row works on a
        // copy. In the mixed row 13 and 21 are taken, which leaves 98 in the list, two open tracks
        // in album 1 and one in album 2.
        QList<QUuid> ids = c.ids;
        item.updateTrackTransferredStatus(ids);
        EXPECT_EQ(ids, c.left);
        EXPECT_EQ(item.untransferredTrackCount(0), c.untransferredAlbum1);
        EXPECT_EQ(item.untransferredTrackCount(1), c.untransferredAlbum2);
    }
}

TEST(ContentArtistItem, AlbumAccessorsAndUntransferredAmounts)
{
    ContentArtistItem item = twoAlbums();
    // An index outside the album list, below or above, gives an empty name or a null id.
    EXPECT_EQ(item.albumName(-1), QString());
    EXPECT_EQ(item.albumId(2), QUuid());
    EXPECT_EQ(item.albumName(1), "Two");

    // No log entry: every track counts.
    EXPECT_EQ(item.untransferredTrackCount(0), 3);
    EXPECT_EQ(item.untransferredTracksSize(0), 600u);
    EXPECT_EQ(item.untransferredTrackCount(5), 0);

    QList<QUuid> tracks{id(12)};
    item.updateTrackTransferredStatus(tracks);
    // Track 12 with its 200 is now marked, so 600 - 200 = 400 remain.
    EXPECT_EQ(item.untransferredTracksSize(0), 400u);

    QList<QUuid> ids;
    QList<quint64> sizes;
    EXPECT_TRUE(item.collectUntransferredTracks(id(1), ids, sizes));
    QList<QUuid> expected{id(11), id(13)};
    // The ids come back in key order, and id(13) sorts before id(11).
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(item.collectUntransferredTracks(id(77), ids, sizes));

    int count = 0;
    quint64 size = 0;
    EXPECT_TRUE(item.addUntransferredAmount(id(2), count, size));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 30u);
    EXPECT_FALSE(item.addUntransferredAmount(id(77), count, size));

    item.setAlbumTransferred(id(2), true);
    ids.clear();
    // False also means a known album with nothing left to transfer, not just an unknown id as
    // above.
    EXPECT_FALSE(item.collectUntransferredTracks(id(2), ids, sizes));
}

TEST(ContentArtistItem, MapsAreWrittenLargestKeyFirstAndReadWithEqualKeysKept)
{
    ContentArtistItem item = twoAlbums();
    const QByteArray bytes = written(item);
    // Album content count follows name, id, album ids and names.
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_6);
    QString name;
    QUuid artist;
    quint32 n = 0;
    in >> name >> artist >> n;
    // A QUuid takes 16 bytes in the stream, so this steps over the album ids without decoding
    // them.
    in.skipRawData(int(n) * 16);
    in >> n;
    for (quint32 i = 0; i < n; ++i)
        in >> name;
    quint32 albums = 0;
    QUuid first;
    in >> albums >> first;
    EXPECT_EQ(albums, 2u);
    EXPECT_EQ(first, std::max(id(1), id(2)));

    ContentArtistItem back;
    ASSERT_TRUE(readBack(bytes, back));
    EXPECT_EQ(back.albumContent(), item.albumContent());
    EXPECT_EQ(written(back), bytes);

    // A key twice: both entries kept, and written back as they came.
    ContentArtistItem::AlbumContent twice = item.albumContent();
    twice.insert(id(1), TrackSizes{{id(14), 5}});
    item.setContent("Artist", id(100), item.albumIds(), item.albumNames(), twice);
    const QByteArray withDuplicate = written(item);
    // The same object is read into again. Two entries for id(1), not three, show that reading
    // replaces the earlier content. Comparing the bytes afterwards also covers the order of the
    // equal keys, which count() cannot show.
    ASSERT_TRUE(readBack(withDuplicate, back));
    EXPECT_EQ(back.albumContent().count(id(1)), 2);
    EXPECT_EQ(written(back), withDuplicate);
}

TEST(ContentArtistItem, HostileCountsFailBeforeAnythingIsAllocated)
{
    const QByteArray good = written(twoAlbums());
    // The name begins at offset 0 with a four-byte length in bytes, followed by the 12 bytes of
    // "Artist" in UTF-16. An odd length such as 3 would therefore split a character. After the 16
    // bytes of the artist's id, the album id count sits at 4 + 12 + 16 = 32.
    const struct {
        const char* what;
        int offset;  // where four bytes are overwritten
        quint32 value;
    } cases[] = {
        {"name length past the end", 0, 0x7FFFFFF0},
        {"odd name length", 0, 3},
        {"album id count past the end", 4 + 12 + 16, 0x10000000},
        {"album id count past the cap", 4 + 12 + 16, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = good;
        // QDataStream writes integers big-endian by default, so the replacement must be in that
        // order to be read as the intended value.
        const quint32 be = qToBigEndian(c.value);
        memcpy(bad.data() + c.offset, &be, 4);
        ContentArtistItem back;
        QDataStream::Status status = QDataStream::Ok;
        EXPECT_FALSE(readBack(bad, back, &status));
        EXPECT_NE(status, QDataStream::Ok);
    }
    // Cuts the data at each length from 0 to one byte short of the whole. No shorter prefix may
    // pass as a complete item.
    for (qsizetype cut = 0; cut < good.size(); ++cut) {
        ContentArtistItem back;
        EXPECT_FALSE(readBack(good.left(cut), back)) << cut;
    }
}
