#pragma once
// CKxCommit: the commit of the change set a manage context queued for one
// container (the container's CommitChanges). It runs the copies and moves
// into other storages through the engine, then every other item through the
// container's hooks under the container's enumeration lock, has the store
// write the batch, tells the sink what became of each item, and copies the
// children of added containers through nested change sets.
//
// An item that ran but whose store write failed stays in the batch, marked,
// and the next commit of the context writes it without running it again.

#include "KxObjectItf.h"

class CKxContainerObject;
class CKxManageContext;
class CKxOperItem;
class CKxStorageSession;
class IKxObjectManagerNtf;
class IKxStorageSession;

class CKxCommit {
public:
    explicit CKxCommit(CKxContainerObject& container) : m_container(container) {}
    CKxCommit(const CKxCommit&) = delete;
    CKxCommit& operator=(const CKxCommit&) = delete;

    // Commits the context's batch; a failure is logged and answered.
    Kx::Result Run(CKxManageContext* ctx, IKxObjectManagerNtf* sink);

    // Copies the children of the item's source into the container added for
    // it, through a nested change set whose added objects (and content
    // progress) reach `sink`. incomplete (may be null) is set when a child did
    // not reach the new container. An add that runs at once uses it too.
    static Kx::Result CopyChildrenOfAddedContainer(CKxOperItem* item, IKxObject* container, IKxObjectManagerNtf* sink,
                                                   bool continueOnChildError, bool* incomplete);

private:
    Kx::Result RunBatch(CKxManageContext* ctx, IKxObjectManagerNtf* sink);
    // Phase 0 the copies, phase 1 the moves into another storage.
    Kx::Result ExternalCopyPass(uint32_t phase, CKxStorageSession* inner, IKxStorageSession* session,
                                IKxObjectManagerNtf* sink, size_t batchSize, float* progress);
    Kx::Result CopyChildrenOfAddedItems(CKxStorageSession* inner, IKxObjectManagerNtf* sink, bool resultsSent);
    // Gives the added objects the ids they were stored under (or asked to
    // keep) and frees the content their stored items held.
    Kx::Result FinishCommit(IKxStorageSession* session);

    CKxContainerObject& m_container;
};
