// Property values and keys: the save order that makes equal lists save equal
// bytes, the hidden and transient categories, loads from bad input, and the
// list's lock.

#include "KxPropIdList.h"
#include "KxPropertyList.h"
#include "KxVariant.h"
#include "LargestAllocation.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace KxTest;

namespace {

const Kx::Guid kCatLow = Kx::Guid::FromHex("0100000000000000ffffffffffffffff");
const Kx::Guid kCatHigh = Kx::Guid::FromHex("0200000000000000000000000000000f");

CKxPtr<CKxVariant> U32(uint32_t n)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    EXPECT_EQ(v->SetUInt32(n), Kx::KX_OK);
    return v;
}

uint32_t ValueAt(IKxPropertyList* list, Kx::PropKey key)
{
    CKxPtr<IKxVariant> v;
    if (Kx::Failed(list->GetValue(key, v.ResetForOutput())))
        return 0xdead;
    uint32_t n = 0;
    EXPECT_EQ(v->GetUInt32(&n), Kx::KX_OK);
    return n;
}

std::vector<Kx::PropKey> Keys(IKxPropIdList* ids)
{
    std::vector<Kx::PropKey> keys;
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        Kx::PropKey k;
        EXPECT_EQ(ids->GetAt(i, &k), Kx::KX_OK);
        keys.push_back(k);
    }
    return keys;
}

} // namespace

TEST(PropertyList, SameValuesSaveSameBytesWhateverTheOrder)
{
    const Kx::PropKey keys[] = {{kCatHigh, 32}, {kCatLow, 48}, {kCatHigh, 16}, {kCatLow, 16}};
    CKxPtr<CKxPropertyList> a(new CKxPropertyList());
    CKxPtr<CKxPropertyList> b(new CKxPropertyList());
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(a->SetValue(keys[i], U32(keys[i].number)), Kx::KX_OK);
    for (int i = 3; i >= 0; --i)
        ASSERT_EQ(b->SetValue(keys[i], U32(keys[i].number)), Kx::KX_OK);
    const Bytes golden = Hex("02000000") + GuidBytes(kCatLow) + Hex("02000000")
        + Hex("10000000 13 04000000 10000000") + Hex("30000000 13 04000000 30000000") + GuidBytes(kCatHigh)
        + Hex("02000000") + Hex("10000000 13 04000000 10000000") + Hex("20000000 13 04000000 20000000");
    EXPECT_EQ(Saved(a), golden);
    EXPECT_EQ(Saved(b), golden);
    EXPECT_EQ(a->GetCount(), 4u);
    ExpectSaveStopsAtFirstFailure(a.Get(), "property list");
}

TEST(PropertyList, HiddenIsSavedNotListedTransientIsNeither)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    ASSERT_EQ(list->SetValue({Kx::kHiddenCategory, 0x640}, U32(1)), Kx::KX_OK);
    ASSERT_EQ(list->SetValue({Kx::kTransientCategory, 16}, U32(2)), Kx::KX_OK);
    ASSERT_EQ(list->SetValue({kCatLow, 16}, U32(3)), Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 3u);
    CKxPtr<IKxPropIdList> ids;
    ASSERT_EQ(list->GetPropIds(ids.ResetForOutput(), nullptr), Kx::KX_OK);
    ASSERT_EQ(ids->GetCount(), 1u);
    const Kx::Guid transient = Kx::kTransientCategory;
    ASSERT_EQ(list->GetPropIds(ids.ResetForOutput(), &transient), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 1u);

    CKxPtr<CKxPropertyList> copy(new CKxPropertyList());
    ASSERT_EQ(copy->CopyFrom(static_cast<IKxPropertyList*>(list.Get())), Kx::KX_OK);
    EXPECT_EQ(copy->GetCount(), 2u);
    EXPECT_EQ(ValueAt(copy, {Kx::kHiddenCategory, 0x640}), 1u);
    EXPECT_EQ(ValueAt(copy, {Kx::kTransientCategory, 16}), 0xdeadu);
}

TEST(PropertyList, EqualValueLeavesStoredVariantAndDifferentOneReplacesIt)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    const Kx::PropKey key{kCatLow, 16};
    ASSERT_EQ(list->SetValue(key, U32(5)), Kx::KX_OK);
    ASSERT_TRUE(list->FindValue(key, [](CKxVariant& v) { EXPECT_EQ(v.SetTag(9), Kx::KX_OK); }));
    EXPECT_EQ(list->SetValue(key, U32(5)), Kx::KX_OK);
    uint32_t tag = 0;
    EXPECT_TRUE(list->FindValue(key, [&](CKxVariant& v) { tag = v.GetTag(); }));
    EXPECT_EQ(tag, 9u);
    EXPECT_EQ(list->SetValue(key, U32(6)), Kx::KX_OK);
    EXPECT_EQ(ValueAt(list, key), 6u);
    EXPECT_EQ(list->SetValue(key, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_FALSE(list->FindValue({kCatLow, 32}, [](CKxVariant&) {}));
}

TEST(PropertyList, RemovingLastValueDropsCategory)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    ASSERT_EQ(list->SetValue({kCatLow, 16}, U32(1)), Kx::KX_OK);
    ASSERT_EQ(list->SetValue({kCatHigh, 16}, U32(2)), Kx::KX_OK);
    EXPECT_EQ(list->RemoveValue({kCatLow, 16}), Kx::KX_OK);
    EXPECT_EQ(list->RemoveValue({kCatLow, 16}), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(list->GetCount(), 1u);
    CKxPtr<IKxPropIdList> ids;
    ASSERT_EQ(list->GetPropIds(ids.ResetForOutput(), &kCatLow), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 0u);
    EXPECT_EQ(Saved(list).substr(0, 4), Hex("01000000"));
    EXPECT_EQ(list->RemoveProperties(&kCatLow), Kx::KX_OK);
    EXPECT_EQ(list->RemoveProperties(nullptr), Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(PropertyList, LoadEmptiesFirstKeepsCompletedCategoriesAndStopsAtFailure)
{
    CKxPtr<CKxPropertyList> source(new CKxPropertyList());
    ASSERT_EQ(source->SetValue({kCatLow, 16}, U32(1)), Kx::KX_OK);
    ASSERT_EQ(source->SetValue({kCatHigh, 16}, U32(2)), Kx::KX_OK);
    const Bytes saved = Saved(source);
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    ASSERT_EQ(list->SetValue({Kx::kTransientCategory, 16}, U32(9)), Kx::KX_OK);
    // Through a stream that does not say what is left: the second category
    // fails half-way.
    LimitedStream s(0, saved.substr(0, saved.size() - 2));
    EXPECT_EQ(list->Load(&s), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(ValueAt(list, {kCatLow, 16}), 1u);
    ExpectEveryPrefixFails(list.Get(), saved, "property list");
    // A value count beyond the input is refused before anything is made.
    EXPECT_EQ(LoadFrom(list, Hex("01000000") + GuidBytes(kCatLow) + Hex("ffffff0f")), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(PropertyList, LoadInAnyOrderHoldsWhatTheKeysSayAndSavesInOrder)
{
    // Writers save in key order; a list loaded from any other order (or
    // with a key given twice, the last one winning) must still find every
    // value and save the canonical bytes.
    const auto le32 = [](uint32_t n) {
        return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 24)};
    };
    // A saved uint32 value (type 0x13, four bytes) under its number.
    const auto value = [&](uint32_t number, uint32_t v) { return le32(number) + Hex("13 04000000") + le32(v); };
    const auto category = [&](const Kx::Guid& cat, std::initializer_list<Bytes> values) {
        Bytes out = GuidBytes(cat) + le32(static_cast<uint32_t>(values.size()));
        for (const Bytes& v : values)
            out += v;
        return out;
    };
    const Bytes canonical = Hex("02000000") + category(kCatLow, {value(16, 1), value(32, 2), value(48, 3)})
        + category(kCatHigh, {value(16, 4), value(32, 5)});
    const struct {
        const char* name;
        Bytes saved;
    } cases[] = {
        {"in order", canonical},
        {"values backwards", Hex("02000000") + category(kCatLow, {value(48, 3), value(32, 2), value(16, 1)})
                                 + category(kCatHigh, {value(32, 5), value(16, 4)})},
        {"a value in the middle last", Hex("02000000") + category(kCatLow, {value(16, 1), value(48, 3), value(32, 2)})
                                           + category(kCatHigh, {value(16, 4), value(32, 5)})},
        {"categories backwards", Hex("02000000") + category(kCatHigh, {value(16, 4), value(32, 5)})
                                     + category(kCatLow, {value(16, 1), value(32, 2), value(48, 3)})},
        {"a number twice", Hex("02000000") + category(kCatLow, {value(16, 1), value(32, 9), value(48, 3), value(32, 2)})
                               + category(kCatHigh, {value(16, 4), value(32, 5)})},
        {"a category twice", Hex("03000000") + category(kCatHigh, {value(16, 9)})
                                 + category(kCatLow, {value(16, 1), value(32, 2), value(48, 3)})
                                 + category(kCatHigh, {value(16, 4), value(32, 5)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        ASSERT_EQ(LoadFrom(list, c.saved), Kx::KX_OK);
        EXPECT_EQ(list->GetCount(), 5u);
        EXPECT_EQ(ValueAt(list, {kCatLow, 16}), 1u);
        EXPECT_EQ(ValueAt(list, {kCatLow, 32}), 2u);
        EXPECT_EQ(ValueAt(list, {kCatLow, 48}), 3u);
        EXPECT_EQ(ValueAt(list, {kCatHigh, 16}), 4u);
        EXPECT_EQ(ValueAt(list, {kCatHigh, 32}), 5u);
        EXPECT_EQ(Saved(list), canonical);
        // Keys set and removed afterwards keep their places.
        ASSERT_EQ(list->SetValue({kCatLow, 24}, U32(7)), Kx::KX_OK);
        ASSERT_EQ(list->RemoveValue({kCatLow, 24}), Kx::KX_OK);
        EXPECT_EQ(list->RemoveValue({kCatLow, 24}), Kx::EKX_PROP_ID_NOT_FOUND);
        EXPECT_EQ(Saved(list), canonical);
        CKxPtr<IKxPropIdList> ids;
        ASSERT_EQ(list->GetPropIds(ids.ResetForOutput(), nullptr), Kx::KX_OK);
        const std::vector<Kx::PropKey> expected = {{kCatLow, 16}, {kCatLow, 32}, {kCatLow, 48}, {kCatHigh, 16}, {kCatHigh, 32}};
        EXPECT_EQ(Keys(ids), expected);
    }
    // A load that fails after categories came out of order keeps the
    // completed ones, in order.
    const Kx::Guid kCatMid = Kx::Guid::FromHex("0180000000000000000000000000000f");
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    const Bytes cut = Hex("03000000") + category(kCatHigh, {value(16, 4), value(32, 5)})
        + category(kCatLow, {value(16, 1)}) + category(kCatMid, {value(16, 6), value(32, 7)}).substr(0, 30);
    EXPECT_NE(LoadFrom(list, cut), Kx::KX_OK);
    EXPECT_EQ(Saved(list), Hex("02000000") + category(kCatLow, {value(16, 1)}) + category(kCatHigh, {value(16, 4), value(32, 5)}));
    EXPECT_EQ(ValueAt(list, {kCatHigh, 32}), 5u);
}

TEST(PropertyList, ThreadsSharingAListSeeWholeValues)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    const Kx::PropKey key{kCatLow, 16};
    ASSERT_EQ(list->SetValue(key, U32(0)), Kx::KX_OK);
    std::thread writer([&] {
        for (uint32_t i = 1; i <= 2000; ++i) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            ASSERT_EQ(v->SetBytes(i % 64 + 1, nullptr), Kx::KX_OK);
            ASSERT_EQ(list->SetValue(key, v), Kx::KX_OK);
            ASSERT_EQ(list->SetValue(key, U32(i)), Kx::KX_OK);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        list->FindValue(key, [](CKxVariant& v) {
            // The value cannot change while it is read under the lock.
            const uint32_t len = v.GetLength();
            std::basic_string<uint8_t> bytes(len, 0);
            EXPECT_EQ(v.CopyBytesTo(len, bytes.data()), Kx::KX_OK);
        });
        // One save sees one state: it loads back whole.
        Bytes block(4096, 0);
        CKxBufferStreamer out(block.data(), static_cast<uint32_t>(block.size()));
        ASSERT_EQ(list->Save(&out), Kx::KX_OK);
        CKxPtr<CKxPropertyList> back(new CKxPropertyList());
        ASSERT_EQ(LoadFrom(back, block.substr(0, out.Position())), Kx::KX_OK);
        EXPECT_EQ(back->GetCount(), 1u);
    }
    writer.join();
    EXPECT_EQ(ValueAt(list, key), 2000u);
}

// A filtered copy holds, of the source's values, those the filter keeps and
// no other (the transient ones never shown to it), dropped tags and empty
// categories as a save would; the values it skipped stay readable where they
// lie until the closing step; and afterwards the two lists change apart.
TEST(PropertyList, FilteredCopyHoldsWhatTheFilterKeepsApartFromItsSource)
{
    const Kx::PropKey low16{kCatLow, 16}, low32{kCatLow, 32}, high16{kCatHigh, 16}, hidden{Kx::kHiddenCategory, 0x640};
    CKxPtr<CKxPropertyList> source(new CKxPropertyList());
    ASSERT_EQ(source->SetValue(low16, U32(1)), Kx::KX_OK);
    ASSERT_EQ(source->SetValue(low32, U32(2)), Kx::KX_OK);
    ASSERT_TRUE(source->FindValue(low32, [](CKxVariant& v) { EXPECT_EQ(v.SetTag(7), Kx::KX_OK); }));
    ASSERT_EQ(source->SetValue(high16, U32(3)), Kx::KX_OK);
    ASSERT_EQ(source->SetValue(hidden, U32(4)), Kx::KX_OK);
    ASSERT_EQ(source->SetValue({Kx::kTransientCategory, 16}, U32(5)), Kx::KX_OK);
    CKxPtr<CKxPropertyList> copy(new CKxPropertyList());
    ASSERT_EQ(copy->SetValue({kCatHigh, 48}, U32(99)), Kx::KX_OK); // replaced, not merged

    std::vector<Kx::PropKey> shown;
    CKxVariant* skipped = nullptr;
    uint32_t readAtDone = 0;
    ASSERT_EQ(copy->CopyValuesIf(
                      *source,
                      [&](const Kx::PropKey& key, CKxVariant& value) {
                          shown.push_back(key);
                          if (key == low16)
                              skipped = &value;
                          return !(key == low16 || key == high16);
                      },
                      [&] {
                          ASSERT_NE(skipped, nullptr);
                          EXPECT_EQ(skipped->GetUInt32(&readAtDone), Kx::KX_OK);
                      }),
              Kx::KX_OK);
    EXPECT_EQ(readAtDone, 1u);
    const auto sorted = [](std::vector<Kx::PropKey> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    EXPECT_EQ(sorted(shown), sorted({low16, low32, high16, hidden}));

    // What a list given only the kept values by hand saves: no tag, no
    // empty category of the skipped value, nothing transient.
    CKxPtr<CKxPropertyList> expected(new CKxPropertyList());
    ASSERT_EQ(expected->SetValue(low32, U32(2)), Kx::KX_OK);
    ASSERT_EQ(expected->SetValue(hidden, U32(4)), Kx::KX_OK);
    EXPECT_EQ(Saved(copy), Saved(expected));
    EXPECT_EQ(copy->GetCount(), 2u);
    uint32_t tag = 99;
    EXPECT_TRUE(copy->FindValue(low32, [&](CKxVariant& v) { tag = v.GetTag(); }));
    EXPECT_EQ(tag, 0u);

    ASSERT_EQ(source->SetValue(low32, U32(8)), Kx::KX_OK);
    ASSERT_EQ(copy->SetValue(hidden, U32(9)), Kx::KX_OK);
    EXPECT_EQ(ValueAt(copy, low32), 2u);
    EXPECT_EQ(ValueAt(source, hidden), 4u);
    EXPECT_EQ(source->GetCount(), 5u);
    EXPECT_EQ(ValueAt(source, {Kx::kTransientCategory, 16}), 5u);
}

// A filter that fails is the copy's answer: the list keeps its values, the
// closing step does not run, and the source's lock is free again.
TEST(PropertyList, FilteredCopyThatFailsLeavesTheListAsItWas)
{
    CKxPtr<CKxPropertyList> source(new CKxPropertyList());
    ASSERT_EQ(source->SetValue({kCatLow, 16}, U32(1)), Kx::KX_OK);
    ASSERT_EQ(source->SetValue({kCatHigh, 16}, U32(2)), Kx::KX_OK);
    CKxPtr<CKxPropertyList> copy(new CKxPropertyList());
    ASSERT_EQ(copy->SetValue({kCatHigh, 48}, U32(99)), Kx::KX_OK);
    bool done = false;
    EXPECT_EQ(copy->CopyValuesIf(
                      *source,
                      [](const Kx::PropKey& key, CKxVariant&) {
                          if (key.category == kCatHigh)
                              Kx::CheckResult(Kx::EKX_NOT_ENOUGH_MEMORY);
                          return true;
                      },
                      [&] { done = true; }),
              Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(done);
    EXPECT_EQ(copy->GetCount(), 1u);
    EXPECT_EQ(ValueAt(copy, {kCatHigh, 48}), 99u);
    EXPECT_EQ(source->SetValue({kCatLow, 16}, U32(3)), Kx::KX_OK); // would wait forever on a held lock
    EXPECT_EQ(ValueAt(source, {kCatLow, 16}), 3u);
}

TEST(PropIdList, IndexOfTakesNumberZeroAsWildcardRemoveDoesNot)
{
    CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
    ASSERT_EQ(ids->Add({kCatHigh, 16}), Kx::KX_OK);
    ASSERT_EQ(ids->Add({kCatLow, 48}), Kx::KX_OK);
    ASSERT_EQ(ids->Add({kCatLow, 48}), Kx::KX_OK);
    EXPECT_EQ(ids->IndexOf({kCatLow, 0}), 1);
    EXPECT_EQ(ids->IndexOf({kCatLow, 32}), -1);
    EXPECT_EQ(ids->Remove({kCatLow, 0}), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Saved(ids), Hex("03000000") + GuidBytes(kCatHigh) + Hex("10000000") + GuidBytes(kCatLow)
                               + Hex("30000000") + GuidBytes(kCatLow) + Hex("30000000"));
    EXPECT_EQ(ids->Remove({kCatLow, 48}), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 2u);
    Kx::PropKey k;
    EXPECT_EQ(ids->GetAt(2, &k), Kx::EKX_OUT_OF_RANGE);
    ExpectSaveStopsAtFirstFailure(ids.Get(), "key list");
    const Bytes saved = Saved(ids);
    ExpectEveryPrefixFails(ids.Get(), saved, "key list");
    ASSERT_EQ(LoadFrom(ids, saved), Kx::KX_OK);
    EXPECT_EQ(Keys(ids).size(), 2u);
}

// Counts that promise far more categories or values than arrive make no room
// for the promise: from a stream that knows its length the count is refused
// before anything is made, and from one that cannot tell (a pipe) the room is
// bounded and the load fails where the bytes end. One whole value then loads.
TEST(PropertyList, PromisedCountsMakeNoRoomForThePromise)
{
    const Bytes value = Hex("10000000") + Hex("13 04 00 00 00 07 00 00 00"); // number 16, UInt32 7
    const Bytes oneCategory = GuidBytes(kCatLow);
    struct Case {
        const char* name;
        Bytes form;
    };
    const Case cases[] = {
        {"values all ones", Hex("01000000") + oneCategory + Hex("ffffffff") + value},
        {"values under the cap", Hex("01000000") + oneCategory + Hex("00000007") + value},
        {"categories all ones", Hex("ffffffff") + oneCategory + Hex("01000000") + value},
        {"categories under the cap", Hex("00000003") + oneCategory + Hex("01000000") + value},
    };
    // The bounded room of a pipe: a few thousand entries of a few words each.
    constexpr size_t kPipeRoom = size_t{4096} * 32 + 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        Kx::Result r = Kx::KX_OK;
        size_t largest = LargestAllocation([&] { r = LoadFrom(list, c.form); });
        EXPECT_TRUE(Kx::Failed(r));
        if (CanMeasureAllocations()) {
            EXPECT_LE(largest, c.form.size() + 64);
        }

        PipeLikeStream pipe(c.form);
        IKxSerialization* ser = list.Get();
        largest = LargestAllocation([&] { r = ser->Load(&pipe); });
        EXPECT_TRUE(Kx::Failed(r));
        if (CanMeasureAllocations()) {
            EXPECT_LE(largest, kPipeRoom);
        }
    }
    PipeLikeStream whole(Hex("01000000") + oneCategory + Hex("01000000") + value);
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    ASSERT_EQ(static_cast<IKxSerialization*>(list.Get())->Load(&whole), Kx::KX_OK);
    EXPECT_EQ(ValueAt(list, {kCatLow, 16}), 7u);
}

// An object of many categories, set in a scattered order, saved, and loaded
// back from its categories given backwards with each one twice (the later
// winning): the tables move as the list grows and sorts, and every value
// stays under its own key; a value set into, or removed from, one table
// leaves the others alone; and no prefix of the saved bytes loads.
TEST(PropertyList, ManyCategoriesKeepTheirOwnValuesThroughGrowthSortAndLoad)
{
    constexpr uint32_t kCategories = 40;
    const auto categoryAt = [](uint32_t i) {
        Kx::Guid g = Kx::Guid::FromHex("00000000000000005a5a5a5a5a5a5a5a");
        g.bytes[7] = static_cast<uint8_t>(i); // the high byte of the low half orders them
        return g;
    };
    const auto le32 = [](uint32_t n) {
        return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 24)};
    };
    // Category i holds i % 3 + 1 values, numbered 16, 32, ..., worth 1000 i + number.
    const auto table = [&](uint32_t i, uint32_t worth) {
        Bytes out = GuidBytes(categoryAt(i)) + le32(i % 3 + 1);
        for (uint32_t k = 1; k <= i % 3 + 1; ++k)
            out += le32(16 * k) + Hex("13 04000000") + le32(worth + 16 * k);
        return out;
    };
    Bytes canonical = le32(kCategories);
    for (uint32_t i = 0; i < kCategories; ++i)
        canonical += table(i, 1000 * i);

    CKxPtr<CKxPropertyList> set(new CKxPropertyList());
    for (uint32_t n = 0; n < kCategories; ++n) {
        const uint32_t i = (n * 17 + 5) % kCategories; // every category once, scattered
        for (uint32_t k = i % 3 + 1; k >= 1; --k)
            ASSERT_EQ(set->SetValue({categoryAt(i), 16 * k}, U32(1000 * i + 16 * k)), Kx::KX_OK);
    }
    EXPECT_EQ(Saved(set), canonical);

    Bytes twice = le32(2 * kCategories);
    for (uint32_t i = kCategories; i-- > 0;)
        twice += table(i, 7000000) + table(i, 1000 * i); // the stale table first
    CKxPtr<CKxPropertyList> loaded(new CKxPropertyList());
    ASSERT_EQ(LoadFrom(loaded, twice), Kx::KX_OK);
    EXPECT_EQ(Saved(loaded), canonical);
    for (uint32_t i = 0; i < kCategories; ++i)
        for (uint32_t k = 1; k <= i % 3 + 1; ++k)
            ASSERT_EQ(ValueAt(loaded, {categoryAt(i), 16 * k}), 1000 * i + 16 * k) << i << " " << k;

    // A table changed in the middle of the list changes alone.
    ASSERT_EQ(loaded->SetValue({categoryAt(20), 8}, U32(5)), Kx::KX_OK);
    ASSERT_EQ(loaded->RemoveValue({categoryAt(20), 8}), Kx::KX_OK);
    ASSERT_EQ(loaded->RemoveValue({categoryAt(21), 16}), Kx::KX_OK); // its only value: the table goes
    ASSERT_EQ(loaded->SetValue({categoryAt(21), 16}, U32(21016)), Kx::KX_OK);
    EXPECT_EQ(Saved(loaded), canonical);
    ExpectEveryPrefixFails(loaded.Get(), canonical, "many categories");
}
