/*
 * Carries out the operations queued in a storage session and reports their fate to an optional
 * sink. CommitChanges wraps CommitImpl, which first hands copies and moves bound for a foreign
 * destination to the engine, then runs what is left through the storage's own hooks, has the store
 * write the session, fills added containers with their children and finally settles the identities
 * of the added objects. The session's operation list is the shared state: each stage reads and
 * changes the kind, result and objects of its items, so the stages depend on their order, and the
 * list is cleared last.
 */
#include "KxCommit.h"

#include "KxChildOperation.h"
#include "KxContainer.h"
#include "KxEngineAccess.h"
#include "KxObjectStorageItf.h"
#include "KxString.h"

#include "CKxAutoLock.h"
#include "KxLogger.h"

#include <algorithm>
#include <map>

namespace {

// EnumObjectsBegin options of the listing of a template's children.
constexpr uint32_t kChildrenEnumOptions = 1;
// Steps of the overall progress stay below this until the commit ends.
constexpr double kProgressCeiling = 99.0;

Kx::Guid OidOf(IKxObject* object)
{
    Kx::Guid id;
    object->GetOid(&id);
    return id;
}

} // namespace

// --- CKxChildOperationNotifier ------------------------------------------------------

Kx::Result CKxChildOperationNotifier::InnerQueryInterface(Kx::Guid iid, void** out)
{
    // On the two failure returns *out is left untouched, so a caller must look at the result
    // before it reads the pointer. Both accepted interface ids yield the same IKxObjectManagerNtf
    // pointer, and success adds a reference that the caller has to release.
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (iid != IID_IKxUnknown && iid != IID_IKxObjectManagerNtf)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    *out = static_cast<IKxObjectManagerNtf*>(this);
    m_ref.Add();
    return KX_OK;
}

uint32_t CKxChildOperationNotifier::InnerRelease()
{
    // The new count is kept in a local because m_ref is gone once the object has deleted itself;
    // reading the member for the return value would touch freed memory.
    const uint32_t n = m_ref.Drop();
    if (n == 0)
        delete this;
    return n;
}

Kx::Result CKxChildOperationNotifier::OnCommitAdded(int32_t result, IKxObject* object)
{
    // Failure codes are negative. The exchange succeeds only while the stored value is still 0, so
    // the first failure wins: results 0, -5, -7 leave -5. CopyChildrenOfAddedContainer reads it
    // after the child commit to learn whether a child was lost. The result is forwarded either
    // way, and the outer receiver's answer goes back, so a cancel given there reaches the child
    // commit.
    if (result < 0) {
        int32_t none = 0;
        m_firstFailure.compare_exchange_strong(none, result);
    }
    return Outer ? Outer->OnCommitAdded(result, object) : KX_OK;
}

Kx::Result CKxChildOperationNotifier::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    // Kind 1 is the overall percentage, which CommitImpl starts again at 0 and ends at 100.
    // Forwarded from a nested commit it would throw an outer display at 49 back to 0, so it is
    // swallowed here. Other kinds pass through with their answer.
    if (kind == 1 || !Outer)
        return KX_OK;
    return Outer->OnCommitItemProgress(kind, value, name);
}

// --- CommitChanges ----------------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    // The result covers the commit as a whole. A single item that fails does not have to make it a
    // failure: CommitImpl logs such an item, keeps the code in the item and goes on with the next
    // one.
    const Kx::Result r = Kx::Guard([&] { return CommitImpl(ctx, sink); });
    if (Kx::Failed(r))
        Kx::Logger().AppendText("CommitChanges(): Failed! retVal:").AppendHex(static_cast<uint32_t>(r));
    return r;
}

template <class Base>
Kx::Result CKxContainerObjectT<Base>::CommitImpl(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    if (this->IsClosed())
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->Session)
        return Kx::EKX_INVALID_HANDLE;
    if (this->IsDeviceLockedByOther())
        return Kx::EKX_DEVICE_LOCKED;
    IKxStorageSession* session = ctx->Session;
    CKxStorageSession* inner = nullptr;
    Kx::Result r = session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner));
    if (Kx::Failed(r))
        return r;
    if (!inner)
        return Kx::EKX_INVALID_POINTER;
    // The session gets the receiver only if the sink answers the query. If it does not, the commit
    // still runs and the direct calls on sink below are still made.
    if (sink) {
        CKxPtr<IKxObjectManagerNtf> receiver;
        if (Kx::Succeeded(receiver.QueryFrom(sink)))
            inner->SetManagerNtf(receiver);
    }

    // The step is worked out from the items queued before the external passes: 4 items give 24.75
    // each, shown as 24, 49, 74 and 99. An empty session gets step 0, which avoids a division by
    // zero.
    const size_t n = inner->Operations().size();
    const float step = n ? static_cast<float>(kProgressCeiling / static_cast<double>(n)) : 0.0f;
    float progress = 0.0f;
    // The opening report of 0 percent is also the first chance to cancel, before any operation has
    // been carried out.
    if (sink && sink->OnCommitItemProgress(1, 0, nullptr) == Kx::EKX_CANCELLED)
        return Kx::EKX_CANCELLED;

    Kx::Result result = KX_OK;
    if (n > 0) {
        // Copies run before moves, and moves are not started when the copy pass failed. Both
        // passes divide by n, so they may only be called with a batch that is not empty.
        result = ExternalCopyPass(0, inner, session, sink, n, &progress);
        if (Kx::Succeeded(result))
            result = ExternalCopyPass(1, inner, session, sink, n, &progress);
        if (Kx::Succeeded(result))
            result = KX_OK; // a failing pass ends the commit below
    }

    const bool reporting = sink && (ReportResults || ReportProgress);
    // Results of items that already reached the sink, so that a later
    // change of an item's fate is told too.
    const bool immediateResults = reporting && !DeferResults;
    // The passes set the items they took over to kOperNone. If nothing else is in the list, the
    // lock, the begin and end hooks and the store write are all skipped.
    const bool anyLeft = std::any_of(inner->Operations().begin(), inner->Operations().end(),
                                     [](const auto& item) { return item->Kind() != Kx::kOperNone; });
    if (Kx::Succeeded(result) && anyLeft) {
        CKxAutoLock lock(&this->EnumerationLock());
        if (Kx::Failed(lock.Lock(Kx::kManageLockTimeoutMs)))
            return Kx::EKX_BUSY;
        void* handle = nullptr;
        result = BeginCommit(&handle);
        if (Kx::Succeeded(result)) {
            // The size is read again instead of reusing n, since the list was handed to the
            // external passes in the meantime and may hold a different number of items now.
            const size_t m = inner->Operations().size();
            size_t stopAt = m;
            Kx::Result stopCode = KX_OK;
            bool sentSuccess = false;
            for (size_t i = 0; i < m; ++i) {
                if (this->IsClosed())
                    return Kx::EKX_NOT_INITIALIZED;
                CKxOperItem* item = inner->Operations()[i].get();
                sentSuccess = false;
                if (Kx::IsAbandonedSourceDelete(*item))
                    continue; // its source did not arrive: it stays
                const Kx::Result done = ExecuteCommitItem(handle, item, session);
                item->SetResult(done);
                if (reporting) {
                    // A cancel can come from the operation itself, from the answer to the item's
                    // result or from the answer to the progress report. Once one of them has said
                    // cancel, the remaining calls to the sink are skipped for this item.
                    Kx::Result answer = done == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : KX_OK;
                    if (answer != Kx::EKX_CANCELLED && !DeferResults) {
                        answer = NotifyItemResult(item, sink);
                        sentSuccess = Kx::Succeeded(done);
                    }
                    if (answer != Kx::EKX_CANCELLED && !(item->Flags() & Kx::kOperFlagInternal) && ReportProgress) {
                        // The cap matters when more items run than were counted for the step. With
                        // 3 counted items the step is 33, and a fourth would reach 132; it is held
                        // at 99, so that 100 is only sent at the successful end. Internal items do
                        // not advance the value.
                        progress = std::min(progress + step, static_cast<float>(kProgressCeiling));
                        answer = sink->OnCommitItemProgress(1, static_cast<uint32_t>(progress), nullptr);
                    }
                    if (answer == Kx::EKX_CANCELLED) {
                        stopAt = i;
                        stopCode = Kx::EKX_CANCELLED;
                        break;
                    }
                }
                // An abandoning result ends the loop and becomes the result of the commit, whereas
                // an ordinary failure is only logged below. No correction is sent for the item,
                // because it never counted as a success that must be taken back.
                if (Kx::IsAbandonResult(done)) {
                    stopAt = i;
                    stopCode = done;
                    sentSuccess = false;
                    break;
                }
                if (Kx::Failed(done)) {
                    Kx::Logger log;
                    log.AppendText("CommitChanges(): Operation failed! retVal:")
                        .AppendHex(static_cast<uint32_t>(done))
                        .AppendText(" opertype:")
                        .AppendUInt(item->Kind());
                    CKxPtr<IKxString> name;
                    if (item->Object() && Kx::Succeeded(item->Object()->GetName(name.ResetForOutput())) && name)
                        log.AppendText(" name:").AppendString(name.Get());
                }
            }
            if (stopAt < m) {
                // The item the cancel came at counts as cancelled even though
                // it ran; a receiver already told of its success hears that
                // it did not arrive, so that nothing acts on it (a move
                // deleting its source).
                if (sentSuccess)
                    Resend(inner->Operations()[stopAt].get(), sink, stopCode, false);
                // Everything from the stopping item onwards is neutralised: with 5 items and a
                // stop at index 2, items 2, 3 and 4 get the stop code, lose their object and
                // replacement and become kOperNone. Items 0 and 1 keep their results. The resend
                // above has to come first, while the item still holds its object.
                for (size_t j = stopAt; j < m; ++j) {
                    CKxOperItem* item = inner->Operations()[j].get();
                    item->SetResult(stopCode);
                    item->SetKind(Kx::kOperNone);
                    item->DropObject();
                    item->HoldReplacement(nullptr);
                }
                result = stopCode;
            }
            // EndCommit follows a stopped loop too, so that the handle from BeginCommit is closed.
            // Its failure becomes the result only if nothing went wrong earlier; a cancel or
            // abandon code is not overwritten.
            const Kx::Result e = EndCommit(handle, session, sink);
            if (Kx::Succeeded(result) && Kx::Failed(e))
                result = e;
        }
        // The store also writes after a cancel or an abandoned run, because the items before the
        // stop were carried out and have to be kept. Other failures, such as one from BeginCommit
        // or EndCommit, skip the write.
        if (Kx::Succeeded(result) || result == Kx::EKX_CANCELLED || Kx::IsAbandonResult(result)) {
            CKxPtr<IKxObjectStorage> store;
            if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
                && store) {
                // The states must be recorded before CommitSession, as MarkFailedWrites needs them
                // to tell which items went wrong during the write itself.
                const std::vector<Kx::OperItemState> before = Kx::SnapshotOperations(inner);
                store->CommitSession(session, false);
                // An item the store could not write is a failure, also when
                // its success was told already.
                for (size_t index : Kx::MarkFailedWrites(inner, before)) {
                    CKxOperItem* item = inner->Operations()[index].get();
                    if (immediateResults)
                        Resend(item, sink, static_cast<Kx::Result>(item->Result()), true);
                }
            }
        }
        // Deferred results go out once the store has written the items, so
        // that each carries what became of it.
        if (Kx::Succeeded(result) && sink && DeferResults) {
            for (const auto& item : inner->Operations()) {
                if (NotifyItemResult(item.get(), sink) == Kx::EKX_CANCELLED) {
                    result = Kx::EKX_CANCELLED;
                    break;
                }
            }
        }
    }

    // FinishCommit reads the operation list, so it has to run before the session is cleared below.
    // It comes after the children because it also releases the resources of the containers they
    // were copied into.
    if (Kx::Succeeded(result)) {
        if (CopyChildrenOnAdd && !inner->Operations().empty())
            result = CopyChildrenOfAddedItems(inner, sink, immediateResults || (sink && DeferResults));
        if (Kx::Succeeded(result))
            FinishCommit(session);
    }
    if (sink && Kx::Succeeded(result))
        sink->OnCommitItemProgress(1, 100, nullptr);
    session->Clear();
    return result;
}

template <class Base>
Kx::Result CKxContainerObjectT<Base>::CopyChildrenOfAddedItems(CKxStorageSession* inner, IKxObjectManagerNtf* sink,
                                                               bool resultsSent)
{
    // Works on adds that succeeded, carry a queued Oid and are containers. The children go into
    // the item's replacement, meaning the object as it exists in this storage; if no hook has set
    // one, it is fetched by the object's id and kept for FinishCommit. A true resultsSent implies
    // that there is a sink, which Resend relies on.
    Kx::Result result = KX_OK;
    const size_t m = inner->Operations().size();
    for (size_t i = 0; i < m; ++i) {
        CKxOperItem* item = inner->Operations()[i].get();
        IKxObject* object = item->Object();
        // An add that failed made no container to fill.
        if (item->Kind() != Kx::kOperAdd || item->QueuedOid().IsNull() || !object || item->Result() < 0)
            continue;
        uint32_t cls = 0;
        object->GetClass(&cls);
        if (cls != Kx::kClassContainer)
            continue;
        if (!item->Replacement()) {
            const Kx::Guid id = OidOf(object);
            item->SetTargetId(id);
            CKxPtr<IKxObject> added;
            result = this->GetObject(id, added.ResetForOutput());
            if (Kx::Succeeded(result) && added)
                Kx::CheckResult(item->HoldReplacement(added));
        }
        if (IKxObject* container = item->Replacement()) {
            bool incomplete = false;
            result = CopyChildrenOfAddedContainer(item, container, sink, &incomplete);
            // The container arrived without all of its children: whoever
            // moves it must keep the source.
            if ((incomplete || Kx::Failed(result)) && resultsSent)
                Resend(item, sink, Kx::Failed(result) ? result : Kx::EKX_FAILED, true);
        }
    }
    // Only a full storage or full memory can fail the commit from here. Any other code is turned
    // into KX_OK, since the container itself did arrive and the sink has been told that it is
    // incomplete.
    if (result == Kx::EKX_STORAGE_FULL || result == Kx::EKX_MEMORY_FULL)
        return result;
    return KX_OK;
}

// --- external copy pass -----------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::ExternalCopyPass(uint32_t phase, CKxStorageSession* inner,
                                                       IKxStorageSession* session, IKxObjectManagerNtf* sink,
                                                       size_t batchSize, float* progress)
{
    // Items are grouped by the Oid of their destination, so each destination gets one engine call.
    // The flags of a group are merged: items with flags 1 and 4 are both copied with 5. Taking an
    // item over sets it to kOperNone, which keeps the commit loop from counting it as work left.
    const uint32_t kind = phase == 0 ? Kx::kOperCopy : Kx::kOperMove;
    const bool move = phase == 1;
    std::map<Kx::Guid, CKxExtCopyItem> destinations;
    const size_t present = inner->Operations().size();
    for (size_t i = 0; i < present; ++i) {
        CKxOperItem* item = inner->Operations()[i].get();
        if (item->Kind() != kind)
            continue;
        IKxObject* destination = item->Object();
        if (!destination)
            return Kx::EKX_INVALID_PARAMETER;
        if (!IsForeignDestination(destination))
            continue; // a copy within this storage runs through the hooks
        CKxExtCopyItem& entry = destinations[OidOf(destination)];
        entry.Ids.Add(item->ObjectId());
        entry.Flags |= item->Flags();
        if (!entry.Destination)
            entry.Destination = destination;
        item->SetKind(Kx::kOperNone);
    }
    // Returning before the engine is asked for lets a commit with purely local operations succeed
    // on a storage that offers no IKxEngineAccess.
    if (destinations.empty())
        return KX_OK;
    CKxPtr<IKxEngineAccess> engine;
    Kx::Result result = this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
    if (Kx::Failed(result))
        return result;
    if (!engine)
        return Kx::EKX_INVALID_POINTER;
    for (auto& [destinationId, entry] : destinations) {
        CKxPtr<CKxObjectList> objects(new CKxObjectList());
        const uint32_t count = entry.Ids.GetCount();
        // An object that cannot be fetched does not hold back its group. Its failure is recorded
        // in the session under its id, and the objects that were found are still copied.
        for (uint32_t k = 0; k < count; ++k) {
            Kx::Guid id;
            entry.Ids.GetAt(k, &id);
            CKxPtr<IKxObject> object;
            const Kx::Result found = this->GetObject(id, object.ResetForOutput());
            if (Kx::Succeeded(found) && object) {
                objects->Add(object);
            } else {
                result = Kx::Failed(found) ? found : Kx::EKX_NOT_FOUND;
                session->SetOperationResult(id, result);
            }
        }
        if (objects->GetCount() == 0)
            continue;
        // The engine takes whole percentages: a progress of 49.5 goes in as 49, and 3 objects out
        // of a batch of 8 get a share of 37. The start value is passed by address and read back
        // afterwards, so the next group continues from where the engine left it.
        uint8_t start = static_cast<uint8_t>(static_cast<uint32_t>(*progress));
        const uint8_t share = static_cast<uint8_t>((objects->GetCount() * 100u) / batchSize);
        IKxObject* source = move && PassSourceOnMove ? static_cast<IKxObject*>(this) : nullptr;
        result = engine->CopyObjects(entry.Flags, source, entry.Destination, objects, sink, session, move, &start, share);
        *progress = static_cast<float>(start);
        // After a successful move the queued source deletes stay in the list and run in the commit
        // loop. A failed pass keeps that loop from running, hence the direct deletes here. The
        // flags must equal kOperFlagsMovedSource exactly, so that deletes queued for another
        // reason are not carried out.
        if (Kx::Failed(result) && move) {
            // The sources of the objects that did move go at once, since
            // the commit ends here; a source whose arrival was reported as
            // a failure afterwards stays.
            for (size_t i = 0; i < inner->Operations().size(); ++i) {
                CKxOperItem* item = inner->Operations()[i].get();
                if (item->Kind() != Kx::kOperDelete || item->Flags() != Kx::kOperFlagsMovedSource
                    || Kx::IsAbandonedSourceDelete(*item))
                    continue;
                const Kx::Guid id = item->ObjectId();
                DeleteObject(nullptr, id, Kx::kOperFlagSubtree);
            }
        }
    }
    return result;
}

// --- children of an added container -------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::CopyChildrenOfAddedContainer(CKxOperItem* item, IKxObject* container,
                                                                   IKxObjectManagerNtf* sink, bool* incomplete)
{
    if (incomplete)
        *incomplete = false;
    if (!item || !container || !item->Object())
        return Kx::EKX_INVALID_PARAMETER;
    // The source object may have taken on other ids while it was added, so the queued ones are set
    // for the time of the listing. The previous Sid and Oid are put back at the end, on failure as
    // well.
    IKxObject* source = item->Object();
    Kx::Guid savedSid, savedOid;
    source->GetSid(&savedSid);
    source->GetOid(&savedOid);
    if (!item->QueuedSid().IsNull())
        source->SetSid(item->QueuedSid());
    if (!item->QueuedOid().IsNull())
        source->SetOid(item->QueuedOid());
    if (!item->QueuedPid().IsNull())
        source->SetPid(item->QueuedPid());
    bool lost = false;
    CKxManageContext* ctx = nullptr;
    CKxPtr<IKxObjectManager> manager;
    // A return inside the lambda leaves only the lambda. The code after it therefore still ends
    // the manage context and restores the ids, which is why ctx and manager are declared outside.
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObjectEnumerator> children;
        Kx::Result r = children.QueryFrom(source);
        if (r == Kx::EKX_NOT_SUPPORTED_INTERFACE)
            return KX_OK; // nothing to copy
        if (Kx::Failed(r))
            return r;
        r = manager.QueryFrom(container);
        if (Kx::Failed(r))
            return r;
        // The children are collected first and added only after the enumeration has ended, so the
        // adds cannot disturb a listing still in progress.
        CKxPtr<CKxObjectList> listed(new CKxObjectList());
        CKxEnumContext* enumCtx = nullptr;
        r = children->EnumObjectsBegin(kChildrenEnumOptions, nullptr, nullptr, &enumCtx);
        if (Kx::Failed(r))
            return r;
        uint32_t known = 0;
        children->GetCount(enumCtx, &known);
        // Every position is asked once: an enumerator that keeps failing at
        // one child cannot hold the listing up.
        for (uint32_t asked = 0;; ++asked) {
            CKxPtr<IKxObject> child;
            const Kx::Result next = children->EnumObjectsNext(enumCtx, child.ResetForOutput());
            if (next == Kx::EKX_ALL_LISTED || next == Kx::EKX_INVALID_HANDLE)
                break;
            if (Kx::Failed(next) || !child) {
                lost = true;
                // Leaving with break instead of return makes sure that EnumObjectsEnd is reached.
                // When errors are tolerated, known limits the retries: with 3 known children and
                // an enumerator that always fails, positions 0 to 2 are skipped and position 3
                // ends the loop. Children that do arrive are not limited by the count.
                if (!ContinueOnChildError) {
                    r = Kx::Failed(next) ? next : Kx::EKX_INVALID_POINTER;
                    break;
                }
                if (asked >= known)
                    break;
                continue;
            }
            listed->Add(child);
        }
        children->EnumObjectsEnd(enumCtx);
        if (Kx::Failed(r))
            return r;
        r = manager->ManageObjectsBegin(0, &ctx);
        if (Kx::Failed(r))
            return r;
        const uint32_t n = listed->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            CKxPtr<IKxObject> child;
            listed->GetAt(i, child.ResetForOutput());
            const Kx::Result added = manager->AddObject(ctx, child, item->Flags() | Kx::kOperFlagRestoreIds);
            if (Kx::Failed(added)) {
                lost = true;
                if (!ContinueOnChildError)
                    return added;
            }
        }
        // The commit may return success although single children failed, so its result alone is
        // not enough. The notifier remembers such a failure and passes the messages on to the
        // sink, if there is one.
        CKxPtr<CKxChildOperationNotifier> notifier(new CKxChildOperationNotifier(sink));
        r = manager->CommitChanges(ctx, notifier);
        if (Kx::Failed(notifier->FirstFailure()))
            lost = true;
        return r;
    });
    if (ctx)
        manager->ManageObjectsEnd(ctx);
    source->SetSid(savedSid);
    source->SetOid(savedOid);
    if (incomplete)
        *incomplete = lost || Kx::Failed(r);
    return r;
}

// --- finishing -------------------------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::FinishCommit(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    CKxStorageSession* inner = nullptr;
    const Kx::Result r = session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner));
    if (Kx::Failed(r))
        return r;
    if (!inner)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        for (const auto& item : inner->Operations()) {
            IKxObject* object = item->Object();
            // For a successful add the caller's object is given its final identity. With
            // kOperFlagRestoreIds and both queued ids present, these win; otherwise the ids of the
            // replacement are taken over, leaving out null ones so that they do not wipe a valid
            // id.
            if (item->Kind() == Kx::kOperAdd && item->Result() >= 0 && object) {
                if ((item->Flags() & Kx::kOperFlagRestoreIds) && !item->QueuedSid().IsNull()
                    && !item->QueuedOid().IsNull()) {
                    object->SetSid(item->QueuedSid());
                    object->SetOid(item->QueuedOid());
                    object->SetPid(item->QueuedPid());
                } else if (IKxObject* replacement = item->Replacement()) {
                    Kx::Guid sid, oid;
                    replacement->GetSid(&sid);
                    replacement->GetOid(&oid);
                    if (!sid.IsNull())
                        object->SetSid(sid);
                    if (!oid.IsNull())
                        object->SetOid(oid);
                }
            }
            // Resources are released for every item, whatever its kind or result, and for both the
            // object and its replacement. Objects without IKxObjectInternal are passed over.
            for (IKxObject* held : {object, item->Replacement()}) {
                CKxPtr<IKxObjectInternal> internal;
                if (held && Kx::Succeeded(internal.QueryFrom(held)))
                    internal->ReleaseResources();
            }
        }
        return KX_OK;
    });
}

// The template bodies are defined in this source file only, so other sources depend on the
// instantiations made here. A container with another base needs its own line below, or its calls
// to these members will not link.
#define KX_COMMIT_MEMBERS(C)                                                                                    \
    template Kx::Result C::CommitChanges(CKxManageContext*, IKxObjectManagerNtf*);                             \
    template Kx::Result C::CommitImpl(CKxManageContext*, IKxObjectManagerNtf*);                                \
    template Kx::Result C::CopyChildrenOfAddedItems(CKxStorageSession*, IKxObjectManagerNtf*, bool);           \
    template Kx::Result C::ExternalCopyPass(uint32_t, CKxStorageSession*, IKxStorageSession*,                   \
                                            IKxObjectManagerNtf*, size_t, float*);                             \
    template Kx::Result C::CopyChildrenOfAddedContainer(CKxOperItem*, IKxObject*, IKxObjectManagerNtf*, bool*); \
    template Kx::Result C::FinishCommit(IKxStorageSession*);

KX_COMMIT_MEMBERS(CKxContainerObjectT<CKxEnumObject>)
