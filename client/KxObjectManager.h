#pragma once
// CKxObjectManager: the client side of one engine container's object
// manager. Every operation is one command of the object-manager set on the
// proxy's own handle. A null context runs the operation at once; any other
// context queues it in the manage context the proxy began (the value given
// is not read: the proxy sends its own context id). While CommitChanges
// runs with a sink, the engine's per-item results and progress reach that
// sink on the session's notification thread, and the sink's answer goes
// back to the engine (Kx::EKX_CANCELLED stops the commit).
//
// ManageObjectsEnd ends the proxy's link to the engine; after it every
// operation answers Kx::EKX_INVALID_HANDLE and nothing is sent.
//
// CKxGenInfoObject: the in-memory objects GetSupportedObjects hands out; each
// carries the property descriptions the engine gave for its type.

#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"
#include "KxProxyLink.h"

#include <atomic>

namespace Kx::Client {
// The library's private id of its information objects.
inline constexpr Guid kInfoObjectId = Guid::FromString("{5d0f3a1e-7c42-4b8e-9a61-2e4f8c3b7d90}");
} // namespace Kx::Client

class CKxGenInfoObject : public CKxGenObject {
public:
    // The descriptions attached, else the in-memory object's answer.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    void SetDescriptions(IKxPropInfoList* list);

protected:
    ~CKxGenInfoObject() override = default;
    // The library's private id answers the object itself (counted).
    void* ExtraInterface(const Kx::Guid& iid, bool* counted) override;

private:
    std::mutex m_lock;
    CKxPtr<IKxPropInfoList> m_descriptions;
};

// Identity: IKxUnknown (the manager), IKxObjectManager, IKxCmdPipeNtf and
// IKxObjectAllocator on one atomic count; the last release deletes it.
class CKxObjectManager
    : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectManager, IKxCmdPipeNtf, IKxObjectAllocator> {
public:
    CKxObjectManager(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle);

    // IKxObjectManager
    Kx::Result GetSupportedObjects(IKxObjectList** out) override;
    Kx::Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) override;
    // The object's storage and object id must both be set.
    Kx::Result UpdateObject(CKxManageContext* ctx, IKxObject* object) override;
    Kx::Result DeleteObject(CKxManageContext* ctx, Kx::Guid id, uint32_t flags) override;
    Kx::Result RecoverObject(CKxManageContext* ctx, Kx::Guid id) override;
    Kx::Result CopyObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    Kx::Result MoveObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    // The context pointer is not written: the proxy keeps its context.
    Kx::Result ManageObjectsBegin(uint32_t flags, CKxManageContext** out) override;
    // A null context: Kx::EKX_INVALID_HANDLE, nothing sent.
    Kx::Result CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink) override;
    // Asks the engine for the context's results again.
    Kx::Result ResetChanges(CKxManageContext* ctx) override;
    Kx::Result ManageObjectsEnd(CKxManageContext* ctx) override;

    // IKxCmdPipeNtf: a running commit's results and progress.
    Kx::Result OnNotification(IKxCommand* notification) override;

    // IKxObjectAllocator: information objects.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result InitializeObject(IKxObject* object) override;

private:
    ~CKxObjectManager();
    // The storage and parent id (no context), else the context id.
    Kx::Result Address(IKxCommand* command, CKxManageContext* ctx);
    Kx::Result AddOrUpdate(CKxManageContext* ctx, IKxObject* object, uint32_t flags, bool add);
    Kx::Result CopyOrMove(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId, bool move);
    Kx::Result Send(IKxCommand* command) { return m_link.Send(command); }

    CKxProxyLink m_link;
    uint64_t m_context = 0;
    std::mutex m_sinkLock;
    CKxPtr<IKxObjectManagerNtf> m_sink;
};
