/*
 * Turns one value read from a phone into a framework value of the type a property asks for.
 * Convert looks up which phone kind matches the type. A value of that kind goes through SameKind,
 * one of another kind through Cross. Both pass integers through a common 64-bit form and dates
 * through split date fields before calling the target's setter. A failure leaves the target empty;
 * the constructor drops the code, so its callers see an empty value.
 */
#include "KxOpdVariant.h"

#include "KxDate.h"
#include "KxWpdTables.h"
#include "KxWpdTexts.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

namespace Kx::Wpd {

using pd::PropValue;
using pd::ValueKind;

pd::ValueKind VarTypeOfKxType(uint32_t type)
{
    // Built once, on the first call. Date and DateTime share one phone kind, so a matching kind
    // alone does not settle the target; SameKind looks at the type again for dates.
    static const std::map<uint32_t, ValueKind> table = [] {
        CountTableBuild();
        return std::map<uint32_t, ValueKind>{
            {VarType::Int8, ValueKind::Int8},     {VarType::Int16, ValueKind::Int16},
            {VarType::Int32, ValueKind::Int32},   {VarType::Int64, ValueKind::Int64},
            {VarType::UInt8, ValueKind::UInt8},   {VarType::UInt16, ValueKind::UInt16},
            {VarType::UInt32, ValueKind::UInt32}, {VarType::UInt64, ValueKind::UInt64},
            {VarType::Float, ValueKind::Float},   {VarType::Double, ValueKind::Double},
            {VarType::Date, ValueKind::Date},     {VarType::DateTime, ValueKind::Date},
            {VarType::Bool, ValueKind::Bool},     {VarType::Text, ValueKind::String},
        };
    }();
    const auto it = table.find(type);
    return it == table.end() ? ValueKind::Empty : it->second;
}

namespace {

// Both bounds are powers of two, which a double holds exactly. The largest 64-bit integers
// themselves would be rounded up to these values.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Relies on the order of the enumeration: the integer kinds must stay together between Int8 and
// UInt64.
bool IsInteger(ValueKind k) { return k >= ValueKind::Int8 && k <= ValueKind::UInt64; }
bool IsReal(ValueKind k) { return k == ValueKind::Float || k == ValueKind::Double; }

// The 64 bits of an integer source, sign- or zero-extended; a real truncated
// toward zero. False for a real outside -2^63 .. 2^64 (and not-a-number).
bool IntegerBits(const PropValue& v, uint64_t* bits)
{
    const ValueKind k = v.Kind();
    if (v.IsSigned()) {
        *bits = static_cast<uint64_t>(v.SignedValue());
    } else if (v.IsUnsigned()) {
        *bits = v.UnsignedValue();
    } else if (k == ValueKind::Bool) {
        *bits = v.BoolValue() ? 1 : 0;
    } else {
        const double r = v.RealValue();
        // Written as a negated range test so that not-a-number, which fails both comparisons, is
        // refused as well. Below 2^63 the cast goes through a signed integer, so -1.9 becomes -1
        // and then 64 one bits; from 2^63 upwards the value fits only the unsigned type.
        if (!(r >= -kTwo63 && r < kTwo64))
            return false;
        *bits = r < kTwo63 ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
    }
    return true;
}

Result StoreInteger(uint32_t type, uint64_t bits, CKxVariant* t)
{
    // The casts keep the low bits: 300 (0x12C) stored as UInt8 gives 44, and -1 stored as UInt16
    // gives 65535. Callers pass nothing but the eight integer types, so the default is UInt64.
    switch (type) {
    case VarType::Int8: return t->SetInt8(static_cast<int8_t>(bits));
    case VarType::Int16: return t->SetInt16(static_cast<int16_t>(bits));
    case VarType::Int32: return t->SetInt32(static_cast<int32_t>(bits));
    case VarType::Int64: return t->SetInt64(static_cast<int64_t>(bits));
    case VarType::UInt8: return t->SetUInt8(static_cast<uint8_t>(bits));
    case VarType::UInt16: return t->SetUInt16(static_cast<uint16_t>(bits));
    case VarType::UInt32: return t->SetUInt32(static_cast<uint32_t>(bits));
    default: return t->SetUInt64(bits);
    }
}

// A real narrowed to 32 bits; beyond the largest finite 32-bit real it
// becomes an infinity of its sign, as the hardware would give, without the
// cast the language leaves undefined there.
float Narrow(double d)
{
    // Not-a-number fails both tests and passes through the plain cast, which keeps it
    // not-a-number.
    if (d > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

uint32_t PackedDate(const DateFields& f)
{
    // The year takes the upper 16 bits, the month the next 8 and the day the lowest 8: 15 March
    // 2024 becomes 0x07E8030F. Packed this way, later dates compare greater.
    return static_cast<uint32_t>(f.year & 0xFFFF) << 16 | static_cast<uint32_t>(f.month & 0xFF) << 8 |
           static_cast<uint32_t>(f.day & 0xFF);
}

int64_t SecondsOf(const DateFields& f)
{
    // The fields are taken as UTC just as they stand; no time zone is applied.
    UtcFields u;
    u.year = f.year;
    u.month = f.month;
    u.day = f.day;
    u.hour = f.hour;
    u.minute = f.minute;
    u.second = f.second;
    return UtcFieldsToSeconds(u);
}

Result StoreText(const std::u16string& text, CKxVariant* t) { return t->SetText(text.c_str()); }

// Expects a kind that matches the type's row in the table, as Convert has checked; an integer
// therefore arrives at its own width and loses nothing.
Result SameKind(const PropValue& v, uint32_t type, CKxVariant* t)
{
    switch (v.Kind()) {
    case ValueKind::Int8:
    case ValueKind::Int16:
    case ValueKind::Int32:
    case ValueKind::Int64:
    case ValueKind::UInt8:
    case ValueKind::UInt16:
    case ValueKind::UInt32:
    case ValueKind::UInt64: {
        uint64_t bits = 0;
        // The answer can be ignored, because the range test applies to reals and this source is an
        // integer.
        IntegerBits(v, &bits);
        return StoreInteger(type, bits, t);
    }
    case ValueKind::Float: return t->SetFloat(static_cast<float>(v.RealValue())); // held exactly
    case ValueKind::Double: return t->SetDouble(v.RealValue());
    case ValueKind::Bool: return t->SetBool(v.BoolValue());
    case ValueKind::String: return StoreText(v.Text(), t);
    case ValueKind::Date: {
        DateFields f;
        const Result r = FieldsFromOleDate(v.RealValue(), &f);
        if (Failed(r))
            return r;
        // A Date target keeps the day and drops the time of day; a DateTime target gets seconds.
        return type == VarType::Date ? t->SetDateValue(PackedDate(f)) : t->SetDateTimeValue(SecondsOf(f));
    }
    default: return EKX_NOT_SUPPORTED;
    }
}

Result Cross(const PropValue& v, uint32_t type, CKxVariant* t)
{
    const ValueKind k = v.Kind();
    // A bool counts as a number, 1 or 0. Text and dates do not, and testing this first keeps
    // IntegerBits from reading a text as a real.
    const bool number = IsInteger(k) || IsReal(k) || k == ValueKind::Bool;
    switch (type) {
    case VarType::Int8:
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::UInt64: {
        if (!number)
            return EKX_NOT_SUPPORTED;
        uint64_t bits = 0;
        // A real of 1e20 is beyond 2^64 (about 1.8e19) and is refused here, while 70000.5 asked as
        // UInt16 passes as 70000 and is cut to 4464.
        if (!IntegerBits(v, &bits))
            return EKX_OUT_OF_RANGE;
        return StoreInteger(type, bits, t);
    }
    case VarType::Float:
    case VarType::Double: {
        if (!number)
            return EKX_NOT_SUPPORTED;
        // Integers are cast straight to the target width. Going through a double first would round
        // a large 64-bit value twice on its way to a float.
        if (type == VarType::Float) {
            if (v.IsSigned())
                return t->SetFloat(static_cast<float>(v.SignedValue()));
            if (v.IsUnsigned())
                return t->SetFloat(static_cast<float>(v.UnsignedValue()));
            if (k == ValueKind::Bool)
                return t->SetFloat(v.BoolValue() ? 1.0f : 0.0f);
            return t->SetFloat(Narrow(v.RealValue()));
        }
        if (v.IsSigned())
            return t->SetDouble(static_cast<double>(v.SignedValue()));
        if (v.IsUnsigned())
            return t->SetDouble(static_cast<double>(v.UnsignedValue()));
        if (k == ValueKind::Bool)
            return t->SetDouble(v.BoolValue() ? 1.0 : 0.0);
        return t->SetDouble(v.RealValue());
    }
    case VarType::Date: {
        // A 32-bit integer is taken as an already packed date, in the layout of PackedDate, and
        // its fields are not checked.
        if (k == ValueKind::Int32 || k == ValueKind::UInt32) {
            uint64_t bits = 0;
            IntegerBits(v, &bits);
            return t->SetDateValue(static_cast<uint32_t>(bits));
        }
        if (k != ValueKind::String)
            return EKX_NOT_SUPPORTED;
        DateFields f;
        const Result r = ParseDateText(v.Text(), &f);
        return Failed(r) ? r : t->SetDateValue(PackedDate(f));
    }
    case VarType::DateTime: {
        // A 64-bit integer is taken as the seconds themselves; narrower integers are not supported
        // for this type.
        if (k == ValueKind::Int64 || k == ValueKind::UInt64) {
            uint64_t bits = 0;
            IntegerBits(v, &bits);
            return t->SetDateTimeValue(static_cast<int64_t>(bits));
        }
        if (k != ValueKind::String)
            return EKX_NOT_SUPPORTED;
        DateFields f;
        const Result r = ParseDateTimeText(v.Text(), &f);
        return Failed(r) ? r : t->SetDateTimeValue(SecondsOf(f));
    }
    case VarType::Text: {
        if (v.IsSigned())
            return StoreText(SignedText(v.SignedValue()), t);
        if (v.IsUnsigned())
            return StoreText(UnsignedText(v.UnsignedValue()), t);
        if (IsReal(k))
            return StoreText(RealText(v.RealValue()), t);
        if (k == ValueKind::Bool)
            return StoreText(BoolText(v.BoolValue()), t);
        // A date reaches text in two steps, split and then formatted, and either can fail; the
        // first failing code is returned.
        if (k == ValueKind::Date) {
            DateFields f;
            std::u16string text;
            Result r = FieldsFromOleDate(v.RealValue(), &f);
            if (Succeeded(r))
                r = DateTimeText(f, &text);
            return Failed(r) ? r : StoreText(text, t);
        }
        return EKX_NOT_SUPPORTED;
    }
    default:
        return EKX_NOT_SUPPORTED;
    }
}

} // namespace

Result OpdVariant::Convert(const PropValue& value, uint32_t type, CKxVariant* target)
{
    target->Empty();
    const ValueKind vt = VarTypeOfKxType(type);
    if (vt == ValueKind::Empty)
        return KX_OK;
    Result r = KX_OK;
    // The matching kind is tested before the bool type, so a phone bool still fills a bool target.
    // A number asked as a bool stays empty and is no failure.
    if (value.Kind() == vt)
        r = SameKind(value, type, target);
    else if (type == VarType::Bool)
        return KX_OK;
    else
        r = Cross(value, type, target);
    // Clears whatever a setter may have left behind before it failed.
    if (Failed(r))
        target->Empty();
    return r;
}

OpdVariant::OpdVariant(const PropValue& value, uint32_t type) noexcept
{
    // The base is complete by the time the body runs, so this object can serve as the target. An
    // exception, for example from building a text, must not leave a noexcept constructor, since
    // that would end the program.
    try {
        IgnoreResult(Convert(value, type, this)); // a value that cannot be read stays empty, and is not stored
    } catch (...) {
        Empty();
    }
}

} // namespace Kx::Wpd
