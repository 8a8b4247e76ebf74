#pragma once
// Ids of the test plug-in WrapperPhonesPlugin.cpp: a bus on which one phone
// comes and goes when a test says so, for the bus and device wrappers in the
// real engine. The engine merges the phone into a managed device (by its
// serial number) and relays the phone's device events to that device's
// listeners.
//
// Bus commands {kControl, n}, sent to the bus object:
//   kArrive     the phone joins the bus, which tells its listeners
//   kLeave      the phone leaves the bus, likewise
//   kNotDevice  the bus reports a service (no device) as added
// Phone commands {kControl, n}, sent to the phone object on the bus:
//   kRelay      sends the device event {device notification set,
//               parameter kEventCode} with parameters 0 and 1 (uint32, each
//               when given at kEventValue0/1) to the phone's listeners
//   kLock, kUnlock  the engine's own device lock, taken and given back
//               through the managed device (which asks its listeners first)
// Each phone command answers 0 and puts the listeners' (or the lock's)
// answer as an int32 at kAnswer.
//
// The phone answers the service-update query with parameters 1 true and
// 2 false; the start sends one service-update event (state 3, progress 40)
// and answers what its listeners answered.

#include "KxGuid.h"
#include "KxObjectItf.h"

namespace KxWrapperPhones {

inline constexpr Kx::Guid kBusClass = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000b1}");
inline constexpr Kx::Guid kBusType = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000b3}");
inline constexpr Kx::Guid kPhoneId = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000b2}");
inline constexpr const char16_t* kSerial = u"SN-WRAP-1";

inline constexpr Kx::Guid kControl = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000c0de}");
inline constexpr uint32_t kArrive = 0x10;
inline constexpr uint32_t kLeave = 0x20;
inline constexpr uint32_t kNotDevice = 0x30;
inline constexpr uint32_t kRelay = 0x40;
inline constexpr uint32_t kLock = 0x50;
inline constexpr uint32_t kUnlock = 0x60;
inline constexpr uint32_t kEventCode = 100;
inline constexpr uint32_t kEventValue0 = 101;
inline constexpr uint32_t kEventValue1 = 102;
inline constexpr uint32_t kAnswer = 110;

// The phone's services: two of one type (formats A and B), one of another.
// Service A holds two storages (formats A and B) with a folder between them.
inline constexpr Kx::Guid kServiceType = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000051a}");
inline constexpr Kx::Guid kOtherServiceType = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000051b}");
inline constexpr Kx::Guid kFormatA = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000fa}");
inline constexpr Kx::Guid kFormatB = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000fb}");
inline constexpr Kx::Guid kServiceA = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000005a0}");
inline constexpr Kx::Guid kServiceB = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000005b0}");
inline constexpr Kx::Guid kServiceOther = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000005c0}");
inline constexpr Kx::Guid kStorageType = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-000000005707}");
inline constexpr Kx::Guid kFolderType = Kx::Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Kx::Guid kStorageA = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000057a0}");
inline constexpr Kx::Guid kFolder = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000057f0}");
inline constexpr Kx::Guid kStorageB = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000057b0}");

// The device information the phone shows: key number n of the device
// category holds the text "value <n>" (decimal), except the numbers below.
inline constexpr Kx::Guid kDeviceCategory = Kx::Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}");
inline constexpr Kx::Guid kCommonCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
inline constexpr uint32_t kTextKeys[] = {0x30, 0x40, 0x180, 0x50, 0x60, 0x70, 0x90, 0xA0, 0xB0,
                                        0xC0, 0xD0, 0xE0, 0x100, 0x110, 0x120, 0x130, 0x140};
// Device type (GUID), generation, network state, media types (uint32),
// public id (blob), battery, charging, network level (uint8), the USB mode
// (uint8) and the modes offered (uint8 list).
inline constexpr Kx::Guid kDeviceType = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000d7e0}");
inline constexpr uint32_t kGeneration = 0x80, kNetworkState = 0xF0, kMediaTypes = 0x170;
inline constexpr uint32_t kGenerationValue = 128, kNetworkStateValue = 240, kMediaTypesValue = 368;
inline constexpr uint8_t kBatteryValue = 80, kChargingValue = 81, kNetworkLevelValue = 96;
inline constexpr uint8_t kUsbModeValue = 2;
inline constexpr uint8_t kUsbModesValue[] = {1, 2, 4};
inline constexpr char kPublicIdValue[] = "public-id-336";

// What the stand-in library (KxApiDevicesStandIn.cpp) lists as managed
// devices, in order: an item, then two devices.
inline constexpr Kx::Guid kListedItem = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000a1a0}");
inline constexpr Kx::Guid kListedDeviceA = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000a1a1}");
inline constexpr Kx::Guid kListedDeviceB = Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000a1a2}");

} // namespace KxWrapperPhones
