// Lengths read from a saved form are checked before room is made for them:
// a stream is never asked for a block it cannot hold, whatever the build
// measures of the heap.
#include "KxString.h"
#include "KxVariant.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

using namespace KxTest;

namespace {

// A buffer stream that knows what it holds and counts the reads of more than
// a length field (a block read), whichever way they come.
class BlockReadCounter : public CKxBufferStreamer {
public:
    // Reads `bytes`, which the caller keeps alive.
    explicit BlockReadCounter(Bytes& bytes) : CKxBufferStreamer(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
    Kx::Result Read(uint32_t* len, void* dst) override
    {
        if (*len > 4)
            ++blockReads;
        return CKxBufferStreamer::Read(len, dst);
    }
    Kx::Result ReadBytes(uint32_t len, void* dst) override
    {
        if (len > 4)
            ++blockReads;
        return CKxBufferStreamer::ReadBytes(len, dst);
    }
    Kx::Result ReadUInt64(uint64_t* v) override
    {
        ++blockReads;
        return CKxBufferStreamer::ReadUInt64(v);
    }
    int blockReads = 0;
};

} // namespace

TEST(LoadBounds, VariantLengthBeyondTheStreamIsRefusedUnread)
{
    const struct {
        const char* name;
        const char* form;
    } cases[] = {
        {"one past the end", "20 09 00 00 00 01 02 03 04 05 06 07 08"},
        {"all ones", "20 FF FF FF FF 01 02 03 04 05 06 07 08"},
        {"256 MiB", "20 00 00 00 10 01 02 03 04 05 06 07 08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes form = Hex(c.form);
        BlockReadCounter stream(form);
        CKxPtr<CKxVariant> v(new CKxVariant);
        EXPECT_EQ(v->Load(&stream), Kx::EKX_BUFFER_TOO_SMALL);
        EXPECT_EQ(stream.blockReads, 0) << "the block was asked for";
        EXPECT_EQ(v->GetLength(), 0u);
    }
    // The same form with its whole block loads.
    Bytes form = Hex("20 08 00 00 00 01 02 03 04 05 06 07 08");
    BlockReadCounter whole(form);
    CKxPtr<CKxVariant> v(new CKxVariant);
    ASSERT_EQ(v->Load(&whole), Kx::KX_OK);
    EXPECT_EQ(v->GetLength(), 8u);
    EXPECT_EQ(whole.blockReads, 1);
}

TEST(LoadBounds, StringUnitCapHoldsOnAStreamOfUnknownSize)
{
    // One unit over the cap, below the general load limit: only the string's
    // own cap refuses it, before anything is read or allocated.
    const uint32_t bytes = (Kx::kMaxStringUnits + 1) * 2;
    PipeLikeStream pipe(B({static_cast<int>(bytes & 0xFF), static_cast<int>((bytes >> 8) & 0xFF),
                           static_cast<int>((bytes >> 16) & 0xFF), static_cast<int>(bytes >> 24), 0x61, 0}));
    CKxPtr<CKxString> s(new CKxString(u"old"));
    EXPECT_EQ(s->Load(&pipe), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(pipe.overReads, 0);
    EXPECT_EQ(s->GetLength(), 0u);
}
