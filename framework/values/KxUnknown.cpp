#include "KxUnknown.h"

#include <algorithm>
#include <vector>

CKxInterfaceMap::~CKxInterfaceMap() { Clear(); }

std::vector<CKxInterfaceMap::Entry>::iterator CKxInterfaceMap::Place(const Kx::Guid& iid)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), iid,
                            [](const Entry& entry, const Kx::Guid& id) { return entry.first < id; });
}

Kx::Result CKxInterfaceMap::GetInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = Place(iid);
    if (it == m_entries.end() || it->first != iid)
        return Kx::EKX_NOT_FOUND;
    return it->second->QueryInterface(iid, out);
}

Kx::Result CKxInterfaceMap::SetInterface(Kx::Guid iid, IKxUnknown* p)
{
    if (!p)
        return Kx::EKX_INVALID_PARAMETER;
    // The map's reference is taken before the old entry's goes: p may be the
    // very pointer stored now, and the map's reference may be its last.
    p->AddRef();
    IKxUnknown* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Room for the few services an object carries, made once (before
        // the place is found: making room moves the entries).
        if (m_entries.capacity() == 0)
            m_entries.reserve(kFirstRoom);
        auto it = Place(iid);
        if (it != m_entries.end() && it->first == iid) {
            old = it->second;
            it->second = p;
        } else {
            m_entries.insert(it, Entry(iid, p));
        }
    }
    // Released outside the lock: a destructor may reach this map again.
    if (old)
        old->Release();
    return Kx::KX_OK;
}

Kx::Result CKxInterfaceMap::RemoveInterface(Kx::Guid iid)
{
    IKxUnknown* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = Place(iid);
        if (it == m_entries.end() || it->first != iid)
            return Kx::EKX_NOT_FOUND;
        old = it->second;
        m_entries.erase(it);
    }
    // Released outside the lock: a destructor may reach this map again.
    old->Release();
    return Kx::KX_OK;
}

void CKxInterfaceMap::Clear()
{
    std::vector<Entry> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old.swap(m_entries);
    }
    for (auto& [id, p] : old)
        p->Release();
}

Kx::Result CKxInterfaceMap::HasInterface(Kx::Guid iid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = Place(iid);
    return it != m_entries.end() && it->first == iid ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
}

uint32_t CKxInterfaceMap::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_entries.size());
}

Kx::Result CKxInterfaceMap::CopyTo(CKxInterfaceMap& to)
{
    if (&to == this)
        return Kx::KX_OK;
    Kx::Result result = Kx::KX_OK;
    for (auto& [id, p] : Snapshot()) {
        Kx::Result r = to.SetInterface(id, p);
        if (Kx::Failed(r))
            result = r;
    }
    return result;
}

std::vector<std::pair<Kx::Guid, CKxPtr<IKxUnknown>>> CKxInterfaceMap::Snapshot()
{
    std::vector<std::pair<Kx::Guid, CKxPtr<IKxUnknown>>> entries;
    std::lock_guard<std::mutex> lock(m_mutex);
    entries.reserve(m_entries.size());
    for (auto& [id, p] : m_entries)
        entries.emplace_back(id, CKxPtr<IKxUnknown>(p));
    return entries;
}
