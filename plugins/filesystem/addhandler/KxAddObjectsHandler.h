#pragma once
// CKxAddObjectsHandler: adds a list of objects to one container in a single
// change set and collects the ids (and, when asked, the objects) of what
// arrived directly below it; an object already there (Kx::EKX_ALREADY_EXIST)
// counts with the existing object's id. Add reports and item progress go on
// to the receiver of the enclosing commit, taken from the storage session the
// handler is made with; the commit's own overall percentage does not.

#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"
#include "KxSharedCount.h"

class IKxGuidList;
class IKxObjectList;

class CKxAddObjectsHandler : public CKxInterface<IKxObjectManagerNtf> {
public:
    // `session` may be null: nothing is passed on.
    explicit CKxAddObjectsHandler(IKxStorageSession* session);
    CKxAddObjectsHandler(const CKxAddObjectsHandler&) = delete;
    CKxAddObjectsHandler& operator=(const CKxAddObjectsHandler&) = delete;

    // Queues every object of `objects` (stopping at the first position that
    // cannot be read) and commits when the last add succeeded. A missing
    // container, list or id list: Kx::EKX_INVALID_PARAMETER. Answers the
    // commit's result or the last add's failure; the change set is ended
    // whatever happened. Afterwards the handler holds none of the lists.
    Kx::Result AddObjects(IKxObject* container, IKxObjectList* objects, uint32_t flags, IKxGuidList* ids,
                          IKxObjectList* added);

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    uint32_t InnerAddRef() override { return m_ref.Add(); }
    uint32_t InnerRelease() override;

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;

private:
    ~CKxAddObjectsHandler() override = default;

    Kx::SharedRefCount m_ref;
    CKxPtr<IKxObjectManagerNtf> m_outer;
    CKxPtr<IKxGuidList> m_ids;
    CKxPtr<IKxObjectList> m_objects;
    Kx::Guid m_targetId;
};
