#pragma once
// The service objects a phone device makes as its children: the file system
// ("MyFiles"), the contacts ("MyContacts"); the multimedia view
// ("MyMultimedia", WpdMultimedia.h) and the backup ("MyBackup") of the
// Tirra family have their own headers. Each carries its type, format and
// name; what lies below it comes with the service's own classes.

#include "KxBusDeviceService.h"
#include "WpdFileSystemItf.h"

#include <map>
#include <mutex>
#include <string>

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

// "MyFiles": its children are the phone's storages. It answers the path
// look-up and DRM commands, and the plug-in's own questions through
// IWpdFileSystemService (WpdFileSystemService.cpp).
//
// Paths: "C:\Data\Images\x.jpg" names the phone memory by the letter the
// phone gives it (C phone memory, E mass memory or a card without one, F a
// card beside a mass memory; "Data" right after "C:\" is the phone's own
// name of that root and is passed over); "Data/Images/x.jpg" or
// "Memory card/x.jpg" name the storage by its name ("Data": the fixed
// storage). A path that ends in a separator wants a folder. Names are
// compared without regard to case; drive letters exactly.
//
// Identity: the service child's and IWpdFileSystemService, which also
// answers IKxFileSystemService (its base), on the object's count.
class WpdFileSystem : public CKxObjectImplT<WpdServiceChild, IWpdFileSystemService> {
public:
    WpdFileSystem() : CKxObjectImplT(kTypeFileService, u"MyFiles") {}

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // IWpdFileSystemService (GetObject is also the enumerator's).
    Kx::Result GetObjectByPath(IKxString* path, IKxObject** out) override;
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override { return WpdServiceChild::GetObject(id, out); }
    Kx::Result FindMediaFolders(Kx::Guid libraryFormat, bool createNew, IKxString* relativePath,
                                IKxObject** out) override;
    Kx::Result EnumerateStorages(bool storagesOnly) override;
    Kx::Result FindFoldersByName(IKxGuidList* found, Kx::Guid family, Kx::Guid libraryFormat) override;

    // The storage the phone calls by a drive letter (Kx::EKX_NOT_FOUND
    // for a letter it does not give).
    Kx::Result GetStorageByLetter(char16_t letter, IKxObject** out);
    // Where media paths without a drive go: a storage named "Mass memory",
    // else a removable one, else another fixed one; one the phone keeps
    // read-only answers Kx::EKX_STORAGE_READ_ONLY.
    Kx::Result GetDefaultStorage(IKxObject** out);

protected:
    ~WpdFileSystem() override = default;
    void* ExtraInterface(const Kx::Guid& iid, bool* counted) override;

private:
    Kx::Result BuildDriveMap();

    std::mutex m_driveLock;
    std::map<char16_t, Kx::Guid> m_drives;
};

class WpdContactService : public WpdServiceChild {
public:
    WpdContactService() : WpdServiceChild(kTypeContactService, u"MyContacts") {}
    // The one contact storage (plugins/wpd/contacts/).
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
};

} // namespace Kx::Wpd
