/*
 * Checks a bounds-checked reader over a byte vector: fields in both byte orders, seeks, skips,
 * views, blocks and sub-cursors. The tests lay a cursor over a few known bytes and compare values,
 * position and the Ok flag after calls that fit and calls that do not. A call that does not fit
 * leaves the position where it was and turns Ok off for good, so later calls on that cursor fail
 * too.
 */
#include "KxByteCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Kx::Parsers;

TEST(ByteCursor, ReadsFieldsInBothByteOrders)
{
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    KxByteCursor c(bytes);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint8_t u8 = 0;
    ASSERT_TRUE(c.ReadU16LE(&u16));
    EXPECT_EQ(u16, 0x0201);
    ASSERT_TRUE(c.ReadU16BE(&u16));
    EXPECT_EQ(u16, 0x0304);
    // Two 16-bit reads have taken four bytes, so this takes 05 06 07 and leaves the top byte of
    // the 32-bit result zero.
    ASSERT_TRUE(c.ReadU24BE(&u32));
    EXPECT_EQ(u32, 0x050607u);
    ASSERT_TRUE(c.Seek(0));
    ASSERT_TRUE(c.ReadU32BE(&u32));
    EXPECT_EQ(u32, 0x01020304u);
    ASSERT_TRUE(c.ReadU32LE(&u32));
    EXPECT_EQ(u32, 0x08070605u);
    ASSERT_TRUE(c.ReadU8(&u8));
    EXPECT_EQ(u8, 9);
    // Offset 1 is the last from which eight of the nine bytes remain, so the read ends exactly at
    // the end.
    ASSERT_TRUE(c.Seek(1));
    ASSERT_TRUE(c.ReadU64BE(&u64));
    EXPECT_EQ(u64, 0x0203040506070809ull);
    ASSERT_TRUE(c.Seek(0));
    ASSERT_TRUE(c.ReadU64LE(&u64));
    EXPECT_EQ(u64, 0x0807060504030201ull);
    EXPECT_TRUE(c.Ok());
}

TEST(ByteCursor, AShortFieldTakesNothingAndMarksTheCursorFailed)
{
    const std::vector<uint8_t> bytes = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char* name;
        bool (*read)(KxByteCursor&);
    };
    // For u32, u64 and block the lambda also returns true when a failed call changed its output,
    // so one EXPECT_FALSE covers both mistakes. A length of 4 is one more than the three bytes
    // there are.
    const Case cases[] = {
        {"u32", [](KxByteCursor& c) { uint32_t v = 7; return c.ReadU32LE(&v) || v != 7; }},
        {"u64", [](KxByteCursor& c) { uint64_t v = 7; return c.ReadU64BE(&v) || v != 7; }},
        {"bytes", [](KxByteCursor& c) { uint8_t d[4]; return c.ReadBytes(d, 4); }},
        {"skip", [](KxByteCursor& c) { return c.Skip(4); }},
        {"skip wraps", [](KxByteCursor& c) { return c.Skip(UINT64_MAX); }},
        {"seek", [](KxByteCursor& c) { return c.Seek(4); }},
        {"view", [](KxByteCursor& c) { const uint8_t* p = nullptr; return c.View(UINT64_MAX - 1, &p); }},
        {"block", [](KxByteCursor& c) { std::vector<uint8_t> v; return c.ReadBlock(4, &v) || !v.empty(); }},
        {"sub", [](KxByteCursor& c) { return c.Sub(4).Ok(); }},
    };
    for (const Case& k : cases) {
        KxByteCursor c(bytes);
        ASSERT_TRUE(c.Skip(0));
        EXPECT_FALSE(k.read(c)) << k.name;
        EXPECT_FALSE(c.Ok()) << k.name;
        EXPECT_EQ(c.Position(), 0u) << k.name;
    }
    // After one byte is taken, the remaining two do not make a 32-bit field.
    KxByteCursor c(bytes);
    uint8_t first = 0;
    uint32_t rest = 0;
    ASSERT_TRUE(c.ReadU8(&first));
    EXPECT_FALSE(c.ReadU32BE(&rest));
    EXPECT_EQ(c.Position(), 1u);
    EXPECT_EQ(c.Remaining(), 2u);
}

TEST(ByteCursor, ABlockAboveItsCapIsRefusedBeforeAnyAllocation)
{
    const std::vector<uint8_t> bytes(100, 0x5A);
    KxByteCursor c(bytes);
    std::vector<uint8_t> out;
    // All 100 bytes are there, so only the cap of 49 can refuse these 50.
    EXPECT_FALSE(c.ReadBlock(50, &out, 49));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(c.Ok());
    KxByteCursor d(bytes);
    ASSERT_TRUE(d.ReadBlock(50, &out, 50));
    EXPECT_EQ(out.size(), 50u);
    std::string text;
    EXPECT_FALSE(d.ReadString(kMaxBlock + 1, &text));
    KxByteCursor sub = KxByteCursor(bytes).Sub(10);
    EXPECT_EQ(sub.Size(), 10u);
    // The parent holds 100 bytes; it is the sub-cursor's own end at 10 that stops a skip of 11.
    EXPECT_FALSE(sub.Skip(11));
}

TEST(ByteCursor, OffsetSumsThatOverflowAreRefused)
{
    uint64_t out = 5;
    // The sum would wrap to 0; the refused call must leave the 5 in place.
    EXPECT_FALSE(AddOffsets(UINT64_MAX, 1, &out));
    EXPECT_EQ(out, 5u);
    EXPECT_TRUE(AddOffsets(UINT64_MAX - 1, 1, &out));
    EXPECT_EQ(out, UINT64_MAX);
}

TEST(ByteCursor, AFailedCursorStaysFailedAndReadsNothingMore)
{
    // A 32-bit field that does not fit, then fields that would: none of them
    // may be read from where the short one left off.
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
    KxByteCursor c(bytes);
    uint32_t u32 = 0;
    ASSERT_TRUE(c.ReadU32BE(&u32));
    uint64_t u64 = 0;
    EXPECT_FALSE(c.ReadU64LE(&u64));
    uint8_t u8 = 0x77;
    // One byte is left and would fit, so the refusal comes from the earlier failure alone.
    EXPECT_FALSE(c.ReadU8(&u8));
    EXPECT_EQ(u8, 0x77);
    EXPECT_FALSE(c.Skip(0));
    EXPECT_FALSE(c.Sub(1).Ok());
    const uint8_t* view = nullptr;
    EXPECT_FALSE(c.View(1, &view));
    EXPECT_FALSE(c.Seek(0));
    EXPECT_EQ(c.Position(), 4u);
    EXPECT_FALSE(c.Ok());
}
