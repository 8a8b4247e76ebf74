#include "KxFileSystemService.h"

#include "KxFileSystemIds.h"
#include "KxFileSystemStorage.h"
#include "KxLogger.h"
#include "KxStorageSessionItf.h"
#include "KxVariant.h"
#include "KxVolumes.h"

#include <QString>

using namespace Kx::FileSystem;

namespace {

// Flag of an enumeration the service does not serve.
constexpr uint32_t kEnumOptUnsupported = 0x80;
// What the service asks of a drive's refresh: its state, read again.
constexpr uint32_t kDriveRefreshFlags = 3;

} // namespace

Kx::Result CKxFileSystemService::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (iid == IID_IKxFileSystemService) {
        *out = static_cast<IKxFileSystemService*>(this);
        AddRefCount();
        return Kx::KX_OK;
    }
    return AnswerInterface(iid, out);
}

uint32_t CKxFileSystemService::InnerRelease()
{
    bool zero = false;
    const uint32_t n = ReleaseCount(&zero);
    if (zero) {
        // A release answers a count: the object goes whatever its
        // tear-down answers.
        Kx::IgnoreResult(Uninitialize());
        delete this;
    }
    return n;
}

Kx::Result CKxFileSystemService::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The same id on every machine: the service's class id.
        Kx::CheckResult(SetOid(kFileSystemServiceClassId));
        Kx::CheckResult(SetType(kFileServiceTypeId));
        Kx::CheckResult(SetFormat(kLocalFormatId));
        Kx::CheckResult(SetName(kFileServiceName));
        return CKxServiceObject::Initialize();
    });
}

Kx::Result CKxFileSystemService::Uninitialize()
{
    return Kx::Guard([&] { return CKxServiceObject::Uninitialize(); });
}

Kx::Result CKxFileSystemService::AddDrive(const Kx::Guid& id, const QString& path, const std::string& identity,
                                          IKxStorageSession* session)
{
    CKxPtr<CKxFileSystemStorage> drive(new CKxFileSystemStorage());
    Kx::CheckResult(drive->SetOid(id));
    drive->SetDrivePath(path);
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(drive.Get()));
    Kx::Result r = InitializeChild(object);
    if (Kx::Failed(r))
        return r;
    if (!identity.empty()) {
        const QString text = QString::fromUtf8(identity);
        CKxPtr<CKxVariant> value(new CKxVariant());
        r = value->SetText(reinterpret_cast<const char16_t*>(text.utf16()));
        if (Kx::Succeeded(r))
            r = object->SetPropertyImpl(kKeyMountUniqueId, value, Kx::kPropFlagsPublic);
    }
    if (Kx::Succeeded(r))
        r = object->Refresh(kDriveRefreshFlags);
    if (Kx::Succeeded(r))
        r = session->AddObject(object, 0);
    // A drive that is not listed takes back what its initialisation set up
    // (its registration with the engine, its store and database).
    if (Kx::Failed(r))
        Kx::IgnoreResult(object->Uninitialize()); // the drive's own failure is the answer
    return r;
}

Kx::Result CKxFileSystemService::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    if (options & kEnumOptUnsupported)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        std::vector<Kx::Platform::Volume> volumes;
        Kx::CheckResult(Kx::Platform::ListVolumes(&volumes));
        for (const Kx::Platform::Volume& volume : volumes) {
            const QString path = QString::fromUtf8(volume.mountPoint);
            if (path.toUtf8().toStdString() != volume.mountPoint) {
                Kx::Logger().AppendText("MyFiles: drive left out, its mount point is not UTF-8:")
                    .AppendText(path.toUtf8().constData());
                continue;
            }
            Kx::Guid id;
            if (Kx::Failed(Kx::MakeNameId(reinterpret_cast<const char16_t*>(path.utf16()), &id)))
                continue;
            Kx::Result r = Kx::KX_OK;
            if (session->IsKnownObject(id)) {
                CKxPtr<IKxObject> drive;
                r = session->GetObject(id, drive.ResetForOutput(), nullptr);
                if (Kx::Succeeded(r) && drive && Kx::Failed(drive->Refresh(kDriveRefreshFlags)))
                    r = session->DeleteObject(id, 0);
            } else {
                r = AddDrive(id, path, Kx::Platform::MountIdentity(volume), session);
            }
            // One drive's failure leaves the others; a cancel ends the pass.
            if (r == Kx::EKX_CANCELLED)
                return r;
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxFileSystemService::GetObjectByPath(IKxString* path, IKxObject** out)
{
    if (!path || !out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    // Resolving paths needs the folder and file objects of a drive, which
    // this service does not make yet.
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxFileSystemService::GetObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Guard([&] { return CKxServiceObject::GetObject(id, out); });
}
