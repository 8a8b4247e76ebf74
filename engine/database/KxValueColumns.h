#pragma once
// How a property value lands in a ptable row: texts in `string` (UTF-8),
// the integer types in `value1` (one 64-bit number), everything else - and
// every value of the internal category - in `pdata` as the variant's saved
// form. Reading turns a row back into an equal variant.

#include "KxGuid.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

class IKxVariant;

namespace Kx::Db::Values {

enum class Column { Text, Number, Blob };

// Variant type codes stored in value1.
bool IsNumberType(uint32_t type);
// The column a value of `type` under `category` goes to.
Column ColumnFor(uint32_t type, const Kx::Guid& category, const Kx::Guid& internalCategory);
// Name of the column ("string", "value1", "pdata").
const char* ColumnName(Column column);

// The UTF-8 form of `text`, as Kx::ToUtf8String gives it; a text of ASCII
// alone (most keys and names) is narrowed in one pass.
std::string Utf8Of(std::u16string_view text);

// One value ready to bind.
struct Encoded {
    Column column = Column::Blob;
    uint32_t type = 0;
    int64_t number = 0;
    std::string text;
    std::basic_string<uint8_t> blob;
};

// Encodes `value` for the column chosen by its type and the key's category.
Kx::Result Encode(IKxVariant* value, const Kx::Guid& category, const Kx::Guid& internalCategory, Encoded* out);
// value1 of a number-type variant (sign- or zero-extended, the raw 64 bits of
// a uint64, the packed date as unsigned 32 bits, a bool as 0 or 1).
Kx::Result NumberOf(IKxVariant* value, int64_t* out);
// Sets `value` to type `type` from its value1 number.
Kx::Result SetFromNumber(IKxVariant* value, uint32_t type, int64_t number);
// Sets `value` from a stored UTF-8 text.
Kx::Result SetFromText(IKxVariant* value, const char* utf8, int bytes);
// Loads `value` from a stored saved form; an empty blob is Kx::EKX_NO_DATA.
Kx::Result SetFromBlob(IKxVariant* value, const void* data, int bytes);

} // namespace Kx::Db::Values
