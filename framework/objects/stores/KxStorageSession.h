#pragma once
// CKxStorageSession: the change set of one refresh or one commit of a store.
//
// A store opens it for the children of one parent and fills the known ids
// (and the ids it expects to see again); the object's population walks its
// real source and reports what it meets (IsKnownObject, KeepObject,
// AddObject, UpdateObject, DeleteObject ...); the store applies the queued
// operations and closes the session. The session also queues content
// resources, keeps a table between paths and ids, and passes walk progress,
// per-item progress and results to two receivers. A cancel answered to the
// walk progress puts it into a cancelled state in which queuing and
// reporting answer Kx::EKX_CANCELLED.
//
// The session has no lock: one thread uses it at a time; its store
// serialises open, apply and close.

#include "IKxStorageRecords.h"
#include "KxGuidMap.h"
#include "KxGuidSet.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageItf.h"
#include "KxSessionQueue.h"
#include "KxSharedCount.h"
#include "KxStorageSessionItf.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class IKxStorageRecords;
class CKxGuidList;
class CKxObjectMap;
class CKxPropertyList;

// One queued child operation.
class CKxOperItem {
public:
    explicit CKxOperItem(uint32_t kind) : m_kind(kind) {}
    virtual ~CKxOperItem() = default;
    CKxOperItem(const CKxOperItem&) = delete;
    CKxOperItem& operator=(const CKxOperItem&) = delete;

    uint32_t Kind() const { return m_kind; }
    void SetKind(uint32_t kind) { m_kind = kind; }
    uint32_t Flags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    const Kx::Guid& ObjectId() const { return m_objectId; }
    void SetObjectId(const Kx::Guid& id) { m_objectId = id; }
    const Kx::Guid& TargetId() const { return m_targetId; }
    int32_t Result() const { return m_result; }
    void SetResult(int32_t result) { m_result = result; }
    uint8_t Mark() const { return m_mark; }
    void SetMark(uint8_t mark) { m_mark = mark; }
    IKxObject* Object() const { return m_object.Get(); }
    IKxObject* Replacement() const { return m_replacement.Get(); }
    // Holds `object` (asked for IKxObject); null drops the held one.
    Kx::Result HoldObject(IKxObject* object);
    Kx::Result HoldReplacement(IKxObject* object);
    void DropObject() { m_object.Release(); }
    const Kx::Guid& QueuedSid() const { return m_queuedSid; }
    const Kx::Guid& QueuedOid() const { return m_queuedOid; }
    const Kx::Guid& QueuedPid() const { return m_queuedPid; }
    void SetQueuedIds(const Kx::Guid& sid, const Kx::Guid& oid, const Kx::Guid& pid)
    {
        m_queuedSid = sid;
        m_queuedOid = oid;
        m_queuedPid = pid;
    }

    // The replacement object when there is one, else the object (counted);
    // neither: Kx::EKX_INVALID_POINTER.
    Kx::Result GetObject(IKxObject** out);
    // The object the operation currently stands for, not counted (may be null).
    IKxObject* CurrentObject() const { return m_replacement ? m_replacement.Get() : m_object.Get(); }
    // Stores the target id and gives it to the replacement object, or to the
    // object of an add.
    void SetTargetId(const Kx::Guid& id);

private:
    uint32_t m_kind;
    uint32_t m_flags = 0;
    Kx::Guid m_objectId;
    Kx::Guid m_targetId;
    // Destroyed in reverse order: the replacement first, then the object.
    CKxPtr<IKxObject> m_object;
    CKxPtr<IKxObject> m_replacement;
    int32_t m_result = 0;
    uint8_t m_mark = 0;
    Kx::Guid m_queuedSid;
    Kx::Guid m_queuedOid;
    Kx::Guid m_queuedPid;
};

// A content resource queued for an object.
struct SessionResourceItem {
    Kx::Guid objectId;
    Kx::Guid resourceId;
    Kx::Guid format;
    std::vector<uint8_t> content;
    CKxPtr<IKxPropertyList> properties;
    bool fromFile = false;
};

class CKxStorageSession;

// Ends an operation item that its session made in its own blocks: the item
// is destroyed here and its place goes back to the session, which hands it
// out again. Only the session makes the items of its lists (an item made
// with new would never be freed).
struct CKxOperItemEnd {
    CKxStorageSession* session = nullptr;
    void operator()(CKxOperItem* item) const;
};

class CKxStorageSession : public CKxCountedT<Kx::SharedRefCount, Kx::NoBase, IKxStorageSession>,
                          public IKxSessionQueue {
public:
    using OperPtr = std::unique_ptr<CKxOperItem, CKxOperItemEnd>;
    using OperList = std::vector<OperPtr>;
    // The largest resource content a session keeps in memory.
    static constexpr uint64_t kMaxResourceBytes = 0xFFFFFFFFu;

    CKxStorageSession();
    CKxStorageSession(const CKxStorageSession&) = delete;
    CKxStorageSession& operator=(const CKxStorageSession&) = delete;

    // IKxStorageSession
    bool IsKnownObject(Kx::Guid id) override;
    Kx::Result ClearExpectedIds() override;
    Kx::Result SetExpectedIds(IKxGuidList* ids) override;
    uint32_t GetKnownCount() override;
    // How many children the session holds: records (queued, touched or
    // handed out) or known ids, whichever are more.
    size_t HeldRecordCount() { return std::max<size_t>(m_records.size(), GetKnownCount()); }
    Kx::Result GetKnownId(uint32_t index, Kx::Guid* out) override;
    Kx::Result GetIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties) override;
    Kx::Result LoadObject(Kx::Guid id, IKxObject** out) override;
    bool IsDeletedObject(Kx::Guid id) override;
    bool IsTouchedObject(Kx::Guid id) override;
    bool HoldsObject(Kx::Guid id) override;
    Kx::Result AddObject(IKxObject* object, uint32_t flags) override;
    Kx::Result KeepObject(IKxObject* object) override;
    Kx::Result UpdateObject(IKxObject* object, uint32_t flags) override;
    Kx::Result DeleteObject(Kx::Guid id, uint32_t flags) override;
    Kx::Result RecoverObject(Kx::Guid id) override;
    Kx::Result CopyObject(Kx::Guid sourceId, IKxObject* object, uint32_t flags, Kx::Guid copyId) override;
    Kx::Result MoveObject(Kx::Guid id, IKxObject* object, uint32_t flags, Kx::Guid newId) override;
    Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) override;
    Kx::Result SetOperationResult(Kx::Guid id, int32_t result) override;
    Kx::Result AddPath(const char16_t* path, Kx::Guid* id, bool makeId) override;
    Kx::Result AddPathWithId(Kx::Guid id, const char16_t* path) override;
    Kx::Result FindIdByPath(const char16_t* path, Kx::Guid* out) override;
    Kx::Result FindPathById(Kx::Guid id, IKxString** out) override;
    Kx::Result AddResource(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size, const void* bytes,
                           Kx::Guid format) override;
    Kx::Result AddResourceWithProperties(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size, const void* bytes,
                                         IKxPropertyList* properties) override;
    Kx::Result AddResourceFile(Kx::Guid objectId, Kx::Guid resourceId, const char16_t* path,
                               Kx::Guid format) override;
    Kx::Result CopyResource(Kx::Guid objectId, Kx::Guid resourceId, IKxUnknown* source) override;
    Kx::Result GetResourceStream(Kx::Guid objectId, Kx::Guid resourceId, uint32_t mode, IKxResStream** out) override;
    Kx::Result ReportProgress(uint32_t percent) override;
    Kx::Result ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name) override;
    Kx::Result ReportResult(uint32_t kind, int32_t result, IKxObject* object) override;
    Kx::Result ResetProgress() override;
    Kx::Result GetEnumeratorNtf(IKxObjectEnumeratorNtf** out) override;
    Kx::Result GetManagerNtf(IKxObjectManagerNtf** out) override;
    Kx::Result Clear() override;
    uint32_t GetPendingCount(bool resourcesOnly) override;
    Kx::Result GetOutsideObjects(IKxObjectList** out) override;
    Kx::Result GetUnseenIds(IKxGuidList** out) override;

    // What the store that opens the session sets.
    void SetStorage(IKxObjectStorage* storage) { m_storage = storage; }
    IKxObjectStorage* Storage() const { return m_storage.Get(); }
    void SetEnumeratorNtf(IKxObjectEnumeratorNtf* sink) { m_enumNtf = sink; }
    void SetManagerNtf(IKxObjectManagerNtf* sink) override { m_managerNtf = sink; }
    void SetParentId(const Kx::Guid& id) { m_parentId = id; }
    const Kx::Guid& ParentId() const { return m_parentId; }
    void EnablePathTable(bool on) { m_pathsEnabled = on; }
    // The store keeps every object it hands out alive and hands out the same
    // object for an id each time: GetObject then need not hold what it
    // fetched from the store (a walk over 100,000 children would otherwise
    // fill and then empty a table of them).
    void SetStoreHoldsObjects(bool on) { m_storeHoldsObjects = on; }
    // A child the store has (known, and expected to be seen again).
    void AddStoredChild(const Kx::Guid& id);
    // Every id of the list as AddStoredChild, with room made for them first.
    void AddStoredChildren(const std::vector<Kx::Guid>& ids);
    // The same for ids the store holds once each. The sets that look ids up
    // are only made once something asks them: an enumeration served from
    // the store lists the ids in order and never asks.
    void AddDistinctStoredChildren(const std::vector<Kx::Guid>& ids);
    void AddDeletedId(const Kx::Guid& id) { m_deleted.insert(id); }
    // Replaces the known ids by a copy of the list (the filtered children).
    Kx::Result SetKnownIds(IKxGuidList* ids) override;
    // Takes every id of the set out of the known ids in one pass.
    void RemoveKnownIds(const std::set<Kx::Guid>& ids);
    bool IsKnownId(const Kx::Guid& id);
    // Starts fetching what a report or a read of the child `id` looks up
    // (its record: touched mark and held object), so that a walk over a
    // list it knows in advance does not wait for each table entry in turn.
    void PrefetchChild(const Kx::Guid& id) const override;
    // Starts fetching the object the session holds for the child `id`
    // (the lines that handing it out reads), once PrefetchChild(id) has
    // had time to bring its table entry: a walk calls this for the child
    // some places before the one it reads, and PrefetchChild further on.
    void PrefetchChildObject(const Kx::Guid& id) const override;
    static constexpr size_t kObjectLinesAhead = 8;
    // The unseen ids in id order.
    std::set<Kx::Guid> UnseenIds();
    void ClearUnseenIds();
    bool IsCancelled() const override { return m_cancelled; }
    void SetCancelled(bool cancelled) { m_cancelled = cancelled; }
    OperList& Operations() override { return m_operations; }
    OperList& OutsideOperations() { return m_outsideOperations; }
    std::vector<std::unique_ptr<SessionResourceItem>>& Resources() override { return m_resources; }
    // The path table: each entry's path becomes its object's key when the
    // store writes the session.
    struct PathItem {
        Kx::Guid id;
        std::u16string path;
    };
    const std::vector<PathItem>& Paths() const { return m_paths; }
    void ClearPaths();
    bool IsDeletedId(const Kx::Guid& id) const { return m_deleted.count(id) != 0; }
    void ClearTouchedIds();
    // Frees every operation of the operations vector.
    void ClearOperations();

protected:
    ~CKxStorageSession() override;
    // Identity: IKxUnknown and IKxStorageSession on one count (atomic, with
    // the marker word); IID_CKxStorageSession answers this object itself and
    // IID_IKxSessionQueue its queue view, both without a reference.
    void* ExtraInterface(const Kx::Guid& iid, bool* counted) override;

private:
    void AddKnownId(const Kx::Guid& id);
    // Makes the sets that AddDistinctStoredChildren left to be made: both,
    // or one (the known set also takes a repeat out of the known ids).
    void BuildPendingSets();
    void BuildKnownSet();
    void BuildUnseenSet();
    void RemoveKnownId(const Kx::Guid& id);
    friend struct CKxOperItemEnd;
    // A new operation item in the session's blocks.
    OperPtr MakeOperation(uint32_t kind);
    // Takes back the place of an item that has been destroyed.
    void FreeOperation(CKxOperItem* item) noexcept;
    // Hands the blocks out again from the start once no item lives in them.
    void RecycleOperationBlocks();
    CKxOperItem* FindOperationByObjectId(const Kx::Guid& id);
    // The object of an add whose new id is `id` (not counted), or null.
    IKxObject* FindAddByTarget(const Kx::Guid& id) const;
    void TickWalkProgress();
    void AppendPath(const Kx::Guid& id, const char16_t* path);
    // Drops the path indexes; the next look-up makes them again.
    void RebuildPathIndex();
    // Brings the path indexes up to the end of the path table.
    void IndexPaths();
    Kx::Result AppendResource(std::unique_ptr<SessionResourceItem> item);
    const SessionResourceItem* FindResource(const Kx::Guid& objectId, const Kx::Guid& resourceId) const;

    CKxPtr<IKxObjectStorage> m_storage;
    CKxPtr<IKxObjectEnumeratorNtf> m_enumNtf;
    CKxPtr<IKxObjectManagerNtf> m_managerNtf;
    CKxPtr<CKxObjectMap> m_outsideObjects;
    // The known ids in order; their records (see ChildRecord) answer
    // membership tests.
    CKxPtr<CKxGuidList> m_known;
    // Flat hashed sets: a walk asks them once or twice per child; a tree of
    // 100,000 ids costs a cache miss per level, and a node-based set a
    // memory block per id. Lists handed out from them
    // are sorted by id.
    using GuidSet = Kx::GuidSet;
    GuidSet m_unseen;
    // Set by AddDistinctStoredChildren: no record marks the known ids as
    // known yet, and the unseen ids are all the known ones (the list does
    // not change before BuildPendingSets).
    bool m_knownSetPending = false;
    bool m_unseenPending = false;
    // Set when the unseen set was made from the known ids and met no id
    // twice: until the known marks are made, a walk that follows the list
    // can take its answers from the list.
    bool m_knownDistinct = false;
    GuidSet m_deleted;
    // The operation items live in blocks handed out in turn, each twice the
    // size of the one before up to kOperBlockMaxItems: a walk that queues
    // 100,000 of them makes a few hundred blocks rather than 100,000
    // allocations, and reads them back in the order it made them, while a
    // session of a few operations makes one small block. Declared before
    // the lists, so that it goes after them.
    static constexpr size_t kOperBlockFirstItems = 8;
    static constexpr size_t kOperBlockMaxItems = 512;
    static size_t OperBlockItems(size_t block)
    {
        return block >= 6 ? kOperBlockMaxItems : std::min(kOperBlockFirstItems << block, kOperBlockMaxItems);
    }
    std::vector<std::unique_ptr<std::byte[]>> m_operBlocks;
    size_t m_operBlockAt = 0;
    size_t m_operBlockUsed = 0;
    // Places of items that went while others still live (an item queued
    // outside the parent's list can outlive many clears of the list): they
    // are handed out before the blocks go on, so the blocks never hold more
    // than the most items alive at once.
    struct FreeOperSlot {
        FreeOperSlot* next;
    };
    FreeOperSlot* m_freeOperSlots = nullptr;
    OperList m_operations;
    // The operation indexes of the records (30 bits, beside the marks),
    // with this as "none". No session queues that many operations (2^30
    // items would take tens of gigabytes); one more is refused as out of
    // memory.
    static constexpr uint32_t kNoOperation = (1u << 30) - 1;
    // A counted reference to an object without the vtable pointer that
    // CKxPtr carries, so that a record stays 16 bytes.
    class HeldObject {
    public:
        HeldObject() = default;
        HeldObject(HeldObject&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
        HeldObject& operator=(HeldObject&& other) noexcept
        {
            if (this != &other) {
                // The object held so far goes once this one holds the other's.
                HeldObject gone(std::move(*this));
                m_p = std::exchange(other.m_p, nullptr);
            }
            return *this;
        }
        ~HeldObject()
        {
            if (m_p)
                m_p->Release();
        }
        IKxObject* Get() const { return m_p; }
        explicit operator bool() const { return m_p != nullptr; }
        // Holds `object` (one more reference) in place of what it held.
        void Hold(IKxObject* object)
        {
            if (object)
                object->AddRef();
            HeldObject gone(std::move(*this));
            m_p = object;
        }

    private:
        IKxObject* m_p = nullptr;
    };
    // What the session holds for one id, in one entry of one flat table: a
    // walk over 100,000 children asks about each child in every phase (is
    // it known, queue it, is it touched, hand out its object), and separate
    // tables of several megabytes would each cost a cache miss per child.
    // - object: the object handed out for the id (a first one stays; an
    //   update replaces it), counted;
    // - firstOperation/lastOperation: the id's operations in m_operations,
    //   in queue order, chained through m_nextOperation, so that queuing an
    //   operation makes no list of its own;
    // - known: the id is in m_known; touched: added or updated.
    // A record whose fields are all empty stands for an id the session does
    // not hold; ClearOperations and ClearTouchedIds drop such records.
    struct ChildRecord {
        HeldObject object;
        uint32_t firstOperation = kNoOperation;
        uint32_t lastOperation : 30 = kNoOperation;
        uint32_t known : 1 = 0;
        uint32_t touched : 1 = 0;

        bool IsEmpty() const { return !object && firstOperation == kNoOperation && !known && !touched; }
    };
    using Records = Kx::GuidMap<ChildRecord>;
    ChildRecord& RecordOf(const Kx::Guid& id) { return *m_records.try_emplace(id).first; }
    // Marks the record known; answers whether it was not.
    bool MarkKnown(ChildRecord& record);
    void UnmarkKnown(ChildRecord& record);
    // Hands the object of the record out (counted); none: Kx::EKX_NOT_FOUND.
    static Kx::Result HandOutHeld(const ChildRecord* record, IKxObject** out);
    // Lets go of the object of the id's record, if any.
    void DropHeldObject(const Kx::Guid& id);
    // Read-ahead for a reader that asks for the children one by one in
    // their known order: at a miss where the last window ended, the next
    // children's objects are made from one read of their records and kept
    // beside the records (not held by them) with the store's stamp taken
    // before the read. Answers whether it read.
    bool ReadAhead(const Kx::Guid& id, IKxStorageRecords* records);
    // The object read ahead for `id`, handed out (and from then on held
    // like any child read) only while the store's stamp is still the one
    // it was read under; otherwise every object read ahead is let go, and
    // the next read of `id` starts a fresh window there. Kx::EKX_NOT_FOUND
    // when none is to be had.
    Kx::Result TakeReadAhead(const Kx::Guid& id, IKxStorageRecords* records, IKxObject** out);
    void DropReadAhead();
    // Appends the item to the operations and chains it to the operations
    // of its object id.
    void QueueOperation(OperPtr item);
    // The same for an item of the id whose record is `record`.
    void QueueOperation(OperPtr item, ChildRecord& record);
    Records m_records;
    // How many records are marked known.
    size_t m_knownMarks = 0;
    std::vector<uint32_t> m_nextOperation;
    OperList m_outsideOperations;
    std::vector<PathItem> m_paths;
    // First entry of each path and of each id among the first
    // m_pathsIndexed entries of the table, so that look-ups during a walk
    // do not scan it.
    std::unordered_map<std::u16string, size_t> m_pathIndex;
    Kx::GuidMap<size_t> m_pathIdIndex; // flat: a walk that looks up files one path per child
    size_t m_pathsIndexed = 0;
    std::vector<std::unique_ptr<SessionResourceItem>> m_resources;
    bool m_pathsEnabled = false;
    bool m_storeHoldsObjects = false;
    Kx::Guid m_parentId;
    float m_walkProgress = 0.0f;
    // Where the population's walk stands in the known ids while it follows
    // their order (see IsKnownObject).
    size_t m_walkAt = 0;
    // The read-ahead (see ReadAhead): the objects made and not asked for
    // yet, the window's ids from the known place m_aheadFrom, the stamp they
    // were read under, where the next window is expected to begin in the
    // known ids, and how many children it reads (growing, up to
    // kReadAheadMost, while the reader keeps to the order).
    static constexpr size_t kReadAheadFirst = 16;
    static constexpr size_t kReadAheadMost = 256;
    Kx::GuidMap<CKxPtr<IKxObject>> m_ahead;
    std::vector<Kx::Guid> m_aheadIds;
    size_t m_aheadFrom = 0;
    IKxStorageRecords::Stamp m_aheadStamp;
    size_t m_readAheadAt = 0;
    size_t m_readAheadSize = kReadAheadFirst;
    bool m_ticking = true;
    float m_step = 1.0f;
    // Set by the closing thread, polled by the walk and commit workers.
    std::atomic<bool> m_cancelled{false};
    uint32_t m_stepsLeft = 10;
};
