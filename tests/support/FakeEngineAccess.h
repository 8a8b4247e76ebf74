#pragma once
// Test doubles of the engine's services for the object framework:
// FakeEngineAccess (the storage registry, and a database maker that hands
// out FakeDatabase instances) and FakeDeviceAccess (the device lock held by
// one thread). Both count references like the engine's objects do and are
// safe to share between threads.

#include "KxEngineAccess.h"
#include "KxObjectStorageItf.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace KxTest {

class FakeEngineAccess : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxEngineAccess> {
public:
    FakeEngineAccess() = default;

    Kx::Result RegisterStorage(Kx::Guid storageId, IKxObjectStorage* store) override;
    Kx::Result UnregisterStorage(Kx::Guid storageId) override;
    Kx::Result CreateDatabase(IKxDatabase** out) override;
    // No tree, no plug-ins: these answer Kx::EKX_NOT_SUPPORTED.
    Kx::Result FindTopLevelObject(Kx::Guid format, IKxObject** out) override;
    Kx::Result ReservedA() override { return Kx::EKX_NOT_IMPLEMENTED; }
    Kx::Result ReservedB() override { return Kx::EKX_NOT_IMPLEMENTED; }
    Kx::Result LoadPluginUnknown(Kx::Guid classId, IKxUnknown** out) override;
    Kx::Result GetPluginIds(Kx::Guid type, Kx::Guid format, Kx::Guid category, uint32_t attributes,
                            IKxGuidList** out) override;
    Kx::Result LoadPluginObject(Kx::Guid classId, IKxObject** out) override;
    Kx::Result GetParserEngine(IParserEngine** out) override;
    Kx::Result GetTranscodeEngine(ITranscodeEngine** out) override;
    Kx::Result CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination, IKxObjectList* objects,
                           IKxObjectManagerNtf* sink, IKxStorageSession* session, bool move, uint8_t* progress,
                           uint8_t share) override;
    Kx::Result AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object, Kx::Guid* newId,
                                    IKxStorageSession* session, bool move) override;
    Kx::Result GetPropertyDescription(Kx::PropKey key, const Kx::PropDescription** out) override;
    Kx::Result CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out) override;

    // The store registered under the id (no reference), or null.
    IKxObjectStorage* Registered(const Kx::Guid& id);
    size_t RegisteredCount();
    // Finds any object by (storage id, object id) through the registry.
    Kx::Result FindObject(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxObject** out);

protected:
    virtual ~FakeEngineAccess();

private:
    std::mutex m_lock;
    std::map<Kx::Guid, IKxObjectStorage*> m_registry;
};

class FakeDeviceAccess : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDeviceAccess> {
public:
    FakeDeviceAccess() = default;

    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;
    // Exclusive to one thread; another thread's Lock answers Kx::EKX_BUSY.
    Kx::Result Lock() override;
    bool IsLocked() override;
    Kx::Result Unlock() override;

protected:
    virtual ~FakeDeviceAccess() = default;

private:
    std::mutex m_lock;
    bool m_held = false;
    std::thread::id m_holder;
};

} // namespace KxTest
