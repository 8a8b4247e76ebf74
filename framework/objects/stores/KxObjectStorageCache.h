#pragma once
// CKxObjectStorageCache: the object store of a storage object, backed by the
// storage's engine database.
//
// The objects of the storage live as records in the database. The store
// turns a record into an object instance on demand through the allocator
// registered for its (class, type, format), or the default allocator; only
// objects that add themselves (AddObject) while they initialise are kept in
// the in-memory cache, every other load makes a new instance. Children are
// listed by querying the database. A session's queued operations, its path
// table (written as object keys) and its queued resources are written back
// in one transaction, and the sinks hear about each added, updated and
// deleted object afterwards.
//
// Locks: the store lock (30 s, recursive per thread) guards the database
// and the session writes; an object whose initialisation calls back into the
// store runs on the same thread and re-enters it. A storage object gives the
// store the locked view of its database that its children use too
// (KxLockedDatabase.h): that lock is taken inside the store lock, and a
// transaction keeps it from its begin to its end, so no other thread's call
// lands inside a session's commit. Such a call waits for the whole commit,
// the objects the commit makes for its reports included, and answers
// Kx::EKX_FAILED_TIMEOUT when that outlasts the view's wait. The cache and the
// allocators have a short lock of their own, held only to read or change
// them and never across a call out of the store, so that they may be used
// from any thread. Sinks and enumeration receivers are called after the
// store lock is let go: a slow client never holds up another thread's store
// work.
//
// A commit whose transaction fails is rolled back and loses nothing: the
// path table, the queued resources, the operations and the cache entries of
// deleted objects are let go only after the transaction committed. An
// operation whose database write failed stops at that call, carries the
// failure as its result and is not reported to the sinks.

#include "IKxStorageRecords.h"
#include "KxGuidMap.h"
#include "KxObjectStorage.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

class CKxGuidList;
class CKxObjectMap;
class CKxOperItem;
class CKxStorageSession;
class IKxDatabase;
struct SessionResourceItem;

namespace Kx {

// Type and format of the smart view library, which the store makes even
// when no allocator knows it.
inline constexpr Guid kSmartViewLibraryType = Guid::FromString("{05f413fd-8acf-1c47-808a-8b1b3e55f3a0}");
inline constexpr Guid kSmartViewLibraryFormat = Guid::FromString("{80c1a345-6718-954c-a0fc-f5656001d48e}");

// Makes a smart view library (one reference for the caller). The library's
// own code registers its maker; without one, such records fall to the
// default allocator.
using SmartViewLibraryFactory = Result (*)(IKxObject** out);
void SetSmartViewLibraryFactory(SmartViewLibraryFactory factory);

// OpenSession flags.
inline constexpr uint32_t kOpenSessionReread = 0x1;
inline constexpr uint32_t kOpenSessionDeleted = 0x20;
inline constexpr uint32_t kOpenSessionReportDeleted = 0x1000;

// Operation flag: the operation was carried out elsewhere; the store does
// not write it (it is still reported).
inline constexpr uint32_t kOperFlagWritten = 0x2000;

} // namespace Kx

class CKxObjectStorageCache : public CKxExtendT<CKxObjectStorageBase, IKxStorageRecords> {
public:
    CKxObjectStorageCache();

    uint32_t GetChildCount(Kx::Guid parentId) override;
    Kx::Result GetChildIds(Kx::Guid parentId, IKxGuidList** out, IKxParamList* options) override;
    Kx::Result LoadObject(Kx::Guid id, IKxObject** out) override;
    Kx::Result GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties) override;
    Kx::Result Close() override;
    Kx::Result OpenSession(uint32_t flags, Kx::Guid parentId, IKxObjectEnumeratorNtf* sink, IKxParamList* options,
                           IKxStorageSession** out) override;
    Kx::Result OpenManageSession(Kx::Guid unused, IKxStorageSession** out) override;
    Kx::Result CommitSession(IKxStorageSession* session, bool clear) override;
    Kx::Result CommitResources(IKxStorageSession* session, bool skipObjectResources) override;
    Kx::Result ReleaseSessionObjects(IKxStorageSession* session) override;
    Kx::Result CloseSession(IKxStorageSession* session) override;
    Kx::Result SetAllocator(IKxObjectAllocator* allocator) override;
    Kx::Result GetAllocator(IKxObjectAllocator** out) override;
    Kx::Result RegisterAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObjectAllocator* allocator) override;
    Kx::Result FindAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObjectAllocator** out) override;
    Kx::Result AddObject(IKxObject* object) override;
    // IKxStorageRecords.
    Kx::Result WithRecords(uint32_t count, const Kx::Guid* ids, const std::function<Kx::Result()>& body) override;
    Kx::Result TakeStoredForm(Kx::Guid id, IKxObject** out) override;
    Kx::Result FindRecord(Kx::Guid id) override;
    Kx::Result GetRecordsStamp(Stamp* out) override;
    Kx::Result ReadRecordsAhead(uint32_t count, const Kx::Guid* ids, std::unique_ptr<RecordsAhead>* out) override;
    Kx::Result WithRecordsAhead(RecordsAhead* ahead, const std::function<Kx::Result()>& body) override;

    // The database slot, filled by the storage object with a database it has
    // opened (empty, the store answers requests as closed). SetDatabase
    // releases what the slot held; while a write holds the store past the
    // lock's limit it changes nothing and answers Kx::EKX_BUSY.
    Kx::Result SetDatabase(IKxDatabase* database);
    Kx::Result GetDatabase(IKxDatabase** out);

    size_t CacheSizeForTest();
    bool IsCachedForTest(const Kx::Guid& id);

protected:
    ~CKxObjectStorageCache() override;

private:
    Kx::Result MakeObject(const Kx::Guid& id, IKxObject** out, IKxPropIdList* properties, bool readProperties);
    // A session that held at least this many children's records (a large
    // folder's listing or write) has the memory it grew given back when
    // it closes (GiveBackMemory).
    static constexpr size_t kLargeSessionRecords = 1024;
    // Lets the database drop the pages it cached for the session's reads
    // and writes.
    void GiveBackMemory();
    // Writes one queued resource (store lock and transaction held); the
    // result of the last call made for it.
    Kx::Result WriteResource(IKxDatabase* db, const SessionResourceItem& item);
    struct FailedWrite;
    // An object whose stored change the sinks hear of once the store lock
    // is let go, with the kind of the operation that changed it.
    using SessionReport = std::pair<CKxPtr<IKxObject>, uint32_t>;
    // Writes the session's keys, operations and resources in one transaction
    // (store lock held). A failed commit is rolled back and answered, the
    // session's queues kept whole for another try; otherwise the commit's
    // answer, each write that failed is set as the result of its operation,
    // the deleted objects leave the cache (their references go to
    // `evicted`) and, when sinks listen, the stored changes go to `reports`.
    Kx::Result WriteSession(IKxDatabase* db, CKxStorageSession* inner, bool clear, std::vector<SessionReport>* reports,
                            std::vector<CKxPtr<IKxObject>>* evicted);
    // Makes the database calls of one queued operation in order, stopping
    // at the first failure, which is answered (KX_OK when there is nothing
    // to write). A delete that succeeded puts its id on `toEvict`; with
    // sinks listening the deleted object is loaded first, to be reported.
    Kx::Result WriteOperation(IKxDatabase* db, CKxStorageSession* inner, CKxOperItem* item, bool notifying,
                              std::vector<Kx::Guid>* toEvict);
    // The same for an operation queued outside the session's parent.
    static Kx::Result WriteOutsideOperation(IKxDatabase* db, CKxOperItem* item);
    // Every add, update and delete that did not fail, with an object to
    // report.
    static void CollectReports(CKxStorageSession* inner, std::vector<SessionReport>* reports);
    CKxPtr<IKxObjectAllocator> DefaultAllocator();
    // The allocator registered for (cls, type, format), or null.
    CKxPtr<IKxObjectAllocator> RegisteredAllocator(uint32_t cls, const Kx::Guid& type, const Kx::Guid& format);
    bool CacheGet(const Kx::Guid& id, IKxObject** out);
    // Takes the entry out of the cache; the reference goes to `taken`.
    void CacheTake(const Kx::Guid& id, std::vector<CKxPtr<IKxObject>>* taken);

    CKxPtr<IKxDatabase> m_database;
    // The records of the batch WithRecords runs (store lock held), by id.
    // Flat: a batch files and takes out one record per child it lists.
    using BatchRecords = Kx::GuidMap<CKxPtr<IKxObject>>;
    BatchRecords m_batchRecords;
    // Store lock held: the stamp now (see GetRecordsStamp).
    Kx::Result StampHeld(Stamp* out);
    // Store lock held: reads the records of the ids the cache does not
    // hold; calls `found` with each id and its record. A failed read finds
    // none.
    void ReadBatch(uint32_t count, const Kx::Guid* ids,
                   const std::function<void(const Kx::Guid&, CKxPtr<IKxObject>&)>& found);
    // Store lock held: runs `body` with `records` as the running batch's,
    // the outer batch's kept for after it.
    Kx::Result RunBatch(BatchRecords records, const std::function<Kx::Result()>& body);
    // Default allocator, registry and cache: guarded by m_cacheLock.
    std::mutex m_cacheLock;
    CKxPtr<IKxObjectAllocator> m_defaultAllocator;
    // Registered allocators by (class, type, format): found per object made
    // or handed out in its stored form, with no key text built for it.
    struct AllocatorSlot {
        uint32_t cls;
        Kx::Guid type;
        Kx::Guid format;
        bool operator<(const AllocatorSlot& other) const
        {
            if (cls != other.cls)
                return cls < other.cls;
            if (type != other.type)
                return type < other.type;
            return format < other.format;
        }
    };
    std::map<AllocatorSlot, CKxPtr<IKxObjectAllocator>> m_allocators;
    CKxPtr<CKxObjectMap> m_cache;
    // Moves (before the change) with every change of what an object made
    // here could come from besides the database's rows: the cache, the
    // allocators, the database slot, and each write this store makes.
    std::atomic<uint64_t> m_generation{0};
    void Moved() { m_generation.fetch_add(1, std::memory_order_acq_rel); }
};
