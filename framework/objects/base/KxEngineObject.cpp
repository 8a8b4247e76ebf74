/*
 * Gives an object of the engine's tree its common behaviour: calls on properties, references,
 * resources, notifications and commands are answered from memory or passed to the store, the
 * database, the device or the resource manager, which are looked up again at the time of the call.
 * A resource call in the object's own scope tries the declared items first, then the database,
 * then the resource manager. AddResourceItem declares the items, and their present flag steers the
 * later resource calls. The sinks have a lock of their own, which does not cover the declared
 * items or the properties. Inside Guard a failing CheckResult ends the whole lambda, nested
 * helpers included.
 */
#include "KxEngineObject.h"

#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageItf.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxVariant.h"

// --- CKxResourceItem ---------------------------------------------------------------

CKxResourceItem::CKxResourceItem(const Kx::Guid& resourceId, bool isPresent)
    : id(resourceId), present(isPresent), properties(new CKxPropertyList())
{
}

CKxResourceItem::~CKxResourceItem()
{
    // Emptied explicitly rather than left to the last release, so the contents go with the item
    // even if the list itself is still referenced elsewhere.
    if (properties)
        properties->Empty();
}

// --- CKxEngineObject ------------------------------------------------------------------

template <class I>
CKxEngineObject<I>::CKxEngineObject() = default;

template <class I>
CKxEngineObject<I>::~CKxEngineObject()
{
    // Harmless after Uninitialize has already run it: the items, sinks, interfaces and properties
    // are then gone and there is nothing left to release twice.
    ReleaseAll();
}

// Drops what the object holds at present. It runs from both Uninitialize and the destructor, so
// each step must also work on an object that is already empty.
template <class I>
void CKxEngineObject<I>::ReleaseAll()
{
    // The declared items go; the ids of the resources the object supports
    // stay, as they describe its kind rather than what it holds now.
    if (m_declared)
        m_declared->items.clear();
    // The sinks are moved out under the lock and released after it. Releasing a sink can run
    // foreign code that calls back into DisableNotificationsImpl, which would block on m_sinkLock
    // if it were still held here.
    std::unique_ptr<SinkMap> sinks;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        sinks.swap(m_sinks);
    }
    if (sinks)
        for (auto& [iid, set] : *sinks)
            for (IKxUnknown* sink : set)
                sink->Release();
    this->Interfaces().Clear();
    this->Properties().Empty();
}

// The id that the database calls use for this object's own properties, references and resources.
template <class I>
Kx::Guid CKxEngineObject<I>::OwnId()
{
    return this->HeaderOid();
}

// Accepts any interface of a store and asks it for IKxObjectStorage first. When that query fails,
// *sid stays as the caller left it.
template <class I>
Kx::Result CKxEngineObject<I>::StorageIdOf(IKxUnknown* storage, Kx::Guid* sid)
{
    CKxPtr<IKxObjectStorage> store;
    const Kx::Result r = store.QueryFrom(storage);
    if (Kx::Failed(r))
        return r;
    store->GetSid(sid);
    return Kx::KX_OK;
}

// Nothing to prepare at this level: the declared resources and the sink map are made on first use.
template <class I>
Kx::Result CKxEngineObject<I>::Initialize()
{
    return Kx::KX_OK;
}

// Clears the object's own state first, then lets go of its resources. The manager is asked for
// with create off, so an object that never had one answers KX_OK instead of making one just to
// empty it.
template <class I>
Kx::Result CKxEngineObject<I>::Uninitialize()
{
    return Kx::Guard([&] {
        ReleaseAll();
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Succeeded(this->GetResourceManager(manager.ResetForOutput(), false)))
            return this->ReleaseResources();
        return Kx::KX_OK;
    });
}

// Looks the parent up by the parent id in the object's header. Without a store there is nothing to
// search, and the result of the store look-up is returned.
template <class I>
Kx::Result CKxEngineObject<I>::GetParentObjectImpl(IKxObject** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        Kx::Result r = Service(store);
        if (Kx::Failed(r))
            return r;
        const Kx::Guid pid = this->HeaderPid();
        // A parent that is itself an object of the store is found here. If the header names P and
        // the store has no object P but reports P as its owner id, the answer is the storage
        // object instead.
        r = store->GetObject(pid, out, nullptr);
        if (Kx::Failed(r)) {
            // The parent of a top-level child of a storage is its owner.
            Kx::Guid sid, ownerId, ownerType;
            r = store->GetIds(&sid, &ownerId, &ownerType);
            if (ownerId == pid)
                r = store->GetStorageObject(out);
        }
        return r;
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::Refresh(uint32_t)
{
    return Kx::KX_OK;
}

// Memory comes first; the database is asked only when the key is missing there and the caller set
// kPropFlagsDatabase. A value found in the database is not copied into the property list, so the
// next call asks the database again.
template <class I>
Kx::Result CKxEngineObject<I>::GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t flags)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        Kx::Result r = this->Properties().GetValue(key, out);
        if (Kx::Failed(r) && (flags & Kx::kPropFlagsDatabase)) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db))) {
                r = db->GetProperty(OwnId(), key, out);
                // Whatever went wrong in the database, the caller sees one code for a missing
                // property. Without a database the property list's own failure is returned
                // unchanged.
                if (Kx::Failed(r))
                    r = Kx::EKX_PROP_ID_NOT_FOUND;
            }
        }
        return r;
    });
}

// The calls on whole lists have no general implementation here; only the methods for a single key
// reach the property list and the database.
template <class I>
Kx::Result CKxEngineObject<I>::GetPropertiesImpl(IKxPropIdList*, IKxPropertyList**, uint32_t)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::SetPropertiesImpl(IKxPropertyList*, uint32_t)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::DeletePropertiesImpl(IKxPropIdList*, uint32_t)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// Writes memory first and the database second, the latter only on request. If the database write
// fails, its error is returned but the new value stays in memory; without a database the write to
// memory alone counts as success.
template <class I>
Kx::Result CKxEngineObject<I>::SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    if (!value)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        Kx::Result r = this->Properties().SetValue(key, value);
        if (Kx::Succeeded(r) && (flags & Kx::kPropFlagsDatabase)) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db)))
                r = db->SetProperty(OwnId(), key, value, flags);
        }
        return r;
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::DeletePropertyImpl(Kx::PropKey key, uint32_t flags)
{
    return Kx::Guard([&] {
        Kx::Result r = this->Properties().RemoveValue(key);
        // Unlike in SetPropertyImpl, a failure in memory does not stop the database step. A key
        // that was never loaded but is stored is thus still deleted, and the database's result
        // replaces the failure from the property list.
        if (flags & Kx::kPropFlagsDatabase) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db)))
                r = db->DeleteProperty(OwnId(), key, flags);
        }
        return r;
    });
}

// Tries the property list, then the database. An object without stored references yields an empty
// list, not an error, so callers can walk the result without a special case.
template <class I>
Kx::Result CKxEngineObject<I>::GetReferences(IKxGuidList** out, uint32_t)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxVariant> value;
        Kx::Result r = GetPropertyImpl(Kx::kKeyReferences, value.ResetForOutput(), Kx::kPropFlagsPublic);
        if (Kx::Failed(r)) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db)))
                r = db->GetProperty(OwnId(), Kx::kKeyReferences, value.ResetForOutput());
        }
        if (Kx::Failed(r) || !value) {
            CKxPtr<CKxGuidList> empty(new CKxGuidList());
            return empty->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
        }
        return value->GetGuidList(out);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::SetReferences(IKxGuidList* list, uint32_t flags)
{
    if (!list)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::Result r = value->SetGuidList(list);
        if (Kx::Failed(r))
            return r;
        // The value goes into the property list under kPropFlagsPublic. The caller's flags decide
        // only whether the database is written as well, and they accompany that write.
        r = SetPropertyImpl(Kx::kKeyReferences, value, Kx::kPropFlagsPublic);
        if (Kx::Succeeded(r) && (flags & Kx::kPropFlagsDatabase)) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db)))
                r = db->SetProperty(OwnId(), Kx::kKeyReferences, value, flags);
        }
        return r;
    });
}

// An object with no device above it counts as unlocked. The thread that holds the lock also gets
// false, because IsLocked reports only locks of other threads, so a backup or restore can still
// work on the objects.
template <class I>
bool CKxEngineObject<I>::IsDeviceLockedByOther()
{
    CKxPtr<IKxDeviceAccess> device;
    return Kx::Succeeded(Service(device)) && device && device->IsLocked();
}

// The gate in front of HandleCommand: a command is refused with EKX_DEVICE_LOCKED while another
// thread holds the device. Objects with m_lockExempt set skip the device look-up altogether.
template <class I>
Kx::Result CKxEngineObject<I>::ExecuteCommandImpl(Kx::PropKey command, IKxParamList* params)
{
    return Kx::Guard([&] {
        if (!m_lockExempt && IsDeviceLockedByOther())
            return Kx::EKX_DEVICE_LOCKED;
        return HandleCommand(command, params);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::HandleCommand(Kx::PropKey, IKxParamList*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// Called when the first sink for an interface id arrives, with m_sinkLock held. An implementation
// must not call the object's sink methods from here, as the mutex is not recursive. A failure code
// refuses the sink.
template <class I>
Kx::Result CKxEngineObject<I>::StartNotifications(Kx::Guid iid)
{
    return (iid == IID_IKxObjectNotify || iid == IID_IKxCommandNotify) ? Kx::KX_OK : Kx::EKX_NOT_SUPPORTED;
}

// The counterpart, called once the last sink of the id is gone. It also runs under m_sinkLock, and
// its result becomes the result of DisableNotificationsImpl.
template <class I>
Kx::Result CKxEngineObject<I>::StopNotifications(Kx::Guid iid)
{
    return (iid == IID_IKxObjectNotify || iid == IID_IKxCommandNotify) ? Kx::KX_OK : Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink)
{
    if (!sink)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        if (!m_sinks)
            m_sinks = std::make_unique<SinkMap>();
        auto it = m_sinks->find(iid);
        if (it == m_sinks->end()) {
            // Started before the map gets its entry, so a refused id leaves no entry behind and
            // the next attempt starts it again.
            const Kx::Result r = StartNotifications(iid);
            if (Kx::Failed(r))
                return r;
            (*m_sinks)[iid].insert(sink);
            sink->AddRef();
            return r;
        }
        // A sink is held once per id. Enabling the same sink twice inserts and references it only
        // the first time, so a single disable removes it again.
        if (it->second.insert(sink).second)
            sink->AddRef();
        return Kx::KX_OK;
    });
}

// Removing a sink that was never enabled, or a null one, is not an error and answers KX_OK as long
// as other sinks remain or the id is unknown.
template <class I>
Kx::Result CKxEngineObject<I>::DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink)
{
    return Kx::Guard([&] {
        IKxUnknown* released = nullptr;
        Kx::Result r = Kx::KX_OK;
        {
            std::lock_guard<std::mutex> lock(m_sinkLock);
            if (!m_sinks)
                return Kx::KX_OK;
            auto it = m_sinks->find(iid);
            if (it == m_sinks->end())
                return Kx::KX_OK;
            if (sink && it->second.erase(sink))
                released = sink;
            if (it->second.empty()) {
                // The entry must go with its last sink: EnableNotificationsImpl calls
                // StartNotifications only when the id has no entry.
                m_sinks->erase(it);
                r = StopNotifications(iid);
            }
        }
        // Released after the lock is given up, for the same reason as in ReleaseAll.
        if (released)
            released->Release();
        return r;
    });
}

// Returns a copy of the set, so the caller notifies the sinks without holding the lock and a sink
// may disable itself from within its callback.
template <class I>
std::vector<CKxPtr<IKxUnknown>> CKxEngineObject<I>::SinksOf(const Kx::Guid& iid)
{
    std::vector<CKxPtr<IKxUnknown>> out;
    std::lock_guard<std::mutex> lock(m_sinkLock);
    if (!m_sinks)
        return out;
    auto it = m_sinks->find(iid);
    if (it != m_sinks->end())
        for (IKxUnknown* sink : it->second)
            out.emplace_back(sink);
    return out;
}

// This hook and the two below serve declared resources. The code matters for reading and deleting:
// EKX_NOT_FOUND sends the call on to the resource manager, while any other failure, such as the
// one here, is final.
template <class I>
Kx::Result CKxEngineObject<I>::GetResourceStreamImpl(Kx::Guid, uint32_t, IKxResStream**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::CreateResourceImpl(Kx::Guid, uint64_t, IKxResStream**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::DeleteResourceImpl(Kx::Guid)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// The pointer is borrowed from the map and is valid only until ReleaseAll clears the items. Null
// means the id is not declared, and a look-up does not create the map.
template <class I>
CKxResourceItem* CKxEngineObject<I>::Item(const Kx::Guid& id)
{
    if (!m_declared)
        return nullptr;
    auto it = m_declared->items.find(id);
    return it == m_declared->items.end() ? nullptr : it->second.get();
}

template <class I>
typename CKxEngineObject<I>::Declared& CKxEngineObject<I>::DeclaredResources()
{
    if (!m_declared)
        m_declared = std::make_unique<Declared>();
    return *m_declared;
}

template <class I>
Kx::Result CKxEngineObject<I>::OwnManager(bool create, CKxPtr<IKxResourceManager>& out)
{
    return this->GetResourceManager(out.ResetForOutput(), create);
}

// Declares a resource, or updates one already declared. The present argument counts only for a new
// item; an existing one keeps its flag, takes over the given properties and loses its listed mark.
template <class I>
Kx::Result CKxEngineObject<I>::AddResourceItem(Kx::Guid id, IKxPropertyList* properties, bool present)
{
    return Kx::Guard([&] {
        DeclaredResources().supported.insert(id);
        CKxResourceItem* item = Item(id);
        if (!item) {
            auto made = std::make_unique<CKxResourceItem>(id, present);
            // Filled before it enters the map, so a failed copy leaves no half-filled item there.
            if (properties)
                Kx::CheckResult(made->properties->CopyFrom(properties));
            DeclaredResources().items.emplace(id, std::move(made));
            return Kx::KX_OK;
        }
        item->listed = false;
        if (properties)
            Kx::CheckResult(item->properties->CopyFrom(properties));
        return Kx::KX_OK;
    });
}

// The kind selects the source: 1 merges all places that hold a resource, 2 and 3 are the manager's
// to answer, 4 gives the declared items still marked as listed. Other values are refused.
template <class I>
Kx::Result CKxEngineObject<I>::GetResourceIds(IKxGuidList** out, uint32_t kind)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        switch (kind) {
        case 1: {
            CKxPtr<CKxGuidList> list(new CKxGuidList());
            Kx::CheckResult(list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out)));
            Kx::Result r = Kx::KX_OK;
            if (m_declared)
                for (auto& [id, item] : m_declared->items)
                    if (item->present)
                        Kx::CheckResult(list->Add(id));
            // Adds only ids not yet in the list. With A present as a declared item, A and B in the
            // database and B and C in the manager, the result is A, B, C.
            auto addMissing = [&](IKxGuidList* more) {
                const uint32_t n = more->GetCount();
                for (uint32_t i = 0; i < n; ++i) {
                    Kx::Guid id;
                    if (Kx::Succeeded(more->GetAt(i, &id)) && !list->Contains(id))
                        Kx::CheckResult(list->Add(id));
                }
            };
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(Service(db))) {
                CKxPtr<IKxGuidList> stored;
                r = db->GetResourceIds(OwnId(), stored.ResetForOutput());
                // A database that exists but cannot answer ends the call, whereas having no
                // database at all merely skips this source.
                if (Kx::Failed(r))
                    return r;
                if (stored)
                    addMissing(stored);
            }
            CKxPtr<IKxResourceManager> manager;
            if (Kx::Succeeded(OwnManager(false, manager))) {
                CKxPtr<IKxGuidList> own;
                r = manager->GetResourceIds(own.ResetForOutput(), 1);
                if (Kx::Succeeded(r) && own)
                    addMissing(own);
            }
            return r;
        }
        case 2:
        case 3: {
            CKxPtr<IKxResourceManager> manager;
            if (Kx::Succeeded(OwnManager(false, manager)))
                return manager->GetResourceIds(out, kind);
            // No manager means no resources of these kinds, which is an empty list and not a
            // failure.
            CKxPtr<CKxGuidList> empty(new CKxGuidList());
            return empty->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
        }
        case 4: {
            CKxPtr<CKxGuidList> list(new CKxGuidList());
            if (m_declared)
                for (auto& [id, item] : m_declared->items)
                    if (item->listed)
                        Kx::CheckResult(list->Add(id));
            return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
        }
        default:
            return Kx::EKX_INVALID_PARAMETER;
        }
    });
}

// Lists every id ever declared, whether or not the resource is present. The set outlives
// ReleaseAll, so the answer stays the same after Uninitialize.
template <class I>
Kx::Result CKxEngineObject<I>::GetSupportedResources(IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        Kx::CheckResult(list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out)));
        if (m_declared)
            for (const Kx::Guid& id : m_declared->supported)
                Kx::CheckResult(list->Add(id));
        return Kx::KX_OK;
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope)
{
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        // Any other scope bypasses the declared items and the database. The manager is then asked
        // with its own scope, since the resource is its own from its point of view.
        if (scope != Kx::kResourceScopeOwn) {
            Kx::CheckResult(OwnManager(false, manager));
            return manager->GetResourceInfo(id, out, Kx::kResourceScopeOwn);
        }
        if (CKxResourceItem* item = Item(id)) {
            // The caller gets a copy, so changing the returned list does not alter the declared
            // item.
            CKxPtr<CKxPropertyList> copy(new CKxPropertyList());
            Kx::CheckResult(copy->CopyFrom(item->properties.Get()->Unknown()));
            return copy->QueryInterface(IID_IKxPropertyList, reinterpret_cast<void**>(out));
        }
        CKxPtr<IKxDatabase> db;
        // Once there is a database its answer is final, even a failure; the manager is reached
        // only without one.
        if (Kx::Succeeded(Service(db)))
            return db->GetResourceProperties(OwnId(), id, out);
        Kx::CheckResult(OwnManager(true, manager));
        return manager->GetResourceInfo(id, out, Kx::kResourceScopeOwn);
    });
}

// Follows the same route as GetResourceInfo, except that declared items are refused. Their
// properties change through AddResourceItem, CreateResource and DeleteResource.
template <class I>
Kx::Result CKxEngineObject<I>::SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope)
{
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        if (scope != Kx::kResourceScopeOwn) {
            Kx::CheckResult(OwnManager(false, manager));
            return manager->SetResourceInfo(id, properties, Kx::kResourceScopeOwn);
        }
        if (Item(id))
            return Kx::EKX_NOT_SUPPORTED; // a declared resource's properties belong to the object
        CKxPtr<IKxDatabase> db;
        if (Kx::Succeeded(Service(db)))
            return db->SetResourceProperties(OwnId(), id, properties);
        Kx::CheckResult(OwnManager(true, manager));
        return manager->SetResourceInfo(id, properties, Kx::kResourceScopeOwn);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out,
                                              IKxPropertyList* properties, uint8_t scope)
{
    return Kx::Guard([&] {
        // Runs only after a successful creation. From then on GetResourceIds lists the item and
        // GetResourceStream opens it through GetResourceStreamImpl. Null properties leave the
        // earlier ones in place.
        auto markPresent = [&](CKxResourceItem* item) {
            if (properties)
                Kx::CheckResult(item->properties->CopyFrom(properties));
            item->present = true;
        };
        CKxPtr<IKxResourceManager> manager;
        if (scope != Kx::kResourceScopeOwn) {
            Kx::CheckResult(OwnManager(true, manager));
            const Kx::Result r = manager->CreateResource(id, size, out, properties, Kx::kResourceScopeOwn);
            // A declared resource made in the manager is marked as well. To open it in the
            // object's own scope, GetResourceStreamImpl has to answer EKX_NOT_FOUND, which leads
            // on to the manager.
            if (Kx::Succeeded(r))
                if (CKxResourceItem* item = Item(id))
                    markPresent(item);
            return r;
        }
        if (CKxResourceItem* item = Item(id)) {
            const Kx::Result r = CreateResourceImpl(id, size, out);
            if (Kx::Succeeded(r))
                markPresent(item);
            return r;
        }
        CKxPtr<IKxDatabase> db;
        if (Kx::Succeeded(Service(db)))
            return db->CreateResource(OwnId(), id, size, properties, out);
        Kx::CheckResult(OwnManager(true, manager));
        return manager->CreateResource(id, size, out, properties, Kx::kResourceScopeOwn);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope)
{
    // Refused before any source is asked, so the mode is rejected alike for declared, database and
    // manager resources.
    if (mode & Kx::kResourceModeRefused)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] {
        auto own = [&]() -> Kx::Result {
            CKxPtr<IKxResourceManager> manager;
            Kx::CheckResult(OwnManager(false, manager));
            return manager->GetResourceStream(id, mode, out, Kx::kResourceScopeOwn);
        };
        if (scope != Kx::kResourceScopeOwn)
            return own();
        Kx::Result r;
        const CKxResourceItem* item = Item(id);
        if (item && item->present) {
            r = GetResourceStreamImpl(id, mode, out);
        } else {
            // A declared resource this instance does not hold may be kept in
            // the database all the same: a copy written there through another
            // instance of the object (the present flag is not stored, and the
            // store may hand out the object loaded anew). GetResourceIds lists
            // it from there, so it opens from there.
            CKxPtr<IKxDatabase> db;
            r = Service(db);
            if (Kx::Succeeded(r))
                r = db->OpenResourceStream(OwnId(), id, mode, out);
            else
                r = Kx::EKX_NOT_FOUND;
        }
        // Only EKX_NOT_FOUND moves on to the manager. Another error means the resource's place was
        // known but opening it failed, and that error must reach the caller.
        return r == Kx::EKX_NOT_FOUND ? own() : r;
    });
}

// The last stop of a deletion. A null id with scope 1 stands for all resources of the manager, and
// having no manager then counts as done; otherwise the manager deletes the one id.
template <class I>
Kx::Result CKxEngineObject<I>::DeleteResourceFallback(const Kx::Guid& id, uint8_t scope)
{
    if (id.IsNull() && scope == 1) {
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Succeeded(OwnManager(false, manager)))
            return this->ReleaseResources();
        return Kx::KX_OK;
    }
    CKxPtr<IKxResourceManager> manager;
    Kx::CheckResult(OwnManager(true, manager));
    return manager->DeleteResource(id, Kx::kResourceScopeOwn);
}

template <class I>
Kx::Result CKxEngineObject<I>::DeleteResource(Kx::Guid id, uint8_t scope)
{
    return Kx::Guard([&] {
        // Of the scopes other than the object's own, only 1 leads to a deletion; the rest succeed
        // without touching anything.
        if (scope != Kx::kResourceScopeOwn)
            return scope == 1 ? DeleteResourceFallback(id, scope) : Kx::KX_OK;
        if (CKxResourceItem* item = Item(id)) {
            if (!item->present)
                return DeleteResourceFallback(id, scope);
            const Kx::Result r = DeleteResourceImpl(id);
            if (Kx::Succeeded(r)) {
                // The item itself stays declared, only empty and not present, so CreateResource
                // can fill it again later.
                item->properties->Empty();
                item->present = false;
            }
            return r == Kx::EKX_NOT_FOUND ? DeleteResourceFallback(id, scope) : r;
        }
        CKxPtr<IKxDatabase> db;
        // Preset so that an object without a database goes straight on to the manager, just like
        // one whose database does not know the id.
        Kx::Result r = Kx::EKX_NOT_FOUND;
        if (Kx::Succeeded(Service(db)))
            r = db->DeleteResource(OwnId(), id);
        return r == Kx::EKX_NOT_FOUND ? DeleteResourceFallback(id, scope) : r;
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetPropInfoList(IKxPropInfoList** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        Kx::Result r = Service(store);
        if (Kx::Failed(r))
            return r;
        // Looked up by type and format, not by object id, so the answer describes the kind of
        // object.
        return store->GetPropInfoList(this->HeaderType(), this->HeaderFormat(), out);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetPropertyDirect(Kx::PropKey, IKxVariant**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::SetPropertyDirect(Kx::PropKey, IKxVariant*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class I>
Kx::Result CKxEngineObject<I>::FindObjectByKey(const char16_t* key, Kx::Guid* out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        Kx::CheckResult(Service(db));
        return db->FindObjectByKey(key, out);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetObjectMapValue(Kx::Guid id, QString* out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxDatabase> db;
        Kx::CheckResult(Service(db));
        CKxPtr<IKxString> text;
        const Kx::Result r = db->GetObjectKey(id, text.ResetForOutput());
        // The text is read up to its terminating zero and copied into the QString, so it outlives
        // the IKxString. A null out is allowed and only skips the copy.
        if (Kx::Succeeded(r) && text && out)
            *out = QString::fromUtf16(text->GetString());
        return r;
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::SetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList* list)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        // A missing store is reported as EKX_NOT_INITIALIZED here, while the neighbouring methods
        // pass on the look-up's own failure.
        if (Kx::Failed(Service(store)))
            return Kx::EKX_NOT_INITIALIZED;
        return store->SetPropInfoList(type, format, list);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::GetObjectById(Kx::Guid id, IKxObject** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        Kx::CheckResult(Service(store));
        return store->GetObject(id, out, nullptr);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::RegisterAllocator(uint32_t cls, Kx::Guid type, Kx::Guid format,
                                                 IKxObjectAllocator* allocator)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        Kx::CheckResult(Service(store));
        return store->RegisterAllocator(cls, type, format, allocator);
    });
}

template <class I>
Kx::Result CKxEngineObject<I>::AddToStorage(IKxObject* object)
{
    return Kx::Guard([&] {
        CKxPtr<IKxObjectStorage> store;
        Kx::CheckResult(Service(store));
        return store->AddObject(object);
    });
}

// The member bodies are visible only in this source file, so this line is what makes them
// available to the linker. Using the template with another interface needs a further instantiation
// here.
template class CKxEngineObject<IKxObject>;
