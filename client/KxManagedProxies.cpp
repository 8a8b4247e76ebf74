// The management part of container and storage proxies, and the search and
// change-log parts of storage proxies: thin parts that hand each call to an
// interface proxy made for this object (see KxObjectProxies.h).
#include "KxObjectProxies.h"

using namespace Kx;

namespace {

// What a context pointer stands for: the interface proxy that began it.
IKxObjectManager* ManagerOf(CKxManageContext* ctx) { return reinterpret_cast<IKxObjectManager*>(ctx); }
// Undoes the cast made in SearchObjectsBegin. The context type is only a label on the pointer, so
// nothing but a pointer from that call may come in, and callers test for null first.
IKxObjectSearch* SearchOf(CKxSearchContext* ctx) { return reinterpret_cast<IKxObjectSearch*>(ctx); }
// The same for pointers handed out by EnumChangeLogBegin.
IKxChangeLog* LogOf(CKxChangeLogContext* ctx) { return reinterpret_cast<IKxChangeLog*>(ctx); }

// Ends a context with `end` and releases its proxy; the end's result.
template <class P, class F>
Result EndAndRelease(P* proxy, F end)
{
    // Guard turns an exception into a result, so the Release below is reached in either case. The
    // reference is given up even when the end fails: a context is spent after one End call and
    // must not be used or ended again.
    const Result r = Guard([&]() -> Result { return end(proxy); });
    proxy->Release();
    return r;
}

} // namespace

// ---- management part ---------------------------------------------------------------

Result CKxGenManageObject::FreshManager(CKxPtr<IKxObjectManager>& out)
{
    // An object that is not bound has no manager to ask for. The check and the CheckResult below
    // rely on the caller's Guard, which each user of this method supplies.
    if (!IsBound())
        return EKX_NOT_SUPPORTED;
    CKxPtr<IKxSystemAccess> access;
    CheckResult(Access(access));
    return access->CreateObjectManager(this, out.ResetForOutput());
}

Result CKxGenManageObject::GetSupportedObjects(IKxObjectList** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxObjectManager> manager;
        // Needs no context, so it uses a manager of its own that is released on return.
        CheckResult(FreshManager(manager));
        return manager->GetSupportedObjects(out);
    });
}

// Runs `op` on the context's manager (queued there) or on a fresh one at once.
#define KX_MANAGE_CALL(ctx, call)                                  \
    Guard([&]() -> Result {                                        \
        if (ctx) {                                                 \
            IKxObjectManager* manager = ManagerOf(ctx);            \
            return manager->call;                                  \
        }                                                          \
        CKxPtr<IKxObjectManager> fresh;                            \
        CheckResult(FreshManager(fresh));                          \
        IKxObjectManager* manager = fresh.Get();                   \
        return manager->call;                                      \
    })

// With a context the change goes to the manager behind it; without one, a temporary manager lives
// just for this call. The manager receives ctx unchanged, null or not. The other changes below
// follow the same path.
Result CKxGenManageObject::AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags)
{
    return KX_MANAGE_CALL(ctx, AddObject(ctx, object, flags));
}

Result CKxGenManageObject::UpdateObject(CKxManageContext* ctx, IKxObject* object)
{
    return KX_MANAGE_CALL(ctx, UpdateObject(ctx, object));
}

// The object is named by id alone, so the caller needs no proxy for it.
Result CKxGenManageObject::DeleteObject(CKxManageContext* ctx, Guid id, uint32_t flags)
{
    return KX_MANAGE_CALL(ctx, DeleteObject(ctx, id, flags));
}

Result CKxGenManageObject::RecoverObject(CKxManageContext* ctx, Guid id)
{
    return KX_MANAGE_CALL(ctx, RecoverObject(ctx, id));
}

// The destination and newId go straight to the manager, which alone decides what is written to
// newId.
Result CKxGenManageObject::CopyObject(CKxManageContext* ctx, Guid id, IKxObject* destination, uint32_t flags,
                                      Guid* newId)
{
    return KX_MANAGE_CALL(ctx, CopyObject(ctx, id, destination, flags, newId));
}

Result CKxGenManageObject::MoveObject(CKxManageContext* ctx, Guid id, IKxObject* destination, uint32_t flags,
                                      Guid* newId)
{
    return KX_MANAGE_CALL(ctx, MoveObject(ctx, id, destination, flags, newId));
}

#undef KX_MANAGE_CALL

// Creates the manager that will collect this context's changes. The manager gets null for its own
// context output, because the pointer to the manager is itself the context.
Result CKxGenManageObject::ManageObjectsBegin(uint32_t flags, CKxManageContext** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObjectManager> manager;
        CheckResult(FreshManager(manager));
        // On failure the smart pointer releases the manager and *out is left untouched.
        CheckResult(manager->ManageObjectsBegin(flags, nullptr));
        *out = reinterpret_cast<CKxManageContext*>(manager.Detach());
        // Detach has passed the manager's reference to the caller, hidden in the context;
        // ManageObjectsEnd is what gives it back.
        return KX_OK;
    });
}

Result CKxGenManageObject::CommitChanges(CKxManageContext* ctx, IKxObjectManagerNtf* sink)
{
    // The proxy gets ctx here, unlike the reset and the end below, which pass null.
    return ctx ? ManagerOf(ctx)->CommitChanges(ctx, sink) : EKX_INVALID_HANDLE;
}

Result CKxGenManageObject::ResetChanges(CKxManageContext* ctx)
{
    return ctx ? ManagerOf(ctx)->ResetChanges(nullptr) : EKX_INVALID_HANDLE;
}

// Releases the manager whatever the engine answers, so ctx is dead afterwards. A null context is
// refused before the cast, as there is no proxy to end.
Result CKxGenManageObject::ManageObjectsEnd(CKxManageContext* ctx)
{
    if (!ctx)
        return EKX_INVALID_HANDLE;
    return EndAndRelease(ManagerOf(ctx), [](IKxObjectManager* m) { return m->ManageObjectsEnd(nullptr); });
}

// ---- storage parts -----------------------------------------------------------------

Result CKxStorageObject::Uninitialize()
{
    CloseLink(true);
    return KX_OK;
}

Result CKxStorageObject::SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out)
{
    return Guard([&]() -> Result {
        // Tested before anything is created, because a search begun without a place for its
        // context could never be ended.
        if (!out)
            return EKX_INVALID_PARAMETER;
        if (!IsBound())
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        CKxPtr<IKxObjectSearch> search;
        CheckResult(access->CreateObjectSearch(this, search.ResetForOutput()));
        // The result is kept rather than passed to CheckResult, since a failed begin still has to
        // be ended before the proxy goes.
        const Result begun = search->SearchObjectsBegin(rules, nullptr);
        if (Failed(begun)) {
            // No context is handed out, so a context the engine opened
            // before its reply was refused is freed here.
            IgnoreResult(search->SearchObjectsEnd(nullptr)); // the begin's failure is the answer
            return begun;
        }
        *out = reinterpret_cast<CKxSearchContext*>(search.Detach());
        // The caller now owns the search proxy through the context and must pass it to
        // SearchObjectsEnd once.
        return KX_OK;
    });
}

// The type of the context pointer picks between this overload and the change-log one, though both
// contexts are plain proxy pointers underneath.
Result CKxStorageObject::GetCount(CKxSearchContext* ctx, uint32_t* out)
{
    return ctx ? SearchOf(ctx)->GetCount(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out)
{
    // Null stands for the context, as the proxy holds the state of its one search.
    return ctx ? SearchOf(ctx)->SearchObjectsNext(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::SearchObjectsReset(CKxSearchContext* ctx)
{
    return ctx ? SearchOf(ctx)->SearchObjectsReset(nullptr) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::SearchObjectsEnd(CKxSearchContext* ctx)
{
    if (!ctx)
        return EKX_INVALID_HANDLE;
    // The end and the release happen together, so the proxy is gone when this returns, even with a
    // failure.
    return EndAndRelease(SearchOf(ctx), [](IKxObjectSearch* s) { return s->SearchObjectsEnd(nullptr); });
}

// Follows the same steps as SearchObjectsBegin: check, create the proxy, begin, and hand its
// reference out as the context. Here the log proxy takes the anchor and the parent id.
Result CKxStorageObject::EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Guid parentId)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        if (!IsBound())
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxSystemAccess> access;
        CheckResult(Access(access));
        CKxPtr<IKxChangeLog> log;
        CheckResult(access->CreateChangeLog(this, log.ResetForOutput()));
        const Result begun = log->EnumChangeLogBegin(anchor, nullptr, parentId);
        if (Failed(begun)) {
            // The end call wants an anchor to work with; this local one takes whatever it writes,
            // so the caller sees no new anchor from a failed begin.
            uint64_t unused = anchor;
            IgnoreResult(log->EnumChangeLogEnd(nullptr, &unused)); // as for a search: the begin's failure is the answer
            return begun;
        }
        *out = reinterpret_cast<CKxChangeLogContext*>(log.Detach());
        return KX_OK;
    });
}

Result CKxStorageObject::GetCount(CKxChangeLogContext* ctx, uint32_t* out)
{
    return ctx ? LogOf(ctx)->GetCount(nullptr, out) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                           IKxObject** out)
{
    // Kind, timestamp and object are filled by the proxy; this part neither checks nor clears
    // them.
    return ctx ? LogOf(ctx)->EnumChangeLogNext(nullptr, kind, timestamp, out) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::EnumChangeLogReset(CKxChangeLogContext* ctx)
{
    return ctx ? LogOf(ctx)->EnumChangeLogReset(nullptr) : EKX_INVALID_HANDLE;
}

Result CKxStorageObject::EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor)
{
    if (!ctx)
        return EKX_INVALID_HANDLE;
    // The caller's anchor pointer is used during the end call, before the proxy is released. As
    // with the other contexts, a failed end still spends ctx.
    return EndAndRelease(LogOf(ctx), [&](IKxChangeLog* l) { return l->EnumChangeLogEnd(nullptr, anchor); });
}
