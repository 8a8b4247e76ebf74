#pragma once
// CKxManagedBus: the first child of the root and the place where clients
// find the phone. It holds the local computer, the network device while
// the computer has a working network interface, and one managed
// device per phone merged from the devices of the other buses: one
// serial number, one phone, whatever the number of buses that show it.
//
// A worker thread of its own refreshes the children in the background
// (signal 1010) and ejects the mass-storage volume of the phones that ask
// for it (1011; 1012 retries a failed eject once after a pause). The worker
// is stopped cooperatively: a stop flag, a wake-up of any pause, and a join.

#include "CKxThreadWin.h"
#include "KxBusDeviceService.h"
#include "KxManagedDevice.h"
#include "KxObjectNtf.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Identity: the bus object's interfaces and IKxObjectNotify on the object's
// count; the last release runs Uninitialize, then deletes the bus.
class CKxManagedBus : public CKxObjectImplT<CKxBusObject, IKxObjectNotify> {
public:
    CKxManagedBus();

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // IKxObjectNotify: changes of the bus's children and of the devices of
    // the bus plug-ins.
    Kx::Result OnObjectAdded(IKxObject* object) override;
    Kx::Result OnObjectUpdated(IKxObject* object) override;
    Kx::Result OnObjectDeleted(IKxObject* object) override;

    // Raises one of the worker's signals; Kx::EKX_NOT_INITIALIZED when the
    // worker does not run.
    Kx::Result SetSignal(uint32_t signal);
    // What the worker does with a signal (also callable in tests).
    Kx::Result OnSignal(uint32_t signal);
    // True when an interface is up, not loopback and addressed.
    static bool HasActiveNetworkInterface();

    // The root whose other buses the scan merges; held until Uninitialize.
    void SetRoot(IKxObject* root);

    // Worker activity, for tests: refresh passes completed.
    uint32_t RefreshCount() const { return m_refreshes.load(); }

protected:
    ~CKxManagedBus() override;

private:
    class Worker;
    enum class NotifyKind { Added, Updated, Deleted };
    Kx::Result Notify(IKxObject* object, NotifyKind kind);
    // The scan of every other bus: their devices merged into managed
    // devices by serial number, then the sources no bus shows any more
    // pruned. The last failure, 0 when none.
    Kx::Result MergeBusDevices(IKxStorageSession* session);
    // The managed devices among the session's children; a locked one is
    // marked seen, so that it stays.
    Kx::Result CollectManagedDevices(IKxStorageSession* session, std::vector<CKxPtr<CKxManagedDevice>>& out);
    // Merges every device of one bus; `seen` receives their ids. `options`
    // are those of the walk over the bus's children.
    Kx::Result ScanBusDevices(IKxObject* bus, uint32_t options, IKxStorageSession* session,
                              std::vector<CKxPtr<CKxManagedDevice>>& devices, std::set<Kx::Guid>& seen);
    // Kx::EKX_ALREADY_EXIST when the device is merged already.
    Kx::Result AddSourceDevice(IKxObject* source, IKxStorageSession* session,
                               std::vector<CKxPtr<CKxManagedDevice>>& devices);
    Kx::Result NewManagedDevice(IKxObject* source, const Kx::Guid& phoneId, IKxStorageSession* session,
                                std::vector<CKxPtr<CKxManagedDevice>>& devices);
    Kx::Result CopySourceProperties(IKxObject* source, IKxObject* device);
    Kx::Result ReadDeviceInfoOverProtocol(const Kx::Guid& format, IKxObject* device);
    Kx::Result AutoEjectPass(bool retry);
    // Waits for the pause or the stop, whichever comes first; false on stop.
    bool Pause(uint32_t ms);
    void StopWorker();

    std::mutex m_rootLock;
    CKxPtr<IKxObject> m_root;
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stopping = false;
    bool m_notifyAdded = false;
    std::atomic<uint32_t> m_refreshes{0};
    // Another bus told of a device arriving or leaving: the next scan
    // reloads the buses, since a bus that only tells keeps its old list.
    std::atomic<bool> m_busChanged{false};
    // Last member: destroyed (and joined) first.
    std::unique_ptr<Worker> m_worker;
};
