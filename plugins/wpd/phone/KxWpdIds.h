#pragma once
// The identifiers the phone plug-in's bus and device objects carry: the bus
// class, the object types and formats, the phone families and the device
// properties identification writes.

#include "KxGuid.h"

#include <cstdint>

namespace Kx::Wpd {

// The one class the plug-in registers (under the bus category) and makes.
inline constexpr Guid kWpdBusClassId = Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");

// Header values of the bus.
inline constexpr Guid kTypeLogicalBus = Guid::FromString("{A11A935A-3003-784E-BB69-CFA8F25195B0}");
inline constexpr Guid kFormatWpdBus = Guid::FromString("{B91972EC-27B7-9446-9B95-0A9CB90689BC}");
inline constexpr char16_t kBusName[] = u"WPD Bus";

// Device types: a phone, or a device the phone layer calls generic.
inline constexpr Guid kTypeMobile = Guid::FromString("{6F44280C-D385-A643-A5EB-E3A2D42AC75A}");
inline constexpr Guid kTypePhysical = Guid::FromString("{37B724FF-AB86-5647-82B2-BCAE7F49F282}");

// Phone families: the device's format id.
inline constexpr Guid kFamilyVexa = Guid::FromString("{2246CD48-9182-8844-8F9F-5153DA21A91B}");
inline constexpr Guid kFamilyOrlix = Guid::FromString("{637C5DE0-D9A7-B449-8CED-B30DFF9611D4}");
inline constexpr Guid kFamilySundo = Guid::FromString("{F9659529-029F-034D-81FE-B14D7F930243}");
inline constexpr Guid kFamilyTirra = Guid::FromString("{A2DBB3E1-8A71-5242-971F-8B92201CBA58}");

// Device properties (own values of the device object, UTF-16 texts).
inline constexpr Guid kDevicePropertyCategory = Guid::FromString("{34501017-1EEF-384E-B37F-91BFC3BA52D4}");
inline constexpr PropKey kPropSerialNumber{kDevicePropertyCategory, 32};
inline constexpr PropKey kPropFriendlyName{kDevicePropertyCategory, 48};
inline constexpr PropKey kPropModelCode{kDevicePropertyCategory, 64};
inline constexpr PropKey kPropManufacturer{kDevicePropertyCategory, 80};
inline constexpr PropKey kPropSwVersion{kDevicePropertyCategory, 96};
inline constexpr PropKey kPropProductCode{kDevicePropertyCategory, 160};
inline constexpr PropKey kPropModelName{kDevicePropertyCategory, 384};
inline constexpr PropKey kPropType{kDevicePropertyCategory, 16};
// The battery level (0-100), read from the phone when asked for.
inline constexpr PropKey kPropBatteryLevel{kDevicePropertyCategory, 800};

// The maker's name as identification stores it; a phone is the bus's child
// only with exactly this manufacturer.
inline constexpr char16_t kMakerName[] = u"Halvern";

// How the plug-in introduces itself to the phones it opens.
inline constexpr char16_t kClientName[] = u"Kestrix";
inline constexpr uint32_t kClientMajorVersion = 1;
inline constexpr uint32_t kClientMinorVersion = 0;
inline constexpr uint32_t kClientRevision = 1;

// The phone's vendor device properties identification reads.
inline constexpr uint16_t kVendorPropDescription = 0xD102;
inline constexpr uint16_t kVendorPropModelCode = 0xD311;
inline constexpr uint16_t kVendorPropProductCode = 0xD312;

} // namespace Kx::Wpd
