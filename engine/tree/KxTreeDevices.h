#pragma once
// The two fixed devices of the managed bus: the local computer, which
// carries the five personal-information services and the service plug-ins
// registered for the "computer" type, and the network device, which
// carries the service plug-ins registered for the "network" type.
//
// Both answer IKxDeviceAccess: the computer finds its services by type and
// format (GetService) and gives the conversion profiles of its fixed
// product code; neither is ever locked.

#include "KxBusDeviceService.h"
#include "KxEngineAccess.h"

// What the two share: the device identity plus IKxDeviceAccess (the last
// release runs Uninitialize, then deletes the device), and the loading of
// the service plug-ins registered for the device's type.
class CKxTreeDevice : public CKxObjectImplT<CKxDeviceObject, IKxDeviceAccess> {
public:
    // IKxDeviceAccess
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;
    Kx::Result Lock() override { return Kx::KX_OK; }
    bool IsLocked() override { return false; }
    Kx::Result Unlock() override { return Kx::KX_OK; }

protected:
    CKxTreeDevice() = default;
    ~CKxTreeDevice() override = default;

    // Sets the identity, then the device object's Initialize.
    Kx::Result InitializeAs(const Kx::Guid& id, const Kx::Guid& type, const Kx::Guid& format, const char16_t* name);
    // Adds every service plug-in registered for `deviceType` that is not a
    // child yet. A plug-in that fails is left out. Kx::KX_OK when the
    // registrations could be listed.
    Kx::Result LoadServicePlugins(const Kx::Guid& deviceType, IKxStorageSession* session);
};

class CKxDeviceComputer : public CKxTreeDevice {
public:
    CKxDeviceComputer() = default;
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result GetService(Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;

protected:
    ~CKxDeviceComputer() override = default;
};

class CKxDeviceNetwork : public CKxTreeDevice {
public:
    CKxDeviceNetwork() = default;
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

protected:
    ~CKxDeviceNetwork() override = default;
};
