#pragma once
// Lists of objects by reference: CKxObjectList keeps insertion order,
// CKxObjectMap keys its objects by object id in GUID order (ids unique).
//
// Saved form of both: uint32 count; per object (list order, or key order for
// the map): uint32 class code, the 16-byte type, then the object's own saved
// form. A load makes new objects (through the allocator when one is set,
// else in-memory objects), so a copied list never shares objects with its
// source.

#include "KxGuidMap.h"
#include "KxListItf.h"
#include "KxObjectItf.h"
#include "KxValueBase.h"

#include <utility>
#include <vector>

namespace Kx {

// Writes one entry of a saved list: the object's class code, its 16-byte
// type, then its own saved form. Both lists save each object so; a writer
// that saves a list's entries as they come (CKxVariant::SetObjectListRecord)
// writes them with this.
Result SaveObjectEntry(IKxStream* stream, IKxObject* object);

} // namespace Kx

class CKxObjectList : public CKxValueT<IKxObjectList> {
public:
    CKxObjectList();
    ~CKxObjectList() override;

    bool Contains(Kx::Guid oid) override;
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    Kx::Result GetById(Kx::Guid oid, IKxObject** out) override;
    Kx::Result GetAt(uint32_t index, IKxObject** out) override;
    Kx::Result Replace(Kx::Guid oid, IKxObject* object) override;
    Kx::Result Add(IKxObject* object) override;
    Kx::Result Remove(Kx::Guid oid) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // Loads then make their objects through source's IKxObjectAllocator.
    Kx::Result SetAllocator(IKxUnknown* source);

private:
    std::vector<CKxPtr<IKxObject>>::iterator FindById(const Kx::Guid& oid);
    void ReleaseAll();

    std::vector<CKxPtr<IKxObject>> m_items;
    CKxPtr<IKxObjectAllocator> m_allocator;
};

class CKxObjectMap : public CKxValueT<IKxObjectList> {
public:
    CKxObjectMap();
    ~CKxObjectMap() override;

    bool Contains(Kx::Guid oid) override;
    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    Kx::Result GetById(Kx::Guid oid, IKxObject** out) override;
    // The index-th object in id order.
    Kx::Result GetAt(uint32_t index, IKxObject** out) override;
    // The key stays oid whatever the new object's id.
    Kx::Result Replace(Kx::Guid oid, IKxObject* object) override;
    // Keys the object by its GetOid; an id already held: Kx::EKX_ALREADY_EXIST.
    Kx::Result Add(IKxObject* object) override;
    Kx::Result Remove(Kx::Guid oid) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    Kx::Result SetAllocator(IKxUnknown* source);
    // Starts fetching the table entry of the id (see Kx::GuidMap::prefetch).
    void Prefetch(const Kx::Guid& oid) const { m_items.prefetch(oid); }
    // Starts fetching the first `lines` cache lines of the object held
    // under the id, when there is one; its table entry should have been
    // asked for (Prefetch) a while before, or this waits for it.
    void PrefetchObject(const Kx::Guid& oid, size_t lines) const
    {
        if (const CKxPtr<IKxObject>* held = m_items.find(oid))
            for (size_t line = 0; line < lines; ++line)
                Kx::PrefetchLine(reinterpret_cast<const char*>(held->Get()) + 64 * line);
    }
    // Uninitialises every object in id order; answers the first failure.
    Kx::Result UninitializeAll();

private:
    // A flat table: the session's map of 100,000 children is looked up once
    // or twice per child.
    using Items = Kx::GuidMap<CKxPtr<IKxObject>>;
    using Entry = Items::Entry;

    void ReleaseAll();
    // The entries in id order; made when an ordered read first needs it and
    // dropped whenever an id comes or goes (which may move the entries), so
    // that walking the map by index costs one sort, not a tree walk per index.
    const std::vector<Entry*>& Ordered();

    Items m_items;
    std::vector<Entry*> m_ordered;
    bool m_orderedValid = false;
    CKxPtr<IKxObjectAllocator> m_allocator;
};
