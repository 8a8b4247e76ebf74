#pragma once
// CKxFileSystemStorage: one drive of the computer below the "MyFiles"
// service. A drive is a mounted file system of platform/volumes, named by
// its mount point ("/", "/media/stick"); its object id is the name-based id
// of that text, so a drive keeps its id for as long as it is mounted there.
//
// Refresh reads the drive's state into the header and its properties:
// the format by kind of drive (a network share or a file system of no known
// kind is not a drive of this service: Kx::EKX_NOT_SUPPORTED), whether its
// medium is in (Kx::EKX_FAILED without), its sizes, label and read-only flag.
// A drive that is no longer mounted fails with Kx::EKX_NOT_FOUND.
//
// The one command a drive answers is eject; its answer is the volume
// layer's (Kx::EKX_FAILED when the medium stayed in).

#include "KxFolderEnumerator.h"
#include "KxPropInfo.h"
#include "KxStorageObject.h"
#include "KxVolumes.h"

#include <QString>

// Descriptions of a drive's own properties: sizes, label, read-only flag.
class CKxPropInfoStorage : public CKxPropInfoList {
public:
    CKxPropInfoStorage();
};

class CKxFileSystemStorage : public CKxStorageObjectImpl {
public:
    CKxFileSystemStorage() = default;

    // The mount point, set by the service before the first refresh.
    void SetDrivePath(const QString& path) { m_path = path; }
    const QString& DrivePath() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result Refresh(uint32_t flags) override;

    // Engine-object and enumeration hooks
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: the object recorded under an id of this drive.
    // A folder for class 6, a link for the type "symlink", else a file.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // Attaches an object made by AllocateObject below this drive.
    Kx::Result InitializeObject(IKxObject* object) override;

    // The label as stored: invalid UTF-8 and control characters become
    // U+FFFD, one for each, so nothing is dropped or cut short.
    static QString CleanLabel(const std::string& label);

protected:
    ~CKxFileSystemStorage() override = default;

private:
    Kx::Result FindVolume(Kx::Platform::Volume* out) const;
    void RegisterParserDescriptions();

    QString m_path;
    CKxFolderEnumerator m_enumerator;
};
