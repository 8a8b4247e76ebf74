#pragma once
// CKxEngineObject<I>: the base of every object in the engine's object tree.
//
// On top of the object base it adds property access in two layers (the own
// values and, when flags bit 1 asks, the storage's engine database), the
// reference list with the same two layers, the parent lookup through the
// object store, commands refused while another thread holds the device
// lock, notification sinks per interface id, a resource manager combining
// the resources the object declares, those the database keeps and the
// object's own buffered manager, and descriptions taken from the store.
//
// Services are found through the interface map: IKxDatabase,
// IKxObjectStorage and IKxDeviceAccess are each optional.

#include "KxObject.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class IKxObjectStorage;
class IKxObjectAllocator;

namespace Kx {
// Flags bit of the property slots that adds the engine database.
inline constexpr uint32_t kPropFlagsDatabase = 2;
// Mode bit of GetResourceStream that no engine object accepts.
inline constexpr uint32_t kResourceModeRefused = 0x01000000;
} // namespace Kx

// A resource the object declares itself.
class CKxResourceItem {
public:
    explicit CKxResourceItem(const Kx::Guid& id, bool present);
    virtual ~CKxResourceItem();
    CKxResourceItem(const CKxResourceItem&) = delete;
    CKxResourceItem& operator=(const CKxResourceItem&) = delete;

    Kx::Guid id;
    uint32_t reserved1 = 0xFFFFFFFFu;
    uint32_t reserved2 = 0xFFFFFFFFu;
    bool listed = false;
    bool present = false;
    CKxPtr<CKxPropertyList> properties;
};

template <class I>
class CKxEngineObject : public CKxObject<I> {
public:
    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result GetParentObjectImpl(IKxObject** out) override;
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t flags) override;
    Kx::Result GetPropertiesImpl(IKxPropIdList* keys, IKxPropertyList** out, uint32_t flags) override;
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result SetPropertiesImpl(IKxPropertyList* values, uint32_t flags) override;
    Kx::Result DeletePropertyImpl(Kx::PropKey key, uint32_t flags) override;
    Kx::Result DeletePropertiesImpl(IKxPropIdList* keys, uint32_t flags) override;
    Kx::Result GetReferences(IKxGuidList** out, uint32_t flags) override;
    Kx::Result SetReferences(IKxGuidList* list, uint32_t flags) override;
    Kx::Result ExecuteCommandImpl(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    Kx::Result DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;

    // Hooks for derived classes.
    virtual Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params);
    virtual Kx::Result StartNotifications(Kx::Guid iid);
    virtual Kx::Result StopNotifications(Kx::Guid iid);
    virtual Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out);
    virtual Kx::Result CreateResourceImpl(Kx::Guid id, uint64_t size, IKxResStream** out);
    virtual Kx::Result DeleteResourceImpl(Kx::Guid id);

    // IKxResourceManager
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetSupportedResources(IKxGuidList** out) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t scope) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t scope) override;

    // IKxObjectInternal
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetPropertyDirect(Kx::PropKey key, IKxVariant* value) override;

    bool IsLockExempt() const { return m_lockExempt; }
    // The sinks registered for an interface id, each with a reference.
    std::vector<CKxPtr<IKxUnknown>> SinksOf(const Kx::Guid& iid);

protected:
    CKxEngineObject();
    ~CKxEngineObject() override;

    void SetLockExempt(bool exempt) { m_lockExempt = exempt; }
    // Declares a resource (present: its content exists).
    Kx::Result AddResourceItem(Kx::Guid id, IKxPropertyList* properties, bool present);
    Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out);
    Kx::Result GetObjectMapValue(Kx::Guid id, QString* out);
    Kx::Result SetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList* list);
    Kx::Result GetObjectById(Kx::Guid id, IKxObject** out);
    Kx::Result RegisterAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObjectAllocator* allocator);
    // The store's AddObject (no store: the look-up's failure).
    Kx::Result AddToStorage(IKxObject* object);
    // True when a thread other than the caller holds the device lock.
    bool IsDeviceLockedByOther();

    Kx::Result StorageIdOf(IKxUnknown* storage, Kx::Guid* sid) override;

private:
    template <class S>
    Kx::Result Service(CKxPtr<S>& out)
    {
        return this->GetInterface(S::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
    }
    Kx::Guid OwnId();
    CKxResourceItem* Item(const Kx::Guid& id);
    Kx::Result OwnManager(bool create, CKxPtr<IKxResourceManager>& out);
    Kx::Result DeleteResourceFallback(const Kx::Guid& id, uint8_t scope);
    void ReleaseAll();

    // The resources the object declares and the sinks it serves, each made
    // on first use: most objects of a large tree never have either, and
    // empty maps in every object would make each a few cache lines larger.
    struct Declared {
        std::map<Kx::Guid, std::unique_ptr<CKxResourceItem>> items;
        std::set<Kx::Guid> supported;
    };
    using SinkMap = std::map<Kx::Guid, std::set<IKxUnknown*>>;
    Declared& DeclaredResources();

    std::unique_ptr<Declared> m_declared;
    // The sinks are changed by session threads while stores and workers walk
    // them: guarded, and walked over snapshots.
    std::mutex m_sinkLock;
    std::unique_ptr<SinkMap> m_sinks;
    bool m_lockExempt = false;
};

extern template class CKxEngineObject<IKxObject>;

// The identity for concrete engine objects of no further kind: IKxUnknown/
// IKxObject, IKxResourceManager, IKxObjectInternal and IKxSerialization
// share the object's count; the last release runs Uninitialize, then
// deletes the object.
using CKxEngineObjectImpl = CKxObjectImplT<CKxEngineObject<IKxObject>>;
