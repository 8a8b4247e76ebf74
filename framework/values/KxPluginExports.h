#pragma once
// What an engine plug-in library offers, for the authors of plug-ins and for
// the two programs that load them (the engine's plug-in manager and
// KxRegTool).
//
// A plug-in is a shared module (cmake/KxPlugin.cmake builds one) whose only
// dynamic symbols are these four exports, with C linkage:
//
//   KxRegister          required. Calls the registrar's RegisterPlugin once
//                       for each class the library offers. The engine's scan
//                       ignores its result; KxRegTool makes it its status.
//   KxUnregister        optional. Calls UnregisterPlugin for each class;
//                       KxRegTool -u needs it.
//   KxGetModuleVersion  optional. Fills the 6-byte version record; a result
//                       of 0 or more is success. Without it the version is
//                       0.0.0 and every scan rewrites the library's classes.
//   KxLoadObject        required. Makes an object of a registered class and
//                       answers the interface asked for; its result goes to
//                       the engine's caller unchanged.
//
// Define them with KX_PLUGIN_EXPORT in front; the declarations below make the
// compiler hold each definition to its signature.

#include "KxUnknown.h"

#include <cstddef>
#include <cstdint>

class IKxParamList;

// The registrar a library's KxRegister and KxUnregister talk to.
class IKxPluginRegister : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxPluginRegister)
    // parameters may be null; the registrar reads the numbered entries its
    // category uses (Kx::Plugin::kParam...).
    virtual Kx::Result RegisterPlugin(Kx::Guid category, Kx::Guid classId, IKxParamList* parameters) = 0;
    virtual Kx::Result UnregisterPlugin(Kx::Guid category, Kx::Guid classId) = 0;
};

// The version a library reports: major at byte 0, minor at byte 1 and the
// build number, little-endian and unaligned, at bytes 2 to 5.
struct __attribute__((packed)) KxModuleVersion {
    uint8_t major;
    uint8_t minor;
    uint32_t build;
};
static_assert(sizeof(KxModuleVersion) == 6);
static_assert(offsetof(KxModuleVersion, minor) == 1 && offsetof(KxModuleVersion, build) == 2);

namespace Kx::Plugin {

// Categories a class is registered under.
inline constexpr Guid kCategoryBus = Guid::FromString("{4a9a434f-4dea-1886-0c95-38d9dd576fab}");
inline constexpr Guid kCategoryService = Guid::FromString("{222d4387-b92e-d425-e8ea-9134f47f219c}");
inline constexpr Guid kCategoryObject = Guid::FromString("{bae34618-a8fb-b50f-40a2-7e0e69b995a4}");
inline constexpr Guid kCategoryStorage = Guid::FromString("{0b274007-6d96-c097-8c66-079bac37519d}");
inline constexpr Guid kCategoryParser = Guid::FromString("{b0e14ebc-d05f-2655-b6e2-480ede21d29f}");
inline constexpr Guid kCategoryCodec = Guid::FromString("{db3c4f2d-dd1e-8d07-292c-64cf5977b386}");

// Registration parameters (entries of the IKxParamList given to
// RegisterPlugin). Which a category reads:
//   bus, service, object   kParamType, kParamFormat, kParamAttributes (uint32)
//   storage                kParamType, kParamStorageFormat
//   parser, codec          kParamType (media class), kParamFormat,
//                          kParamExtensions (a string list, wrapped as an
//                          object record or as a plain string-list value)
// GUID parameters are GUID values.
inline constexpr uint32_t kParamType = 1;
inline constexpr uint32_t kParamFormat = 2;
inline constexpr uint32_t kParamAttributes = 3;
inline constexpr uint32_t kParamExtensions = 3;
inline constexpr uint32_t kParamStorageFormat = 4;

// Names the loaders look the exports up by.
inline constexpr char kRegisterExport[] = "KxRegister";
inline constexpr char kUnregisterExport[] = "KxUnregister";
inline constexpr char kGetModuleVersionExport[] = "KxGetModuleVersion";
inline constexpr char kLoadObjectExport[] = "KxLoadObject";

} // namespace Kx::Plugin

#define KX_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar);
KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar);
KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version);
KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out);

namespace Kx::Plugin {

// The exports' types, for the loaders' look-ups.
using RegisterFn = decltype(&::KxRegister);
using UnregisterFn = decltype(&::KxUnregister);
using GetModuleVersionFn = decltype(&::KxGetModuleVersion);
using LoadObjectFn = decltype(&::KxLoadObject);

} // namespace Kx::Plugin
