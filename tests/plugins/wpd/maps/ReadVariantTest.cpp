// Phone values read into framework values: lenient, plain casts, and a value
// that cannot be converted leaves the framework value empty.
#include "KxOpdVariant.h"
#include "KxWpdTexts.h"
#include "WpdTestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pd = Kx::Platform::pd;
using pd::PropValue;
using Kx::Wpd::OpdVariant;
namespace T = Kx::VarType;
using namespace WpdTest;

namespace {

// Converts through the constructor, which hands back no result code, so a refused conversion can
// be seen here only as a value of type 0.
CKxPtr<CKxVariant> Read(const PropValue& v, uint32_t type) { return CKxPtr<CKxVariant>(new OpdVariant(v, type)); }

// The expected value of a refused conversion: a fresh variant, whose type is 0.
CKxPtr<CKxVariant> Empty() { return CKxPtr<CKxVariant>(new CKxVariant); }

} // namespace

// Integers and reals go through plain casts, so a value may wrap or lose its fraction instead of
// being refused. Refusal is for pairs with no conversion, for reals that no integer of 64 bits can
// hold, and for dates that cannot be read. Text is parsed for dates but not for numbers, and a
// bool is accepted only from a bool.
TEST(WpdVariantRead, ConversionsByRequestedType)
{
    // Some expected values worked out: int32 300 as uint8 keeps the low eight bits, 300 - 256 =
    // 44, and int32 -1 as uint32 wraps to 2^32 - 1. The largest uint64 has no exact double and
    // rounds up to 2^64, which is why 2^64 is refused on the way back. A uint32 date packs year,
    // month and day as year << 16, month << 8, day. An int64 counts seconds from 1970: 15048 days
    // and 37230 seconds give 15 March 2011, 10:20:30.
    const struct {
        const char* what;
        PropValue value;
        uint32_t type;
        CKxPtr<CKxVariant> expected;
    } rows[] = {
        {"uint32 65 as text", PropValue::FromUInt32(65), T::Text, Text(u"65")},
        {"uint16 65 as text", PropValue::FromUInt16(65), T::Text, Text(u"65")},
        {"int8 65 as text", PropValue::FromInt8(65), T::Text, Text(u"65")},
        {"int8 -5 as text", PropValue::FromInt8(-5), T::Text, Text(u"-5")},
        {"double 3.9 as int32", PropValue::FromDouble(3.9), T::Int32, Int32(3)},
        {"double -3.9 as int32", PropValue::FromDouble(-3.9), T::Int32, Int32(-3)},
        {"int32 300 as uint8", PropValue::FromInt32(300), T::UInt8, Make(&CKxVariant::SetUInt8, uint8_t(44))},
        {"int32 -1 as uint32", PropValue::FromInt32(-1), T::UInt32, UInt32(4294967295u)},
        {"uint64 max as double", PropValue::FromUInt64(UINT64_MAX), T::Double, Real(18446744073709551615.0)},
        {"double 1e19 as uint64", PropValue::FromDouble(1e19), T::UInt64, UInt64(10000000000000000000ull)},
        // A real beyond the 64-bit range has no integer: empty, never undefined.
        {"double 1e300 as int64", PropValue::FromDouble(1e300), T::Int64, Empty()},
        {"double -1e300 as int8", PropValue::FromDouble(-1e300), T::Int8, Empty()},
        {"double nan as int32", PropValue::FromDouble(std::nan("")), T::Int32, Empty()},
        {"double 2^64 as uint64", PropValue::FromDouble(18446744073709551616.0), T::UInt64, Empty()},
        {"double 1e39 as float", PropValue::FromDouble(1e39), T::Float,
         Make(&CKxVariant::SetFloat, std::numeric_limits<float>::infinity())},
        {"bool true as int32", PropValue::FromBool(true), T::Int32, Int32(1)},
        {"bool false as text", PropValue::FromBool(false), T::Text, Text(u"False")},
        {"bool true as text", PropValue::FromBool(true), T::Text, Text(u"True")},
        {"int32 7 as bool", PropValue::FromInt32(7), T::Bool, Empty()},
        {"date as text", OleDate(2011, 3, 15, 10, 20, 30), T::Text, Text(u"20110315T102030.0Z")},
        {"date as date", OleDate(2011, 3, 15, 10, 20, 30), T::Date, Date(2011, 3, 15)},
        {"date as date-time", OleDate(2011, 3, 15, 10, 20, 30), T::DateTime, DateTime(2011, 3, 15, 10, 20, 30)},
        {"text as date-time", PropValue::FromString(u"20110315T102030.0Z"), T::DateTime, DateTime(2011, 3, 15, 10, 20, 30)},
        {"text as date", PropValue::FromString(u"20110315"), T::Date, Date(2011, 3, 15)},
        {"empty text as date", PropValue::FromString(u""), T::Date, Empty()},
        {"uint32 date bits as date", PropValue::FromUInt32(2011u << 16 | 3 << 8 | 15), T::Date, Date(2011, 3, 15)},
        {"int64 seconds as date-time", PropValue::FromInt64(1300184430), T::DateTime, DateTime(2011, 3, 15, 10, 20, 30)},
        {"text 42 as uint32", PropValue::FromString(u"42"), T::UInt32, Empty()},
        {"date as uint32", OleDate(2011, 3, 15), T::UInt32, Empty()},
        {"uint32 as guid", PropValue::FromUInt32(1), T::Guid, Empty()},
        {"guid as text", PropValue::FromGuid(Kx::Guid()), T::Text, Empty()},
        {"double 0.1 as text", PropValue::FromDouble(0.1), T::Text, Text(u"0.1")},
        {"float 2.5 as double", PropValue::FromFloat(2.5f), T::Double, Real(2.5)},
        {"date out of range as text", PropValue::FromDate(1e9), T::Text, Empty()},
    };
    for (const auto& row : rows) {
        const auto got = Read(row.value, row.type);
        // The second half accepts a row when both sides are empty, so the outcome does not hang on
        // how IsEqual treats two values without a type.
        EXPECT_TRUE(got->IsEqual(row.expected->Unknown()) || (got->GetType() == 0 && row.expected->GetType() == 0))
            << row.what << ": type " << got->GetType();
    }
}

TEST(WpdVariantRead, BoolIsTrueOnlyWhenTheDeviceSaysTrue)
{
    // The platform carries a phone's truth value as a bool, so "1 that is
    // not all bits set" cannot reach us; true and false read as themselves.
    bool b = true;
    // b starts out true, so a read that returned KX_OK without writing its output would be caught
    // by the next check.
    ASSERT_EQ(Kx::KX_OK, Read(PropValue::FromBool(false), T::Bool)->GetBool(&b));
    EXPECT_FALSE(b);
    // b is false by now, so this read too has to write its output to pass.
    ASSERT_EQ(Kx::KX_OK, Read(PropValue::FromBool(true), T::Bool)->GetBool(&b));
    EXPECT_TRUE(b);
}

// Convert tells apart the reasons that the constructor folds into one empty value: the pair of
// types has no conversion, the number does not fit, or the source is of a usable type but holds no
// usable date.
TEST(WpdVariantRead, CodesOfRefusedConversions)
{
    CKxPtr<CKxVariant> target(new CKxVariant);
    EXPECT_EQ(Kx::EKX_NOT_SUPPORTED, OpdVariant::Convert(PropValue::FromString(u"42"), T::UInt32, target));
    EXPECT_EQ(Kx::EKX_OUT_OF_RANGE, OpdVariant::Convert(PropValue::FromDouble(1e300), T::Int64, target));
    // Text to date-time is a supported pair, so a blank text fails for its content and not for its
    // type.
    EXPECT_EQ(Kx::EKX_FAILED, OpdVariant::Convert(PropValue::FromString(u" "), T::DateTime, target));
    EXPECT_EQ(Kx::EKX_FAILED, OpdVariant::Convert(PropValue::FromDate(-1e9), T::Date, target));
    // All four refused calls shared this target, and none may have left a value in it.
    EXPECT_EQ(0u, target->GetType());
}
