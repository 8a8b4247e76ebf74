/*
 * Carries out add, update, delete, copy, move and recover requests on a container's children.
 * ExecuteOperation takes the enumeration lock, opens a session and lets RunImmediate queue the
 * request there, run it and commit it. ExecuteCommitItem first offers an item to the child hooks,
 * such as CreateChild or DeleteChild, and falls back on ApplyOperation where a hook answers
 * EKX_NOT_IMPLEMENTED. Results travel in the CKxOperItem: target id, replacement object, flags and
 * result code. NotifyItemResult later turns such an item into one call on a listener.
 */
#include "KxChildOperation.h"

#include "KxContainer.h"
#include "KxEngineAccess.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectStorageItf.h"
#include "KxResStream.h"
#include "KxVariant.h"

#include "CKxAutoLock.h"

#include <algorithm>

namespace {

// Modes and scopes of the resource calls: read, write; the object's database
// resources and its own buffered manager.
constexpr uint32_t kStreamRead = 1;
constexpr uint32_t kStreamWrite = 2;
constexpr uint8_t kScopeDatabase = 1;
constexpr uint8_t kScopeOwn = 2;
// GetResourceIds kinds: held pending in the own manager, deleted through it,
// declared and listed.
constexpr uint32_t kResourcesPending = 2;
constexpr uint32_t kResourcesDeleted = 3;
constexpr uint32_t kResourcesListed = 4;
constexpr uint32_t kResourceFlushMs = 10000;
// EnumObjectsBegin options of a subtree delete: refresh, snapshot, drop
// modified times.
constexpr uint32_t kTreeEnumOptions = 7;

Kx::Guid OidOf(IKxObject* object)
{
    Kx::Guid id;
    object->GetOid(&id);
    return id;
}

// Reads the whole stream (at most what a session keeps in memory).
Kx::Result ReadAll(IKxResStream* stream, std::vector<uint8_t>* out)
{
    uint64_t size = 0;
    Kx::Result r = stream->GetSize(&size);
    if (Kx::Failed(r))
        return r;
    // The limit is checked before the buffer is resized, so an oversized stream costs no
    // allocation.
    if (size > CKxStorageSession::kMaxResourceBytes)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    out->resize(static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, 0x40000000u));
        r = stream->Read(&len, out->data() + done, 0);
        if (Kx::Failed(r))
            return r;
        // A successful read of zero bytes would repeat forever. It means the stream ended before
        // the size it announced.
        if (len == 0)
            return Kx::EKX_NO_MORE_DATA;
        done += len;
    }
    return KX_OK;
}

Kx::Result WriteAll(IKxResStream* stream, const std::vector<uint8_t>& bytes)
{
    uint64_t done = 0;
    while (done < bytes.size()) {
        // The stream takes a 32-bit length, so large data goes in pieces of at most 0x40000000
        // bytes. With 2,684,354,560 bytes and full writes, the pieces are 1,073,741,824 twice and
        // then 536,870,912. `len` comes back as the amount really written, so a short write just
        // continues from there.
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(bytes.size() - done, 0x40000000u));
        const Kx::Result r = stream->Write(&len, bytes.data() + done);
        if (Kx::Failed(r))
            return r;
        if (len == 0)
            return Kx::EKX_FAILED;
        done += len;
    }
    return KX_OK;
}

} // namespace

namespace Kx {

// The states are kept in queue order, because MarkFailedWrites pairs them with the items by index.
// Take the snapshot after the items have run and before the store commits them.
std::vector<OperItemState> SnapshotOperations(CKxStorageSession* session)
{
    std::vector<OperItemState> states;
    states.reserve(session->Operations().size());
    for (const auto& item : session->Operations())
        states.push_back({item->Kind(), item->Result()});
    return states;
}

// Finds the items the store did not write by comparing each with its state before the commit, and
// returns their indexes. An item counts as failed when it had a kind and a non-negative result
// before, and now has lost its kind or carries a negative result.
std::vector<size_t> MarkFailedWrites(CKxStorageSession* session, const std::vector<OperItemState>& before)
{
    std::vector<size_t> failed;
    auto& items = session->Operations();
    // Once items were added or removed, the indexes no longer pair up, so nothing is marked.
    if (items.size() != before.size())
        return failed;
    for (size_t i = 0; i < items.size(); ++i) {
        const OperItemState& was = before[i];
        CKxOperItem& item = *items[i];
        // Empty items and references are not judged, and an item that had already failed keeps the
        // code it has.
        if (was.kind == kOperNone || was.kind == kOperReference || was.result < 0)
            continue;
        if (item.Kind() != kOperNone && item.Result() >= 0)
            continue;
        // A negative result from the store is kept. An add that had result 0 and comes back as
        // kOperNone with 0 is marked EKX_DATABASE_ERROR.
        const Result code = item.Result() < 0 ? static_cast<Result>(item.Result()) : EKX_DATABASE_ERROR;
        // The kind is put back because NotifyItemResult chooses the callback by it and reports
        // nothing for kOperNone.
        item.SetKind(was.kind);
        item.SetResult(code);
        failed.push_back(i);
    }
    return failed;
}

bool IsAbandonedSourceDelete(const CKxOperItem& item)
{
    // The flags must equal kOperFlagsMovedSource exactly; a delete that carries further bits does
    // not match.
    return item.Kind() == kOperDelete && item.Flags() == kOperFlagsMovedSource && item.Result() < 0;
}

} // namespace Kx

// --- one item inside a commit ----------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::ExecuteCommitItem(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = KX_OK;
        const uint32_t kind = item->Kind();
        // Shared ending of add, copy and move. A created object is held by the item even if the
        // hook failed. On success the item must have a replacement, either `created` or one the
        // hook put there itself, and its oid becomes the target id.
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
            // Drops a replacement left from an earlier run, which would otherwise make `made`
            // accept an add that produced no object.
            item->HoldReplacement(nullptr);
            uint32_t flags = item->Flags();
            CKxPtr<IKxObject> created;
            r = CreateChild(handle, item->Object(), &flags, created.ResetForOutput(), session);
            // The hook gets the flags by address and may change them, so they are written back
            // whether it succeeded or not.
            item->SetFlags(flags);
            made(created);
            break;
        }
        case Kx::kOperUpdate:
            // Resources are brought over before the object itself is updated. The result is not
            // looked at, so a resource that cannot be copied does not stop the update.
            if (item->Object())
                CommitResources(item->Object(), session);
            r = UpdateChild(handle, item->Object(), session);
            // An update may give the object a new oid. The item still names the old one, so the
            // new one is recorded as the target.
            if (Kx::Succeeded(r) && item->Object() && OidOf(item->Object()) != item->ObjectId())
                item->SetTargetId(OidOf(item->Object()));
            break;
        case Kx::kOperDelete:
            // Both cases succeed without calling a delete hook: a recoverable delete, and an
            // object the session already lists as deleted, for example through its parent's
            // subtree.
            if ((item->Flags() & Kx::kOperFlagRecoverable) || (session && session->IsDeletedObject(item->ObjectId())))
                r = KX_OK;
            else if (item->Flags() & Kx::kOperFlagSubtree)
                r = DeleteChildTree(handle, item, session);
            else
                r = DeleteChild(handle, item->ObjectId(), session);
            break;
        case Kx::kOperCopy:
        case Kx::kOperMove: {
            CKxPtr<IKxObject> source;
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
        default:
            return KX_OK; // a recover is carried out by the store
        }
        // EKX_NOT_IMPLEMENTED from a hook means that the container has no handling of its own, so
        // the item takes the general route. Other failures are final.
        if (r == Kx::EKX_NOT_IMPLEMENTED) {
            r = ApplyOperation(handle, item, session);
            if (Kx::Succeeded(r)) {
                IKxObject* object = item->Object();
                // Without a replacement the caller's own object has become the child, so it is
                // given this storage's id and this container as its parent.
                if (kind == Kx::kOperAdd && !item->Replacement() && object) {
                    CKxPtr<IKxObjectStorage> store;
                    if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage,
                                                         reinterpret_cast<void**>(store.ResetForOutput())))
                        && store) {
                        Kx::Guid sid;
                        store->GetSid(&sid);
                        object->SetSid(sid);
                    }
                    object->SetPid(OwnObjectId());
                } else if (kind == Kx::kOperUpdate && object && OidOf(object) != item->ObjectId()) {
                    item->SetTargetId(OidOf(object));
                }
            }
        }
        return r;
    });
    // Only a failure is written to the item; after a success the result it already had stays.
    if (Kx::Failed(r))
        item->SetResult(r);
    return r;
}

// --- the immediate path ------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::RunImmediate(CKxOperItem* item, IKxObjectStorage* store,
                                                   IKxStorageSession* session)
{
    // The request is queued again in the session, and the work below runs on that queued item
    // rather than on the caller's. The return values are not checked here: if nothing was queued,
    // the empty list is noticed after BeginCommit.
    switch (item->Kind()) {
    case Kx::kOperAdd:
        session->AddObject(item->Object(), item->Flags());
        break;
    case Kx::kOperUpdate:
        session->UpdateObject(item->Object(), Kx::kOperFlagUpdateNow);
        break;
    case Kx::kOperDelete:
        session->DeleteObject(item->ObjectId(), item->Flags());
        break;
    case Kx::kOperCopy:
        session->CopyObject(item->ObjectId(), item->Object(), item->Flags(), Kx::Guid());
        break;
    case Kx::kOperMove:
        session->MoveObject(item->ObjectId(), item->Object(), item->Flags(), Kx::Guid());
        break;
    case Kx::kOperRecover:
        session->RecoverObject(item->ObjectId());
        break;
    default:
        break;
    }

    void* handle = nullptr;
    Kx::Result r = BeginCommit(&handle);
    CKxStorageSession* inner = nullptr;
    CKxOperItem* queued = nullptr;
    if (Kx::Succeeded(r)) {
        if (Kx::Failed(session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner))) || !inner
            || inner->Operations().empty())
            r = Kx::EKX_UNKNOWN_ERROR;
        else
            queued = inner->Operations().front().get();
    }
    if (queued) {
        const uint32_t kind = queued->Kind();
        // A destination that belongs elsewhere cannot be served by this container's copy and move
        // hooks, so the engine adds the source to it. The source is still looked up here, by its
        // id.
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
                // The new id is recorded whenever one was given, even if the call as a whole
                // failed.
                if (!newId.IsNull())
                    queued->SetTargetId(newId);
            }
            // The source goes only after the destination has been filled without error, so a
            // failed move leaves it in place. A temporary item deletes the subtree through the
            // hooks, then a delete is queued so that the session's commit covers it too.
            if (Kx::Succeeded(r) && move) {
                CKxOperItem remove(Kx::kOperDelete);
                remove.SetObjectId(queued->ObjectId());
                remove.SetFlags(Kx::kOperFlagSubtree);
                r = ExecuteCommitItem(handle, &remove, session);
                if (Kx::Succeeded(r))
                    session->DeleteObject(queued->ObjectId(), queued->Flags());
            }
            // The engine's nested change set did the work.
            queued = inner->Operations().front().get();
            // An item of kind kOperNone is passed over by MarkFailedWrites, so the commit below
            // does not report this one as a lost write.
            queued->SetKind(Kx::kOperNone);
        } else {
            r = ExecuteCommitItem(handle, queued, session);
        }
    }

    // The commit is ended after a failed item as well. Its own failure becomes the answer only if
    // everything before it succeeded.
    const Kx::Result e = EndCommit(handle, session, nullptr);
    if (Kx::Succeeded(r)) {
        if (Kx::Failed(e)) {
            r = e;
        } else {
            // The outcome is copied to the caller's item while the session is still open, since
            // the queued item belongs to the session.
            if (IKxObject* replacement = queued->Replacement())
                Kx::CheckResult(item->HoldReplacement(replacement));
            if (!queued->TargetId().IsNull())
                item->SetTargetId(queued->TargetId());
            item->SetFlags(queued->Flags());
            // The items stay in the session until it is closed, so that a
            // write the store could not make answers as the failure it is.
            const std::vector<Kx::OperItemState> before = Kx::SnapshotOperations(inner);
            r = store->CommitSession(session, false);
            // If the commit as a whole succeeded but single items were lost, the first lost item's
            // code becomes the answer. Later ones do not replace it, because `r` is a failure by
            // then.
            for (size_t index : Kx::MarkFailedWrites(inner, before)) {
                if (Kx::Succeeded(r))
                    r = static_cast<Kx::Result>(inner->Operations()[index]->Result());
            }
        }
    }
    // Closing comes last because the loop above still reads the session's items. It is done after
    // a failed commit as well.
    store->CloseSession(session);
    return r;
}

template <class Base>
Kx::Result CKxContainerObjectT<Base>::ExecuteOperation(CKxOperItem* item)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        if (this->IsDeviceLockedByOther())
            return Kx::EKX_DEVICE_LOCKED;
        // The lock is held until the whole operation is over, including the copying of children
        // and the update of the caller's object. A wait longer than kManageLockTimeoutMs answers
        // EKX_BUSY with nothing changed.
        CKxAutoLock lock(&this->EnumerationLock());
        if (Kx::Failed(lock.Lock(Kx::kManageLockTimeoutMs)))
            return Kx::EKX_BUSY;
        // True when the object already had a storage, an id and a parent as it was queued, so it
        // is being copied from an existing place. A newly made object lacks at least one of them
        // and has no stored children to bring along.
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
        // The inner Guard returns a failure as a plain result, so the session reference is
        // released before the steps below go on.
        r = Kx::Guard([&] { return RunImmediate(item, store, session); });
        session.Release();

        IKxObject* object = item->Object();
        if (Kx::Succeeded(r) && addsCopy && CopyChildrenOnAdd && item->Kind() == Kx::kOperAdd) {
            uint32_t cls = 0;
            object->GetClass(&cls);
            if (cls == Kx::kClassContainer) {
                // If the add produced no replacement, the container is fetched back by its id,
                // because the children have to be copied into the stored container and not into
                // the caller's object.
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
                    r = CopyChildrenOfAddedContainer(item, item->Replacement(), nullptr, &incomplete);
                    // A child that did not come across makes the add a
                    // failure: a caller that moves the container must not
                    // delete the source subtree.
                    if (incomplete && Kx::Succeeded(r))
                        r = Kx::EKX_FAILED;
                }
            }
        }
        // Brings the caller's object in line with what was stored. With a replacement it takes
        // that object's storage id and oid; without one it keeps its oid and gets this storage and
        // this container as parent. After an update it changes only if a new id was recorded.
        if (Kx::Succeeded(r) && object) {
            if (item->Kind() == Kx::kOperAdd) {
                if (IKxObject* replacement = item->Replacement()) {
                    Kx::Guid sid, oid;
                    replacement->GetSid(&sid);
                    replacement->GetOid(&oid);
                    object->SetSid(sid);
                    object->SetOid(oid);
                } else {
                    Kx::Guid sid;
                    store->GetSid(&sid);
                    object->SetSid(sid);
                    object->SetPid(OwnObjectId());
                }
            } else if (item->Kind() == Kx::kOperUpdate && !item->TargetId().IsNull()) {
                object->SetOid(item->TargetId());
            }
        }
        return r;
    });
}

// --- subtree delete ------------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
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
        // An object whose class cannot be read is treated as an item: it is not searched for
        // children, and it is deleted even under kOperFlagItemsOnly.
        if (Kx::Failed(object->GetClass(&cls)))
            cls = Kx::kClassItem;
        Kx::Guid type;
        object->GetType(&type);
        const uint32_t flags = item->Flags();
        const bool itemsOnly = (flags & Kx::kOperFlagItemsOnly) != 0;
        auto deleteOne = [&](const Kx::Guid& id) {
            CKxOperItem child(Kx::kOperDelete);
            child.SetObjectId(id);
            // Children inherit the flags, so the items-only choice holds at each depth.
            child.SetFlags(flags);
            return DeleteChildTree(handle, &child, session);
        };
        CKxPtr<IKxObjectEnumerator> children;
        CKxEnumContext* ctx = nullptr;
        // A reference container is not entered, so the objects it lists are not deleted with it. A
        // container that cannot be enumerated is handled as if it had no children.
        if (cls == Kx::kClassContainer && !Kx::IsReferenceContainerType(type)
            && Kx::Succeeded(children.QueryFrom(object.Get()))
            && Kx::Succeeded(children->EnumObjectsBegin(kTreeEnumOptions, nullptr, nullptr, &ctx))) {
            CKxPtr<IKxGuidList> ids;
            Kx::Result listed = KX_OK;
            if (itemsOnly) {
                CKxPtr<CKxGuidList> items(new CKxGuidList());
                for (;;) {
                    CKxPtr<IKxObject> child;
                    if (Kx::Failed(children->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                        break;
                    uint32_t childClass = Kx::kClassItem;
                    if (Kx::Failed(child->GetClass(&childClass)))
                        childClass = Kx::kClassItem;
                    // Items are only collected during the walk and deleted after it has ended.
                    // Containers are entered at once, which leaves the container itself in place
                    // in this mode.
                    if (childClass == Kx::kClassItem)
                        items->Add(OidOf(child));
                    else
                        r = deleteOne(OidOf(child));
                }
                children->EnumObjectsEnd(ctx);
                listed = items->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(ids.ResetForOutput()));
            } else {
                // The ids are taken as a list and the walk is ended before the first delete, so no
                // deletion happens under an open enumeration.
                listed = children->GetObjectIds(ctx, ids.ResetForOutput());
                children->EnumObjectsEnd(ctx);
            }
            if (Kx::Succeeded(listed) && ids) {
                const uint32_t n = ids->GetCount();
                for (uint32_t i = 0; i < n; ++i) {
                    Kx::Guid id;
                    if (Kx::Failed(ids->GetAt(i, &id)))
                        break;
                    // A child that fails does not stop its siblings from being deleted.
                    r = deleteOne(id);
                }
            }
        }
        // Under kOperFlagItemsOnly anything that is not an item is kept, and the answer is then
        // that of the last child handled.
        if (!(itemsOnly && cls != Kx::kClassItem)) {
            r = DeleteChild(handle, item->ObjectId(), session);
            if (r == Kx::EKX_NOT_IMPLEMENTED)
                r = ApplyOperation(handle, item, session);
        }
        return r;
    });
}

// --- resources of an updated object ------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::CommitResources(IKxObject* object, IKxStorageSession* session)
{
    // Works in two passes: first it carries over the resources still pending in the object's
    // manager, then it removes the ones deleted through it. Both arguments are required, although
    // the caller in ExecuteCommitItem goes on with its update whatever comes back.
    if (!object || !session)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid oid = OidOf(object);
        CKxPtr<IKxResourceManager> manager;
        Kx::Result r = manager.QueryFrom(object);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxGuidList> toWrite, inSession;
        if (Kx::Succeeded(manager->GetResourceIds(toWrite.ResetForOutput(), kResourcesPending)) && toWrite) {
            manager->GetResourceIds(inSession.ResetForOutput(), kResourcesListed);
            const uint32_t n = toWrite->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Failed(toWrite->GetAt(i, &id)))
                    break;
                CKxPtr<IKxResStream> reader;
                CKxPtr<IKxPropertyList> properties;
                // A resource that cannot be opened or described is skipped and the remaining ones
                // are still tried.
                if (Kx::Failed(manager->GetResourceStream(id, kStreamRead, reader.ResetForOutput(), kScopeDatabase))
                    || !reader)
                    continue;
                if (Kx::Failed(manager->GetResourceInfo(id, properties.ResetForOutput(), kScopeDatabase))) {
                    reader->Close();
                    continue;
                }
                std::vector<uint8_t> bytes;
                if (Kx::Succeeded(ReadAll(reader, &bytes))) {
                    // A resource the manager lists goes into the session together with its
                    // properties, even when it is empty. Others are written through the object's
                    // own manager, where empty content is left out. If the list could not be had,
                    // each resource takes the second way.
                    if (inSession && inSession->Contains(id)) {
                        session->AddResourceWithProperties(oid, id, bytes.size(), bytes.data(), properties);
                    } else if (!bytes.empty()) {
                        CKxPtr<IKxResStream> writer;
                        // An existing resource is opened for writing, and one is created only when
                        // that gives no stream.
                        if (Kx::Failed(manager->GetResourceStream(id, kStreamWrite, writer.ResetForOutput(), kScopeOwn))
                            || !writer)
                            manager->CreateResource(id, bytes.size(), writer.ResetForOutput(), properties, kScopeOwn);
                        if (writer) {
                            // The size is set first so that shorter content leaves no old tail:
                            // writing 4 bytes over 10 would otherwise keep the last 6. The flush
                            // happens only after all bytes were written.
                            if (Kx::Succeeded(writer->SetSize(bytes.size())) && Kx::Succeeded(WriteAll(writer, bytes)))
                                writer->Flush(kResourceFlushMs);
                            writer->Close();
                        }
                    }
                }
                reader->Close();
            }
        }
        CKxPtr<IKxGuidList> deleted;
        r = manager->GetResourceIds(deleted.ResetForOutput(), kResourcesDeleted);
        if (Kx::Failed(r))
            return r;
        if (!deleted)
            return KX_OK;
        const uint32_t n = deleted->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid id;
            if (Kx::Failed(deleted->GetAt(i, &id)))
                break;
            // The resource is removed from both scopes. Only the result from the object's own
            // scope is kept, so its absence from the database is no failure.
            r = manager->DeleteResource(id, kScopeOwn);
            manager->DeleteResource(id, kScopeDatabase);
        }
        return r;
    });
}

// --- result notification --------------------------------------------------------------

template <class Base>
Kx::Result CKxContainerObjectT<Base>::NotifyItemResult(CKxOperItem* item, IKxObjectManagerNtf* sink)
{
    // Without a listener or an item there is nothing to report, which counts as success.
    if (!sink || !item)
        return KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        const int32_t result = item->Result();
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            IKxObject* reported = item->Replacement() ? item->Replacement() : item->Object();
            if (!reported)
                return KX_OK;
            Kx::Guid oldParent;
            // An object reported without a replacement may still name another parent. It shows
            // this container as its parent during the callback and gets the old value back
            // afterwards.
            const bool adopt = !item->Replacement();
            if (adopt) {
                reported->GetPid(&oldParent);
                reported->SetPid(OwnObjectId());
            }
            CKxPtr<CKxVariant> original(new CKxVariant());
            Kx::CheckResult(original->SetGuid(item->QueuedOid()));
            // The id the object had when it was queued is attached for the length of the callback,
            // so the listener can match the new child to its source. It is removed again straight
            // afterwards.
            reported->SetPropertyImpl(Kx::kKeyOriginalOid, original, Kx::kPropFlagsPublic);
            const Kx::Result r = sink->OnCommitAdded(result, reported);
            reported->DeletePropertyImpl(Kx::kKeyOriginalOid, Kx::kPropFlagsPublic);
            if (adopt)
                reported->SetPid(oldParent);
            return r;
        }
        case Kx::kOperUpdate:
            return sink->OnCommitUpdated(result, item->Object());
        case Kx::kOperDelete: {
            // Internal deletes are part of another operation's work and are not announced.
            if (item->Flags() & Kx::kOperFlagInternal)
                return KX_OK;
            CKxPtr<IKxObject> deleted;
            CKxPtr<IKxObjectStorage> store;
            if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
                && store && Kx::Succeeded(store->LoadObject(item->ObjectId(), deleted.ResetForOutput())) && deleted) {
                deleted->SetPid(OwnObjectId());
            } else {
                // If the store can no longer load the object, the listener gets a bare one that
                // carries just the deleted id and this parent.
                CKxPtr<CKxGenObject> stand(new CKxGenObject());
                stand->SetOid(item->ObjectId());
                stand->SetPid(OwnObjectId());
                deleted = stand.Get();
            }
            return sink->OnCommitDeleted(result, deleted);
        }
        case Kx::kOperRecover: {
            CKxPtr<IKxObject> recovered;
            if (Kx::Succeeded(this->GetObject(item->ObjectId(), recovered.ResetForOutput())) && recovered)
                return sink->OnCommitRecovered(result, recovered);
            CKxPtr<CKxGenObject> stand(new CKxGenObject());
            stand->SetOid(item->ObjectId());
            // A recovered object that cannot be found is reported as EKX_NOT_FOUND, whatever
            // result the item holds.
            return sink->OnCommitRecovered(Kx::EKX_NOT_FOUND, stand);
        }
        case Kx::kOperCopy:
            return sink->OnCommitCopied(result, item->ObjectId(), item->TargetId());
        case Kx::kOperMove:
            // A move that recorded no new id kept the old one, so the listener receives the same
            // id as source and target.
            return sink->OnCommitMoved(result, item->ObjectId(),
                                       item->TargetId().IsNull() ? item->ObjectId() : item->TargetId());
        default:
            return KX_OK;
        }
    });
}

template <class Base>
void CKxContainerObjectT<Base>::Resend(CKxOperItem* item, IKxObjectManagerNtf* sink, Kx::Result code, bool keep)
{
    // NotifyItemResult reads the code from the item, so `code` is written there for the call. With
    // `keep` the earlier result is put back; otherwise `code` stays as the item's result.
    const int32_t kept = item->Result();
    item->SetResult(code);
    NotifyItemResult(item, sink);
    if (keep)
        item->SetResult(kept);
}

// The member templates are defined in this source file, so other sources can link to them only if
// they are instantiated here. A member template added above that is called from elsewhere needs
// its own line in this list.
#define KX_CHILD_OPERATION_MEMBERS(C)                                                                          \
    template Kx::Result C::ExecuteCommitItem(void*, CKxOperItem*, IKxStorageSession*);                        \
    template Kx::Result C::RunImmediate(CKxOperItem*, IKxObjectStorage*, IKxStorageSession*);                 \
    template Kx::Result C::ExecuteOperation(CKxOperItem*);                                                    \
    template Kx::Result C::DeleteChildTree(void*, CKxOperItem*, IKxStorageSession*);                          \
    template Kx::Result C::CommitResources(IKxObject*, IKxStorageSession*);                                   \
    template Kx::Result C::NotifyItemResult(CKxOperItem*, IKxObjectManagerNtf*);                              \
    template void C::Resend(CKxOperItem*, IKxObjectManagerNtf*, Kx::Result, bool);

KX_CHILD_OPERATION_MEMBERS(CKxContainerObjectT<CKxEnumObject>)
