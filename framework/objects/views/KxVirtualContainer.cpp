#include "KxVirtualContainer.h"

#include "KxDatabaseIf.h"
#include "KxDatabaseLookup.h"
#include "KxGuidList.h"
#include "KxSmartViewIds.h"
#include "KxStorageSession.h"

namespace {

// Session flag: the session knows the objects the store's database marks
// deleted.
constexpr uint32_t kSessionWithDeleted = 0x20;
// LoadChildren option: the caller asked for a refresh.
constexpr uint32_t kOptionRefresh = 0x1;

uint64_t DigestOrSeed(IKxUnknown* list)
{
    uint64_t digest = 0;
    if (list && Kx::Failed(Kx::DigestOf(list, &digest)))
        digest = 0;
    return digest;
}

// The running digest of the saved forms does not see two ids change
// places, so equal digests are confirmed byte by byte: a reordered list is
// a change to save.
bool SameList(IKxGuidList* a, IKxGuidList* b)
{
    if (DigestOrSeed(a) != DigestOrSeed(b))
        return false;
    CKxPtr<IKxSerialization> sa, sb;
    if (!a || !b || Kx::Failed(sa.QueryFrom(a)) || Kx::Failed(sb.QueryFrom(b)))
        return a == b;
    std::basic_string<uint8_t> ba, bb;
    return Kx::Succeeded(Kx::SaveToBytes(sa, &ba)) && Kx::Succeeded(Kx::SaveToBytes(sb, &bb)) && ba == bb;
}

} // namespace

CKxVirtualContainer::~CKxVirtualContainer()
{
    CommitReferences.Release();
    ParentStorage.Release();
    OwnStorage.Release();
}

Kx::Result CKxVirtualContainer::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = [&]() -> Kx::Result {
            if (!OwnStorage) {
                // A store that could not start is not kept: the next
                // Initialize makes a new one.
                CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
                Kx::Result made = store->Initialize(static_cast<IKxObject*>(this), HeaderOid(), true, true, true);
                if (Kx::Failed(made))
                    return made;
                OwnStorage = store;
            }
            Kx::Result step =
                GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(ParentStorage.ResetForOutput()));
            if (Kx::Failed(step))
                return step;
            step = SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(OwnStorage.Get()));
            if (Kx::Failed(step))
                return step;
            return CKxContainerObject::Initialize();
        }();
        SetAdoptResults(true);
        return r;
    });
}

Kx::Result CKxVirtualContainer::Uninitialize()
{
    CKxPtr<CKxObjectStorageStatic> own = OwnStorage;
    const Kx::Result closed = own ? own->Close() : Kx::KX_OK;
    // Torn down even when the store refused; the first failure is the answer.
    const Kx::Result r = CKxEnumObject::Uninitialize();
    OwnStorage.Release();
    ParentStorage.Release();
    return Kx::Failed(closed) ? closed : r;
}

bool CKxVirtualContainer::PruneUnknown(IKxGuidList* list)
{
    CKxPtr<IKxDatabase> db;
    if (Kx::Failed(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) || !db)
        return false;
    CKxPtr<CKxGuidList> copy(new CKxGuidList());
    if (Kx::Failed(copy->CopyFrom(list)))
        return false;
    bool changed = false;
    const uint32_t n = copy->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::Guid id;
        // Only a definite "not found" drops a reference: a closed or failing
        // database keeps them all.
        if (Kx::Failed(copy->GetAt(i, &id)) || Kx::Db::LookUpObject(db, id) != Kx::EKX_NOT_FOUND)
            continue;
        if (Kx::Succeeded(list->Remove(id)))
            changed = true;
    }
    return changed;
}

Kx::Result CKxVirtualContainer::GetReferences(IKxGuidList** out, uint32_t flags)
{
    if (!(flags & Kx::kReferencesFull))
        return CKxContainerObject::GetReferences(out, flags);
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        bool changed = false;
        CKxPtr<CKxGuidList> external(new CKxGuidList());
        Kx::Result r = LoadExternalReferences(external);
        if (Kx::Succeeded(r)) {
            CKxPtr<CKxGuidList> handed(new CKxGuidList());
            r = handed->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
            if (Kx::Failed(r))
                return r;
            Kx::CheckResult((*out)->CopyFrom(static_cast<IKxGuidList*>(external.Get())));
            changed = true;
        } else if (r == Kx::EKX_NOT_SUPPORTED) {
            r = CKxContainerObject::GetReferences(out, flags);
            if (Kx::Failed(r))
                return r;
        } else {
            return r;
        }
        if (PruneMissing && *out && PruneUnknown(*out))
            changed = true;
        // The list handed out is right either way; a write-back that failed
        // leaves the stored list as it was, and the next full read (which
        // prunes and compares again) writes it.
        if (changed && *out)
            Kx::IgnoreResult(CKxContainerObject::SetReferences(*out, flags));
        return r;
    });
}

Kx::Result CKxVirtualContainer::SetReferences(IKxGuidList* list, uint32_t flags)
{
    if (!(flags & Kx::kReferencesFull))
        return CKxContainerObject::SetReferences(list, flags);
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxGuidList> current;
        if (Kx::Succeeded(CKxContainerObject::GetReferences(current.ResetForOutput(), Kx::kReferencesFull))
            && SameList(current, list))
            return Kx::KX_OK;
        Kx::Result r = SaveExternalReferences(list);
        if (Kx::Failed(r))
            return r;
        return CKxContainerObject::SetReferences(list, flags);
    });
}

Kx::Result CKxVirtualContainer::InitializeChild(IKxObject*)
{
    return Kx::KX_OK;
}

Kx::Result CKxVirtualContainer::GetPropInfoList(IKxPropInfoList** out)
{
    if (!ParentStorage)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&] {
        return ParentStorage->GetPropInfoList(HeaderType(), HeaderFormat(), out);
    });
}

Kx::Result CKxVirtualContainer::FindReferencedObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Smart::FindInStores(OwnStorage.Get(), ParentStorage.Get(), id, out);
}

Kx::Result CKxVirtualContainer::GetObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Smart::GetObjectUnder(OwnStorage.Get(), ParentStorage.Get(), id, HeaderOid(), out);
}

Kx::Result CKxVirtualContainer::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        // Without the parent's session deleted references could not be told
        // apart, so a session that cannot be opened fails the load.
        CKxPtr<IKxStorageSession> parentSession;
        if (ParentStorage)
            Kx::CheckResult(ParentStorage->OpenSession(kSessionWithDeleted, Kx::Guid(), nullptr, nullptr,
                                                       parentSession.ResetForOutput()));
        // With the deleted flag a database-backed store's session knows
        // exactly the objects its database marks deleted; a fixed-set store
        // has no deleted objects and its session knows live children.
        const bool knownMeansDeleted = ParentStorage && ParentStorage->IsDatabaseBacked();
        auto IsDeletedReference = [&](IKxStorageSession* s, const Kx::Guid& id) {
            return s->IsDeletedObject(id) || (knownMeansDeleted && s->IsKnownObject(id));
        };
        CKxPtr<IKxGuidList> list;
        Kx::Result r = (options & kOptionRefresh)
                                 ? GetReferences(list.ResetForOutput(), Kx::kReferencesFull)
                                 : CKxContainerObject::GetReferences(list.ResetForOutput(), Kx::kReferencesFull);
        if (Kx::Succeeded(r) && list) {
            const Kx::Guid oid = HeaderOid();
            const uint32_t n = list->GetCount();
            for (uint32_t i = 0; i < n && Kx::Succeeded(r); ++i) {
                Kx::Guid id;
                if (Kx::Failed(list->GetAt(i, &id)))
                    continue;
                if (parentSession && IsDeletedReference(parentSession, id))
                    continue;
                session->IsKnownObject(id);
                CKxPtr<IKxObject> found;
                if (Kx::Failed(FindReferencedObject(id, found.ResetForOutput())) || !found)
                    continue;
                CKxPtr<IKxObject> child;
                if (Kx::Failed(Kx::Smart::HandOutUnder(found, oid, child.ResetForOutput())))
                    continue;
                // A child the session does not take (a cancel included) ends
                // the load with that answer.
                r = session->KeepObject(child);
            }
        }
        // The parent's session only answered questions: it is emptied and
        // closed in every case, and the first failure is the answer.
        if (parentSession) {
            const Kx::Result cleared = parentSession->Clear();
            const Kx::Result closed = ParentStorage ? ParentStorage->CloseSession(parentSession) : Kx::KX_OK;
            if (Kx::Succeeded(r))
                r = Kx::Failed(cleared) ? cleared : closed;
        }
        return r;
    });
}

Kx::Result CKxVirtualContainer::BeginCommit(void**)
{
    return Kx::Guard([&] {
        CommitReferences.Release();
        return CKxContainerObject::GetReferences(CommitReferences.ResetForOutput(), Kx::kReferencesFull);
    });
}

Kx::Result CKxVirtualContainer::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!CommitReferences || !item)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            if (!AllowDuplicates && CommitReferences->Contains(item->ObjectId()))
                return Kx::EKX_ALREADY_EXIST;
            const Kx::Result r = CommitReferences->Add(item->ObjectId());
            if (Kx::Succeeded(r))
                item->SetKind(Kx::kOperReference);
            return r;
        }
        case Kx::kOperDelete:
            return CommitReferences->Remove(item->ObjectId());
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}

Kx::Result CKxVirtualContainer::DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    return ApplyOperation(handle, item, session);
}

Kx::Result CKxVirtualContainer::EndCommit(void*, IKxStorageSession*, IKxObjectManagerNtf*)
{
    if (!CommitReferences)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        CKxPtr<IKxGuidList> list = CommitReferences;
        const Kx::Result r = SetReferences(list, Kx::kReferencesFull);
        CommitReferences.Release();
        return r;
    });
}

Kx::Result CKxVirtualContainer::LoadExternalReferences(IKxGuidList*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxVirtualContainer::SaveExternalReferences(IKxGuidList*)
{
    return Kx::KX_OK;
}
