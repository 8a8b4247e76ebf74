/*
 * Pins down how the in-memory stream, the counting stream and the load-size check behave at their
 * limits. The memory stream works on a block of fixed size, allocated by itself or handed in, and
 * one position serves both reads and writes, so a test must rewind before it reads back what it
 * wrote. A read or write that does not fit is refused whole and leaves the position alone, while a
 * peek is cut to what is there. The counting stream adds up lengths and, when asked to, also
 * counts the calls and folds them into a digest.
 */
#include "KxStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

TEST(BufferStreamer, FixedBlockBounds)
{
    CKxBufferStreamer s;
    ASSERT_EQ(s.Allocate(4), Kx::KX_OK);
    ASSERT_EQ(s.WriteUInt32(0x01020304), Kx::KX_OK);
    EXPECT_EQ(s.Data()[0], 0x04);
    EXPECT_EQ(s.Data()[3], 0x01);
    // The four bytes filled the block, and a write never grows it, so a fifth byte is refused.
    EXPECT_EQ(s.WriteUInt8(1), Kx::EKX_BUFFER_TOO_SMALL);
    // The write left the position at 4; without this the read would find nothing left.
    s.Rewind();
    uint32_t v = 0;
    ASSERT_EQ(s.ReadUInt32(&v), Kx::KX_OK);
    EXPECT_EQ(v, 0x01020304u);
    uint32_t size = 0;
    EXPECT_EQ(s.GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 4u);
}

TEST(BufferStreamer, ShortReadConsumesNothingAndPeekCuts)
{
    uint8_t block[3] = {1, 2, 3};
    CKxBufferStreamer s(block, 3);
    uint8_t out[5] = {};
    EXPECT_EQ(s.ReadBytes(5, out), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.Position(), 0u);
    // The length goes both ways: 5 is asked for, and 3 comes back as the number of bytes copied.
    uint32_t len = 5;
    EXPECT_EQ(s.Peek(&len, out), Kx::KX_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(s.Position(), 0u);
    uint32_t left = 0;
    EXPECT_EQ(s.GetRemaining(&left), Kx::KX_OK);
    EXPECT_EQ(left, 3u);
}

TEST(BufferStreamer, EmptyAllocation)
{
    CKxBufferStreamer s;
    // Zero bytes is a valid size: the allocation succeeds, every one-byte access then fails, and a
    // write of zero bytes still passes, even from a null source.
    ASSERT_EQ(s.Allocate(0), Kx::KX_OK);
    uint8_t b = 0;
    EXPECT_EQ(s.WriteUInt8(1), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.ReadUInt8(&b), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.WriteBytes(0, nullptr), Kx::KX_OK);
}

TEST(LenCounter, CountsBytesAndWrites)
{
    CKxStreamLenCounter c(true);
    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(c.WriteUInt8(1), Kx::KX_OK);
    ASSERT_EQ(c.WriteUInt32(2), Kx::KX_OK);
    ASSERT_EQ(c.WriteBytes(7, seven), Kx::KX_OK);
    // 1 + 4 + 7 bytes in three calls; a typed write counts as one write, whatever its width.
    EXPECT_EQ(c.Total(), 12u);
    EXPECT_EQ(c.Writes(), 3u);
    uint32_t size;
    EXPECT_EQ(c.GetSize(&size), Kx::EKX_NOT_SUPPORTED);

    // With the flag off the bytes still pass, but the write count stays 0 and the digest keeps its
    // start value.
    CKxStreamLenCounter plain(false);
    ASSERT_EQ(plain.WriteBytes(7, seven), Kx::KX_OK);
    EXPECT_EQ(plain.Writes(), 0u);
    EXPECT_EQ(plain.Digest(), CKxStreamLenCounter::kDigestStart);
}

TEST(LenCounter, DigestDependsOnHowWritesAreCut)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    CKxStreamLenCounter whole(true), cut(true), again(true);
    ASSERT_EQ(whole.WriteBytes(4, bytes), Kx::KX_OK);
    // The same four bytes as in the other two counters, but in two calls of two, so only the
    // cutting can make the digests differ.
    ASSERT_EQ(cut.WriteBytes(2, bytes), Kx::KX_OK);
    ASSERT_EQ(cut.WriteBytes(2, bytes + 2), Kx::KX_OK);
    ASSERT_EQ(again.WriteBytes(4, bytes), Kx::KX_OK);
    EXPECT_EQ(whole.Digest(), again.Digest());
    EXPECT_NE(whole.Digest(), cut.Digest());
    // First step: digest = mix(start XOR hash) + 0, the mix being the 64-bit
    // finalizer of MurmurHash3.
    uint64_t x = CKxStreamLenCounter::kDigestStart ^ Kx::HashBytes64(bytes, size_t{4});
    // The products wrap modulo 2^64, which the mix relies on, so x must stay an unsigned 64-bit
    // value. The last shift and XOR of the mix stand in the expectation below.
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
    x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53ull;
    EXPECT_EQ(whole.Digest(), x ^ (x >> 33));

    CKxStreamLenCounter empty(true);
    // An empty write adds no bytes but is still a write, so it counts.
    ASSERT_EQ(empty.WriteBytes(0, bytes), Kx::KX_OK);
    EXPECT_EQ(empty.Writes(), 1u);
}

TEST(CheckLoadable, RefusesWhatTheStreamCannotHold)
{
    uint8_t block[8] = {};
    CKxBufferStreamer s(block, 8);
    // Count times element size is held against the 8 bytes: 4 * 2 just fits, 5 * 2 = 10 does not.
    EXPECT_EQ(Kx::CheckLoadable(&s, 4, 2), Kx::KX_OK);
    EXPECT_EQ(Kx::CheckLoadable(&s, 5, 2), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(Kx::CheckLoadable(&s, 0xFFFFFFFFu, 2), Kx::EKX_BUFFER_TOO_SMALL);
    // 2^62 * 8 is 2^65, which wraps to 0 in 64 bits; a check that simply multiplied would let this
    // count through.
    EXPECT_EQ(Kx::CheckLoadable(&s, 1ull << 62, 8), Kx::EKX_BUFFER_TOO_SMALL);
    CKxStreamLenCounter counter;
    // A counter cannot tell its size, so there is nothing to hold the count against and the check
    // lets it pass.
    EXPECT_EQ(Kx::CheckLoadable(&counter, 1000, 1), Kx::KX_OK);
}

// Every typed read and write of a buffer stream, one byte short of its width
// and exactly at it, anywhere in the block: short, it fails and moves,
// reads and writes nothing; exact, it moves the little-endian bytes and ends
// at the block's end. A length near 2^32 past a moved position is refused,
// not wrapped round. The block is exactly its size, so that a sanitized
// build sees any byte touched past it.
TEST(BufferStreamer, TypedFieldsStopAtTheBlocksEnd)
{
    struct Field {
        const char* what;
        uint32_t width;
        std::function<Kx::Result(CKxBufferStreamer&, uint8_t*)> read;
        std::function<Kx::Result(CKxBufferStreamer&)> write; // writes bytes 0xA1, 0xA2, ...
    };
    // Puts 0xA1 in the lowest byte, 0xA2 in the next and so on: width 2 gives 0xA2A1, which is
    // saved low byte first as A1 A2, the start of the pattern.
    const auto value = [](uint32_t width) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < width; ++i)
            v |= uint64_t{0xA1u + i} << (8 * i);
        return v;
    };
    const uint8_t pattern[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
    // The write lambdas hold value and pattern by reference, so both must be declared before this
    // table and outlive it.
    const Field fields[] = {
        {"uint8", 1, [](CKxBufferStreamer& s, uint8_t* d) { return s.ReadUInt8(d); },
         [&](CKxBufferStreamer& s) { return s.WriteUInt8(static_cast<uint8_t>(value(1))); }},
        {"uint16", 2, [](CKxBufferStreamer& s, uint8_t* d) {
             uint16_t v;
             std::memcpy(&v, d, 2); // what a read that fails must leave
             const Kx::Result r = s.ReadUInt16(&v);
             std::memcpy(d, &v, 2);
             return r;
         },
         [&](CKxBufferStreamer& s) { return s.WriteUInt16(static_cast<uint16_t>(value(2))); }},
        {"uint32", 4, [](CKxBufferStreamer& s, uint8_t* d) {
             uint32_t v;
             std::memcpy(&v, d, 4); // what a read that fails must leave
             const Kx::Result r = s.ReadUInt32(&v);
             std::memcpy(d, &v, 4);
             return r;
         },
         [&](CKxBufferStreamer& s) { return s.WriteUInt32(static_cast<uint32_t>(value(4))); }},
        {"uint64", 8, [](CKxBufferStreamer& s, uint8_t* d) {
             uint64_t v;
             std::memcpy(&v, d, 8); // what a read that fails must leave
             const Kx::Result r = s.ReadUInt64(&v);
             std::memcpy(d, &v, 8);
             return r;
         },
         [&](CKxBufferStreamer& s) { return s.WriteUInt64(value(8)); }},
        {"3 bytes", 3, [](CKxBufferStreamer& s, uint8_t* d) { return s.ReadBytes(3, d); },
         [&](CKxBufferStreamer& s) { return s.WriteBytes(3, pattern); }},
        {"16 bytes", 16, [](CKxBufferStreamer& s, uint8_t* d) { return s.ReadBytes(16, d); },
         [&](CKxBufferStreamer& s) { return s.WriteBytes(16, pattern); }},
    };
    for (const Field& f : fields) {
        // Offsets 1 and 7 put the wider fields at odd positions, where a stream that assumed
        // alignment would go wrong.
        for (const uint32_t before : {0u, 1u, 7u}) {
            SCOPED_TRACE(std::string(f.what) + " after " + std::to_string(before) + " bytes");
            // For uint32 after 7 bytes this gives blocks of 10 and 11: three bytes left must fail,
            // four must fit.
            for (const uint32_t left : {f.width - 1, f.width}) {
                const bool fits = left == f.width;
                const uint32_t size = before + left;
                // The size is 0 only for uint8 at offset 0 with nothing left; one byte is then
                // allocated, but the stream is still told 0.
                auto block = std::make_unique<uint8_t[]>(size ? size : 1);
                // Neither 0x5C nor the 0xEE used below occurs in the pattern, so a byte from the
                // wrong place or one wrongly overwritten shows up.
                std::memset(block.get(), 0x5C, size);
                std::memcpy(block.get() + before, pattern, left);
                CKxBufferStreamer in(block.get(), size);
                in.SetPosition(before);
                uint8_t got[16];
                std::memset(got, 0xEE, sizeof got);
                EXPECT_EQ(f.read(in, got), fits ? Kx::KX_OK : Kx::EKX_BUFFER_TOO_SMALL);
                EXPECT_EQ(in.Position(), fits ? size : before);
                if (fits) {
                    EXPECT_EQ(std::memcmp(got, pattern, f.width), 0) << "read in the saved byte order";
                } else {
                    EXPECT_EQ(std::count(got, got + f.width, 0xEE), f.width) << "a short read fills nothing";
                }

                // Wipes the pattern left from the read half; otherwise a write that stored nothing
                // would still pass.
                std::memset(block.get(), 0x5C, size);
                CKxBufferStreamer out(block.get(), size);
                out.SetPosition(before);
                EXPECT_EQ(f.write(out), fits ? Kx::KX_OK : Kx::EKX_BUFFER_TOO_SMALL);
                EXPECT_EQ(out.Position(), fits ? size : before);
                for (uint32_t i = 0; i < size; ++i) {
                    // Bytes before the start position must keep the filler even when the write
                    // fits, and all of them must when it does not.
                    const uint8_t want = fits && i >= before ? pattern[i - before] : 0x5C;
                    ASSERT_EQ(block[i], want) << "byte " << i << (fits ? "" : " of a write that did not fit");
                }
            }
        }
    }
    uint8_t block[8] = {};
    CKxBufferStreamer s(block, sizeof block);
    // In 32 bits, 3 plus these lengths wraps to 2, 1 and 0, all within the block, so a bound test
    // that added position and length would accept them.
    s.SetPosition(3);
    EXPECT_EQ(s.ReadBytes(0xFFFFFFFFu, block), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.ReadBytes(0xFFFFFFFEu, nullptr), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.WriteBytes(0xFFFFFFFDu, block), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.Position(), 3u);
}
