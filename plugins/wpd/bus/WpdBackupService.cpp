/*
 * Lets the backup service come up only on a phone that supports the backup command and belongs to
 * the Tirra family, and puts the device lock check before each command. SetDevice merely stores
 * what it is given.
 */
#include "WpdBackupService.h"

#include "KxEngineAccess.h"
#include "WpdDevice.h"
#include "KxWpdIds.h"
#include "KxWpdManagerItf.h"

namespace Kx::Wpd {

void WpdBackupService::SetDevice(const Guid& family, std::u16string typeDesignator, std::u16string serialNumber)
{
    m_family = family;
    m_typeDesignator = std::move(typeDesignator);
    m_serialNumber = std::move(serialNumber);
}

Kx::Result WpdBackupService::Initialize()
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        if (Failed(GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput()))) || !gateway)
            return EKX_INVALID_POINTER;
        CheckResult(gateway->IsVendorOperationSupported(kKxBackupCreateCommand));
        CKxPtr<IKxDeviceAccess> access;
        if (Failed(GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput()))) || !access)
            return EKX_INVALID_POINTER;
        // The family is asked of the gateway here; m_family from SetDevice plays no part in the
        // decision.
        Guid family;
        CheckResult(gateway->GetDeviceFamily(&family));
        if (family != kFamilyTirra)
            return EKX_NOT_SUPPORTED_DEVICE;
        // Comes last, so a refused phone never reaches the base class's set-up.
        return WpdServiceChild::Initialize();
    });
}

Kx::Result WpdBackupService::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    // A failed lock check is returned as it is, and the base class never sees the command.
    const Result lock = CheckDeviceLock(static_cast<IKxObject*>(this), command);
    if (Failed(lock))
        return lock;
    return WpdServiceChild::HandleCommand(command, params);
}

} // namespace Kx::Wpd
