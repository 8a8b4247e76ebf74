/*
 * Holds references to objects in two containers that answer the same calls: a vector that finds an
 * object by asking each one for its id, and a table keyed by the id read when the object was
 * added. Both save a count and then the entries through SaveEntry, and both load by emptying
 * themselves and building new objects through LoadEntry. The helpers throw on failure, and
 * Kx::Guard at the public methods turns that into a result. The map also keeps a sorted view of
 * its table for reads by index, saving and UninitializeAll, and drops it whenever a key is added
 * or removed.
 */
#include "KxObjectList.h"

#include "KxGenObject.h"

#include <algorithm>

namespace {

// Smallest saved entry: class, type, an object header and an empty
// property list.
constexpr uint64_t kMinSavedEntry = 4 + 16 + 89 + 4;

// An object that cannot give its id counts as having the default Guid. The map can therefore hold
// only one such object, as a second one meets the same key.
Kx::Guid OidOf(IKxObject* object)
{
    Kx::Guid oid;
    if (Kx::Failed(object->GetOid(&oid)))
        oid = Kx::Guid();
    return oid;
}

// Writes one entry; a failure is thrown.
void SaveEntry(IKxStream* stream, IKxObject* object)
{
    // A class or type that cannot be read is saved as its default value instead of ending the
    // save, so the entry keeps its layout. Failed writes do end it.
    uint32_t cls = 0;
    Kx::Guid type;
    if (Kx::Failed(object->GetClass(&cls)))
        cls = 0;
    if (Kx::Failed(object->GetType(&type)))
        type = Kx::Guid();
    Kx::CheckResult(stream->WriteUInt32(cls));
    Kx::CheckResult(stream->WriteBytes(16, type.bytes.data()));
    CKxPtr<IKxSerialization> ser;
    Kx::CheckResult(ser.QueryFrom(object));
    Kx::CheckResult(ser->Save(stream));
}

// Reads one saved entry into a new object (the allocator's, or an
// in-memory object).
CKxPtr<IKxObject> LoadEntry(IKxStream* stream, IKxObjectAllocator* allocator)
{
    uint32_t cls = 0;
    Kx::Guid type;
    Kx::CheckResult(stream->ReadUInt32(&cls));
    Kx::CheckResult(stream->ReadBytes(16, type.bytes.data()));
    CKxPtr<IKxObject> object;
    if (allocator) {
        Kx::CheckResult(allocator->AllocateObject(Kx::GUID_NULL, cls, type, Kx::GUID_NULL, object.ResetForOutput()));
        // An allocator may report success and still hand back nothing; that has to stop here,
        // before the pointer is queried.
        if (!object)
            throw Kx::EKX_FAILED;
    } else {
        CKxPtr<CKxGenObject> gen(new CKxGenObject());
        Kx::CheckResult(object.QueryFrom(static_cast<IKxObject*>(gen.Get())));
    }
    CKxPtr<IKxSerialization> ser;
    Kx::CheckResult(ser.QueryFrom(object.Get()));
    Kx::CheckResult(ser->Load(stream));
    return object;
}

} // namespace

Kx::Result Kx::SaveObjectEntry(IKxStream* stream, IKxObject* object)
{
    if (!stream || !object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] { SaveEntry(stream, object); });
}

namespace {

Kx::Result HandOutObject(IKxObject* object, IKxObject** out)
{
    return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

// The old allocator is given up before source is looked at. A null source is answered with an
// error, yet it still leaves later loads making in-memory objects.
Kx::Result TakeAllocator(CKxPtr<IKxObjectAllocator>& allocator, IKxUnknown* source)
{
    allocator.Release();
    if (!source)
        return Kx::EKX_INVALID_POINTER;
    return allocator.QueryFrom(source);
}

} // namespace

// ---- CKxObjectList ----

CKxObjectList::CKxObjectList() = default;

CKxObjectList::~CKxObjectList() { ReleaseAll(); }

// Ids are read from the objects at each search, so the cost grows with the list, and an object is
// found under the id it has now. With duplicates the first in list order wins.
std::vector<CKxPtr<IKxObject>>::iterator CKxObjectList::FindById(const Kx::Guid& oid)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (OidOf(*it) == oid)
            return it;
    }
    return m_items.end();
}

bool CKxObjectList::Contains(Kx::Guid oid) { return FindById(oid) != m_items.end(); }

Kx::Result CKxObjectList::GetById(Kx::Guid oid, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    auto it = FindById(oid);
    if (it == m_items.end())
        return Kx::EKX_NOT_FOUND;
    return HandOutObject(*it, out);
}

Kx::Result CKxObjectList::GetAt(uint32_t index, IKxObject** out)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return HandOutObject(m_items[index], out);
}

// The new object takes over the old one's position. Its own id is not compared with oid, so later
// searches find it under whatever id it reports.
Kx::Result CKxObjectList::Replace(Kx::Guid oid, IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    auto it = FindById(oid);
    if (it == m_items.end())
        return Kx::EKX_NOT_FOUND;
    *it = CKxPtr<IKxObject>(object);
    return Kx::KX_OK;
}

// No check for duplicates: the same object or id may be held several times.
Kx::Result CKxObjectList::Add(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] { m_items.emplace_back(object); });
}

Kx::Result CKxObjectList::Remove(Kx::Guid oid)
{
    auto it = FindById(oid);
    if (it == m_items.end())
        return Kx::EKX_NOT_FOUND;
    // Keeps the object alive until the method returns, so its destructor runs when the vector is
    // whole again.
    CKxPtr<IKxObject> gone = std::move(*it);
    m_items.erase(it);
    return Kx::KX_OK;
}

void CKxObjectList::ReleaseAll()
{
    // Released outside the vector: an object's destructor may reach back.
    std::vector<CKxPtr<IKxObject>> gone;
    gone.swap(m_items);
}

Kx::Result CKxObjectList::Clear()
{
    ReleaseAll();
    return Kx::KX_OK;
}

Kx::Result CKxObjectList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        for (auto& object : m_items)
            SaveEntry(stream, object);
    });
}

Kx::Result CKxObjectList::Load(IKxStream* stream)
{
    // The old contents go first and are not restored. If the third of three entries fails, the
    // list is left with the two already read.
    ReleaseAll();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedEntry, &room));
        // Reserves by room, not by the count read from the stream. The smallest entry given to the
        // check is 4 + 16 + 89 + 4 = 113 bytes.
        m_items.reserve(room);
        for (uint32_t i = 0; i < count; ++i)
            m_items.push_back(LoadEntry(stream, m_allocator));
    });
}

Kx::Result CKxObjectList::SetAllocator(IKxUnknown* source)
{
    return Kx::Guard([&] { return TakeAllocator(m_allocator, source); });
}

// ---- CKxObjectMap ----

CKxObjectMap::CKxObjectMap() = default;

CKxObjectMap::~CKxObjectMap() { ReleaseAll(); }

bool CKxObjectMap::Contains(Kx::Guid oid) { return m_items.count(oid) != 0; }

Kx::Result CKxObjectMap::GetById(Kx::Guid oid, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxObject>* found = m_items.find(oid);
    if (!found)
        return Kx::EKX_NOT_FOUND;
    return HandOutObject(*found, out);
}

// Holds pointers into the table, not copies, so they must not outlive a change of its keys.
// Replace leaves the view valid because it changes only an entry's value.
const std::vector<CKxObjectMap::Entry*>& CKxObjectMap::Ordered()
{
    if (!m_orderedValid) {
        m_ordered.clear();
        m_ordered.reserve(m_items.size());
        for (Entry& entry : m_items)
            m_ordered.push_back(&entry);
        std::sort(m_ordered.begin(), m_ordered.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
        m_orderedValid = true;
    }
    return m_ordered;
}

Kx::Result CKxObjectMap::GetAt(uint32_t index, IKxObject** out)
{
    if (index >= m_items.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] { return HandOutObject(Ordered()[index]->value, out); });
}

Kx::Result CKxObjectMap::Replace(Kx::Guid oid, IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxObject>* found = m_items.find(oid);
    if (!found)
        return Kx::EKX_NOT_FOUND;
    *found = CKxPtr<IKxObject>(object);
    return Kx::KX_OK;
}

Kx::Result CKxObjectMap::Add(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        // The key is fixed here; an id the object changes later is not followed.
        const Kx::Guid oid = OidOf(object);
        if (!m_items.try_emplace(oid, CKxPtr<IKxObject>(object)).second)
            return Kx::EKX_ALREADY_EXIST;
        m_orderedValid = false;
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectMap::Remove(Kx::Guid oid)
{
    CKxPtr<IKxObject>* found = m_items.find(oid);
    if (!found)
        return Kx::EKX_NOT_FOUND;
    // The object goes once it has left the map.
    CKxPtr<IKxObject> gone = std::move(*found);
    m_items.erase(oid);
    m_orderedValid = false;
    return Kx::KX_OK;
}

void CKxObjectMap::ReleaseAll()
{
    // The objects go only once the map is empty: one that looks at the map
    // while it goes finds nothing.
    Items gone;
    gone.swap(m_items);
    // These pointers lead into the table that gone now holds, so they are dropped before gone is
    // destroyed at the end of the method.
    m_ordered.clear();
    m_orderedValid = false;
}

Kx::Result CKxObjectMap::Clear()
{
    ReleaseAll();
    return Kx::KX_OK;
}

Kx::Result CKxObjectMap::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        // The key itself is not written. An object put in by Replace under a foreign key comes
        // back from a load under its own id.
        for (Entry* entry : Ordered())
            SaveEntry(stream, entry->value);
    });
}

Kx::Result CKxObjectMap::Load(IKxStream* stream)
{
    ReleaseAll();
    return Kx::Guard([&] {
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedEntry, &room));
        for (uint32_t i = 0; i < count; ++i) {
            // A repeated entry is still read in full, which leaves the stream at the start of the
            // next one. Ids A, B, A give a count of 3 but two held objects.
            CKxPtr<IKxObject> object = LoadEntry(stream, m_allocator);
            // A repeated id is not added: the map keeps the first.
            const Kx::Result added = Add(object);
            if (added != Kx::EKX_ALREADY_EXIST)
                Kx::CheckResult(added);
        }
    });
}

Kx::Result CKxObjectMap::SetAllocator(IKxUnknown* source)
{
    return Kx::Guard([&] { return TakeAllocator(m_allocator, source); });
}

Kx::Result CKxObjectMap::UninitializeAll()
{
    return Kx::Guard([&] {
        // Every object is told, also after one of them failed.
        Kx::Result first = Kx::KX_OK;
        // Works on its own references, so an object that changes the map during Uninitialize
        // neither disturbs the loop nor destroys an object still to be told. The map keeps its
        // objects afterwards.
        std::vector<CKxPtr<IKxObject>> objects;
        objects.reserve(m_items.size());
        for (Entry* entry : Ordered())
            objects.push_back(entry->value);
        for (auto& object : objects) {
            const Kx::Result r = object->Uninitialize();
            if (Kx::Failed(r) && Kx::Succeeded(first))
                first = r;
        }
        return first;
    });
}
