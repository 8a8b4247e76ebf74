#include "KxEnumeration.h"
#include "KxHeaderIds.h"

#include "CKxAutoLock.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxGuidMap.h"
#include "KxLogger.h"
#include "IKxStorageRecords.h"
#include "KxObjectList.h"
#include "KxObjectStorage.h"
#include "KxObjectStorageItf.h"
#include "KxParamList.h"
#include "KxVariant.h"

#include "KxEngineAccess.h"

#include <optional>

namespace {

constexpr uint32_t kStorageClass = Kx::kClassStorage;
// UpdateObject flag of a child the report saw without a change.
constexpr uint32_t kUpdateUnchanged = 0x01000000;

// The enumeration lock as a Begin takes it, at most once at a time: a guard
// holds the lock once, so taking it again after letting it go needs a fresh
// guard. Take answers EKX_BUSY when the lock cannot be had in time and
// EKX_CANCELLED when the receiver, told that the load starts, cancels (the
// lock then stays held).
class BeginLock {
public:
    BeginLock(CKxWaitObject* lock, IKxObjectEnumeratorNtf* receiver) : m_lock(lock), m_receiver(receiver) {}

    Kx::Result Take()
    {
        m_guard.emplace(m_lock);
        if (Kx::Failed(m_guard->Lock(Kx::kEnumLoadLockTimeoutMs)))
            return Kx::EKX_BUSY;
        m_held = true;
        if (m_receiver && m_receiver->OnEnumProgress(0) == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;
        return Kx::KX_OK;
    }
    bool Held() const { return m_held; }
    void Release()
    {
        Kx::IgnoreResult(m_guard->Unlock()); // held here, so releasing it cannot fail
        m_held = false;
    }

private:
    CKxWaitObject* m_lock;
    IKxObjectEnumeratorNtf* m_receiver;
    std::optional<CKxAutoLock> m_guard;
    bool m_held = false;
};

// The first enumeration that finds nothing loads the children once; a first
// pass that fails leaves the next enumeration to try again.
struct FirstPass {
    std::atomic<bool>& pending;
    bool taken = false;
    ~FirstPass()
    {
        if (taken)
            pending = true;
    }
};

// Drops the session (whatever it queued) and opens a fresh one for the same
// list, answering the store's answer to the open (which needs the register
// a refused close could not have).
Kx::Result ReopenSession(IKxObjectStorage* store, CKxPtr<IKxStorageSession>& session, uint32_t options,
                         const Kx::Guid& listId, IKxObjectEnumeratorNtf* receiver, IKxParamList* params)
{
    Kx::CloseSessionAfterUse(store, session, "enumeration reopen");
    Kx::IgnoreResult(session->Clear()); // emptying the queues cannot fail
    session.Release();
    return store->OpenSession(options, listId, receiver, params, session.ResetForOutput());
}

} // namespace

template <class Base>
CKxEnumObjectT<Base>::~CKxEnumObjectT()
{
    Kx::IgnoreResult(m_enumLock.Close()); // the object is going: nothing waits on the lock any more
}

template <class Base>
Kx::Guid CKxEnumObjectT<Base>::OwnId()
{
    Kx::Guid id;
    id = Kx::OidOf(this);
    return id;
}

template <class Base>
void CKxEnumObjectT<Base>::InitializeEnumeration()
{
    uint32_t attributes = 0;
    if (Kx::Failed(this->GetAttributes(&attributes)))
        attributes = 0;
    Kx::IgnoreResult(this->SetAttributes(attributes | Kx::kEnumerableAttributes)); // a field of this object
    // Without the lock every later wait for it fails: loads answer Kx::EKX_BUSY.
    Kx::IgnoreResult(m_enumLock.Create());
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::Initialize()
{
    InitializeEnumeration();
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::CloseEnumeration()
{
    m_closed = true;
    // A Begin that is loading children finishes first. One still running
    // after the wait works on the state a teardown would take: the failed
    // wait is answered so that nothing is torn down, and the closed flag
    // stops the load at its next child. A lock never made has no load.
    CKxAutoLock wait(&m_enumLock);
    const Kx::WaitResult waited = wait.Lock(Kx::kEnumUninitializeWaitMs);
    if (waited == Kx::EKX_NOT_INITIALIZED)
        return Kx::KX_OK;
    return waited.Code();
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::Uninitialize()
{
    const Kx::Result closed = CloseEnumeration();
    if (Kx::Failed(closed))
        return closed;
    const Kx::Result r = Base::Uninitialize();
    Kx::IgnoreResult(m_enumLock.Close()); // the object is closed: nothing waits on the lock any more
    return r;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::ProcessChild(Kx::Guid, IKxObject*, IKxStorageSession*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::OnEnumObjectsEnd(IKxStorageSession*, uint32_t)
{
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::GetObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        const Kx::Result r = this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        return store->GetObject(id, out, nullptr);
    });
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver,
                                                  IKxParamList* params, CKxEnumContext** ctx)
{
    CKxPtr<IKxObjectStorage> store;
    CKxPtr<IKxStorageSession> session;
    const Kx::Result r = Kx::Guard([&] { return BeginImpl(options, receiver, params, store, session, ctx); });
    if (Kx::Failed(r)) {
        if (session && store)
            Kx::CloseSessionAfterUse(store, session, "EnumObjectsBegin"); // Begin's own failure is the answer
        Kx::Logger().AppendText("EnumObjectsBegin(): Failed! retVal:").AppendHex(static_cast<uint32_t>(r));
    }
    return r;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::BeginImpl(uint32_t options, IKxObjectEnumeratorNtf* receiver,
                                           IKxParamList* params, CKxPtr<IKxObjectStorage>& store,
                                           CKxPtr<IKxStorageSession>& session, CKxEnumContext** ctx)
{
    if (m_closed)
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx)
        return Kx::EKX_INVALID_PARAMETER;

    uint32_t batchSize = 0;
    bool filters = false;
    if (params) {
        CKxPtr<IKxVariant> batch;
        if (Kx::Failed(params->GetParam(Kx::kEnumParamBatchSize, batch.ResetForOutput()))
            || Kx::Failed(batch->GetUInt32(&batchSize)))
            batchSize = 0;
        const uint32_t count = params->GetCount();
        filters = batchSize != 0 ? count > 1 : count > 0;
    }

    if (this->IsDeviceLockedByOther())
        return Kx::EKX_DEVICE_LOCKED;

    Kx::Result r = this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    const Kx::Guid ownId = OwnId();

    if (options & Kx::kEnumOptDeleted) {
        uint32_t cls = 0;
        cls = Kx::ClassOf(this, cls);
        if (!store->IsDatabaseBacked() || cls != kStorageClass)
            return Kx::EKX_NOT_SUPPORTED;
        if (receiver && receiver->OnEnumProgress(0) == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;
        r = store->OpenSession(options, ownId, receiver, params, session.ResetForOutput());
        if (Kx::Failed(r))
            return r;
    } else {
        r = LoadForBegin(options, receiver, params, store, session, ownId, batchSize, filters);
        if (Kx::Failed(r))
            return r;
    }

    if (!session)
        return Kx::EKX_INVALID_POINTER;
    auto context = std::make_unique<CKxEnumContext>();
    context->options = options;
    Kx::CheckResult(context->session.QueryFrom(session.Get()));
    if (params) {
        CKxPtr<IKxVariant> requested;
        if (Kx::Succeeded(params->GetParam(Kx::kEnumParamProperties, requested.ResetForOutput())))
            Kx::CheckResult(requested->GetPropIdList(context->properties.ResetForOutput()));
    }
    *ctx = context.release();
    session.Release(); // the context holds it now; a failure after this point closes nothing
    if (receiver)
        Kx::IgnoreResult(receiver->OnEnumProgress(100)); // the enumeration is made: a late cancel changes nothing
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::LoadForBegin(uint32_t& options, IKxObjectEnumeratorNtf* receiver,
                                              IKxParamList* params, IKxObjectStorage* store,
                                              CKxPtr<IKxStorageSession>& session, const Kx::Guid& ownId,
                                              uint32_t batchSize, bool filters)
{
    if (receiver && receiver->OnEnumProgress(0) == Kx::EKX_CANCELLED)
        return Kx::EKX_CANCELLED;
    if (!store->IsDatabaseBacked() && params)
        return Kx::EKX_NOT_SUPPORTED; // filters need a database
    BeginLock lock(&m_enumLock, receiver);
    Kx::Result r = Kx::KX_OK;
    if (options & Kx::kEnumOptRefresh) {
        r = lock.Take();
        if (Kx::Failed(r))
            return r;
    }
    const Kx::Guid listId = m_foreignParent ? m_foreignParentId : ownId;
    r = store->OpenSession(options, listId, receiver, params, session.ResetForOutput());
    if (Kx::Failed(r))
        return r;

    // What was listed before the lock was had may be out of date: the
    // session is opened afresh once it is.
    const auto lockAndReopen = [&] {
        const Kx::Result taken = lock.Take();
        return Kx::Failed(taken) ? taken : ReopenSession(store, session, options, listId, receiver, params);
    };
    FirstPass firstPass{m_firstPassPending};
    if (session->GetKnownCount() == 0 && !(options & Kx::kEnumOptNoFirstPass)) {
        // The first pass is claimed only under the lock: a pass claimed
        // before it would let another listing that gets the lock first find
        // the pass gone and the store still empty, and answer an empty list.
        // Under the lock, another thread's pass has either ended (its
        // children are read afresh, or a failed pass is pending again and
        // this enumeration makes it) or not begun (this one makes it).
        if (!lock.Held()) {
            r = lockAndReopen();
            if (Kx::Failed(r))
                return r;
        }
        firstPass.taken = session->GetKnownCount() == 0 && m_firstPassPending.exchange(false);
        if (firstPass.taken) {
            options |= Kx::kEnumOptRefresh;
        } else if (!(options & Kx::kEnumOptRefresh)) {
            // Nothing to load: the answer is read without the lock.
            lock.Release();
        }
    }

    if (!(options & Kx::kEnumOptRefresh) && !store->IsWeakOwner()) {
        Kx::IgnoreResult(session->ClearExpectedIds()); // emptying the expected ids cannot fail
        r = Report(options, receiver, session, 0, store);
        if (Kx::Succeeded(r) && (options & Kx::kEnumOptReportAll))
            r = store->CommitSession(session, true);
    } else {
        if (!lock.Held()) {
            // Another thread may have loaded meanwhile: start afresh.
            r = lockAndReopen();
            if (Kx::Failed(r))
                return r;
        }
        r = RefreshForBegin(options, receiver, params, store, session, ownId, batchSize, filters);
    }
    if (Kx::Failed(r))
        return r;
    firstPass.taken = false;
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::RefreshForBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver,
                                                 IKxParamList* params, IKxObjectStorage* store,
                                                 IKxStorageSession* session, const Kx::Guid& ownId,
                                                 uint32_t batchSize, bool filters)
{
    Kx::Result r = LoadChildren(options, session);
    if (Kx::Succeeded(r)) {
        // Children the refresh did not see again leave the store.
        r = store->ReleaseSessionObjects(session);
    }
    if (Kx::Failed(r) || (options & Kx::kEnumOptNoReport))
        return r;
    r = store->CommitResources(session, true);
    if (Kx::Succeeded(r))
        r = Report(options, filters ? nullptr : receiver, session, batchSize, store);
    if (r == Kx::EKX_CANCELLED) {
        // The work done is kept; a store that cannot keep it says so
        // rather than a plain cancel.
        const Kx::Result kept = store->CommitSession(session, true);
        if (Kx::Failed(kept))
            r = kept;
    } else if (Kx::Succeeded(r)) {
        r = store->CommitSession(session, true);
    }
    if (Kx::Succeeded(r) && filters) {
        CKxPtr<IKxGuidList> ids;
        Kx::Result q = store->GetChildIds(ownId, ids.ResetForOutput(), params);
        if (Kx::Succeeded(q))
            q = session->SetKnownIds(ids);
        r = receiver ? Report(options, receiver, session, 0, store) : q;
    }
    return r;
}

template <class Base>
void CKxEnumObjectT<Base>::DropModifiedTime(IKxStorageSession* session, const Kx::Guid& id)
{
    CKxPtr<IKxObject> child;
    if (Kx::Succeeded(session->GetObject(id, child.ResetForOutput(), nullptr)) && child)
        Kx::IgnoreResult(child->DeletePropertyImpl(Kx::kKeyModifiedTime, Kx::kPropFlagsPublic)); // absent is as good
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::Report(uint32_t options, IKxObjectEnumeratorNtf* receiver,
                                        IKxStorageSession* session, uint32_t batchSize, IKxObjectStorage* store)
{
    CKxPtr<IKxStorageSession> batch;
    if (batchSize != 0) {
        const Kx::Result r = store->OpenManageSession(OwnId(), batch.ResetForOutput());
        if (Kx::Failed(r))
            return r;
    }
    const Kx::Result answer = Kx::Guard([&]() -> Kx::Result {
        Kx::IgnoreResult(session->ResetProgress()); // leaving the walk's progress cannot fail
        CKxPtr<IKxGuidList> ids;
        Kx::Result r = session->GetIds(ids.ResetForOutput(), Kx::kSessionKnownIds);
        if (Kx::Failed(r))
            return r;
        const uint32_t n = ids->GetCount();
        const bool refreshed = (options & Kx::kEnumOptRefresh) != 0;
        // The loading phase owns the first half of a refresh's progress.
        float progress = refreshed ? 50.0f : 0.0f;
        const float step = n ? (refreshed ? 50.0f : 100.0f) / static_cast<float>(n) : 0.0f;
        const bool deliver = (options & Kx::kEnumOptDeliverResults) && receiver;
        const bool weak = store->IsWeakOwner();
        uint32_t inBatch = 0;
        bool cancelled = false;
        uint32_t i = 0;
        for (; i < n; ++i) {
            if (m_closed)
                return Kx::EKX_NOT_INITIALIZED;
            Kx::Guid id;
            if (Kx::Failed(ids->GetAt(i, &id)))
                break;
            Kx::Guid ahead;
            if (i + Kx::kPrefetchAhead < n && Kx::Succeeded(ids->GetAt(i + static_cast<uint32_t>(Kx::kPrefetchAhead), &ahead)))
                session->PrefetchChild(ahead);
            constexpr uint32_t kObjectAhead = static_cast<uint32_t>(Kx::kPrefetchAhead / 2);
            if (i + kObjectAhead < n && Kx::Succeeded(ids->GetAt(i + kObjectAhead, &ahead)))
                session->PrefetchChildObject(ahead);
            const bool touched = session->IsTouchedObject(id);
            const bool processed = (options & Kx::kEnumOptReportAll)
                                   || (touched && !(options & (Kx::kEnumOptDropModified | Kx::kEnumOptDeleted)));
            if (processed || deliver) {
                CKxPtr<IKxObject> child;
                if (Kx::Succeeded(session->GetObject(id, child.ResetForOutput(), nullptr)) && child) {
                    if (processed) {
                        Kx::Result p = ProcessChild(id, child, session);
                        if (p == Kx::EKX_CONNECTION_LOST)
                            return p;
                        if (p != Kx::EKX_CANCELLED) {
                            if ((options & Kx::kEnumOptReportAll) && !touched && !weak)
                                p = session->UpdateObject(child, kUpdateUnchanged);
                            if (Kx::Succeeded(p) && batch) {
                                // The batch is only an early save: the
                                // session written at the end holds the
                                // child too.
                                if (Kx::Succeeded(batch->AddObject(child, 0)))
                                    ++inBatch;
                            }
                        }
                        if (p == Kx::EKX_CANCELLED) {
                            cancelled = true;
                            break;
                        }
                    }
                    if (deliver && receiver->OnEnumResult(child) == Kx::EKX_CANCELLED) {
                        cancelled = true;
                        break;
                    }
                }
            }
            if ((options & Kx::kEnumOptDropModified) && touched)
                DropModifiedTime(session, id);
            if (receiver) {
                progress += step;
                const uint32_t shown = (progress > 99.0f || i == n - 1) ? 99u : static_cast<uint32_t>(progress);
                if (receiver->OnEnumProgress(shown) == Kx::EKX_CANCELLED) {
                    cancelled = true;
                    break;
                }
            }
            if (batch && inBatch >= batchSize) {
                // A batch the store cannot take ends the walk: the refresh
                // is answered as the failure it is, not half written.
                r = store->CommitSession(batch, true);
                if (Kx::Failed(r))
                    return r;
                inBatch = 0;
            }
        }
        if (cancelled)
            return DropModifiedTimesFrom(session, ids, i, n);
        if (!(options & Kx::kEnumOptDropModified))
            return ProcessOutsideObjects(session);
        return Kx::KX_OK;
    });
    // What was added since the last batch commit is discarded.
    // The children are all in the session the enumeration answers; the batch
    // was only an early save of some of them.
    if (batch)
        Kx::CloseSessionAfterUse(store, batch, "enumeration batch");
    return answer;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::DropModifiedTimesFrom(IKxStorageSession* session, IKxGuidList* ids, uint32_t from,
                                                       uint32_t n)
{
    for (uint32_t i = from; i < n; ++i) {
        if (m_closed)
            return Kx::EKX_NOT_INITIALIZED;
        Kx::Guid id;
        if (Kx::Failed(ids->GetAt(i, &id)))
            break;
        if (session->IsTouchedObject(id))
            DropModifiedTime(session, id);
    }
    return Kx::EKX_CANCELLED;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::ProcessOutsideObjects(IKxStorageSession* session)
{
    CKxPtr<IKxObjectList> outside;
    if (Kx::Failed(session->GetOutsideObjects(outside.ResetForOutput())) || !outside)
        return Kx::KX_OK;
    const uint32_t count = outside->GetCount();
    for (uint32_t k = 0; k < count; ++k) {
        if (m_closed)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<IKxObject> object;
        if (Kx::Failed(outside->GetAt(k, object.ResetForOutput())) || !object)
            break;
        Kx::Guid oid;
        oid = Kx::OidOf(object);
        const Kx::Result p = ProcessChild(oid, object, session);
        if (p == Kx::EKX_CANCELLED || p == Kx::EKX_CONNECTION_LOST)
            return p;
    }
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::GetCount(CKxEnumContext* ctx, uint32_t* out)
{
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    *out = ctx->session->GetKnownCount();
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out)
{
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    return ctx->session->GetIds(out, Kx::kSessionKnownIds);
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::GetPosition(CKxEnumContext* ctx, uint32_t* out)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    *out = ctx->position;
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::SetPosition(CKxEnumContext* ctx, uint32_t position)
{
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    Kx::Guid id;
    const Kx::Result r = ctx->session->GetKnownId(position, &id);
    if (Kx::Failed(r))
        return Kx::EKX_OUT_OF_RANGE;
    ctx->position = position;
    return r;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out)
{
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    const uint32_t at = ctx->position++;
    return EnumObjectsNextAt(ctx, at, out);
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out)
{
    if (m_closed)
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        Kx::Guid id;
        if (Kx::Failed(ctx->session->GetKnownId(index, &id)))
            return Kx::EKX_ALL_LISTED;
        // Readers mostly go forward: fetch what a later read looks up.
        Kx::Guid ahead;
        if (Kx::Succeeded(ctx->session->GetKnownId(index + static_cast<uint32_t>(Kx::kPrefetchAhead), &ahead)))
            ctx->session->PrefetchChild(ahead);
        if (Kx::Succeeded(ctx->session->GetKnownId(index + static_cast<uint32_t>(Kx::kPrefetchAhead / 2), &ahead)))
            ctx->session->PrefetchChildObject(ahead);
        const bool snapshot = (ctx->options & Kx::kEnumOptSnapshot) != 0;
        CKxPtr<IKxObject> child;
        const Kx::Result r = snapshot ? ctx->session->LoadObject(id, child.ResetForOutput())
                                      : ctx->session->GetObject(id, child.ResetForOutput(), ctx->properties);
        if (Kx::Failed(r))
            return r;
        if (!child)
            return Kx::EKX_INVALID_POINTER;
        if (m_adoptResults || (ctx->options & Kx::kEnumOptDeleted))
            Kx::PutPid(child, OwnId());
        if (!snapshot)
            return child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        CKxPtr<CKxGenObject> copy(new CKxGenObject());
        uint32_t cls = 0, attributes = 0;
        Kx::Guid sid, oid, pid, type, format;
        cls = Kx::ClassOf(child, cls);
        sid = Kx::SidOf(child);
        oid = Kx::OidOf(child);
        pid = Kx::PidOf(child);
        type = Kx::TypeOf(child);
        if (Kx::Failed(child->GetFormat(&format)))
            format = Kx::Guid();
        if (Kx::Failed(child->GetAttributes(&attributes)))
            attributes = 0;
        // The copy is this code's own in-memory object: its setters keep
        // plain fields.
        Kx::IgnoreResult(copy->SetClass(cls));
        Kx::PutSid(copy, sid);
        Kx::PutOid(copy, oid);
        Kx::PutPid(copy, pid);
        Kx::IgnoreResult(copy->SetType(type));
        Kx::IgnoreResult(copy->SetFormat(format));
        Kx::IgnoreResult(copy->SetAttributes(attributes));
        CKxPtr<IKxVariant> name;
        if (Kx::Succeeded(child->GetPropertyImpl(Kx::kKeyName, name.ResetForOutput(), Kx::kPropFlagsPublic)) && name) {
            const Kx::Result named = copy->SetPropertyImpl(Kx::kKeyName, name, Kx::kPropFlagsPublic);
            if (Kx::Failed(named))
                return named;
        }
        return copy->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

namespace Kx::Detail {

// Collects the results handed out one by one into a list.
class CollectEach : public IKxEnumEach {
public:
    explicit CollectEach(CKxObjectList* list) : m_list(list) {}
    Kx::Result Receive(IKxObject* object) override { return m_list->Add(object); }

private:
    CKxObjectList* m_list;
};

} // namespace Kx::Detail

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out)
{
    if (m_closed)
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        Kx::Detail::CollectEach collect(list.Get());
        Kx::CheckResult(EnumObjectsNextEach(ctx, count, &collect));
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsNextEach(CKxEnumContext* ctx, uint32_t count, IKxEnumEach* each)
{
    if (m_closed)
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    if (!each)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const uint32_t wanted = std::min(count, Kx::kEnumMaxBatch);
        uint32_t taken = 0;
        CKxPtr<IKxObjectStorage> store;
        CKxPtr<IKxStorageRecords> records;
        if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()))))
            Kx::IgnoreResult(records.QueryFrom(store.Get())); // without it every child is read on its own
        // A child another session deleted after the listing began has no
        // record any more: it is passed over (the position has moved past
        // it) and the batch takes the next child in its place, so that only
        // the end of the walk makes a batch shorter than asked.
        for (;;) {
            // The batch's ids, from the position on; the end of the walk ends
            // the batch.
            std::vector<Kx::Guid> ids;
            ids.reserve(wanted - taken);
            for (uint32_t i = 0; taken + i < wanted; ++i) {
                Kx::Guid id;
                if (Kx::Failed(ctx->session->GetKnownId(ctx->position + i, &id)))
                    break;
                ids.push_back(id);
            }
            if (ids.empty())
                break;
            bool skipped = false;
            // Each result as EnumObjectsNext hands it out, passed on at once
            // (and dropped here after); the first failure is the batch's
            // answer, never a shorter batch.
            const auto next = [&]() -> Kx::Result {
                for (const Kx::Guid& id : ids) {
                    CKxPtr<IKxObject> object;
                    const Kx::Result r = EnumObjectsNext(ctx, object.ResetForOutput());
                    if (r == Kx::EKX_NOT_FOUND && records && records->FindRecord(id) == Kx::EKX_NOT_FOUND) {
                        skipped = true;
                        continue;
                    }
                    Kx::CheckResult(r);
                    Kx::CheckResult(each->Receive(object.Get()));
                    ++taken;
                }
                return Kx::KX_OK;
            };
            // The children the session holds an object for (those this
            // listing added or changed, kept after the refresh's commit) go
            // out as that object; only the others are built from their
            // records.
            const std::vector<Kx::Guid> stored = StoredIds(ctx, ctx->position, static_cast<uint32_t>(ids.size()));
            // Records read ahead serve only the batch they were read for.
            std::unique_ptr<IKxStorageRecords::RecordsAhead> ahead = std::move(ctx->ahead);
            const bool batched = records && !(ctx->options & Kx::kEnumOptSnapshot) && !ctx->properties && !stored.empty();
            if (batched && ahead && ctx->aheadAt == ctx->position && ahead->ids == stored)
                Kx::CheckResult(records->WithRecordsAhead(ahead.get(), next));
            else
                Kx::CheckResult(batched ? records->WithRecords(static_cast<uint32_t>(stored.size()), stored.data(), next)
                                        : next());
            if (!skipped)
                break;
        }
        return Kx::KX_OK;
    });
}

template <class Base>
std::vector<Kx::Guid> CKxEnumObjectT<Base>::StoredIds(CKxEnumContext* ctx, uint32_t from, uint32_t wanted)
{
    std::vector<Kx::Guid> stored;
    stored.reserve(wanted);
    for (uint32_t i = 0; i < wanted; ++i) {
        Kx::Guid id;
        if (Kx::Failed(ctx->session->GetKnownId(from + i, &id)))
            break;
        if (!ctx->session->HoldsObject(id))
            stored.push_back(id);
    }
    return stored;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsReadAhead(CKxEnumContext* ctx, uint32_t count)
{
    if (m_closed)
        return Kx::EKX_NOT_INITIALIZED;
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        ctx->ahead.reset();
        // Only a batch built from stored records is read ahead.
        if ((ctx->options & Kx::kEnumOptSnapshot) || ctx->properties)
            return Kx::EKX_NOT_SUPPORTED;
        CKxPtr<IKxObjectStorage> store;
        CKxPtr<IKxStorageRecords> records;
        Kx::CheckResult(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())));
        Kx::CheckResult(records.QueryFrom(store.Get()));
        const std::vector<Kx::Guid> stored = StoredIds(ctx, ctx->position, std::min(count, Kx::kEnumMaxBatch));
        if (stored.empty())
            return Kx::KX_OK;
        std::unique_ptr<IKxStorageRecords::RecordsAhead> ahead;
        Kx::CheckResult(records->ReadRecordsAhead(static_cast<uint32_t>(stored.size()), stored.data(), &ahead));
        ctx->ahead = std::move(ahead);
        ctx->aheadAt = ctx->position;
        return Kx::KX_OK;
    });
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsReset(CKxEnumContext* ctx)
{
    if (!ctx)
        return Kx::EKX_INVALID_HANDLE;
    ctx->position = 0;
    return Kx::KX_OK;
}

template <class Base>
Kx::Result CKxEnumObjectT<Base>::EnumObjectsEnd(CKxEnumContext* ctx)
{
    if (!ctx || !ctx->session)
        return Kx::EKX_INVALID_HANDLE;
    return Kx::Guard([&] {
        std::unique_ptr<CKxEnumContext> owned(ctx);
        // The context ends in any case; the first failure of the hook or of
        // the store's close is the answer.
        Kx::Result r = OnEnumObjectsEnd(ctx->session, ctx->options);
        CKxPtr<IKxObjectStorage> store;
        if (Kx::Succeeded(this->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))) {
            const Kx::Result closed = store->CloseSession(ctx->session);
            if (Kx::Succeeded(r))
                r = closed;
        }
        return r;
    });
}

template class CKxEnumObjectT<CKxEngineObject<IKxObject>>;
