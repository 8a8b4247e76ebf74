#pragma once
// CKxContainerObject: an enumerable engine object whose children are
// added, updated, deleted, recovered, copied and moved through
// IKxObjectManager. Every folder, storage, library, playlist, album, virtual
// container and smart view derives from it.
//
// An operation without manage context runs at once (ExecuteOperation, in
// KxChildOperation.cpp); with one it is queued into the context's storage
// session and CommitChanges runs the batch through a CKxCommit. Concrete sources
// do their work in the hooks below, in practice in ApplyOperation, which
// every other per-kind hook falls back to while it answers
// Kx::EKX_NOT_IMPLEMENTED.
//
// The container also answers two information commands: the folder content
// (containers, items and bytes below it) and the library size (the bytes of
// the items the database holds).
//
// CKxContainerObjectImpl adds the identity for concrete containers.

#include "KxEnumeration.h"
#include "KxObjectImpl.h"
#include "KxObjectList.h"
#include "KxObjectManagerItf.h"

class CKxOperItem;

namespace Kx {
// Attribute bits a container sets on itself besides the enumerable ones
// (Initialize).
inline constexpr uint32_t kContainerAttributes = 0x00020000;
} // namespace Kx

class CKxContainerObject : public CKxEnumObject, public CKxInterface<IKxObjectManager> {
public:
    KX_FORWARD_IDENTITY()
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override = 0;
    uint32_t InnerAddRef() override = 0;
    uint32_t InnerRelease() override = 0;

    // IKxObject
    Kx::Result Initialize() override;

    // IKxObjectManager
    Kx::Result GetSupportedObjects(IKxObjectList** out) override;
    Kx::Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) override;
    Kx::Result UpdateObject(CKxManageContext* ctx, IKxObject* object) override;
    Kx::Result DeleteObject(CKxManageContext* ctx, Kx::Guid id, uint32_t flags) override;
    Kx::Result RecoverObject(CKxManageContext* ctx, Kx::Guid id) override;
    Kx::Result CopyObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    Kx::Result MoveObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination, uint32_t flags,
                          Kx::Guid* newId) override;
    Kx::Result ManageObjectsBegin(uint32_t reserved, CKxManageContext** out) override;
    Kx::Result CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink) override;
    Kx::Result ResetChanges(CKxManageContext* ctx) override;
    Kx::Result ManageObjectsEnd(CKxManageContext* ctx) override;

    // The folder-content and library-size commands.
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // Hooks of a commit. The handle is whatever BeginCommit gave.
    virtual Kx::Result BeginCommit(void** handle);
    virtual Kx::Result CreateChild(void* handle, IKxObject* object, uint32_t* flags, IKxObject** out,
                                   IKxStorageSession* session);
    virtual Kx::Result UpdateChild(void* handle, IKxObject* object, IKxStorageSession* session);
    virtual Kx::Result DeleteChild(void* handle, Kx::Guid id, IKxStorageSession* session);
    virtual Kx::Result CopyChild(void* handle, IKxObject* object, IKxObject* destination, uint32_t* flags,
                                 IKxObject** out, IKxStorageSession* session);
    virtual Kx::Result MoveChild(void* handle, IKxObject* object, IKxObject* destination, uint32_t* flags,
                                 IKxObject** out, IKxStorageSession* session);
    virtual Kx::Result EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink);
    // Deletes the subtree the item names, children first (flag 4: only the
    // items, every container stays).
    virtual Kx::Result DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session);
    virtual Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session);

    // Running one item (KxChildOperation.cpp).
    Kx::Result ExecuteOperation(CKxOperItem* item);
    Kx::Result ExecuteCommitItem(void* handle, CKxOperItem* item, IKxStorageSession* session);
    Kx::Result CommitResources(IKxObject* object, IKxStorageSession* session);
    // Writes one pending resource of an updated object: into the session
    // (whole, as queued content) or through the object's own store, one
    // chunk at a time. Answers the first failure of its streams.
    Kx::Result WriteResource(IKxResourceManager* manager, IKxStorageSession* session, const Kx::Guid& oid,
                             const Kx::Guid& id, bool toSession);
    Kx::Result NotifyItemResult(CKxOperItem* item, IKxObjectManagerNtf* sink);

    // Options; subclasses set them in their Initialize.
    bool ReportResults = true;
    bool DeferResults = false;
    bool ReportProgress = true;
    bool CopyChildrenOnAdd = false;
    bool ContinueOnChildError = false;
    bool SupportsRecover = false;
    bool ImmediateAddFlag = false;
    bool PassSourceOnMove = true;
    // Templates of the objects the container accepts.
    CKxObjectList SupportedObjects;

protected:
    CKxContainerObject();
    ~CKxContainerObject() override;

    // Makes a template (class, type, format) and adds it to SupportedObjects.
    Kx::Result CreateGenObject(uint32_t cls, Kx::Guid type, Kx::Guid format);

    // The identity of the six sub-objects, for the Impl class and for
    // concrete classes that answer an interface of their own besides them.
    Kx::Result AnswerInterface(Kx::Guid iid, void** out);

    Kx::Guid OwnObjectId();
    // The storage this container lives in: its own id for a storage,
    // else its storage id.
    Kx::Guid OwnStorageId();
    // True when a copy or move into the destination has to go through the
    // engine: another storage, or a container of references.
    bool IsForeignDestination(IKxObject* destination);

private:
    // The commit runs the hooks and options above, and sends results again.
    friend class CKxCommit;

    Kx::Result CopyOrMoveObject(uint32_t kind, CKxManageContext* ctx, Kx::Guid id, IKxObject* destination,
                                uint32_t flags, Kx::Guid* newId);
    Kx::Result CountContent(IKxObjectEnumerator* container, uint32_t* containers, uint32_t* items, uint64_t* bytes);
    Kx::Result LibrarySize(IKxParamList* params);
    Kx::Result RunImmediate(CKxOperItem* item, IKxObjectStorage* store, IKxStorageSession* session);
    // Tells the sink the item's fate again with `code` (kept as the item's
    // result unless `keep`); answers the sink's answer.
    Kx::Result Resend(CKxOperItem* item, IKxObjectManagerNtf* sink, Kx::Result code, bool keep);
};

// The identity for concrete containers: IKxUnknown/IKxObject,
// IKxResourceManager, IKxObjectInternal, IKxSerialization,
// IKxObjectEnumerator and IKxObjectManager share the object's count. A
// container that is no storage has no allocator.
using CKxContainerObjectImpl = CKxObjectImplT<CKxContainerObject>;
