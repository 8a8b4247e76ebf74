/*
 * Gives createValueObject its numbers: kKind goes to the library's CreateObject as the kind and
 * one of the ids as the class, while the interface id comes separately from the holder's type. The
 * compiler cannot check that class and interface belong together, so the caller must pair them, as
 * createGuidList does with kGuidList and an IKxGuidList holder.
 */
#pragma once
// The class ids under which the client library makes framework values
// (KXAPI_CreateObject kind 16). Qt-free: stand-ins for the library use them
// too.

#include "KxGuid.h"

namespace Kx::App {

namespace QKxValueClass {
// Sent with whichever class id is asked for, so an id added below must be one the library makes
// under this kind.
inline constexpr int32_t kKind = 16;
inline constexpr Kx::Guid kString = Kx::Guid::FromString("{1ad3972d-6773-f24e-82f8-dcbf348cd8af}");
inline constexpr Kx::Guid kDate = Kx::Guid::FromString("{151c48c8-c7f9-3348-868a-8ebad7443c01}");
inline constexpr Kx::Guid kData = Kx::Guid::FromString("{9f49a2a2-3a5f-7842-afaf-ebb7f73dcae3}");
inline constexpr Kx::Guid kVariant = Kx::Guid::FromString("{33760ac8-243d-834c-91b3-8937ea7f4a10}");
inline constexpr Kx::Guid kUInt8List = Kx::Guid::FromString("{a46dfd63-7fb9-e54b-9173-42f888de5eef}");
inline constexpr Kx::Guid kStringList = Kx::Guid::FromString("{51157690-9d16-2043-97c2-334e4b00197b}");
inline constexpr Kx::Guid kGuidList = Kx::Guid::FromString("{876caad7-11d4-9147-aaee-bde6313a18d1}");
inline constexpr Kx::Guid kParamList = Kx::Guid::FromString("{8e097eb6-196a-6443-bf24-c69e6a6276ae}");
inline constexpr Kx::Guid kRuleList = Kx::Guid::FromString("{70e17af1-774d-e646-9e44-0fee253f066f}");
inline constexpr Kx::Guid kPropertyList = Kx::Guid::FromString("{4e45d4f5-6967-b94e-9a0e-5bce2d7b6c7c}");
inline constexpr Kx::Guid kPropIdList = Kx::Guid::FromString("{d16533c2-3d86-6848-a4a0-c0e868fc1967}");
} // namespace QKxValueClass

} // namespace Kx::App
