/*
 * Holds the shared behaviour of model objects: an identity header, property values, an interface
 * map through which services are reached, and two pointers fetched on first use. Public property
 * calls pass straight to the ...Impl slots, which derived classes may replace; some of those read
 * descriptions through FetchDescriptions. m_slotLock guards the description and resource manager
 * pointers, not the header. Copying goes directly from object to object when the source is of the
 * same model, and otherwise through the saved form that Save writes and Load reads in the same
 * order. Comparing CurrentState with a kept state tells whether a written digest still holds.
 */
#include "KxObject.h"

#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxVariant.h"
#include "KxVariantValues.h"

#include <cstddef>
#include <typeinfo>

namespace Kx {

namespace {
// Atomic, so a factory may be registered while other threads are creating managers. Null means
// that none is registered.
std::atomic<ResourceManagerFactory> g_resourceManagerFactory{nullptr};
} // namespace

// A null factory withdraws the earlier one. Objects that already hold a resource manager keep it,
// since GetResourceManager asks for the factory just when its slot is empty.
void SetResourceManagerFactory(ResourceManagerFactory factory) { g_resourceManagerFactory.store(factory); }
ResourceManagerFactory GetResourceManagerFactory() { return g_resourceManagerFactory.load(); }

} // namespace Kx

// The count starts at 0, so whoever creates the object must take the first reference; a
// ReleaseCount before that never reports reaching zero.
template <class I>
CKxObject<I>::CKxObject() = default;

// Uninitialize cannot run from here, because the derived part is already destroyed; Retire calls
// it earlier. The members are let go in the order their own destructors would follow: resource
// manager, descriptions, interface map, values.
template <class I>
CKxObject<I>::~CKxObject()
{
    m_sid = m_oid = m_pid = m_type = m_format = Kx::Guid();
    m_class = 0;
    m_attributes = 0;
    m_resourceManager.Release();
    m_descriptions.Release();
    m_interfaces.Clear();
    m_properties.Empty();
}

// ---- count ----

template <class I>
uint32_t CKxObject<I>::AddRefCount()
{
    return ++m_count;
}

// From a count of 2 this answers 1 with reachedZero false; from 1 it answers 0 with reachedZero
// true; from 0 it answers 0 with reachedZero false. So just the one call that makes the step from
// 1 to 0 is told to tear the object down.
template <class I>
uint32_t CKxObject<I>::ReleaseCount(bool* reachedZero)
{
    *reachedZero = false;
    // Taken one down only when above zero.
    uint32_t n = m_count.load();
    // A failed exchange puts the current count into n, so the test for zero is repeated on a fresh
    // value. A plain decrement at zero would wrap to 4294967295.
    while (n != 0 && !m_count.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 0)
        return 0;
    *reachedZero = (n == 1);
    return n - 1;
}

template <class I>
Kx::Result CKxObject<I>::AnswerInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    void* found = iid == IID_IKxUnknown
        ? static_cast<I*>(this)
        : Kx::InterfaceOf<I, IKxResourceManager, IKxObjectInternal, IKxSerialization>(this, iid);
    if (!found)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    *out = found;
    // The reference is counted only once an interface has been found. On failure neither the count
    // nor *out changes.
    AddRefCount();
    return Kx::KX_OK;
}

// ---- header ----

template <class I>
Kx::Result CKxObject<I>::GetSid(Kx::Guid* out)
{
    *out = m_sid;
    return Kx::KX_OK;
}
// The header setters store the value and do no bookkeeping. WrittenDigest notices a change by
// comparing fields, so setting a field back to its old value makes the kept digest valid again.
// They take no lock, so threads sharing an object must order header access themselves.
template <class I>
Kx::Result CKxObject<I>::SetSid(Kx::Guid id)
{
    m_sid = id;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetOid(Kx::Guid* out)
{
    *out = m_oid;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetOid(Kx::Guid id)
{
    m_oid = id;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetPid(Kx::Guid* out)
{
    *out = m_pid;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetPid(Kx::Guid id)
{
    m_pid = id;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetClass(uint32_t* out)
{
    *out = m_class;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetClass(uint32_t cls)
{
    m_class = cls;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetType(Kx::Guid* out)
{
    *out = m_type;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetType(Kx::Guid type)
{
    m_type = type;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetFormat(Kx::Guid* out)
{
    *out = m_format;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetFormat(Kx::Guid format)
{
    m_format = format;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::GetAttributes(uint32_t* out)
{
    *out = m_attributes;
    return Kx::KX_OK;
}
template <class I>
Kx::Result CKxObject<I>::SetAttributes(uint32_t attributes)
{
    m_attributes = attributes;
    return Kx::KX_OK;
}

// The name is an ordinary property, so it comes through the public GetProperty and whatever
// GetPropertyImpl the derived class supplies. A failure there is the answer; no empty name is made
// up.
template <class I>
Kx::Result CKxObject<I>::GetName(IKxString** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxVariant> value;
        Kx::CheckResult(GetProperty(Kx::kKeyName, value.ResetForOutput()));
        return value->GetString(out);
    });
}

// A null text is refused and does not delete the name. Any other text, the empty one included, is
// wrapped in a variant and stored through SetProperty.
template <class I>
Kx::Result CKxObject<I>::SetName(const char16_t* text)
{
    if (!text)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetText(text));
        return SetProperty(Kx::kKeyName, value);
    });
}

// ---- properties ----

template <class I>
Kx::Result CKxObject<I>::FetchDescriptions(CKxPtr<IKxPropInfoList>& out)
{
    {
        std::lock_guard<std::mutex> lock(m_slotLock);
        out = m_descriptions;
    }
    if (out)
        return Kx::KX_OK;
    // Fetched outside the slot lock: a derived class may ask its store.
    CKxPtr<IKxPropInfoList> fetched;
    // The derived class supplies the list. A failure is not remembered, so the next call asks
    // again.
    Kx::Result r = static_cast<IKxObjectInternal*>(this)->GetPropInfoList(fetched.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    if (!fetched)
        return Kx::EKX_NOT_AVAILABLE;
    // Two threads may both have fetched by now. The first to get here fills the slot and the other
    // takes that list instead of its own, so both go on with the same descriptions.
    std::lock_guard<std::mutex> lock(m_slotLock);
    if (!m_descriptions)
        m_descriptions = fetched;
    out = m_descriptions;
    return Kx::KX_OK;
}

// Answers a key list that is itself stored as a property value. It relies on the Guard in
// GetPropertyIdsImpl around its CheckResult calls, so a new caller needs a Guard too.
template <class I>
Kx::Result CKxObject<I>::StoredPropIds(const Kx::PropKey& key, IKxPropIdList** out, const Kx::Guid* category)
{
    CKxPtr<IKxPropIdList> stored;
    // This remains the answer when the reader below is not run for the key.
    Kx::Result r = Kx::EKX_NOT_AVAILABLE;
    // Read while the list's lock is held: the stored value cannot change
    // under the read.
    m_properties.FindValue(key, [&](CKxVariant& value) { r = Kx::VariantGetPropIdList(value, stored.ResetForOutput()); });
    if (Kx::Failed(r))
        return r;
    if (!category)
        return stored->QueryInterface(IID_IKxPropIdList, reinterpret_cast<void**>(out));
    // A category names the keys to leave out here (kinds 1 and 2 keep them).
    CKxPtr<CKxPropIdList> kept(new CKxPropIdList());
    // For example, with stored keys of categories A, B and A and the category A given, just the
    // key of B is kept. The stored list itself is not altered, as the result is built in a new
    // one.
    const uint32_t n = stored->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey k;
        Kx::CheckResult(stored->GetAt(i, &k));
        if (k.category != *category)
            Kx::CheckResult(kept->Add(k));
    }
    return kept->QueryInterface(IID_IKxPropIdList, reinterpret_cast<void**>(out));
}

template <class I>
Kx::Result CKxObject<I>::DescribedKind2(IKxPropIdList** out, const Kx::Guid* category)
{
    CKxPtr<IKxPropInfoList> descriptions;
    if (Kx::Failed(FetchDescriptions(descriptions)))
        return Kx::EKX_NOT_AVAILABLE;
    CKxPtr<IKxPropIdList> described;
    Kx::CheckResult(descriptions->GetPropIds(described.ResetForOutput(), category));
    CKxPtr<CKxPropIdList> selected(new CKxPropIdList());
    Kx::Result lookup = Kx::KX_OK;
    const uint32_t n = described->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        Kx::CheckResult(described->GetAt(i, &key));
        CKxPtr<IKxPropInfo> info;
        lookup = descriptions->GetPropInfo(key, info.ResetForOutput());
        if (Kx::Failed(lookup))
            continue;
        // Preset to 1, so a description that reports success without writing a kind is not
        // selected.
        uint32_t kind = 1;
        if (Kx::Failed(info->GetKind(&kind)))
            continue; // a description that cannot tell its kind selects nothing
        if (kind == 2)
            Kx::CheckResult(selected->Add(key));
    }
    if (Kx::Failed(lookup))
        return lookup;
    return selected->QueryInterface(IID_IKxPropIdList, reinterpret_cast<void**>(out));
}

// The kind is matched as a whole value, not as a set of bits: 3, which is kIdsWithValues and
// kIdsDescribed together, answers EKX_INVALID_PARAMETER. The Guard here also covers the helpers
// StoredPropIds and DescribedKind2.
template <class I>
Kx::Result CKxObject<I>::GetPropertyIdsImpl(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category)
{
    return Kx::Guard([&]() -> Kx::Result {
        switch (kind) {
        case Kx::kIdsWithValues:
            return m_properties.GetPropIds(out, category);
        case Kx::kIdsDescribed: {
            CKxPtr<IKxPropInfoList> descriptions;
            if (Kx::Failed(FetchDescriptions(descriptions)))
                return Kx::EKX_NOT_AVAILABLE;
            return descriptions->GetPropIds(out, category);
        }
        case Kx::kIdsDescribedKind2:
            return DescribedKind2(out, category);
        case Kx::kIdsStoredList1:
            return StoredPropIds(Kx::kKeyStoredIds1, out, category);
        case Kx::kIdsStoredList2:
            return StoredPropIds(Kx::kKeyStoredIds2, out, category);
        case Kx::kIdsStoredList3:
            return StoredPropIds(Kx::kKeyStoredIds3, out, category);
        default:
            return Kx::EKX_INVALID_PARAMETER;
        }
    });
}

// The lookup clears the low four bits of the number. Numbers 1648 to 1663 are all looked up as
// 1648, so 1650 in kObjectCategory gets the description of kKeyCreatedTime. The category is left
// as it is.
template <class I>
Kx::Result CKxObject<I>::GetPropertyInfoImpl(Kx::PropKey key, IKxPropInfo** out)
{
    return Kx::Guard([&] {
        CKxPtr<IKxPropInfoList> descriptions;
        Kx::CheckResult(FetchDescriptions(descriptions));
        // The low four bits of a number index the values of a multi-value
        // property; they share one description.
        return descriptions->GetPropInfo(Kx::PropKey(key.category, key.number & 0xFFFFFFF0u), out);
    });
}

template <class I>
Kx::Result CKxObject<I>::ClearPropertiesImpl(const Kx::Guid* category)
{
    return m_properties.RemoveProperties(category);
}

// Commands and notifications are optional: the base refuses them, and a derived class that offers
// them overrides these ...Impl slots, which the public operations reach by virtual call.
template <class I>
Kx::Result CKxObject<I>::ExecuteCommandImpl(Kx::PropKey, IKxParamList*)
{
    return Kx::EKX_NOT_SUPPORTED;
}
template <class I>
Kx::Result CKxObject<I>::EnableNotificationsImpl(Kx::Guid, IKxUnknown*)
{
    return Kx::EKX_NOT_SUPPORTED;
}
template <class I>
Kx::Result CKxObject<I>::DisableNotificationsImpl(Kx::Guid, IKxUnknown*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// ---- interface map ----

template <class I>
Kx::Result CKxObject<I>::SetInterface(Kx::Guid iid, IKxUnknown* p)
{
    return Kx::Guard([&] {
        // The map's set replaces an entry in one step; only a null pointer
        // empties the slot (Kx::EKX_NOT_FOUND only says it was free already).
        if (p)
            return m_interfaces.SetInterface(iid, p);
        const Kx::Result removed = m_interfaces.RemoveInterface(iid);
        return removed == Kx::EKX_NOT_FOUND ? Kx::KX_OK : removed;
    });
}

template <class I>
Kx::Result CKxObject<I>::GetInterface(Kx::Guid iid, void** out)
{
    return Kx::Guard([&] { return m_interfaces.GetInterface(iid, out); });
}

// ---- public slots ----

template <class I>
Kx::Result CKxObject<I>::GetParentObject(IKxObject** out)
{
    return this->GetParentObjectImpl(out);
}
template <class I>
Kx::Result CKxObject<I>::GetPropertyIds(uint32_t kind, IKxPropIdList** out, const Kx::Guid* category)
{
    return this->GetPropertyIdsImpl(kind, out, category);
}
// This and the two operations after it add the public flags word and leave the work to the derived
// class. GetName and SetName come this way too, so an override of the ...Impl slots also governs
// the name.
template <class I>
Kx::Result CKxObject<I>::GetProperty(Kx::PropKey key, IKxVariant** out)
{
    return this->GetPropertyImpl(key, out, Kx::kPropFlagsPublic);
}
template <class I>
Kx::Result CKxObject<I>::SetProperty(Kx::PropKey key, IKxVariant* value)
{
    return this->SetPropertyImpl(key, value, Kx::kPropFlagsPublic);
}
template <class I>
Kx::Result CKxObject<I>::DeleteProperty(Kx::PropKey key)
{
    return this->DeletePropertyImpl(key, Kx::kPropFlagsPublic);
}
template <class I>
Kx::Result CKxObject<I>::GetPropertyInfo(Kx::PropKey key, IKxPropInfo** out)
{
    return this->GetPropertyInfoImpl(key, out);
}
template <class I>
Kx::Result CKxObject<I>::ClearProperties(const Kx::Guid* category)
{
    return this->ClearPropertiesImpl(category);
}
template <class I>
Kx::Result CKxObject<I>::ExecuteCommand(Kx::PropKey command, IKxParamList* params)
{
    return this->ExecuteCommandImpl(command, params);
}
template <class I>
Kx::Result CKxObject<I>::EnableNotifications(Kx::Guid iid, IKxUnknown* sink)
{
    return this->EnableNotificationsImpl(iid, sink);
}
template <class I>
Kx::Result CKxObject<I>::DisableNotifications(Kx::Guid iid, IKxUnknown* sink)
{
    return this->DisableNotificationsImpl(iid, sink);
}

// ---- children, resources ----

template <class I>
Kx::Result CKxObject<I>::StorageIdOf(IKxUnknown*, Kx::Guid*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// Everything is handed over before Initialize, so the child can already use its services and ids
// there. A hand-over that fails ends the call before Initialize, and the child is then not
// uninitialised; interfaces it was already given stay in its map.
template <class I>
Kx::Result CKxObject<I>::InitializeChild(IKxObject* child)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        // The child reaches the same store, database, device and engine as
        // its parent.
        // A child that cannot reach them would work against the wrong store,
        // so a failed hand-over is the answer.
        for (auto& [iid, p] : m_interfaces.Snapshot())
            Kx::CheckResult(child->SetInterface(iid, p));
        // The child's parent id is this object's own id, not this object's parent id.
        Kx::CheckResult(child->SetPid(m_oid));
        // The storage id is optional. Without a store in the map, or when StorageIdOf fails, the
        // child keeps the id it has; but once an id was read, a failing SetSid ends the hand-over.
        CKxPtr<IKxUnknown> storage;
        if (Kx::Succeeded(m_interfaces.GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(storage.ResetForOutput())))
            && storage) {
            Kx::Guid sid;
            if (Kx::Succeeded(StorageIdOf(storage, &sid)))
                Kx::CheckResult(child->SetSid(sid));
        }
        Kx::Result r = child->Initialize();
        // The answer is Initialize's failure; the tear-down after it only
        // undoes what Initialize may have begun.
        if (Kx::Failed(r))
            Kx::IgnoreResult(child->Uninitialize());
        return r;
    });
}

// With an empty slot the answer tells the cases apart: EKX_NOT_FOUND when create is false,
// EKX_NOT_IMPLEMENTED when create is true but no factory is registered.
template <class I>
Kx::Result CKxObject<I>::GetResourceManager(IKxResourceManager** out, bool create)
{
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        {
            std::lock_guard<std::mutex> lock(m_slotLock);
            manager = m_resourceManager;
        }
        if (!manager && create) {
            Kx::ResourceManagerFactory factory = Kx::GetResourceManagerFactory();
            if (!factory)
                return Kx::EKX_NOT_IMPLEMENTED;
            // The factory runs without the lock, so two threads may each make a manager; the first
            // one stored wins. Declared before the lock, a surplus manager is released after the
            // unlock. std::mutex is not recursive, so a release under the lock that came back to
            // this object would deadlock.
            CKxPtr<IKxResourceManager> made;
            Kx::CheckResult(factory(made.ResetForOutput()));
            std::lock_guard<std::mutex> lock(m_slotLock);
            if (!m_resourceManager)
                m_resourceManager = made;
            manager = m_resourceManager;
        }
        if (!manager)
            return Kx::EKX_NOT_FOUND;
        return manager->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(out));
    });
}

template <class I>
Kx::Result CKxObject<I>::SetResourceManager(IKxUnknown* manager)
{
    if (!manager)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> taken;
        Kx::Result r = taken.QueryFrom(manager);
        // Declared outside the locked block, so the previous manager is released after the unlock
        // and its tear-down cannot run under m_slotLock.
        CKxPtr<IKxResourceManager> old;
        {
            std::lock_guard<std::mutex> lock(m_slotLock);
            old = std::move(m_resourceManager);
            m_resourceManager = taken;
        }
        return r;
    });
}

template <class I>
Kx::Result CKxObject<I>::ReleaseResources()
{
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        {
            std::lock_guard<std::mutex> lock(m_slotLock);
            // Taking the manager out of the slot first gives it to one caller alone: a second call
            // finds the slot empty and answers KX_OK. A later GetResourceManager with create makes
            // a new one.
            manager = std::move(m_resourceManager);
        }
        if (!manager)
            return Kx::KX_OK;
        CKxPtr<IKxGuidList> ids;
        // Every resource is tried; the first one that could not be deleted
        // (and is still there) is the answer.
        Kx::Result first = Kx::KX_OK;
        if (Kx::Succeeded(manager->GetResourceIds(ids.ResetForOutput(), 1)) && ids) {
            const uint32_t n = ids->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Failed(ids->GetAt(i, &id)))
                    break;
                const Kx::Result r = manager->DeleteResource(id, Kx::kResourceScopeOwn);
                // A resource that is already gone counts as deleted. If three deletions answer
                // KX_OK, EKX_NOT_SUPPORTED and EKX_NOT_AVAILABLE, the result is EKX_NOT_SUPPORTED.
                if (Kx::Failed(r) && r != Kx::EKX_NOT_FOUND && Kx::Succeeded(first))
                    first = r;
            }
        }
        return first;
    });
}

// ---- copy, save, load ----

template <class I>
typename CKxObject<I>::SavedState CKxObject<I>::CurrentState() const
{
    // The values fill SavedState by position, so their order must follow its declaration. A header
    // field that is saved but left out here could change without making the digest stale.
    return {m_version, m_sid, m_oid, m_pid, m_class, m_type, m_format, m_attributes, m_properties.Generation()};
}

// The caller takes `at` from CurrentState when it makes the digest and passes it back after
// writing. If the value generation was 7 then and is 8 now, the digest does not describe the
// object any more and is not marked as valid.
template <class I>
void CKxObject<I>::KeepWrittenDigest(const SavedState& at, uint64_t digest)
{
    m_hasWrittenDigest = CurrentState() == at;
    m_writtenState = at;
    m_writtenDigest = digest;
    // Zero is the token that WrittenRow always refuses, so a new digest drops the old row.
    // KeepWrittenRow therefore has to be called after KeepWrittenDigest, not before.
    m_writtenRowToken = 0;
}

template <class I>
void CKxObject<I>::KeepWrittenRow(uint64_t token, int64_t row)
{
    m_writtenRowToken = token;
    m_writtenRow = row;
}

// Compares just the token. Whether the object has changed since it was written is for
// WrittenDigest to answer, so a store needs both.
template <class I>
bool CKxObject<I>::WrittenRow(uint64_t token, int64_t* row) const
{
    if (token == 0 || token != m_writtenRowToken)
        return false;
    *row = m_writtenRow;
    return true;
}

// The state is compared on each call, so no setter has to reset a flag. On false, *digest is left
// untouched.
template <class I>
bool CKxObject<I>::WrittenDigest(uint64_t* digest) const
{
    if (!m_hasWrittenDigest || !(CurrentState() == m_writtenState))
        return false;
    *digest = m_writtenDigest;
    return true;
}

// `source` as an object of the model of `self`, or null. An object of
// exactly the class of `self` lies out the same way: its part of the model
// sits as far from its start as that of `self`, which spares the worker's
// copies of many files a search of the class tree each. Exactly the class
// means the one class record of this module: a class of the same name from
// another module (each plug-in keeps its classes to itself) may be laid out
// otherwise, and like any other class goes through that search.
template <class I>
CKxObject<I>* SameModelAs(CKxObject<I>* self, IKxUnknown* source)
{
    // The source must not be null, as typeid on a dereferenced null pointer throws; CopyFrom
    // checks this first. Comparing addresses, not type_info values, is what limits the shortcut to
    // a single class record.
    if (&typeid(*source) == &typeid(*self)) {
        // A dynamic_cast to void* gives the start of the complete object. If this part of self
        // begins 32 bytes after that start, the same part of source is found 32 bytes after its
        // own start.
        const std::ptrdiff_t offset = reinterpret_cast<char*>(self) - static_cast<char*>(dynamic_cast<void*>(self));
        return reinterpret_cast<CKxObject<I>*>(static_cast<char*>(dynamic_cast<void*>(source)) + offset);
    }
    return dynamic_cast<CKxObject<I>*>(source);
}

template <class I>
Kx::Result CKxObject<I>::CopyFrom(IKxUnknown* source)
{
    if (!source)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        // An object of this model copies its header and values directly:
        // what its saved form would carry, without making and reading it.
        if (auto* same = SameModelAs(this, source)) {
            // Copying an object onto itself is done already, and the property list is never asked
            // to copy from itself.
            if (same == this)
                return Kx::KX_OK;
            if (same->m_version > Kx::kObjectVersion)
                return Kx::EKX_NOT_SUPPORTED;
            // The values first: a copy that fails leaves the header as it was.
            Kx::CheckResult(m_properties.CopyValuesFrom(same->m_properties));
            CopyHeaderOf(*same);
            return Kx::KX_OK;
        }
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(source));
        // The source is saved twice: first into a counter that yields the length, then into a
        // buffer of exactly that size. Both passes must write the same number of bytes, so the
        // source must not change between them.
        CKxStreamLenCounter counter(false);
        Kx::CheckResult(ser->Save(&counter));
        CKxBufferStreamer buffer;
        Kx::CheckResult(buffer.Allocate(counter.Total()));
        Kx::CheckResult(ser->Save(&buffer));
        // Saving leaves the position at the end; Load has to start at the version byte.
        buffer.Rewind();
        return Load(&buffer);
    });
}

// Covers the same fields as Save, Load and CurrentState. A new header field has to be added to all
// four, and to kObjectHeaderSize.
template <class I>
void CKxObject<I>::CopyHeaderOf(const CKxObject& source)
{
    m_version = source.m_version;
    m_sid = source.m_sid;
    m_oid = source.m_oid;
    m_pid = source.m_pid;
    m_class = source.m_class;
    m_type = source.m_type;
    m_format = source.m_format;
    m_attributes = source.m_attributes;
}

template <class I>
Kx::Result CKxObject<I>::TakeContentOf(CKxObject& source)
{
    if (&source == this)
        return Kx::KX_OK;
    return Kx::Guard([&] {
        // Checked before the values move, so a refused source still has its content.
        if (source.m_version > Kx::kObjectVersion)
            return Kx::EKX_NOT_SUPPORTED;
        Kx::CheckResult(m_properties.TakeValuesFrom(source.m_properties));
        CopyHeaderOf(source);
        return Kx::KX_OK;
    });
}

// The order and widths here are the format: 1 byte of version, three ids of 16, a class of 4, two
// ids of 16 and attributes of 4 make the 89 bytes of kObjectHeaderSize. Load must read them in the
// same order.
template <class I>
Kx::Result CKxObject<I>::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt8(m_version));
        Kx::CheckResult(stream->WriteBytes(16, m_sid.bytes.data()));
        Kx::CheckResult(stream->WriteBytes(16, m_oid.bytes.data()));
        Kx::CheckResult(stream->WriteBytes(16, m_pid.bytes.data()));
        Kx::CheckResult(stream->WriteUInt32(m_class));
        Kx::CheckResult(stream->WriteBytes(16, m_type.bytes.data()));
        Kx::CheckResult(stream->WriteBytes(16, m_format.bytes.data()));
        Kx::CheckResult(stream->WriteUInt32(m_attributes));
        return m_properties.Save(stream);
    });
}

template <class I>
Kx::Result CKxObject<I>::Load(IKxStream* stream)
{
    return Kx::Guard([&] {
        uint8_t version = 0;
        Kx::CheckResult(stream->ReadUInt8(&version));
        // A newer form is refused before anything else is read; the object
        // keeps a version it can save again.
        if (version > Kx::kObjectVersion)
            return Kx::EKX_NOT_SUPPORTED;
        // The header is read whole before it replaces this object's, so a
        // short stream leaves the header as it was.
        Kx::Guid sid, oid, pid, type, format;
        // Read into locals first, since each of the following reads can fail.
        uint32_t cls = 0, attributes = 0;
        Kx::CheckResult(stream->ReadBytes(16, sid.bytes.data()));
        Kx::CheckResult(stream->ReadBytes(16, oid.bytes.data()));
        Kx::CheckResult(stream->ReadBytes(16, pid.bytes.data()));
        Kx::CheckResult(stream->ReadUInt32(&cls));
        Kx::CheckResult(stream->ReadBytes(16, type.bytes.data()));
        Kx::CheckResult(stream->ReadBytes(16, format.bytes.data()));
        Kx::CheckResult(stream->ReadUInt32(&attributes));
        // Nothing between here and the last header field can fail, so the header changes as a
        // whole. The version read is kept, and Save writes it out again.
        m_version = version;
        m_sid = sid;
        m_oid = oid;
        m_pid = pid;
        m_class = cls;
        m_type = type;
        m_format = format;
        m_attributes = attributes;
        return m_properties.Load(stream);
    });
}

// The member bodies are in this source file and the header declares this instantiation extern, so
// it has to be made here. Another interface type in place of IKxObject needs a line of its own, or
// its users will not link.
template class CKxObject<IKxObject>;
