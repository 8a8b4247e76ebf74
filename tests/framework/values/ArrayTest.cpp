/*
 * Checks that array and raw-byte values keep their sizes, buffers and saved forms right, including
 * on refused and malformed input. Each test builds fresh objects and compares their bytes with
 * literal ones. An array has two layouts: Saved and LoadFrom go through its own, while the two
 * local helpers pass it through a buffer stream in the variant's. Failure tests look at the state
 * left behind as well as the result code, because callers may go on using an object after a failed
 * call.
 */
#include "KxArray.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KxTest;

namespace {

// Shared by the whole process, so a test that reads it sets it to 0 first; otherwise a repeated
// run would start from the old count.
int g_destroyed = 0;

// Makes destruction visible: the base destructor is virtual, so a delete inside Release reaches
// this one and raises the count.
class CountedData : public CKxData {
public:
    ~CountedData() override { ++g_destroyed; }
};

// The stream gets its room from ArrayVariantFormSize before the save, so the size calculation is
// exercised together with the writer. The result is a copy, as the stream ends with this function.
Bytes VariantForm(IKxArray* a)
{
    CKxBufferStreamer s;
    EXPECT_EQ(s.Allocate(static_cast<uint32_t>(Kx::ArrayVariantFormSize(a))), Kx::KX_OK);
    EXPECT_EQ(Kx::SaveArrayVariantForm(a, &s), Kx::KX_OK);
    return Bytes(s.Data(), s.Size());
}

// Takes the bytes by value so that they outlive the stream, which reads from their memory. The
// library call takes the stream first here, but the array first when saving.
Kx::Result LoadVariantForm(IKxArray* a, Bytes bytes)
{
    CKxBufferStreamer s(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Kx::LoadArrayVariantForm(&s, a);
}

} // namespace

TEST(Array, ElementsAndCounts)
{
    CKxPtr<CKxArray> a(new CKxArray);
    EXPECT_EQ(a->GetElementSize(), 1u);
    EXPECT_EQ(a->GetCount(), 0u);
    uint32_t item = 0;
    // With a count of 0 even index 0 is out of range; the last valid index is the count minus 1.
    EXPECT_EQ(a->GetItem(0, &item), Kx::EKX_OUT_OF_RANGE);

    const uint32_t values[3] = {0x11111111, 0x22222222, 0x33333333};
    ASSERT_EQ(a->SetData(4, 3, values), Kx::KX_OK);
    EXPECT_EQ(a->GetCount(), 3u);
    EXPECT_EQ(a->GetByteSize(), 12u);
    EXPECT_EQ(a->GetItem(3, &item), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(a->GetItem(2, &item), Kx::KX_OK);
    EXPECT_EQ(item, 0x33333333u);
    EXPECT_EQ(a->GetItem(0, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(a->SetItem(0, nullptr), Kx::EKX_INVALID_PARAMETER);
    const uint32_t v = 0x44444444;
    EXPECT_EQ(a->SetItem(1, &v), Kx::KX_OK);
    // Item 1 of 4-byte elements starts at byte 1 x 4 = 4.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(a->GetData()) + 4, &v, 4), 0);
    EXPECT_EQ(a->SetItem(3, &v), Kx::EKX_OUT_OF_RANGE);

    // The element size alone changes the count, not the block.
    ASSERT_EQ(a->SetCount(3), Kx::KX_OK);
    // The count is derived from the byte size, rounding down: 12 / 8 gives 1, and the 4 bytes left
    // over stay in the block.
    EXPECT_EQ(a->SetElementSize(8), Kx::KX_OK);
    EXPECT_EQ(a->GetByteSize(), 12u);
    EXPECT_EQ(a->GetCount(), 1u);
    // An element size of 0 is accepted, and the count then reads as 0 instead of dividing by zero.
    EXPECT_EQ(a->SetElementSize(0), Kx::KX_OK);
    EXPECT_EQ(a->GetCount(), 0u);

    EXPECT_EQ(a->Clear(), Kx::KX_OK);
    EXPECT_EQ(a->GetByteSize(), 0u);
    EXPECT_EQ(a->GetData(), nullptr);
    // A cleared array differs from a new one, whose element size is 1.
    EXPECT_EQ(a->GetElementSize(), 0u);
}

TEST(Array, CountTimesSizeThatWrapsIsRefused)
{
    CKxPtr<CKxArray> a(new CKxArray);
    // A null source still allocates: this gives one element of 0x10000 bytes.
    ASSERT_EQ(a->SetData(0x10000, 1, nullptr), Kx::KX_OK);
    // 0x10000 x 0x10000 is 2^32: no block of that size, not a wrapped one of 0.
    EXPECT_EQ(a->SetCount(0x10000), Kx::EKX_NOT_ENOUGH_MEMORY);
    // The refused call has already given up the old block, so a caller can't fall back on the
    // earlier contents.
    EXPECT_EQ(a->GetData(), nullptr);
    EXPECT_EQ(a->GetByteSize(), 0x10000u); // the byte size keeps its old value
    uint8_t item[1];
    // The kept byte size still yields a count of 0x10000 / 0x10000 = 1, so index 0 is in range and
    // it is the missing block that gets reported. One byte is enough for item only because nothing
    // is copied.
    EXPECT_EQ(a->GetItem(0, item), Kx::EKX_NO_DATA);
    EXPECT_EQ(a->SetItem(0, item), Kx::EKX_NO_DATA);
}

TEST(Array, SavedForms)
{
    CKxPtr<CKxArray> a(new CKxArray);
    const uint16_t values[2] = {1, 2};
    ASSERT_EQ(a->SetData(2, 2, values), Kx::KX_OK);
    // Its own form carries the byte size, the variant's the element count.
    EXPECT_EQ(Saved(a), B({0x02, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0, 0x02, 0}));
    EXPECT_EQ(VariantForm(a), B({0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0x02, 0}));

    CKxPtr<CKxArray> empty(new CKxArray);
    // Even an empty array writes its full 8-byte header: element size 1, byte size 0.
    EXPECT_EQ(Saved(empty), B({0x01, 0, 0, 0, 0, 0, 0, 0}));

    CKxPtr<CKxArray> l(new CKxArray);
    EXPECT_EQ(LoadFrom(l, B({0x02, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0, 0x02, 0})), Kx::KX_OK);
    EXPECT_EQ(l->GetCount(), 2u);
    EXPECT_EQ(Saved(l), Saved(a));
    // A byte size that is no multiple of the element size is kept as it is.
    EXPECT_EQ(LoadFrom(l, B({0x04, 0, 0, 0, 0x05, 0, 0, 0, 1, 2, 3, 4, 5})), Kx::KX_OK);
    // 5 / 4 rounds down to one element, yet the fifth byte is kept and counted in the byte size.
    EXPECT_EQ(l->GetCount(), 1u);
    EXPECT_EQ(l->GetByteSize(), 5u);

    CKxPtr<CKxArray> v(new CKxArray);
    EXPECT_EQ(LoadVariantForm(v, B({0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0x02, 0})), Kx::KX_OK);
    // Loading the variant's form turns the count back into bytes, 2 x 2 = 4, so both forms lead to
    // the same array.
    EXPECT_EQ(Saved(v), Saved(a));

    CKxPtr<CKxArray> copy(new CKxArray);
    EXPECT_EQ(copy->CopyFrom(a->Unknown()), Kx::KX_OK);
    EXPECT_EQ(Saved(copy), Saved(a));
    // A null source succeeds and leaves the target as it was; it does not empty it.
    EXPECT_EQ(copy->CopyFrom(nullptr), Kx::KX_OK);
    EXPECT_EQ(copy->GetCount(), 2u);
}

TEST(Array, LyingRecordsFailWithoutAllocating)
{
    // Records in the array's own form. The second promises 6 bytes where 4 follow; the third ends
    // inside the byte size field.
    const struct {
        const char* name;
        Bytes bytes;
    } own[] = {
        {"byte size all ones", B({0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"byte size past the end", B({0x02, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0, 0x02, 0})},
        {"truncated header", B({0x02, 0, 0, 0, 0x06, 0})},
        {"nothing", B({})},
    };
    for (const auto& c : own) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxArray> a(new CKxArray);
        // Filled beforehand, so the checks below show that a failed load also drops the old
        // contents.
        ASSERT_EQ(a->SetData(1, 4, "abcd"), Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(LoadFrom(a, c.bytes)));
        EXPECT_EQ(a->GetData(), nullptr);
        EXPECT_EQ(a->GetByteSize(), 0u);
    }
    // Through a stream that does not tell what is left, the cap still holds.
    PipeLikeStream pipe(B({0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    CKxPtr<CKxArray> a(new CKxArray);
    EXPECT_TRUE(Kx::Failed(a->Load(&pipe)));
    EXPECT_EQ(pipe.overReads, 0);

    // Records in the variant's form. In the second the element size is 0x10000 and the count
    // 0x10001: the product is 2^32 + 0x10000, which 32 bits would cut to 0x10000. Unlike the own
    // form above, these must all give one exact error code.
    const struct {
        const char* name;
        Bytes bytes;
    } variant[] = {
        {"count promises more than stored", B({0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0, 0x02, 0})},
        {"count times size wraps to a small size", B({0x00, 0, 0x01, 0, 0x01, 0, 0x01, 0, 0x01, 0})},
        {"count all ones", B({0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"shorter than the header", B({0x02, 0, 0, 0, 0x01})},
    };
    for (const auto& c : variant) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxArray> v(new CKxArray);
        EXPECT_EQ(LoadVariantForm(v, c.bytes), Kx::EKX_INVALID_VARIANT_DATA);
        EXPECT_EQ(v->GetData(), nullptr);
    }
}

TEST(Data, GrowsToExactlyWhatIsNeeded)
{
    CKxPtr<CKxData> d(new CKxData);
    EXPECT_EQ(d->AppendData(3, "abc"), Kx::KX_OK);
    EXPECT_EQ(d->AppendData(2, "de"), Kx::KX_OK);
    EXPECT_EQ(d->GetLength(), 5u);
    // The capacity goes from 3 to 5 with no spare room, so a further append has to grow the buffer
    // again.
    EXPECT_EQ(d->GetCapacity(), 5u);
    EXPECT_EQ(std::memcmp(d->GetData(), "abcde", 5), 0);

    EXPECT_EQ(d->Reset(), Kx::KX_OK);
    EXPECT_EQ(d->GetLength(), 0u);
    // Reset keeps the buffer but fills it with zeros, so old bytes can't reappear when the length
    // is raised again.
    EXPECT_EQ(d->GetCapacity(), 5u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(d->GetData()), 5), Bytes(5, 0));

    // SetLength works only within the capacity: 6 is above 5, so it is refused and the length
    // stays 0.
    EXPECT_EQ(d->SetLength(6), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(d->GetLength(), 0u);
    EXPECT_EQ(d->SetLength(5), Kx::KX_OK);

    // A null source keeps the buffer's bytes and still sets the length.
    EXPECT_EQ(d->SetData(2, "xy"), Kx::KX_OK);
    EXPECT_EQ(d->SetData(4, nullptr), Kx::KX_OK);
    EXPECT_EQ(d->GetLength(), 4u);
    EXPECT_EQ(std::memcmp(d->GetData(), "xy", 2), 0);
    EXPECT_EQ(d->Assign(7, "1234567"), Kx::KX_OK);
    EXPECT_EQ(d->GetCapacity(), 7u);

    EXPECT_EQ(d->Clear(), Kx::KX_OK);
    EXPECT_EQ(d->GetCapacity(), 0u);
    EXPECT_EQ(d->GetData(), nullptr);
}

TEST(Data, EmptyValueAllocatesNothingForZeroBytes)
{
    CKxPtr<CKxData> d(new CKxData);
    EXPECT_EQ(d->Reserve(0), Kx::EKX_NOT_ENOUGH_MEMORY); // no buffer results
    // A length of 0 succeeds without creating a buffer, even though the source pointer is not
    // null.
    EXPECT_EQ(d->SetData(0, "x"), Kx::KX_OK);
    EXPECT_EQ(d->AppendData(0, "x"), Kx::KX_OK);
    EXPECT_EQ(d->GetLength(), 0u);
    EXPECT_EQ(d->GetData(), nullptr);
    EXPECT_EQ(d->Reserve(4), Kx::KX_OK);
    EXPECT_EQ(d->Reserve(2), Kx::KX_OK); // never shrinks
    EXPECT_EQ(d->GetCapacity(), 4u);
}

TEST(Data, AttachedMemory)
{
    uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CKxPtr<CKxData> d(new CKxData);
    ASSERT_EQ(d->AppendData(2, "zz"), Kx::KX_OK);
    // Attaching borrows the caller's block without copying it, and replaces the owned "zz". The
    // capacity reads 0 because it describes owned memory only.
    EXPECT_EQ(d->Attach(10, block), Kx::KX_OK);
    EXPECT_EQ(d->GetData(), block);
    EXPECT_EQ(d->GetLength(), 10u);
    EXPECT_EQ(d->GetCapacity(), 0u);
    EXPECT_EQ(Saved(d), B({10, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d->Detach(), block);
    EXPECT_EQ(d->GetLength(), 0u);
    EXPECT_EQ(d->GetData(), nullptr);

    // Appending to attached memory extends its bytes in an owned buffer; the
    // caller's block is left as it was.
    uint8_t three[3] = {'a', 'b', 'c'};
    ASSERT_EQ(d->Attach(3, three), Kx::KX_OK);
    EXPECT_EQ(d->AppendData(2, "de"), Kx::KX_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(d->GetData()), d->GetLength()), B({'a', 'b', 'c', 'd', 'e'}));
    EXPECT_NE(d->GetData(), three);
    EXPECT_EQ(d->Detach(), three); // still recorded until detached
    EXPECT_EQ(three[2], 'c');

    // A length that would pass 32 bits is refused instead of wrapping.
    ASSERT_EQ(d->Attach(0xFFFFFFF0u, block), Kx::KX_OK);
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10. The refusal has to come before any copying, and it
    // leaves length and block unchanged.
    EXPECT_EQ(d->AppendData(0x20, nullptr), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(d->GetLength(), 0xFFFFFFF0u);
    EXPECT_EQ(d->GetData(), block);
    ASSERT_EQ(d->Clear(), Kx::KX_OK); // attached memory is forgotten, never freed
    EXPECT_EQ(block[9], 9);
}

TEST(Data, SavedForm)
{
    CKxPtr<CKxData> d(new CKxData);
    ASSERT_EQ(d->SetData(3, "\x01\x02\x03"), Kx::KX_OK);
    EXPECT_EQ(Saved(d), B({0x03, 0, 0, 0, 0x01, 0x02, 0x03}));
    CKxPtr<CKxData> empty(new CKxData);
    EXPECT_EQ(Saved(empty), B({0, 0, 0, 0}));

    CKxPtr<CKxData> l(new CKxData);
    EXPECT_EQ(LoadFrom(l, B({0x03, 0, 0, 0, 0x01, 0x02, 0x03})), Kx::KX_OK);
    EXPECT_EQ(Saved(l), Saved(d));
    EXPECT_EQ(LoadFrom(l, B({0, 0, 0, 0})), Kx::KX_OK);
    EXPECT_EQ(l->GetLength(), 0u);

    // A loaded value owns its bytes, even when it stood for attached memory.
    uint8_t block[2] = {7, 7};
    ASSERT_EQ(l->Attach(2, block), Kx::KX_OK);
    EXPECT_EQ(LoadFrom(l, B({0x01, 0, 0, 0, 0x05})), Kx::KX_OK);
    EXPECT_NE(l->GetData(), block);
    // Loading also forgets the attached block, whereas appending keeps it recorded until Detach.
    EXPECT_EQ(l->Detach(), nullptr);

    CKxPtr<CKxData> c(new CKxData);
    EXPECT_EQ(c->CopyFrom(d->Unknown()), Kx::KX_OK);
    EXPECT_EQ(Saved(c), Saved(d));
}

TEST(Data, LyingLengthsFailWithoutAllocating)
{
    // All ones, a length of 4 with 3 bytes behind it, and a length field cut in half.
    const Bytes cases[] = {
        B({0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
        B({0x04, 0, 0, 0, 0x01, 0x02, 0x03}),
        B({0x04, 0}),
    };
    for (const auto& bytes : cases) {
        CKxPtr<CKxData> d(new CKxData);
        EXPECT_TRUE(Kx::Failed(LoadFrom(d, bytes)));
        EXPECT_EQ(d->GetLength(), 0u);
        // A capacity of 0 shows that no buffer of the promised size was left behind.
        EXPECT_EQ(d->GetCapacity(), 0u);
    }
    PipeLikeStream pipe(B({0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    CKxPtr<CKxData> d(new CKxData);
    EXPECT_TRUE(Kx::Failed(d->Load(&pipe)));
    EXPECT_EQ(pipe.overReads, 0);
}

TEST(Data, ReleaseAtCountZeroDestroys)
{
    g_destroyed = 0;
    // A new object starts without a reference, so the first Release already destroys it and d must
    // not be used afterwards.
    auto* d = new CountedData; // never counted
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);

    auto* e = new CountedData;
    void* out = nullptr;
    EXPECT_EQ(e->QueryInterface(IID_IKxSerialization, &out), Kx::KX_OK);
    // The interfaces are separate bases of one object, so their addresses differ; a pointer from
    // QueryInterface must be used as the interface asked for.
    EXPECT_NE(out, static_cast<void*>(static_cast<IKxData*>(e)));
    // A refused query leaves out alone, which the next statement relies on: it still releases the
    // serialization pointer, and with it the only reference.
    EXPECT_EQ(e->QueryInterface(IID_IKxArray, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(static_cast<IKxSerialization*>(out)->Release(), 0u);
    EXPECT_EQ(g_destroyed, 2);
}
