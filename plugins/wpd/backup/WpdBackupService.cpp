/*
 * Presents the backup side of a phone as a service object with one storage child. SetDevice stores
 * the family and the two texts that the getters answer and the storage child receives, so it has
 * to run before either is used. Initialize checks the phone through the manager before the base
 * class starts up, and commands pass the device lock check before the base class handles them.
 */
#include "WpdBackupService.h"

#include "KxEngineAccess.h"
#include "WpdPhone.h"
#include "KxWpdIds.h"
#include "KxWpdManagerItf.h"
#include "KxStorageSessionItf.h"
#include "KxHeaderIds.h"
#include "WpdBackupStorage.h"

namespace Kx::Wpd {

void WpdBackupService::SetDevice(const Guid& family, std::u16string typeDesignator, std::u16string serialNumber)
{
    m_family = family;
    m_typeDesignator = std::move(typeDesignator);
    m_serialNumber = std::move(serialNumber);
}

namespace {

Kx::Result TextOut(const std::u16string& text, IKxString** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    // An empty text counts as one the phone did not give; *out is already null by then.
    if (text.empty())
        return EKX_NO_DATA;
    return Guard([&] {
        CKxPtr<CKxString> value(new CKxString(text.c_str()));
        return value->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
    });
}

} // namespace

Kx::Result WpdBackupService::GetDeviceFamily(Kx::Guid* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = m_family;
    return KX_OK;
}

Kx::Result WpdBackupService::GetDeviceText(IKxString** out)
{
    return TextOut(m_serialNumber, out);
}

Kx::Result WpdBackupService::GetTypeDesignator(IKxString** out)
{
    return TextOut(m_typeDesignator, out);
}

Kx::Result WpdBackupService::Initialize()
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        if (Failed(GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput()))) || !gateway)
            return EKX_INVALID_POINTER;
        CheckResult(gateway->IsVendorOperationSupported(kKxBackupCreateCommand));
        CKxPtr<IKxDeviceAccess> access;
        // The interface is only tested for presence; nothing here calls it.
        if (Failed(GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput()))) || !access)
            return EKX_INVALID_POINTER;
        Guid family;
        CheckResult(gateway->GetDeviceFamily(&family));
        // This is the family the manager reports now, not the one stored by SetDevice.
        if (family != kFamilyTirra)
            return EKX_NOT_SUPPORTED_DEVICE;
        return WpdServiceChild::Initialize();
    });
}

Kx::Result WpdBackupService::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    const Result lock = CheckDeviceLock(static_cast<IKxObject*>(this), command);
    if (Failed(lock))
        return lock;
    return WpdServiceChild::HandleCommand(command, params);
}

Kx::Result WpdBackupService::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return EKX_INVALID_POINTER;
    // The storage id is made from the type designator, so without one there is no child to build.
    if (m_typeDesignator.empty())
        return EKX_NOT_SUPPORTED_DEVICE;
    return Guard([&]() -> Result {
        Guid storageId;
        CheckResult(MakeNameId(m_typeDesignator.c_str(), &storageId));
        // Mixing in this service's own id keeps storages of the same model under different
        // services apart.
        const Guid id = XorIds(storageId, OidOf(static_cast<IKxObject*>(this)));
        // Loading again while the child is alive succeeds without adding a duplicate; a deleted
        // child is built anew under the same id.
        if (session->IsKnownObject(id) && !session->IsDeletedObject(id))
            return KX_OK;
        CKxPtr<IKxObject> child(
            static_cast<IKxObject*>(new WpdBackupStorage(storageId, m_family, m_typeDesignator, m_serialNumber)));
        // The child gets its id and is initialized before the session learns of it.
        CheckResult(child->SetOid(id));
        CheckResult(InitializeChild(child));
        const Result added = session->AddObject(child, 0);
        if (Failed(added))
            IgnoreResult(child->Uninitialize()); // the child is dropped; the answer is the add's
        return added;
    });
}

} // namespace Kx::Wpd
