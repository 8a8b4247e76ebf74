/*
 * Gives a container object its management surface: adding, updating, deleting, recovering, copying
 * and moving children, plus two information commands. Each operation takes one of two paths: with
 * a manage context it is queued in the context's session, and without one it is wrapped in a local
 * CKxOperItem and handed to ExecuteOperation at once. A queued batch goes from ManageObjectsBegin
 * through the queue calls to CommitChanges, which hands it to CKxCommit, and ends in
 * ManageObjectsEnd. The hooks here are defaults that let a container support just the operations
 * it implements. Folder counting walks the object tree through the enumerator, while the library
 * size is summed from values the database returns.
 */
#include "KxContainer.h"
#include "KxHeaderIds.h"

#include "KxCommit.h"
#include "KxDatabaseIf.h"
#include "KxDate.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectStorage.h"
#include "KxObjectStorageItf.h"
#include "KxParamList.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxVariantList.h"

namespace {

// EnumObjectsBegin options of the folder-content count: refresh, snapshot,
// drop modified times, no report.
constexpr uint32_t kCountEnumOptions = 0x00010005;

// CheckResult's answer has no branch here, so callers run this inside Kx::Guard, which produces
// the final result. The value is set before SetParam, so the list is not handed a variant whose
// value could not be set.
Kx::Result SetUInt32Param(IKxParamList* params, uint32_t id, uint32_t value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetUInt32(value));
    return params->SetParam(id, v);
}

Kx::Result SetUInt64Param(IKxParamList* params, uint32_t id, uint64_t value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetUInt64(value));
    return params->SetParam(id, v);
}

} // namespace

CKxContainerObject::CKxContainerObject() = default;

CKxContainerObject::~CKxContainerObject() = default;

Kx::Guid CKxContainerObject::OwnObjectId()
{
    Kx::Guid id;
    id = Kx::OidOf(this);
    return id;
}

// A storage is identified by its own object id, while any other object carries the id of the
// storage it belongs to. Both cases end in one comparable id, which IsForeignDestination relies
// on.
Kx::Guid CKxContainerObject::OwnStorageId()
{
    uint32_t cls = 0;
    cls = Kx::ClassOf(this, cls);
    Kx::Guid id;
    if (cls == Kx::kClassStorage)
        id = Kx::OidOf(this);
    else
        id = Kx::SidOf(this);
    return id;
}

// Resolves the destination's storage id by the same rule as OwnStorageId, so a storage and a
// folder inside it compare as equal. For example, a destination storage with object id S1 and a
// container whose storage id is S1 give false; a folder with storage id S2 gives true.
bool CKxContainerObject::IsForeignDestination(IKxObject* destination)
{
    uint32_t cls = 0;
    cls = Kx::ClassOf(destination, cls);
    Kx::Guid sid;
    if (cls == Kx::kClassStorage)
        sid = Kx::OidOf(destination);
    else
        sid = Kx::SidOf(destination);
    Kx::Guid type;
    type = Kx::TypeOf(destination);
    // A reference container is compared with a blank id in place of its real one, so it counts as
    // foreign even when it lies in the same storage, as long as this container's own storage id is
    // not blank.
    if (Kx::IsReferenceContainerType(type))
        sid = Kx::Guid();
    return sid != OwnStorageId();
}

Kx::Result CKxContainerObject::Initialize()
{
    return Kx::Guard([&] {
        // The flags are OR-ed into the value just read because SetAttributes receives the whole
        // value. A failed read counts as no attributes, so initialization still goes on.
        uint32_t attributes = 0;
        if (Kx::Failed(this->GetAttributes(&attributes)))
            attributes = 0;
        Kx::IgnoreResult(this->SetAttributes(attributes | Kx::kEnumerableAttributes)); // a field of this object
        this->InitializeEnumeration();
        // The embedded list is never deleted by the copies handed out.
        SupportedObjects.AddRef();
        // Read again instead of reusing the earlier value, so that attributes changed by the
        // enumeration setup or the first SetAttributes are carried into the second write.
        if (Kx::Failed(this->GetAttributes(&attributes)))
            attributes = 0;
        Kx::IgnoreResult(this->SetAttributes(attributes | Kx::kContainerAttributes)); // a field of this object
        Kx::IgnoreResult(this->SetClass(Kx::kClassContainer)); // a field of this object
        return Kx::KX_OK;
    });
}

// On success the caller owns one reference, taken here, and must release it. When the interface is
// not found, *out is left as it was, so callers must look at the result before using the pointer.
Kx::Result CKxContainerObject::AnswerInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    void* found = Kx::ObjectInterfaceOf<IKxObjectEnumerator, IKxObjectManager>(this, iid);
    if (!found)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    *out = found;
    this->AddRefCount();
    return Kx::KX_OK;
}

// Builds a template object for a kind of child this container accepts and adds it to
// SupportedObjects. Its object id is derived from class, type and format, so it does not name a
// stored object; its parent is this container.
Kx::Result CKxContainerObject::CreateGenObject(uint32_t cls, Kx::Guid type, Kx::Guid format)
{
    return Kx::Guard([&] {
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        Kx::Guid sid;
        CKxPtr<IKxObjectStorage> store;
        if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
            && store) {
            Kx::Guid owner, ownerType;
            // The store is asked first for the storage id. If it exists but cannot name its ids,
            // the template gets a blank storage id rather than falling back to the container's
            // own; that fallback serves just the case where no store is available.
            if (Kx::Failed(store->GetIds(&sid, &owner, &ownerType)))
                sid = Kx::Guid();
        } else {
            sid = Kx::SidOf(this);
        }
        Kx::PutSid(object, sid);
        Kx::PutOid(object, CKxGenObject::TemplateId(cls, type, format));
        Kx::PutPid(object, OwnObjectId());
        Kx::IgnoreResult(object->SetClass(cls)); // a field of this code's new in-memory object
        Kx::IgnoreResult(object->SetType(type)); // a field of this code's new in-memory object
        Kx::IgnoreResult(object->SetFormat(format)); // a field of this code's new in-memory object
        return SupportedObjects.Add(object);
    });
}

// The caller gets a separate list, so adding or removing entries in it does not alter the
// container's own. QueryInterface must take the caller's reference before the local pointer goes
// out of scope and drops its own.
Kx::Result CKxContainerObject::GetSupportedObjects(IKxObjectList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<CKxObjectList> copy(new CKxObjectList());
        Kx::CheckResult(copy->CopyFrom(static_cast<IKxObjectList*>(&SupportedObjects)));
        return copy->QueryInterface(IID_IKxObjectList, reinterpret_cast<void**>(out));
    });
}

// --- queue calls and the immediate path ----------------------------------------

Kx::Result CKxContainerObject::AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags)
{
    return Kx::Guard([&] {
        // With a context, the answer only tells whether the item was queued; the add itself
        // happens at commit. A context without a session is refused as an invalid handle.
        if (ctx)
            return ctx->Session ? ctx->Session->AddObject(object, flags) : Kx::EKX_INVALID_HANDLE;
        if (!object)
            return Kx::EKX_INVALID_PARAMETER;
        CKxOperItem item(Kx::kOperAdd);
        // ImmediateAddFlag is a setting of the container that adds one more flag to those the
        // caller passed; the caller's flags are kept in both cases.
        item.SetFlags(ImmediateAddFlag ? flags | Kx::kOperFlagImmediateAdd : flags);
        Kx::CheckResult(item.HoldObject(object));
        Kx::Guid sid, oid, pid;
        // The ids are read before the operation runs, because running the add can change them on
        // the object. They serve twice: the item records them as its queued ids, and they are
        // written back below when the caller asked for that.
        sid = Kx::SidOf(object);
        oid = Kx::OidOf(object);
        pid = Kx::PidOf(object);
        item.SetQueuedIds(sid, oid, pid);
        const Kx::Result r = ExecuteOperation(&item);
        // Restoring happens only after a successful add. If it fails, the object keeps whatever
        // ids the run left on it.
        if (Kx::Succeeded(r) && (flags & Kx::kOperFlagRestoreIds)) {
            Kx::PutSid(object, sid);
            Kx::PutOid(object, oid);
            Kx::PutPid(object, pid);
        }
        return r;
    });
}

Kx::Result CKxContainerObject::UpdateObject(CKxManageContext* ctx, IKxObject* object)
{
    return Kx::Guard([&] {
        if (!object)
            return Kx::EKX_INVALID_PARAMETER;
        // The parent id is set on the caller's own object, before the paths split, so queued and
        // immediate updates both name this container as the parent. The change stays on the object
        // even if the update fails later.
        Kx::PutPid(object, OwnObjectId());
        if (ctx)
            return ctx->Session ? ctx->Session->UpdateObject(object, Kx::kOperFlagUpdate) : Kx::EKX_INVALID_HANDLE;
        CKxOperItem item(Kx::kOperUpdate);
        Kx::Guid oid;
        oid = Kx::OidOf(object);
        item.SetObjectId(oid);
        item.SetFlags(Kx::kOperFlagUpdate);
        Kx::CheckResult(item.HoldObject(object));
        return ExecuteOperation(&item);
    });
}

Kx::Result CKxContainerObject::DeleteObject(CKxManageContext* ctx, Kx::Guid id, uint32_t flags)
{
    // A recoverable delete is refused before anything is queued or run, so a container without
    // recovery does not silently turn it into a permanent one.
    if ((flags & Kx::kOperFlagRecoverable) && !SupportsRecover)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] {
        if (ctx)
            return ctx->Session ? ctx->Session->DeleteObject(id, flags) : Kx::EKX_INVALID_HANDLE;
        CKxOperItem item(Kx::kOperDelete);
        item.SetObjectId(id);
        item.SetFlags(flags);
        return ExecuteOperation(&item);
    });
}

Kx::Result CKxContainerObject::RecoverObject(CKxManageContext* ctx, Kx::Guid id)
{
    if (!SupportsRecover)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] {
        if (ctx)
            return ctx->Session ? ctx->Session->RecoverObject(id) : Kx::EKX_INVALID_HANDLE;
        CKxOperItem item(Kx::kOperRecover);
        item.SetObjectId(id);
        return ExecuteOperation(&item);
    });
}

Kx::Result CKxContainerObject::CopyObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination,
                                                 uint32_t flags, Kx::Guid* newId)
{
    return CopyOrMoveObject(Kx::kOperCopy, ctx, id, destination, flags, newId);
}

Kx::Result CKxContainerObject::MoveObject(CKxManageContext* ctx, Kx::Guid id, IKxObject* destination,
                                                 uint32_t flags, Kx::Guid* newId)
{
    return CopyOrMoveObject(Kx::kOperMove, ctx, id, destination, flags, newId);
}

// Copy and move differ only in the operation kind: queued into the context's
// session, or run at once as one item.
Kx::Result CKxContainerObject::CopyOrMoveObject(uint32_t kind, CKxManageContext* ctx, Kx::Guid id,
                                                       IKxObject* destination, uint32_t flags, Kx::Guid* newId)
{
    if (!destination)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        Kx::Guid destId;
        destId = Kx::OidOf(destination);
        // An object cannot be copied or moved into itself. The check comes before the context
        // test, so such a request is refused at queue time and not first at commit.
        if (destId == id)
            return Kx::EKX_NOT_ALLOWED;
        if (ctx) {
            if (!ctx->Session)
                return Kx::EKX_INVALID_HANDLE;
            // The queued path leaves *newId untouched, since the target id arises when the item
            // runs in a later commit. Callers that need the id at once must pass no context.
            return kind == Kx::kOperCopy ? ctx->Session->CopyObject(id, destination, flags, Kx::Guid())
                                         : ctx->Session->MoveObject(id, destination, flags, Kx::Guid());
        }
        CKxOperItem item(kind);
        item.SetObjectId(id);
        item.SetFlags(flags);
        Kx::CheckResult(item.HoldObject(destination));
        const Kx::Result r = ExecuteOperation(&item);
        // The new id is read from the item after it ran, and only on success; newId may be null
        // when the caller does not need it.
        if (Kx::Succeeded(r) && newId)
            *newId = item.TargetId();
        return r;
    });
}

// --- manage contexts -------------------------------------------------------------

Kx::Result CKxContainerObject::ManageObjectsBegin(uint32_t, CKxManageContext** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        const Kx::Result r = this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        if (!store)
            return Kx::EKX_INVALID_POINTER;
        // The context stays owned by the unique_ptr until the session is open, so a refused
        // session frees it and leaves *out unchanged. After release the caller owns it and must
        // hand it back through ManageObjectsEnd, which deletes it.
        auto context = std::make_unique<CKxManageContext>();
        const Kx::Result opened = store->OpenManageSession(OwnObjectId(), context->Session.ResetForOutput());
        if (Kx::Failed(opened))
            return opened;
        *out = context.release();
        return Kx::KX_OK;
    });
}

Kx::Result CKxContainerObject::CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    return CKxCommit(*this).Run(ctx, sink);
}

// Drops what is queued but keeps the context and its session open, so the caller can queue a new
// batch in it.
Kx::Result CKxContainerObject::ResetChanges(CKxManageContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    if (ctx->Session)
        Kx::IgnoreResult(ctx->Session->Clear()); // emptying the queues cannot fail
    return Kx::KX_OK;
}

Kx::Result CKxContainerObject::ManageObjectsEnd(CKxManageContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        // Ownership is taken back first, so the context is deleted on every way out, including
        // when the store refuses the close. The caller must not use or end the context again,
        // whatever the answer. Changes still queued are discarded, not committed.
        std::unique_ptr<CKxManageContext> owned(ctx);
        if (ctx->Session) {
            Kx::IgnoreResult(ctx->Session->Clear()); // emptying the queues cannot fail
            // The store keeps a register of its open sessions: take it out.
            // The context ends in any case; a close the store refuses (the
            // session stays registered until the store stops) is the answer.
            CKxPtr<IKxObjectStorage> store;
            if (Kx::Succeeded(
                    this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
                && store)
                return store->CloseSession(ctx->Session);
        }
        return Kx::KX_OK;
    });
}

// --- default hooks ----------------------------------------------------------------

Kx::Result CKxContainerObject::BeginCommit(void**)
{
    return Kx::KX_OK;
}

// The child hooks answer not implemented by default, so an operation a container does not override
// fails with a clear result instead of appearing to succeed.
Kx::Result CKxContainerObject::CreateChild(void*, IKxObject*, uint32_t*, IKxObject**, IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxContainerObject::UpdateChild(void*, IKxObject*, IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxContainerObject::DeleteChild(void*, Kx::Guid, IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxContainerObject::CopyChild(void*, IKxObject*, IKxObject*, uint32_t*, IKxObject**,
                                                IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxContainerObject::MoveChild(void*, IKxObject*, IKxObject*, uint32_t*, IKxObject**,
                                                IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

Kx::Result CKxContainerObject::EndCommit(void*, IKxStorageSession*, IKxObjectManagerNtf*)
{
    return Kx::KX_OK;
}

Kx::Result CKxContainerObject::ApplyOperation(void*, CKxOperItem*, IKxStorageSession*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// --- information commands --------------------------------------------------------

Kx::Result CKxContainerObject::CountContent(IKxObjectEnumerator* container, uint32_t* containers,
                                                   uint32_t* items, uint64_t* bytes)
{
    CKxEnumContext* ctx = nullptr;
    const Kx::Result r = container->EnumObjectsBegin(kCountEnumOptions, nullptr, nullptr, &ctx);
    if (Kx::Failed(r))
        return r;
    Kx::Result answer = Kx::Guard([&] {
        for (;;) {
            CKxPtr<IKxObject> child;
            // A failed step and a null child both end the walk, and what was counted so far is
            // kept. One enumeration stays open per folder level while the recursion goes down.
            if (Kx::Failed(container->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            uint32_t cls = 0;
            cls = Kx::ClassOf(child, cls);
            if (cls == Kx::kClassContainer) {
                // The subfolder is counted before it is opened, so one that offers no enumerator
                // or cannot be read still adds one to the containers.
                ++*containers;
                CKxPtr<IKxObjectEnumerator> sub;
                if (Kx::Succeeded(sub.QueryFrom(child.Get())))
                    // Its failures are not reported: the count covers what could be read.
                    Kx::IgnoreResult(CountContent(sub, containers, items, bytes));
            } else if (cls == Kx::kClassItem) {
                // An item whose size is missing or unreadable still counts as an item and adds no
                // bytes.
                ++*items;
                CKxPtr<IKxVariant> size;
                uint64_t value = 0;
                if (Kx::Succeeded(child->GetPropertyImpl(Kx::kKeyFileSize, size.ResetForOutput(),
                                                         Kx::kPropFlagsPublic))
                    && size && Kx::Succeeded(size->GetUInt64(&value)))
                    *bytes += value;
            }
        }
        return Kx::KX_OK;
    });
    // Placed after the Guard block rather than inside it, so the enumeration is closed whichever
    // way the loop ended.
    Kx::IgnoreResult(container->EnumObjectsEnd(ctx)); // the count is made: closing loses nothing
    return answer;
}

Kx::Result CKxContainerObject::LibrarySize(IKxParamList* params)
{
    if (!params)
        return Kx::EKX_INVALID_PARAMETER;
    // Parameter 0, a date, takes precedence; parameter 1, a list of ids, is looked at only when
    // there is no date. With neither, since stays 0 and the property query runs with that. A
    // parameter that is present but of the wrong kind ends the command with an error instead of
    // being ignored.
    uint64_t since = 0;
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariant> input;
    if (Kx::Succeeded(params->GetParam(0, input.ResetForOutput())) && input) {
        CKxPtr<IKxDateTime> date;
        Kx::Result r = input->GetDateTime(date.ResetForOutput());
        int64_t time = 0;
        if (Kx::Succeeded(r))
            r = date ? date->GetTime(&time) : Kx::EKX_INVALID_POINTER;
        if (Kx::Failed(r))
            return r;
        since = static_cast<uint64_t>(time);
    } else if (Kx::Succeeded(params->GetParam(1, input.ResetForOutput())) && input) {
        const Kx::Result r = input->GetGuidList(ids.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!ids)
            return Kx::EKX_INVALID_POINTER;
    }
    CKxPtr<IKxDatabase> db;
    Kx::Result r = this->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    if (!db)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxVariantList> values;
    if (ids)
        r = db->GetDistinctValues(Kx::kKeyFileSize, nullptr, ids, 0, values.ResetForOutput());
    else
        r = db->GetPropertyValues(Kx::kKeyFileSize, nullptr, Kx::kClassItem, 0, &since, values.ResetForOutput());
    uint64_t total = 0;
    // No matching values is an ordinary outcome and gives a total of 0; other failures are
    // returned to the caller.
    if (r == Kx::EKX_NOT_FOUND) {
        values.Release();
    } else if (Kx::Failed(r)) {
        return r;
    }
    if (values) {
        const uint32_t n = values->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            CKxPtr<IKxVariant> v;
            uint64_t size = 0;
            // Values that cannot be read as a number are skipped, so sizes of 100, unreadable and
            // 50 add up to 150.
            if (Kx::Succeeded(values->GetAt(i, v.ResetForOutput())) && v && Kx::Succeeded(v->GetUInt64(&size)))
                total += size;
        }
    }
    // The total goes into parameter 1, the same slot that may have held the id list, so the caller
    // must set the list again before reusing the parameters.
    return SetUInt64Param(params, 1, total);
}

Kx::Result CKxContainerObject::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    if (command.category != Kx::kContainerCommandGroup)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] {
        if (command.number == Kx::kCommandFolderContent) {
            if (!params)
                return Kx::EKX_INVALID_PARAMETER;
            uint32_t containers = 0, items = 0;
            uint64_t bytes = 0;
            // The counters are written to the parameters only if this folder itself could be
            // opened and walked; failures in subfolders do not show in the result. Containers,
            // items and bytes go to parameters 1, 2 and 3.
            const Kx::Result r = CountContent(static_cast<IKxObjectEnumerator*>(this), &containers, &items, &bytes);
            if (Kx::Failed(r))
                return r;
            Kx::CheckResult(SetUInt32Param(params, 1, containers));
            Kx::CheckResult(SetUInt32Param(params, 2, items));
            return SetUInt64Param(params, 3, bytes);
        }
        if (command.number == Kx::kCommandLibrarySize)
            return LibrarySize(params);
        return Kx::EKX_NOT_SUPPORTED;
    });
}

