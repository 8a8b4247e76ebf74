/*
 * Fixed ids of two buses with a storage each, and a constexpr function that turns a child number
 * into an object id. Type, format and child ids are common to both buses, so a child id needs its
 * storage id beside it to name one object.
 */
#pragma once
// Ids of the many-children test plug-in (ManyChildrenPlugin.cpp).

#include "KxGuid.h"

namespace KxManyChildren {

inline constexpr Kx::Guid kBusA = Kx::Guid::FromString("{7e57c400-0000-4000-8000-00000000000a}");
inline constexpr Kx::Guid kBusB = Kx::Guid::FromString("{7e57c400-0000-4000-8000-00000000000b}");
inline constexpr Kx::Guid kStorageA = Kx::Guid::FromString("{7e57c400-0000-4000-8000-0000000005a0}");
inline constexpr Kx::Guid kStorageB = Kx::Guid::FromString("{7e57c400-0000-4000-8000-0000000005b0}");
inline constexpr Kx::Guid kBusType = Kx::Guid::FromString("{7e57c400-0000-4000-8000-0000000000b5}");
inline constexpr Kx::Guid kItemType = Kx::Guid::FromString("{7e57c400-0000-4000-8000-000000000017}");
inline constexpr Kx::Guid kItemFormat = Kx::Guid::FromString("{7e57c400-0000-4000-8000-0000000000f0}");

// Child i's object id: the last four bytes hold i.
inline constexpr Kx::Guid ManyChildId(uint32_t i)
{
    Kx::Guid id = Kx::Guid::FromString("{7e57c400-0000-4000-8000-000000000000}");
    // Highest byte first: i = 258 gives the bytes 0, 0, 1, 2.
    id.bytes[12] = static_cast<uint8_t>(i >> 24);
    id.bytes[13] = static_cast<uint8_t>(i >> 16);
    id.bytes[14] = static_cast<uint8_t>(i >> 8);
    id.bytes[15] = static_cast<uint8_t>(i);
    return id;
}

} // namespace KxManyChildren
