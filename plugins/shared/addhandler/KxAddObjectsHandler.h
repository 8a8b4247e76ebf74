#pragma once
// CKxAddObjectsHandler: adds a list of objects to one container in a single
// change set and collects the ids (and, when asked, the objects) of what
// arrived directly below it; an object already there (Kx::EKX_ALREADY_EXIST)
// counts with the existing object's id. Add reports and item progress go on
// to the receiver of the enclosing commit, taken from the storage session the
// handler is made with; the commit's own overall percentage does not.

#include "KxObjectManagerItf.h"
#include "KxAddReceiver.h"

class IKxGuidList;
class IKxObjectList;

class CKxAddObjectsHandler : public CKxAddReceiver {
public:
    // `session` may be null: nothing is passed on.
    explicit CKxAddObjectsHandler(IKxStorageSession* session);
    CKxAddObjectsHandler(const CKxAddObjectsHandler&) = delete;
    CKxAddObjectsHandler& operator=(const CKxAddObjectsHandler&) = delete;

    // Queues every object of `objects` (stopping at the first position that
    // cannot be read) and commits whatever was queued. A missing container,
    // list or id list: Kx::EKX_INVALID_PARAMETER. Answers the commit's
    // failure, else the last refused add's, else KX_OK; the change set is
    // ended whatever happened. Afterwards the handler holds none of the
    // lists.
    Kx::Result AddObjects(IKxObject* container, IKxObjectList* objects, uint32_t flags, IKxGuidList* ids,
                          IKxObjectList* added);

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;

private:
    ~CKxAddObjectsHandler() override = default;

    CKxPtr<IKxObjectManagerNtf> m_outer;
    CKxPtr<IKxGuidList> m_ids;
    CKxPtr<IKxObjectList> m_objects;
    Kx::Guid m_targetId;
};
