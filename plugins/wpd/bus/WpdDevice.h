#pragma once
// WpdDevice: one connected phone as a device object (class 3) of the bus.
//
// Initialize opens the phone with the bus's client information and
// identifies it (KxWpdIdentify.h): its type (a phone, or a generic device),
// family (the format id), name and device properties. Refresh identifies it
// again; Uninitialize cancels a phone operation under way (giving it up to
// 10000 ms to end), closes the phone and lets go of the bus's device
// manager.

#include "CKxSignalWin.h"
#include "KxBusDeviceService.h"
#include "KxPortableDevices.h"
#include "KxWpdIdentify.h"
#include "KxWpdResult.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// A failed phone call throws its mapped result, which the method's
// boundary answers.
inline void CheckWpd(pd::Status status)
{
    pd::IgnoreStatus(ThrowIfWpdFailed(status)); // a success needs nothing more
}

// The bus's way to its phones, shared with each device: the device manager
// and the client information every phone is opened with.
struct PhoneAccess {
    std::shared_ptr<pd::DeviceManager> manager;
    std::shared_ptr<const pd::ClientInfo> client;
    bool Ready() const { return manager && client; }
};

// How long Uninitialize waits for a cancelled phone operation to end.
inline constexpr uint32_t kOperationCancelWaitMs = 10000;

class WpdDevice : public CKxObjectImplT<CKxDeviceObject> {
public:
    WpdDevice();

    // Set by the bus before Initialize.
    void SetPhoneAccess(PhoneAccess access);
    void SetDevicePath(std::u16string path);
    // The model table identification searches (the plug-in's own when unset;
    // not owned).
    void SetModelTable(const PhoneModelTable* models);
    const std::u16string& DevicePath() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    // Reads the identification again; only a failure to read the device's
    // values fails it (a closed phone: EKX_CONNECTION_LOST).
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result Uninitialize() override;

    // The device's own children come with its services.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // A phone operation that Uninitialize may cancel (a backup or restore
    // run): Begin marks it running, End marks it finished and wakes an
    // Uninitialize that waits for it. OperationResult is KX_OK, or
    // EKX_CONNECTION_LOST once Uninitialize has cancelled the operation.
    void BeginCancellableOperation();
    void EndCancellableOperation();
    Kx::Result OperationResult() const { return m_operationResult.load(); }

protected:
    ~WpdDevice() override;

private:
    std::shared_ptr<pd::Device> OpenDevice() const;
    PhoneAccess Access() const;
    Kx::Result ReadIdentification(pd::Values* out);
    Kx::Result Apply(const DeviceIdentity& identity);

    std::u16string m_path;
    const PhoneModelTable* m_models;
    mutable std::mutex m_lock; // the four below
    PhoneAccess m_access;
    std::shared_ptr<pd::Device> m_device; // null while closed
    pd::KeyCollection m_identificationKeys;
    pd::KeyCollection m_powerKeys;

    std::atomic<bool> m_operationRunning{false};
    CKxSignalWin m_operationFinished;
    std::atomic<Kx::Result> m_operationResult{Kx::KX_OK};
};

} // namespace Kx::Wpd
