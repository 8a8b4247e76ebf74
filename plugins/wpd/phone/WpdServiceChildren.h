#pragma once
// The base of the service objects a phone device makes as its children:
// the file system ("MyFiles", files/WpdFileSystem.h), the contacts
// ("MyContacts", contacts/WpdContactService.h), the multimedia view
// ("MyMultimedia", media/WpdMultimedia.h) and the backup ("MyBackup",
// backup/WpdBackupService.h) of the Tirra family. Each carries its type,
// format and name; what lies below it comes with the service's own classes.

#include "KxBusDeviceService.h"

namespace Kx::Wpd {

// Type and format ids of the service objects.
inline constexpr Guid kTypeFileService = Guid::FromString("{31F6A6D7-C7A4-AB43-9065-00852A2BBAE0}");
inline constexpr Guid kTypeMultimediaService = Guid::FromString("{DDA20E45-7DD0-7A40-B0DD-C01F502246AA}");
inline constexpr Guid kTypeContactService = Guid::FromString("{3F6D3C98-824C-FD46-A082-99BB2724C49F}");
inline constexpr Guid kTypeBackupService = Guid::FromString("{D6F9A541-6038-9948-AF15-D5E89A992D43}");
inline constexpr Guid kFormatMtp = Guid::FromString("{E3E43C12-8B50-C84A-888B-0A942EB45093}");
inline constexpr Guid kFormatFidMtp = Guid::FromString("{37D5D990-DC13-8B4B-860B-27973B1F8C6D}");

// A service child: Initialize sets its type, the format `mtp` and its name,
// then initialises the service base.
class WpdServiceChild : public CKxServiceObjectImpl {
public:
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

protected:
    WpdServiceChild(const Guid& type, const char16_t* name) : m_type(type), m_name(name) {}

private:
    Guid m_type;
    const char16_t* m_name;
};

} // namespace Kx::Wpd
