#include "KxCommit.h"
#include "KxHeaderIds.h"

#include "KxChildOperation.h"
#include "KxContainer.h"
#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageItf.h"
#include "KxSharedCount.h"
#include "KxStorageSession.h"
#include "KxString.h"

#include "CKxAutoLock.h"
#include "KxLogger.h"

#include <algorithm>
#include <atomic>
#include <map>

using Kx::OidOf;

namespace {

// EnumObjectsBegin options of the listing of a template's children.
constexpr uint32_t kChildrenEnumOptions = 1;
// Steps of the overall progress stay below this until the commit ends.
constexpr double kProgressCeiling = 99.0;

// Mark of an item that ran in a commit whose store write failed: the next
// commit of the context writes it without running it again.
constexpr uint8_t kMarkRanUnstored = 1;

// The three answers after which a commit gives up the items that follow.
bool IsAbandonResult(Kx::Result r)
{
    return r == Kx::EKX_STORAGE_FULL || r == Kx::EKX_MEMORY_FULL || r == Kx::EKX_CONNECTION_LOST;
}

// The internal delete of a moved source whose arrival was reported as a
// failure afterwards (its result already negative): it must not run.
bool IsAbandonedSourceDelete(const CKxOperItem& item)
{
    return item.Kind() == Kx::kOperDelete && item.Flags() == Kx::kOperFlagsMovedSource && item.Result() < 0;
}

// One destination in another storage; the objects go there through the
// engine's copy service.
class CKxExtCopyItem {
public:
    CKxExtCopyItem() = default;
    virtual ~CKxExtCopyItem() = default;
    CKxExtCopyItem(const CKxExtCopyItem& other) : Destination(other.Destination), Ids(other.Ids), Flags(other.Flags) {}
    CKxExtCopyItem& operator=(const CKxExtCopyItem& other)
    {
        Destination = other.Destination;
        Ids = other.Ids;
        Flags = other.Flags;
        return *this;
    }

    CKxPtr<IKxObject> Destination; // from the first item that named it
    CKxGuidList Ids;               // in queue order, duplicates kept
    uint32_t Flags = 0;            // the flags of every item taken over, or-ed
};

// Passes up the objects a nested copy of children adds and the transfer
// progress of their content, but not the nested commit's own percentage.
class CKxChildOperationNotifier : public CKxCountedT<Kx::SharedRefCount, Kx::NoBase, IKxObjectManagerNtf> {
public:
    explicit CKxChildOperationNotifier(IKxObjectManagerNtf* outer) : Outer(outer) {}
    CKxChildOperationNotifier(const CKxChildOperationNotifier&) = delete;
    CKxChildOperationNotifier& operator=(const CKxChildOperationNotifier&) = delete;

    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;

    // The first failure an add reported (0: none), so that the copy of the
    // children knows that one did not come across.
    Kx::Result FirstFailure() const { return static_cast<Kx::Result>(m_firstFailure.load()); }

    CKxPtr<IKxObjectManagerNtf> Outer;

private:
    ~CKxChildOperationNotifier() override = default;

    std::atomic<int32_t> m_firstFailure{0};
};

// --- CKxChildOperationNotifier ------------------------------------------------------

Kx::Result CKxChildOperationNotifier::OnCommitAdded(int32_t result, IKxObject* object)
{
    if (result < 0) {
        int32_t none = 0;
        m_firstFailure.compare_exchange_strong(none, result);
    }
    return Outer ? Outer->OnCommitAdded(result, object) : Kx::KX_OK;
}

Kx::Result CKxChildOperationNotifier::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    if (kind == 1 || !Outer)
        return Kx::KX_OK;
    return Outer->OnCommitItemProgress(kind, value, name);
}

} // namespace

// --- CommitChanges ----------------------------------------------------------------------

Kx::Result CKxCommit::Run(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    const Kx::Result r = Kx::Guard([&] { return RunBatch(ctx, sink); });
    if (Kx::Failed(r))
        Kx::Logger().AppendText("CommitChanges(): Failed! retVal:").AppendHex(static_cast<uint32_t>(r));
    return r;
}

Kx::Result CKxCommit::RunBatch(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    if (m_container.IsClosed())
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->Session)
        return Kx::EKX_INVALID_HANDLE;
    if (m_container.IsDeviceLockedByOther())
        return Kx::EKX_DEVICE_LOCKED;
    IKxStorageSession* session = ctx->Session;
    IKxSessionQueue* const queue = Kx::SessionQueueOf(session);
    if (!queue)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    if (sink) {
        CKxPtr<IKxObjectManagerNtf> receiver;
        if (Kx::Succeeded(receiver.QueryFrom(sink)))
            queue->SetManagerNtf(receiver);
    }

    const size_t n = queue->Operations().size();
    BatchProgress progress;
    progress.step = n ? static_cast<float>(kProgressCeiling / static_cast<double>(n)) : 0.0f;
    if (sink && sink->OnCommitItemProgress(1, 0, nullptr) == Kx::EKX_CANCELLED)
        return Kx::EKX_CANCELLED;

    Kx::Result result = Kx::KX_OK;
    // The store's answer to the write of the session (success until tried).
    Kx::Result stored = Kx::KX_OK;
    if (n > 0) {
        result = ExternalCopyPass(0, queue, session, sink, n, &progress.percent);
        if (Kx::Succeeded(result))
            result = ExternalCopyPass(1, queue, session, sink, n, &progress.percent);
        if (Kx::Succeeded(result))
            result = Kx::KX_OK; // a failing pass ends the commit below
    }

    progress.reporting = sink && (m_container.ReportResults || m_container.ReportProgress);
    // Results of items that already reached the sink, so that a later
    // change of an item's fate is told too.
    const bool immediateResults = progress.reporting && !m_container.DeferResults;
    const bool anyLeft = std::any_of(queue->Operations().begin(), queue->Operations().end(),
                                     [](const auto& item) { return item->Kind() != Kx::kOperNone; })
                         || !queue->Resources().empty();
    if (Kx::Succeeded(result) && anyLeft) {
        CKxAutoLock lock(&m_container.EnumerationLock());
        if (Kx::Failed(lock.Lock(Kx::kManageLockTimeoutMs)))
            return Kx::EKX_BUSY;
        void* handle = nullptr;
        result = m_container.BeginCommit(&handle);
        if (Kx::Succeeded(result)) {
            bool closed = false;
            const Kx::Result stopCode = RunItems(handle, queue, session, sink, progress, &closed);
            if (closed)
                return Kx::EKX_NOT_INITIALIZED;
            if (Kx::Failed(stopCode))
                result = stopCode;
            const Kx::Result e = m_container.EndCommit(handle, session, sink);
            if (Kx::Succeeded(result) && Kx::Failed(e))
                result = e;
        }
        if (Kx::Succeeded(result) || result == Kx::EKX_CANCELLED || IsAbandonResult(result)) {
            stored = StoreBatch(queue, session, sink, immediateResults);
            if (Kx::Failed(stored) && Kx::Succeeded(result))
                result = stored;
        }
        if ((Kx::Succeeded(result) || Kx::Failed(stored)) && sink && m_container.DeferResults) {
            if (SendDeferredResults(queue, sink, stored) == Kx::EKX_CANCELLED && Kx::Succeeded(result))
                result = Kx::EKX_CANCELLED;
        }
    }

    if (Kx::Succeeded(result)) {
        if (m_container.CopyChildrenOnAdd && !queue->Operations().empty())
            result = CopyChildrenOfAddedItems(queue, sink, immediateResults || (sink && m_container.DeferResults));
        if (Kx::Succeeded(result))
            Kx::IgnoreResult(FinishCommit(session)); // the items are stored: handing ids back does not undo that
    }
    if (sink && Kx::Succeeded(result))
        Kx::IgnoreResult(sink->OnCommitItemProgress(1, 100, nullptr)); // the commit is over: a cancel changes nothing
    // A batch the store did not take stays for the next commit of the
    // context; of any other batch only the content the store could not
    // write stays queued for another try.
    if (Kx::Succeeded(stored)) {
        auto unwritten = std::move(queue->Resources());
        queue->Resources().clear();
        Kx::IgnoreResult(session->Clear()); // emptying the queues cannot fail
        queue->Resources() = std::move(unwritten);
    }
    return result;
}

Kx::Result CKxCommit::RunItems(void* handle, IKxSessionQueue* queue, IKxStorageSession* session,
                               IKxObjectManagerNtf* sink, BatchProgress& progress, bool* closed)
{
    KX_ASSERT_HELD(m_container.EnumerationLock(), "the commit runs its items under the enumeration lock");
    const size_t m = queue->Operations().size();
    for (size_t i = 0; i < m; ++i) {
        if (m_container.IsClosed()) {
            *closed = true;
            return Kx::EKX_NOT_INITIALIZED;
        }
        CKxOperItem* item = queue->Operations()[i].get();
        if (IsAbandonedSourceDelete(*item))
            continue; // its source did not arrive: it stays
        // An item that ran before a store write failed is not run
        // again: only its write is still owed.
        const Kx::Result done = item->Mark() == kMarkRanUnstored ? static_cast<Kx::Result>(item->Result())
                                                                 : m_container.ExecuteCommitItem(handle, item, session);
        item->SetResult(done);
        if (progress.reporting && ReportItemRan(item, done, sink, progress) == Kx::EKX_CANCELLED) {
            // A cancel heard once the item was carried out stops the items
            // after it: the item is in place, so it counts as done (stored
            // and reported so), never as cancelled while it stays.
            CancelItemsFrom(queue, Kx::Succeeded(done) ? i + 1 : i, m, Kx::EKX_CANCELLED);
            return Kx::EKX_CANCELLED;
        }
        if (IsAbandonResult(done)) {
            CancelItemsFrom(queue, i, m, done);
            return done;
        }
        if (Kx::Failed(done))
            LogFailedItem(item, done);
    }
    return Kx::KX_OK;
}

Kx::Result CKxCommit::ReportItemRan(CKxOperItem* item, Kx::Result done, IKxObjectManagerNtf* sink,
                                    BatchProgress& progress)
{
    Kx::Result answer = done == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : Kx::KX_OK;
    if (answer != Kx::EKX_CANCELLED && !m_container.DeferResults)
        answer = m_container.NotifyItemResult(item, sink);
    if (answer != Kx::EKX_CANCELLED && !(item->Flags() & Kx::kOperFlagInternal) && m_container.ReportProgress) {
        progress.percent = std::min(progress.percent + progress.step, static_cast<float>(kProgressCeiling));
        answer = sink->OnCommitItemProgress(1, static_cast<uint32_t>(progress.percent), nullptr);
    }
    return answer;
}

void CKxCommit::CancelItemsFrom(IKxSessionQueue* queue, size_t from, size_t end, Kx::Result code)
{
    for (size_t j = from; j < end; ++j) {
        CKxOperItem* item = queue->Operations()[j].get();
        if (item->Mark() == kMarkRanUnstored)
            continue;
        item->SetResult(code);
        item->SetKind(Kx::kOperNone);
        item->DropObject();
        Kx::IgnoreResult(item->HoldReplacement(nullptr)); // letting go cannot fail
    }
}

void CKxCommit::LogFailedItem(CKxOperItem* item, Kx::Result done)
{
    Kx::Logger log;
    log.AppendText("CommitChanges(): Operation failed! retVal:")
        .AppendHex(static_cast<uint32_t>(done))
        .AppendText(" opertype:")
        .AppendUInt(item->Kind());
    CKxPtr<IKxString> name;
    if (item->Object() && Kx::Succeeded(item->Object()->GetName(name.ResetForOutput())) && name)
        log.AppendText(" name:").AppendString(name.Get());
}

Kx::Result CKxCommit::StoreBatch(IKxSessionQueue* queue, IKxStorageSession* session, IKxObjectManagerNtf* sink,
                                 bool immediateResults)
{
    CKxPtr<IKxObjectStorage> store;
    Kx::Result stored = m_container.GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
    if (Kx::Succeeded(stored) && !store)
        stored = Kx::EKX_INVALID_POINTER;
    const std::vector<Kx::OperItemState> before = Kx::SnapshotOperations(queue);
    if (Kx::Succeeded(stored))
        stored = store->CommitSession(session, false);
    if (Kx::Failed(stored)) {
        // Nothing of the batch reached the store. The items that ran keep
        // their results and are written by the next commit of this
        // context, without running again; a receiver already told of a
        // success hears that it did not arrive.
        for (const auto& item : queue->Operations()) {
            if (item->Kind() == Kx::kOperNone)
                continue;
            item->SetMark(kMarkRanUnstored);
            if (immediateResults && item->Result() >= 0)
                Kx::IgnoreResult(m_container.Resend(item.get(), sink, stored, true)); // the commit fails anyway
        }
    } else {
        // An item the store could not write is a failure, also when its
        // success was told already.
        for (size_t index : Kx::MarkFailedWrites(queue, before)) {
            CKxOperItem* item = queue->Operations()[index].get();
            if (immediateResults)
                // A correction after the loop: the answer changes nothing.
                Kx::IgnoreResult(m_container.Resend(item, sink, static_cast<Kx::Result>(item->Result()), true));
        }
    }
    return stored;
}

Kx::Result CKxCommit::SendDeferredResults(IKxSessionQueue* queue, IKxObjectManagerNtf* sink, Kx::Result stored)
{
    for (const auto& item : queue->Operations()) {
        const bool unstored = Kx::Failed(stored) && item->Result() >= 0 && item->Kind() != Kx::kOperNone;
        const Kx::Result answer = unstored ? m_container.Resend(item.get(), sink, stored, true)
                                           : m_container.NotifyItemResult(item.get(), sink);
        if (answer == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;
    }
    return Kx::KX_OK;
}

Kx::Result CKxCommit::CopyChildrenOfAddedItems(IKxSessionQueue* queue, IKxObjectManagerNtf* sink, bool resultsSent)
{
    Kx::Result result = Kx::KX_OK;
    const size_t m = queue->Operations().size();
    for (size_t i = 0; i < m; ++i) {
        CKxOperItem* item = queue->Operations()[i].get();
        IKxObject* object = item->Object();
        // An add that failed made no container to fill.
        if (item->Kind() != Kx::kOperAdd || item->QueuedOid().IsNull() || !object || item->Result() < 0)
            continue;
        uint32_t cls = 0;
        cls = Kx::ClassOf(object, cls);
        if (cls != Kx::kClassContainer)
            continue;
        if (!item->Replacement()) {
            const Kx::Guid id = OidOf(object);
            item->SetTargetId(id);
            CKxPtr<IKxObject> added;
            result = m_container.GetObject(id, added.ResetForOutput());
            if (Kx::Succeeded(result) && added)
                Kx::CheckResult(item->HoldReplacement(added));
        }
        if (IKxObject* container = item->Replacement()) {
            bool incomplete = false;
            result = CopyChildrenOfAddedContainer(item, container, sink, m_container.ContinueOnChildError, &incomplete);
            // The container arrived without all of its children: whoever
            // moves it must keep the source.
            if ((incomplete || Kx::Failed(result)) && resultsSent)
                // A correction after the batch: the answer changes nothing.
                Kx::IgnoreResult(m_container.Resend(item, sink, Kx::Failed(result) ? result : Kx::EKX_FAILED, true));
        }
    }
    if (result == Kx::EKX_STORAGE_FULL || result == Kx::EKX_MEMORY_FULL)
        return result;
    return Kx::KX_OK;
}

// --- external copy pass -----------------------------------------------------------------

Kx::Result CKxCommit::ExternalCopyPass(uint32_t phase, IKxSessionQueue* queue, IKxStorageSession* session,
                                       IKxObjectManagerNtf* sink, size_t batchSize, float* progress)
{
    const uint32_t kind = phase == 0 ? Kx::kOperCopy : Kx::kOperMove;
    const bool move = phase == 1;
    std::map<Kx::Guid, CKxExtCopyItem> destinations;
    const size_t present = queue->Operations().size();
    for (size_t i = 0; i < present; ++i) {
        CKxOperItem* item = queue->Operations()[i].get();
        if (item->Kind() != kind)
            continue;
        IKxObject* destination = item->Object();
        if (!destination)
            return Kx::EKX_INVALID_PARAMETER;
        if (!m_container.IsForeignDestination(destination))
            continue; // a copy within this storage runs through the hooks
        CKxExtCopyItem& entry = destinations[OidOf(destination)];
        Kx::CheckResult(entry.Ids.Add(item->ObjectId()));
        entry.Flags |= item->Flags();
        if (!entry.Destination)
            entry.Destination = destination;
        item->SetKind(Kx::kOperNone);
    }
    if (destinations.empty())
        return Kx::KX_OK;
    CKxPtr<IKxEngineAccess> engine;
    Kx::Result result =
        m_container.GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
    if (Kx::Failed(result))
        return result;
    if (!engine)
        return Kx::EKX_INVALID_POINTER;
    // A destination that failed is not masked by a later one that succeeded.
    Kx::Result firstFailure = Kx::KX_OK;
    for (auto& [destinationId, entry] : destinations) {
        if (Kx::Failed(result) && Kx::Succeeded(firstFailure))
            firstFailure = result;
        result = Kx::KX_OK;
        CKxPtr<CKxObjectList> objects(new CKxObjectList());
        const uint32_t count = entry.Ids.GetCount();
        for (uint32_t k = 0; k < count; ++k) {
            Kx::Guid id;
            if (Kx::Failed(entry.Ids.GetAt(k, &id)))
                break; // within the count: not reached
            CKxPtr<IKxObject> object;
            const Kx::Result found = m_container.GetObject(id, object.ResetForOutput());
            if (Kx::Succeeded(found) && object) {
                Kx::CheckResult(objects->Add(object));
            } else {
                result = Kx::Failed(found) ? found : Kx::EKX_NOT_FOUND;
                // No queued item may name the id any more (the pass took
                // them over): the lookup's failure is the entry's result.
                Kx::IgnoreResult(session->SetOperationResult(id, result));
            }
        }
        if (objects->GetCount() == 0)
            continue;
        uint8_t start = static_cast<uint8_t>(static_cast<uint32_t>(*progress));
        const uint8_t share = static_cast<uint8_t>((objects->GetCount() * 100u) / batchSize);
        IKxObject* source = move && m_container.PassSourceOnMove ? static_cast<IKxObject*>(&m_container) : nullptr;
        result = engine->CopyObjects(entry.Flags, source, entry.Destination, objects, sink, session, move, &start, share);
        *progress = static_cast<float>(start);
    }
    if (Kx::Failed(result) && Kx::Succeeded(firstFailure))
        firstFailure = result;
    if (Kx::Failed(firstFailure) && move) {
        // The commit ends here: the sources of the objects that did move go
        // at once, whichever destination they went to; a source whose
        // arrival was reported as a failure afterwards stays.
        for (size_t i = 0; i < queue->Operations().size(); ++i) {
            CKxOperItem* item = queue->Operations()[i].get();
            if (item->Kind() != Kx::kOperDelete || item->Flags() != Kx::kOperFlagsMovedSource
                || IsAbandonedSourceDelete(*item))
                continue;
            const Kx::Guid id = item->ObjectId();
            const Kx::Result deleted = m_container.DeleteObject(nullptr, id, Kx::kOperFlagSubtree);
            // Carried out: the item is done with, so that nothing runs it a
            // second time. A delete that failed keeps its source and says so.
            if (Kx::Succeeded(deleted))
                item->SetKind(Kx::kOperNone);
            else
                item->SetResult(deleted);
        }
    }
    return Kx::Failed(firstFailure) ? firstFailure : result;
}

// --- children of an added container -------------------------------------------------------

Kx::Result CKxCommit::CopyChildrenOfAddedContainer(CKxOperItem* item, IKxObject* container, IKxObjectManagerNtf* sink,
                                                   bool continueOnChildError, bool* incomplete)
{
    if (incomplete)
        *incomplete = false;
    if (!item || !container || !item->Object())
        return Kx::EKX_INVALID_PARAMETER;
    IKxObject* source = item->Object();
    Kx::Guid savedSid, savedOid;
    savedSid = Kx::SidOf(source);
    savedOid = Kx::OidOf(source);
    if (!item->QueuedSid().IsNull())
        Kx::PutSid(source, item->QueuedSid());
    if (!item->QueuedOid().IsNull())
        Kx::PutOid(source, item->QueuedOid());
    if (!item->QueuedPid().IsNull())
        Kx::PutPid(source, item->QueuedPid());
    bool lost = false;
    CKxManageContext* ctx = nullptr;
    CKxPtr<IKxObjectManager> manager;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObjectEnumerator> children;
        Kx::Result r = children.QueryFrom(source);
        if (r == Kx::EKX_NOT_SUPPORTED_INTERFACE)
            return Kx::KX_OK; // nothing to copy
        if (Kx::Failed(r))
            return r;
        r = manager.QueryFrom(container);
        if (Kx::Failed(r))
            return r;
        CKxPtr<CKxObjectList> listed(new CKxObjectList());
        CKxEnumContext* enumCtx = nullptr;
        r = children->EnumObjectsBegin(kChildrenEnumOptions, nullptr, nullptr, &enumCtx);
        if (Kx::Failed(r))
            return r;
        uint32_t known = 0;
        if (Kx::Failed(children->GetCount(enumCtx, &known)))
            known = 0; // a failing child then ends the listing at once
        // Every position is asked once: an enumerator that keeps failing at
        // one child cannot hold the listing up.
        for (uint32_t asked = 0;; ++asked) {
            CKxPtr<IKxObject> child;
            const Kx::Result next = children->EnumObjectsNext(enumCtx, child.ResetForOutput());
            if (next == Kx::EKX_ALL_LISTED || next == Kx::EKX_INVALID_HANDLE)
                break;
            if (Kx::Failed(next) || !child) {
                lost = true;
                if (!continueOnChildError) {
                    r = Kx::Failed(next) ? next : Kx::EKX_INVALID_POINTER;
                    break;
                }
                if (asked >= known)
                    break;
                continue;
            }
            Kx::CheckResult(listed->Add(child));
        }
        Kx::IgnoreResult(children->EnumObjectsEnd(enumCtx)); // the children are listed: closing loses nothing
        if (Kx::Failed(r))
            return r;
        r = manager->ManageObjectsBegin(0, &ctx);
        if (Kx::Failed(r))
            return r;
        const uint32_t n = listed->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            CKxPtr<IKxObject> child;
            Kx::CheckResult(listed->GetAt(i, child.ResetForOutput())); // within the count
            const Kx::Result added = manager->AddObject(ctx, child, item->Flags() | Kx::kOperFlagRestoreIds);
            if (Kx::Failed(added)) {
                lost = true;
                if (!continueOnChildError)
                    return added;
            }
        }
        CKxPtr<CKxChildOperationNotifier> notifier(new CKxChildOperationNotifier(sink));
        r = manager->CommitChanges(ctx, notifier);
        if (Kx::Failed(notifier->FirstFailure()))
            lost = true;
        return r;
    });
    if (ctx)
        Kx::IgnoreResult(manager->ManageObjectsEnd(ctx)); // the nested commit has answered already
    Kx::PutSid(source, savedSid);
    Kx::PutOid(source, savedOid);
    if (incomplete)
        *incomplete = lost || Kx::Failed(r);
    return r;
}

// --- finishing -------------------------------------------------------------------------------

Kx::Result CKxCommit::FinishCommit(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    IKxSessionQueue* const queue = Kx::SessionQueueOf(session);
    if (!queue)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    return Kx::Guard([&] {
        for (const auto& item : queue->Operations()) {
            IKxObject* object = item->Object();
            if (item->Kind() == Kx::kOperAdd && item->Result() >= 0 && object) {
                if ((item->Flags() & Kx::kOperFlagRestoreIds) && !item->QueuedSid().IsNull()
                    && !item->QueuedOid().IsNull()) {
                    Kx::PutSid(object, item->QueuedSid());
                    Kx::PutOid(object, item->QueuedOid());
                    Kx::PutPid(object, item->QueuedPid());
                } else if (IKxObject* replacement = item->Replacement()) {
                    Kx::Guid sid, oid;
                    sid = Kx::SidOf(replacement);
                    oid = Kx::OidOf(replacement);
                    if (!sid.IsNull())
                        Kx::PutSid(object, sid);
                    if (!oid.IsNull())
                        Kx::PutOid(object, oid);
                }
            }
            for (IKxObject* held : {object, item->Replacement()}) {
                CKxPtr<IKxObjectInternal> internal;
                if (held && Kx::Succeeded(internal.QueryFrom(held)))
                    Kx::IgnoreResult(internal->ReleaseResources()); // the content is stored; this frees memory
            }
        }
        return Kx::KX_OK;
    });
}
