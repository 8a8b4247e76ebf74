// Framework values written to a phone: strict, a value out of the target's
// range leaves the holder empty.
#include "KxWpdTexts.h"
#include "KxWpdVariant.h"
#include "WpdTestValues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pd = Kx::Platform::pd;
using pd::PropValue;
using V = pd::ValueKind;
using Kx::Wpd::WpdVariant;
using namespace WpdTest;

// Unlike reading, writing checks the range before it casts. A real is compared while it still has
// its fraction: 3.9 becomes 3, but 127.5 is refused as int8 and -0.5 as uint8, though cutting the
// fraction first would make both fit. Text gives the number it starts with, so 42abc is 42 and abc
// is 0; twenty nines overflow int64 and also give 0, while a number that parses but does not fit
// the target is refused.
TEST(WpdVariantWrite, ConversionsByTargetKind)
{
    // The expected result of each refused row; its emptiness also decides what HasValue must
    // answer in the loop below. For dates, a uint16 or a text of four digits is taken as a year,
    // giving 1 January, and the uint16 rows put the limits at 1900 and 2500. A uint32 is read as
    // packed date bits, so 2011 has no month and is refused. Month 200 fits its eight bits but not
    // the two digits of the text form. Reals are written with six significant digits, hence
    // 1.23457e+06 for 1234567.
    const PropValue empty;
    const struct {
        const char* what;
        CKxPtr<CKxVariant> value;
        V vt;
        PropValue expected;
    } rows[] = {
        {"uint32 7 as int16", UInt32(7), V::Int16, PropValue::FromInt16(7)},
        {"uint32 40000 as int16", UInt32(40000), V::Int16, empty},
        {"int32 -1 as uint32", Int32(-1), V::UInt32, empty},
        {"int32 -1 as int64", Int32(-1), V::Int64, PropValue::FromInt64(-1)},
        {"int64 -1 as uint64", Int64(-1), V::UInt64, empty},
        {"uint64 2^63 as int64", UInt64(1ull << 63), V::Int64, empty},
        {"real 3.9 as int32", Real(3.9), V::Int32, PropValue::FromInt32(3)},
        {"real -3.9 as int32", Real(-3.9), V::Int32, PropValue::FromInt32(-3)},
        {"real 300 as uint8", Real(300.0), V::UInt8, empty},
        {"real 127.5 as int8", Real(127.5), V::Int8, empty},
        {"real -0.5 as uint8", Real(-0.5), V::UInt8, empty},
        {"real nan as int32", Real(std::nan("")), V::Int32, empty},
        // The 64-bit ends: 2^63 rounds from 2^63 - 1 and must not reach the cast.
        {"real 2^63 as int64", Real(9223372036854775808.0), V::Int64, empty},
        {"real -2^63 as int64", Real(-9223372036854775808.0), V::Int64, PropValue::FromInt64(INT64_MIN)},
        {"real 2^64 as uint64", Real(18446744073709551616.0), V::UInt64, empty},
        {"real 1e19 as uint64", Real(1e19), V::UInt64, PropValue::FromUInt64(10000000000000000000ull)},
        {"real 0 as float", Real(0.0), V::Float, PropValue::FromFloat(0.0f)},
        {"real -2.5 as float", Real(-2.5), V::Float, PropValue::FromFloat(-2.5f)},
        {"real 1e39 as float", Real(1e39), V::Float, empty},
        {"int32 0 as double", Int32(0), V::Double, PropValue::FromDouble(0.0)},
        {"text 42abc as uint32", Text(u"42abc"), V::UInt32, PropValue::FromUInt32(42)},
        {"text ' 7' as uint32", Text(u" 7"), V::UInt32, PropValue::FromUInt32(7)},
        {"text abc as uint32", Text(u"abc"), V::UInt32, PropValue::FromUInt32(0)},
        {"text -1 as uint32", Text(u"-1"), V::UInt32, empty},
        {"text -1 as uint64", Text(u"-1"), V::UInt64, empty},
        {"text 99999999999999999999 as int64", Text(u"99999999999999999999"), V::Int64, PropValue::FromInt64(0)},
        {"text 300 as uint8", Text(u"300"), V::UInt8, empty},
        {"text 1e39 as float", Text(u"1e39"), V::Float, empty},
        {"text 2.5e3 as double", Text(u"2.5e3x"), V::Double, PropValue::FromDouble(2500.0)},
        {"uint16 1899 as date", UInt16(1899), V::Date, empty},
        {"uint16 1900 as date", UInt16(1900), V::Date, OleDate(1900, 1, 1)},
        {"uint16 2500 as date", UInt16(2500), V::Date, OleDate(2500, 1, 1)},
        {"uint16 2501 as date", UInt16(2501), V::Date, empty},
        {"text 1984 as date", Text(u"1984"), V::Date, OleDate(1984, 1, 1)},
        {"uint32 2011 as date", UInt32(2011), V::Date, empty},
        {"date as date", Date(2011, 3, 15), V::Date, OleDate(2011, 3, 15)},
        {"date-time as date", DateTime(2011, 3, 15, 10, 20, 30), V::Date, OleDate(2011, 3, 15, 10, 20, 30)},
        {"date-time as text", DateTime(2011, 3, 15, 10, 20, 30), V::String, PropValue::FromString(u"20110315T102030.0Z")},
        {"date as text", Date(2011, 3, 15), V::String, PropValue::FromString(u"20110315")},
        // A date-time the framework cannot hold (before 1970) has no fields:
        // no text of zeros, as no date either.
        {"date-time before 1970 as text", DateTime(1960, 5, 1, 10, 0, 0), V::String, empty},
        {"date-time before 1970 as date", DateTime(1960, 5, 1, 10, 0, 0), V::Date, empty},
        {"date with a 3-digit month as text", Date(2011, 200, 15), V::String, empty},
        {"bool true as text", Bool(true), V::String, PropValue::FromString(u"True")},
        {"bool false as text", Bool(false), V::String, PropValue::FromString(u"False")},
        {"int64 min as text", Int64(INT64_MIN), V::String, PropValue::FromString(u"-9223372036854775808")},
        {"real 0.1 as text", Real(0.1), V::String, PropValue::FromString(u"0.1")},
        {"real 1234567 as text", Real(1234567.0), V::String, PropValue::FromString(u"1.23457e+06")},
        {"bool as bool", Bool(true), V::Bool, PropValue::FromBool(true)},
        {"int32 as bool", Int32(1), V::Bool, empty},
        {"text as guid", Text(u"x"), V::Guid, empty},
        {"int8 as text", Int8(-5), V::String, PropValue::FromString(u"-5")},
        {"guid as uint32", CKxPtr<CKxVariant>(new CKxVariant(Kx::Guid())), V::UInt32, empty},
    };
    for (const auto& row : rows) {
        WpdVariant holder(row.value, row.vt);
        EXPECT_TRUE(holder.Value() == row.expected) << row.what;
        // HasValue has to agree with the value itself, as a caller may ask only the holder whether
        // there is anything to send.
        EXPECT_EQ(!row.expected.IsEmpty(), holder.HasValue()) << row.what;
    }
}

// Only a refusal with a code can be told from the result. For some pairs Convert returns KX_OK and
// writes nothing, so a caller must also look at whether the output is empty.
TEST(WpdVariantWrite, CodesOfRefusedConversions)
{
    // Starts with a value so that the IsEmpty check after the first refusal proves that Convert
    // clears its output, not merely that it leaves it alone.
    PropValue out = PropValue::FromUInt32(9);
    // The pair is supported, but 40000 is above 32767, the largest int16.
    EXPECT_EQ(Kx::EKX_OUT_OF_RANGE, WpdVariant::Convert(UInt32(40000), V::Int16, &out));
    EXPECT_TRUE(out.IsEmpty());
    // Here the types themselves do not go together, so the date's value plays no part.
    EXPECT_EQ(Kx::EKX_NOT_SUPPORTED, WpdVariant::Convert(Date(2011, 3, 15), V::UInt32, &out));
    // No row, and bool from another type: empty without a code.
    EXPECT_EQ(Kx::KX_OK, WpdVariant::Convert(Text(u"x"), V::Guid, &out));
    // Even 1 is not taken as true, since only a bool converts to a bool.
    EXPECT_EQ(Kx::KX_OK, WpdVariant::Convert(Int32(1), V::Bool, &out));
    EXPECT_TRUE(out.IsEmpty());
}

// The holder and the framework value it was made from must not share storage: the holder is
// changed and then destroyed, and the source is read afterwards.
TEST(WpdVariantWrite, HolderOwnsACopy)
{
    auto text = Text(u"song");
    {
        WpdVariant holder(text, V::String);
        EXPECT_EQ(u"song", holder.Value().Text());
        // Replaces the text inside the holder, so the old content is released while the source is
        // still in use.
        ASSERT_EQ(Kx::KX_OK, holder.SetUInt32(5));
        EXPECT_EQ(V::UInt32, holder.Kind());
    }
    CKxPtr<IKxString> s;
    ASSERT_EQ(Kx::KX_OK, text->GetString(s.ResetForOutput()));
    // Read after the holder's scope has ended; a shared buffer would show up here as changed or
    // freed text.
    EXPECT_EQ(u"song", std::u16string(s->GetBuffer()));
    // A null source is allowed and gives a holder without a value.
    EXPECT_FALSE(WpdVariant(nullptr).HasValue());
    EXPECT_TRUE(WpdVariant(u"x").HasValue());
    WpdVariant error;
    *error.Receive() = PropValue::FromError(pd::Status::Busy);
    // Receive exposes the held value for a phone call to fill in. An error put there is not an
    // empty value, yet it must not count as something to use.
    EXPECT_FALSE(error.HasValue());
}
