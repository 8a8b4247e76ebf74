/*
 * Pins the hash, the name ids and the Guid type down to their exact bytes. HashBytes64 is checked
 * first, since MakeNameId builds each half of an id from it, and the later tests cover order, text
 * forms, random ids and hashing of Guids. The expected values are literals or are built byte by
 * byte, so a change of byte order shows up even where a round trip would still succeed.
 */
#include "KxGuid.h"
#include "KxIids.h"

#include <gtest/gtest.h>
#include <clocale>
#include <set>
#include <string>
#include <vector>

namespace {
// Writes the bytes in memory order, high digit first, so the expected strings read like a memory
// dump and not like a little-endian number.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
// Relies on a default Guid being all zero, so exactly one byte differs from the null id.
Kx::Guid WithByte(int index, uint8_t value)
{
    Kx::Guid g;
    g.bytes[static_cast<size_t>(index)] = value;
    return g;
}
} // namespace

TEST(HashBytes64, TableSwapsTheTwoMiddleBlocks)
{
    // Entries 128 and 160 pin the swap the test is named for, and the others pin both ends. A
    // table in another order fails here directly and not only as a wrong hash.
    const uint32_t* t = Kx::HashTable();
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x77073096u);
    EXPECT_EQ(t[128], 0xD6D6A3E8u);
    EXPECT_EQ(t[160], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(HashBytes64, GoldenVectors)
{
    struct Case {
        const char* input;
        const char* hex;
    } cases[] = {
        {"abc", "2879aa9325b586a3"},
        {"a", "ce51b53a00000000"},
        {"", "0000000000000000"},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        // The filler shows that all eight bytes are written. For "a" the last four must come out
        // as 00, which stale 0xAA bytes would betray.
        std::memset(out, 0xAA, sizeof out);
        ASSERT_EQ(Kx::HashBytes64(c.input, static_cast<uint32_t>(std::strlen(c.input)), out), Kx::KX_OK);
        EXPECT_EQ(Hex(out, 8), c.hex) << c.input;
    }
}

TEST(HashBytes64, NullDataLeavesOutputAlone)
{
    uint8_t out[8];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(Kx::HashBytes64(nullptr, 3u, out), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(Hex(out, 8), "5a5a5a5a5a5a5a5a");
}

TEST(MakeNameId, GoldenVectorsAndErrors)
{
    // The text is split in two and each half hashed by itself. A single unit serves for both
    // halves, so the id of "a" repeats its first eight bytes. With an odd count the second half
    // takes the extra unit, so "abc" splits into "a" and "bc" and starts with the same eight bytes
    // as "a".
    Kx::Guid id;
    ASSERT_EQ(Kx::MakeNameId(u"abc", &id), Kx::KX_OK);
    EXPECT_EQ(Hex(id.bytes.data(), 16), "ce51b53a51b53a007b26d38326d38300");
    ASSERT_EQ(Kx::MakeNameId(u"a", &id), Kx::KX_OK);
    EXPECT_EQ(Hex(id.bytes.data(), 16), "ce51b53a51b53a00ce51b53a51b53a00");

    Kx::Guid ab;
    ASSERT_EQ(Kx::MakeNameId(u"ab", &ab), Kx::KX_OK);
    Kx::Guid a, b;
    ASSERT_EQ(Kx::MakeNameId(u"a", &a), Kx::KX_OK);
    ASSERT_EQ(Kx::MakeNameId(u"b", &b), Kx::KX_OK);
    EXPECT_EQ(Hex(ab.bytes.data(), 8), Hex(a.bytes.data(), 8));
    EXPECT_EQ(Hex(ab.bytes.data() + 8, 8), Hex(b.bytes.data(), 8));

    // Null and empty names fail with different codes, and neither may write to the output.
    Kx::Guid untouched = WithByte(3, 9);
    EXPECT_EQ(Kx::MakeNameId(nullptr, &untouched), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(Kx::MakeNameId(u"", &untouched), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(untouched, WithByte(3, 9));
}

// Each half hashes its units' bytes low byte first, whatever the units
// hold: spelled out here byte by byte, for units above 0xFF too.
TEST(MakeNameId, HalvesHashTheUnitsLowByteFirst)
{
    struct Case {
        std::u16string text;
        std::vector<uint8_t> first, second;
    };
    // The byte lists also spell out the split: the last text has seven units, three in the first
    // half and four in the second.
    const Case cases[] = {
        {u"\u00e9\u4e2d", {0xe9, 0x00}, {0x2d, 0x4e}},
        {u"a\uffff\u0100", {0x61, 0x00}, {0xff, 0xff, 0x00, 0x01}},
        {u"{1F2E}\u20ac", {0x7b, 0x00, 0x31, 0x00, 0x46, 0x00}, {0x32, 0x00, 0x45, 0x00, 0x7d, 0x00, 0xac, 0x20}},
    };
    for (const Case& c : cases) {
        Kx::Guid id;
        ASSERT_EQ(Kx::MakeNameId(c.text.c_str(), &id), Kx::KX_OK);
        uint8_t low[8], high[8];
        for (int i = 0; i < 8; ++i) {
            // This form of HashBytes64 returns the hash as a number. Shifting by 8 * i takes its
            // low byte first, the order in which the id stores it.
            low[i] = static_cast<uint8_t>(Kx::HashBytes64(c.first.data(), c.first.size()) >> (8 * i));
            high[i] = static_cast<uint8_t>(Kx::HashBytes64(c.second.data(), c.second.size()) >> (8 * i));
        }
        EXPECT_EQ(Hex(id.bytes.data(), 8), Hex(low, 8));
        EXPECT_EQ(Hex(id.bytes.data() + 8, 8), Hex(high, 8));
    }
}

TEST(GuidOrder, HalvesCompareAsUnsignedLittleEndianNumbers)
{
    // The last byte of a half weighs most: 0xFF in byte 0 is 255, while 1 in byte 7 is 2 to the
    // power 56.
    EXPECT_TRUE(WithByte(0, 0xFF) < WithByte(7, 0x01));
    EXPECT_TRUE(WithByte(8, 0xFF) < WithByte(15, 0x01));
    // The first half decides before the second is looked at, so even the largest weight in byte 15
    // loses to a 1 in byte 0.
    EXPECT_TRUE(WithByte(15, 0xFF) < WithByte(0, 0x01));
    EXPECT_FALSE(WithByte(0, 1) < WithByte(0, 1));
    // As a signed number a half with 0x80 on top would be negative and sort first, so this catches
    // a signed comparison.
    EXPECT_TRUE(WithByte(7, 0x80) > WithByte(7, 0x7F));

    const Kx::Guid cat = WithByte(1, 1);
    // Keys order by their Guid first, then by the number, which is unsigned too: 0x80000000 sorts
    // after 1.
    EXPECT_TRUE(Kx::PropKey(cat, 1) < Kx::PropKey(cat, 0x80000000u));
    EXPECT_TRUE(Kx::PropKey(WithByte(0, 1), 0xFFFFFFFFu) < Kx::PropKey(WithByte(0, 2), 0));
    EXPECT_EQ(Kx::PropKey(cat, 16), Kx::PropKey(cat, 16));
    EXPECT_NE(Kx::PropKey(cat, 16), Kx::PropKey(cat, 32));

    Kx::Guid x = WithByte(2, 0x0F);
    x ^= WithByte(2, 0xFF);
    EXPECT_EQ(x, WithByte(2, 0xF0));
}

TEST(FormatObjectId, HexHalves)
{
    // Each half prints as a 16-digit number, so its bytes appear reversed: byte 0 ends the first
    // group and byte 8 ends the second.
    Kx::Guid g;
    g.bytes[0] = 1;
    g.bytes[8] = 0xFF;
    EXPECT_EQ(Kx::FormatObjectId(g), u"0000000000000001-00000000000000ff");
    EXPECT_EQ(Kx::FormatObjectId(Kx::Guid()), u"0000000000000000-0000000000000000");
    EXPECT_EQ(Kx::FormatObjectIdUtf8(Kx::Guid::FromHex("0102030405060708090a0b0c0d0e0f10")),
              "0807060504030201-100f0e0d0c0b0a09");
}

TEST(Guid, BraceFormMatchesMemoryOrder)
{
    // Interface ids appear elsewhere in registry form; both forms are one id.
    struct Case {
        const Kx::Guid& iid;
        const char* braces;
    } cases[] = {
        {IID_IKxString, "{2442b601-a390-1c40-9334-be62247db169}"},
        {IID_IKxDate, "{6bfa4702-66a0-3145-bf3b-293cd3ff8741}"},
        {IID_IKxDateTime, "{d4320512-491f-7349-b2d9-844f3fe902f4}"},
        {IID_IKxArray, "{4c102878-56e6-2b44-97c2-157d9f15e80b}"},
        {IID_IKxData, "{de63743a-1d0f-9a4a-b970-d112730c3b2a}"},
        {IID_IKxVariant, "{a88b2569-3aad-784a-b424-cbd4ea1ea23e}"},
        {IID_IKxResStream, "{e9054fbf-9a10-3343-b9b0-2e17968a7aa8}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.iid, Kx::Guid::FromString(c.braces)) << c.braces;
        EXPECT_EQ(c.iid.ToString(), c.braces);
    }
    // Text that does not parse yields the null id without any error, so a caller cannot tell it
    // from a null id written out.
    EXPECT_EQ(Kx::Guid::FromString("not a guid"), Kx::Guid());
}

TEST(Guid, InterfaceIdsAreDistinct)
{
    const Kx::Guid all[] = {IID_IKxUnknown, IID_IKxObject, IID_IKxSerialization, IID_IKxSerializationNoRef,
                            IID_IKxString, IID_IKxVariant, IID_IKxListUInt8, IID_IKxListUInt64,
                            IID_IKxDateTimeList, IID_IKxStorageSession, IID_CKxStorageSession,
                            IID_IKxSessionQueue, IID_IWpdRestorePointInt};
    // The set drops equal ids, so a size below that of the array means two interfaces share one.
    std::set<Kx::Guid> seen(std::begin(all), std::end(all));
    EXPECT_EQ(seen.size(), std::size(all));
    EXPECT_EQ(Kx::FormatObjectIdUtf8(IID_IKxUnknown).size(), 33u);
}

TEST(Guid, NewGuidsAreRandomVersion4)
{
    const Kx::Guid a = Kx::NewGuid(), b = Kx::NewGuid();
    EXPECT_NE(a, b);
    // The version sits in the high digit of byte 7 because that 16-bit field is stored low byte
    // first. The top two bits of byte 8 hold the variant, binary 10.
    EXPECT_EQ(a.bytes[7] >> 4, 4);
    EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);
}

TEST(GuidHash, RelatedHalvesStillSpread)
{
    // Ids whose high half is a fixed function of the low half once made every
    // id hash alike, turning hashed indexes into lists.
    std::set<size_t> hashes;
    for (uint64_t i = 1; i <= 1000; ++i) {
        Kx::Guid g;
        // The product wraps at 64 bits, and both halves are stored low byte first.
        const uint64_t low = i, high = i * 0x9E3779B97F4A7C15ull;
        for (int b = 0; b < 8; ++b) {
            g.bytes[static_cast<size_t>(b)] = static_cast<uint8_t>(low >> (8 * b));
            g.bytes[static_cast<size_t>(8 + b)] = static_cast<uint8_t>(high >> (8 * b));
        }
        hashes.insert(Kx::GuidHash()(g));
    }
    // One collision among the 1000 full hash values is enough to fail.
    EXPECT_EQ(hashes.size(), 1000u);
}
