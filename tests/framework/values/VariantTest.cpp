/*
 * Checks a variant value class through its byte form: one type byte, a four-byte little-endian
 * length, then that many bytes. Most tests set or load a value, save it and compare the whole form
 * with bytes written out by hand, then read it back through the typed getters. Others feed in
 * broken forms, failing saves and lying lengths, and check both the result code and what the
 * variant still holds. The later tests turn to where the bytes lie (inside the variant, in a
 * separate block or lent by someone else) and check that copies, moves and stores from the value's
 * own bytes keep them exact.
 */
#include "KxArray.h"
#include "KxDate.h"
#include "KxIdentity.h"
#include "KxNumberList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxListItf.h"
#include "KxObjectItf.h"
#include "KxPropertyItf.h"
#include "LargestAllocation.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using KxTest::Bytes;
using KxTest::Hex;

namespace {

using V = CKxVariant;

CKxPtr<CKxVariant> NewVariant() { return CKxPtr<CKxVariant>(new CKxVariant); }

// Comparing the whole saved form checks type, length and bytes in one go. A uint32 of 7 saves as
// 13 04 00 00 00 07 00 00 00, so a wrong type code shows even when the number itself is right.
Bytes SavedVariant(CKxVariant* v) { return KxTest::Saved(v); }

// The sixteen bytes all differ, and the saved forms below carry them in this same order. Any
// swapped group inside the id would therefore show in a comparison.
const Kx::Guid kId = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");

} // namespace

TEST(Variant, ScalarSavedFormsGolden)
{
    struct Case {
        const char* name;
        std::function<Kx::Result(V*)> set;
        // The expected code in decimal, which is also the first byte of the form: 17 is 0x11, 28
        // is 0x1C. GetType and the saved byte are checked apart from each other.
        uint32_t type;
        const char* form;
    };
    // Numbers are stored low byte first: 4000000000 is 0xEE6B2800 and becomes 00 28 6B EE. A date
    // packs year, month and day, so 2024-05-17 is 0x07E80511 and becomes 11 05 E8 07. Text counts
    // its terminator, giving "abc" 8 bytes and empty text 2. A blob set from a null source holds
    // zeros of the asked length.
    const Case cases[] = {
        {"int8 -1", [](V* v) { return v->SetInt8(-1); }, 1, "01 01 00 00 00 FF"},
        {"uint8 200", [](V* v) { return v->SetUInt8(200); }, 17, "11 01 00 00 00 C8"},
        {"int16 -2", [](V* v) { return v->SetInt16(-2); }, 2, "02 02 00 00 00 FE FF"},
        {"uint16 0x1234", [](V* v) { return v->SetUInt16(0x1234); }, 18, "12 02 00 00 00 34 12"},
        {"int32 -3", [](V* v) { return v->SetInt32(-3); }, 3, "03 04 00 00 00 FD FF FF FF"},
        {"uint32 7", [](V* v) { return v->SetUInt32(7); }, 19, "13 04 00 00 00 07 00 00 00"},
        {"uint32 4000000000", [](V* v) { return v->SetUInt32(4000000000u); }, 19, "13 04 00 00 00 00 28 6B EE"},
        {"int64 -4", [](V* v) { return v->SetInt64(-4); }, 4, "04 08 00 00 00 FC FF FF FF FF FF FF FF"},
        {"uint64 2^63+1", [](V* v) { return v->SetUInt64(0x8000000000000001ull); }, 20,
         "14 08 00 00 00 01 00 00 00 00 00 00 80"},
        {"float 1.5", [](V* v) { return v->SetFloat(1.5f); }, 7, "07 04 00 00 00 00 00 C0 3F"},
        {"double 1.5", [](V* v) { return v->SetDouble(1.5); }, 8, "08 08 00 00 00 00 00 00 00 00 00 F8 3F"},
        {"bool true", [](V* v) { return v->SetBool(true); }, 6, "06 01 00 00 00 01"},
        {"bool false", [](V* v) { return v->SetBool(false); }, 6, "06 01 00 00 00 00"},
        {"date 2024-05-17", [](V* v) { return v->SetDateValue(2024u << 16 | 5u << 8 | 17u); }, 11,
         "0B 04 00 00 00 11 05 E8 07"},
        {"date-time 1", [](V* v) { return v->SetDateTimeValue(1); }, 10, "0A 08 00 00 00 01 00 00 00 00 00 00 00"},
        {"guid", [](V* v) { return v->SetGuid(kId); }, 28, "1C 10 00 00 00 00112233445566778899aabbccddeeff"},
        {"property key", [](V* v) { return v->SetPropKey(Kx::PropKey(kId, 0x80000001u)); }, 29,
         "1D 14 00 00 00 00112233445566778899aabbccddeeff 01 00 00 80"},
        {"text abc", [](V* v) { return v->SetText(u"abc"); }, 30, "1E 08 00 00 00 61 00 62 00 63 00 00 00"},
        {"empty text", [](V* v) { return v->SetText(u""); }, 30, "1E 02 00 00 00 00 00"},
        {"blob", [](V* v) { return v->SetBytes(3, "\x01\x02\x03"); }, 32, "20 03 00 00 00 01 02 03"},
        {"zero blob", [](V* v) { return v->SetBytes(2, nullptr); }, 32, "20 02 00 00 00 00 00"},
        {"empty", [](V* v) { return v->Clear(); }, 0, "00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        auto v = NewVariant();
        // The eight bytes of this first value are longer than many of the forms in the table. A
        // setter that kept the old length or left bytes behind would save more than, say, the
        // single byte of int8 -1.
        ASSERT_EQ(v->SetUInt64(99), Kx::KX_OK); // every setter replaces the whole value
        ASSERT_EQ(c.set(v.Get()), Kx::KX_OK) << c.name;
        EXPECT_EQ(v->GetType(), c.type) << c.name;
        EXPECT_EQ(KxTest::ToHex(SavedVariant(v.Get())), KxTest::ToHex(Hex(c.form))) << c.name;

        // The form loads back into the same value.
        auto back = NewVariant();
        uint32_t used = 0;
        ASSERT_EQ(KxTest::LoadFrom(back.Get(), Hex(c.form), &used), Kx::KX_OK) << c.name;
        // The load has to take the five header bytes and the stated length and nothing else, since
        // in a larger stream the next value starts right there.
        EXPECT_EQ(used, Hex(c.form).size()) << c.name;
        EXPECT_EQ(back->GetType(), c.type) << c.name;
        EXPECT_TRUE(back->IsEqual(v->Unknown())) << c.name;
    }
}

// One variant is reused for a row of types, so each getter also depends on the setter before it
// having changed the type code. The values are picked to show a wrong path: 4000000000 does not
// fit a signed 32-bit number, and -0.25 is exact in binary, so plain equality is fair.
TEST(Variant, ScalarGettersReadBack)
{
    auto v = NewVariant();
    int8_t i8 = 0;
    ASSERT_EQ(v->SetInt8(-1), Kx::KX_OK);
    ASSERT_EQ(v->GetInt8(&i8), Kx::KX_OK);
    EXPECT_EQ(i8, -1);
    uint32_t u32 = 0;
    ASSERT_EQ(v->SetUInt32(4000000000u), Kx::KX_OK);
    ASSERT_EQ(v->GetUInt32(&u32), Kx::KX_OK);
    EXPECT_EQ(u32, 4000000000u);
    double d = 0;
    ASSERT_EQ(v->SetDouble(-0.25), Kx::KX_OK);
    ASSERT_EQ(v->GetDouble(&d), Kx::KX_OK);
    EXPECT_EQ(d, -0.25);
    bool b = false;
    ASSERT_EQ(v->SetBool(true), Kx::KX_OK);
    ASSERT_EQ(v->GetBool(&b), Kx::KX_OK);
    EXPECT_TRUE(b);
    Kx::PropKey key;
    ASSERT_EQ(v->SetPropKey(Kx::PropKey(kId, 96)), Kx::KX_OK);
    ASSERT_EQ(v->GetPropKey(&key), Kx::KX_OK);
    EXPECT_EQ(key, Kx::PropKey(kId, 96));
    Kx::Guid g;
    ASSERT_EQ(v->SetGuid(kId), Kx::KX_OK);
    ASSERT_EQ(v->GetGuid(&g), Kx::KX_OK);
    EXPECT_EQ(g, kId);
    int64_t t = 0;
    // Date-time values are signed: a negative number must come back with its sign.
    ASSERT_EQ(v->SetDateTimeValue(-5), Kx::KX_OK);
    ASSERT_EQ(v->GetDateTimeValue(&t), Kx::KX_OK);
    EXPECT_EQ(t, -5);

    // A null out only checks.
    ASSERT_EQ(v->SetUInt8(3), Kx::KX_OK);
    EXPECT_EQ(v->GetUInt8(nullptr), Kx::KX_OK);
    // Passing null skips the output but not the type check, so a caller can ask whether a variant
    // is of a given type. The variant holds a uint8 here, and the int8 getter refuses it although
    // both are one byte wide.
    EXPECT_EQ(v->GetInt8(nullptr), Kx::EKX_DIFFERENT_VARIANT_TYPE);
}

// Getters do not convert. The first loop offers codes that no getter in the table owns and expects
// a refusal from each of them; the second gives each getter its own code with an empty block,
// which must lead to some answer other than a type mismatch.
TEST(Variant, EachGetterAcceptsExactlyItsOwnCode)
{
    struct Getter {
        uint32_t type;
        // What is fetched goes into a local and is dropped. The result code alone is compared, so
        // the outputs need no starting values.
        std::function<Kx::Result(V*)> get;
    };
    // Codes 10 and 11 stand here twice, since a date or date-time can be read as a plain number or
    // as an object. Codes 58 and 64 both hand out a list of uint64 but are separate kinds. The
    // record getter for code 80 gets a null target, so it unpacks number and id and loads nothing.
    const Getter getters[] = {
        {1, [](V* v) { int8_t x; return v->GetInt8(&x); }},
        {17, [](V* v) { uint8_t x; return v->GetUInt8(&x); }},
        {2, [](V* v) { int16_t x; return v->GetInt16(&x); }},
        {18, [](V* v) { uint16_t x; return v->GetUInt16(&x); }},
        {3, [](V* v) { int32_t x; return v->GetInt32(&x); }},
        {19, [](V* v) { uint32_t x; return v->GetUInt32(&x); }},
        {4, [](V* v) { int64_t x; return v->GetInt64(&x); }},
        {20, [](V* v) { uint64_t x; return v->GetUInt64(&x); }},
        {7, [](V* v) { float x; return v->GetFloat(&x); }},
        {8, [](V* v) { double x; return v->GetDouble(&x); }},
        {6, [](V* v) { bool x; return v->GetBool(&x); }},
        {11, [](V* v) { uint32_t x; return v->GetDateValue(&x); }},
        {10, [](V* v) { int64_t x; return v->GetDateTimeValue(&x); }},
        {28, [](V* v) { Kx::Guid x; return v->GetGuid(&x); }},
        {29, [](V* v) { Kx::PropKey x; return v->GetPropKey(&x); }},
        {11, [](V* v) { CKxPtr<IKxDate> x; return v->GetDate(x.ResetForOutput()); }},
        {10, [](V* v) { CKxPtr<IKxDateTime> x; return v->GetDateTime(x.ResetForOutput()); }},
        {30, [](V* v) { CKxPtr<IKxString> x; return v->GetString(x.ResetForOutput()); }},
        {32, [](V* v) { CKxPtr<IKxData> x; return v->GetData(x.ResetForOutput()); }},
        {81, [](V* v) { CKxPtr<IKxArray> x; return v->GetArray(x.ResetForOutput()); }},
        {61, [](V* v) { CKxPtr<IKxList<uint8_t>> x; return v->GetUInt8List(x.ResetForOutput()); }},
        {62, [](V* v) { CKxPtr<IKxList<uint16_t>> x; return v->GetUInt16List(x.ResetForOutput()); }},
        {63, [](V* v) { CKxPtr<IKxList<uint32_t>> x; return v->GetUInt32List(x.ResetForOutput()); }},
        {64, [](V* v) { CKxPtr<IKxList<uint64_t>> x; return v->GetUInt64List(x.ResetForOutput()); }},
        {58, [](V* v) { CKxPtr<IKxList<uint64_t>> x; return v->GetDateTimeList(x.ResetForOutput()); }},
        {80, [](V* v) { uint32_t n; Kx::Guid g; return v->GetObjectRecord(&n, &g, nullptr); }},
        {33, [](V* v) { CKxPtr<IKxObject> x; return v->GetObject(x.ResetForOutput()); }},
        {68, [](V* v) { CKxPtr<IKxStringList> x; return v->GetStringList(x.ResetForOutput()); }},
        {69, [](V* v) { CKxPtr<IKxVariantList> x; return v->GetVariantList(x.ResetForOutput()); }},
        {66, [](V* v) { CKxPtr<IKxGuidList> x; return v->GetGuidList(x.ResetForOutput()); }},
        {67, [](V* v) { CKxPtr<IKxPropIdList> x; return v->GetPropIdList(x.ResetForOutput()); }},
        {70, [](V* v) { CKxPtr<IKxObjectList> x; return v->GetObjectList(x.ResetForOutput()); }},
    };
    // An empty variant and unknown code 99 (loaded as it is) are refused by all.
    for (uint8_t code : {uint8_t{0}, uint8_t{99}}) {
        auto v = NewVariant();
        // A well-formed value with one byte, 0x2A, behind the code. Loading accepts it whatever
        // the code is, which lets a variant carry kinds it cannot interpret.
        const Bytes form = Bytes{code} + Hex("01 00 00 00 2A");
        ASSERT_EQ(KxTest::LoadFrom(v.Get(), form), Kx::KX_OK);
        EXPECT_EQ(v->GetType(), code);
        for (const Getter& g : getters)
            EXPECT_EQ(g.get(v.Get()), Kx::EKX_DIFFERENT_VARIANT_TYPE) << "code " << int(code) << " getter " << g.type;
        EXPECT_EQ(SavedVariant(v.Get()), form) << "an unknown code saves as it was read";
    }
    // The right code with no bytes: the typed getters report bad data, the
    // value-making ones of variable size hand out an empty value.
    for (const Getter& g : getters) {
        auto v = NewVariant();
        ASSERT_EQ(KxTest::LoadFrom(v.Get(), Bytes{static_cast<uint8_t>(g.type)} + Hex("00 00 00 00")), Kx::KX_OK);
        const Kx::Result r = g.get(v.Get());
        EXPECT_NE(r, Kx::EKX_DIFFERENT_VARIANT_TYPE) << "getter " << g.type;
        // The condition leaves out text, blob, object and the lists, which have no fixed size.
        // What remains needs a minimum number of bytes: the scalars, dates, GUID and property key
        // their full width, a record its 20 bytes of number and id, an array its 8 bytes of size
        // and count. With zero bytes these must report bad data.
        if (g.type != 30 && g.type != 32 && !(g.type >= 58 && g.type <= 70) && g.type != 33) {
            EXPECT_EQ(r, Kx::EKX_INVALID_VARIANT_DATA) << "getter " << g.type;
        }
    }
}

// Loading checks that the promised bytes are there, not that they suit the type. An int32 form
// with two bytes therefore loads, and the getter is what notices that four are needed. It leaves
// the caller's 77 alone. CopyBytesTo with a null target is a pure length check: 2 of 2 bytes pass,
// 3 do not.
TEST(Variant, ShortBlockLoadsButGetterRefuses)
{
    auto v = NewVariant();
    ASSERT_EQ(KxTest::LoadFrom(v.Get(), Hex("03 02 00 00 00 01 02")), Kx::KX_OK);
    int32_t x = 77;
    EXPECT_EQ(v->GetInt32(&x), Kx::EKX_INVALID_VARIANT_DATA);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(v->CopyBytesTo(2, nullptr), Kx::KX_OK);
    EXPECT_EQ(v->CopyBytesTo(3, nullptr), Kx::EKX_INVALID_VARIANT_DATA);
}

TEST(Variant, LoadEmptiesFirstAndRefusesLyingLengths)
{
    struct Case {
        const char* name;
        const char* form;
        Kx::Result result;
        // The type byte is read before the length, so a load that fails later leaves the new type
        // with no bytes. With an empty stream no type is read and the variant ends up as type 0,
        // not as the text it held before.
        uint32_t typeAfter;
    };
    // The stated lengths run from far too large down to the closest miss: 5 promised with 4
    // present. The last one, 0x40000001, is one byte over 1 GiB.
    const Case cases[] = {
        {"nothing", "", Kx::EKX_BUFFER_TOO_SMALL, 0},
        {"type only", "13", Kx::EKX_BUFFER_TOO_SMALL, 19},
        {"length all ones", "13 FF FF FF FF 07 00 00 00", Kx::EKX_BUFFER_TOO_SMALL, 19},
        {"length one past the end", "13 05 00 00 00 07 00 00 00", Kx::EKX_BUFFER_TOO_SMALL, 19},
        {"length 1 GiB + 1", "20 01 00 00 40 07", Kx::EKX_BUFFER_TOO_SMALL, 32},
    };
    for (const Case& c : cases) {
        auto v = NewVariant();
        ASSERT_EQ(v->SetText(u"old value"), Kx::KX_OK);
        // The tag is not part of the saved form, so even a failed load that wipes the value has to
        // leave it at 5.
        ASSERT_EQ(v->SetTag(5), Kx::KX_OK);
        Kx::Result r = Kx::KX_OK;
        const Bytes form = Hex(c.form);
        // Measuring around the load shows whether the stated length was believed before it was
        // checked. For "length all ones" a trusting load would ask for about 4 GiB, while the
        // bound below allows the size of the form plus 64 bytes.
        const size_t largest = KxTest::LargestAllocation([&] { r = KxTest::LoadFrom(v.Get(), form); });
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(v->GetType(), c.typeAfter) << c.name;
        EXPECT_EQ(v->GetLength(), 0u) << c.name << ": no block is left behind";
        EXPECT_EQ(v->GetTag(), 5u) << c.name;
        if (KxTest::CanMeasureAllocations()) {
            EXPECT_LE(largest, form.size() + 64) << c.name;
        }
    }

    // A stream that cannot tell its size (a pipe): the 1 GiB cap holds and
    // room grows only with the bytes that arrive.
    auto v = NewVariant();
    // 0x30000000 is 768 MiB, under the 1 GiB cap, so the cap does not stop this one. The load has
    // to begin reading and fail when the three bytes run out, and the result is the general
    // failure, not the too-small code of a stream whose size is known.
    KxTest::PipeLikeStream pipe(Hex("20 00 00 00 30 01 02 03")); // 768 MiB promised, 3 sent
    Kx::Result r = Kx::KX_OK;
    IKxSerialization* ser = v.Get();
    const size_t largest = KxTest::LargestAllocation([&] { r = ser->Load(&pipe); });
    EXPECT_EQ(r, Kx::EKX_FAILED);
    EXPECT_EQ(v->GetType(), 32u);
    EXPECT_EQ(v->GetLength(), 0u);
    if (KxTest::CanMeasureAllocations()) {
        EXPECT_GE(largest, 1u << 20) << "the hook sees the first chunk";
        // The first chunk is 1 MiB and is as far as the room may grow, since no full chunk ever
        // arrives. The two bounds together pin that size, with 64 bytes to spare for overhead.
        EXPECT_LE(largest, (1u << 20) + 64);
    }
    // The same kind of stream with a complete form loads normally, and into the very variant whose
    // last load failed, so a failure does not leave it unusable.
    KxTest::PipeLikeStream whole(Hex("13 04 00 00 00 07 00 00 00"));
    ASSERT_EQ(ser->Load(&whole), Kx::KX_OK);
    uint32_t seven = 0;
    EXPECT_EQ(v->GetUInt32(&seven), Kx::KX_OK);
    EXPECT_EQ(seven, 7u);
}

// The form of a uint32 is 1 + 4 + 4 = 9 bytes and the block has 6. Type and length fit and bring
// the position to 5; the four value bytes do not fit in the one byte left, and none of them is
// written. The error reaches the caller unchanged.
TEST(Variant, SaveStopsAtTheFirstFailedWrite)
{
    auto v = NewVariant();
    ASSERT_EQ(v->SetUInt32(7), Kx::KX_OK);
    uint8_t block[6] = {};
    CKxBufferStreamer s(block, sizeof block);
    IKxSerialization* ser = v.Get();
    EXPECT_EQ(ser->Save(&s), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.Position(), 5u);
}

// Stored text need not be well formed, as any bytes can be loaded under the text code. The getter
// reads whole two-byte units, stops at the first NUL or at the end of the block, and drops an odd
// last byte: 61 00 62 gives "a". No bytes at all give an empty string, not an error.
TEST(Variant, TextGetterStopsAtNulAndStoredBytes)
{
    struct Case {
        const char* name;
        const char* form;
        std::u16string text;
    };
    const Case cases[] = {
        {"terminated", "1E 08 00 00 00 61 00 62 00 63 00 00 00", u"abc"},
        {"inner NUL", "1E 08 00 00 00 61 00 00 00 63 00 00 00", u"a"},
        {"no terminator", "1E 04 00 00 00 61 00 62 00", u"ab"},
        {"odd length", "1E 03 00 00 00 61 00 62", u"a"},
        {"no bytes", "1E 00 00 00 00", u""},
    };
    for (const Case& c : cases) {
        auto v = NewVariant();
        ASSERT_EQ(KxTest::LoadFrom(v.Get(), Hex(c.form)), Kx::KX_OK) << c.name;
        CKxPtr<IKxString> s;
        ASSERT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK) << c.name;
        EXPECT_EQ(std::u16string(s->GetBuffer(), s->GetLength()), c.text) << c.name;
    }

    // SetString takes the string's text and terminator.
    CKxPtr<CKxString> s(new CKxString(u"hé"));
    auto v = NewVariant();
    ASSERT_EQ(v->SetString(s.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("1E 06 00 00 00 68 00 E9 00 00 00"));
    EXPECT_EQ(v->SetString(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->SetText(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->GetType(), 30u);
}

TEST(Variant, DataDatesAndTimesAsValues)
{
    auto v = NewVariant();
    CKxPtr<CKxData> data(new CKxData);
    ASSERT_EQ(data->Assign(4, "\xDE\xAD\xBE\xEF"), Kx::KX_OK);
    ASSERT_EQ(v->SetData(data.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("20 04 00 00 00 DE AD BE EF"));
    CKxPtr<IKxData> out;
    ASSERT_EQ(v->GetData(out.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(out->GetLength(), 4u);
    EXPECT_EQ(std::memcmp(out->GetData(), "\xDE\xAD\xBE\xEF", 4), 0);
    // The data object handed out has a buffer of its own, so it is not tied to the one the variant
    // was set from.
    EXPECT_NE(out->GetData(), data->GetData());

    // Setting from a date object must give the same four bytes as setting the packed number, so
    // that values written either way compare equal. The date-time object below is held to the same
    // rule.
    CKxPtr<CKxDate> date(new CKxDate(2024, 5, 17));
    ASSERT_EQ(v->SetDate(date.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("0B 04 00 00 00 11 05 E8 07"));
    CKxPtr<IKxDate> d;
    ASSERT_EQ(v->GetDate(d.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(d->GetYear(), 2024);
    EXPECT_EQ(d->GetMonth(), 5);
    EXPECT_EQ(d->GetDay(), 17);

    CKxPtr<CKxDateTime> time(new CKxDateTime);
    ASSERT_EQ(time->SetTime(1), Kx::KX_OK);
    ASSERT_EQ(v->SetDateTime(time.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("0A 08 00 00 00 01 00 00 00 00 00 00 00"));
    CKxPtr<IKxDateTime> t;
    ASSERT_EQ(v->GetDateTime(t.ResetForOutput()), Kx::KX_OK);
    int64_t seconds = 0;
    ASSERT_EQ(t->GetTime(&seconds), Kx::KX_OK);
    EXPECT_EQ(seconds, 1);

    // Null values are refused and change nothing.
    EXPECT_EQ(v->SetDate(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->SetDateTime(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->SetData(nullptr), Kx::EKX_INVALID_PARAMETER);
    // The saved form is still that of the date-time set last, which shows that the null check
    // comes before the old value is dropped.
    EXPECT_EQ(SavedVariant(v.Get()), Hex("0A 08 00 00 00 01 00 00 00 00 00 00 00"));
}

// The block of an array is element size, element count, then the elements: 4 + 4 + 2 x 2 = 12
// bytes, hence 0C. An array saved on its own writes the byte size, 4, where the variant writes the
// count, 2. The two forms cannot be swapped for one another; a reader of one would misjudge the
// length of the other.
TEST(Variant, ArrayKeepsElementCount)
{
    CKxPtr<CKxArray> array(new CKxArray);
    const uint16_t items[] = {1, 2};
    ASSERT_EQ(array->SetData(2, 2, items), Kx::KX_OK);
    auto v = NewVariant();
    ASSERT_EQ(v->SetArray(array.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("51 0C 00 00 00 | 02 00 00 00 02 00 00 00 01 00 02 00"));
    // The array's own saved form carries the byte size in the same place.
    EXPECT_EQ(KxTest::Saved(array.Get()).substr(0, 8), Hex("02 00 00 00 04 00 00 00"));

    CKxPtr<IKxArray> back;
    ASSERT_EQ(v->GetArray(back.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(back->GetElementSize(), 2u);
    EXPECT_EQ(back->GetCount(), 2u);
    EXPECT_EQ(std::memcmp(back->GetData(), items, 4), 0);
    EXPECT_EQ(v->SetArray(nullptr), Kx::EKX_INVALID_PARAMETER);
}

TEST(Variant, ArrayPromisingMoreThanStoredHandsOutNothing)
{
    struct Case {
        const char* name;
        const char* form;
    };
    // In the first three cases the block has 12 bytes, so 4 are left for elements after size and
    // count. Three elements of 2 bytes need 6. In the third case 65536 x 65537 is 4295032832, more
    // than 32 bits can hold, so the product has to be formed in a wider type or checked before it
    // is trusted. The last block ends inside the count.
    const Case cases[] = {
        {"count one past", "51 0C 00 00 00 02 00 00 00 03 00 00 00 01 00 02 00"},
        {"count all ones", "51 0C 00 00 00 02 00 00 00 FF FF FF FF 01 00 02 00"},
        {"size x count wraps 32 bits", "51 0C 00 00 00 00 00 01 00 01 00 01 00 01 00 02 00"},
        {"under 8 bytes", "51 07 00 00 00 02 00 00 00 01 00 00"},
    };
    for (const Case& c : cases) {
        auto v = NewVariant();
        ASSERT_EQ(KxTest::LoadFrom(v.Get(), Hex(c.form)), Kx::KX_OK) << c.name;
        // A raw pointer is used so that the test can see it stay null: on failure no half-built
        // array may reach the caller, who would not know to release it.
        IKxArray* out = nullptr;
        Kx::Result r = Kx::KX_OK;
        const size_t largest = KxTest::LargestAllocation([&] { r = v->GetArray(&out); });
        EXPECT_EQ(r, Kx::EKX_INVALID_VARIANT_DATA) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        if (KxTest::CanMeasureAllocations()) {
            // The refusal has to come before room for the promised elements is taken. A small
            // allowance is left for the array object itself.
            EXPECT_LE(largest, 256u) << c.name;
        }
    }
}

// A number list is stored as its own saved form, a count and then the elements: 4 + 2 x 2 = 8
// bytes for this one. The getter builds a new list from those bytes, so the caller gets an
// independent object and not the one that was set.
TEST(Variant, NumberListsTravelAsTheirSavedForm)
{
    CKxPtr<CKxUInt16List> list(new CKxUInt16List);
    ASSERT_EQ(list->Add(1), Kx::KX_OK);
    ASSERT_EQ(list->Add(2), Kx::KX_OK);
    auto v = NewVariant();
    ASSERT_EQ(v->SetUInt16List(list.Get()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("3E 08 00 00 00 02 00 00 00 01 00 02 00"));

    CKxPtr<IKxList<uint16_t>> back;
    ASSERT_EQ(v->GetUInt16List(back.ResetForOutput()), Kx::KX_OK);
    EXPECT_NE(static_cast<void*>(back.Get()), static_cast<void*>(static_cast<IKxList<uint16_t>*>(list.Get())));
    uint16_t second = 0;
    ASSERT_EQ(back->GetAt(1, &second), Kx::KX_OK);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(back->GetCount(), 2u);
    // The new value's only reference is the caller's.
    EXPECT_EQ(back->AddRef(), 2u);
    back->Release();

    // The date-time list is its own kind, handed out under its own id.
    CKxPtr<CKxDateTimeList> dates(new CKxDateTimeList);
    ASSERT_EQ(dates->Add(1700000000), Kx::KX_OK);
    ASSERT_EQ(v->SetDateTimeList(dates.Get()), Kx::KX_OK);
    EXPECT_EQ(v->GetType(), 58u);
    CKxPtr<IKxList<uint64_t>> d;
    EXPECT_EQ(v->GetUInt64List(d.ResetForOutput()), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    ASSERT_EQ(v->GetDateTimeList(d.ResetForOutput()), Kx::KX_OK);
    void* probe = nullptr;
    EXPECT_EQ(d->QueryInterface(IID_IKxDateTimeList, &probe), Kx::KX_OK);
    // The successful query added a reference through the probe, which is given back here. The next
    // query fails and hands out nothing, so it needs no Release.
    d->Release();
    EXPECT_EQ(d->QueryInterface(IID_IKxListUInt64, &probe), Kx::EKX_NOT_SUPPORTED_INTERFACE);

    // A stored list form that lies about its count fails the getter.
    ASSERT_EQ(KxTest::LoadFrom(v.Get(), Hex("3F 08 00 00 00 FF FF FF 0F 01 00 00 00")), Kx::KX_OK);
    IKxList<uint32_t>* bad = nullptr;
    EXPECT_EQ(v->GetUInt32List(&bad), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(bad, nullptr);

    // A null list is refused and keeps the old type and bytes.
    ASSERT_EQ(v->SetUInt32(7), Kx::KX_OK);
    EXPECT_EQ(v->SetUInt32List(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->SetStringList(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(v->SetObject(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("13 04 00 00 00 07 00 00 00"));
}

TEST(Variant, CompositeFormsOfOtherKindsAreKept)
{
    // The string, variant, GUID, property-id and object lists and the object
    // are carried as their bytes; a variant that carries one saves it as read.
    for (uint8_t code : {33, 66, 67, 68, 69, 70}) {
        auto v = NewVariant();
        // Four zero bytes under each code. Neither load, save, copy nor compare looks into them,
        // so these pass for kinds whose content would be parsed by a getter.
        const Bytes form = Bytes{code} + Hex("04 00 00 00 00 00 00 00");
        ASSERT_EQ(KxTest::LoadFrom(v.Get(), form), Kx::KX_OK);
        EXPECT_EQ(v->GetType(), code);
        EXPECT_EQ(SavedVariant(v.Get()), form);
        auto copy = NewVariant();
        ASSERT_EQ(copy->CopyFrom(v->Unknown()), Kx::KX_OK);
        EXPECT_TRUE(copy->IsEqual(v->Unknown()));
    }
    // The getter builds the list from the carried bytes (an empty string list).
    auto list = NewVariant();
    ASSERT_EQ(KxTest::LoadFrom(list.Get(), Hex("44 04 00 00 00 00 00 00 00")), Kx::KX_OK);
    CKxPtr<IKxStringList> strings;
    EXPECT_EQ(list->GetStringList(strings.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(strings.IsValid());
    // SetObject stores any value's saved form (here a variant's own).
    auto inner = NewVariant();
    ASSERT_EQ(inner->SetUInt8(5), Kx::KX_OK);
    auto v = NewVariant();
    // The inner variant's whole form, 11 01 00 00 00 05, becomes the content: 6 bytes under code
    // 0x21. Its type byte travels along, so the nested value can be loaded again by itself.
    ASSERT_EQ(v->SetObject(inner->Unknown()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("21 06 00 00 00 11 01 00 00 00 05"));
}

// A record is a four-byte number, a 16-byte id and the saved form of a value: 4 + 16 + 9 = 29, or
// 1D, for the uint32 stored here. With a null target the getter stops after number and id; with a
// target it also loads the rest into it.
TEST(Variant, ObjectRecord)
{
    auto value = NewVariant();
    ASSERT_EQ(value->SetUInt32(9), Kx::KX_OK);
    auto v = NewVariant();
    ASSERT_EQ(v->SetObjectRecord(7, kId, value->Unknown()), Kx::KX_OK);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("50 1D 00 00 00 | 07 00 00 00 | 00112233445566778899aabbccddeeff | 13 04 00 00 00 09 00 00 00"));

    uint32_t number = 0;
    Kx::Guid id;
    ASSERT_EQ(v->GetObjectRecord(&number, &id, nullptr), Kx::KX_OK);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(id, kId);

    auto target = NewVariant();
    ASSERT_EQ(v->GetObjectRecord(&number, &id, target->Unknown()), Kx::KX_OK);
    EXPECT_TRUE(target->IsEqual(value->Unknown()));

    // The record loaded into the very variant that holds it.
    ASSERT_EQ(v->GetObjectRecord(&number, &id, v->Unknown()), Kx::KX_OK);
    EXPECT_TRUE(v->IsEqual(value->Unknown()));

    EXPECT_EQ(v->SetObjectRecord(1, kId, nullptr), Kx::EKX_INVALID_PARAMETER);
    // The length is 0x13, 19 bytes: the number and 15 bytes of the id. That is one byte short of
    // the 20 that must stand in front, so even a call without a target is refused.
    ASSERT_EQ(KxTest::LoadFrom(v.Get(), Hex("50 13 00 00 00 07 00 00 00 00112233445566778899aabbccddee")), Kx::KX_OK);
    EXPECT_EQ(v->GetObjectRecord(&number, &id, nullptr), Kx::EKX_INVALID_VARIANT_DATA);
}

namespace {

// A value whose save writes `bytes` bytes of 0x5a, then `blank` bytes
// without a source, and then fails (or succeeds).
class PartSaved : public CKxSingleInterfaceT<IKxSerialization> {
public:
    PartSaved(uint32_t bytes, Kx::Result answer, uint32_t blank = 0) : m_bytes(bytes), m_blank(blank), m_answer(answer) {}
    Kx::Result Save(IKxStream* stream) override
    {
        const Bytes filler(m_bytes, 0x5a);
        // Writing in runs of up to 1000 bytes makes the receiver grow step by step, as it cannot
        // learn the total in advance. 300001 bytes take 301 writes, the last one of a single byte;
        // zero bytes make no write here at all.
        for (uint32_t at = 0; at < m_bytes; at += 1000) {
            const Kx::Result r = stream->WriteBytes(std::min(1000u, m_bytes - at), filler.data() + at);
            if (Kx::Failed(r))
                return r;
        }
        if (m_blank) {
            const Kx::Result r = stream->WriteBytes(m_blank, nullptr);
            if (Kx::Failed(r))
                return r;
        }
        // The answer is given after the bytes are out, so a failing value has already filled the
        // receiver's block. The receiver then has to throw away what it gathered.
        return m_answer;
    }
    Kx::Result Load(IKxStream*) override { return Kx::EKX_NOT_SUPPORTED; }

private:
    uint32_t m_bytes;
    uint32_t m_blank;
    Kx::Result m_answer;
};

// Low byte first, as in the saved form: 70000 is 0x00011170 and gives 70 11 01 00. Building the
// length here keeps the expected bytes free of the code under test.
Bytes Le32(uint32_t n)
{
    return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 24)};
}

} // namespace

TEST(Variant, CompositeHoldsExactlyWhatTheValueSavedOrNothingWhenTheSaveFails)
{
    // The saved form is gathered as the value writes it, over as many
    // growths of the block as it takes; an object record keeps its 20 bytes
    // of number and id in front.
    for (uint32_t bytes : {0u, 1u, 63u, 64u, 65u, 4096u, 300001u}) {
        SCOPED_TRACE(bytes);
        const Bytes content(bytes, 0x5a);
        CKxPtr<PartSaved> whole(new PartSaved(bytes, Kx::KX_OK));
        auto object = NewVariant();
        ASSERT_EQ(object->SetObject(static_cast<IKxSerialization*>(whole.Get())), Kx::KX_OK);
        EXPECT_EQ(object->GetType(), 33u);
        EXPECT_EQ(SavedVariant(object.Get()), Bytes{33} + Le32(bytes) + content);
        auto record = NewVariant();
        ASSERT_EQ(record->SetObjectRecord(7, kId, static_cast<IKxSerialization*>(whole.Get())), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(record.Get()), Bytes{80} + Le32(bytes + 20) + Le32(7) + KxTest::GuidBytes(kId) + content);

        // A save that fails part way leaves the type and no bytes, whatever
        // the variant held before.
        CKxPtr<PartSaved> broken(new PartSaved(bytes, Kx::EKX_FAILED));
        ASSERT_EQ(object->SetUInt32(7), Kx::KX_OK);
        EXPECT_EQ(object->SetObject(static_cast<IKxSerialization*>(broken.Get())), Kx::EKX_FAILED);
        // A failed save does not bring back the uint32 set just before: the variant keeps the new
        // code with length 0. For a record the 20 bytes in front go as well, so a caller who needs
        // the old value must keep a copy.
        EXPECT_EQ(SavedVariant(object.Get()), Hex("21 00 00 00 00"));
        EXPECT_EQ(record->SetObjectRecord(7, kId, static_cast<IKxSerialization*>(broken.Get())), Kx::EKX_FAILED);
        EXPECT_EQ(SavedVariant(record.Get()), Hex("50 00 00 00 00"));

        // Bytes written without a source read as zeros, also past a growth.
        CKxPtr<PartSaved> blanks(new PartSaved(bytes, Kx::KX_OK, 70000));
        ASSERT_EQ(object->SetObject(static_cast<IKxSerialization*>(blanks.Get())), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(object.Get()), Bytes{33} + Le32(bytes + 70000) + content + Bytes(70000, 0));
    }
}

// The tag belongs to the variant, not to the value in it. Setting, clearing, copying into it and
// assigning leave it alone, and comparing ignores it. A variant made as a copy starts with tag 0,
// while an assigned one keeps the tag it had. CopyFrom with null counts as success, unlike the
// setters, which refuse null.
TEST(Variant, TagIsTheOwnersAlone)
{
    auto a = NewVariant();
    auto b = NewVariant();
    ASSERT_EQ(a->SetTag(5), Kx::KX_OK);
    ASSERT_EQ(b->SetTag(6), Kx::KX_OK);
    ASSERT_EQ(a->SetUInt32(1), Kx::KX_OK);
    ASSERT_EQ(b->SetUInt32(2), Kx::KX_OK);
    ASSERT_EQ(a->CopyFrom(b->Unknown()), Kx::KX_OK);
    EXPECT_EQ(a->GetTag(), 5u);
    EXPECT_TRUE(a->IsEqual(b->Unknown())) << "tags are not compared";
    ASSERT_EQ(a->Clear(), Kx::KX_OK);
    EXPECT_EQ(a->GetTag(), 5u);
    EXPECT_EQ(a->CopyFrom(nullptr), Kx::KX_OK);

    CKxVariant copied(*b);
    EXPECT_EQ(copied.GetTag(), 0u);
    EXPECT_TRUE(copied.IsEqual(b->Unknown()));
    CKxVariant assigned;
    ASSERT_EQ(assigned.SetTag(9), Kx::KX_OK);
    assigned = *b;
    EXPECT_EQ(assigned.GetTag(), 9u);
    EXPECT_TRUE(assigned.IsEqual(b->Unknown()));
}

// The argument type picks the stored type, so the number is spelled uint64_t{5} to reach code
// 0x14. The temporary smart pointers live to the end of the full expression, long enough for the
// raw pointer to be saved.
TEST(Variant, Constructors)
{
    EXPECT_EQ(SavedVariant(CKxPtr<CKxVariant>(new CKxVariant(u"ab")).Get()), Hex("1E 06 00 00 00 61 00 62 00 00 00"));
    EXPECT_EQ(SavedVariant(CKxPtr<CKxVariant>(new CKxVariant(uint64_t{5})).Get()), Hex("14 08 00 00 00 05 00 00 00 00 00 00 00"));
    EXPECT_EQ(SavedVariant(CKxPtr<CKxVariant>(new CKxVariant(true)).Get()), Hex("06 01 00 00 00 01"));
    EXPECT_EQ(SavedVariant(CKxPtr<CKxVariant>(new CKxVariant(kId)).Get()), Hex("1C 10 00 00 00 00112233445566778899aabbccddeeff"));
    CKxPtr<CKxVariant> fresh(new CKxVariant);
    EXPECT_EQ(fresh->GetType(), 0u);
    EXPECT_EQ(fresh->GetTag(), 0u);
    EXPECT_EQ(fresh->GetLength(), 0u);
}

// AllocateBlock sets type and length, clears the bytes and returns a pointer into the value.
// Writing 0x2A through it changes the value directly: 2A 00 00 00 reads back as 42. StoreBytes is
// then given that same pointer, so it must not let go of the old block before the bytes are taken.
TEST(Variant, BlockMembers)
{
    auto v = NewVariant();
    auto* block = static_cast<uint8_t*>(v->AllocateBlock(19, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    block[0] = 0x2A;
    uint32_t x = 0;
    EXPECT_EQ(v->GetUInt32(&x), Kx::KX_OK);
    EXPECT_EQ(x, 42u);
    uint8_t first[2] = {};
    EXPECT_EQ(v->CopyBytesTo(2, first), Kx::KX_OK);
    EXPECT_EQ(first[0], 0x2A);
    // StoreBytes keeps the type and may take its bytes from the variant itself.
    ASSERT_EQ(v->StoreBytes(4, block), Kx::KX_OK);
    EXPECT_EQ(v->GetUInt32(&x), Kx::KX_OK);
    EXPECT_EQ(x, 42u);
}

// A lent block is referred to, never copied or written: the value holds its
// keeper until it lets the block go, copies get bytes of their own, and a
// load lends only from a stream that lends, and only large runs.
TEST(Variant, LentBlocks)
{
    std::vector<uint8_t> bytes(CKxBufferStreamer::kLendMinBytes, 0x5A);
    // The use count of this pointer tells whether a loan is open: 1 when the test alone holds it,
    // 2 while a variant refers to the lent bytes.
    auto keeper = std::make_shared<int>(0);
    auto v = NewVariant();
    EXPECT_EQ(v->LendBlock(Kx::VarType::Blob, 4, nullptr, keeper), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(v->LendBlock(Kx::VarType::Blob, 4, bytes.data(), nullptr), Kx::EKX_INVALID_POINTER);
    // Lending directly works for as few as 8 bytes. The minimum size applies to loads, as the
    // cases further down show. A loan without bytes or without a keeper is refused, since nothing
    // would then keep the bytes alive.
    ASSERT_EQ(v->LendBlock(Kx::VarType::Blob, 8, bytes.data(), keeper), Kx::KX_OK);
    EXPECT_TRUE(v->HoldsLentBlock());
    EXPECT_EQ(keeper.use_count(), 2);
    EXPECT_EQ(SavedVariant(v.Get()), Hex("20 08000000 5A5A5A5A 5A5A5A5A"));

    // A copy owns its bytes: the lender may change its own afterwards.
    CKxVariant copy(*v);
    EXPECT_FALSE(copy.HoldsLentBlock());
    bytes[0] = 0x11;
    uint8_t first = 0;
    ASSERT_EQ(copy.CopyBytesTo(1, &first), Kx::KX_OK);
    EXPECT_EQ(first, 0x5A);
    ASSERT_EQ(v->CopyBytesTo(1, &first), Kx::KX_OK);
    // The lender's change shows through the variant but not through the copy. Whoever lends a
    // block must therefore leave it unchanged for as long as the value has to stay the same.
    EXPECT_EQ(first, 0x11);

    // Cutting keeps the loan; emptying or any new value ends it.
    v->KeepFirst(4);
    EXPECT_EQ(v->GetLength(), 4u);
    EXPECT_EQ(keeper.use_count(), 2);
    ASSERT_EQ(v->SetUInt32(7), Kx::KX_OK);
    EXPECT_FALSE(v->HoldsLentBlock());
    EXPECT_EQ(keeper.use_count(), 1);
    ASSERT_EQ(v->LendBlock(Kx::VarType::Blob, 8, bytes.data(), keeper), Kx::KX_OK);
    v->Empty();
    EXPECT_EQ(keeper.use_count(), 1);
    EXPECT_EQ(v->GetLength(), 0u);

    // Loads: saved forms of a short and of a long blob, from a stream that
    // lends and from one that does not.
    struct Case {
        uint32_t length;
        bool lends;
        bool lent;
    } cases[] = {
        {CKxBufferStreamer::kLendMinBytes - 1, true, false},
        {CKxBufferStreamer::kLendMinBytes, true, true},
        {CKxBufferStreamer::kLendMinBytes, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.lends ? " lending" : " not lending"));
        auto source = NewVariant();
        std::vector<uint8_t> content(c.length);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(source->SetBytes(c.length, content.data()), Kx::KX_OK);
        auto frame = std::make_shared<Bytes>(SavedVariant(source.Get()));
        // A byte behind the value makes a load that reads too far visible: the position has to end
        // at the frame's size less one.
        frame->push_back(0xEE); // whatever follows the value in its record
        CKxBufferStreamer stream(frame->data(), static_cast<uint32_t>(frame->size()));
        if (c.lends)
            stream.LendRuns(frame);
        auto loaded = NewVariant();
        ASSERT_EQ(loaded->Load(&stream), Kx::KX_OK);
        EXPECT_EQ(stream.Position(), frame->size() - 1);
        EXPECT_EQ(loaded->HoldsLentBlock(), c.lent);
        // One count is the test's own, one is held by the stream once it lends, and one by the
        // variant if it took the loan. A long blob from a lending stream gives 3; one byte under
        // the limit gives 2, as the bytes were copied.
        EXPECT_EQ(frame.use_count(), 1 + (c.lends ? 1 : 0) + (c.lent ? 1 : 0));
        EXPECT_TRUE(loaded->IsEqual(source->Unknown()));
    }
}

TEST(Variant, QueryInterfaceIds)
{
    auto v = NewVariant();
    // A marker that is never followed. It shows that a failed query leaves the caller's pointer as
    // it was and does not set it to null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(v->QueryInterface(IID_IKxString, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    ASSERT_EQ(v->QueryInterface(IID_IKxVariant, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IKxVariant*>(v.Get()));
    EXPECT_EQ(v->RefCountForTest(), 2u);
    // Gives back the reference the successful query took. The NoRef id below hands out the
    // interface without adding one, so there is no Release after it; calling one would free the
    // variant while the smart pointer still holds it.
    v->Release();
    ASSERT_EQ(v->QueryInterface(IID_IKxSerializationNoRef, &out), Kx::KX_OK);
    EXPECT_EQ(v->RefCountForTest(), 1u);
    EXPECT_NE(out, static_cast<void*>(static_cast<IKxVariant*>(v.Get())));
}

namespace {

// A value whose save gives the digesting counter exactly the writes of
// another value's saved form but puts different bytes anywhere else: it
// behaves as a digest collision would.
class DigestTwin : public IKxSerialization {
public:
    DigestTwin(Bytes twinForm, Bytes ownForm) : m_twin(std::move(twinForm)), m_own(std::move(ownForm)) {}
    Kx::Result QueryInterface(Kx::Guid iid, void** out) override
    {
        if (iid != IID_IKxSerializationNoRef && iid != IID_IKxSerialization && iid != IID_IKxUnknown)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = static_cast<IKxSerialization*>(this);
        return Kx::KX_OK;
    }
    // The twin lives on the stack of the test, so references are not counted. The fixed answers
    // never reach zero, and nothing tries to delete it.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    Kx::Result Save(IKxStream* stream) override
    {
        // The digest is taken through a CKxStreamLenCounter, and the cast yields null for a stream
        // of another type. The digest thus sees the twin form, while a save for comparing bytes
        // sees the object's own.
        const Bytes& form = dynamic_cast<CKxStreamLenCounter*>(stream) ? m_twin : m_own;
        // Cut like a variant: type byte, length, bytes.
        Kx::Result r = stream->WriteUInt8(form[0]);
        if (Kx::Succeeded(r))
            r = stream->WriteBytes(4, form.data() + 1);
        // Needs a form of at least the five header bytes, as the subtraction would wrap on a
        // shorter one. The forms used below have nine.
        if (Kx::Succeeded(r))
            r = stream->WriteBytes(static_cast<uint32_t>(form.size() - 5), form.data() + 5);
        return r;
    }
    Kx::Result Load(IKxStream*) override { return Kx::EKX_NOT_SUPPORTED; }

private:
    Bytes m_twin;
    Bytes m_own;
};

} // namespace

// Equality covers type and bytes: uint32 7 and int32 7 hold the same four bytes but differ in the
// code. Null and an object of another kind are unequal, not errors. A matching digest is only a
// hint, so the bytes have to be compared before two values are called equal.
TEST(Variant, IsEqualByDigestConfirmedOnTheBytes)
{
    auto a = NewVariant();
    auto b = NewVariant();
    ASSERT_EQ(a->SetUInt32(7), Kx::KX_OK);
    ASSERT_EQ(b->SetUInt32(7), Kx::KX_OK);
    EXPECT_TRUE(a->IsEqual(b->Unknown()));
    ASSERT_EQ(b->SetUInt32(8), Kx::KX_OK);
    EXPECT_FALSE(a->IsEqual(b->Unknown()));
    ASSERT_EQ(b->SetInt32(7), Kx::KX_OK); // same bytes, other type
    EXPECT_FALSE(a->IsEqual(b->Unknown()));
    EXPECT_FALSE(a->IsEqual(nullptr));
    CKxPtr<CKxString> text(new CKxString(u"x"));
    EXPECT_FALSE(a->IsEqual(text->Unknown()));

    // Equal digests over different bytes: the change is not lost.
    const Bytes mine = SavedVariant(a.Get());
    // The twin digests like a uint32 of 7 but saves an 8. A comparison that stopped at the digest
    // would call them equal. The second twin, with both forms the same, shows that a value which
    // is not a variant can still be equal.
    DigestTwin twin(mine, Hex("13 04 00 00 00 08 00 00 00"));
    uint64_t da = 0, dt = 0;
    ASSERT_EQ(Kx::DigestOf(a->Unknown(), &da), Kx::KX_OK);
    ASSERT_EQ(Kx::DigestOf(&twin, &dt), Kx::KX_OK);
    ASSERT_EQ(da, dt) << "the twin must collide for this test to mean anything";
    EXPECT_FALSE(a->IsEqual(&twin));
    DigestTwin same(mine, mine);
    EXPECT_TRUE(a->IsEqual(&same));
}

// Large blocks go back to a pool and are handed out again: a block a caller
// asks to have cleared never shows what an earlier value held.
TEST(Variant, ReusedLargeBlocksNeverShowEarlierBytes)
{
    const uint32_t n = 1u << 20;
    const std::vector<uint8_t> secret(n, 0xcc);
    const auto allZero = [](const uint8_t* p, uint32_t len) {
        return p && std::all_of(p, p + len, [](uint8_t b) { return b == 0; });
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // The inner scope ends the old value before the next one asks for a block, so its
            // memory, full of 0xcc, can be handed out again. Without the scope both would be alive
            // at once and could not share a block.
            V old;
            ASSERT_EQ(old.SetBytes(n, secret.data()), Kx::KX_OK);
        }
        V cleared;
        EXPECT_TRUE(allZero(static_cast<const uint8_t*>(cleared.AllocateBlock(Kx::VarType::Blob, n)), n));
        {
            V old;
            ASSERT_EQ(old.SetBytes(n, secret.data()), Kx::KX_OK);
        }
        V zeros;
        ASSERT_EQ(zeros.SetBytes(n, nullptr), Kx::KX_OK);
        // Filled with 0xff first, so a copy that wrote nothing would not pass for zeros.
        std::vector<uint8_t> seen(n, 0xff);
        ASSERT_EQ(zeros.CopyBytesTo(n, seen.data()), Kx::KX_OK);
        EXPECT_TRUE(allZero(seen.data(), n));
    }
}

// Values of every length about the size kept inside the variant (none, small,
// at the edge, past it, large) hold, save, copy and load their exact bytes, and
// a value moved between the kept-inside and the separate form, also taking its
// new bytes from its own block, keeps what it was given.
TEST(Variant, BytesOfEveryLengthAboutTheInlineEdge)
{
    // Neighbouring bytes differ and the sequence repeats after 256 bytes, so a copy shifted by one
    // or cut short does not match. The seed keeps the values of different lengths apart.
    const auto pattern = [](uint32_t len, uint8_t seed) {
        Bytes b;
        for (uint32_t i = 0; i < len; ++i)
            b.push_back(static_cast<uint8_t>(seed + 7 * i));
        return b;
    };
    // The saved form written out by hand: type byte, little-endian length, bytes.
    const auto golden = [](uint8_t type, const Bytes& bytes) {
        const auto n = static_cast<uint32_t>(bytes.size());
        Bytes out{type, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 24)};
        return out + bytes;
    };
    // CopyBytesTo proves that at least this many bytes are stored, GetLength that there are no
    // more. Zero bytes skip the copy, and the length check alone covers them.
    const auto holds = [](CKxVariant* v, const Bytes& want) {
        Bytes got(want.size(), 0);
        if (!want.empty()) {
            EXPECT_EQ(v->CopyBytesTo(static_cast<uint32_t>(want.size()), got.data()), Kx::KX_OK);
        }
        EXPECT_EQ(v->GetLength(), want.size());
        return got == want;
    };
    constexpr uint8_t kType = 19;
    for (uint32_t len : {0u, 1u, 8u, 16u, 31u, 32u, 33u, 48u, 4096u}) {
        SCOPED_TRACE(len);
        const Bytes bytes = pattern(len, static_cast<uint8_t>(len));
        auto v = NewVariant();
        // The type code puts no limit on the block: code 19 is used here with lengths from 0 to
        // 4096. A getter would object to most of these, but storing and saving do not.
        auto* block = static_cast<uint8_t*>(v->AllocateBlock(kType, len));
        if (len)
            std::memcpy(block, bytes.data(), len);
        EXPECT_TRUE(holds(v, bytes));
        EXPECT_EQ(SavedVariant(v), golden(kType, bytes));

        CKxVariant copied(*v);
        EXPECT_EQ(SavedVariant(&copied), golden(kType, bytes));
        auto assigned = NewVariant();
        ASSERT_EQ(assigned->CopyFrom(static_cast<IKxVariant*>(v.Get())), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(assigned), golden(kType, bytes));
        auto loaded = NewVariant();
        ASSERT_EQ(KxTest::LoadFrom(loaded, golden(kType, bytes)), Kx::KX_OK);
        EXPECT_TRUE(holds(loaded, bytes));
        EXPECT_TRUE(loaded->IsEqual(static_cast<IKxVariant*>(v.Get())));

        // Each other length in turn, from outside and then from its own
        // block (a shorter run of what it holds).
        for (uint32_t next : {1u, 32u, 33u, 4096u}) {
            SCOPED_TRACE(next);
            const Bytes other = pattern(next, 0x51);
            ASSERT_EQ(copied.StoreBytes(next, other.data()), Kx::KX_OK);
            EXPECT_TRUE(holds(&copied, other));
            // Takes the tail of the value, a little over half. For 32 bytes this is 17 bytes from
            // offset 15, which overlap their new place at the front by two bytes, so a plain
            // forward-only copy is not enough. For 33 bytes the 17 come from a separate block and
            // end up inside the variant, and the block may go only after they are read.
            const uint32_t part = next / 2 + 1;
            ASSERT_EQ(copied.StoreBytes(part, static_cast<const uint8_t*>(copied.Data()) + (next - part)), Kx::KX_OK);
            EXPECT_TRUE(holds(&copied, other.substr(next - part)));
            EXPECT_EQ(SavedVariant(&copied), golden(kType, other.substr(next - part)));
        }
        // The first value is untouched by what its copies went through.
        EXPECT_EQ(SavedVariant(v), golden(kType, bytes));
        v->Empty();
        EXPECT_EQ(v->GetLength(), 0u);
    }
}

// Values of each kind just inside and just past the bytes a variant keeps in
// itself keep what they hold through every operation whose source is the
// value itself or a copy of it: copied from itself, assigned to itself, swapped
// with another, copied into a growing vector of variants, stored from every run
// of its own bytes, and saved into itself as an object. Each expected saved
// form is written out by hand.
TEST(Variant, ValuesAboutTheInlineEdgeKeepTheirBytesWhenTheSourceIsThemselves)
{
    const auto saved = [](uint8_t type, const Bytes& bytes) {
        return Bytes{type} + Le32(static_cast<uint32_t>(bytes.size())) + bytes;
    };
    // Every third unit gets 0x100 added, so its high byte is not zero and a loss of high bytes
    // would show. No unit is NUL, which would end the text early.
    const auto text = [](size_t units) {
        std::u16string s;
        for (size_t i = 0; i < units; ++i)
            s.push_back(static_cast<char16_t>(u'a' + i % 26 + (i % 3 == 0 ? 0x100 : 0)));
        return s;
    };
    const auto textBytes = [](const std::u16string& s) {
        Bytes b;
        for (char16_t c : s) {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
        }
        return b + Bytes{0, 0};
    };
    const auto run = [](size_t n, uint8_t seed) {
        Bytes b;
        for (size_t i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(seed + 13 * i));
        return b;
    };
    struct Case {
        std::string name;
        std::function<Kx::Result(V*)> set;
        Bytes form;
    };
    std::vector<Case> cases;
    for (size_t units : {15u, 16u}) { // 32 bytes with the terminator, and 34
        const std::u16string s = text(units);
        // The lambdas run in a later loop, when the locals of this one are gone, so they capture
        // the string and the byte runs by value.
        cases.push_back({"text of " + std::to_string(units), [s](V* v) { return v->SetText(s.c_str()); },
                         saved(0x1E, textBytes(s))});
    }
    for (size_t n : {31u, 32u, 33u}) {
        const Bytes b = run(n, static_cast<uint8_t>(n));
        cases.push_back({"blob of " + std::to_string(n), [b](V* v) { return v->SetBytes(static_cast<uint32_t>(b.size()), b.data()); },
                         saved(0x20, b)});
        // A block filled in place under another type code saves that code.
        cases.push_back({"block of " + std::to_string(n),
                         [b](V* v) {
                             void* block = v->AllocateBlock(19, static_cast<uint32_t>(b.size()));
                             if (!block)
                                 return Kx::EKX_NOT_ENOUGH_MEMORY;
                             std::memcpy(block, b.data(), b.size());
                             return Kx::KX_OK;
                         },
                         saved(19, b)});
    }
    cases.push_back({"guid", [](V* v) { return v->SetGuid(kId); }, saved(0x1C, KxTest::GuidBytes(kId))});
    // An object holding a blob variant: 5 + 27 bytes, then 5 + 28.
    for (size_t n : {27u, 28u}) {
        const Bytes b = run(n, 0x70);
        cases.push_back({"object of " + std::to_string(5 + n),
                         [b](V* v) {
                             CKxPtr<CKxVariant> inner(new CKxVariant);
                             Kx::CheckResult(inner->SetBytes(static_cast<uint32_t>(b.size()), b.data()));
                             return v->SetObject(inner->Unknown());
                         },
                         saved(0x21, saved(0x20, b))});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.form.substr(5);
        auto v = NewVariant();
        ASSERT_EQ(c.set(v.Get()), Kx::KX_OK);
        ASSERT_EQ(SavedVariant(v.Get()), c.form);

        // Source and target are one variant. A copy that emptied the target before reading the
        // source would be left with nothing.
        EXPECT_EQ(v->CopyFrom(v->Unknown()), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(v.Get()), c.form) << "copied from itself";
        CKxVariant& same = *v;
        *v = same;
        EXPECT_EQ(SavedVariant(v.Get()), c.form) << "assigned to itself";
        CKxVariant copy(*v);
        EXPECT_EQ(v->CopyFrom(copy.Unknown()), Kx::KX_OK);
        EXPECT_EQ(copy.CopyFrom(v->Unknown()), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(v.Get()), c.form) << "copied from its copy";
        EXPECT_EQ(SavedVariant(&copy), c.form) << "a copy copied from what it copied";

        // The swap runs through a temporary and moves, and pairs an eight-byte inline number with
        // a value that may lie in a separate block. From here on `copy` holds the number and
        // `other` the value of the case, which the vector below relies on.
        CKxVariant other(static_cast<uint64_t>(0x1122334455667788));
        const Bytes otherForm = SavedVariant(&other);
        std::swap(copy, other);
        EXPECT_EQ(SavedVariant(&copy), otherForm);
        EXPECT_EQ(SavedVariant(&other), c.form) << "swapped";

        // Copies made as a vector grows move nothing that points back into
        // the variant they were made from.
        std::vector<CKxVariant> grown;
        for (int i = 0; i < 40; ++i)
            grown.push_back(i % 2 ? *v : copy);
        for (size_t i = 0; i < grown.size(); ++i)
            EXPECT_EQ(SavedVariant(&grown[i]), i % 2 ? c.form : otherForm) << i;

        // Every run of its own bytes, stored into itself.
        for (size_t at = 0; at <= bytes.size(); ++at) {
            for (size_t n = 0; at + n <= bytes.size(); ++n) {
                CKxVariant w(*v);
                ASSERT_EQ(w.StoreBytes(static_cast<uint32_t>(n), static_cast<const uint8_t*>(w.Data()) + at), Kx::KX_OK);
                ASSERT_EQ(SavedVariant(&w), saved(c.form[0], bytes.substr(at, n))) << "from " << at << ", " << n;
            }
        }

        // Saved into itself as an object: its own saved form is the new bytes.
        auto nested = NewVariant();
        ASSERT_EQ(nested->CopyFrom(v->Unknown()), Kx::KX_OK);
        // The variant is both the value being saved and the one receiving the result. Its old
        // bytes must last until the save is finished. A GUID of 16 bytes ends up as an object of
        // 21, its own header included.
        ASSERT_EQ(nested->SetObject(nested->Unknown()), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(nested.Get()), saved(0x21, c.form));
        auto back = NewVariant();
        ASSERT_EQ(KxTest::LoadFrom(back.Get(), c.form), Kx::KX_OK);
        EXPECT_TRUE(back->IsEqual(v->Unknown()));
    }
}

// A move hands the bytes over, wherever they lie (inline, a block of the
// pool, a saved composite's block, a lent block), and leaves the source
// empty and usable; the tag stays with each variant, as with a copy.
TEST(Variant, MoveHandsTheBytesOverAndLeavesTheSourceEmpty)
{
    auto keeper = std::make_shared<int>(0);
    const std::vector<uint8_t> lent(CKxBufferStreamer::kLendMinBytes, 0x3C);
    struct Case {
        const char* name;
        // Returns nothing because ASSERT_EQ can leave only a function without a result. Such a
        // failure ends the lambda, not the test around it.
        std::function<void(CKxVariant&)> set;
    } cases[] = {
        {"inline number", [](CKxVariant& v) { ASSERT_EQ(v.SetUInt32(0x01020304), Kx::KX_OK); }},
        {"inline text of 32 bytes", [](CKxVariant& v) { ASSERT_EQ(v.SetText(u"abcdefghijklmno"), Kx::KX_OK); }},
        {"pooled text", [](CKxVariant& v) { ASSERT_EQ(v.SetText(u"a text longer than the inline room of a value"), Kx::KX_OK); }},
        {"composite", [](CKxVariant& v) {
             CKxPtr<CKxVariant> inner(new CKxVariant(u"inner"));
             ASSERT_EQ(v.SetObjectRecord(7, kId, inner->Unknown()), Kx::KX_OK);
         }},
        {"lent block", [&](CKxVariant& v) {
             ASSERT_EQ(v.LendBlock(Kx::VarType::Blob, static_cast<uint32_t>(lent.size()), lent.data(), keeper), Kx::KX_OK);
         }},
        {"empty", [](CKxVariant&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = NewVariant();
        c.set(*source);
        ASSERT_EQ(source->SetTag(4), Kx::KX_OK);
        const Bytes form = SavedVariant(source.Get());
        const bool wasLent = source->HoldsLentBlock();

        // The new variant takes the bytes but not the tag: it starts at 0 while the emptied source
        // keeps its 4.
        CKxPtr<CKxVariant> moved(new CKxVariant(std::move(*source)));
        EXPECT_EQ(SavedVariant(moved.Get()), form);
        EXPECT_EQ(moved->HoldsLentBlock(), wasLent);
        EXPECT_EQ(moved->GetTag(), 0u);
        EXPECT_EQ(SavedVariant(source.Get()), Hex("00 00 00 00 00"));
        EXPECT_EQ(source->GetTag(), 4u);
        // For a lent block the count stays at 2: the hold on the keeper passed to the new variant.
        // A 3 would mean the source still had a share in the loan.
        EXPECT_EQ(keeper.use_count(), wasLent ? 2 : 1);

        // Assigned over a value of its own: that one goes, the tag stays.
        auto target = NewVariant();
        // The target starts with a value in a block of its own, so the assignment has to drop that
        // one as well as take over the new bytes.
        ASSERT_EQ(target->SetText(u"a value the move replaces, longer than inline"), Kx::KX_OK);
        ASSERT_EQ(target->SetTag(9), Kx::KX_OK);
        *target = std::move(*moved);
        EXPECT_EQ(SavedVariant(target.Get()), form);
        EXPECT_EQ(target->GetTag(), 9u);
        EXPECT_EQ(SavedVariant(moved.Get()), Hex("00 00 00 00 00"));

        // A move onto itself keeps the value; a moved-from variant takes new ones.
        CKxVariant& self = *target;
        *target = std::move(self);
        EXPECT_EQ(SavedVariant(target.Get()), form);
        ASSERT_EQ(source->SetUInt32(5), Kx::KX_OK);
        EXPECT_EQ(SavedVariant(source.Get()), Hex("13 04 00 00 00 05 00 00 00"));
        target.Release();
        // By now source and moved have given their bytes away and the target is gone, so a lent
        // block has no holder left but the test. This also sets the count back to 1 for the next
        // case.
        EXPECT_EQ(keeper.use_count(), 1);
    }
}
