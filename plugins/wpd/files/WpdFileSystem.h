#pragma once
// WpdFileSystem: the phone's file system ("MyFiles"), a service child of
// the device; its children are the phone's storages (WpdStorage.h).

#include "WpdFileSystemItf.h"
#include "WpdServiceChildren.h"

#include <map>
#include <mutex>

namespace Kx::Wpd {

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

} // namespace Kx::Wpd
