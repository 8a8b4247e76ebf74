#pragma once
// CKxObjectStorageStatic: the fixed-set store. It keeps its objects in
// memory only, in insertion order, with one reference on each. Bus, device
// and service objects, virtual containers and smart views keep their
// children in one.
//
// Every operation that reads or changes the set takes the store lock (30 s;
// a wait that fails answers the lock's result). Look-ups by id go through an
// index beside the set, so that a walk over n children costs no more than
// n log n.

#include "KxGuidMap.h"
#include "KxObjectStorage.h"

#include <optional>

class CKxObjectStorageStatic : public CKxObjectStorageBase {
public:
    CKxObjectStorageStatic();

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

    // For tests: the objects held, and the room the set has (held or not)
    // for tests of how it grows. Read under the store lock; none when its
    // wait runs out, since the set may be mid-change then.
    std::optional<size_t> SizeForTest();
    std::optional<size_t> CapacityForTest();

protected:
    ~CKxObjectStorageStatic() override;

    // Adds an object (an id already held is an update unless the store keeps
    // the objects' storage ids); Kx::EKX_CANCELLED when a sink answered it.
    Kx::Result AddStaticObject(IKxObject* object);
    Kx::Result UpdateStaticObject(IKxObject* object);
    Kx::Result RemoveStaticObject(const Kx::Guid& id);

private:
    // Store lock held by the callers of these.
    std::vector<Kx::Guid> ChildIdsLocked(const Kx::Guid& parentId);
    // Index of the first object with the id, or npos.
    size_t FindLocked(const Kx::Guid& id);
    // Starts fetching the stored object of the id, when the index holds it
    // (no index rebuild, no walk state changed).
    void PrefetchStoredLocked(const Kx::Guid& id) const;
    static constexpr size_t kObjectLinesAhead = 8;
    void RebuildIndexLocked();
    // Takes the object at `at` (whose id is `id`) out of the set and the
    // index; the set is compacted once holes make up half of it.
    void TakeOutLocked(size_t at, const Kx::Guid& id);
    void CompactLocked();
    size_t CountLocked() const { return m_set.size() - m_holes; }
    Kx::Result OpenSessionImpl(const Kx::Guid& parentId, IKxObjectEnumeratorNtf* sink, bool withChildren,
                               IKxStorageSession** out);
    // Removes the listed ids (notified, uninitialised, released) and
    // compacts the set once.
    void RemoveManyLocked(const std::set<Kx::Guid>& ids);

    static constexpr size_t npos = static_cast<size_t>(-1);
    // In insertion order; a removed object leaves a hole (a null entry)
    // until the next compaction, so that removing k of n objects costs k
    // steps and not k times n.
    std::vector<CKxPtr<IKxObject>> m_set;
    size_t m_holes = 0;
    // The first object of each id and how many the set holds (more than one
    // only when the store keeps the objects' storage ids).
    struct Slot {
        size_t first = 0;
        size_t count = 0;
    };
    Kx::GuidMap<Slot> m_index;
    // Where FindLocked found the last object, and whether the last look-up
    // found the one after the one before it.
    size_t m_lastFound = npos;
    bool m_walking = false;
};
