#pragma once
// The property keys, kinds and formats the back ends themselves read or
// write. A phone may report any other key as well; callers name those keys
// themselves. These identifiers are stored in simulated phones' folders and
// must never change.

#include "KxGuid.h"

#include <cstdint>

namespace Kx::Platform::pd {

// Object properties (every object).
inline constexpr Kx::Guid kObjectPropertySet = Kx::Guid::FromString("{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}");
inline constexpr Kx::PropKey kObjectId{kObjectPropertySet, 2};               // String
inline constexpr Kx::PropKey kObjectParentId{kObjectPropertySet, 3};         // String
inline constexpr Kx::PropKey kObjectName{kObjectPropertySet, 4};             // String
inline constexpr Kx::PropKey kObjectPersistentUniqueId{kObjectPropertySet, 5}; // String
inline constexpr Kx::PropKey kObjectFormat{kObjectPropertySet, 6};           // Guid
inline constexpr Kx::PropKey kObjectContentType{kObjectPropertySet, 7};      // Guid
inline constexpr Kx::PropKey kObjectIsHidden{kObjectPropertySet, 9};         // Bool
inline constexpr Kx::PropKey kObjectIsSystem{kObjectPropertySet, 10};        // Bool
inline constexpr Kx::PropKey kObjectSize{kObjectPropertySet, 11};            // UInt64
inline constexpr Kx::PropKey kObjectOriginalFileName{kObjectPropertySet, 12}; // String
inline constexpr Kx::PropKey kObjectReferences{kObjectPropertySet, 14};      // Collection of String ids
inline constexpr Kx::PropKey kObjectIsDrmProtected{kObjectPropertySet, 17};  // Bool
inline constexpr Kx::PropKey kObjectDateCreated{kObjectPropertySet, 18};     // Date
inline constexpr Kx::PropKey kObjectDateModified{kObjectPropertySet, 19};    // Date
inline constexpr Kx::PropKey kObjectCanDelete{kObjectPropertySet, 26};       // Bool

// Functional objects (the device object, storages).
inline constexpr Kx::Guid kFunctionalPropertySet = Kx::Guid::FromString("{8F052D93-ABCA-4FC5-A5AC-B01DF4DBE598}");
inline constexpr Kx::PropKey kFunctionalObjectCategory{kFunctionalPropertySet, 2}; // Guid

// Storages.
inline constexpr Kx::Guid kStoragePropertySet = Kx::Guid::FromString("{01A3057A-74D6-4E80-BEA7-DC4C212CE50A}");
inline constexpr Kx::PropKey kStorageType{kStoragePropertySet, 2};             // UInt32, StorageType
inline constexpr Kx::PropKey kStorageFileSystemType{kStoragePropertySet, 3};   // UInt32
inline constexpr Kx::PropKey kStorageCapacity{kStoragePropertySet, 4};         // UInt64
inline constexpr Kx::PropKey kStorageFreeSpaceInBytes{kStoragePropertySet, 5}; // UInt64
inline constexpr Kx::PropKey kStorageDescription{kStoragePropertySet, 7};      // String
inline constexpr Kx::PropKey kStorageAccessCapability{kStoragePropertySet, 11}; // UInt32, StorageAccess

enum class StorageType : uint32_t { Undefined = 0, FixedRom = 1, RemovableRom = 2, FixedRam = 3, RemovableRam = 4 };
enum class StorageAccess : uint32_t { ReadWrite = 0, ReadOnlyWithoutDelete = 1, ReadOnlyWithDelete = 2 };

// The device object ("DEVICE").
inline constexpr Kx::Guid kDevicePropertySet = Kx::Guid::FromString("{26D4979A-E643-4626-9E2B-736DC0C92FDC}");
inline constexpr Kx::PropKey kDeviceFirmwareVersion{kDevicePropertySet, 3}; // String
inline constexpr Kx::PropKey kDevicePowerLevel{kDevicePropertySet, 4};      // UInt32, percent
inline constexpr Kx::PropKey kDeviceManufacturer{kDevicePropertySet, 7};    // String
inline constexpr Kx::PropKey kDeviceModel{kDevicePropertySet, 8};           // String
inline constexpr Kx::PropKey kDeviceSerialNumber{kDevicePropertySet, 9};    // String
inline constexpr Kx::PropKey kDeviceFriendlyName{kDevicePropertySet, 12};   // String
inline constexpr Kx::PropKey kDeviceType{kDevicePropertySet, 15};           // UInt32, DeviceType

enum class DeviceType : uint32_t {
    Generic = 0,
    Camera = 1,
    MediaPlayer = 2,
    Phone = 3,
    Video = 4,
    PersonalInformationManager = 5,
    AudioRecorder = 6,
};

// Vendor-extended device properties: the category with the phone's own
// 16-bit device property code as the number.
inline constexpr Kx::Guid kVendorDevicePropertySet = Kx::Guid::FromString("{4D545058-8900-40B3-8F1D-DC246E1E8370}");
constexpr Kx::PropKey VendorDeviceProperty(uint16_t code) { return Kx::PropKey(kVendorDevicePropertySet, code); }

// Contacts (the few keys the simulated phone's sample contacts carry).
inline constexpr Kx::Guid kContactPropertySet = Kx::Guid::FromString("{FBD4FDAB-987D-4777-B3F9-726185A9312B}");
inline constexpr Kx::PropKey kContactDisplayName{kContactPropertySet, 2}; // String
inline constexpr Kx::PropKey kContactFirstName{kContactPropertySet, 3};   // String
inline constexpr Kx::PropKey kContactLastName{kContactPropertySet, 5};    // String

// Resources of an object; the number is 0 for each.
inline constexpr Kx::PropKey kResourceDefault{Kx::Guid::FromString("{E81E79BE-34F0-41BF-B53F-F1A06AE87842}"), 0};
inline constexpr Kx::PropKey kResourceAlbumArt{Kx::Guid::FromString("{F02AA354-2300-4E2D-A1B9-3B6730F7FA21}"), 0};
inline constexpr Kx::PropKey kResourceThumbnail{Kx::Guid::FromString("{C7C407BA-98FA-46B5-9960-23FEC124CFDE}"), 0};
inline constexpr Kx::PropKey kResourceIcon{Kx::Guid::FromString("{F195FED8-AA28-4EE3-B153-E182DD5EDC39}"), 0};

// Attributes of one resource (Resources::GetResourceAttributes).
inline constexpr Kx::Guid kResourceAttributeSet = Kx::Guid::FromString("{1EB6F604-9278-429F-93CC-5BB8C06656B6}");
inline constexpr Kx::PropKey kResourceTotalSize{kResourceAttributeSet, 2}; // UInt64
inline constexpr Kx::PropKey kResourceCanRead{kResourceAttributeSet, 3};   // Bool
inline constexpr Kx::PropKey kResourceCanWrite{kResourceAttributeSet, 4};  // Bool

// Attributes of one property (Properties::GetPropertyAttributes).
inline constexpr Kx::Guid kPropertyAttributeSet = Kx::Guid::FromString("{AB7943D8-6332-445F-A00D-8D5EF1E96F37}");
inline constexpr Kx::PropKey kAttributeCanRead{kPropertyAttributeSet, 3};   // Bool
inline constexpr Kx::PropKey kAttributeCanWrite{kPropertyAttributeSet, 4};  // Bool
inline constexpr Kx::PropKey kAttributeCanDelete{kPropertyAttributeSet, 5}; // Bool
inline constexpr Kx::PropKey kAttributeRangeMin{kPropertyAttributeSet, 8};  // same kind as the property
inline constexpr Kx::PropKey kAttributeRangeMax{kPropertyAttributeSet, 9};

// Content types (kObjectContentType).
inline constexpr Kx::Guid kContentTypeFunctionalObject = Kx::Guid::FromString("{99ED0160-17FF-4C44-9D98-1D7A6F941921}");
inline constexpr Kx::Guid kContentTypeFolder = Kx::Guid::FromString("{27E2E392-A111-48E0-AB0C-E17705A05F85}");
inline constexpr Kx::Guid kContentTypeImage = Kx::Guid::FromString("{EF2107D5-A52A-4243-A26B-62D4176D7603}");
inline constexpr Kx::Guid kContentTypeDocument = Kx::Guid::FromString("{680ADF52-950A-4041-9B41-65E393648155}");
inline constexpr Kx::Guid kContentTypeContact = Kx::Guid::FromString("{EABA8313-4525-4707-9F0E-87C6808E9435}");
inline constexpr Kx::Guid kContentTypeContactGroup = Kx::Guid::FromString("{346B8932-4C36-40D8-9415-1828291F9DE9}");
inline constexpr Kx::Guid kContentTypeAudio = Kx::Guid::FromString("{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}");
inline constexpr Kx::Guid kContentTypeVideo = Kx::Guid::FromString("{9261B03C-3D78-4519-85E3-02C5E1F50BB9}");
inline constexpr Kx::Guid kContentTypePlaylist = Kx::Guid::FromString("{1A33F7E4-AF13-48F5-994E-77369DFE04A3}");
inline constexpr Kx::Guid kContentTypeCalendar = Kx::Guid::FromString("{A1FD5967-6023-49A0-9DF1-F8060BE751B0}");
inline constexpr Kx::Guid kContentTypeGenericFile = Kx::Guid::FromString("{0085E0A6-8D34-45D7-BC5C-447E59C73D48}");
inline constexpr Kx::Guid kContentTypeUnspecified = Kx::Guid::FromString("{28D8D31E-249C-454E-AABC-34883168E634}");

// Functional object categories (kFunctionalObjectCategory).
inline constexpr Kx::Guid kFunctionalCategoryStorage = Kx::Guid::FromString("{23F05BBC-15DE-4C2A-A55B-A9AF5CE412EF}");

// Object formats. Most follow one pattern that carries the phone's 16-bit
// format code in the first two bytes of the first field.
constexpr Kx::Guid MtpFormat(uint16_t code)
{
    Kx::Guid g = Kx::Guid::FromString("{00000000-AE6C-4804-98BA-C57B46965FE7}");
    g.bytes[2] = static_cast<uint8_t>(code & 0xFF);
    g.bytes[3] = static_cast<uint8_t>(code >> 8);
    return g;
}
// The format code of a format of that pattern; false for any other format.
bool MtpFormatCode(const Kx::Guid& format, uint16_t* code);

inline constexpr Kx::Guid kFormatAll = Kx::Guid::FromString("{C1F62EB2-4BB3-479C-9CFA-05B5F3A57B22}");
inline constexpr Kx::Guid kFormatUnspecified = MtpFormat(0x3000);
inline constexpr Kx::Guid kFormatPropertiesOnly = MtpFormat(0x3001); // folders
inline constexpr Kx::Guid kFormatText = MtpFormat(0x3004);
inline constexpr Kx::Guid kFormatWave = MtpFormat(0x3008);
inline constexpr Kx::Guid kFormatMp3 = MtpFormat(0x3009);
inline constexpr Kx::Guid kFormatExif = MtpFormat(0x3801);
inline constexpr Kx::Guid kFormatPng = MtpFormat(0x380B);
inline constexpr Kx::Guid kFormatPla = MtpFormat(0xBA05); // playlists
inline constexpr Kx::Guid kFormatAbstractContact = MtpFormat(0xBB81);
inline constexpr Kx::Guid kFormatCalendarItem = MtpFormat(0xBE02);
inline constexpr Kx::Guid kFormatContactGroup = Kx::Guid::FromString("{DE3B1DDE-8B90-468D-81D3-28FE0171A0C0}");

// Services: the interface class a service list is asked for, and the
// contacts service.
inline constexpr Kx::Guid kServiceInterfaceClass = Kx::Guid::FromString("{9EF44F80-3D64-4246-A6AA-206F328D1EDC}");
inline constexpr Kx::Guid kServiceContacts = Kx::Guid::FromString("{DD04D5FC-9D6E-4F76-9DCF-ECA6339B7389}");

// The object id of the device object, parent of the storages.
inline constexpr char16_t kDeviceObjectId[] = u"DEVICE";

} // namespace Kx::Platform::pd
