/*
 * Moves variant values to and from the three columns that can store them: text, a signed 64-bit
 * number, or a serialized blob. On the way in, Encode picks the column with ColumnFor and fills
 * the matching field of its result. On the way back, the SetFrom functions rebuild the variant
 * from what was read. The functions share no state, but their type lists depend on each other.
 */
#include "KxValueColumns.h"

#include "KxString.h"
#include "KxVariant.h"

namespace Kx::Db::Values {

// Keep this list in step with the switches of NumberOf and SetFromNumber: a type named only here
// would be sent to the number column and then refused there.
bool IsNumberType(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 10: case 11: case 17: case 18: case 19: case 20:
        return true;
    default:
        return false;
    }
}

Column ColumnFor(uint32_t type, const Kx::Guid& category, const Kx::Guid& internalCategory)
{
    // Tested before the type, so a number or text of the internal category is serialized as well.
    if (category == internalCategory)
        return Column::Blob;
    if (type == 30)
        return Column::Text;
    return IsNumberType(type) ? Column::Number : Column::Blob;
}

const char* ColumnName(Column column)
{
    switch (column) {
    case Column::Text:
        return "string";
    case Column::Number:
        return "value1";
    default:
        return "pdata";
    }
}

// A type outside the switch leaves *out untouched and answers the initial error.
Kx::Result NumberOf(IKxVariant* v, int64_t* out)
{
    Kx::Result r = Kx::EKX_INVALID_VARIANT_TYPE;
    switch (v->GetType()) {
    case 1: { int8_t x = 0; r = v->GetInt8(&x); *out = x; break; }
    case 2: { int16_t x = 0; r = v->GetInt16(&x); *out = x; break; }
    case 3: { int32_t x = 0; r = v->GetInt32(&x); *out = x; break; }
    case 4: { int64_t x = 0; r = v->GetInt64(&x); *out = x; break; }
    case 6: { bool x = false; r = v->GetBool(&x); *out = x ? 1 : 0; break; }
    case 10: { int64_t x = 0; r = v->GetDateTimeValue(&x); *out = x; break; }
    case 11: { uint32_t x = 0; r = v->GetDateValue(&x); *out = static_cast<int64_t>(x); break; }
    case 17: { uint8_t x = 0; r = v->GetUInt8(&x); *out = x; break; }
    case 18: { uint16_t x = 0; r = v->GetUInt16(&x); *out = x; break; }
    case 19: { uint32_t x = 0; r = v->GetUInt32(&x); *out = static_cast<int64_t>(x); break; }
    // The bits are kept, not the value: 2^64-1 becomes -1, and SetFromNumber casts it back to
    // 2^64-1.
    case 20: { uint64_t x = 0; r = v->GetUInt64(&x); *out = static_cast<int64_t>(x); break; }
    default: break;
    }
    return r;
}

// The given type decides the setter, not the type v has now. Narrow types keep the low bits only:
// 300 as type 17 becomes 44.
Kx::Result SetFromNumber(IKxVariant* v, uint32_t type, int64_t n)
{
    switch (type) {
    case 1: return v->SetInt8(static_cast<int8_t>(n));
    case 2: return v->SetInt16(static_cast<int16_t>(n));
    case 3: return v->SetInt32(static_cast<int32_t>(n));
    case 4: return v->SetInt64(n);
    case 6: return v->SetBool(n != 0);
    case 10: return v->SetDateTimeValue(n);
    case 11: return v->SetDateValue(static_cast<uint32_t>(n));
    case 17: return v->SetUInt8(static_cast<uint8_t>(n));
    case 18: return v->SetUInt16(static_cast<uint16_t>(n));
    case 19: return v->SetUInt32(static_cast<uint32_t>(n));
    case 20: return v->SetUInt64(static_cast<uint64_t>(n));
    default: return Kx::EKX_INVALID_VARIANT_TYPE;
    }
}

Kx::Result SetFromText(IKxVariant* v, const char* utf8, int bytes)
{
    if (!utf8)
        return Kx::EKX_NO_DATA;
    // Most stored texts (names, paths) are short and ASCII: they are widened
    // on the stack, without a string made and freed for every value read.
    constexpr int kShortText = 256;
    // At most 255 bytes pass, which leaves room in the array for the terminator.
    if (bytes >= 0 && bytes < kShortText) {
        char16_t wide[kShortText];
        int i = 0;
        // The unsigned cast matters where char is signed: a byte such as 0xC3 would be negative
        // there and pass as ASCII.
        for (; i < bytes && static_cast<unsigned char>(utf8[i]) < 0x80; ++i)
            wide[i] = static_cast<char16_t>(utf8[i]);
        // Stopping early means a non-ASCII byte was met; the partly filled array is dropped and
        // the whole text is converted below. Zero bytes pass here and set an empty text.
        if (i == bytes) {
            wide[i] = u'\0';
            return v->SetText(wide);
        }
    }
    const std::u16string text = Kx::FromUtf8String(std::string_view(utf8, static_cast<size_t>(bytes)));
    return v->SetText(text.c_str());
}

Kx::Result SetFromBlob(IKxVariant* v, const void* data, int bytes)
{
    if (!data || bytes <= 0)
        return Kx::EKX_NO_DATA;
    // The serialization interface is queried from v itself, so Load fills that same variant.
    CKxPtr<IKxSerialization> ser;
    Kx::Result r = ser.QueryFrom(v);
    if (Kx::Failed(r))
        return r;
    CKxBufferStreamer stream(const_cast<void*>(data), static_cast<uint32_t>(bytes));
    return ser->Load(&stream);
}

std::string Utf8Of(std::u16string_view text)
{
    // Sized for one byte per UTF-16 unit, which holds only for ASCII; the first other unit
    // discards this and converts the text from its start.
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80)
            return Kx::ToUtf8String(text);
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

// Type and column are set before the value is fetched, so they are filled even when a failure is
// returned. Only the field of the chosen column is written; the others keep what they held.
Kx::Result Encode(IKxVariant* v, const Kx::Guid& category, const Kx::Guid& internalCategory, Encoded* out)
{
    out->type = v->GetType();
    out->column = ColumnFor(out->type, category, internalCategory);
    switch (out->column) {
    case Column::Text: {
        CKxPtr<IKxString> s;
        Kx::Result r = v->GetString(s.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        out->text = Utf8Of(std::u16string_view(s->GetBuffer(), s->GetLength()));
        return Kx::KX_OK;
    }
    case Column::Number:
        return NumberOf(v, &out->number);
    default: {
        CKxPtr<IKxSerialization> ser;
        Kx::Result r = ser.QueryFrom(v);
        if (Kx::Failed(r))
            return r;
        return Kx::SaveToBytes(ser, &out->blob);
    }
    }
}

} // namespace Kx::Db::Values
