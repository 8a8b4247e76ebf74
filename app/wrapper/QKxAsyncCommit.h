#pragma once
// What an asynchronous commit of a batch (QKxManageContext::commitAsync)
// runs, apart from the context: on a detached thread of its own, with a
// client-library session of its own, so that the caller's session stays
// free for its own listings and look-ups while the commit runs, and so that
// a commit the engine never answers can be given up without waiting for it.
//
// The commit takes everything it uses with it (the operations, the sink, the
// ids of the container) and never touches the context: a context may go
// while a commit it gave up on still runs. The commit holds its session, and
// so the client library, until it has let go of every engine pointer it
// holds.

#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"
#include "KxResult.h"
#include "KxUnknown.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// One queued child operation, kept so that a batch on another session can
// queue it again.
struct QKxQueuedOperation {
    enum Kind { Add, Update, Delete, Recover, Copy, Move };
    Kind kind = Add;
    // Add and update: the object; copy and move: the destination.
    CKxPtr<IKxObject> object;
    // Delete, recover, copy and move: the child's id.
    Kx::Guid id;
    uint32_t options = 0;

    Kx::Result queueOn(IKxObjectManager* manager, CKxManageContext* batch) const;
};

class QKxAsyncCommit {
public:
    // `sink` receives the commit's notifications (a reference is kept).
    explicit QKxAsyncCommit(IKxObjectManagerNtf* sink);
    ~QKxAsyncCommit();
    QKxAsyncCommit(const QKxAsyncCommit&) = delete;
    QKxAsyncCommit& operator=(const QKxAsyncCommit&) = delete;

    // The batch is made again on the commit's own session, on the container
    // with these ids, and `operations` are queued into it in order.
    void replay(const Kx::Guid& storageId, const Kx::Guid& objectId, std::vector<QKxQueuedOperation> operations);
    // The caller's own batch is committed instead (its operations carry
    // content that was handed to the engine when they were queued and
    // cannot be sent twice); the session of its own then only keeps the
    // library loaded.
    void commitBatchOf(IKxObjectManager* manager, CKxManageContext* batch);
    bool usesCallersBatch() const { return m_callersBatch != nullptr; }

    // The commit's body, on its own thread.
    void run();
    // A commit not begun yet is not begun (the sink answers the cancel of
    // one that runs).
    void cancel();
    // Waits until the commit has ended, or has been given up; its result
    // (Kx::EKX_CANCELLED when given up).
    Kx::Result waitForEnd();
    // Gives the commit up: waitForEnd returns at once. The commit runs on
    // unwatched until the engine lets it go.
    void abandon();
    // Takes over engine pointers its giver may not release now (their
    // release would be a command to an engine that does not answer): the
    // commit lets go of them when it ends. False, taking nothing, when it
    // has ended already.
    // Takes all of `pointers` (emptying it) or, when it has ended, none;
    // with `batch`, its end through `owner` is owed too and sent first.
    bool adopt(std::vector<CKxPtr<IKxUnknown>>& pointers, IKxObjectManager* owner = nullptr,
               CKxManageContext* batch = nullptr);

private:
    Kx::Result commit(uint32_t session);
    // Lets go of every engine pointer held, or forgets them when the
    // library they came from is gone.
    void dropPointers();

    CKxPtr<IKxObjectManagerNtf> m_sink;
    Kx::Guid m_storageId;
    Kx::Guid m_objectId;
    std::vector<QKxQueuedOperation> m_operations;
    CKxPtr<IKxObjectManager> m_callersBatch;
    CKxManageContext* m_batch = nullptr;
    std::vector<CKxPtr<IKxUnknown>> m_adopted;
    CKxPtr<IKxObjectManager> m_adoptedOwner;
    CKxManageContext* m_adoptedBatch = nullptr;
    uint64_t m_load = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    // Letting go of its pointers: nothing more is taken over.
    bool m_closing = false;
    bool m_ended = false;
    bool m_abandoned = false;
    Kx::Result m_result = Kx::KX_OK;
};
