#pragma once
// CKxFileSystemService: the "MyFiles" service of the local computer, whose
// children are the computer's drives, one CKxFileSystemStorage each. Every
// enumeration lists the drives again: a new drive whose first refresh works
// is added, a known drive is refreshed and removed once its refresh fails.
//
// A path resolves to the object of its file or folder when it lies on one of
// the listed drives; a path outside every drive the service lists is
// refused (Kx::EKX_NOT_FOUND), so a client reaches nothing the service does
// not serve. A look-up reads the mount table once more: while it is the
// table the last listing read, the path's drive is the one that listing
// gave, and a path on a mount it passed over (a network share, a drive of
// no known kind, one whose refresh failed) is refused without listing the
// drives again, however often it is asked. Otherwise (no listing yet, one
// under way, or the table has moved: a drive came, left or was replaced)
// the drives are listed afresh first, and look-ups on several threads
// wait for that listing rather than find no drive or one it lets go. The
// path is taken in its canonical form (links and "." / ".." resolved), the
// form in which the listing records its keys, so a path keeps the id the
// listing gave it.
//
// A mount point that is not valid UTF-8 is passed over (and logged): the
// drive's name is its path, and a path changed by the conversion could
// not be opened again.

#include "KxBusDeviceService.h"

#include <QString>

#include <mutex>
#include <set>
#include <string>

class IKxString;

// What the service offers besides the object interfaces.
class IKxFileSystemService : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxFileSystemService)
    // The object that stands for a local file or folder path.
    virtual Kx::Result GetObjectByPath(IKxString* path, IKxObject** out) = 0;
    // An object of a drive by id: the service's own children first, then
    // each drive's.
    virtual Kx::Result GetObject(Kx::Guid id, IKxObject** out) = 0;
};

// Identity: the service object's interfaces and IKxFileSystemService on the
// object's count; the last release runs Uninitialize, then deletes it.
class CKxFileSystemService : public CKxObjectImplT<CKxServiceObject, IKxFileSystemService> {
public:
    CKxFileSystemService() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // The object-by-path command.
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // Enumeration hook: the drives.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // IKxFileSystemService (GetObject is also the enumerator's).
    Kx::Result GetObjectByPath(IKxString* path, IKxObject** out) override;
    Kx::Result GetObject(Kx::Guid id, IKxObject** out) override;

protected:
    ~CKxFileSystemService() override = default;

private:
    Kx::Result FindDrive(const QString& mountPoint, CKxPtr<IKxObject>& out);
    Kx::Result ResolvePath(const QString& text, IKxObject** out);
    Kx::Result AddDrive(const Kx::Guid& id, const QString& path, const std::string& identity,
                        IKxStorageSession* session);
    // The drive at `mountPoint` as the last listing left it, when the mount
    // table is still the one it read: listed or passed over. NotSince when
    // no listing has ended since the last began, or the table has moved.
    enum class Listed { AsNow, PassedOver, NotSince };
    Listed AsLastListed(const QString& mountPoint);

    // Whether a listing of the drives has ended since the last began; the
    // mount table it read, and the mount points it did not list.
    std::mutex m_listedLock;
    bool m_listed = false;
    std::string m_listedTable;
    std::set<QString> m_passedOver;
};
