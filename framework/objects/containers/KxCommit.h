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
class IKxObjectManagerNtf;
class IKxSessionQueue;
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
    // Where the commit's overall progress stands: each item the sink is told
    // of moves it one step, never past the ceiling kept for the end.
    struct BatchProgress {
        float step = 0.0f;
        float percent = 0.0f;
        // The sink takes results or progress as items run.
        bool reporting = false;
    };

    // Runs the external copies, then every other queued item under the
    // container's enumeration lock, has the store write the batch and tells
    // the sink. Answers the first failure that ends the commit (busy when the
    // lock cannot be had in time); a batch the store refused stays queued.
    Kx::Result RunBatch(CKxManageContext* ctx, IKxObjectManagerNtf* sink);
    // Runs the queued items in order inside an open container commit (the
    // caller holds the enumeration lock). A cancel or an answer that gives up
    // the rest (full disk, no memory, lost connection) stops the run: the
    // items after it are cancelled with that answer, which is returned;
    // otherwise KX_OK, failed items keeping their own results. A container
    // closed under the run sets *closed and answers EKX_NOT_INITIALIZED with
    // the commit left open, as the caller must return at once.
    Kx::Result RunItems(void* handle, IKxSessionQueue* queue, IKxStorageSession* session,
                        IKxObjectManagerNtf* sink, BatchProgress& progress, bool* closed);
    // Tells the sink the result of an item that just ran (unless results are
    // deferred) and moves the progress; answers EKX_CANCELLED when the item
    // itself was cancelled or the sink asks to stop, KX_OK otherwise.
    Kx::Result ReportItemRan(CKxOperItem* item, Kx::Result done, IKxObjectManagerNtf* sink, BatchProgress& progress);
    // Cancels with `code` every item in [from, end) (end: the batch as the run
    // began), except those that ran in an earlier commit of the context:
    // those are carried out and their write is still owed.
    static void CancelItemsFrom(IKxSessionQueue* queue, size_t from, size_t end, Kx::Result code);
    static void LogFailedItem(CKxOperItem* item, Kx::Result done);
    // Has the container's store write the batch and answers what it said.
    // On a refusal every item still queued is marked to be written (not run)
    // by the next commit, and a receiver told of a success hears otherwise;
    // on success an item the store could not write becomes a failure.
    Kx::Result StoreBatch(IKxSessionQueue* queue, IKxStorageSession* session, IKxObjectManagerNtf* sink,
                          bool immediateResults);
    // Sends the results held back until the store wrote the batch (an item
    // that ran carries `stored` when that failed); answers EKX_CANCELLED
    // as soon as the sink asks to stop, KX_OK otherwise.
    Kx::Result SendDeferredResults(IKxSessionQueue* queue, IKxObjectManagerNtf* sink, Kx::Result stored);
    // Phase 0 the copies, phase 1 the moves into another storage.
    Kx::Result ExternalCopyPass(uint32_t phase, IKxSessionQueue* queue, IKxStorageSession* session,
                                IKxObjectManagerNtf* sink, size_t batchSize, float* progress);
    Kx::Result CopyChildrenOfAddedItems(IKxSessionQueue* queue, IKxObjectManagerNtf* sink, bool resultsSent);
    // Gives the added objects the ids they were stored under (or asked to
    // keep) and frees the content their stored items held.
    Kx::Result FinishCommit(IKxStorageSession* session);

    CKxContainerObject& m_container;
};
