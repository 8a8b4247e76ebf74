// The Matroska title writer over built files: the new Info takes the room
// of the old one and the Voids around it, so nothing after that room moves
// and the Segment size stays; the seek head follows an Info that moved;
// checksums follow the edit; a damaged file and a failed write leave the
// bytes as they were. (An Info that outgrows this room moves:
// MkvGrowTest.cpp.)
#include "KxAVReaders.h"
#include "MkvTestSupport.h"
#include "TagWriteSupport.h"

#include <gtest/gtest.h>

using namespace Kx::Parsers;
using namespace MkvTest;
using TagWriteTest::FaultyStream;
using TagWriteTest::MemoryStream;
using TagWriteTest::TagObject;

namespace {

// The cluster is 50 bytes long and ends in a block of 40 filler bytes, so a file cut 10 bytes
// before its end still breaks off inside that block.
const Bytes kCluster = El(0x1F43B675, UInt(0xE7, 0) + El(0xA3, Bytes(40, 'c')));
const Bytes kTracks = El(kMkvTracks, El(kMkvTrackEntry, UInt(kMkvTrackType, 2)));
// Where the seek head's Info position field stands in a built file.
const size_t kSeekPositionAt = SegmentData() + 4 + 1 + 2 + 1 + 7 + 3;

struct Built {
    Bytes file;
    size_t roomEnd; // where the bytes that must never move begin
};

// ListsTracksOnly keeps a seek head of the same length but puts the Tracks ID in its entry; None
// leaves the seek head out altogether, so the Info position has nowhere to be recorded.
enum class Head { ListsInfo, ListsTracksOnly, None };

// Seek head, Void of `before` bytes, Info, Void of `after` bytes, tracks, a cluster.
Built Build(const Bytes& infoData, size_t before, size_t after, bool crcHead = false, Head kind = Head::ListsInfo)
{
    // Takes the Info's offset from the Segment's data and gives the finished seek head. The
    // position field is two bytes wide whatever its value, so the length does not depend on the
    // offset.
    const auto head = [&](uint64_t position) {
        if (kind == Head::None)
            return Bytes();
        Bytes h = SeekHead(position);
        // Both IDs are four bytes long, so swapping them leaves the sizes of the enclosing
        // elements right.
        if (kind == Head::ListsTracksOnly)
            h.replace(h.find(Id(kMkvInfo)), 4, Id(kMkvTracks));
        if (crcHead) {
            // The checksum covers what follows the CRC element, so the seek head's own four-byte
            // ID and one-byte size are cut off first. The CRC value is stored low byte first, and
            // its element adds 6 bytes: the head grows from 20 to 26.
            const Bytes entries = h.substr(5);
            const uint32_t crc = EbmlCrc32(reinterpret_cast<const uint8_t*>(entries.data()), entries.size());
            h = El(kMkvSeekHead, El(kMkvCrc32, Bytes{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)}) + entries);
        }
        return h;
    };
    // The Info's offset includes the length of the seek head that records it, so the head is built
    // once with a dummy position just to be measured.
    const size_t headSize = head(0).size();
    const Bytes info = El(kMkvInfo, infoData);
    // With no checksum and a Void of 40 bytes before the Info, the recorded position is 20 + 40 =
    // 60, counted from the Segment's data and not from the start of the file.
    const Bytes body = head(headSize + before) + Void(before) + info + Void(after);
    return {File(body + kTracks + kCluster), SegmentData() + body.size()};
}

// Runs the writer on a memory copy and answers the bytes it left, so a caller can compare them
// with the input even when the write reports failure through `ok`.
Bytes WriteTitle(const Bytes& file, TagObject& o, bool* ok)
{
    CKxPtr<TagWriteTest::BufferStream> stream = MemoryStream(file);
    MKAVParser writer(o.object);
    *ok = writer.Write(o.object, stream);
    return stream->Content();
}

// Reads the title back through the reader, and answers nullopt when the file sets none, which is
// different from an empty title.
std::optional<std::string> TitleOf(const Bytes& file)
{
    auto r = Mp3Test::RunReader<MKAVParser>(file);
    EXPECT_TRUE(r.ok);
    return Mp3Test::TextOf(r.object, kKeyTitle);
}

// The Info element the seek head points at, as the file holds it.
bool SeekHeadFindsInfo(const Bytes& file)
{
    // The two-byte position is big-endian, and the fixed offset holds just for a seek head without
    // a checksum. With nothing between head and Info the field reads 00 14, which is 20.
    const size_t position = (uint8_t(file[kSeekPositionAt]) << 8) | uint8_t(file[kSeekPositionAt + 1]);
    return file.compare(SegmentData() + position, 4, Id(kMkvInfo)) == 0;
}

} // namespace

TEST(MkvWriter, TheNewTitleStaysInsideTheRoomAroundInfo)
{
    // A scale of 1000000 ns makes one tick a millisecond, so the duration of 2000 ticks must still
    // read as 2000 after the edit. This shows that the Info's other children survive.
    const Bytes rest = UInt(kMkvTimecodeScale, 1000000) + Float8(kMkvDuration, 2000.0);
    struct Case {
        const char* name;
        size_t before, after;
        std::u16string title;
        bool ok;
        std::string expected;
        Head head = Head::ListsInfo;
    };
    // "A much longer title" needs 15 bytes more than "Four". The twenty-character title needs 16,
    // which neither 12-byte Void can give alone. "Ab" frees two bytes, exactly the smallest Void:
    // one ID byte and one size byte. The non-ASCII title has 6 UTF-16 units but takes 12 bytes.
    const Case cases[] = {
        {"longer, into the Void after", 0, 40, u"A much longer title", true, "A much longer title"},
        {"longer, into the Void before", 40, 0, u"A much longer title", true, "A much longer title"},
        {"longer, into both", 12, 12, u"A title twenty long!", true, "A title twenty long!"},
        {"shorter, a Void fills the rest", 0, 0, u"Ab", true, "Ab"},
        {"non-ASCII, sized in UTF-8 bytes", 0, 16, u"\u00e9t\u00e9 \u65e5\u672c", true, "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"in place without a seek head", 0, 40, u"A much longer title", true, "A much longer title", Head::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = Build(rest + El(kMkvTitle, "Four"), c.before, c.after, false, c.head);
        TagObject o;
        // The three lists name the keys added, changed and removed, in that order; here the title
        // counts as changed.
        o.Text(kKeyTitle, c.title).Lists({}, {kKeyTitle}, {});
        bool ok = false;
        const Bytes out = WriteTitle(b.file, o, &ok);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(out, b.file);
            continue;
        }
        EXPECT_EQ(TitleOf(out), c.expected);
        // The size has to match before the substr comparisons below mean anything, hence ASSERT
        // and not EXPECT.
        ASSERT_EQ(out.size(), b.file.size());
        EXPECT_EQ(out.substr(0, SegmentData()), b.file.substr(0, SegmentData())) << "the Segment size field changed";
        EXPECT_EQ(out.substr(b.roomEnd), b.file.substr(b.roomEnd)) << "bytes after the room moved";
        // Without a seek head the bytes at the position field's offset belong to something else,
        // so the check is left out.
        if (c.head == Head::ListsInfo) {
            EXPECT_TRUE(SeekHeadFindsInfo(out));
        }
        auto r = Mp3Test::RunReader<MKAVParser>(out);
        EXPECT_EQ(Mp3Test::NumberOf(r.object, kKeyDuration), 2000u);
    }
}

TEST(MkvWriter, AOneByteGapGoesIntoALongerSizeField)
{
    // 100 bytes of Info data, a four-character title among them; "Abc"
    // makes the data 99 bytes, and the byte left over is taken by a
    // two-byte size field: the Info keeps its length.
    const Bytes title = El(kMkvTitle, "Four");
    // The 3 taken off are the filler's own two-byte ID and one-byte size, so the title's 7 bytes
    // and the filler's 93 make 100.
    const Bytes filler = El(0x4D80, Bytes(100 - title.size() - 3, 'm'));
    ASSERT_EQ((title + filler).size(), 100u);
    const Built b = Build(title + filler, 0, 0);
    TagObject o;
    o.Text(kKeyTitle, u"Abc").Lists({}, {kKeyTitle}, {});
    bool ok = false;
    const Bytes out = WriteTitle(b.file, o, &ok);
    ASSERT_TRUE(ok);
    const size_t infoAt = SegmentData() + SeekHead(0).size();
    // 40 63 is 99 in a two-byte size field. The old Info took 4 + 1 + 100 = 105 bytes and the new
    // one takes 4 + 2 + 99, also 105; a single spare byte could not hold a Void, which needs two.
    EXPECT_EQ(out.substr(infoAt, 6), Id(kMkvInfo) + Bytes("\x40\x63", 2));
    // The old title stood before the filler; the new one is expected behind it, after the children
    // that were kept.
    EXPECT_EQ(out.substr(infoAt + 6, 99), filler + El(kMkvTitle, "Abc"));
    EXPECT_EQ(out.substr(b.roomEnd), b.file.substr(b.roomEnd));
}

TEST(MkvWriter, AFileCutShortIsEditedOnlyInsideWhatItHolds)
{
    const Built b = Build(El(kMkvTitle, "Four"), 0, 40);
    // The Void after the Info is the last thing before roomEnd, so its start is found by counting
    // its 40 bytes back.
    const size_t voidAt = b.roomEnd - 40;
    struct Case {
        const char* name;
        size_t cutAt;
        bool ok;
    };
    // In both cases the Segment's size field promises more than the file holds. The second cut
    // leaves 20 bytes of the Void, more than the 15 the title needs, and the write is still
    // refused, because the Void is not whole.
    const Case cases[] = {
        {"cut inside the cluster", b.file.size() - 10, true},
        // The Void after Info is cut: it is no room, and nothing is written past the end.
        {"cut inside the Void after Info", voidAt + 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cut = b.file.substr(0, c.cutAt);
        TagObject o;
        o.Text(kKeyTitle, u"A much longer title").Lists({}, {kKeyTitle}, {});
        bool ok = false;
        const Bytes out = WriteTitle(cut, o, &ok);
        EXPECT_EQ(ok, c.ok);
        ASSERT_EQ(out.size(), cut.size());
        EXPECT_EQ(TitleOf(out), c.ok ? "A much longer title" : "Four");
        if (c.ok)
            EXPECT_EQ(out.substr(b.roomEnd), cut.substr(b.roomEnd));
        else
            EXPECT_EQ(out, cut);
    }
}

TEST(MkvWriter, OnlyATitleChangeWrites)
{
    const Built b = Build(El(kMkvTitle, "Four"), 0, 20);
    const Kx::PropKey other = kKeyArtist;
    struct Case {
        const char* name;
        std::function<void(TagObject&)> setUp;
        bool ok;
        std::optional<std::string> title;
    };
    // The lists decide, not the values: in the first case the object holds the title "X", but just
    // the artist is listed as changed, so the write succeeds and "Four" stays.
    const Case cases[] = {
        {"another key changed", [&](TagObject& o) { o.Text(kKeyTitle, u"X").Lists({}, {other}, {}); }, true, "Four"},
        {"no lists: every value is added", [](TagObject& o) { o.Text(kKeyTitle, u"All"); }, true, "All"},
        {"added", [](TagObject& o) { o.Text(kKeyTitle, u"Added").Lists({kKeyTitle}, {}, {}); }, true, "Added"},
        {"removed", [](TagObject& o) { o.Lists({}, {}, {kKeyTitle}); }, true, std::nullopt},
        {"a title that is not text is written empty",
         [](TagObject& o) { o.Number(kKeyTitle, 7).Lists({}, {kKeyTitle}, {}); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagObject o;
        c.setUp(o);
        bool ok = false;
        const Bytes out = WriteTitle(b.file, o, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(TitleOf(out), c.title);
        // Even a removed title gives no bytes back to the file; its length stays the same.
        EXPECT_EQ(out.size(), b.file.size());
    }

    // Files it cannot or need not touch.
    TagObject o;
    o.Text(kKeyTitle, u"T").Lists({}, {kKeyTitle}, {});
    bool ok = true;
    // The replacement is as long as the four-byte EBML magic, so nothing but the signature differs
    // from a good file.
    const Bytes notEbml = "RIFF" + b.file.substr(4);
    EXPECT_EQ(WriteTitle(notEbml, o, &ok), notEbml);
    EXPECT_FALSE(ok);
    // A file without an Info is no error: the write reports success and changes nothing.
    const Bytes noInfo = File(kTracks + kCluster);
    EXPECT_EQ(WriteTitle(noInfo, o, &ok), noInfo);
    EXPECT_TRUE(ok);
    // The last child is a title ID with size byte 90, which promises 16 bytes where the Info ends.
    // The writer must refuse such an Info, even with a Void of 30 bytes behind it.
    const Bytes damagedInfo = File(El(kMkvInfo, UInt(kMkvTimecodeScale, 1) + Bytes("\x7B\xA9\x90", 3)) + Void(30));
    EXPECT_EQ(WriteTitle(damagedInfo, o, &ok), damagedInfo);
    EXPECT_FALSE(ok);
    // FF is the one-byte unknown size. A cluster of unknown size gives no length to step over, so
    // the Info behind it is not edited and the write fails.
    const Bytes unknownBefore = kEbmlHeader + Id(kMkvSegment) + Bytes("\xFF", 1) + Id(0x1F43B675) + Bytes("\xFF", 1)
                                + El(kMkvInfo, El(kMkvTitle, "x")) + Void(30);
    EXPECT_EQ(WriteTitle(unknownBefore, o, &ok), unknownBefore);
    EXPECT_FALSE(ok);
    MKAVParser writer(o.object);
    EXPECT_FALSE(writer.Write(nullptr, MemoryStream(b.file)));
    EXPECT_FALSE(writer.Write(o.object, nullptr));
}

TEST(MkvWriter, ChecksumsFollowTheEdit)
{
    const Bytes data = El(kMkvTitle, "Four") + UInt(kMkvTimecodeScale, 1000000);
    // The CRC element goes in first with four zero bytes, because RefreshEbmlCrc works out the
    // value over data that already has its place for it.
    const Bytes withCrc = El(kMkvCrc32, Bytes(4, '\0')) + data;
    std::vector<uint8_t> fixed(withCrc.begin(), withCrc.end());
    RefreshEbmlCrc(&fixed);
    // The Info grows into the Void before it: both the seek head and the Info change.
    const Built b = Build(Bytes(fixed.begin(), fixed.end()), 40, 0, true);
    TagObject o;
    o.Text(kKeyTitle, u"A much longer title").Lists({}, {kKeyTitle}, {});
    bool ok = false;
    const Bytes out = WriteTitle(b.file, o, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(TitleOf(out), "A much longer title");
    const size_t headAt = SegmentData();
    // The checksum element adds 1 + 1 + 4 = 6 bytes to the plain seek head of 20. The position
    // field lies behind it and so moves by the same 6.
    const size_t headLength = SeekHead(0).size() + 6;
    // With `required` set, a checksum that the writer dropped fails the test as well as one that
    // is wrong.
    EXPECT_TRUE(ChecksumHolds(out.substr(headAt, headLength), true));
    const size_t position = (uint8_t(out[kSeekPositionAt + 6]) << 8) | uint8_t(out[kSeekPositionAt + 7]);
    // The Info started at 26 + 40 = 66 and must now start at 26, directly behind the seek head.
    EXPECT_EQ(position, headLength);
    EXPECT_TRUE(ChecksumHolds(out.substr(SegmentData() + position), true));
    EXPECT_EQ(out.substr(b.roomEnd), b.file.substr(b.roomEnd));
}

TEST(MkvWriter, AFailedWriteOrFlushLeavesTheBytesAsTheyWere)
{
    // The room is 40 bytes in both rounds. With the Void after it the Info can stay where it is;
    // with the Void before it the Info has to move, and the seek head changes too.
    for (const size_t before : {size_t(0), size_t(40)}) {
        const Built b = Build(El(kMkvTitle, "Four"), before, 40 - before);
        for (bool flush : {false, true}) {
            SCOPED_TRACE(testing::Message() << "before " << before << " flush " << flush);
            TagObject o;
            o.Text(kKeyTitle, u"A much longer title").Lists({}, {kKeyTitle}, {});
            CKxPtr<FaultyStream> stream(new FaultyStream());
            uint32_t n = uint32_t(b.file.size());
            ASSERT_EQ(stream->Write(&n, b.file.data()), Kx::KX_OK);
            // The counter is reset after the file has been put into the stream, so that the setup
            // does not count as one of the writer's own writes.
            stream->writes = 0;
            stream->failWrite = flush ? -1 : 0;
            stream->failFlush = flush;
            MKAVParser writer(o.object);
            EXPECT_FALSE(writer.Write(o.object, stream));
            // When the flush fails the new bytes have already gone to the stream, so the writer
            // has to put the old ones back to pass.
            EXPECT_EQ(stream->Content(), b.file);
        }
    }
}
