#pragma once
// The backup service ("MyBackup") a Tirra phone device makes as its child.

#include "WpdBackupQAItf.h"
#include "WpdServiceChildren.h"

#include <string>

namespace Kx::Wpd {

// The backup service of a Tirra phone. Initialize refuses a phone that does
// not list the backup operation (EKX_NOT_SUPPORTED_DEVICE), one outside the
// Tirra family (the same) and a child without the gateway or the device
// access in its map (EKX_INVALID_POINTER). Its commands pass the device
// lock themselves: while another thread holds the device only the backup
// cancel gets through, so that a running backup can be stopped.
class WpdBackupService : public CKxObjectImplT<WpdServiceChild, IWpdBackupServiceQA> {
public:
    WpdBackupService() : CKxObjectImplT(kTypeBackupService, u"MyBackup") { SetLockExempt(true); }

    // IWpdBackupServiceQA
    Kx::Result GetDeviceFamily(Kx::Guid* out) override;
    Kx::Result GetDeviceText(IKxString** out) override;
    Kx::Result GetTypeDesignator(IKxString** out) override;

    void SetDevice(const Guid& family, std::u16string typeDesignator, std::u16string serialNumber);
    Kx::Result Initialize() override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    // The one backup storage: its storage id is the name id of the type
    // designator, its object id that id combined with the service's.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    const Guid& Family() const { return m_family; }
    const std::u16string& TypeDesignator() const { return m_typeDesignator; }
    const std::u16string& SerialNumber() const { return m_serialNumber; }

private:
    Guid m_family;
    std::u16string m_typeDesignator;
    std::u16string m_serialNumber;
};

} // namespace Kx::Wpd
