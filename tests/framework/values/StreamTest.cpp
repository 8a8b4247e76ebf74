#include "KxStream.h"

#include <gtest/gtest.h>

TEST(BufferStreamer, FixedBlockBounds)
{
    CKxBufferStreamer s;
    ASSERT_EQ(s.Allocate(4), Kx::KX_OK);
    ASSERT_EQ(s.WriteUInt32(0x01020304), Kx::KX_OK);
    EXPECT_EQ(s.Data()[0], 0x04);
    EXPECT_EQ(s.Data()[3], 0x01);
    EXPECT_EQ(s.WriteUInt8(1), Kx::EKX_BUFFER_TOO_SMALL);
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
    EXPECT_EQ(c.Total(), 12u);
    EXPECT_EQ(c.Writes(), 3u);
    uint32_t size;
    EXPECT_EQ(c.GetSize(&size), Kx::EKX_NOT_SUPPORTED);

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
    ASSERT_EQ(cut.WriteBytes(2, bytes), Kx::KX_OK);
    ASSERT_EQ(cut.WriteBytes(2, bytes + 2), Kx::KX_OK);
    ASSERT_EQ(again.WriteBytes(4, bytes), Kx::KX_OK);
    EXPECT_EQ(whole.Digest(), again.Digest());
    EXPECT_NE(whole.Digest(), cut.Digest());
    // First step: digest = mix(start XOR hash) + 0, the mix being the 64-bit
    // finalizer of MurmurHash3.
    uint64_t x = CKxStreamLenCounter::kDigestStart ^ Kx::HashBytes64(bytes, size_t{4});
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
    x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53ull;
    EXPECT_EQ(whole.Digest(), x ^ (x >> 33));

    CKxStreamLenCounter empty(true);
    ASSERT_EQ(empty.WriteBytes(0, bytes), Kx::KX_OK);
    EXPECT_EQ(empty.Writes(), 1u);
}

TEST(CheckLoadable, RefusesWhatTheStreamCannotHold)
{
    uint8_t block[8] = {};
    CKxBufferStreamer s(block, 8);
    EXPECT_EQ(Kx::CheckLoadable(&s, 4, 2), Kx::KX_OK);
    EXPECT_EQ(Kx::CheckLoadable(&s, 5, 2), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(Kx::CheckLoadable(&s, 0xFFFFFFFFu, 2), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(Kx::CheckLoadable(&s, 1ull << 62, 8), Kx::EKX_BUFFER_TOO_SMALL);
    CKxStreamLenCounter counter;
    EXPECT_EQ(Kx::CheckLoadable(&counter, 1000, 1), Kx::KX_OK);
}
