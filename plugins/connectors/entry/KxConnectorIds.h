#pragma once
// The ids the connector modules register with: the category, the two types
// under which their storages belong, and each connector's class id.

#include "KxPluginExports.h"

namespace Kx::Connectors {

// Storages that add a media library to the computer.
inline constexpr Guid kStoragePluginCategoryId = Plugin::kCategoryStorage;
// Their registration parameters, both GUID values: the type of the device
// and of the service the storage belongs under (parameter 4 is the one the
// storage category reads as its second GUID).
inline constexpr uint32_t kParamDeviceType = Plugin::kParamType;
inline constexpr uint32_t kParamServiceType = Plugin::kParamStorageFormat;
static_assert(kParamDeviceType == 1 && kParamServiceType == 4);

inline constexpr Guid kComputerTypeId = Guid::FromString("{5df784b5-7bc7-d246-b9c4-cd61464dd1b6}");
inline constexpr Guid kMultimediaServiceTypeId = Guid::FromString("{dda20e45-7dd0-7a40-b0dd-c01f502246aa}");

inline constexpr Guid kiTunesStorageId = Guid::FromString("{c1614de8-0603-69b7-e480-a28b85df1ca5}");
inline constexpr Guid kWMPStorageId = Guid::FromString("{b0374d82-a975-3e87-1c7e-925e5dd5d0ab}");
inline constexpr Guid kMSLPGStorageId = Guid::FromString("{7d4e2ed5-d86a-2746-b7a4-1379a2be3f86}");

} // namespace Kx::Connectors
