#include "KxObjectStorage.h"
#include "KxHeaderIds.h"

#include "CKxAutoLock.h"
#include "KxEnumeratorItf.h"
#include "KxGuidList.h"
#include "KxPropInfo.h"
#include "KxStorageSession.h"
#include "KxSys.h"

#include <algorithm>
#include <cstdio>

// --- CKxStorageNotifier --------------------------------------------------------

CKxStorageNotifier::CKxStorageNotifier()
{
    // Without the lock every wait for it fails, and notifications answer that failure.
    Kx::IgnoreResult(m_lock.Create());
}

CKxStorageNotifier::~CKxStorageNotifier()
{
    // Nobody else can hold the lock of a notifier that is going.
    Kx::IgnoreResult(Clear());
    Kx::IgnoreResult(m_lock.Close()); // the notifier is going: nothing waits on the lock any more
}

Kx::Result CKxStorageNotifier::Add(const Kx::Guid& parentId, IKxObjectNotify* sink)
{
    if (!sink)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_lock);
    const Kx::WaitResult locked = guard.Lock(Kx::kNotifierLockTimeoutMs);
    if (Kx::Failed(locked))
        return locked.Code();
    return Kx::Guard([&] {
        auto& sinks = m_sinks[parentId];
        if (sinks.insert(sink).second)
            sink->AddRef();
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageNotifier::Remove(const Kx::Guid& parentId, IKxObjectNotify* sink)
{
    if (!sink)
        return Kx::EKX_INVALID_PARAMETER;
    IKxObjectNotify* released = nullptr;
    {
        CKxAutoLock guard(&m_lock);
        const Kx::WaitResult locked = guard.Lock(Kx::kNotifierLockTimeoutMs);
        if (Kx::Failed(locked))
            return locked.Code();
        auto it = m_sinks.find(parentId);
        if (it == m_sinks.end())
            return Kx::EKX_NOT_FOUND;
        // The entry stays, possibly empty.
        if (it->second.erase(sink))
            released = sink;
    }
    if (released)
        released->Release();
    return Kx::KX_OK;
}

Kx::Result CKxStorageNotifier::Snapshot(const Kx::Guid& parentId, std::vector<CKxPtr<IKxObjectNotify>>* out)
{
    CKxAutoLock guard(&m_lock);
    const Kx::WaitResult locked = guard.Lock(Kx::kNotifierLockTimeoutMs);
    if (Kx::Failed(locked))
        return locked.Code();
    return Kx::Guard([&] {
        for (const Kx::Guid& key : {parentId, Kx::Guid()}) {
            auto it = m_sinks.find(key);
            if (it == m_sinks.end())
                continue;
            for (IKxObjectNotify* sink : it->second)
                out->emplace_back(sink);
        }
        return Kx::KX_OK;
    });
}

bool CKxStorageNotifier::MayHaveEntries()
{
    CKxAutoLock guard(&m_lock);
    const Kx::WaitResult locked = guard.Lock(Kx::kNotifierLockTimeoutMs);
    return Kx::Failed(locked) || !m_sinks.empty();
}

Kx::Result CKxStorageNotifier::Clear()
{
    std::map<Kx::Guid, std::set<IKxObjectNotify*>> taken;
    {
        CKxAutoLock guard(&m_lock);
        if (Kx::Failed(guard.Lock(Kx::kNotifierLockTimeoutMs)))
            return Kx::EKX_BUSY;
        taken.swap(m_sinks);
    }
    for (auto& [id, sinks] : taken)
        for (IKxObjectNotify* sink : sinks)
            sink->Release();
    return Kx::KX_OK;
}

// --- CKxObjectStorageBase --------------------------------------------------------

// One background refresh: the thread and whether its body has ended.
struct CKxObjectStorageBase::Worker {
    CKxThreadWin thread;
    std::atomic<bool> finished{false};
};

// The job a refresh worker runs. It holds the store as well as the object,
// so that the store outlives the body that uses it.
struct CKxObjectStorageBase::AsyncUpdateData {
    CKxPtr<IKxObject> object;
    CKxPtr<IKxGuidList> formats;
    CKxPtr<IKxObjectStorage> store;
    Worker* worker = nullptr;
};

CKxObjectStorageBase::CKxObjectStorageBase()
{
    Kx::IgnoreResult(m_storeLock.Create()); // without a lock every wait for it fails and the store answers busy
    Kx::IgnoreResult(m_sessionLock.Create()); // without a lock every wait for it fails and the store answers busy
    Kx::IgnoreResult(m_workerLock.Create()); // without a lock every wait for it fails and the store answers busy
}

CKxObjectStorageBase::~CKxObjectStorageBase()
{
    // Close normally ran already; whatever is left is let go here. Workers
    // still listed have finished or are joined by their destructor.
    std::vector<std::unique_ptr<Worker>> workers;
    workers.swap(m_workers);
    workers.clear();
    for (IKxStorageSession* session : m_sessions)
        session->Release();
    m_sessions.clear();
    // Nobody else holds a lock of a store that is going.
    Kx::IgnoreResult(m_notifier.Clear());
    m_owner.Release();
    Kx::IgnoreResult(m_storeLock.Close()); // the store is going: nothing waits on its locks any more
    Kx::IgnoreResult(m_sessionLock.Close()); // the store is going: nothing waits on its locks any more
    Kx::IgnoreResult(m_workerLock.Close()); // the store is going: nothing waits on its locks any more
}

Kx::Result CKxObjectStorageBase::Initialize(IKxUnknown* owner, Kx::Guid storageId, bool allChildren,
                                            bool keepObjectStorageIds, bool weakOwner)
{
    if (!owner)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        Kx::IgnoreResult(m_owner.QueryFrom(owner)); // an owner without IKxObject is held as none
        m_storageId = storageId;
        if (m_owner) {
            m_ownerId = Kx::OidOf(m_owner);
            m_ownerType = Kx::TypeOf(m_owner);
        }
        m_allChildren = allChildren;
        m_keepObjectStorageIds = keepObjectStorageIds;
        m_weakOwner = weakOwner;
        // A weak owner is not held: it owns the store, not the other way round.
        if (weakOwner)
            m_owner.Release();
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageBase::GetIds(Kx::Guid* storageId, Kx::Guid* ownerId, Kx::Guid* ownerType)
{
    if (storageId)
        *storageId = m_storageId;
    if (ownerId)
        *ownerId = m_ownerId;
    if (ownerType)
        *ownerType = m_ownerType;
    return Kx::KX_OK;
}

void CKxObjectStorageBase::GetSid(Kx::Guid* storageId)
{
    if (storageId)
        *storageId = m_storageId;
}

Kx::Result CKxObjectStorageBase::GetStorageObject(IKxObject** out)
{
    CKxPtr<IKxObject> owner = m_owner;
    if (!owner)
        return Kx::EKX_NOT_SUPPORTED;
    return owner->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

Kx::Result CKxObjectStorageBase::AddNotify(Kx::Guid parentId, IKxObjectNotify* sink)
{
    return m_notifier.Add(parentId, sink);
}

Kx::Result CKxObjectStorageBase::RemoveNotify(Kx::Guid parentId, IKxObjectNotify* sink)
{
    return m_notifier.Remove(parentId, sink);
}

Kx::Result CKxObjectStorageBase::Notify(IKxObject* object, NotifyTarget target)
{
    if (!object)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        Kx::Guid parentId;
        parentId = Kx::PidOf(object);
        std::vector<CKxPtr<IKxObjectNotify>> sinks;
        const Kx::Result locked = m_notifier.Snapshot(parentId, &sinks);
        if (Kx::Failed(locked))
            return locked;
        Kx::Result last = Kx::KX_OK;
        for (auto& sink : sinks)
            last = (sink.Get()->*target)(object);
        return last;
    });
}

Kx::Result CKxObjectStorageBase::NotifyObjectAdded(IKxObject* object)
{
    return Notify(object, &IKxObjectNotify::OnObjectAdded);
}

Kx::Result CKxObjectStorageBase::NotifyObjectUpdated(IKxObject* object)
{
    return Notify(object, &IKxObjectNotify::OnObjectUpdated);
}

Kx::Result CKxObjectStorageBase::NotifyObjectDeleted(IKxObject* object)
{
    return Notify(object, &IKxObjectNotify::OnObjectDeleted);
}

std::vector<std::unique_ptr<CKxObjectStorageBase::Worker>> CKxObjectStorageBase::TakeFinishedWorkers()
{
    std::vector<std::unique_ptr<Worker>> finished;
    auto it = std::stable_partition(m_workers.begin(), m_workers.end(),
                                    [](const std::unique_ptr<Worker>& w) { return !w->finished.load(); });
    std::move(it, m_workers.end(), std::back_inserter(finished));
    m_workers.erase(it, m_workers.end());
    return finished;
}

Kx::Result CKxObjectStorageBase::StartAsyncUpdate(IKxGuidList* formats)
{
    std::vector<std::unique_ptr<Worker>> finished;
    const Kx::Result r = Kx::Guard([&] {
        if (m_stopping.load())
            return Kx::EKX_CANCELLED;
        auto job = std::make_unique<AsyncUpdateData>();
        // A job whose owner or formats cannot be held would refresh nothing
        // while answering that it started.
        if (m_owner)
            Kx::CheckResult(job->object.QueryFrom(m_owner.Get()));
        if (formats)
            Kx::CheckResult(job->formats.QueryFrom(formats));
        job->store = static_cast<IKxObjectStorage*>(this);
        auto worker = std::make_unique<Worker>();
        CKxAutoLock guard(&m_workerLock);
        if (Kx::Failed(guard.Lock(Kx::kWorkerLockTimeoutMs)))
            return Kx::EKX_BUSY; // no worker started: the caller may ask again
        // Workers whose body has ended are joined here rather than freeing
        // themselves.
        finished = TakeFinishedWorkers();
        job->worker = worker.get();
        Worker* started = worker.get();
        m_workers.push_back(std::move(worker));
        AsyncUpdateData* raw = job.release();
        const Kx::Result s = started->thread.Start(this, reinterpret_cast<uintptr_t>(raw));
        if (Kx::Failed(s)) {
            m_workers.pop_back();
            delete raw;
        }
        return s;
    });
    finished.clear(); // joins, outside the worker lock
    return r;
}

Kx::Result CKxObjectStorageBase::OnThreadStart(uint32_t, uintptr_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::OnSignal(uint32_t, uint32_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::OnTimeout(uint32_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::ThreadProc(uint32_t, uintptr_t argument)
{
    auto* job = reinterpret_cast<AsyncUpdateData*>(argument);
    if (job && job->worker && job->object && !m_stopping.load())
        // A background refresh has nobody to tell; the next enumeration reloads.
        Kx::IgnoreResult(RefreshTree(job->object, job->formats, true));
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::OnThreadStop(uint32_t, uintptr_t argument)
{
    auto* job = reinterpret_cast<AsyncUpdateData*>(argument);
    if (!job)
        return Kx::KX_OK;
    if (job->worker)
        job->worker->finished = true;
    // Dropping the job may drop the last references to the object and to
    // this store: nothing of the store is touched after it.
    delete job;
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::RefreshTree(IKxObject* object, IKxGuidList* formats, bool deep)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectEnumerator> enumerator;
        Kx::Result r = enumerator.QueryFrom(object);
        if (Kx::Failed(r))
            return r;
        CKxEnumContext* ctx = nullptr;
        r = enumerator->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx);
        if (Kx::Failed(r))
            return r;
        if (deep) {
            for (;;) {
                // A store that closes stops its refreshes between children.
                if (m_stopping.load() || CKxThreadWin::IsStopRequested())
                    break;
                CKxPtr<IKxObject> child;
                if (Kx::Failed(enumerator->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                    break;
                if (formats) {
                    Kx::Guid format;
                    if (Kx::Failed(child->GetFormat(&format)))
                        format = Kx::Guid();
                    if (!formats->Contains(format))
                        continue;
                }
                Kx::IgnoreResult(RefreshTree(child, formats, false)); // one child's refresh does not stop its siblings'
            }
        }
        Kx::IgnoreResult(enumerator->EnumObjectsEnd(ctx)); // the children are read: closing loses nothing
        return r;
    });
}

std::optional<size_t> CKxObjectStorageBase::WorkerCountForTest()
{
    CKxAutoLock guard(&m_workerLock);
    if (Kx::Failed(guard.Lock(Kx::kWorkerLockTimeoutMs)))
        return std::nullopt;
    return m_workers.size();
}

Kx::Result CKxObjectStorageBase::SetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList* list)
{
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_propLock);
        for (const PropItem& item : m_propItems)
            if (item.type == type && item.format == format)
                return Kx::KX_OK; // the first registration stays
        PropItem item{type, format, {}};
        CKxPtr<CKxPropInfoList> copy(new CKxPropInfoList());
        if (list)
            Kx::CheckResult(copy->CopyFrom(list));
        item.list = copy.Get();
        m_propItems.push_back(std::move(item));
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageBase::GetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxPropInfoList> formatList;
        CKxPtr<IKxPropInfoList> typeList;
        {
            std::lock_guard<std::mutex> lock(m_propLock);
            if (!format.IsNull()) {
                if (!type.IsNull()) {
                    for (const PropItem& item : m_propItems)
                        if (item.type == type && item.format == format) {
                            formatList = item.list;
                            break;
                        }
                }
                if (!formatList) {
                    for (const PropItem& item : m_propItems)
                        if (item.format == format) {
                            formatList = item.list;
                            break;
                        }
                }
            }
            if (!type.IsNull()) {
                for (const PropItem& item : m_propItems)
                    if (item.type == type && item.format.IsNull()) {
                        typeList = item.list;
                        break;
                    }
            }
        }
        if (!formatList && !typeList)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxPropInfoList> merged(new CKxPropInfoList());
        // Merge keeps a key already described: the type list's description
        // wins for a key both lists describe.
        if (typeList)
            Kx::CheckResult(merged->Merge(typeList));
        if (formatList)
            Kx::CheckResult(merged->Merge(formatList));
        return merged->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxObjectStorageBase::InnerSession(IKxStorageSession* session, CKxStorageSession** out)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return session->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(out));
}

Kx::Result CKxObjectStorageBase::RegisterSession(IKxStorageSession** out)
{
    IKxStorageSession* session = out ? *out : nullptr;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    CKxAutoLock guard(&m_sessionLock);
    if (Kx::Failed(guard.Lock(Kx::kSessionLockTimeoutMs))) {
        *out = nullptr;
        session->Release();
        return Kx::EKX_BUSY;
    }
    if (m_stopping.load()) {
        CKxStorageSession* inner = nullptr;
        if (Kx::Succeeded(InnerSession(session, &inner)))
            inner->SetCancelled(true);
        return Kx::KX_OK;
    }
    if (m_sessions.insert(session).second)
        session->AddRef();
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageBase::UnregisterSession(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    bool release = false;
    {
        CKxAutoLock guard(&m_sessionLock);
        if (Kx::Failed(guard.Lock(Kx::kSessionLockTimeoutMs)))
            return Kx::EKX_BUSY;
        release = m_sessions.erase(session) != 0;
    }
    if (release)
        session->Release();
    return Kx::KX_OK;
}

void Kx::CloseSessionAfterUse(IKxObjectStorage* store, IKxStorageSession* session, const char* who)
{
    if (!store || !session)
        return;
    const Kx::Result closed = store->CloseSession(session);
    if (Kx::Failed(closed)) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "object store: %s: a session close failed (0x%08x); the session stays open until the store stops",
                      who, static_cast<uint32_t>(closed));
        Kx::Diagnostic(line);
    }
}

Kx::Result CKxObjectStorageBase::StopAll()
{
    m_stopping = true;
    Kx::Result answer = Kx::KX_OK;

    std::set<IKxStorageSession*> sessions;
    {
        CKxAutoLock guard(&m_sessionLock);
        const Kx::WaitResult locked = guard.Lock(Kx::kSessionLockTimeoutMs);
        if (Kx::Succeeded(locked))
            sessions.swap(m_sessions);
        else
            answer = Kx::EKX_BUSY;
    }
    for (IKxStorageSession* session : sessions) {
        CKxStorageSession* inner = nullptr;
        if (Kx::Succeeded(InnerSession(session, &inner)))
            inner->SetCancelled(true);
        session->Release();
    }

    std::vector<std::unique_ptr<Worker>> workers;
    {
        CKxAutoLock guard(&m_workerLock);
        const Kx::WaitResult locked = guard.Lock(Kx::kWorkerLockTimeoutMs);
        if (Kx::Succeeded(locked))
            workers.swap(m_workers);
        else if (Kx::Succeeded(answer))
            answer = Kx::EKX_BUSY;
    }
    // Joined outside the lock: a worker's own wind-down never waits for it.
    // A worker that does not end in time is left to end on its own (its
    // thread object waits for it before going); none is killed.
    for (auto& worker : workers) {
        // A worker that does not stop in time is never killed: its thread
        // object's destructor (workers.clear() below) waits for it to end
        // before the state it uses goes.
        if (Kx::Failed(worker->thread.Stop(Kx::kWorkerStopTimeoutMs)))
            Kx::Diagnostic("object store: a refresh worker outlived its stop wait; closing waits for it to end");
    }
    workers.clear();

    {
        std::lock_guard<std::mutex> lock(m_propLock);
        m_propItems.clear();
    }
    const Kx::Result cleared = m_notifier.Clear();
    if (Kx::Failed(cleared) && Kx::Succeeded(answer))
        answer = cleared;
    m_owner.Release();
    return answer;
}
