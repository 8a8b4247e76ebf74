#pragma once
// CKxManagedDevice: one phone in the object tree, a child of the managed
// bus. It merges the device objects the bus plug-ins present for that phone
// (its sources): its children are their services without the duplicates a
// second connection brings, plus the service plug-ins registered for every
// phone; it forwards device access and the properties only the phone can
// answer to its sources or to the connectivity stack, and keeps its own
// record in the engine database.
//
// The device lock: one thread (a client session's) holds the phone; every
// other thread finds the device and the services under it locked, the bus
// keeps the device while it is locked, and the computer is kept awake. The
// lock belongs to the thread that took it and ends when that thread does
// (its session ended, or its client went away), if not unlocked before.
//
// Two locks: the recursive object lock guards the sources, the service
// cache and the status subscription; the lock mutex serialises Lock and
// Unlock. Neither is held while the other is waited for, except that Lock
// takes the object lock inside the lock mutex.

#include "CKxWaitObjectWin.h"
#include "KxBusDeviceService.h"
#include "KxConnectivityItf.h"
#include "KxEngineAccess.h"
#include "KxKeepAwake.h"
#include "KxObjectNtf.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class IKxParamList;

// Identity: the device object's interfaces and the four below on the
// object's count, and the class id, which answers the device itself
// (counted); the last release runs Uninitialize, then deletes the device.
class CKxManagedDevice : public CKxObjectImplT<CKxDeviceObject, IKxDeviceAccess, IKxDeviceServiceUpdateNtf,
                                               IKxCommandNotify, IKxDeviceStatusNtf> {
public:
    CKxManagedDevice();

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // IKxObjectInternal: the phone's own answer, through the sources or the
    // connectivity stack.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetPropertyDirect(Kx::PropKey key, IKxVariant* value) override;

    // IKxDeviceAccess
    Kx::Result GetServiceInterface(Kx::Guid format, Kx::Guid unused, IKxUnknown** out) override;
    Kx::Result GetService(Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result GetServiceObject(void** out) override;
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;
    // The plain forms: a lock that also releases the phone from the
    // connectivity stack, and the caller's own unlock.
    Kx::Result Lock() override;
    bool IsLocked() override;
    Kx::Result Unlock() override;

    // The device lock. flags bit 0: also release the phone from the
    // connectivity stack. *handle receives the holder's id for Unlock.
    Kx::Result Lock(uint32_t value, uint32_t flags, uint32_t* handle);
    Kx::Result Unlock(uint32_t handle);
    // The holder's id, 0 when unlocked.
    uint32_t LockOwner() const { return m_lockOwner.load(); }

    // IKxCommandNotify: a command of a source, passed on to the listeners.
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* parameters) override;
    // IKxDeviceServiceUpdateNtf
    Kx::Result OnServiceUpdateProgress(uint32_t first, uint32_t second) override;
    // IKxDeviceStatusNtf
    Kx::Result OnStatusPair(uint8_t first, uint8_t second) override;
    Kx::Result OnStatusByte(uint8_t value) override;
    Kx::Result OnStatusOther() override { return Kx::EKX_NOT_SUPPORTED; }

    // ---- what the managed bus uses -------------------------------------------
    // KX_OK when the id is one of the sources, EKX_NOT_FOUND when it is not;
    // a wait for the lock that runs out is answered, never taken for "not".
    Kx::Result FindSource(const Kx::Guid& id);
    // Kx::EKX_ALREADY_EXIST when the id is a source already.
    Kx::Result AddSource(IKxObject* source);
    Kx::Result RemoveSource(const Kx::Guid& id);
    // The sources into *out; a wait for the lock that runs out is answered
    // (and *out left empty), never taken for a device without sources.
    Kx::Result Sources(std::vector<CKxPtr<IKxObject>>* out);
    // Releases every cached protocol service and empties the cache, under
    // the object lock; the lock's failed wait when it stays taken (the
    // cache is then as it was).
    Kx::Result ClearServiceCache();
    CKxWaitObjectWin& ObjectLock() { return m_objectLock; }
    // The bus that holds the device (its local computer has the volumes
    // an eject looks at); held until Uninitialize.
    void SetBus(IKxObject* bus);
    // Ends the lock when `thread` holds it; the thread has ended.
    void EndLockOfThread(uint32_t thread);

protected:
    ~CKxManagedDevice() override;
    void* ExtraInterface(const Kx::Guid& iid, bool* counted) override;

private:
    // The device picture: declared once by Initialize.
    Kx::Result SetResource(const Kx::Guid& id, IKxPropertyList* properties, bool served);
    Kx::Result NotifyCommandListeners(uint32_t code, IKxParamList* parameters);
    Kx::Result EjectVolume(const std::u16string& serial);
    Kx::Result ServiceUpdate(const Kx::PropKey& command, IKxParamList* params);
    // Tells the connectivity-stack bus (when there is one) of a lock change.
    void TellStack(uint32_t code);
    Kx::Result ReleaseFromStack();
    Kx::Result ReadOverProtocol(const Kx::PropKey& key, IKxVariant** out);
    Kx::Result StatusSubscription(const Kx::Guid& kind, bool subscribe);
    Kx::Result EngineAccess(CKxPtr<IKxEngineAccess>& out);

    struct Source {
        Kx::Guid id;
        CKxPtr<IKxObject> object;
    };
    std::vector<Source> m_sources;
    std::mutex m_busLock;
    CKxPtr<IKxObject> m_bus;
    CKxWaitObjectWin m_objectLock;
    uint32_t m_statusHandle = 0;
    std::vector<Kx::Guid> m_statusKinds;
    std::map<Kx::Guid, CKxPtr<IKxObject>> m_serviceCache;
    std::mutex m_lockMutex;
    std::atomic<uint32_t> m_lockOwner{0};
    std::unique_ptr<Kx::Shell::KeepAwakeHold> m_awake;
    // Taken while the per-phone service plug-ins are loaded and judged, so
    // that two sessions loading children at once never load a plug-in that
    // the other is about to drop as a duplicate.
    std::mutex m_pluginLoadLock;
    std::set<Kx::Guid> m_suppressed;
};
