/*
 * Converts a framework variant into a phone property value of a requested kind and holds the
 * result. Convert sends a value whose type already matches through SameTypeCopy and others through
 * CrossConvert, which first reads the variant into a Source and then hands it to IntegerFor,
 * ToDate or ToText, or makes the real itself. Reading every input into that one form spares a
 * separate routine for each pair of types. Conversions report failure through result codes; the
 * converting constructor drops the code and leaves the holder empty, so its users must ask
 * HasValue.
 */
#include "KxWpdVariant.h"

#include "KxDate.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdTables.h"
#include "KxWpdTexts.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <string>

namespace Kx::Wpd {

using pd::PropValue;
using pd::ValueKind;

// The framework type that equals a phone kind, or 0 for a kind without a row. Convert relies on
// both answers: an equal type means a plain copy, and 0 means there is nothing to convert to.
// VarType::Date is in no row, so a date without a time goes through CrossConvert even when the
// target is a phone date.
uint32_t KxTypeOfVarType(ValueKind vt)
{
    static const std::map<ValueKind, uint32_t> table = [] {
        CountTableBuild();
        return std::map<ValueKind, uint32_t>{
            {ValueKind::Int8, VarType::Int8},     {ValueKind::Int16, VarType::Int16},
            {ValueKind::Int32, VarType::Int32},   {ValueKind::Int64, VarType::Int64},
            {ValueKind::UInt8, VarType::UInt8},   {ValueKind::UInt16, VarType::UInt16},
            {ValueKind::UInt32, VarType::UInt32}, {ValueKind::UInt64, VarType::UInt64},
            {ValueKind::Float, VarType::Float},   {ValueKind::Double, VarType::Double},
            {ValueKind::Date, VarType::DateTime}, {ValueKind::Bool, VarType::Bool},
            {ValueKind::String, VarType::Text},
        };
    }();
    const auto it = table.find(vt);
    return it == table.end() ? 0 : it->second;
}

namespace {

// 2^63 and 2^64: the first reals past the signed and unsigned 64-bit ranges.
// A real is tested against them with < so that the cast after the test is
// always defined (2^63 - 1 itself rounds up to 2^63 as a double).
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// The framework value read in the form the cross conversions start from.
struct Source {
    // The kind says which member holds the value: s for Signed, u for Unsigned and Bool, r for
    // Real, utf8 for Text, and fields for Date and DateTime. The others keep their defaults and
    // must not be read.
    enum Kind { Signed, Unsigned, Bool, Real, Text, Date, DateTime } kind = Signed;
    int64_t s = 0;
    uint64_t u = 0;
    double r = 0.0;
    std::string utf8;
    DateFields fields;
};

// Reads the variant through the getter for type t and widens the value to the largest member of
// its group. The kind is set even when the getter fails, so a caller must test the result before
// using the source.
Result ReadSource(IKxVariant* v, uint32_t t, Source* src)
{
    Result r = KX_OK;
    switch (t) {
    case VarType::Int8: {
        int8_t x = 0;
        r = v->GetInt8(&x);
        src->s = x;
        src->kind = Source::Signed;
        break;
    }
    case VarType::Int16: {
        int16_t x = 0;
        r = v->GetInt16(&x);
        src->s = x;
        src->kind = Source::Signed;
        break;
    }
    case VarType::Int32: {
        int32_t x = 0;
        r = v->GetInt32(&x);
        src->s = x;
        src->kind = Source::Signed;
        break;
    }
    case VarType::Int64:
        r = v->GetInt64(&src->s);
        src->kind = Source::Signed;
        break;
    case VarType::UInt8: {
        uint8_t x = 0;
        r = v->GetUInt8(&x);
        src->u = x;
        src->kind = Source::Unsigned;
        break;
    }
    case VarType::UInt16: {
        uint16_t x = 0;
        r = v->GetUInt16(&x);
        src->u = x;
        src->kind = Source::Unsigned;
        break;
    }
    case VarType::UInt32: {
        uint32_t x = 0;
        r = v->GetUInt32(&x);
        src->u = x;
        src->kind = Source::Unsigned;
        break;
    }
    case VarType::UInt64:
        r = v->GetUInt64(&src->u);
        src->kind = Source::Unsigned;
        break;
    case VarType::Float: {
        float x = 0;
        r = v->GetFloat(&x);
        // Every float is exact as a double, so narrowing it again in SameTypeCopy gives the same
        // number.
        src->r = x;
        src->kind = Source::Real;
        break;
    }
    case VarType::Double:
        r = v->GetDouble(&src->r);
        src->kind = Source::Real;
        break;
    case VarType::Bool: {
        bool b = false;
        r = v->GetBool(&b);
        // Kept as 0 or 1 so that numeric targets can treat it like an unsigned number; the
        // separate kind lets ToText write "True" or "False" instead of digits.
        src->u = b ? 1 : 0;
        src->kind = Source::Bool;
        break;
    }
    case VarType::Text: {
        CKxPtr<IKxString> text;
        r = v->GetString(text.ResetForOutput());
        // A successful call that yields no string object counts as empty text.
        if (Succeeded(r) && text)
            src->utf8 = ToUtf8String(std::u16string_view(text->GetBuffer(), text->GetLength()));
        src->kind = Source::Text;
        break;
    }
    case VarType::Date: {
        uint32_t packed = 0;
        r = v->GetDateValue(&packed);
        // The year sits in the upper 16 bits, the month in the next byte and the day in the
        // lowest: 0x07E80305 is 2024-03-05. Nothing is checked here; ToDate refuses an impossible
        // date through OleDateFromFields, and ToText refuses a field too wide for its place.
        src->fields.year = static_cast<int>(packed >> 16);
        src->fields.month = static_cast<int>(packed >> 8 & 0xFF);
        src->fields.day = static_cast<int>(packed & 0xFF);
        src->kind = Source::Date;
        break;
    }
    case VarType::DateTime: {
        int64_t seconds = 0;
        r = v->GetDateTimeValue(&seconds);
        UtcFields f;
        // The cleared value (a date-time before 1970 among them) has no
        // fields: no date can be formed, so nothing is written in its place.
        if (Succeeded(r) && !SecondsToUtcFields(seconds, &f))
            return EKX_FAILED;
        src->fields = {static_cast<int>(f.year), f.month, f.day, f.hour, f.minute, f.second};
        src->kind = Source::DateTime;
        break;
    }
    default:
        return EKX_NOT_SUPPORTED;
    }
    return r;
}

// The integer of an integer target from the source, range-tested against
// lo..hi (a real before it is truncated toward zero).
Result IntegerFor(const Source& src, bool signedTarget, __int128 lo, __int128 hi, __int128* out)
{
    // 128 bits hold both the whole signed and the whole unsigned 64-bit range, so one comparison
    // at the end serves every source and target. In 64 bits, -1 compared with an unsigned limit
    // would turn into a huge positive number.
    __int128 v = 0;
    switch (src.kind) {
    case Source::Signed:
        v = src.s;
        break;
    case Source::Unsigned:
    case Source::Bool:
        v = src.u;
        break;
    case Source::Real: {
        // The range test comes before the truncation (127.5 is no int8).
        // The 64-bit ends are also tested against 2^63 and 2^64 exclusively
        // (their maxima round up to those as reals), so that the cast after
        // the test is always defined.
        const double r = src.r;
        // The negated form also refuses not-a-number. Because the test sees the untruncated value,
        // -0.5 is out of range for an unsigned target although it would truncate to 0.
        if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi) && r >= -kTwo63 && r < kTwo64))
            return EKX_OUT_OF_RANGE;
        // Values from 2^63 up go through uint64_t, as they do not fit int64_t; smaller ones,
        // negatives included, go through int64_t.
        v = r < kTwo63 ? static_cast<__int128>(static_cast<int64_t>(r)) : static_cast<__int128>(static_cast<uint64_t>(r));
        break;
    }
    case Source::Text:
        // The target's sign picks the reader. "-5" is out of range for an unsigned target, "12.7"
        // gives 12, and text without a number gives 0, which is written as a valid value.
        if (signedTarget) {
            v = ReadSignedText(src.utf8);
        } else {
            const auto u = ReadUnsignedText(src.utf8);
            if (!u)
                return EKX_OUT_OF_RANGE;
            v = *u;
        }
        break;
    default:
        return EKX_NOT_SUPPORTED;
    }
    // Still needed for reals: INT64_MAX rounds up to 2^63 as a double, so a real of exactly 2^63
    // passes the earlier test for an Int64 target and is stopped here.
    if (v < lo || v > hi)
        return EKX_OUT_OF_RANGE;
    *out = v;
    return KX_OK;
}

// Forms a phone date from a date, a date-time or a year. A year may come as a UInt16 or as text
// and becomes midnight on 1 January: 1999 gives 1999-01-01 00:00. Signed numbers, reals and truth
// values are not supported.
Result ToDate(const Source& src, uint32_t t, PropValue* out)
{
    DateFields f;
    switch (src.kind) {
    case Source::DateTime:
    case Source::Date:
        f = src.fields;
        if (src.kind == Source::Date)
            f.hour = f.minute = f.second = 0;
        break;
    case Source::Unsigned:
    case Source::Text: {
        // The source no longer tells integer widths apart, so the original type t decides: other
        // unsigned widths are not taken for a year.
        if (src.kind == Source::Unsigned && t != VarType::UInt16)
            return EKX_NOT_SUPPORTED;
        uint64_t year = src.u;
        if (src.kind == Source::Text) {
            const auto u = ReadUnsignedText(src.utf8);
            // Text that is negative or above 65535 becomes 0 and so fails the year test below.
            // "2024-03-15" reads as 2024 because the digits stop at the dash, while "20240315" is
            // one large number and is refused.
            year = u && *u <= UINT16_MAX ? *u : 0;
        }
        // Both ends are accepted, 1900 and 2500. Full dates skip this test and are bound by the
        // wider range of OleDateFromFields.
        if (year < 1900 || year > 2500)
            return EKX_OUT_OF_RANGE;
        f = {static_cast<int>(year), 1, 1, 0, 0, 0};
        break;
    }
    default:
        return EKX_NOT_SUPPORTED;
    }
    double ole = 0.0;
    const Result r = OleDateFromFields(f, &ole);
    if (Failed(r))
        return r;
    *out = PropValue::FromDate(ole);
    return KX_OK;
}

// Builds the text form for each source kind. A Text source has no case because text to string is a
// matching type and is copied in SameTypeCopy.
Result ToText(const Source& src, PropValue* out)
{
    std::u16string text;
    switch (src.kind) {
    case Source::Signed:
        text = SignedText(src.s);
        break;
    case Source::Unsigned:
        text = UnsignedText(src.u);
        break;
    case Source::Real:
        text = RealText(src.r);
        break;
    case Source::Bool:
        text = BoolText(src.u != 0);
        break;
    case Source::DateTime:
    case Source::Date: {
        // A date gives 8 characters such as "20240305"; a date-time adds the time, as in
        // "20240305T093000.0Z".
        const Result r = src.kind == Source::Date ? DateText(src.fields, &text) : DateTimeText(src.fields, &text);
        if (Failed(r))
            return r;
        break;
    }
    default:
        return EKX_NOT_SUPPORTED;
    }
    *out = PropValue::FromString(std::move(text));
    return KX_OK;
}

// Converts between differing types, and also serves SameTypeCopy for date-times. `out` is assigned
// only when the conversion succeeds.
Result CrossConvert(IKxVariant* value, uint32_t t, ValueKind vt, PropValue* out)
{
    Source src;
    const Result read = ReadSource(value, t, &src);
    if (Failed(read))
        return read;
    __int128 n = 0;
    Result r = KX_OK;
    switch (vt) {
    case ValueKind::Int8:
        // IntegerFor has already held n to the limits passed here, so the narrowing cast cannot
        // change the value. The flag and the limits must match the target kind; the cases below
        // follow the same pattern.
        if (Succeeded(r = IntegerFor(src, true, INT8_MIN, INT8_MAX, &n)))
            *out = PropValue::FromInt8(static_cast<int8_t>(n));
        return r;
    case ValueKind::Int16:
        if (Succeeded(r = IntegerFor(src, true, INT16_MIN, INT16_MAX, &n)))
            *out = PropValue::FromInt16(static_cast<int16_t>(n));
        return r;
    case ValueKind::Int32:
        if (Succeeded(r = IntegerFor(src, true, INT32_MIN, INT32_MAX, &n)))
            *out = PropValue::FromInt32(static_cast<int32_t>(n));
        return r;
    case ValueKind::Int64:
        if (Succeeded(r = IntegerFor(src, true, INT64_MIN, INT64_MAX, &n)))
            *out = PropValue::FromInt64(static_cast<int64_t>(n));
        return r;
    case ValueKind::UInt8:
        if (Succeeded(r = IntegerFor(src, false, 0, UINT8_MAX, &n)))
            *out = PropValue::FromUInt8(static_cast<uint8_t>(n));
        return r;
    case ValueKind::UInt16:
        if (Succeeded(r = IntegerFor(src, false, 0, UINT16_MAX, &n)))
            *out = PropValue::FromUInt16(static_cast<uint16_t>(n));
        return r;
    case ValueKind::UInt32:
        if (Succeeded(r = IntegerFor(src, false, 0, UINT32_MAX, &n)))
            *out = PropValue::FromUInt32(static_cast<uint32_t>(n));
        return r;
    case ValueKind::UInt64:
        if (Succeeded(r = IntegerFor(src, false, 0, UINT64_MAX, &n)))
            *out = PropValue::FromUInt64(static_cast<uint64_t>(n));
        return r;
    case ValueKind::Float:
    case ValueKind::Double: {
        double d = 0.0;
        if (src.kind == Source::Signed)
            d = static_cast<double>(src.s);
        else if (src.kind == Source::Unsigned || src.kind == Source::Bool)
            d = static_cast<double>(src.u);
        else if (src.kind == Source::Real || src.kind == Source::Text)
            d = src.kind == Source::Real ? src.r : ReadRealText(src.utf8);
        else
            return EKX_NOT_SUPPORTED;
        // Returned before the range test below, so a double target also takes infinities and
        // not-a-number from a real source.
        if (vt == ValueKind::Double) {
            *out = PropValue::FromDouble(d);
            return KX_OK;
        }
        const bool integer = src.kind == Source::Signed || src.kind == Source::Unsigned || src.kind == Source::Bool;
        if (integer) {
            // Straight from the integer, so that it rounds once.
            *out = PropValue::FromFloat(src.kind == Source::Signed ? static_cast<float>(src.s)
                                                                   : static_cast<float>(src.u));
            return KX_OK;
        }
        // A real beyond the float range, an infinity or not-a-number is refused here: "1e39"
        // converts to a double but not to a float.
        if (!(d >= -FLT_MAX && d <= FLT_MAX))
            return EKX_OUT_OF_RANGE;
        *out = PropValue::FromFloat(static_cast<float>(d));
        return KX_OK;
    }
    case ValueKind::Date:
        return ToDate(src, t, out);
    case ValueKind::String:
        return ToText(src, out);
    default:
        return EKX_NOT_SUPPORTED;
    }
}

// Copies a value whose type already matches the target. Text is taken directly as UTF-16, without
// the detour through UTF-8 that ReadSource makes, and a missing string object becomes an empty
// string.
Result SameTypeCopy(IKxVariant* value, uint32_t t, PropValue* out)
{
    if (t == VarType::Text) {
        CKxPtr<IKxString> text;
        const Result r = value->GetString(text.ResetForOutput());
        if (Failed(r))
            return r;
        *out = PropValue::FromString(text ? std::u16string(text->GetBuffer(), text->GetLength()) : std::u16string());
        return KX_OK;
    }
    if (t == VarType::Bool) {
        bool b = false;
        const Result r = value->GetBool(&b);
        if (Succeeded(r))
            *out = PropValue::FromBool(b);
        return r;
    }
    // The types match by the table, but the forms differ: the framework holds seconds and the
    // phone an OLE date, so the value must still go through ToDate.
    if (t == VarType::DateTime)
        return CrossConvert(value, t, ValueKind::Date, out);
    Source src;
    const Result r = ReadSource(value, t, &src);
    if (Failed(r))
        return r;
    // ReadSource widened the value from this same type, so each cast back restores it exactly.
    switch (t) {
    case VarType::Int8: *out = PropValue::FromInt8(static_cast<int8_t>(src.s)); break;
    case VarType::Int16: *out = PropValue::FromInt16(static_cast<int16_t>(src.s)); break;
    case VarType::Int32: *out = PropValue::FromInt32(static_cast<int32_t>(src.s)); break;
    case VarType::Int64: *out = PropValue::FromInt64(src.s); break;
    case VarType::UInt8: *out = PropValue::FromUInt8(static_cast<uint8_t>(src.u)); break;
    case VarType::UInt16: *out = PropValue::FromUInt16(static_cast<uint16_t>(src.u)); break;
    case VarType::UInt32: *out = PropValue::FromUInt32(static_cast<uint32_t>(src.u)); break;
    case VarType::UInt64: *out = PropValue::FromUInt64(src.u); break;
    case VarType::Float: *out = PropValue::FromFloat(static_cast<float>(src.r)); break;
    case VarType::Double: *out = PropValue::FromDouble(src.r); break;
    default: return EKX_NOT_SUPPORTED;
    }
    return KX_OK;
}

} // namespace

// Clears *out first, so it never keeps an old value. KX_OK does not promise a value: a kind
// without a framework type, and Bool asked of another type, both succeed and leave *out cleared.
// Callers must look at the value as well as the result.
Result WpdVariant::Convert(IKxVariant* value, ValueKind vt, PropValue* out)
{
    *out = PropValue();
    if (!value)
        return EKX_INVALID_POINTER;
    const uint32_t k = KxTypeOfVarType(vt);
    if (k == 0)
        return KX_OK;
    const uint32_t t = value->GetType();
    PropValue result;
    Result r = KX_OK;
    if (t == k)
        r = SameTypeCopy(value, t, &result);
    else if (vt == ValueKind::Bool)
        return KX_OK;
    else
        r = CrossConvert(value, t, vt, &result);
    // The result is built in a local and moved out only on success, so a failed conversion leaves
    // *out cleared.
    if (Succeeded(r))
        *out = std::move(result);
    return r;
}

WpdVariant::WpdVariant(const char16_t* text)
{
    // A null text leaves the value at its default, whereas an empty text makes a string value of
    // length 0.
    if (text)
        m_value = PropValue::FromString(std::u16string(text));
}

WpdVariant::WpdVariant(IKxVariant* value, ValueKind vt) noexcept
{
    // The constructor is noexcept, so an exception leaving it would end the program. One thrown
    // during the conversion, such as a failed allocation for a long text, is caught and the holder
    // is reset.
    try {
        IgnoreResult(Convert(value, vt, &m_value)); // a value that cannot be written leaves the holder empty
    } catch (...) {
        m_value = PropValue();
    }
}

// Replaces whatever was held and cannot fail; the result is KX_OK every time.
Result WpdVariant::SetUInt32(uint32_t value)
{
    m_value = PropValue::FromUInt32(value);
    return KX_OK;
}

// An Error value counts as no value, just like Empty and Null, so a per-property error is not
// mistaken for data.
bool WpdVariant::HasValue() const
{
    const ValueKind k = m_value.Kind();
    return k != ValueKind::Empty && k != ValueKind::Null && k != ValueKind::Error;
}

// Drops the held value before giving out its address, so a call that fills nothing in cannot leave
// the old value behind. The pointer refers to the member itself and is valid only while this
// holder lives.
PropValue* WpdVariant::Receive()
{
    m_value = PropValue();
    return &m_value;
}

} // namespace Kx::Wpd
