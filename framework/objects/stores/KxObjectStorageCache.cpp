#include "KxObjectStorageCache.h"
#include "KxHeaderIds.h"

#include "CKxAutoLock.h"
#include "IKxDatabaseMemory.h"
#include "IKxDatabaseRecords.h"
#include "IKxStoredForm.h"
#include "KxDatabaseIf.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxPropertyList.h"
#include "KxResStream.h"
#include "KxStorageSession.h"
#include "KxTransactionScope.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using Kx::OidOf;

namespace {

std::atomic<Kx::SmartViewLibraryFactory> g_smartViewLibraryFactory{nullptr};

// Resource stream modes of the database.
constexpr uint32_t kStreamRead = 1;
constexpr uint32_t kStreamWrite = 2;
constexpr uint32_t kResourceFlushTimeoutMs = 10000;


// Runs the calls of one operation in order, stopping at the first failure:
// a later call must not build on one that did not happen (a record written
// under an id it was never renamed to, a copy's replacement over no copy).
class OperationCalls {
public:
    template <class F>
    OperationCalls& Then(F&& call)
    {
        if (Kx::Succeeded(m_result))
            m_result = call();
        return *this;
    }
    Kx::Result Result() const { return m_result; }

private:
    Kx::Result m_result = Kx::KX_OK;
};

// The operation (in queue order, then the outside operations) that stands
// for the object `id` and has not failed yet; null when none does.
CKxOperItem* OperationOf(CKxStorageSession* session, const Kx::Guid& id)
{
    for (auto* list : {&session->Operations(), &session->OutsideOperations()}) {
        for (const auto& item : *list) {
            if (item->Kind() == Kx::kOperNone || item->Result() < 0)
                continue;
            IKxObject* object = item->CurrentObject();
            if (item->ObjectId() == id || item->TargetId() == id || (object && OidOf(object) == id))
                return item.get();
        }
    }
    return nullptr;
}

// Lets go of the queued resources that were written; the rest stay queued.
void KeepUnwritten(std::vector<std::unique_ptr<SessionResourceItem>>& resources, const std::vector<bool>& written)
{
    size_t kept = 0;
    for (size_t k = 0; k < resources.size(); ++k) {
        if (!written[k])
            resources[kept++] = std::move(resources[k]);
    }
    resources.resize(kept);
}

// A rollback after a failed commit: SQLite has already undone a vetoed
// transaction, so a failing rollback leaves nothing to act on.
void RollBack(CKxTransactionScope& transaction)
{
    Kx::IgnoreResult(transaction.Rollback()); // the commit's own failure is the answer
}

} // namespace

void Kx::SetSmartViewLibraryFactory(SmartViewLibraryFactory factory)
{
    g_smartViewLibraryFactory.store(factory);
}

CKxObjectStorageCache::CKxObjectStorageCache() : m_cache(new CKxObjectMap())
{
    m_databaseBacked = true;
}

CKxObjectStorageCache::~CKxObjectStorageCache()
{
    m_cache.Release();
    m_allocators.clear();
    m_defaultAllocator.Release();
    m_database.Release();
}

Kx::Result CKxObjectStorageCache::SetDatabase(IKxDatabase* database)
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY; // a write still uses the database the slot holds
    Moved();
    m_database = database;
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageCache::GetDatabase(IKxDatabase** out)
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    if (!m_database)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(m_database.Get(), out);
}

CKxPtr<IKxObjectAllocator> CKxObjectStorageCache::DefaultAllocator()
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_defaultAllocator;
}

bool CKxObjectStorageCache::CacheGet(const Kx::Guid& id, IKxObject** out)
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_cache && Kx::Succeeded(m_cache->GetById(id, out));
}

void CKxObjectStorageCache::CacheTake(const Kx::Guid& id, std::vector<CKxPtr<IKxObject>>* taken)
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_cache)
        return;
    CKxPtr<IKxObject> object;
    if (Kx::Failed(m_cache->GetById(id, object.ResetForOutput())))
        return;
    Moved();
    Kx::IgnoreResult(m_cache->Remove(id)); // the entry was just found under the cache lock
    // The cache's reference is let go by the caller, outside every lock:
    // the last reference runs the object's Uninitialize.
    taken->push_back(std::move(object));
}

size_t CKxObjectStorageCache::CacheSizeForTest()
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_cache ? m_cache->GetCount() : 0;
}

bool CKxObjectStorageCache::IsCachedForTest(const Kx::Guid& id)
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_cache && m_cache->Contains(id);
}

uint32_t CKxObjectStorageCache::GetChildCount(Kx::Guid parentId)
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)) || !m_database)
        return 0;
    uint32_t count = 0;
    // The count stays 0 when the query fails: a child count has no failure.
    Kx::IgnoreResult(Kx::Guard([&] {
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        if (Kx::Succeeded(m_database->FindObjects(0, parentId, ids, nullptr)))
            count = ids->GetCount();
        return Kx::KX_OK;
    }));
    return count;
}

Kx::Result CKxObjectStorageCache::GetChildIds(Kx::Guid parentId, IKxGuidList** out, IKxParamList* options)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    if (!m_database)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        Kx::CheckResult(ids->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out)));
        return m_database->FindObjects(0, parentId, *out, options);
    });
}

Kx::Result CKxObjectStorageCache::MakeObject(const Kx::Guid& id, IKxObject** out, IKxPropIdList* properties,
                                             bool readProperties)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    CKxPtr<IKxObjectAllocator> defaultAllocator = DefaultAllocator();
    if (!m_database || !defaultAllocator)
        return Kx::EKX_NOT_INITIALIZED;
    if (CacheGet(id, out))
        return Kx::KX_OK;
    return Kx::Guard([&] {
        // A record of the running batch holds the header and every stored
        // property: the object is made from it without a read.
        CKxPtr<IKxObject> header;
        bool fromBatch = false;
        if (readProperties && !properties) {
            if (CKxPtr<IKxObject>* batched = m_batchRecords.find(id)) {
                header = std::move(*batched);
                m_batchRecords.erase(id);
                fromBatch = true;
            }
        }
        Kx::Result r = Kx::KX_OK;
        if (!fromBatch) {
            header.Assign(static_cast<IKxObject*>(new CKxGenObject()));
            r = m_database->ReadObjectHeader(id, header);
            if (Kx::Failed(r))
                return r;
        }
        uint32_t cls = 0;
        Kx::Guid type, format, parentId;
        cls = Kx::ClassOf(header, cls);
        type = Kx::TypeOf(header);
        if (Kx::Failed(header->GetFormat(&format)))
            format = Kx::Guid();
        parentId = Kx::PidOf(header);

        // The object is built in a local pointer and handed out only once it
        // is complete: a failure leaves the caller's out untouched.
        CKxPtr<IKxObject> object;
        CKxPtr<IKxObjectAllocator> used = RegisteredAllocator(cls, type, format);
        if (used) {
            // An allocator that makes nothing leaves the object to the default one.
            Kx::IgnoreResult(used->AllocateObject(id, cls, type, format, object.ResetForOutput()));
        } else {
            r = used.QueryFrom(defaultAllocator.Get());
            if (Kx::Failed(r))
                return r;
        }
        if (!object) {
            const Kx::SmartViewLibraryFactory makeLibrary = g_smartViewLibraryFactory.load();
            if (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat && makeLibrary) {
                CKxPtr<IKxObject> library;
                r = makeLibrary(library.ResetForOutput());
                if (Kx::Failed(r))
                    return r;
                r = object.QueryFrom(library.Get());
            } else {
                r = defaultAllocator->AllocateObject(id, cls, type, format, object.ResetForOutput());
            }
            if (Kx::Failed(r))
                return r;
        }
        if (!object)
            return Kx::EKX_INVALID_POINTER;
        r = object->CopyFrom(header.Get());
        if (readProperties && !fromBatch) {
            if (Kx::Failed(r))
                return r;
            r = m_database->ReadProperties(id, object, properties);
            if (Kx::Failed(r))
                return r;
        }
        r = used->InitializeObject(object);
        if (Kx::Failed(r))
            return r;
        Kx::PutSid(object, m_storageId);
        Kx::PutPid(object, parentId);
        *out = object.Detach();
        return Kx::KX_OK;
    });
}

void CKxObjectStorageCache::ReadBatch(uint32_t count, const Kx::Guid* ids,
                                      const std::function<void(const Kx::Guid&, CKxPtr<IKxObject>&)>& found)
{
    CKxPtr<IKxDatabaseRecords> records;
    if (!m_database || !count || Kx::Failed(records.QueryFrom(m_database.Get())))
        return;
    std::vector<Kx::Guid> wanted;
    std::vector<CKxPtr<IKxObject>> targets;
    wanted.reserve(count);
    targets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxObject> cached;
        // An object the cache holds is handed out from there.
        if (CacheGet(ids[i], cached.ResetForOutput()))
            continue;
        wanted.push_back(ids[i]);
        targets.emplace_back().Assign(static_cast<IKxObject*>(new CKxGenObject()));
    }
    std::vector<IKxObject*> raw(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        raw[i] = targets[i].Get();
    std::vector<Kx::Result> results(wanted.size(), Kx::EKX_NOT_FOUND);
    // A failed batch read leaves every object to its own read.
    if (wanted.empty()
        || Kx::Failed(records->ReadObjectRecords(static_cast<uint32_t>(wanted.size()), wanted.data(), raw.data(),
                                                  results.data())))
        return;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (results[i] == Kx::KX_OK)
            found(wanted[i], targets[i]);
}

Kx::Result CKxObjectStorageCache::RunBatch(BatchRecords records, const std::function<Kx::Result()>& body)
{
    // A batch inside another (a body that lists again) keeps the outer one's
    // records for after it.
    BatchRecords outer;
    outer.swap(m_batchRecords);
    m_batchRecords.swap(records);
    const Kx::Result answer = Kx::Guard(body);
    m_batchRecords.swap(outer);
    return answer;
}

Kx::Result CKxObjectStorageCache::WithRecords(uint32_t count, const Kx::Guid* ids,
                                              const std::function<Kx::Result()>& body)
{
    if (count && !ids)
        return Kx::EKX_INVALID_POINTER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    BatchRecords batch;
    const Kx::Result read = Kx::Guard([&] {
        batch.reserve(count);
        ReadBatch(count, ids, [&](const Kx::Guid& id, CKxPtr<IKxObject>& record) {
            *batch.try_emplace(id).first = std::move(record);
        });
        return Kx::KX_OK;
    });
    if (Kx::Failed(read))
        batch.clear(); // left to the objects' own reads
    return RunBatch(std::move(batch), body);
}

Kx::Result CKxObjectStorageCache::ReadRecordsAhead(uint32_t count, const Kx::Guid* ids,
                                                   std::unique_ptr<RecordsAhead>* out)
{
    if (!out || (count && !ids))
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    return Kx::Guard([&] {
        auto ahead = std::make_unique<RecordsAhead>();
        // Taken before the read: a change that races it shows as a stamp
        // that moved, and the records are then read again.
        Kx::CheckResult(StampHeld(&ahead->stamp));
        ahead->ids.assign(ids, ids + count);
        ahead->records.resize(count);
        Kx::GuidMap<size_t> place;
        place.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            place.try_emplace(ids[i]);
        for (uint32_t i = count; i-- > 0;)
            *place.find(ids[i]) = i; // an id asked twice takes its first place
        ReadBatch(count, ids, [&](const Kx::Guid& id, CKxPtr<IKxObject>& record) {
            ahead->records[*place.find(id)] = std::move(record);
        });
        *out = std::move(ahead);
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageCache::WithRecordsAhead(RecordsAhead* ahead, const std::function<Kx::Result()>& body)
{
    if (!ahead || ahead->records.size() != ahead->ids.size())
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    BatchRecords batch;
    const Kx::Result read = Kx::Guard([&] {
        const uint32_t count = static_cast<uint32_t>(ahead->ids.size());
        batch.reserve(count);
        bool current = false;
        Kx::IgnoreResult(Kx::Guard([&] { // a stamp that cannot be had has the records read again
            Stamp now;
            Kx::CheckResult(StampHeld(&now));
            current = now == ahead->stamp;
            return Kx::KX_OK;
        }));
        if (current) {
            // Nothing a record could come from has changed since they were
            // read: they are the records a read now would find.
            for (uint32_t i = 0; i < count; ++i)
                if (ahead->records[i])
                    *batch.try_emplace(ahead->ids[i]).first = std::move(ahead->records[i]);
        } else {
            ReadBatch(count, ahead->ids.data(), [&](const Kx::Guid& id, CKxPtr<IKxObject>& record) {
                *batch.try_emplace(id).first = std::move(record);
            });
        }
        return Kx::KX_OK;
    });
    ahead->ids.clear();
    ahead->records.clear();
    if (Kx::Failed(read))
        batch.clear(); // left to the objects' own reads
    return RunBatch(std::move(batch), body);
}

Kx::Result CKxObjectStorageCache::TakeStoredForm(Kx::Guid id, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    CKxPtr<IKxObject>* batched = m_batchRecords.find(id);
    if (!batched)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        IKxObject* record = batched->Get();
        uint32_t cls = 0;
        Kx::Guid type, format;
        cls = Kx::ClassOf(record, cls);
        type = Kx::TypeOf(record);
        if (Kx::Failed(record->GetFormat(&format)))
            format = Kx::Guid();
        // The allocator MakeObject would use answers for the object's form.
        CKxPtr<IKxObjectAllocator> used = RegisteredAllocator(cls, type, format);
        if (!used)
            used = DefaultAllocator();
        CKxPtr<IKxStoredForm> form;
        if (!used || (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat)
            || Kx::Failed(form.QueryFrom(used.Get())))
            return Kx::EKX_NOT_SUPPORTED;
        const Kx::Result applied = form->ApplyStoredForm(record);
        if (applied == Kx::EKX_NOT_SUPPORTED)
            return applied;
        if (Kx::Failed(applied)) {
            // A record left half changed is read again by its own GetObject.
            m_batchRecords.erase(id);
            return applied;
        }
        Kx::PutSid(record, m_storageId);
        *out = batched->Detach();
        m_batchRecords.erase(id);
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageCache::FindRecord(Kx::Guid id)
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    if (!m_database)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&] {
        // The header read tells a missing record (EKX_NOT_FOUND) from a read
        // that failed.
        CKxPtr<IKxObject> header;
        header.Assign(static_cast<IKxObject*>(new CKxGenObject()));
        return m_database->ReadObjectHeader(id, header);
    });
}

Kx::Result CKxObjectStorageCache::GetRecordsStamp(Stamp* out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return Kx::EKX_BUSY;
    if (!m_database)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&] { return StampHeld(out); });
}

Kx::Result CKxObjectStorageCache::StampHeld(Stamp* out)
{
    if (!m_database)
        return Kx::EKX_NOT_INITIALIZED;
    CKxPtr<IKxDatabaseStamp> stamp;
    Kx::CheckResult(stamp.QueryFrom(m_database.Get()));
    // The store's own part first: a change racing the database's stamp
    // then shows in one part or the other.
    out->store = m_generation.load(std::memory_order_acquire);
    return stamp->GetChangeStamp(&out->database);
}

Kx::Result CKxObjectStorageCache::LoadObject(Kx::Guid id, IKxObject** out)
{
    return MakeObject(id, out, nullptr, false);
}

Kx::Result CKxObjectStorageCache::GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties)
{
    return MakeObject(id, out, properties, true);
}

Kx::Result CKxObjectStorageCache::Close()
{
    Kx::Result answer;
    CKxPtr<IKxDatabase> database;
    Moved();
    {
        // A write that holds the store past the limit keeps its database: it
        // is let go with the store, and this close answers Kx::EKX_BUSY.
        CKxAutoLock guard(&m_storeLock);
        answer = Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)) ? Kx::EKX_BUSY : Kx::KX_OK;
        if (Kx::Succeeded(answer))
            database.Attach(m_database.Detach());
    }
    // Closed once out of the store lock: no store work reaches it any more,
    // and a shared database's close waits for a call still inside it, which
    // must not wait for the store lock in turn. The store lets the database
    // go in any case; a close that failed (such a call outlasted the wait,
    // and keeps the connection until it is out) is this close's answer.
    const Kx::Result closed = database ? database->Close(0) : Kx::KX_OK;
    database.Release();
    CKxPtr<IKxObjectAllocator> allocator;
    CKxPtr<CKxObjectMap> cache(new CKxObjectMap());
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        allocator.Attach(m_defaultAllocator.Detach());
        // The cached objects are let go outside the lock: their Uninitialize
        // may call back into the store.
        cache.Attach(m_cache.Detach());
        m_cache.Assign(new CKxObjectMap());
    }
    allocator.Release();
    if (cache) {
        Kx::IgnoreResult(cache->UninitializeAll()); // the cached objects are let go in any case
        Kx::IgnoreResult(cache->Clear()); // emptying a map cannot fail
    }
    const Kx::Result stopped = StopAll();
    if (Kx::Failed(answer))
        return answer;
    return Kx::Failed(closed) ? closed : stopped;
}

Kx::Result CKxObjectStorageCache::OpenSession(uint32_t flags, Kx::Guid parentId, IKxObjectEnumeratorNtf* sink,
                                              IKxParamList* options, IKxStorageSession** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxStorageSession> session;
    CKxPtr<IKxObjectEnumeratorNtf> receiver;
    std::vector<Kx::Guid> toReport;
    Kx::Result r = Kx::Guard([&] {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        if (!m_database)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxStorageSession> inner(new CKxStorageSession());
        inner->SetParentId(parentId);
        inner->EnablePathTable(true);
        Kx::Result q = session.QueryFrom(static_cast<IKxStorageSession*>(inner.Get()));
        if (Kx::Failed(q))
            return q;
        CKxPtr<IKxObjectStorage> self;
        q = self.QueryFrom(static_cast<IKxObjectStorage*>(this));
        if (Kx::Failed(q))
            return q;
        inner->SetStorage(self);
        if (sink) {
            q = receiver.QueryFrom(sink);
            if (Kx::Failed(q))
                return q;
            inner->SetEnumeratorNtf(receiver);
        }
        if (!(flags & Kx::kOpenSessionDeleted)) {
            CKxPtr<CKxGuidList> children(new CKxGuidList());
            q = m_database->FindObjects(0, parentId, children,
                                        (flags & Kx::kOpenSessionReread) ? nullptr : options);
            if (Kx::Failed(q))
                return q;
            inner->AddStoredChildren(children->Items());
        }
        CKxPtr<IKxGuidList> deleted;
        if (Kx::Succeeded(m_database->GetDeletedObjects(deleted.ResetForOutput())) && deleted) {
            const uint32_t n = deleted->GetCount();
            if (flags & Kx::kOpenSessionDeleted) {
                // Every deleted object of the database, not only the parent's.
                Kx::CheckResult(inner->SetKnownIds(deleted));
                if ((flags & Kx::kOpenSessionReportDeleted) && receiver) {
                    for (uint32_t i = 0; i < n; ++i) {
                        Kx::Guid id;
                        if (Kx::Succeeded(deleted->GetAt(i, &id)))
                            toReport.push_back(id);
                    }
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    Kx::Guid id;
                    if (Kx::Succeeded(deleted->GetAt(i, &id)))
                        inner->AddDeletedId(id);
                }
            }
        }
        return Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    // The deleted objects go to the receiver without the store lock held:
    // a slow receiver does not hold up other threads' store work.
    for (const Kx::Guid& id : toReport) {
        CKxPtr<IKxObject> object;
        if (Kx::Failed(session->GetObject(id, object.ResetForOutput(), nullptr)) || !object)
            continue;
        if (receiver->OnEnumResult(object) == Kx::EKX_CANCELLED)
            break;
    }
    r = session->QueryInterface(IID_IKxStorageSession, reinterpret_cast<void**>(out));
    if (Kx::Succeeded(r))
        r = RegisterSession(out);
    return r;
}

Kx::Result CKxObjectStorageCache::OpenManageSession(Kx::Guid, IKxStorageSession** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&] {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        if (!m_database)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxStorageSession> inner(new CKxStorageSession());
        CKxPtr<IKxStorageSession> session;
        Kx::Result q = session.QueryFrom(static_cast<IKxStorageSession*>(inner.Get()));
        if (Kx::Failed(q))
            return q;
        inner->EnablePathTable(true);
        CKxPtr<IKxObjectStorage> self;
        q = self.QueryFrom(static_cast<IKxObjectStorage*>(this));
        if (Kx::Failed(q))
            return q;
        inner->SetStorage(self);
        CKxPtr<IKxGuidList> deleted;
        if (Kx::Succeeded(m_database->GetDeletedObjects(deleted.ResetForOutput())) && deleted) {
            const uint32_t n = deleted->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Succeeded(deleted->GetAt(i, &id)))
                    inner->AddDeletedId(id);
            }
        }
        *out = session.Detach();
        return Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    return RegisterSession(out);
}

Kx::Result CKxObjectStorageCache::WriteResource(IKxDatabase* db, const SessionResourceItem& item)
{
    CKxPtr<IKxResStream> stream;
    if (item.fromFile) {
        Kx::Result r = db->OpenResourceStream(item.objectId, item.resourceId, kStreamRead, stream.ResetForOutput());
        if (Kx::Failed(r))
            return db->CreateResource(item.objectId, item.resourceId, 0, item.properties, nullptr);
        if (stream)
            Kx::IgnoreResult(stream->Close()); // opened only to learn that the resource exists
        if (item.properties)
            r = db->SetResourceProperties(item.objectId, item.resourceId, item.properties);
        return r;
    }
    const uint64_t size = item.content.size();
    bool existed = true;
    Kx::Result r = db->OpenResourceStream(item.objectId, item.resourceId, kStreamWrite, stream.ResetForOutput());
    if (Kx::Failed(r)) {
        existed = false;
        r = db->CreateResource(item.objectId, item.resourceId, size, item.properties, stream.ResetForOutput());
        if (Kx::Failed(r))
            return r;
    }
    if (!stream)
        return Kx::EKX_INVALID_POINTER;
    r = stream->SetSize(size);
    uint64_t done = 0;
    while (Kx::Succeeded(r) && done < size) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, 0x40000000u));
        r = stream->Write(&len, item.content.data() + done);
        if (Kx::Succeeded(r) && len == 0)
            r = Kx::EKX_FAILED; // the stream took nothing: it would never end
        done += len;
    }
    if (Kx::Succeeded(r))
        r = stream->Flush(kResourceFlushTimeoutMs);
    const Kx::Result closed = stream->Close();
    if (Kx::Succeeded(r) && Kx::Failed(closed))
        r = closed;
    if (Kx::Succeeded(r) && existed && item.properties)
        r = db->SetResourceProperties(item.objectId, item.resourceId, item.properties);
    return r;
}

// An operation's database write that failed, applied to the operation only
// once the transaction holding the other writes has committed.
struct CKxObjectStorageCache::FailedWrite {
    CKxOperItem* item;
    Kx::Result result;
};

Kx::Result CKxObjectStorageCache::CommitSession(IKxStorageSession* session, bool clear)
{
    if (IsStopping())
        return Kx::EKX_CANCELLED;
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    // Filled under the store lock, used after it is let go.
    std::vector<SessionReport> reports;
    std::vector<CKxPtr<IKxObject>> evicted;
    const Kx::Result answer = Kx::Guard([&] {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        if (!m_database)
            return Kx::EKX_INVALID_POINTER;
        CKxStorageSession* inner = nullptr;
        Kx::Result r = InnerSession(session, &inner);
        if (Kx::Failed(r) || !inner)
            return Kx::Failed(r) ? r : Kx::EKX_INVALID_POINTER;
        if (inner->Operations().empty() && inner->OutsideOperations().empty() && inner->Paths().empty()
            && inner->Resources().empty())
            return Kx::KX_OK;
        Moved();
        return WriteSession(m_database, inner, clear, &reports, &evicted);
    });
    for (auto& [object, kind] : reports) {
        // The sinks hear of a stored change; their answer changes nothing.
        if (kind == Kx::kOperAdd)
            Kx::IgnoreResult(NotifyObjectAdded(object));
        else if (kind == Kx::kOperUpdate)
            Kx::IgnoreResult(NotifyObjectUpdated(object));
        else
            Kx::IgnoreResult(NotifyObjectDeleted(object));
    }
    reports.clear();
    evicted.clear();
    return answer;
}

Kx::Result CKxObjectStorageCache::WriteSession(IKxDatabase* db, CKxStorageSession* inner, bool clear,
                                               std::vector<SessionReport>* reports,
                                               std::vector<CKxPtr<IKxObject>>* evicted)
{
    // Records a batch read before this write may no longer be what is
    // stored: the objects of that batch not made yet read their own.
    m_batchRecords.clear();
    auto& operations = inner->Operations();
    auto& outside = inner->OutsideOperations();
    auto& resources = inner->Resources();
    // Rolled back should anything below throw: the transaction must not
    // keep the database's lock past this commit.
    CKxTransactionScope transaction(db);
    Kx::Result r = transaction.Begin();
    if (Kx::Failed(r))
        return r;
    // A key that cannot be written is the failure of the operation of its
    // object.
    std::vector<FailedWrite> failures;
    for (const auto& entry : inner->Paths()) {
        const Kx::Result keyed = db->SetObjectKey(entry.path.c_str(), entry.id);
        if (Kx::Failed(keyed)) {
            if (CKxOperItem* owner = OperationOf(inner, entry.id))
                failures.push_back({owner, keyed});
        }
    }

    const bool notifying = MayHaveNotifyEntries();
    std::vector<Kx::Guid> toEvict;
    for (const auto& owned : operations) {
        CKxOperItem* item = owned.get();
        if (item->Result() < 0 || (item->Flags() & Kx::kOperFlagWritten))
            continue;
        const Kx::Result w = WriteOperation(db, inner, item, notifying, &toEvict);
        if (Kx::Failed(w))
            failures.push_back({item, w});
    }
    for (const auto& owned : outside) {
        CKxOperItem* item = owned.get();
        const Kx::Result w = WriteOutsideOperation(db, item);
        if (Kx::Failed(w))
            failures.push_back({item, w});
    }
    // A resource that could not be written is the failure of the operation
    // of its object, and stays queued for another try.
    std::vector<bool> written(resources.size(), false);
    for (size_t k = 0; k < resources.size(); ++k) {
        const Kx::Result w = WriteResource(db, *resources[k]);
        written[k] = Kx::Succeeded(w);
        if (!written[k]) {
            if (CKxOperItem* owner = OperationOf(inner, resources[k]->objectId))
                failures.push_back({owner, w});
        }
    }

    r = transaction.Commit();
    if (Kx::Failed(r)) {
        // Nothing of the session happened: its queues stay for another try.
        RollBack(transaction);
        return r;
    }
    inner->ClearPaths();
    KeepUnwritten(resources, written);
    for (const Kx::Guid& id : toEvict)
        CacheTake(id, evicted);
    for (const FailedWrite& failed : failures)
        failed.item->SetResult(failed.result);
    if (notifying)
        CollectReports(inner, reports);
    if (clear) {
        inner->ClearOperations();
        outside.clear();
        inner->ClearTouchedIds();
    }
    return r;
}

Kx::Result CKxObjectStorageCache::WriteOperation(IKxDatabase* db, CKxStorageSession* inner, CKxOperItem* item,
                                                 bool notifying, std::vector<Kx::Guid>* toEvict)
{
    OperationCalls calls;
    const Kx::Guid& oid = item->ObjectId();
    switch (item->Kind()) {
    case Kx::kOperAdd:
        if (IKxObject* object = item->CurrentObject())
            calls.Then([&] { return db->WriteObject(object, item->Flags() | Kx::Db::kWriteReplaceAll); });
        break;
    case Kx::kOperUpdate: {
        IKxObject* object = item->Object();
        if (!object)
            break;
        const Kx::Guid current = OidOf(object);
        if (inner->IsDeletedId(current))
            break;
        if (!item->TargetId().IsNull())
            calls.Then([&] { return db->ChangeObjectId(oid, item->TargetId()); });
        else if (current != oid)
            calls.Then([&] { return db->ChangeObjectId(oid, current); });
        calls.Then([&] { return db->WriteObject(object, item->Flags()); });
        break;
    }
    case Kx::kOperDelete:
        if (notifying) {
            CKxPtr<IKxObject> loaded;
            if (Kx::Succeeded(LoadObject(oid, loaded.ResetForOutput())))
                Kx::IgnoreResult(item->HoldObject(loaded)); // reported with whatever could be loaded
        }
        calls.Then([&] { return db->DeleteObject(item->Flags(), oid); });
        if (Kx::Succeeded(calls.Result()))
            toEvict->push_back(oid);
        break;
    case Kx::kOperRecover:
        calls.Then([&] { return db->RecoverObject(oid); });
        break;
    case Kx::kOperCopy: {
        IKxObject* container = item->Object();
        if (!container)
            break;
        IKxObject* replacement = item->Replacement();
        const Kx::Guid newId = replacement ? OidOf(replacement) : item->TargetId();
        if (!newId.IsNull())
            calls.Then([&] { return db->CopyObject(oid, newId, OidOf(container)); });
        if (replacement)
            calls.Then([&] { return db->WriteObject(replacement, Kx::Db::kWriteMerge); });
        break;
    }
    case Kx::kOperMove: {
        IKxObject* container = item->Object();
        if (!container)
            break;
        calls.Then([&] { return db->MoveObject(oid, OidOf(container)); });
        if (!item->TargetId().IsNull() && item->TargetId() != oid)
            calls.Then([&] { return db->ChangeObjectId(oid, item->TargetId()); });
        if (IKxObject* replacement = item->Replacement())
            calls.Then(
                [&] { return db->WriteObject(replacement, Kx::Db::kWriteMerge | Kx::Db::kWriteFolderPaths); });
        break;
    }
    default:
        break;
    }
    return calls.Result();
}

Kx::Result CKxObjectStorageCache::WriteOutsideOperation(IKxDatabase* db, CKxOperItem* item)
{
    OperationCalls calls;
    if (item->Kind() == Kx::kOperAdd && item->Object())
        calls.Then([&] { return db->WriteObject(item->Object(), Kx::Db::kWriteReplaceAll); });
    else if (item->Kind() == Kx::kOperUpdate && item->Object())
        calls.Then([&] { return db->WriteObject(item->Object(), item->Flags()); });
    else if (item->Kind() == Kx::kOperDelete)
        calls.Then([&] { return db->DeleteObject(item->Flags(), item->ObjectId()); });
    return calls.Result();
}

void CKxObjectStorageCache::CollectReports(CKxStorageSession* inner, std::vector<SessionReport>* reports)
{
    for (const auto& owned : inner->Operations()) {
        CKxOperItem* item = owned.get();
        // A failed operation is never reported as done.
        if (item->Result() < 0)
            continue;
        IKxObject* object = item->Kind() == Kx::kOperAdd ? item->CurrentObject() : item->Object();
        if (object && (item->Kind() == Kx::kOperAdd || item->Kind() == Kx::kOperUpdate ||
                       item->Kind() == Kx::kOperDelete))
            reports->emplace_back(CKxPtr<IKxObject>(object), item->Kind());
    }
}

Kx::Result CKxObjectStorageCache::CommitResources(IKxStorageSession* session, bool skipObjectResources)
{
    if (IsStopping())
        return Kx::EKX_CANCELLED;
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        if (!m_database)
            return Kx::EKX_INVALID_POINTER;
        CKxStorageSession* inner = nullptr;
        Kx::Result r = InnerSession(session, &inner);
        if (Kx::Failed(r) || !inner)
            return Kx::Failed(r) ? r : Kx::EKX_INVALID_POINTER;
        Moved();
        auto& resources = inner->Resources();
        uint64_t count = resources.size();
        std::vector<CKxPtr<IKxObject>> holders;
        if (!skipObjectResources) {
            for (const auto& item : inner->Operations()) {
                if (item->Kind() != Kx::kOperAdd && item->Kind() != Kx::kOperUpdate)
                    continue;
                IKxObject* object = item->CurrentObject();
                CKxPtr<IKxResourceManager> manager;
                if (!object || Kx::Failed(manager.QueryFrom(object)))
                    continue;
                CKxPtr<IKxGuidList> pending;
                if (Kx::Succeeded(manager->GetResourceIds(pending.ResetForOutput(), 2)) && pending) {
                    count += pending->GetCount();
                    holders.emplace_back(object);
                }
            }
        }
        if (count == 0)
            return Kx::KX_OK;
        IKxDatabase* db = m_database;
        CKxTransactionScope transaction(db);
        r = transaction.Begin();
        if (Kx::Failed(r))
            return r;
        // The first resource that could not be written is the answer; it
        // and the others not written stay queued for another try.
        Kx::Result first = Kx::KX_OK;
        std::vector<bool> written(resources.size(), false);
        for (size_t k = 0; k < resources.size(); ++k) {
            const Kx::Result w = WriteResource(db, *resources[k]);
            written[k] = Kx::Succeeded(w);
            if (Kx::Failed(w) && Kx::Succeeded(first))
                first = w;
        }
        for (auto& object : holders) {
            const Kx::Result w = db->WriteResources(object);
            if (Kx::Failed(w) && Kx::Succeeded(first))
                first = w;
        }
        r = transaction.Commit();
        if (Kx::Failed(r)) {
            // The queued resources stay for the session's next write.
            RollBack(transaction);
            return r;
        }
        KeepUnwritten(resources, written);
        return first;
    });
}

Kx::Result CKxObjectStorageCache::ReleaseSessionObjects(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    std::vector<CKxPtr<IKxObject>> evicted;
    const Kx::Result answer = Kx::Guard([&] {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        CKxStorageSession* inner = nullptr;
        const Kx::Result r = InnerSession(session, &inner);
        if (Kx::Failed(r) || !inner)
            return r;
        const std::set<Kx::Guid> unseen = inner->UnseenIds();
        for (const Kx::Guid& id : unseen) {
            Kx::CheckResult(inner->DeleteObject(id, 0));
            CacheTake(id, &evicted);
        }
        inner->ClearUnseenIds();
        return r;
    });
    evicted.clear();
    return answer;
}

Kx::Result CKxObjectStorageCache::CloseSession(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    // Out of the register first: a session the register keeps (its lock not
    // had in time) is left as it was, for a close to be tried again.
    const Kx::Result unregistered = UnregisterSession(session);
    if (Kx::Failed(unregistered))
        return unregistered;
    CKxStorageSession* inner = nullptr;
    const Kx::Result r = InnerSession(session, &inner);
    if (Kx::Succeeded(r) && inner) {
        const bool large = inner->HeldRecordCount() >= kLargeSessionRecords;
        Kx::IgnoreResult(inner->Clear()); // emptying the queues cannot fail
        if (large)
            GiveBackMemory();
    }
    return r;
}

void CKxObjectStorageCache::GiveBackMemory()
{
    // The database's page cache grew with the session's reads and writes;
    // its next reads may fetch the pages from the files again. A store busy
    // with another thread's write is not waited for: only memory is kept.
    CKxPtr<IKxDatabase> db;
    {
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Succeeded(guard.Lock(0)))
            db = m_database;
    }
    CKxPtr<IKxDatabaseMemory> memory;
    if (db && Kx::Succeeded(memory.QueryFrom(db.Get())))
        Kx::IgnoreResult(memory->ReleaseCachedPages()); // only memory is kept when it cannot
}

Kx::Result CKxObjectStorageCache::SetAllocator(IKxObjectAllocator* allocator)
{
    if (!allocator)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxObjectAllocator> queried;
    const Kx::Result r = queried.QueryFrom(allocator);
    CKxPtr<IKxObjectAllocator> previous;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        Moved();
        previous.Attach(m_defaultAllocator.Detach());
        m_defaultAllocator.Attach(queried.Detach());
    }
    return r;
}

Kx::Result CKxObjectStorageCache::GetAllocator(IKxObjectAllocator** out)
{
    CKxPtr<IKxObjectAllocator> allocator = DefaultAllocator();
    if (!allocator)
        return Kx::EKX_INVALID_POINTER;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return allocator->QueryInterface(IID_IKxObjectAllocator, reinterpret_cast<void**>(out));
}

Kx::Result CKxObjectStorageCache::RegisterAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format,
                                                    IKxObjectAllocator* allocator)
{
    if (!allocator)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxObjectAllocator> previous;
        {
            std::lock_guard<std::mutex> lock(m_cacheLock);
            Moved();
            CKxPtr<IKxObjectAllocator>& slot = m_allocators[AllocatorSlot{cls, type, format}];
            previous.Attach(slot.Detach());
            slot = allocator;
        }
        return Kx::KX_OK;
    });
}

CKxPtr<IKxObjectAllocator> CKxObjectStorageCache::RegisteredAllocator(uint32_t cls, const Kx::Guid& type,
                                                                      const Kx::Guid& format)
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    auto it = m_allocators.find(AllocatorSlot{cls, type, format});
    return it == m_allocators.end() ? CKxPtr<IKxObjectAllocator>() : it->second;
}

Kx::Result CKxObjectStorageCache::FindAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format,
                                                IKxObjectAllocator** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const CKxPtr<IKxObjectAllocator> found = RegisteredAllocator(cls, type, format);
        if (!found)
            return Kx::EKX_NOT_FOUND;
        return found->QueryInterface(IID_IKxObjectAllocator, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxObjectStorageCache::AddObject(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const Kx::Guid id = OidOf(object);
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (m_cache && !m_cache->Contains(id)) {
            Moved();
            return m_cache->Add(object);
        }
        return Kx::KX_OK;
    });
}
