#pragma once
// Short names of object type and format ids ("mobile", "folder", "mp3" ...),
// shared by the client library and the engine.
//
// Every type id has exactly one name, but a name may belong to several ids
// ("network" three times, "appointment" twice). The table is kept in key
// order (Kx::Guid's order: bytes 0-7, then bytes 8-15, as unsigned
// little-endian numbers), and a look-up by name answers the first id in that
// order. Names are compared byte for byte: letter case counts and nothing is
// trimmed (four names end in a blank, which is part of the name).

#include "KxGuid.h"
#include "KxResult.h"

#include <span>
#include <string_view>

namespace Kx {

struct TypeName {
    Guid typeId;
    const char* name; // NUL-terminated ASCII
};

// All rows in key order.
std::span<const TypeName> TypeNameTable();

// The name of `typeId`, pointing into the constant table. Kx::EKX_NOT_FOUND for
// an id without a row; Kx::EKX_INVALID_PARAMETER for a null `name`.
Result TypeDescriptionByGuid(const Guid& typeId, const char** name);

// The first id in key order whose name equals `name` exactly.
// Kx::EKX_NOT_FOUND when no row has that name; Kx::EKX_INVALID_PARAMETER for a null
// `typeId`, which is left alone on every failure.
Result TypeGuidByDescription(std::string_view name, Guid* typeId);
// The same for a NUL-terminated UTF-16 name; a null `name` is Kx::EKX_NOT_FOUND.
Result TypeGuidByDescription(const char16_t* name, Guid* typeId);

} // namespace Kx
