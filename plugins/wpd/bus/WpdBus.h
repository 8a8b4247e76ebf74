#pragma once
// WpdBus: the phone plug-in's top-level object, a bus (class 2) whose
// children are the maker's connected phones.
//
// Initialize makes the plug-in's device manager and client information
// ("Kestrix" 1.0.1) and starts the device detector. Each enumeration of the
// bus lists the phones (LoadChildren): a phone already a child is
// identified again, a new one is opened and kept only when it is a phone of
// the maker; root-enumerated (software) devices are passed over. Arrivals
// and removals only tell the bus's IKxObjectNotify sinks; the next
// enumeration makes or drops the device.

#include "DeviceDetector.h"
#include "KxBusDeviceService.h"
#include "KxPhoneModels.h"
#include "KxPortableDevices.h"
#include "WpdDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Paths holding this text (compared exactly) are software devices.
inline constexpr char16_t kRootEnumeratedPath[] = u"\\root#wpd#";
// UpdateObject flags for a phone that is still connected.
inline constexpr uint32_t kUpdateStillConnected = 0x2000000;

// How the bus reaches phones; tests put their own back ends and model table.
struct WpdBusOptions {
    // Makes the device manager; null: the phone layer's own
    // (DefaultManagerOptions()).
    std::function<std::shared_ptr<pd::DeviceManager>()> makeManager;
    const PhoneModelTable* models = nullptr; // null: the plug-in's own table
};

// Simulated phones when configured, and real phones of the maker only: a
// device of another maker is never opened to read its manufacturer.
pd::ManagerOptions DefaultManagerOptions();

class WpdBus : public CKxBusObjectImpl, public IMessageNotifier {
public:
    WpdBus();
    explicit WpdBus(WpdBusOptions options);

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // EKX_NOT_INITIALIZED without a device manager (before Initialize, after
    // Uninitialize); EKX_CANCELLED when the session closed during the pass;
    // otherwise KX_OK whatever became of each phone.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // IMessageNotifier, on the detector's thread.
    void DeviceArrived(const std::u16string& devicePath) override;
    void DeviceRemoved(const std::u16string& devicePath) override;

protected:
    ~WpdBus() override;

private:
    // One phone of the pass: refreshed when a child, else made and kept when
    // it is the maker's phone. The phone's own result.
    Kx::Result LoadDevice(const std::u16string& devicePath, IKxStorageSession* session, const PhoneAccess& access);
    void Notify(const std::u16string& devicePath, bool arrived);

    WpdBusOptions m_options;
    std::mutex m_lock; // the two below
    PhoneAccess m_access;
    std::unique_ptr<DeviceDetector> m_detector;
    // The phones made before: one made again has come back. Only the
    // enumeration's thread uses it (the bus's children load one at a time).
    std::set<Guid> m_seen;
    // The phones made again, whose served children hold them.
    std::vector<CKxPtr<IKxObject>> m_remade;
};

// KxLoadObject of the plug-in: a WpdBus answering iid, for the bus class
// only (another class: EKX_NOT_FOUND, *out untouched). A failed query
// leaves no object behind and *out null.
Kx::Result LoadBusObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out);

} // namespace Kx::Wpd
