#pragma once
// Well-known ids of the engine's object tree: the root, the managed bus, the
// local computer and the network device, the local computer's five
// personal-information services with their storages and fixed containers,
// and the object types and formats those objects are made of or accept.
// GUIDs are written in their registry text form.

#include "KxGuid.h"
#include "KxObjectItf.h"
#include "KxPluginExports.h"

namespace Kx::Tree {

// The root and its fixed children.
inline constexpr Guid kRootStorageId = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
inline constexpr Guid kRootObjectId = Guid::FromString("{02CFEDE0-D4A2-F943-8A8E-D590C3A96A8F}");
inline constexpr Guid kManagedBusId = Guid::FromString("{9ECF1125-7DC0-234F-92D1-78DE36D9B6EB}");
inline constexpr Guid kLocalComputerId = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
inline constexpr Guid kNetworkDeviceId = Guid::FromString("{8BF20930-BAE0-E145-80E2-1673872C8F38}");

// Types and formats of the tree's own objects.
inline constexpr Guid kTypeManagedBus = Guid::FromString("{B7BFF22D-4DF0-8343-A72C-1C17CD5FE53B}");
inline constexpr Guid kTypeMobile = Guid::FromString("{6F44280C-D385-A643-A5EB-E3A2D42AC75A}");
inline constexpr Guid kTypeComputer = Guid::FromString("{5DF784B5-7BC7-D246-B9C4-CD61464DD1B6}");
inline constexpr Guid kFormatWindows = Guid::FromString("{ACD6E1C7-6CE7-2246-A31A-9E7B44F45917}");
inline constexpr Guid kTypeNetwork = Guid::FromString("{B94835DF-F530-B842-BD40-612B7D7F3A18}");
inline constexpr Guid kFormatNetwork = Guid::FromString("{B8EDA5FC-166A-5F44-80C8-45D0FF902780}");
inline constexpr Guid kFormatLocal = Guid::FromString("{4B0582AA-E02D-594E-944D-DCB641B8D6AD}");
inline constexpr Guid kFormatTirra = Guid::FromString("{A2DBB3E1-8A71-5242-971F-8B92201CBA58}");

// Attribute bit the managed bus adds to itself.
inline constexpr uint32_t kManagedBusAttribute = 0x100000;

// Signals of the managed bus's worker.
inline constexpr uint32_t kSignalRefresh = 1010;
inline constexpr uint32_t kSignalAutoEject = 1011;
inline constexpr uint32_t kSignalAutoEjectRetry = 1012;
// Pause before the one retry of a failed eject.
inline constexpr uint32_t kAutoEjectRetryDelayMs = 3000;
// Longest wait for the worker when the bus is uninitialised.
inline constexpr uint32_t kBusWorkerStopMs = 10000;

// The device category's "Auto eject" (boolean) and the eject command.
inline constexpr Guid kDeviceCategory = Guid::FromString("{34501017-1EEF-384E-B37F-91BFC3BA52D4}");
inline constexpr PropKey kKeyAutoEject{kDeviceCategory, 0x510};
inline constexpr PropKey kCommandEject{Guid::FromString("{6EF7822C-3F96-FA41-B957-274F45577B2F}"), 0x10};

// The personal-information services of the local computer.
inline constexpr Guid kContactServiceId = Guid::FromString("{144F464F-2F52-ECE0-E99F-71542BCE829C}");
inline constexpr Guid kCalendarServiceId = Guid::FromString("{C2354575-A7E1-7A52-62A1-0261EB5AB49A}");
inline constexpr Guid kMessageServiceId = Guid::FromString("{FD3B433B-D3F6-64ED-4EED-F9D38C3150A3}");
inline constexpr Guid kBookmarkServiceId = Guid::FromString("{F1C4401A-5157-CDAE-8208-C34724658F91}");
inline constexpr Guid kNoteServiceId = Guid::FromString("{C3744AF1-0AD2-8500-2F86-7DDFF1DC9382}");
inline constexpr Guid kTypeContactService = Guid::FromString("{3F6D3C98-824C-FD46-A082-99BB2724C49F}");
inline constexpr Guid kTypeCalendarService = Guid::FromString("{3C8B0128-6AE7-914C-BB1B-7EFAD4CEDB5A}");
inline constexpr Guid kTypeMessageService = Guid::FromString("{59246C0F-ABC7-3140-8E25-ADE6E7DE4EF1}");
inline constexpr Guid kTypeBookmarkService = Guid::FromString("{95E3AF7C-46AD-AA4E-A480-5E9996665A5A}");
inline constexpr Guid kTypeNoteService = Guid::FromString("{88D7E2ED-5581-6742-A6C1-DF5EC104D07A}");

// Their storages.
inline constexpr Guid kContactStorageId = Guid::FromString("{1f66429c-10fb-a5f2-2094-f6089040e6b0}");
inline constexpr Guid kCalendarStorageId = Guid::FromString("{ba074f53-c926-a6db-3cdd-04a83bfbc99d}");
inline constexpr Guid kMessageStorageId = Guid::FromString("{24864a50-c2bb-8d23-aef0-d23eb21bdab3}");
inline constexpr Guid kBookmarkStorageId = Guid::FromString("{28c54b29-4d0f-47af-b461-9bc717a52795}");
inline constexpr Guid kNoteStorageId = Guid::FromString("{e28e487f-e42c-502a-b28e-86c6dd894597}");
inline constexpr Guid kTypeContactStorage = Guid::FromString("{1ecb5ead-7564-7e40-ae36-7ca11b7ff0c6}");
inline constexpr Guid kTypeCalendarStorage = Guid::FromString("{18882cbe-4723-5448-9339-228d17fe06cf}");
inline constexpr Guid kTypeMessageStorage = Guid::FromString("{d7398abf-7663-8f49-a38e-8ae4ce70524d}");
inline constexpr Guid kTypeBookmarkStorage = Guid::FromString("{5648640f-1b68-0342-97a5-88abe378bb6a}");
inline constexpr Guid kTypeNoteStorage = Guid::FromString("{ef16e27f-34d1-ea4b-89d1-a00e1c9011ad}");
inline constexpr Guid kFormatLocalDatabase = Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}");

// Fixed containers of the storages.
inline constexpr Guid kContactsLibraryId = Guid::FromString("{575f4dca-fc1e-5b10-7d13-938e4289fa95}");
inline constexpr Guid kGroupsLibraryId = Guid::FromString("{fa124cd1-0a61-9af3-930b-3f96259b5ea7}");
inline constexpr Guid kCalendarLibraryId = Guid::FromString("{f3c34689-7aa0-89c7-1b6a-824347a88ab2}");
inline constexpr Guid kNotesLibraryId = Guid::FromString("{d84e4de3-e9ba-a971-b101-283e8ba2b981}");
// The message storage's smart-view library: the storage id combined with
// this one byte by byte by exclusive-or.
inline constexpr Guid kMessageViewsMask = Guid::FromString("{6e7f4d80-f812-fee8-feb7-1cd7654ce7bd}");
inline constexpr uint32_t kFixedLibraryAttributes = 0x30003;

// Types and formats of the stored objects.
inline constexpr Guid kTypeLibrary = Guid::FromString("{05f413fd-8acf-1c47-808a-8b1b3e55f3a0}");
inline constexpr Guid kFormatContactLibrary = Guid::FromString("{dcdeddc0-f05d-e740-b1b5-2bba46eba2b4}");
inline constexpr Guid kFormatGroupLibrary = Guid::FromString("{07c7bfb3-8687-f340-a8e6-970321946ce3}");
inline constexpr Guid kFormatCalendarLibrary = Guid::FromString("{6e2cb6a1-6e2a-fd40-85b4-5fab4084f1e1}");
inline constexpr Guid kFormatNotesLibrary = Guid::FromString("{2c7c1c82-0eca-2740-9a91-756c7feaa042}");
inline constexpr Guid kFormatAbstract = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
inline constexpr Guid kTypeFolder = Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Guid kTypeContact = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
inline constexpr Guid kTypeContactGroup = Guid::FromString("{8f6ce525-3538-1449-ae11-15e24327b4d3}");
inline constexpr Guid kTypeAppointment = Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}");
inline constexpr Guid kFormatAppointment = Guid::FromString("{305f2d47-4bc0-2448-9412-09fa97274f8d}");
inline constexpr Guid kFormatEvent = Guid::FromString("{953d3d55-7769-d440-a2b6-82cee678665b}");
inline constexpr Guid kFormatBirthday = Guid::FromString("{e4571c7e-d61b-0f48-b210-0e0570fbf601}");
inline constexpr Guid kTypeTodo = Guid::FromString("{09b979ba-a56e-ac41-b700-37895e6fc834}");
inline constexpr Guid kFormatTask = Guid::FromString("{326b780d-b5bd-0b4e-a20b-38ab6c26a4eb}");
inline constexpr Guid kTypeMessage = Guid::FromString("{8ffaab2c-47cf-434e-8c47-cfe3928784f0}");
inline constexpr Guid kFormatFidSms = Guid::FromString("{059c16ba-53e6-3b48-abf9-51de7caa914a}");
inline constexpr Guid kFormatFidMms = Guid::FromString("{6e4c069b-1f26-eb41-afee-8b2c53cc3e98}");
inline constexpr Guid kTypeBookmark = Guid::FromString("{6d3420b1-5b26-b74d-8f2b-d60e3c9af1e2}");
inline constexpr Guid kTypeFeed = Guid::FromString("{8de08b38-b307-f049-a844-d22c191979ba}");
inline constexpr Guid kTypeNote = Guid::FromString("{f3f0bb2d-19ff-124e-a17a-641248e59c51}");
// Formats whose parser descriptions the storages register.
inline constexpr Guid kFormatVcf = Guid::FromString("{4ba3e87c-fba8-3746-8245-2579d9f5273c}");
inline constexpr Guid kFormatVContactGroup = Guid::FromString("{de399eda-4010-854e-8e27-e85015c4a3bc}");

// Keys the storages and their hooks read and write.
inline constexpr PropKey kKeyDefaultLibrary{Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}"), 0x60};
inline constexpr PropKey kKeyObjectName{kObjectCategory, 0x60};
inline constexpr PropKey kKeyFolderName{Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 0x10};
inline constexpr PropKey kKeyNoteText{Guid::FromString("{5b8ee047-c733-954b-b296-5a2cb3b1d2f0}"), 0x10};
inline constexpr PropKey kKeyResourceUrl{Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}"), 0x30};

// Resources.
inline constexpr Guid kResourceContent = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
inline constexpr Guid kResourceThumbnail = Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");

// Attribute bits given to added objects.
inline constexpr uint32_t kAddedContainerBits = 0x30000;
inline constexpr uint32_t kDefaultContainerAttributes = 0x30007;
inline constexpr uint32_t kDefaultItemAttributes = 7;

// A note's name is cut to this many UTF-16 code units (never inside a
// surrogate pair) and "..." is appended.
inline constexpr uint32_t kNoteNameLimit = 30;

// ---- managed devices ---------------------------------------------------------

// Types and formats the managed bus and its devices look at.
inline constexpr Guid kTypePhysical = Guid::FromString("{37B724FF-AB86-5647-82B2-BCAE7F49F282}");
inline constexpr Guid kTypeProtocolService = Guid::FromString("{7B078372-903F-BD4F-814B-A0923F67FE77}");
inline constexpr Guid kFormatFidObexFt = Guid::FromString("{EDA57E3C-28F8-1149-AA40-16AC581C8BE0}");
inline constexpr Guid kFormatFidMtp = Guid::FromString("{37D5D990-DC13-8B4B-860B-27973B1F8C6D}");
inline constexpr Guid kFormatFidSivlo = Guid::FromString("{61C82108-B97E-E94B-A2C6-32511492EEA4}");
inline constexpr Guid kFormatOrlix = Guid::FromString("{637C5DE0-D9A7-B449-8CED-B30DFF9611D4}");
inline constexpr Guid kFormatPerrowBus = Guid::FromString("{3365F8C6-EAB9-8248-B38B-4336C5D720BE}");
inline constexpr Guid kTypeFileService = Guid::FromString("{31F6A6D7-C7A4-AB43-9065-00852A2BBAE0}");
inline constexpr Guid kTypeMultimediaService = Guid::FromString("{DDA20E45-7DD0-7A40-B0DD-C01F502246AA}");
inline constexpr Guid kTypeDeviceService = Guid::FromString("{F66C4AA7-EC99-A122-0DCF-8DFBA91BDCBD}");
inline constexpr Guid kFormatObex = Guid::FromString("{A2A024CB-ADBD-0D4F-99B2-4B881A4A0EA1}");
inline constexpr Guid kFormatMtp = Guid::FromString("{E3E43C12-8B50-C84A-888B-0A942EB45093}");
// Answered by a managed device's QueryInterface with the object itself.
inline constexpr Guid kManagedDeviceClassId = Guid::FromString("{E6EF4E32-CCF8-F025-FD00-B9D05836D080}");
inline constexpr uint32_t kManagedDeviceAttributes = 0x10001;
// The model codes of the "tirra" phone family; any other code is "Orlix".
inline constexpr const char16_t* kTirraModelCodes[] = {u"TD-101", u"TD-205", u"TD-310"};

// Device properties (the device category) and private values.
inline constexpr PropKey kKeySerialNumber{kDeviceCategory, 0x20};
inline constexpr PropKey kKeyFriendlyName{kDeviceCategory, 0x30};
inline constexpr PropKey kKeyModelCode{kDeviceCategory, 0x40};
inline constexpr PropKey kKeyImsi{kDeviceCategory, 0xB0};
inline constexpr PropKey kKeyPublicId{kDeviceCategory, 0x150};
inline constexpr PropKey kKeyModelName{kDeviceCategory, 0x180};
inline constexpr PropKey kKeyBatteryLevel{kDeviceCategory, 0x320};
inline constexpr PropKey kKeyChargingStatus{kDeviceCategory, 0x330};
inline constexpr PropKey kKeyNetworkLevel{kDeviceCategory, 0x3C0};
inline constexpr PropKey kKeyDeviceType{kDeviceCategory, 0x10};
inline constexpr Guid kPrivateCategory = Guid::FromString("{6C37487F-F09A-6A08-BCC8-521112CC4381}");
inline constexpr PropKey kKeyPrivateA{kPrivateCategory, 0x650};
inline constexpr PropKey kKeyPrivateB{kPrivateCategory, 0x660};
// True once device information was read over a protocol: + 0 OBEX file
// transfer, + 1 MTP, + 2 phone link.
inline constexpr uint32_t kKeyProtocolFlagBase = 0x780;
// A volume's identity for the mount manager.
inline constexpr PropKey kKeyMountUniqueId{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 0x80};

// The device picture resource.
inline constexpr Guid kResourceDevicePicture = Guid::FromString("{3F57ECCC-76D3-AB44-A495-2319E964D3FB}");

// Object commands of a managed device besides eject: device-service update.
inline constexpr Guid kServiceUpdateCommands = Guid::FromString("{F5365F95-DE02-C24E-935A-941358372402}");
inline constexpr uint32_t kServiceUpdateQuery = 0x10;
inline constexpr uint32_t kServiceUpdateStart = 0x20;
inline constexpr uint32_t kServiceUpdateTouch = 0x30;
// Set I codes the connectivity-stack bus gets on lock and unlock.
inline constexpr uint32_t kStackCommandUnlocked = 0xB0;
inline constexpr uint32_t kStackCommandLocked = 0xC0;

// Device events sent to the command-notification listeners.
inline constexpr Guid kDeviceEvents = Guid::FromString("{ED99B854-17A8-3D49-AF2A-A2B70ED7C18A}");
inline constexpr uint32_t kEventServiceUpdate = 0x10;
inline constexpr uint32_t kEventStatusPair = 0x20;
inline constexpr uint32_t kEventStatusByte = 0x30;
inline constexpr uint32_t kEventLockRequested = 0x50;
inline constexpr uint32_t kEventLocked = 0x60;
inline constexpr uint32_t kEventUnlocked = 0x70;

// Status kinds a client passes to EnableNotifications of a managed device.
inline constexpr Guid kStatusBattery = Guid::FromString("{D2EF8ED3-1D77-494D-9875-54C7A821CCA1}");
inline constexpr Guid kStatusNetwork = Guid::FromString("{B5B9E694-E546-1E48-9313-0F2F175D3892}");
inline constexpr Guid kStatusNewMessages = Guid::FromString("{3B0EB5D0-1C64-5F43-9E2F-62C77FAC18D4}");

// Object-lock waits of the managed devices.
inline constexpr uint32_t kDeviceLockWaitMs = 5000;
inline constexpr uint32_t kDevicePruneWaitMs = 10000;
inline constexpr uint32_t kDeviceLoadWaitMs = 30000;

} // namespace Kx::Tree
