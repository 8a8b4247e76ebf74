#include "KxStorageObject.h"
#include "KxHeaderIds.h"

#include "KxDatabaseIf.h"
#include "KxGuidList.h"
#include "KxLockedDatabase.h"
#include "KxNumberList.h"
#include "KxRuleList.h"

template <class Base>
CKxStorageObjectT<Base>::~CKxStorageObjectT()
{
    m_store.Release();
}

template <class Base>
Kx::Guid CKxStorageObjectT<Base>::OwnId()
{
    Kx::Guid id;
    id = Kx::OidOf(this);
    return id;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::AnswerInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    void* found = Kx::InterfaceOf<IKxObjectSearch, IKxChangeLog, IKxObjectAllocator, IKxStoredForm, IKxObjectNotify>(this, iid);
    if (!found)
        return Base::AnswerInterface(iid, out);
    *out = found;
    this->AddRefCount();
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::Initialize()
{
    CKxPtr<IKxEngineAccess> engine;
    const Kx::Result answer = Kx::Guard([&] {
        const Kx::Guid oid = OwnId();
        if (!m_store) {
            CKxPtr<CKxObjectStorageCache> store(new CKxObjectStorageCache());
            Kx::CheckResult(store->Initialize(static_cast<IKxObject*>(this), oid, false, false, false));
            Kx::CheckResult(store->SetAllocator(static_cast<IKxObjectAllocator*>(this)));
            m_store = store;
        }
        Kx::Result r = this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        // An id already registered leaves the store unattached; the rest
        // goes on as usual.
        if (Kx::Succeeded(engine->RegisterStorage(oid, m_store))) {
            m_registered = true;
            Kx::CheckResult(this->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get())));
        }
        r = m_store->SetDatabase(nullptr);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxDatabase> database;
        r = engine->CreateDatabase(database.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!database)
            return Kx::EKX_INVALID_POINTER;
        uint32_t flags = m_stampCreationTimes ? (Kx::Db::kOpenResources | Kx::Db::kOpenStampTimes)
                                              : Kx::Db::kOpenResources;
        if (m_keepChangeLog)
            flags |= Kx::Db::kOpenChangeLog;
        // The store is registered already, so a client's request may reach
        // it from another thread while the files open, and the database has
        // no lock of its own against that: it joins the store only once it
        // is open. Until then the store has none and answers
        // Kx::EKX_NOT_INITIALIZED, which the client may try again, instead
        // of a database error from a connection still being opened.
        r = database->Open(oid, nullptr, flags, nullptr);
        if (Kx::Failed(r))
            return r;
        // Everyone reaches the open database through one locked view: the
        // store, the objects it makes (they copy this map), this object's
        // search and change log, and the streams handed to clients. A call
        // from another thread thus waits for a running commit instead of
        // landing inside its transaction, and Uninitialize's close waits
        // for a call inside the database instead of freeing what it runs.
        CKxPtr<IKxDatabase> shared(new CKxLockedDatabase(database, Kx::kStoreLockTimeoutMs));
        // In the map before the store has it: the objects the store makes
        // look their persistent ids up through the map.
        r = this->SetInterface(IID_IKxDatabase, shared.Get());
        if (Kx::Failed(r))
            return r;
        r = m_store->SetDatabase(shared);
        if (Kx::Failed(r))
            return r;
        return Base::Initialize();
    });
    uint32_t attributes = 0;
    if (Kx::Failed(this->GetAttributes(&attributes)))
        attributes = 0;
    attributes |= Kx::kStorageAttribute;
    if (m_keepChangeLog)
        attributes |= Kx::kChangeLogAttribute;
    Kx::IgnoreResult(this->SetAttributes(attributes)); // a field of this object
    Kx::IgnoreResult(this->SetClass(Kx::kClassStorage)); // a field of this object
    engine.Release();
    return answer;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::Uninitialize()
{
    // Held across the calls below: closing the store lets go of its
    // reference to this object.
    CKxPtr<CKxObjectStorageCache> store = m_store;
    // The storage is going either way: a store that a write still holds
    // past its lock's limit lets its database go with its last reference,
    // and a database close that a call inside outlasted leaves the
    // connection to that call. Either failure is the answer, once the rest
    // is done.
    const Kx::Result closed = store ? store->Close() : Kx::KX_OK;
    if (m_registered) {
        CKxPtr<IKxEngineAccess> engine;
        if (Kx::Succeeded(this->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()))))
            // Only this object's own registration is taken back; the storage is going either way.
            Kx::IgnoreResult(engine->UnregisterStorage(OwnId()));
        m_registered = false;
    }
    const Kx::Result r = Base::Uninitialize();
    m_store.Release();
    return Kx::Failed(closed) ? closed : r;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::StartNotifications(Kx::Guid iid)
{
    if (iid == IID_IKxObjectNotify && m_store)
        return m_store->AddNotify(Kx::Guid(), static_cast<IKxObjectNotify*>(this));
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::StopNotifications(Kx::Guid iid)
{
    if (iid == IID_IKxObjectNotify && m_store)
        // A sink that was never added is as good as removed.
        Kx::IgnoreResult(m_store->RemoveNotify(Kx::Guid(), static_cast<IKxObjectNotify*>(this)));
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::Relay(IKxObject* object, NotifyTarget target)
{
    return Kx::Guard([&] {
        const std::vector<CKxPtr<IKxUnknown>> sinks = this->SinksOf(IID_IKxObjectNotify);
        if (sinks.empty())
            return Kx::EKX_NOT_FOUND;
        Kx::Result result = Kx::KX_OK;
        for (const auto& sink : sinks) {
            CKxPtr<IKxObjectNotify> notify;
            if (Kx::Failed(notify.QueryFrom(sink.Get())))
                continue;
            result = (notify.Get()->*target)(object);
        }
        return result;
    });
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::OnObjectAdded(IKxObject* object)
{
    return Relay(object, &IKxObjectNotify::OnObjectAdded);
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::OnObjectUpdated(IKxObject* object)
{
    return Relay(object, &IKxObjectNotify::OnObjectUpdated);
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::OnObjectDeleted(IKxObject* object)
{
    return Relay(object, &IKxObjectNotify::OnObjectDeleted);
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::InitializeObject(IKxObject*)
{
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::ApplyStoredForm(IKxObject*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::Database(CKxPtr<IKxDatabase>& out)
{
    return this->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(out.ResetForOutput()));
}

// --- search -----------------------------------------------------------------

template <class Base>
Kx::Result CKxStorageObjectT<Base>::SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        Kx::Result r = Database(db);
        if (Kx::Failed(r))
            return r;
        auto ctx = std::make_unique<CKxSearchContext>();
        r = db->SelectObjects(rules, Kx::kClassNone, ctx->ids.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        *out = ctx.release();
        return r;
    });
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::GetCount(CKxSearchContext* ctx, uint32_t* out)
{
    if (!ctx || !ctx->ids)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    *out = ctx->ids->GetCount();
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        const Kx::Result r = Database(db);
        if (Kx::Failed(r))
            return r;
        if (!ctx->ids)
            return Kx::EKX_INVALID_HANDLE;
        Kx::Guid id;
        const uint32_t at = ctx->position++;
        if (at >= ctx->ids->GetCount() || Kx::Failed(ctx->ids->GetAt(at, &id))) {
            // Stays past the end: every later call answers the same.
            ctx->position = ctx->ids->GetCount();
            return Kx::EKX_ALL_LISTED;
        }
        return this->GetObject(id, out);
    });
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::SearchObjectsReset(CKxSearchContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    ctx->position = 0;
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::SearchObjectsEnd(CKxSearchContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    delete ctx;
    return Kx::KX_OK;
}

// --- change log ---------------------------------------------------------------

template <class Base>
Kx::Result CKxStorageObjectT<Base>::EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Kx::Guid parentId)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        Kx::Result r = Database(db);
        if (Kx::Failed(r))
            return r;
        auto ctx = std::make_unique<CKxChangeLogContext>();
        ctx->anchor = anchor;
        r = db->GetChangeLogIds(anchor, parentId, ctx->entries.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        *out = ctx.release();
        return r;
    });
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::GetCount(CKxChangeLogContext* ctx, uint32_t* out)
{
    if (!ctx || !ctx->entries)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    *out = ctx->entries->GetCount();
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                                      IKxObject** out)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        Kx::Result r = Database(db);
        if (Kx::Failed(r))
            return r;
        if (!ctx->entries)
            return Kx::EKX_INVALID_HANDLE;
        uint64_t entry = 0;
        const uint32_t at = ctx->position++;
        if (at >= ctx->entries->GetCount() || Kx::Failed(ctx->entries->GetAt(at, &entry))) {
            ctx->position = ctx->entries->GetCount();
            return Kx::EKX_ALL_LISTED;
        }
        uint32_t entryKind = 0;
        uint64_t stamp = 0;
        r = db->ReadChangeLogEntry(entry, &entryKind, &stamp, out);
        if (Kx::Succeeded(r)) {
            ctx->anchor = stamp;
            if (kind)
                *kind = entryKind;
            if (timestamp)
                *timestamp = stamp;
        }
        return r;
    });
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::EnumChangeLogReset(CKxChangeLogContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    ctx->position = 0;
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxStorageObjectT<Base>::EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    if (anchor)
        *anchor = ctx->anchor;
    delete ctx;
    return Kx::KX_OK;
}

template class CKxStorageObjectT<CKxStorageObjectBase>;
