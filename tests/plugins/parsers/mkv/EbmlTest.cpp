// EBML coding: element headers with their length checks, size fields at
// every length, floats, the Void filler, the checksum and the Info rebuild.
#include "KxMatroska.h"
#include "MkvTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kx::Parsers;
using namespace MkvTest;

namespace {

// Checks the coding of EBML elements by table-driven tests: each builds input as char strings with
// the MkvTest helpers, calls one coding function, and compares the result with bytes or values
// written out by hand. Where the exact encoding is not spelled out, as for padded sizes, Voids and
// placed elements, the output is read back through ReadEbmlHeader, so a fault in that reader also
// shows in those tests. The pointer helper here gives a view into its argument, which must outlive
// the call using it. The tests share no state and can run in any order.
const uint8_t* U8(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

} // namespace

TEST(Ebml, HeaderReadsIdsAndSizesAndRefusesWhatHasNoValidLength)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        uint32_t id;
        uint64_t size;
        bool unknown;
        size_t length;
    };
    // The byte counts are explicit because several literals hold zero bytes, which would otherwise
    // end them. The first byte's leading zeros give a field's length: 0x40 0x80 is a two-byte size
    // whose marker bit is dropped, leaving 128, while an ID keeps its marker. A size with all
    // value bits set means unknown, yet the number itself is still reported (0xFF gives 127). IDs
    // stop at four bytes and sizes at eight, so a first byte of 0x08 in an ID or 0x00 in a size is
    // refused.
    const Case cases[] = {
        {"four-byte id", Bytes("\x1A\x45\xDF\xA3\x84", 5), true, kEbmlMagic, 4, false, 5},
        {"two-byte size", Bytes("\x7B\xA9\x40\x80", 4), true, kMkvTitle, 128, false, 4},
        {"one-byte all ones", Bytes("\xEC\xFF", 2), true, kMkvVoid, 127, true, 2},
        {"eight-byte all ones", Bytes("\xEC\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9), true, kMkvVoid,
         (uint64_t(1) << 56) - 1, true, 9},
        {"2^31 is a size like any", Bytes("\xEC\x08\x80\x00\x00\x00", 6), true, kMkvVoid, uint64_t(1) << 31, false, 6},
        {"5 GiB", Bytes("\xEC\x09\x40\x00\x00\x00", 6), true, kMkvVoid, 5ull << 30, false, 6},
        {"size field longer than 8 bytes", Bytes("\xEC\x00\x80\x00\x00\x00\x00\x00\x00\x00", 10), false, 0, 0, false, 0},
        {"id without a length", Bytes("\x00\x81", 2), false, 0, 0, false, 0},
        {"five-byte id", Bytes("\x08\x11\x22\x33\x44\x81", 6), false, 0, 0, false, 0},
        {"size cut short", Bytes("\xEC\x41", 2), false, 0, 0, false, 0},
        {"id only", Bytes("\x1A\x45\xDF\xA3", 4), false, 0, 0, false, 0},
        {"nothing", Bytes(), false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EbmlHeader h;
        ASSERT_EQ(ReadEbmlHeader(U8(c.bytes), c.bytes.size(), &h), c.ok);
        // After a refusal the header's fields are not looked at; the zeros in those rows are
        // fillers.
        if (!c.ok)
            continue;
        EXPECT_EQ(h.id, c.id);
        EXPECT_EQ(h.size, c.size);
        EXPECT_EQ(h.unknownSize, c.unknown);
        EXPECT_EQ(h.Length(), c.length);
    }
}

TEST(Ebml, SizeFieldsRoundTripAtEveryLengthAndNeverUseAllOnes)
{
    struct Case {
        uint64_t value;
        Bytes shortest;
    };
    // The values sit on both sides of each length's limit. One byte has seven value bits, but 127
    // would be 0xFF, the unknown size, so 126 is the last to fit and 127 becomes 0x40 0x7F.
    // Likewise 16383 goes to three bytes.
    const Case cases[] = {
        {0, Bytes("\x80", 1)},          {126, Bytes("\xFE", 1)},           {127, Bytes("\x40\x7F", 2)},
        {255, Bytes("\x40\xFF", 2)},    {16382, Bytes("\x7F\xFE", 2)},     {16383, Bytes("\x20\x3F\xFF", 3)},
        {65535, Bytes("\x20\xFF\xFF", 3)}, {(uint64_t(1) << 56) - 2, Bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Size(c.value), c.shortest);
        // Lengths above the shortest must also work, since a writer pads a size field to fill a
        // gap or to keep its width.
        for (unsigned length = VintLengthFor(c.value); length <= 8; ++length) {
            const Bytes b = Id(kMkvVoid) + Size(c.value, length);
            EbmlHeader h;
            ASSERT_TRUE(ReadEbmlHeader(U8(b), b.size(), &h));
            EXPECT_EQ(h.size, c.value);
            EXPECT_EQ(h.sizeLength, length);
            EXPECT_FALSE(h.unknownSize);
        }
    }
    uint8_t field[8];
    // The first three would come out as all ones at the length asked for, and the fourth asks for
    // more than eight bytes. When no length can hold the value, VintLengthFor answers 0.
    EXPECT_FALSE(EncodeVint(127, 1, field));
    EXPECT_FALSE(EncodeVint(16383, 2, field));
    EXPECT_FALSE(EncodeVint((uint64_t(1) << 56) - 1, 8, field));
    EXPECT_FALSE(EncodeVint(1, 9, field));
    EXPECT_EQ(VintLengthFor((uint64_t(1) << 56) - 1), 0u);
}

TEST(Ebml, FloatsReadAsDoubleOrSingleAndOddValuesAsZero)
{
    // Dropping three bytes, a two-byte ID and a one-byte size, leaves the bare big-endian number
    // that ReadEbmlFloat takes.
    const auto f8 = [](double v) { return Float8(kMkvDuration, v).substr(3); };
    const auto f4 = [](float v) { return Float4(kMkvDuration, v).substr(3); };
    struct Case {
        const char* name;
        Bytes data;
        float expected;
    };
    // The data's length picks the format: 8 bytes a double, 4 a single, and the other lengths
    // tried here give 0. Negative, infinite and NaN values also become 0, so callers get a finite
    // number that is not below zero.
    const Case cases[] = {
        {"double", f8(5000.0), 5000.0f},
        {"single", f4(29.97f), 29.97f},
        {"rounded to 5 places", f8(44099.999999999), 44100.0f},
        {"negative double", f8(-1.5), 0.0f},
        {"not a number", f8(std::numeric_limits<double>::quiet_NaN()), 0.0f},
        {"infinite", f4(std::numeric_limits<float>::infinity()), 0.0f},
        {"three bytes", Bytes("\x40\x00\x00", 3), 0.0f},
        {"empty", Bytes(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEbmlFloat(U8(c.data), c.data.size()), c.expected);
    }
}

TEST(Ebml, VoidFillsExactlyTheRoomItIsGiven)
{
    // The totals surround the points where the size field must grow. 128 is 1 + 1 + 126, but 129
    // would need the reserved 127 in one byte, so it becomes 1 + 2 + 126, a longer field than 126
    // needs. 16386 does the same one step up: 1 + 3 + 16382.
    for (uint64_t total : {2ull, 3ull, 128ull, 129ull, 130ull, 16385ull, 16386ull, 16387ull, 1ull << 21}) {
        SCOPED_TRACE(total);
        const Bytes v = Void(size_t(total));
        ASSERT_EQ(v.size(), total);
        EbmlHeader h;
        ASSERT_TRUE(ReadEbmlHeader(U8(v), v.size(), &h));
        EXPECT_EQ(h.id, kMkvVoid);
        EXPECT_EQ(h.Length() + h.size, total);
    }
    // A Void needs at least an ID byte and a size byte, so one byte of room cannot be filled.
    EXPECT_TRUE(EbmlVoid(1).empty());
}

TEST(Ebml, ChecksumIsTheZlibOne)
{
    // These nine digits are the customary check input for CRC-32, with a published result; a wrong
    // polynomial, bit order or final inversion would change it.
    const Bytes check = "123456789";
    EXPECT_EQ(EbmlCrc32(U8(check), check.size()), 0xCBF43926u);
}

TEST(Ebml, InfoRebuildSwapsTheTitleAndKeepsEverythingElse)
{
    const Bytes scale = UInt(kMkvTimecodeScale, 1000000);
    const Bytes duration = Float8(kMkvDuration, 2000.0);
    const Bytes oldTitle = El(kMkvTitle, "Four");
    const Bytes muxer = El(0x4D80, "muxer");
    struct Case {
        const char* name;
        Bytes info;
        MkvTitleEdit edit;
        std::string title;
        Bytes expected;
    };
    // A new title goes after the other children, which keep their bytes and order. Just the first
    // old title is taken out, so a second one survives. Sizes count UTF-8 bytes: two accented
    // letters of two bytes each and a "t" make 5, hence 0x85, and 200 bytes need the two-byte
    // field 0x40 0xC8.
    const Case cases[] = {
        {"replaced, the new one last", scale + oldTitle + duration, MkvTitleEdit::Set, "Abc",
         scale + duration + El(kMkvTitle, "Abc")},
        {"added", scale + duration, MkvTitleEdit::Set, "New", scale + duration + El(kMkvTitle, "New")},
        {"removed", scale + oldTitle + duration, MkvTitleEdit::Remove, "", scale + duration},
        {"only the first goes", oldTitle + muxer + El(kMkvTitle, "Two"), MkvTitleEdit::Remove, "",
         muxer + El(kMkvTitle, "Two")},
        {"size is the UTF-8 length", scale, MkvTitleEdit::Set, "\xC3\xA9t\xC3\xA9",
         scale + Bytes("\x7B\xA9\x85\xC3\xA9t\xC3\xA9", 8)},
        {"a long title takes a longer size field", Bytes(), MkvTitleEdit::Set, std::string(200, 'x'),
         Bytes("\x7B\xA9\x40\xC8", 4) + std::string(200, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        ASSERT_TRUE(RebuildInfo(std::vector<uint8_t>(c.info.begin(), c.info.end()), c.edit, c.title, &out));
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.expected);
    }

    // A damaged Info is not rewritten.
    for (const Bytes& damaged : {scale + Bytes("\x7B\xA9\x90", 3), scale + Bytes(1, '\0'), scale + Bytes("\xEC\xFF", 2)}) {
        // The three inputs are a title claiming 16 bytes with none behind it, a zero byte where an
        // ID should start, and a Void of unknown size. Each follows a valid element, so damage
        // late in the data still refuses the whole rebuild.
        std::vector<uint8_t> out;
        EXPECT_FALSE(RebuildInfo(std::vector<uint8_t>(damaged.begin(), damaged.end()), MkvTitleEdit::Set, "x", &out));
    }

    // A checksum before the children is brought up to date.
    const Bytes rest = scale + oldTitle;
    const Bytes info = El(kMkvCrc32, Bytes(4, '\0')) + rest;
    std::vector<uint8_t> out;
    ASSERT_TRUE(RebuildInfo(std::vector<uint8_t>(info.begin(), info.end()), MkvTitleEdit::Set, "Abc", &out));
    const Bytes expectedRest = scale + El(kMkvTitle, "Abc");
    // The checksum covers the children after it, not its own element.
    const uint32_t crc = EbmlCrc32(U8(expectedRest), expectedRest.size());
    // The checksum is stored low byte first, unlike EBML's big-endian numbers, and its element
    // stays in front.
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              El(kMkvCrc32, Bytes{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)}) + expectedRest);
}

TEST(Ebml, SeekHeadEntriesForInfoArePointedElsewhere)
{
    // The position is passed as raw bytes so that a case can choose the width of the field,
    // leading zeros included.
    const auto seek = [](uint32_t id, const Bytes& position) {
        return El(kMkvSeek, El(kMkvSeekId, Id(id)) + El(kMkvSeekPosition, position));
    };
    const Bytes tracks = seek(kMkvTracks, Bytes("\x01\x00", 2));
    struct Case {
        const char* name;
        Bytes data;
        // Without a value, all entries for Info are changed; with one, just those holding that
        // position.
        std::optional<uint64_t> from;
        uint64_t to;
        bool add;
        // The number of entries changed or added, or -1 when the data does not parse.
        int answer;
        Bytes expected;
    };
    // A position is rewritten in its old width if it fits, otherwise in as many bytes as it needs:
    // 0x12345 turns a one-byte field into three. Entries for other elements stay untouched, and an
    // added entry goes last. Damage gives -1 even when adding is allowed.
    const Case cases[] = {
        {"the field keeps its width", tracks + seek(kMkvInfo, Bytes("\x00\x40", 2)), std::nullopt, 0x1234, false, 1,
         tracks + seek(kMkvInfo, Bytes("\x12\x34", 2))},
        {"a narrow field widens", seek(kMkvInfo, Bytes("\x40", 1)), std::nullopt, 0x12345, false, 1,
         seek(kMkvInfo, Bytes("\x01\x23\x45", 3))},
        {"every entry for Info", seek(kMkvInfo, Bytes("\x40", 1)) + seek(kMkvInfo, Bytes("\x50", 1)), std::nullopt, 7,
         false, 2, seek(kMkvInfo, Bytes("\x07", 1)) + seek(kMkvInfo, Bytes("\x07", 1))},
        {"only the entry that holds `from`", seek(kMkvInfo, Bytes("\x40", 1)) + seek(kMkvInfo, Bytes("\x50", 1)), 0x50,
         7, false, 1, seek(kMkvInfo, Bytes("\x40", 1)) + seek(kMkvInfo, Bytes("\x07", 1))},
        {"none for Info, none added", tracks, std::nullopt, 7, false, 0, tracks},
        {"none for Info, one added", tracks, std::nullopt, 0x300, true, 1, tracks + seek(kMkvInfo, Bytes("\x03\x00", 2))},
        {"damaged", tracks + Bytes("\x4D\xBB\x90", 3), std::nullopt, 7, true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        const std::vector<uint8_t> data(c.data.begin(), c.data.end());
        ASSERT_EQ(RepointInfoEntries(data, c.from, c.to, c.add, &out), c.answer);
        if (c.answer >= 0) {
            EXPECT_EQ(Bytes(out.begin(), out.end()), c.expected);
        }
    }

    // A leading checksum follows the change.
    std::vector<uint8_t> withCrc;
    const Bytes crcFirst = El(kMkvCrc32, Bytes(4, '\0')) + seek(kMkvInfo, Bytes("\x40", 1));
    ASSERT_EQ(RepointInfoEntries(std::vector<uint8_t>(crcFirst.begin(), crcFirst.end()), std::nullopt, 0x999, false,
                                 &withCrc),
              1);
    // RepointInfoEntries works on the content alone, so its result is wrapped in a SeekHead before
    // the checksum is tested.
    EXPECT_TRUE(ChecksumHolds(El(kMkvSeekHead, Bytes(withCrc.begin(), withCrc.end())), true));
}

TEST(Ebml, AnElementPlacedInARoomLeavesAVoidOrALongerSizeField)
{
    const std::vector<uint8_t> data(10, 'd');
    struct Case {
        uint64_t room;
        bool fillFirst;
        bool ok;
        size_t elementAt;
        size_t sizeLength;
    };
    // The element alone is 4 + 1 + 10 = 15 bytes.
    const Case cases[] = {
        {14, false, false, 0, 0}, {15, false, true, 0, 1},  {16, false, true, 0, 2},
        {17, false, true, 0, 1},  {17, true, true, 2, 1},   {40, true, true, 25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << (c.fillFirst ? " fill first" : ""));
        std::vector<uint8_t> out;
        // A start value that no case expects, so a position left unset cannot pass for 0.
        uint64_t at = 99;
        ASSERT_EQ(PlaceEbmlElement(kMkvInfo, data, c.room, c.fillFirst, &out, &at), c.ok);
        if (!c.ok)
            continue;
        // The output fills the room exactly, so overwriting the old bytes shifts nothing after
        // them.
        ASSERT_EQ(out.size(), c.room);
        EXPECT_EQ(at, c.elementAt);
        EbmlHeader h;
        ASSERT_TRUE(ReadEbmlHeader(out.data() + at, out.size() - at, &h));
        EXPECT_EQ(h.id, kMkvInfo);
        EXPECT_EQ(h.size, data.size());
        // With a room of 16, one byte is left over, too little for a Void, so the size field grows
        // to two bytes: 4 + 2 + 10. With 17, the two bytes left make an empty Void and the field
        // stays at one.
        EXPECT_EQ(h.sizeLength, c.sizeLength);
        // What is not the element is one Void.
        const size_t voidAt = c.fillFirst ? 0 : h.Length() + data.size();
        // Rooms of 15 and 16 are used up by the element itself and have no Void to check.
        if (out.size() > h.Length() + data.size()) {
            EbmlHeader v;
            ASSERT_TRUE(ReadEbmlHeader(out.data() + voidAt, out.size() - voidAt, &v));
            EXPECT_EQ(v.id, kMkvVoid);
            // With 40 bytes and the fill first, the Void takes 40 - 15 = 25, which is also where
            // the element starts.
            EXPECT_EQ(v.Length() + v.size, out.size() - h.Length() - data.size());
        }
    }
}
