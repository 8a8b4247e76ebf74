/*
 * Checks the typed number lists: editing, saved form, loading, interface queries and copying. The
 * saved form is a 32-bit little-endian count followed by the elements at the list's own width.
 * Loading replaces what the list held and, when the data is cut short, keeps the whole elements
 * read before the cut. The later tests feed false counts and short buffers, and check the result
 * code, what stays in the list and how large a block was allocated.
 */
#include "KxNumberList.h"
#include "LargestAllocation.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <vector>

using KxTest::Bytes;
using KxTest::Hex;

namespace {

// Each value is cut to the list's element type, so the same 64-bit initialiser serves lists of
// every width.
template <class L>
CKxPtr<L> Make(std::initializer_list<uint64_t> items)
{
    CKxPtr<L> list(new L);
    for (uint64_t v : items)
        EXPECT_EQ(list->Add(static_cast<typename std::decay_t<decltype(list->Items())>::value_type>(v)), Kx::KX_OK);
    return list;
}

// Widens the elements to 64 bits so that lists of different widths compare with one vector type.
template <class L>
std::vector<uint64_t> Items(L* list)
{
    return std::vector<uint64_t>(list->Items().begin(), list->Items().end());
}

} // namespace

TEST(NumberList, RemoveTakesEveryEqualElement)
{
    auto list = Make<CKxUInt32List>({5, 5, 3, 5});
    EXPECT_EQ(list->Remove(5), Kx::KX_OK);
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{3}));
    // Nothing equal is left, so a second removal reports that and leaves the list as it was.
    EXPECT_EQ(list->Remove(5), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{3}));

    auto one = Make<CKxUInt32List>({5});
    EXPECT_EQ(one->Remove(5), Kx::KX_OK);
    EXPECT_EQ(one->GetCount(), 0u);
}

TEST(NumberList, IndexAndRangeChecks)
{
    CKxPtr<CKxUInt16List> list(new CKxUInt16List);
    uint16_t v = 77;
    EXPECT_EQ(list->IndexOf(1), -1);
    EXPECT_EQ(list->GetAt(0, &v), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(list->SetAt(0, 1), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(list->RemoveAt(0), Kx::EKX_OUT_OF_RANGE);

    for (uint16_t x : {10, 20, 30, 20})
        ASSERT_EQ(list->Add(x), Kx::KX_OK);
    // IndexOf gives the first of the two 20s. The edits below go from 10, 20, 30, 20 to 10, 20,
    // 30, 40 and then to 20, 30, 40.
    EXPECT_EQ(list->IndexOf(20), 1);
    EXPECT_EQ(list->SetAt(3, 40), Kx::KX_OK);
    EXPECT_EQ(list->RemoveAt(0), Kx::KX_OK);
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{20, 30, 40}));
    EXPECT_EQ(list->GetAt(2, &v), Kx::KX_OK);
    EXPECT_EQ(v, 40);
    // The largest index must fail too: a check that added 1 in 32 bits would wrap to 0 and accept
    // it.
    EXPECT_EQ(list->GetAt(0xFFFFFFFFu, &v), Kx::EKX_OUT_OF_RANGE);
}

TEST(NumberList, EightBitListComparesInItsWidth)
{
    CKxPtr<CKxUInt8List> list(new CKxUInt8List);
    ASSERT_EQ(list->Add(static_cast<uint8_t>(0x1FF)), Kx::KX_OK); // the caller's value is cut to 8 bits
    IKxList<uint8_t>* itf = list.Get();
    // Both 0x1FF and 0x2FF cut to 0xFF, so the search finds the element at index 0.
    EXPECT_EQ(itf->IndexOf(static_cast<uint8_t>(0x2FF)), 0);
}

TEST(NumberList, SavedFormsGolden)
{
    EXPECT_EQ(KxTest::Saved(Make<CKxUInt16List>({1, 2}).Get()), Hex("02 00 00 00 01 00 02 00"));
    EXPECT_EQ(KxTest::Saved(Make<CKxUInt8List>({0xAB}).Get()), Hex("01 00 00 00 AB"));
    EXPECT_EQ(KxTest::Saved(Make<CKxUInt32List>({0x01020304}).Get()), Hex("01 00 00 00 04 03 02 01"));
    EXPECT_EQ(KxTest::Saved(Make<CKxUInt64List>({0x0102030405060708ull}).Get()),
              Hex("01 00 00 00 08 07 06 05 04 03 02 01"));
    EXPECT_EQ(KxTest::Saved(Make<CKxDateTimeList>({1}).Get()), Hex("01 00 00 00 01 00 00 00 00 00 00 00"));
    EXPECT_EQ(KxTest::Saved(Make<CKxUInt32List>({}).Get()), Hex("00 00 00 00"));
}

TEST(NumberList, LoadReplacesAndRoundTrips)
{
    auto list = Make<CKxUInt64List>({9, 9, 9});
    // Count 2, then two 8-byte elements, 20 bytes in all. Both have the top bit set, so losing the
    // upper half would show.
    const Bytes form = Hex("02 00 00 00 | 01 00 00 00 00 00 00 80 | FF FF FF FF FF FF FF FF");
    uint32_t used = 0;
    ASSERT_EQ(KxTest::LoadFrom(list.Get(), form, &used), Kx::KX_OK);
    EXPECT_EQ(used, form.size());
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{0x8000000000000001ull, ~0ull}));
    EXPECT_EQ(KxTest::Saved(list.Get()), form);
}

TEST(NumberList, DateTimeListAndSixtyFourBitListAreDifferentKinds)
{
    CKxPtr<CKxDateTimeList> dates(new CKxDateTimeList);
    // A marker that is never dereferenced; it shows that a refused query leaves the output alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(dates->QueryInterface(IID_IKxListUInt64, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    ASSERT_EQ(dates->QueryInterface(IID_IKxDateTimeList, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IKxList<uint64_t>*>(dates.Get()));
    // One reference belongs to the smart pointer and one to the query, which the raw Release gives
    // back.
    EXPECT_EQ(dates->RefCountForTest(), 2u);
    dates->Release();

    CKxPtr<CKxUInt64List> numbers(new CKxUInt64List);
    EXPECT_EQ(numbers->QueryInterface(IID_IKxDateTimeList, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(numbers->QueryInterface(IID_IKxListUInt32, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);

    // The borrowed serialisation id does not count.
    ASSERT_EQ(numbers->QueryInterface(IID_IKxSerializationNoRef, &out), Kx::KX_OK);
    EXPECT_EQ(numbers->RefCountForTest(), 1u);
    ASSERT_EQ(numbers->QueryInterface(IID_IKxSerialization, &out), Kx::KX_OK);
    EXPECT_EQ(numbers->RefCountForTest(), 2u);
    static_cast<IKxSerialization*>(out)->Release();
}

TEST(NumberList, CopyFromReadsBytesByItsOwnWidth)
{
    auto wide = Make<CKxUInt32List>({0x00020001});
    CKxPtr<CKxUInt16List> narrow(new CKxUInt16List);
    // The 32-bit form (count 1, one element) read as 16-bit elements: the
    // count promises 1 element, the first two bytes of the 32-bit value.
    ASSERT_EQ(narrow->CopyFrom(wide->Unknown()), Kx::KX_OK);
    EXPECT_EQ(Items(narrow.Get()), (std::vector<uint64_t>{1}));

    // Copying from null succeeds and changes nothing, unlike a load, which replaces the contents.
    auto keep = Make<CKxUInt16List>({4});
    EXPECT_EQ(keep->CopyFrom(nullptr), Kx::KX_OK);
    EXPECT_EQ(Items(keep.Get()), (std::vector<uint64_t>{4}));
}

TEST(NumberList, TruncatedLoadKeepsWhatWasReadAndFails)
{
    auto list = Make<CKxUInt16List>({42});
    // Count 3 with one and a half elements.
    EXPECT_EQ(KxTest::LoadFrom(list.Get(), Hex("03 00 00 00 07 00 08")), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{7})) << "the element read before the cut stays";

    // Through a stream that cannot tell its size, elements come one by one.
    KxTest::PipeLikeStream pipe(Hex("03 00 00 00 07 00 08"));
    IKxSerialization* ser = list.Get();
    // With no size to check against, the shortage shows as a failed read, so the result differs
    // from the buffer's, but the same single element stays.
    EXPECT_EQ(ser->Load(&pipe), Kx::EKX_FAILED);
    EXPECT_EQ(Items(list.Get()), (std::vector<uint64_t>{7}));

    // Only two of the four count bytes arrive, and the earlier 7 is gone: the list is emptied even
    // when the count cannot be read.
    EXPECT_EQ(KxTest::LoadFrom(list.Get(), Hex("01 00")), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(NumberList, LyingCountAllocatesNothingBeyondTheStream)
{
    struct Case {
        const char* name;
        Bytes form;
        uint32_t kept; // elements read before the stream ran out
    };
    // The first form has 4 bytes after its count, less than one element. In the second, 0x40000000
    // * 8 is 2^33, which is 0 in 32 bits; a whole element follows, yet none is kept. The third
    // promises 24 bytes and has 16, so two elements stay.
    const Case cases[] = {
        {"count all ones", Hex("FF FF FF FF 01 02 03 04"), 0},
        {"count times width wraps 32 bits", Hex("00 00 00 40 01 02 03 04 05 06 07 08"), 0},
        {"count one past the bytes", Hex("03 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), 2},
    };
    for (const Case& c : cases) {
        CKxPtr<CKxUInt64List> list(new CKxUInt64List);
        Kx::Result r = Kx::KX_OK;
        const size_t largest = KxTest::LargestAllocation([&] { r = KxTest::LoadFrom(list.Get(), c.form); });
        EXPECT_EQ(r, Kx::EKX_BUFFER_TOO_SMALL) << c.name;
        EXPECT_EQ(list->GetCount(), c.kept) << c.name;
        if (KxTest::CanMeasureAllocations()) {
            EXPECT_LE(largest, c.form.size() + 64) << c.name;
        }
    }

    // A pipe-like stream: the cap applies and room grows only with the data.
    CKxPtr<CKxUInt64List> list(new CKxUInt64List);
    KxTest::PipeLikeStream huge(Hex("FF FF FF FF 01 00 00 00 00 00 00 00"));
    IKxSerialization* ser = list.Get();
    EXPECT_EQ(ser->Load(&huge), Kx::EKX_BUFFER_TOO_SMALL);
    KxTest::PipeLikeStream big(Hex("00 00 00 01 01 00 00 00 00 00 00 00")); // 16M elements promised
    Kx::Result r = Kx::KX_OK;
    const size_t largest = KxTest::LargestAllocation([&] { r = ser->Load(&big); });
    // This count passes the cap, so the load takes the one element that is there and fails on the
    // second.
    EXPECT_EQ(r, Kx::EKX_FAILED);
    EXPECT_EQ(list->GetCount(), 1u);
    if (KxTest::CanMeasureAllocations()) {
        EXPECT_GT(largest, 0u) << "the hook sees the list's own room";
        // The count promises 16,777,216 * 8 bytes, or 128 MiB, but the largest block may be at
        // most 4096 elements plus 64 bytes, 32,832 in all.
        EXPECT_LE(largest, 4096u * 8u + 64u);
    }
}

TEST(NumberList, SaveStopsAtTheFirstFailedWrite)
{
    auto list = Make<CKxUInt32List>({1, 2, 3});
    uint8_t block[9] = {};
    CKxBufferStreamer s(block, sizeof block); // room for the count and one element
    IKxSerialization* ser = list.Get();
    EXPECT_EQ(ser->Save(&s), Kx::EKX_BUFFER_TOO_SMALL);
    // The count and the first element take 4 bytes each, which makes 8. The ninth byte cannot hold
    // the second element, and the failed write does not move the position.
    EXPECT_EQ(s.Position(), 8u);
}
