/*
 * Runs a container's child operations: add, update, delete, copy and move. ExecuteOperation runs
 * one item at once: under the enumeration lock it opens a manage session, and RunImmediate queues
 * the item there, puts ExecuteCommitItem between BeginCommit and EndCommit and then has the store
 * write the session. ExecuteCommitItem tries the method for the item's kind and turns to
 * ApplyOperation when the answer is EKX_NOT_IMPLEMENTED. The outcome travels on the CKxOperItem as
 * flags, replacement object, target id and result, and NotifyItemResult reports it to a receiver
 * from there.
 */
#include "KxChildOperation.h"
#include "KxHeaderIds.h"

#include "KxCommit.h"
#include "KxContainer.h"
#include "KxEngineAccess.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectStorage.h"
#include "KxObjectStorageItf.h"
#include "KxResStream.h"
#include "KxStorageSession.h"
#include "KxStream.h"
#include "KxVariant.h"

#include "CKxAutoLock.h"

#include <algorithm>

using Kx::OidOf;

namespace {

// Modes and scopes of the resource calls: read, write; the object's database
// resources and its own buffered manager.
constexpr uint32_t kStreamRead = 1;
constexpr uint32_t kStreamWrite = 2;
// WriteResource reads pending content under this scope, and CommitResources deletes under it after
// deleting under kScopeOwn.
constexpr uint8_t kScopeDatabase = 1;
// The destination scope: WriteResource creates, opens and writes under it the resources that do
// not go to the session.
constexpr uint8_t kScopeOwn = 2;
// GetResourceIds kinds: held pending in the own manager, deleted through it,
// declared and listed.
constexpr uint32_t kResourcesPending = 2;
constexpr uint32_t kResourcesDeleted = 3;
constexpr uint32_t kResourcesListed = 4;
constexpr uint32_t kResourceFlushMs = 10000;
// Bytes moved per read and write when content is copied between streams.
constexpr uint32_t kCopyChunk = 1u << 20;
// EnumObjectsBegin options of a subtree delete: refresh, snapshot, drop
// modified times.
constexpr uint32_t kTreeEnumOptions = 7;


// Reads the whole stream into memory: content a session queues (at most
// what an in-memory resource may hold).
Kx::Result ReadAll(IKxResStream* stream, uint64_t size, std::vector<uint8_t>* out)
{
    // Checked before the resize, so that an oversized stream is refused without allocating for it.
    if (size > Kx::kMaxLoadBytes)
        return Kx::EKX_OUT_OF_RANGE;
    out->resize(static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        // The remainder is taken in 64 bits and capped at 1 MiB before it is narrowed, so the cast
        // loses nothing. A size of 2,500,000 is read in steps of 1,048,576, 1,048,576 and 402,848
        // when each read is filled.
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, kCopyChunk));
        const Kx::Result r = stream->Read(&len, out->data() + done, 0);
        if (Kx::Failed(r))
            return r;
        // A read that succeeds with no bytes would leave done where it is and the loop would never
        // end, so it is answered as a stream shorter than its stated size.
        if (len == 0)
            return Kx::EKX_NO_MORE_DATA;
        // Advances by what was really read, so a short read is continued at the right offset.
        done += len;
    }
    return Kx::KX_OK;
}

// Copies `size` bytes from `from` to `to` one chunk at a time: content of
// any size passes without being held whole in memory.
Kx::Result CopyContent(IKxResStream* from, IKxResStream* to, uint64_t size)
{
    // No larger than the content, so a small resource does not cost a whole chunk. For size 0 the
    // buffer is empty and the loop does not run.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
    uint64_t done = 0;
    while (done < size) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, kCopyChunk));
        Kx::Result r = from->Read(&len, chunk.data(), 0);
        if (Kx::Failed(r))
            return r;
        if (len == 0)
            return Kx::EKX_NO_MORE_DATA; // the source ended before its size
        // A copy goes to Write, because the call may overwrite the count and len is still needed
        // for the comparison and the advance.
        uint32_t wrote = len;
        r = to->Write(&wrote, chunk.data());
        if (Kx::Failed(r))
            return r;
        if (wrote != len)
            return Kx::EKX_FAILED; // a short write would leave a hole
        done += len;
    }
    return Kx::KX_OK;
}

} // namespace

namespace Kx {

// Records kind and result of the queued items in queue order, just before the store writes them.
// MarkFailedWrites pairs the entries by position, so nothing may be added, removed or reordered in
// between.
std::vector<OperItemState> SnapshotOperations(IKxSessionQueue* queue)
{
    std::vector<OperItemState> states;
    states.reserve(queue->Operations().size());
    for (const auto& item : queue->Operations())
        states.push_back({item->Kind(), item->Result()});
    return states;
}

// Compares the queue after the store's write with the snapshot and gives back the positions of the
// items the store could not write. Those items get their former kind back and a negative result,
// so that they can be reported as the operation they were.
std::vector<size_t> MarkFailedWrites(IKxSessionQueue* queue, const std::vector<OperItemState>& before)
{
    std::vector<size_t> failed;
    auto& items = queue->Operations();
    // With differing lengths the positions no longer pair up, so no item is touched and the list
    // is empty.
    if (items.size() != before.size())
        return failed;
    for (size_t i = 0; i < items.size(); ++i) {
        const OperItemState& was = before[i];
        CKxOperItem& item = *items[i];
        // Items that were no write to begin with, or had already failed before the store was
        // asked, are not counted as failures of the store.
        if (was.kind == kOperNone || was.kind == kOperReference || was.result < 0)
            continue;
        // An item that kept a kind and a non-negative result was written.
        if (item.Kind() != kOperNone && item.Result() >= 0)
            continue;
        // The store's own code wins. An update that went in with result 0 and came back as
        // kOperNone, still with result 0, becomes an update again with EKX_DATABASE_ERROR; had it
        // come back with a negative result, that code would stay.
        const Result code = item.Result() < 0 ? static_cast<Result>(item.Result()) : Kx::EKX_DATABASE_ERROR;
        item.SetKind(was.kind);
        item.SetResult(code);
        failed.push_back(i);
    }
    return failed;
}

} // namespace Kx

// --- one item inside a commit ----------------------------------------------------

Kx::Result CKxContainerObject::ExecuteCommitItem(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    // Carries out one item between BeginCommit and EndCommit; handle is what BeginCommit gave. A
    // failure is both returned and stored in the item, while a success leaves the item's result as
    // it was. The session may be null for a plain delete, but DeleteChildTree and CommitResources
    // refuse a null one.
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = Kx::KX_OK;
        const uint32_t kind = item->Kind();
        // Shared end of add, copy and move. The created object is held even when the call failed,
        // but the target id is set only on success. A success that leaves the item without a
        // replacement becomes EKX_INVALID_POINTER, because there would be no object to take the
        // new id from.
        auto made = [&](CKxPtr<IKxObject>& created) {
            if (created)
                Kx::CheckResult(item->HoldReplacement(created));
            if (Kx::Failed(r))
                return;
            if (!item->Replacement())
                r = Kx::EKX_INVALID_POINTER;
            else
                item->SetTargetId(OidOf(item->Replacement()));
        };
        switch (kind) {
        case Kx::kOperAdd: {
            Kx::IgnoreResult(item->HoldReplacement(nullptr)); // letting go cannot fail
            // A local copy is passed because CreateChild may change the flags; they are written
            // back whatever it answers.
            uint32_t flags = item->Flags();
            CKxPtr<IKxObject> created;
            r = CreateChild(handle, item->Object(), &flags, created.ResetForOutput(), session);
            item->SetFlags(flags);
            made(created);
            break;
        }
        case Kx::kOperUpdate:
            // Content that did not arrive fails the update: its object must
            // not be stored as if it had.
            if (item->Object())
                r = CommitResources(item->Object(), session);
            if (Kx::Succeeded(r))
                r = UpdateChild(handle, item->Object(), session);
            // An update may give the object another id. The new one is kept as target id, while
            // ObjectId still names the child as it was before.
            if (Kx::Succeeded(r) && item->Object() && OidOf(item->Object()) != item->ObjectId())
                item->SetTargetId(OidOf(item->Object()));
            break;
        case Kx::kOperDelete:
            // Nothing is removed here for a recoverable delete, or for an id the session already
            // counts as deleted; both are answered as done. The remaining deletes go through the
            // subtree or the single child, depending on the flag.
            if ((item->Flags() & Kx::kOperFlagRecoverable) || (session && session->IsDeletedObject(item->ObjectId())))
                r = Kx::KX_OK;
            else if (item->Flags() & Kx::kOperFlagSubtree)
                r = DeleteChildTree(handle, item, session);
            else
                r = DeleteChild(handle, item->ObjectId(), session);
            break;
        case Kx::kOperCopy:
        case Kx::kOperMove: {
            CKxPtr<IKxObject> source;
            // Copy and move need the source object itself, so a source that cannot be fetched ends
            // the operation before anything is created.
            r = this->GetObject(item->ObjectId(), source.ResetForOutput());
            if (Kx::Failed(r))
                break;
            uint32_t flags = item->Flags();
            CKxPtr<IKxObject> created;
            r = kind == Kx::kOperCopy
                    ? CopyChild(handle, source, item->Object(), &flags, created.ResetForOutput(), session)
                    : MoveChild(handle, source, item->Object(), &flags, created.ResetForOutput(), session);
            item->SetFlags(flags);
            made(created);
            break;
        }
        // Leaves before the ApplyOperation fallback below, so a recover never reaches it.
        default:
            return Kx::KX_OK; // a recover is carried out by the store
        }
        // The container has no method of its own for this kind, so the generic path takes the
        // item. Other failures stay as they are and are not tried a second time.
        if (r == Kx::EKX_NOT_IMPLEMENTED) {
            r = ApplyOperation(handle, item, session);
            if (Kx::Succeeded(r)) {
                IKxObject* object = item->Object();
                // No separate object was made, so the caller's object itself is now the child. It
                // gets the store's storage id, if there is a store, and this container as parent.
                if (kind == Kx::kOperAdd && !item->Replacement() && object) {
                    CKxPtr<IKxObjectStorage> store;
                    if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage,
                                                         reinterpret_cast<void**>(store.ResetForOutput())))
                        && store) {
                        Kx::Guid sid;
                        store->GetSid(&sid);
                        Kx::PutSid(object, sid);
                    }
                    Kx::PutPid(object, OwnObjectId());
                } else if (kind == Kx::kOperUpdate && object && OidOf(object) != item->ObjectId()) {
                    item->SetTargetId(OidOf(object));
                }
            }
        }
        return r;
    });
    if (Kx::Failed(r))
        item->SetResult(r);
    return r;
}

// --- the immediate path ------------------------------------------------------------

Kx::Result CKxContainerObject::RunImmediate(CKxOperItem* item, IKxObjectStorage* store,
                                                   IKxStorageSession* session)
{
    // A queue call that fails leaves nothing to run: its failure is the answer.
    Kx::Result queuedResult = Kx::KX_OK;
    // Queues the caller's item in the session by its kind. From here on there are two items: the
    // caller's, which receives the outcome at the end, and the session's own, which is executed
    // and written.
    switch (item->Kind()) {
    case Kx::kOperAdd:
        queuedResult = session->AddObject(item->Object(), item->Flags());
        break;
    case Kx::kOperUpdate:
        // An update is queued with kOperFlagUpdateNow in place of the item's own flags.
        queuedResult = session->UpdateObject(item->Object(), Kx::kOperFlagUpdateNow);
        break;
    case Kx::kOperDelete:
        queuedResult = session->DeleteObject(item->ObjectId(), item->Flags());
        break;
    case Kx::kOperCopy:
        queuedResult = session->CopyObject(item->ObjectId(), item->Object(), item->Flags(), Kx::Guid());
        break;
    case Kx::kOperMove:
        queuedResult = session->MoveObject(item->ObjectId(), item->Object(), item->Flags(), Kx::Guid());
        break;
    case Kx::kOperRecover:
        queuedResult = session->RecoverObject(item->ObjectId());
        break;
    // Other kinds queue nothing; the empty queue is then answered with EKX_UNKNOWN_ERROR.
    default:
        break;
    }
    if (Kx::Failed(queuedResult)) {
        Kx::CloseSessionAfterUse(store, session, "child operation"); // the queue call's failure is the answer
        return queuedResult;
    }

    void* handle = nullptr;
    Kx::Result r = BeginCommit(&handle);
    IKxSessionQueue* const queue = Kx::SessionQueueOf(session);
    // Stays null when BeginCommit failed or nothing was queued. In both cases r is a failure, so
    // the success branch after EndCommit may use the pointer without a check.
    CKxOperItem* queued = nullptr;
    if (Kx::Succeeded(r)) {
        if (!queue || queue->Operations().empty())
            r = Kx::EKX_UNKNOWN_ERROR;
        else
            queued = queue->Operations().front().get();
    }
    if (queued) {
        const uint32_t kind = queued->Kind();
        // A destination outside this container cannot be served by CopyChild or MoveChild. The
        // engine adds the source to that destination instead, and a move afterwards deletes the
        // source here.
        if ((kind == Kx::kOperCopy || kind == Kx::kOperMove) && queued->Object()
            && IsForeignDestination(queued->Object())) {
            const bool move = kind == Kx::kOperMove;
            CKxPtr<IKxEngineAccess> engine;
            CKxPtr<IKxObject> source;
            r = this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
            if (Kx::Succeeded(r) && !engine)
                r = Kx::EKX_INVALID_POINTER;
            if (Kx::Succeeded(r))
                r = this->GetObject(queued->ObjectId(), source.ResetForOutput());
            if (Kx::Succeeded(r)) {
                Kx::Guid newId;
                r = engine->AddObjectToContainer(queued->Flags(), queued->Object(), source, &newId, session, move);
                if (!newId.IsNull())
                    queued->SetTargetId(newId);
            }
            // The source is deleted only after the destination has taken the object, so a failed
            // add leaves it in place. The delete runs as an item of its own with just the subtree
            // flag. It comes before session->DeleteObject, because ExecuteCommitItem treats an id
            // the session already counts as deleted as done and would skip the work.
            if (Kx::Succeeded(r) && move) {
                CKxOperItem remove(Kx::kOperDelete);
                remove.SetObjectId(queued->ObjectId());
                remove.SetFlags(Kx::kOperFlagSubtree);
                r = ExecuteCommitItem(handle, &remove, session);
                if (Kx::Succeeded(r))
                    r = session->DeleteObject(queued->ObjectId(), queued->Flags());
            }
            // The engine's nested change set did the work.
            queued = queue->Operations().front().get();
            // As kOperNone the copy or move is no longer an operation of this session, and
            // MarkFailedWrites passes over it. The delete that a move queued is a separate call
            // and is still written.
            queued->SetKind(Kx::kOperNone);
        } else {
            r = ExecuteCommitItem(handle, queued, session);
        }
    }

    // Called whatever happened before, also when BeginCommit failed and handle is still null. Its
    // own failure is the answer only if everything up to here succeeded.
    const Kx::Result e = EndCommit(handle, session, nullptr);
    if (Kx::Succeeded(r)) {
        if (Kx::Failed(e)) {
            r = e;
        } else {
            // The outcome is carried over to the caller's item now, because the session and its
            // items are closed before this method returns.
            if (IKxObject* replacement = queued->Replacement())
                Kx::CheckResult(item->HoldReplacement(replacement));
            if (!queued->TargetId().IsNull())
                item->SetTargetId(queued->TargetId());
            item->SetFlags(queued->Flags());
            // The items stay in the session until it is closed, so that a
            // write the store could not make answers as the failure it is.
            const std::vector<Kx::OperItemState> before = Kx::SnapshotOperations(queue);
            // The snapshot has to be taken directly before this call. If the store answers success
            // although single items failed, the first failed item's code becomes the answer; a
            // failure of the call itself is kept.
            r = store->CommitSession(session, false);
            for (size_t index : Kx::MarkFailedWrites(queue, before)) {
                if (Kx::Succeeded(r))
                    r = static_cast<Kx::Result>(queue->Operations()[index]->Result());
            }
        }
    }
    // The answer is settled: what was written stays written, and a failure
    // answered for it would ask the caller to do it again.
    Kx::CloseSessionAfterUse(store, session, "child operation");
    return r;
}

// Runs one child operation at once and, on success, writes the resulting ids back into the
// caller's object. A device locked by another is refused first, without waiting for the lock.
Kx::Result CKxContainerObject::ExecuteOperation(CKxOperItem* item)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        if (this->IsDeviceLockedByOther())
            return Kx::EKX_DEVICE_LOCKED;
        // Held until the operation has ended, the copying of children and the rewriting of ids
        // included. If it cannot be had within kManageLockTimeoutMs the answer is EKX_BUSY and
        // nothing has been changed.
        CKxAutoLock lock(&this->EnumerationLock());
        if (Kx::Failed(lock.Lock(Kx::kManageLockTimeoutMs)))
            return Kx::EKX_BUSY;
        // An object queued with storage id, own id and parent id all set already has a place in
        // some storage. Adding it is therefore a copy, and the children at that place may have to
        // come along. With one of the three null it counts as new and no children are copied.
        const bool addsCopy = item->Object() && !item->QueuedSid().IsNull() && !item->QueuedOid().IsNull()
                              && !item->QueuedPid().IsNull();
        CKxPtr<IKxObjectStorage> store;
        Kx::Result r = this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        if (!store)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<IKxStorageSession> session;
        r = store->OpenManageSession(OwnObjectId(), session.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        r = Kx::Guard([&] { return RunImmediate(item, store, session); });
        session.Release();

        IKxObject* object = item->Object();
        if (Kx::Succeeded(r) && addsCopy && CopyChildrenOnAdd && item->Kind() == Kx::kOperAdd) {
            uint32_t cls = 0;
            cls = Kx::ClassOf(object, cls);
            if (cls == Kx::kClassContainer) {
                // Without a replacement the container was stored under its own id. It is fetched
                // again through this container, so that the children are copied into the stored
                // object and not into the caller's.
                if (!item->Replacement()) {
                    const Kx::Guid id = OidOf(object);
                    item->SetTargetId(id);
                    CKxPtr<IKxObject> added;
                    r = this->GetObject(id, added.ResetForOutput());
                    if (Kx::Succeeded(r) && added)
                        Kx::CheckResult(item->HoldReplacement(added));
                }
                if (Kx::Succeeded(r) && item->Replacement()) {
                    bool incomplete = false;
                    r = CKxCommit::CopyChildrenOfAddedContainer(item, item->Replacement(), nullptr,
                                                                ContinueOnChildError, &incomplete);
                    // A child that did not come across makes the add a
                    // failure: a caller that moves the container must not
                    // delete the source subtree.
                    if (incomplete && Kx::Succeeded(r))
                        r = Kx::EKX_FAILED;
                }
            }
        }
        // The caller's object is brought in line with what was stored. After an add it takes
        // storage id and id of the replacement, or, if there is none, the store's id and this
        // container as parent. After an update it changes only when a target id was set. A failed
        // operation leaves its ids alone here.
        if (Kx::Succeeded(r) && object) {
            if (item->Kind() == Kx::kOperAdd) {
                if (IKxObject* replacement = item->Replacement()) {
                    Kx::Guid sid, oid;
                    sid = Kx::SidOf(replacement);
                    oid = Kx::OidOf(replacement);
                    Kx::PutSid(object, sid);
                    Kx::PutOid(object, oid);
                } else {
                    Kx::Guid sid;
                    store->GetSid(&sid);
                    Kx::PutSid(object, sid);
                    Kx::PutPid(object, OwnObjectId());
                }
            } else if (item->Kind() == Kx::kOperUpdate && !item->TargetId().IsNull()) {
                Kx::PutOid(object, item->TargetId());
            }
        }
        return r;
    });
}

// --- subtree delete ------------------------------------------------------------------

Kx::Result CKxContainerObject::DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    // Deletes a child and what lies below it, depth first: the children go before the object that
    // holds them. Unlike ExecuteCommitItem it needs a session, since the object is fetched through
    // it.
    if (!item || !session)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObject> object;
        Kx::Result r = session->GetObject(item->ObjectId(), object.ResetForOutput(), nullptr);
        if (Kx::Failed(r))
            return r;
        if (!object)
            return Kx::EKX_INVALID_POINTER;
        uint32_t cls = Kx::kClassItem;
        // Set again on failure, because the call may have written to cls before it failed. An
        // object whose class cannot be read is handled as an item.
        if (Kx::Failed(object->GetClass(&cls)))
            cls = Kx::kClassItem;
        Kx::Guid type;
        type = Kx::TypeOf(object);
        const uint32_t flags = item->Flags();
        const bool itemsOnly = (flags & Kx::kOperFlagItemsOnly) != 0;
        // The flags are passed down unchanged, so a restriction to items holds at every depth.
        auto deleteOne = [&](const Kx::Guid& id) {
            CKxOperItem child(Kx::kOperDelete);
            child.SetObjectId(id);
            child.SetFlags(flags);
            return DeleteChildTree(handle, &child, session);
        };
        CKxPtr<IKxObjectEnumerator> children;
        CKxEnumContext* ctx = nullptr;
        // A reference container is not descended into: its children are left alone and the
        // container itself is deleted like a single object.
        if (cls == Kx::kClassContainer && !Kx::IsReferenceContainerType(type)
            && Kx::Succeeded(children.QueryFrom(object.Get()))
            && Kx::Succeeded(children->EnumObjectsBegin(kTreeEnumOptions, nullptr, nullptr, &ctx))) {
            CKxPtr<IKxGuidList> ids;
            Kx::Result listed = Kx::KX_OK;
            // With the items-only flag the containers survive. For a folder F holding item A and
            // folder S, with item B in S, the walk notes A, goes into S and deletes B there, then
            // deletes A; S and F remain. Without the flag A, B, S and F are all deleted.
            if (itemsOnly) {
                CKxPtr<CKxGuidList> items(new CKxGuidList());
                for (;;) {
                    CKxPtr<IKxObject> child;
                    if (Kx::Failed(children->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                        break;
                    uint32_t childClass = Kx::kClassItem;
                    if (Kx::Failed(child->GetClass(&childClass)))
                        childClass = Kx::kClassItem;
                    // Items are just collected here and deleted after the enumeration has ended,
                    // while a child of another class is descended into at once.
                    if (childClass == Kx::kClassItem)
                        Kx::CheckResult(items->Add(OidOf(child)));
                    else
                        r = deleteOne(OidOf(child));
                }
                Kx::IgnoreResult(children->EnumObjectsEnd(ctx)); // the children are listed
                listed = items->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(ids.ResetForOutput()));
            } else {
                // The ids are taken as a list and the enumeration is ended before the first
                // delete, so the deletes below do not run against an open context.
                listed = children->GetObjectIds(ctx, ids.ResetForOutput());
                Kx::IgnoreResult(children->EnumObjectsEnd(ctx)); // the ids are listed
            }
            if (Kx::Succeeded(listed) && ids) {
                const uint32_t n = ids->GetCount();
                for (uint32_t i = 0; i < n; ++i) {
                    Kx::Guid id;
                    if (Kx::Failed(ids->GetAt(i, &id)))
                        break;
                    r = deleteOne(id);
                }
            }
        }
        // The object itself goes last. Under the items-only flag that applies to items alone; a
        // container ends here with its emptied structure kept.
        if (!(itemsOnly && cls != Kx::kClassItem)) {
            r = DeleteChild(handle, item->ObjectId(), session);
            // The same fallback as in ExecuteCommitItem, needed here because the children handled
            // by the recursion do not pass through that method.
            if (r == Kx::EKX_NOT_IMPLEMENTED)
                r = ApplyOperation(handle, item, session);
        }
        return r;
    });
}

// --- resources of an updated object ------------------------------------------------

Kx::Result CKxContainerObject::CommitResources(IKxObject* object, IKxStorageSession* session)
{
    // Carries the pending resource changes of an updated object to where they belong, writes first
    // and deletes second. ExecuteCommitItem calls it before UpdateChild and gives up the update
    // when it fails.
    if (!object || !session)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid oid = OidOf(object);
        CKxPtr<IKxResourceManager> manager;
        if (manager.QueryFrom(object) == Kx::EKX_NOT_SUPPORTED_INTERFACE)
            return Kx::KX_OK; // an object without resources
        if (!manager)
            return Kx::EKX_INVALID_POINTER;
        // Each resource that cannot be read or written fails the update
        // with its stream's code (the first one is answered); the others are
        // still carried out. An object that lists no pending or deleted
        // resources (one without a buffered manager answers the listing
        // with a failure) has nothing to write.
        Kx::Result first = Kx::KX_OK;
        auto note = [&](Kx::Result r) {
            if (Kx::Failed(r) && Kx::Succeeded(first))
                first = r;
        };
        CKxPtr<IKxGuidList> toWrite, inSession;
        Kx::Result r = manager->GetResourceIds(toWrite.ResetForOutput(), kResourcesPending);
        if (Kx::Succeeded(r) && toWrite) {
            // Pending resources that are also listed go into the session; the others are written
            // under kScopeOwn by WriteResource.
            if (Kx::Failed(manager->GetResourceIds(inSession.ResetForOutput(), kResourcesListed)))
                inSession.Release(); // none listed: every resource goes to the object's own store
            const uint32_t n = toWrite->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Failed(toWrite->GetAt(i, &id)))
                    break; // within the count: not reached
                note(WriteResource(manager, session, oid, id, inSession && inSession->Contains(id)));
            }
        }
        CKxPtr<IKxGuidList> deleted;
        r = manager->GetResourceIds(deleted.ResetForOutput(), kResourcesDeleted);
        if (Kx::Failed(r) || !deleted)
            return first;
        const uint32_t n = deleted->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid id;
            if (Kx::Failed(deleted->GetAt(i, &id)))
                break; // within the count: not reached
            // A resource already gone from either place is deleted there.
            const Kx::Result own = manager->DeleteResource(id, kScopeOwn);
            if (own != Kx::EKX_NOT_FOUND)
                note(own);
            const Kx::Result buffered = manager->DeleteResource(id, kScopeDatabase);
            if (buffered != Kx::EKX_NOT_FOUND)
                note(buffered);
        }
        return first;
    });
}

// Moves one pending resource, content and properties, either into the session or directly to the
// object's own store. Content for the session is held whole in memory, so a size above
// kMaxLoadBytes fails with EKX_OUT_OF_RANGE; the direct way copies in chunks and has no such
// limit. An empty resource creates nothing on the direct way.
Kx::Result CKxContainerObject::WriteResource(IKxResourceManager* manager, IKxStorageSession* session,
                                                    const Kx::Guid& oid, const Kx::Guid& id, bool toSession)
{
    CKxPtr<IKxResStream> reader;
    CKxPtr<IKxPropertyList> properties;
    Kx::Result r = manager->GetResourceStream(id, kStreamRead, reader.ResetForOutput(), kScopeDatabase);
    if (Kx::Succeeded(r) && !reader)
        r = Kx::EKX_INVALID_POINTER;
    if (Kx::Failed(r))
        return r;
    uint64_t size = 0;
    r = manager->GetResourceInfo(id, properties.ResetForOutput(), kScopeDatabase);
    if (Kx::Succeeded(r))
        r = reader->GetSize(&size);
    if (Kx::Succeeded(r)) {
        if (toSession) {
            std::vector<uint8_t> bytes;
            r = ReadAll(reader, size, &bytes);
            if (Kx::Succeeded(r))
                r = session->AddResourceWithProperties(oid, id, size, bytes.data(), properties);
        } else if (size != 0) {
            // Created first, opened only when it exists: asked to open a
            // resource its store does not have, an object falls back to its
            // buffered manager, whose stream is the very content being
            // copied.
            CKxPtr<IKxResStream> writer;
            r = manager->CreateResource(id, size, writer.ResetForOutput(), properties, kScopeOwn);
            if (r == Kx::EKX_ALREADY_EXIST)
                r = manager->GetResourceStream(id, kStreamWrite, writer.ResetForOutput(), kScopeOwn);
            if (Kx::Succeeded(r) && !writer)
                r = Kx::EKX_INVALID_POINTER;
            if (Kx::Succeeded(r)) {
                // The size is set before the copy, so that an existing, longer resource keeps no
                // tail of its old content.
                r = writer->SetSize(size);
                if (Kx::Succeeded(r))
                    r = CopyContent(reader, writer, size);
                if (Kx::Succeeded(r))
                    r = writer->Flush(kResourceFlushMs);
                // The writer is closed also after a failed copy. A failing Close counts only when
                // all went well before it, so the first cause stays the answer.
                const Kx::Result closed = writer->Close();
                if (Kx::Succeeded(r))
                    r = closed;
            }
        }
    }
    // The content was read whole or the failure is already answered.
    Kx::IgnoreResult(reader->Close());
    return r;
}

// --- result notification --------------------------------------------------------------

Kx::Result CKxContainerObject::NotifyItemResult(CKxOperItem* item, IKxObjectManagerNtf* sink)
{
    // Reports the finished item to the receiver operation for its kind and hands back the
    // receiver's answer, which may be EKX_CANCELLED. Without a receiver or an item there is
    // nothing to report and the answer is KX_OK.
    if (!sink || !item)
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        const int32_t result = item->Result();
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            IKxObject* reported = item->Replacement() ? item->Replacement() : item->Object();
            if (!reported)
                return Kx::KX_OK;
            Kx::Guid oldParent;
            // Without a replacement the receiver is given the caller's own object. It shows this
            // container as parent for the length of the call and gets its former parent id back
            // afterwards.
            const bool adopt = !item->Replacement();
            if (adopt) {
                oldParent = Kx::PidOf(reported);
                Kx::PutPid(reported, OwnObjectId());
            }
            CKxPtr<CKxVariant> original(new CKxVariant());
            Kx::CheckResult(original->SetGuid(item->QueuedOid()));
            // The original id lets the copy service pair the object with its
            // source; an object that refuses it is still reported.
            Kx::IgnoreResult(reported->SetPropertyImpl(Kx::kKeyOriginalOid, original, Kx::kPropFlagsPublic));
            const Kx::Result r = sink->OnCommitAdded(result, reported);
            Kx::IgnoreResult(reported->DeletePropertyImpl(Kx::kKeyOriginalOid, Kx::kPropFlagsPublic)); // as above
            if (adopt)
                Kx::PutPid(reported, oldParent);
            return r;
        }
        case Kx::kOperUpdate:
            return sink->OnCommitUpdated(result, item->Object());
        case Kx::kOperDelete: {
            // Deletes flagged internal are not shown to the receiver.
            if (item->Flags() & Kx::kOperFlagInternal)
                return Kx::KX_OK;
            CKxPtr<IKxObject> deleted;
            CKxPtr<IKxObjectStorage> store;
            // The receiver expects an object, not an id. If the store can no longer load the
            // deleted one, a bare object carrying just its id and this container as parent is
            // passed.
            if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
                && store && Kx::Succeeded(store->LoadObject(item->ObjectId(), deleted.ResetForOutput())) && deleted) {
                Kx::PutPid(deleted, OwnObjectId());
            } else {
                CKxPtr<CKxGenObject> stand(new CKxGenObject());
                Kx::PutOid(stand, item->ObjectId());
                Kx::PutPid(stand, OwnObjectId());
                deleted = stand.Get();
            }
            return sink->OnCommitDeleted(result, deleted);
        }
        case Kx::kOperRecover: {
            CKxPtr<IKxObject> recovered;
            // If the recovered object cannot be fetched, the receiver gets a bare object with the
            // id and EKX_NOT_FOUND in place of the item's result.
            if (Kx::Succeeded(this->GetObject(item->ObjectId(), recovered.ResetForOutput())) && recovered)
                return sink->OnCommitRecovered(result, recovered);
            CKxPtr<CKxGenObject> stand(new CKxGenObject());
            Kx::PutOid(stand, item->ObjectId());
            return sink->OnCommitRecovered(Kx::EKX_NOT_FOUND, stand);
        }
        case Kx::kOperCopy:
            return sink->OnCommitCopied(result, item->ObjectId(), item->TargetId());
        // A move that set no target id kept its id, so the source id is reported as the new one
        // too.
        case Kx::kOperMove:
            return sink->OnCommitMoved(result, item->ObjectId(),
                                       item->TargetId().IsNull() ? item->ObjectId() : item->TargetId());
        default:
            return Kx::KX_OK;
        }
    });
}

// Reports an item under another result code than the one it holds. NotifyItemResult reads the code
// from the item, so it is put there for the call; with keep the former result is restored,
// otherwise the new code stays on the item.
Kx::Result CKxContainerObject::Resend(CKxOperItem* item, IKxObjectManagerNtf* sink, Kx::Result code, bool keep)
{
    const int32_t kept = item->Result();
    item->SetResult(code);
    const Kx::Result answer = NotifyItemResult(item, sink);
    if (keep)
        item->SetResult(kept);
    return answer;
}
