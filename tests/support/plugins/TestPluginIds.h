#pragma once
// The classes the test plug-ins register, and what they register them with,
// shared by the plug-ins and the tests that check what was stored.
//
//   KxTestTwoClasses  a bus class and a parser class; version from the build
//                     (2.3.7 unless the variant says otherwise); all four
//                     exports.
//   KxTestOneClass    a storage class; no KxGetModuleVersion and no
//                     KxUnregister.
//
// Objects they make are in-memory objects whose id is the class id and whose
// kModuleMark property holds an address inside the module that made them, so
// a test can tell whether two objects came from one loaded copy.

#include "KxGuid.h"

namespace KxTestPlugins {

inline constexpr Kx::Guid kBusClass = Kx::Guid::FromString("{5e1d0c3a-1f2b-4c5d-8e9f-a0b1c2d3e4f5}");
inline constexpr Kx::Guid kBusType = Kx::Guid::FromString("{0a4b3c2d-1e0f-4a5b-9c8d-7e6f5a4b3c2d}");
inline constexpr Kx::Guid kBusFormat = Kx::Guid::FromString("{1b5c4d3e-2f1a-4b6c-8d9e-8f7a6b5c4d3e}");
inline constexpr uint32_t kBusAttributes = 0x00010011;

inline constexpr Kx::Guid kParserClass = Kx::Guid::FromString("{6f2e1d4b-2a3c-4d6e-9fa0-b1c2d3e4f506}");
inline constexpr Kx::Guid kParserMediaClass = Kx::Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Kx::Guid kParserFormat = Kx::Guid::FromString("{2c6d5e4f-3a2b-4c7d-8e0f-9a8b7c6d5e4f}");
inline constexpr const char16_t* kParserExtensions[] = {u"mp3", u"m4a"};

inline constexpr Kx::Guid kStorageClass = Kx::Guid::FromString("{7a3f2e5c-3b4d-4e7f-a0b1-c2d3e4f50617}");
inline constexpr Kx::Guid kStorageType = Kx::Guid::FromString("{3d7e6f5a-4b3c-4d8e-9f1a-0b9c8d7e6f5a}");
inline constexpr Kx::Guid kStorageFormat = Kx::Guid::FromString("{4e8f7a6b-5c4d-4e9f-8a2b-1c0d9e8f7a6b}");

// Property of the objects the plug-ins make (uint64: an address in the module).
inline constexpr Kx::PropKey kModuleMark{Kx::Guid::FromString("{8b4a3f6d-4c5e-4f8a-b1c2-d3e4f5061728}"), 0x10};

} // namespace KxTestPlugins
