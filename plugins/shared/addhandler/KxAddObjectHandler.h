#pragma once
// CKxAddObjectHandler: adds one object to a container in a change set of its
// own (begin, add, commit, end) and answers the id the container gave it.
// It is the commit's receiver: the add of an object directly below the
// container names the new id; adds of deeper objects the same commit reports
// are passed over. An object the container holds already (the add answers
// Kx::EKX_ALREADY_EXIST) counts as added under the existing object's id; the
// handler then reports a whole transfer for it (start, 0 %, 100 %, end), so
// that a progress display finishes the item.
//
// Progress of the inner commit other than its overall percentage goes to
// the storage session the handler was made with (the session of the commit
// the caller runs in). One handler serves one AddObject call.

#include "KxObjectManagerItf.h"
#include "KxAddReceiver.h"

class CKxAddObjectHandler : public CKxAddReceiver {
public:
    // `sessionSource` is asked for IKxStorageSession; without one the
    // handler forwards no progress.
    explicit CKxAddObjectHandler(IKxUnknown* sessionSource);
    CKxAddObjectHandler(const CKxAddObjectHandler&) = delete;
    CKxAddObjectHandler& operator=(const CKxAddObjectHandler&) = delete;

    // Adds `object` to `container` with the add flags `flags`. On success
    // *newId (may be null) receives the container's id of the object, which
    // `object` takes as its own id too. A null container:
    // Kx::EKX_INVALID_POINTER; a container without IKxObjectManager: that
    // look-up's failure, and no change set is begun.
    Kx::Result AddObject(IKxObject* container, IKxObject* object, uint32_t flags, Kx::Guid* newId);
    // The object the commit reported for the container (null when none).
    IKxObject* AddedObject() const { return m_added.Get(); }
    // True when the last AddObject succeeded only because the container
    // held an object of that kind already: nothing was written, so a caller
    // that moves must compare before it lets the source go.
    bool AlreadyThere() const { return m_alreadyThere; }

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;

private:
    ~CKxAddObjectHandler() override = default;

    CKxPtr<IKxStorageSession> m_session;
    Kx::Guid m_containerId;
    Kx::Result m_result = Kx::KX_OK;
    Kx::Guid m_newId;
    CKxPtr<IKxObject> m_added;
    bool m_alreadyThere = false;
};
