#pragma once
// Ids of the client-proxy test plug-in (CproxyPlugin.cpp): one bus with a
// store of its own, two items and a storage that keeps a change log. The described item carries descriptions
// of every kind the client's property rules tell apart; the file item's
// content is the file KX_TEST_CPROXY_FILE names.

#include "KxPropertyItf.h"
#include "KxGuid.h"

namespace KxCproxy {

inline constexpr Kx::Guid kBus = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000b1}");
inline constexpr Kx::Guid kStorage = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000005a1}");
inline constexpr Kx::Guid kBusType = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000b5}");
inline constexpr Kx::Guid kItemType = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-000000000017}");
inline constexpr Kx::Guid kItemFormat = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000f0}");
inline constexpr Kx::Guid kDescribedItem = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-00000000d001}");
inline constexpr Kx::Guid kFileItem = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-00000000f001}");
// A storage on the engine's database that keeps a change log (its own
// storage id is its object id).
inline constexpr Kx::Guid kLogStorage = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000005c1}");
inline constexpr Kx::Guid kLogStorageType = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000005c7}");

// The described item's properties (category kCategory).
inline constexpr Kx::Guid kCategory = Kx::Guid::FromString("{7e57c0b0-0000-4000-8000-0000000000ca}");
inline constexpr Kx::PropKey kKeyReadOnly{kCategory, 0x10};  // stored, string "fixed", not writable
inline constexpr Kx::PropKey kKeySingle{kCategory, 0x20};    // stored, uint32 5, writable, one value
inline constexpr Kx::PropKey kKeyMulti{kCategory, 0x30};     // stored, uint32, writable, several values
inline constexpr Kx::PropKey kKeyNotHeld{kCategory, 0x40};   // stored, uint32, writable, no value
inline constexpr Kx::PropKey kKeyLive{kCategory, 0x50};      // live, uint32: each read answers one more

} // namespace KxCproxy
