#pragma once
// The client-side objects that stand for engine objects. A proxy keeps its
// own copy of the object's header and stored properties and answers from it
// whatever the copy can answer; the rest goes to the engine as commands of
// the object set through the session the access object chooses (the calling
// thread's, else the one recorded in the proxy).
//
// A proxy is bound once it carries the session handle property (it was
// delivered by the engine), unbound when the application made it to
// describe a new object. The location argument of the property operations
// is 1 for the proxy's own copy, 2 for the engine.
//
//   CKxResObject        items, and any class KXAPI_CreateObject is given
//                       other than containers
//   CKxGenEnumObject    buses, devices, services, and any class the factory
//                       does not know; adds IKxObjectEnumerator
//   CKxGenManageObject  containers
//   CKxStorageObject    storages; its Initialize and Uninitialize do nothing
//
// Enumeration contexts handed out through IKxObjectEnumerator are
// enumerator proxies (CKxObjectEnumerator): the context pointer is the
// context's own IKxObjectEnumerator. In the same way a manage context is an
// object-manager proxy (CKxObjectManager), a search context a search proxy
// and a change-log context a change-log proxy; each is released by its end
// call. Resources asked for with location 2 of a bound proxy are the
// engine's, reached through a resource-manager proxy made for the one call;
// every other resource call works on the proxy's own resources.

#include "KxClientItf.h"
#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxStorageObjectItf.h"

#include <atomic>
#include <mutex>

// Identity: the in-memory object's interfaces and IKxCmdPipeNtf on one atomic
// count of the proxy's own (IKxUnknown is the object). The last Release
// leaves the access object's set first, then detaches and deletes; the
// proxies below add their interfaces to this identity (CKxExtendT).
class CKxGenAPIObject : public CKxCountedT<Kx::AtomicCount, CKxGenObject, IKxObject, IKxResourceManager,
                                           IKxObjectInternal, IKxSerialization, IKxCmdPipeNtf> {
public:
    // A reference unless the count already reached zero (the proxy is
    // going); false then.
    bool TryAddRef();

    // IKxObject
    Kx::Result Uninitialize() override;
    Kx::Result GetParentObjectImpl(IKxObject** out) override;
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t location) override;
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t location) override;
    Kx::Result DeletePropertyImpl(Kx::PropKey key, uint32_t location) override;
    Kx::Result GetReferences(IKxGuidList** out, uint32_t location) override;
    Kx::Result SetReferences(IKxGuidList* list, uint32_t location) override;
    Kx::Result ExecuteCommandImpl(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;
    // Closes the notification link once the last sink is gone.
    Kx::Result DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink) override;

    // IKxResourceManager: location 2 of a bound proxy: the engine's
    // resources; else the proxy's own. Creating, deleting or opening for
    // writing marks the proxy written.
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetSupportedResources(IKxGuidList** out) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t location) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t location) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t location) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t location) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t location) override;

    // IKxObjectInternal
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result GetPropertyDirect(Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetPropertyDirect(Kx::PropKey key, IKxVariant* value) override;

    // IKxCmdPipeNtf
    Kx::Result OnNotification(IKxCommand* notification) override;

    // Whether the proxy carries the session handle property.
    bool IsBound();

protected:
    CKxGenAPIObject() = default;
    ~CKxGenAPIObject() override;
    // Out of the access object's set, the link closed, detached.
    void Retire() override;
    // Releases the engine handle of the notification link and stops
    // listening; nothing to do without one.
    void CloseLink(bool disableSinks);
    Kx::Result Access(CKxPtr<IKxSystemAccess>& out);

private:
    // A resource-manager proxy of this object for one call.
    Kx::Result RemoteResources(CKxPtr<IKxResourceManager>& out);
    Kx::Result OpenLink();
    Kx::Result Descriptions(CKxPtr<IKxPropInfoList>& out);
    Kx::Result Described(const Kx::PropKey& key, CKxPtr<IKxPropInfo>& out);
    Kx::Result MarkWritten();

    // The access object's registry of live proxies links them through the
    // proxies themselves, so that a listing's thousands of proxies come and
    // go without a node allocated and freed for each; guarded by its lock.
    friend class CKxSystemAccess;
    CKxGenAPIObject* m_registryPrev = nullptr;
    CKxGenAPIObject* m_registryNext = nullptr;
    bool m_registered = false;

    CKxInterfaceMap m_sinks;
    std::mutex m_linkLock;
    uint32_t m_handle = 0;
    CKxPtr<IKxCmdPipe> m_pipe;
    std::mutex m_descLock;
    CKxPtr<IKxPropInfoList> m_descriptions;
};

class CKxResObject final : public CKxGenAPIObject {
};

class CKxGenEnumObject : public CKxExtendT<CKxGenAPIObject, IKxObjectEnumerator> {
public:

    // Each begin makes a fresh enumerator proxy and hands it out as the context.
    Kx::Result GetObject(Kx::Guid childId, IKxObject** out) override;
    Kx::Result EnumObjectsBegin(uint32_t flags, IKxObjectEnumeratorNtf* sink, IKxParamList* options,
                                CKxEnumContext** ctx) override;
    // A null context: Kx::EKX_INVALID_HANDLE; else the context's own operation.
    Kx::Result GetCount(CKxEnumContext* ctx, uint32_t* out) override;
    Kx::Result GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out) override;
    Kx::Result GetPosition(CKxEnumContext* ctx, uint32_t* out) override;
    Kx::Result SetPosition(CKxEnumContext* ctx, uint32_t position) override;
    Kx::Result EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out) override;
    Kx::Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) override;
    Kx::Result EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out) override;
    Kx::Result EnumObjectsReset(CKxEnumContext* ctx) override;
    // Ends the context and releases it.
    Kx::Result EnumObjectsEnd(CKxEnumContext* ctx) override;
};

class CKxGenManageObject : public CKxExtendT<CKxGenEnumObject, IKxObjectManager> {
public:

    // A fresh manager proxy answers and is released.
    Kx::Result GetSupportedObjects(IKxObjectList** out) override;
    // With a context: queued in it; without: run at once by a fresh manager.
    Kx::Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) override;
    Kx::Result UpdateObject(CKxManageContext* ctx, IKxObject* object) override;
    Kx::Result DeleteObject(CKxManageContext* ctx, Kx::Guid id, uint32_t flags) override;
    Kx::Result RecoverObject(CKxManageContext* ctx, Kx::Guid id) override;
    Kx::Result CopyObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    Kx::Result MoveObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    // Hands out a fresh manager proxy that began a context.
    Kx::Result ManageObjectsBegin(uint32_t flags, CKxManageContext** out) override;
    // A null context: Kx::EKX_INVALID_HANDLE.
    Kx::Result CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink) override;
    Kx::Result ResetChanges(CKxManageContext* ctx) override;
    // Ends the context and releases it.
    Kx::Result ManageObjectsEnd(CKxManageContext* ctx) override;

private:
    Kx::Result FreshManager(CKxPtr<IKxObjectManager>& out);
};

class CKxStorageObject final : public CKxExtendT<CKxGenManageObject, IKxObjectSearch, IKxChangeLog> {
public:

    Kx::Result Initialize() override { return Kx::KX_OK; }
    // A storage proxy keeps its copy; only its notification link closes, so
    // that no listener entry outlives it.
    Kx::Result Uninitialize() override;

    using CKxGenEnumObject::GetCount;
    // Each begin hands out a fresh search or change-log proxy as the
    // context; a null context: Kx::EKX_INVALID_HANDLE.
    Kx::Result SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out) override;
    Kx::Result GetCount(CKxSearchContext* ctx, uint32_t* out) override;
    Kx::Result SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out) override;
    Kx::Result SearchObjectsReset(CKxSearchContext* ctx) override;
    Kx::Result SearchObjectsEnd(CKxSearchContext* ctx) override;
    Kx::Result EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Kx::Guid parentId) override;
    Kx::Result GetCount(CKxChangeLogContext* ctx, uint32_t* out) override;
    Kx::Result EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                 IKxObject** out) override;
    Kx::Result EnumChangeLogReset(CKxChangeLogContext* ctx) override;
    Kx::Result EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor) override;
};
