#pragma once
// How one registration is kept in the plug-in database: an object record
// whose id is the class id, whose parent id is the category and whose name
// is the module path; type, format, attributes and the extension list come
// from the registration parameters by category; the library's version is
// kept in three properties.

#include "KxEngineParts.h"
#include "KxObjectItf.h"
#include "KxPluginExports.h"

#include <string>

class IKxParamList;

namespace Kx::PluginRegistry {

// The category of the registry's own properties.
inline constexpr Guid kRegistryCategory = Guid::FromString("{60664878-f518-0d84-7ea0-736777bd7e99}");
inline constexpr PropKey kKeyExtensions{kRegistryCategory, 0x10};
inline constexpr PropKey kKeyMajorVersion{kRegistryCategory, 0x20}; // uint8
inline constexpr PropKey kKeyMinorVersion{kRegistryCategory, 0x30}; // uint8
inline constexpr PropKey kKeyBuildNumber{kRegistryCategory, 0x40};  // uint32

// Whether registrations of the category carry an extension list.
bool HasExtensions(const Guid& category);

// Fills the record's header and properties for one registration. Each
// registration parameter the category uses is read when the list has it; a
// parameter of the wrong type is that read's failure (and the record must
// not be written). params may be null.
Result FillRecord(IKxObject* record, const Guid& category, const Guid& classId, const std::u16string& modulePath,
                  IKxParamList* params, const KxModuleVersion& version);

// The registration a record read back from the database describes.
Result ReadInfo(IKxObject* record, const Guid& category, KxPluginInfo* out);

// Whether a registration stored with `stored` (exists: a version was read)
// is replaced by one of the version `offered`.
bool VersionGateWrites(const KxModuleVersion& offered, const KxModuleVersion& stored, bool exists);

} // namespace Kx::PluginRegistry
