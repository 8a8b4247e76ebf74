/*
 * Keeps a map from storage id to store under one mutex. Each entry owns one reference, taken on
 * registration and given back on unregistration or in the destructor, and the lookups, FindObject
 * included, go through the same map. Databases and property descriptions are really answered,
 * while the other engine services refuse without touching their outputs. The device double notes
 * which thread holds it; its mutex guards only that note, so a held device is answered as busy at
 * once instead of being waited for.
 */
#include "FakeEngineAccess.h"

#include "FakeDatabase.h"
#include "KxPropDescTable.h"

namespace KxTest {

FakeEngineAccess::~FakeEngineAccess()
{
    // The map holds plain pointers, so the references of stores still registered have to be given
    // back by hand.
    for (auto& [id, store] : m_registry)
        store->Release();
}

Kx::Result FakeEngineAccess::RegisterStorage(Kx::Guid storageId, IKxObjectStorage* store)
{
    if (!store)
        return Kx::EKX_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    // A duplicate id is refused before AddRef: the first store stays registered and the refused
    // one keeps its count.
    if (m_registry.count(storageId))
        return Kx::EKX_ALREADY_EXIST;
    store->AddRef();
    m_registry.emplace(storageId, store);
    return Kx::KX_OK;
}

Kx::Result FakeEngineAccess::UnregisterStorage(Kx::Guid storageId)
{
    IKxObjectStorage* store = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_registry.find(storageId);
        if (it == m_registry.end())
            return Kx::EKX_NOT_FOUND;
        store = it->second;
        m_registry.erase(it);
    }
    // The entry's reference is dropped after the mutex is let go. It may be the last one, and a
    // store whose destructor came back to this registry would otherwise deadlock on the
    // non-recursive mutex.
    store->Release();
    return Kx::KX_OK;
}

IKxObjectStorage* FakeEngineAccess::Registered(const Kx::Guid& id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_registry.find(id);
    return it == m_registry.end() ? nullptr : it->second;
}

size_t FakeEngineAccess::RegisteredCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_registry.size();
}

Kx::Result FakeEngineAccess::FindObject(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxObject** out)
{
    CKxPtr<IKxObjectStorage> store;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_registry.find(storageId);
        if (it == m_registry.end())
            return Kx::EKX_NOT_FOUND;
        // The counted pointer carries the store out of the locked block, so GetObject runs without
        // the mutex and may itself lead back into the registry.
        store = it->second;
    }
    return store->GetObject(objectId, out, nullptr);
}

Kx::Result FakeEngineAccess::CreateDatabase(IKxDatabase** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<FakeDatabase> db(new FakeDatabase());
        // The caller gets a reference of its own through the interface; the local pointer drops
        // its one on return.
        return db->QueryInterface(IID_IKxDatabase, reinterpret_cast<void**>(out));
    });
}

Kx::Result FakeEngineAccess::FindTopLevelObject(Kx::Guid, IKxObject**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::LoadPluginUnknown(Kx::Guid, IKxUnknown**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::GetPluginIds(Kx::Guid, Kx::Guid, Kx::Guid, uint32_t, IKxGuidList**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::LoadPluginObject(Kx::Guid, IKxObject**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::GetParserEngine(IParserEngine**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::GetTranscodeEngine(ITranscodeEngine**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::CopyObjects(uint32_t, IKxObject*, IKxObject*, IKxObjectList*, IKxObjectManagerNtf*,
                                         IKxStorageSession*, bool, uint8_t*, uint8_t)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::AddObjectToContainer(uint32_t, IKxObject*, IKxObject*, Kx::Guid*, IKxStorageSession*,
                                                  bool)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeEngineAccess::GetPropertyDescription(Kx::PropKey key, const Kx::PropDescription** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::FindPropertyDescription(key, out);
}

Kx::Result FakeEngineAccess::CreateDeviceXCodingProfiles(const char16_t*, IKxDeviceXCodingProfiles**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// --- FakeDeviceAccess ----------------------------------------------------------------

Kx::Result FakeDeviceAccess::GetXCodingProfiles(IKxDeviceXCodingProfiles**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeDeviceAccess::Lock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Holding is a flag, not a count: the holder may call Lock again, and after two Locks a single
    // Unlock frees the device.
    if (m_held && m_holder != std::this_thread::get_id())
        return Kx::EKX_BUSY;
    m_held = true;
    m_holder = std::this_thread::get_id();
    return Kx::KX_OK;
}

bool FakeDeviceAccess::IsLocked()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Answered from the caller's point of view: the holder itself is told false.
    return m_held && m_holder != std::this_thread::get_id();
}

Kx::Result FakeDeviceAccess::Unlock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_held || m_holder != std::this_thread::get_id())
        return Kx::EKX_FAILED;
    // m_holder keeps the old thread id, which means nothing while m_held is false, since the tests
    // look at the flag first.
    m_held = false;
    return Kx::KX_OK;
}

} // namespace KxTest
