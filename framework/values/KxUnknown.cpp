#include "KxUnknown.h"

#include <vector>

CKxInterfaceMap::~CKxInterfaceMap() { Clear(); }

Kx::Result CKxInterfaceMap::GetInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(iid);
    if (it == m_map.end())
        return Kx::EKX_NOT_FOUND;
    return it->second->QueryInterface(iid, out);
}

Kx::Result CKxInterfaceMap::SetInterface(Kx::Guid iid, IKxUnknown* p)
{
    if (!p)
        return Kx::EKX_INVALID_PARAMETER;
    // Hold our own reference while the old entry goes: p may be the very
    // pointer stored now, and the map's reference may be its last.
    p->AddRef();
    // Kx::EKX_NOT_FOUND only says the slot was free already.
    const Kx::Result removed = RemoveInterface(iid);
    if (Kx::Failed(removed) && removed != Kx::EKX_NOT_FOUND) {
        p->Release();
        return removed;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_map.count(iid)) {
        p->Release();
        return Kx::EKX_ALREADY_EXIST;
    }
    m_map.emplace(iid, p);
    return Kx::KX_OK;
}

Kx::Result CKxInterfaceMap::RemoveInterface(Kx::Guid iid)
{
    IKxUnknown* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_map.find(iid);
        if (it == m_map.end())
            return Kx::EKX_NOT_FOUND;
        old = it->second;
        m_map.erase(it);
    }
    // Released outside the lock: a destructor may reach this map again.
    old->Release();
    return Kx::KX_OK;
}

void CKxInterfaceMap::Clear()
{
    std::map<Kx::Guid, IKxUnknown*> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old.swap(m_map);
    }
    for (auto& [id, p] : old)
        p->Release();
}

Kx::Result CKxInterfaceMap::HasInterface(Kx::Guid iid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.count(iid) ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
}

uint32_t CKxInterfaceMap::GetCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_map.size());
}

Kx::Result CKxInterfaceMap::CopyTo(CKxInterfaceMap& to)
{
    if (&to == this)
        return Kx::KX_OK;
    std::vector<std::pair<Kx::Guid, IKxUnknown*>> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [id, p] : m_map) {
            p->AddRef();
            entries.emplace_back(id, p);
        }
    }
    Kx::Result result = Kx::KX_OK;
    for (auto& [id, p] : entries) {
        Kx::Result r = to.SetInterface(id, p);
        if (Kx::Failed(r))
            result = r;
        p->Release();
    }
    return result;
}

std::vector<std::pair<Kx::Guid, CKxPtr<IKxUnknown>>> CKxInterfaceMap::Snapshot()
{
    std::vector<std::pair<Kx::Guid, CKxPtr<IKxUnknown>>> entries;
    std::lock_guard<std::mutex> lock(m_mutex);
    entries.reserve(m_map.size());
    for (auto& [id, p] : m_map)
        entries.emplace_back(id, CKxPtr<IKxUnknown>(p));
    return entries;
}
