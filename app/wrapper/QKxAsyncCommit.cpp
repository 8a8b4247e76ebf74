/*
 * Carries out one batch commit inside a client-library session of its own and publishes the answer
 * to whoever waits for it. replay or commitBatchOf first settles what is committed; run then opens
 * the session, commits, lets go of the engine pointers, closes the session and sets the result.
 * What replay and commitBatchOf store is not guarded by m_lock, so they must be done before run
 * starts. The calls that may come during the run (cancel, abandon, adopt, waitForEnd) meet it only
 * through state under that lock.
 */
#include "QKxAsyncCommit.h"

#include "CKxAPI.h"

#include <utility>

Kx::Result QKxQueuedOperation::queueOn(IKxObjectManager* manager, CKxManageContext* batch) const
{
    switch (kind) {
    case Add:
        return manager->AddObject(batch, object.Get(), options);
    case Update:
        return manager->UpdateObject(batch, object.Get());
    case Delete:
        return manager->DeleteObject(batch, id, options);
    case Recover:
        return manager->RecoverObject(batch, id);
    case Copy:
        return manager->CopyObject(batch, id, object.Get(), options, nullptr);
    case Move:
        return manager->MoveObject(batch, id, object.Get(), options, nullptr);
    }
    // Reached only when kind holds a value outside the enumeration, since each case above returns.
    return Kx::EKX_INVALID_PARAMETER;
}

namespace {

template <class I>
void letGoOf(CKxPtr<I>& pointer, bool stale)
{
    if (stale)
        pointer.Detach(); // its library has been freed: nothing of it may be called
    pointer.Release();
}

} // namespace

QKxAsyncCommit::QKxAsyncCommit(IKxObjectManagerNtf* sink)
    : m_sink(sink), m_load(Kx::CKxAPI::instance().currentLoad())
{
}

QKxAsyncCommit::~QKxAsyncCommit() { dropPointers(); }

void QKxAsyncCommit::replay(const Kx::Guid& storageId, const Kx::Guid& objectId,
                            std::vector<QKxQueuedOperation> operations)
{
    m_storageId = storageId;
    m_objectId = objectId;
    m_operations = std::move(operations);
}

// commit looks at this batch first, so it takes precedence over anything given to replay. It is
// committed but not ended there: ending it stays with the caller, unless adopt hands that over.
void QKxAsyncCommit::commitBatchOf(IKxObjectManager* manager, CKxManageContext* batch)
{
    m_callersBatch = manager;
    m_batch = batch;
}

void QKxAsyncCommit::dropPointers()
{
    std::vector<CKxPtr<IKxUnknown>> adopted;
    CKxPtr<IKxObjectManager> owner;
    CKxManageContext* batch = nullptr;
    {
        // Only the moving out happens under the lock. The releases below can be commands to the
        // engine, and holding m_lock through them would block cancel, abandon and adopt. A second
        // call, as from the destructor after run, finds nothing left.
        std::lock_guard<std::mutex> lock(m_lock);
        adopted.swap(m_adopted);
        owner = std::move(m_adoptedOwner);
        batch = std::exchange(m_adoptedBatch, nullptr);
    }
    // A different load number means the library was unloaded since the constructor ran, even if it
    // has been loaded again.
    const bool stale = m_load != Kx::CKxAPI::instance().currentLoad();
    // The batch its giver could not end (the engine did not answer then).
    if (!stale && owner.IsValid() && batch != nullptr)
        Kx::IgnoreResult(owner->ManageObjectsEnd(batch)); // given up either way; only the end is owed
    letGoOf(owner, stale);
    const auto letGo = [stale](auto& pointer) { letGoOf(pointer, stale); };
    for (QKxQueuedOperation& operation : m_operations)
        letGo(operation.object);
    m_operations.clear();
    letGo(m_callersBatch);
    for (CKxPtr<IKxUnknown>& pointer : adopted)
        letGo(pointer);
}

Kx::Result QKxAsyncCommit::commit(uint32_t session)
{
    if (m_callersBatch.IsValid())
        return m_callersBatch->CommitChanges(m_batch, m_sink.Get());
    // The container as this session sees it: the manager asked of it sends
    // every command on this session's own pipe.
    CKxPtr<IKxObject> container;
    Kx::Result r = Kx::CKxAPI::instance().GetObject(session, m_storageId, m_objectId, container.ResetForOutput());
    CKxPtr<IKxObjectManager> manager;
    if (Kx::Succeeded(r))
        r = manager.QueryFrom(container.Get());
    // A query that succeeds but yields no pointer becomes a failure here, because manager is
    // dereferenced next.
    if (Kx::Succeeded(r) && !manager.IsValid())
        r = Kx::EKX_NOT_SUPPORTED_INTERFACE;
    CKxManageContext* batch = nullptr;
    if (Kx::Succeeded(r))
        r = manager->ManageObjectsBegin(0, &batch);
    if (Kx::Failed(r))
        return r;
    // The engine took each of them once already, on the caller's batch.
    for (const QKxQueuedOperation& operation : m_operations) {
        r = operation.queueOn(manager.Get(), batch);
        // One refusal gives up the whole batch: if the third of five operations is refused, the
        // last two are not queued, nothing is committed, and that refusal is the answer.
        if (Kx::Failed(r))
            break;
    }
    if (Kx::Succeeded(r))
        r = manager->CommitChanges(batch, m_sink.Get());
    Kx::IgnoreResult(manager->ManageObjectsEnd(batch)); // given up either way; the commit's answer stands
    return r;
}

void QKxAsyncCommit::run()
{
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    uint32_t session = 0;
    Kx::Result r = api.Initialize(&session);
    if (Kx::Failed(r)) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    } else {
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            cancelled = m_cancelled;
        }
        r = cancelled ? Kx::EKX_CANCELLED : commit(session);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set before dropPointers empties m_adopted, so that adopt cannot add a pointer
            // afterwards that would outlive the session.
            m_closing = true;
        }
        // Let go of while the session keeps the library loaded.
        dropPointers();
        const Kx::Result closed = api.Terminate(session, 0);
        // A failure to close the session is reported only when the commit itself succeeded.
        if (Kx::Succeeded(r) && Kx::Failed(closed))
            r = closed;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_result = r;
    m_ended = true;
    m_changed.notify_all();
}

void QKxAsyncCommit::cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled = true;
}

Kx::Result QKxAsyncCommit::waitForEnd()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_ended || m_abandoned; });
    // When the commit has both ended and been abandoned, its real result wins.
    return m_ended ? m_result : Kx::EKX_CANCELLED;
}

void QKxAsyncCommit::abandon()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_abandoned = true;
    m_changed.notify_all();
}

bool QKxAsyncCommit::adopt(std::vector<CKxPtr<IKxUnknown>>& pointers, IKxObjectManager* owner,
                           CKxManageContext* batch)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closing || m_ended)
        return false;
    if (owner != nullptr && batch != nullptr) {
        m_adoptedOwner = owner;
        m_adoptedBatch = batch;
    }
    for (CKxPtr<IKxUnknown>& pointer : pointers)
        m_adopted.push_back(std::move(pointer));
    pointers.clear();
    return true;
}
