/*
 * Builds the children of a container from a stored definition instead of a fixed list.
 * LoadChildren picks the definition from the container's properties and hands it to one of the
 * Evaluate methods, which query the database and put either copies of the matching objects or
 * newly made folders into the storage session. A made folder carries a narrower definition of its
 * own in the same property keys, so the tree unfolds one level per load. NonCachedContainer
 * supplies the storage side: its Initialize registers an own store with the engine and puts it in
 * the interface map in place of the parent's, and its Uninitialize undoes the registration.
 */
#include "KxSmartContainer.h"

#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxPropertyList.h"
#include "KxRuleList.h"
#include "KxVariant.h"
#include "KxVariantList.h"

namespace {

// Looks an interface up in the object's interface map. A success that delivers no pointer becomes
// Kx::EKX_INVALID_POINTER, so after a success callers may use out without a null test of their
// own.
template <class T>
Kx::Result MapInterface(IKxObject* object, CKxPtr<T>& out)
{
    const Kx::Result r = object->GetInterface(T::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
    if (Kx::Succeeded(r) && !out)
        return Kx::EKX_INVALID_POINTER;
    return r;
}

// Kx::EKX_NOT_FOUND of a query means nothing matched.
bool NothingMatched(Kx::Result r)
{
    return r == Kx::EKX_NOT_FOUND;
}

} // namespace

// --- NonCachedContainer ------------------------------------------------------------

NonCachedContainer::~NonCachedContainer()
{
    // Only lets go of the references. Closing the store and withdrawing it from the engine happen
    // in Uninitialize, not here.
    ParentStorage.Release();
    OwnStorage.Release();
}

Kx::Result NonCachedContainer::Initialize()
{
    // The steps run in a fixed order: own store, registration, remembering the parent's store,
    // replacing the map entry, base class. A failure stops at that step and leaves what was done
    // before it for Uninitialize to take back.
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid oid = HeaderOid();
        if (!OwnStorage) {
            CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
            // A store that could not start is not kept: the next Initialize
            // makes a new one.
            Kx::CheckResult(store->Initialize(static_cast<IKxObject*>(this), oid, false, false, true));
            OwnStorage = store;
        }
        CKxPtr<IKxEngineAccess> engine;
        Kx::Result r = MapInterface(this, engine);
        if (Kx::Failed(r))
            return r;
        // The store is registered under the container's object id, and Uninitialize reads that id
        // again to withdraw it, so the id must not change in between.
        r = engine->RegisterStorage(oid, OwnStorage);
        if (Kx::Failed(r))
            return r;
        // Set directly after the registration, not at the end: if a later step fails, Uninitialize
        // still knows that there is an entry to withdraw.
        m_registered = true;
        // Must come before the SetInterface below. Once the map entry is replaced, the same lookup
        // would give this container's own store and the parent's could no longer be found this
        // way.
        r = GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(ParentStorage.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        // From here on, a lookup of IKxObjectStorage on this container finds the own store;
        // ReleasePrevious depends on that entry.
        r = SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(OwnStorage.Get()));
        if (Kx::Failed(r))
            return r;
        return CKxContainerObject::Initialize();
    });
}

Kx::Result NonCachedContainer::Uninitialize()
{
    // Held across the calls below: closing the store lets go of this
    // container's other references.
    CKxPtr<CKxObjectStorageStatic> own = OwnStorage;
    // A container whose store was never made has nothing to close, which counts as success.
    const Kx::Result closed = own ? own->Close() : Kx::KX_OK;
    Kx::Result unregistered = Kx::KX_OK;
    if (m_registered) {
        CKxPtr<IKxEngineAccess> engine;
        unregistered = MapInterface(this, engine);
        if (Kx::Succeeded(unregistered))
            unregistered = engine->UnregisterStorage(HeaderOid());
        // Cleared even if the engine was not reached or refused, so a second Uninitialize does not
        // try to withdraw the entry again.
        m_registered = false;
    }
    // The enumeration is shut down and the stores let go even when the
    // registry or the store refused, so that nothing stays held by a dead
    // container; the first failure is the answer.
    const Kx::Result r = CKxEnumObject::Uninitialize();
    OwnStorage.Release();
    ParentStorage.Release();
    if (Kx::Failed(closed))
        return closed;
    // A failed close takes precedence over a failed withdrawal, and that over the result of the
    // enumeration's shutdown.
    return Kx::Failed(unregistered) ? unregistered : r;
}

Kx::Result NonCachedContainer::GetObject(Kx::Guid id, IKxObject** out)
{
    // Both stores are passed on together with this container's id, under which the object is to be
    // handed out. Either store is null before Initialize and after Uninitialize.
    return Kx::Smart::GetObjectUnder(OwnStorage.Get(), ParentStorage.Get(), id, HeaderOid(), out);
}

Kx::Result NonCachedContainer::ApplyOperation(void*, CKxOperItem*, IKxStorageSession*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// --- SmartContainerT -------------------------------------------------------------------

template <class Base>
Kx::Guid SmartContainerT<Base>::OwnId()
{
    return this->HeaderOid();
}

template <class Base>
Kx::Result SmartContainerT<Base>::Database(CKxPtr<IKxDatabase>& db)
{
    return MapInterface(static_cast<IKxObject*>(this), db);
}

template <class Base>
Kx::Result SmartContainerT<Base>::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    // The Evaluate methods use Kx::CheckResult without a guard of their own, so they have to be
    // called from inside this one.
    return Kx::Guard([&]() -> Kx::Result {
        // The first definition present wins; absent goes on to the next.
        CKxPtr<IKxVariant> value;
        // Holds the first real read failure. The tests of failed below then skip the remaining
        // definitions, so an unreadable property is reported instead of being passed over for a
        // lower-ranking one.
        Kx::Result failed = Kx::KX_OK;
        auto present = [&](const Kx::PropKey& key) {
            const Kx::Result r = this->GetProperty(key, value.ResetForOutput());
            if (Kx::Succeeded(r) && value)
                return true;
            // Reached when there is no usable value. Only Kx::EKX_PROP_ID_NOT_FOUND means absent;
            // a success without a value is recorded as Kx::EKX_INVALID_POINTER.
            if (r != Kx::EKX_PROP_ID_NOT_FOUND)
                failed = Kx::Failed(r) ? r : Kx::EKX_INVALID_POINTER;
            return false;
        };
        // The order of the tests is the precedence: special kind, period in days, grouping keys,
        // rules. A container that has both a period and rules is evaluated by its period alone.
        if (present(Kx::Smart::kKeySpecialKind)) {
            Kx::Guid kind;
            Kx::CheckResult(value->GetGuid(&kind));
            return EvaluateSpecial(kind, session);
        }
        if (Kx::Succeeded(failed) && present(Kx::Smart::kKeyPeriodDays)) {
            uint16_t days = 0;
            Kx::CheckResult(value->GetUInt16(&days));
            return EvaluateRecent(days, session);
        }
        if (Kx::Succeeded(failed) && present(Kx::Smart::kKeyGroupingKeys)) {
            CKxPtr<IKxPropIdList> keys;
            Kx::CheckResult(value->GetPropIdList(keys.ResetForOutput()));
            return EvaluateGrouping(keys, session);
        }
        if (Kx::Succeeded(failed) && present(Kx::Smart::kKeyRules)) {
            CKxPtr<CKxRuleList> rules(new CKxRuleList());
            uint32_t number = 0;
            Kx::Guid id;
            // The record is unpacked into the list passed in; number and id are needed for the
            // call but not used afterwards.
            Kx::CheckResult(value->GetObjectRecord(&number, &id, static_cast<IKxRuleList*>(rules.Get())));
            return EvaluateRules(rules, session);
        }
        // Still Kx::KX_OK when none of the definitions is present: such a container loads
        // successfully and has no children.
        return failed;
    });
}

template <class Base>
Kx::Result SmartContainerT<Base>::AddFound(IKxGuidList* ids, IKxStorageSession* session)
{
    // A query that succeeded without giving a list adds nothing.
    if (!ids)
        return Kx::KX_OK;
    const Kx::Guid own = OwnId();
    const uint32_t n = ids->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::Guid id;
        // The first id that cannot be fetched or kept ends the loop with its failure; children
        // kept before it are not taken out of the session here.
        Kx::Result r = ids->GetAt(i, &id);
        if (Kx::Failed(r))
            return r;
        CKxPtr<ISmartManager> manager;
        r = MapInterface(static_cast<IKxObject*>(this), manager);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxObject> found;
        r = manager->GetObject(id, found.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!found)
            return Kx::EKX_INVALID_POINTER;
        // The library's objects are shared with their real parents: the
        // view keeps a copy under its own id.
        CKxPtr<IKxObject> child;
        r = Kx::Smart::HandOutUnder(found, own, child.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        r = session->KeepObject(child);
        if (Kx::Failed(r))
            return r;
    }
    return Kx::KX_OK;
}

template <class Base>
Kx::Result SmartContainerT<Base>::AddQueried(Kx::Result queried, IKxGuidList* ids, IKxStorageSession* session)
{
    // Keeps "nothing matched" apart from a real failure: the first gives an empty view and a
    // success, the second is passed on and no ids are read.
    if (NothingMatched(queried))
        return Kx::KX_OK;
    if (Kx::Failed(queried))
        return queried;
    return AddFound(ids, session);
}

template <class Base>
Kx::Result SmartContainerT<Base>::EvaluateRules(IKxRuleList* rules, IKxStorageSession* session)
{
    CKxPtr<IKxDatabase> db;
    Kx::Result r = Database(db);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxGuidList> ids;
    // The result is deliberately not tested here, since Kx::EKX_NOT_FOUND is no failure for a
    // view; AddQueried decides.
    r = db->SelectObjects(rules, Kx::Smart::kSelectClass, ids.ResetForOutput());
    return AddQueried(r, ids, session);
}

template <class Base>
Kx::Result SmartContainerT<Base>::ReleasePrevious(IKxStorageSession* session)
{
    // Takes the store from the interface map, not from a member, because this template also serves
    // a base without the own store of NonCachedContainer.
    CKxPtr<IKxObjectStorage> store;
    Kx::Result r = MapInterface(static_cast<IKxObject*>(this), store);
    if (Kx::Failed(r))
        return r;
    return store->ReleaseSessionObjects(session);
}

template <class Base>
Kx::Result SmartContainerT<Base>::EvaluateRecent(uint16_t days, IKxStorageSession* session)
{
    // The matches depend on the current time, so the session's earlier objects are released before
    // the new selection is added.
    Kx::Result r = ReleasePrevious(session);
    if (Kx::Failed(r))
        return r;
    CKxPtr<CKxVariant> bound(new CKxVariant());
    // The threshold is computed anew from the clock at each load; days comes from the container's
    // kKeyPeriodDays property.
    Kx::CheckResult(bound->SetDateTimeValue(Kx::Smart::RecentThreshold(Kx::Smart::CurrentUtcSeconds(), days)));
    CKxPtr<IKxDatabase> db;
    r = Database(db);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxGuidList> ids;
    r = db->SelectObjectsSorted(Kx::Smart::kKeyDateAdded, bound, 0, Kx::Smart::kSelectClass, ids.ResetForOutput());
    return AddQueried(r, ids, session);
}

template <class Base>
Kx::Result SmartContainerT<Base>::EvaluateGrouping(IKxPropIdList* keys, IKxStorageSession* session)
{
    if (!keys)
        return Kx::KX_OK;
    // The values chosen on the levels above, if any. They narrow the query below, so a folder for
    // one artist lists only that artist's albums. On the top level the property is absent and
    // parentValues stays null.
    CKxPtr<IKxVariant> held;
    CKxPtr<CKxPropertyList> parentValues;
    Kx::Result r = this->GetProperty(Kx::Smart::kKeyParentValues, held.ResetForOutput());
    if (Kx::Succeeded(r) && held) {
        parentValues = new CKxPropertyList();
        uint32_t number = 0;
        Kx::Guid id;
        Kx::CheckResult(held->GetObjectRecord(&number, &id, static_cast<IKxPropertyList*>(parentValues.Get())));
    } else if (r != Kx::EKX_PROP_ID_NOT_FOUND) {
        return Kx::Failed(r) ? r : Kx::EKX_INVALID_POINTER;
    }

    // Taken before the used key is removed further down, so n counts this level too: 1 means that
    // the folders made here are the last grouping level.
    const uint32_t n = keys->GetCount();
    if (n == 0)
        return Kx::KX_OK;
    Kx::PropKey k;
    r = keys->GetAt(0, &k);
    if (Kx::Failed(r))
        return r;

    CKxPtr<IKxDatabase> db;
    r = Database(db);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxVariantList> values;
    const uint64_t noBound = 0;
    r = db->GetPropertyValues(k, parentValues, 0, 1, &noBound, values.ResetForOutput());
    if (NothingMatched(r))
        return Kx::KX_OK;
    if (Kx::Failed(r))
        return r;
    if (!values)
        return Kx::EKX_INVALID_POINTER;
    // Leaves in keys just the levels below this one. With the keys artist and album, n is 2 and
    // keys now holds album alone, which is what each artist folder receives.
    Kx::CheckResult(keys->Remove(k));

    const Kx::Guid own = OwnId();
    const uint32_t count = values->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxVariant> v;
        Kx::CheckResult(values->GetAt(i, v.ResetForOutput()));
        Kx::Guid id;
        std::u16string name;
        Kx::CheckResult(Kx::Smart::FolderIdAndName(own, k, v, &id, &name));
        // A value for which no folder id results gets no folder.
        if (id.IsNull())
            continue;
        // A folder already in the session, from an earlier load or an equal value, is not made a
        // second time.
        if (session->IsKnownObject(id))
            continue;
        CKxPtr<SmartFolder> folder(new SmartFolder());
        Kx::CheckResult(folder->SetOid(id));
        Kx::CheckResult(folder->SetName(name.c_str()));
        // Last level: the folder gets rules that select objects. For album X below artist A, the
        // list takes the rules for album X first and then those for artist A, from the parent
        // values.
        if (n <= 1) {
            CKxPtr<CKxRuleList> rules(new CKxRuleList());
            Kx::CheckResult(rules->SetOperator(1));
            Kx::CheckResult(Kx::Smart::AddValueRules(rules, k, v));
            if (parentValues && parentValues->GetCount() > 0) {
                CKxPtr<IKxPropIdList> above;
                Kx::CheckResult(parentValues->GetPropIds(above.ResetForOutput(), nullptr));
                const uint32_t m = above ? above->GetCount() : 0;
                for (uint32_t j = 0; j < m; ++j) {
                    Kx::PropKey key;
                    Kx::CheckResult(above->GetAt(j, &key));
                    CKxPtr<IKxVariant> chosen;
                    Kx::CheckResult(parentValues->GetValue(key, chosen.ResetForOutput()));
                    Kx::CheckResult(Kx::Smart::AddValueRules(rules, key, chosen));
                }
            }
            // v is reused as the carrier of the record. Its grouping value is lost here, so the
            // rules must have been built from it before.
            Kx::CheckResult(v->SetObjectRecord(Kx::Smart::kRecordNumber, Kx::Smart::kRuleRecordId,
                                               static_cast<IKxRuleList*>(rules.Get())));
            Kx::CheckResult(folder->SetProperty(Kx::Smart::kKeyRules, v));
        } else {
            // Made on first need at the top level, then shared by all folders of this loop.
            if (!parentValues)
                parentValues = new CKxPropertyList();
            // The folder's own value is added to those from above only while the record is packed,
            // and RemoveValue takes it out again. Without that removal, the list would still hold
            // this folder's value after the loop.
            Kx::CheckResult(parentValues->SetValue(k, v));
            Kx::CheckResult(v->SetObjectRecord(Kx::Smart::kRecordNumber, Kx::Smart::kValuesRecordId,
                                               static_cast<IKxPropertyList*>(parentValues.Get())));
            Kx::CheckResult(parentValues->RemoveValue(k));
            Kx::CheckResult(folder->SetProperty(Kx::Smart::kKeyParentValues, v));
            Kx::CheckResult(v->SetPropIdList(keys));
            Kx::CheckResult(folder->SetProperty(Kx::Smart::kKeyGroupingKeys, v));
        }
        // Comes after the definition is set, so that the folder is complete before the session
        // receives it.
        Kx::CheckResult(this->InitializeChild(folder));
        Kx::CheckResult(session->AddObject(folder, 0));
    }
    return Kx::KX_OK;
}

template <class Base>
Kx::Result SmartContainerT<Base>::EvaluateSpecial(const Kx::Guid& kind, IKxStorageSession* session)
{
    // Other special kinds give an empty container and a success.
    if (kind != Kx::Smart::kKindMessage)
        return Kx::KX_OK;
    Kx::Result r = ReleasePrevious(session);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxVariant> number;
    r = this->GetProperty(Kx::Smart::kKeySenderAddress, number.ResetForOutput());
    if (Kx::Failed(r) && r != Kx::EKX_PROP_ID_NOT_FOUND)
        return r;
    CKxPtr<IKxDatabase> db;
    // Kept apart from r, which still tells whether a sender address was found; the branch below
    // needs that answer.
    Kx::Result got = Database(db);
    if (Kx::Failed(got))
        return got;

    // With an address, the container holds the objects found for that number. Without one, or with
    // an empty answer, it goes on to list a folder per recent number.
    if (Kx::Succeeded(r) && number) {
        CKxPtr<IKxGuidList> ids;
        r = db->FindByPhoneNumber(number, ids.ResetForOutput());
        return AddQueried(r, ids, session);
    }

    CKxPtr<IKxVariantList> numbers;
    r = db->GetRecentPhoneNumbers(numbers.ResetForOutput());
    if (NothingMatched(r))
        return Kx::KX_OK;
    if (Kx::Failed(r))
        return r;
    if (!numbers)
        return Kx::EKX_INVALID_POINTER;
    const Kx::Guid own = OwnId();
    const uint32_t count = numbers->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxVariant> v;
        Kx::CheckResult(numbers->GetAt(i, v.ResetForOutput()));
        Kx::Guid id;
        std::u16string name;
        Kx::CheckResult(Kx::Smart::FolderIdAndName(own, Kx::Smart::kKeyReceiverAddress, v, &id, &name));
        // Skips numbers whose folder the session already has, so a repeated number does not give
        // two folders.
        if (session->IsKnownObject(id))
            continue;
        CKxPtr<SmartFolder> folder(new SmartFolder());
        Kx::CheckResult(folder->SetOid(id));
        Kx::CheckResult(folder->SetName(name.c_str()));
        // These two properties make the folder take the branch with an address when it is loaded.
        // The number has to be stored first, because v is then overwritten with the kind.
        Kx::CheckResult(folder->SetProperty(Kx::Smart::kKeySenderAddress, v));
        Kx::CheckResult(v->SetGuid(Kx::Smart::kKindMessage));
        Kx::CheckResult(folder->SetProperty(Kx::Smart::kKeySpecialKind, v));
        Kx::CheckResult(this->InitializeChild(folder));
        Kx::CheckResult(session->AddObject(folder, 0));
    }
    return Kx::KX_OK;
}

// The member templates are defined in this source file, so other sources can link only against the
// bases instantiated here. A further base needs its own line.
template class SmartContainerT<NonCachedContainerImpl>;
template class SmartContainerT<CKxSmartFolderBase>;

// --- SmartView, SmartFolder ---------------------------------------------------------------

Kx::Result SmartView::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(Kx::Smart::kTypeSmartContainer));
        Kx::CheckResult(SetFormat(Kx::Smart::kFormatSmartView));
        // The library's store, before the own store takes its place (a view
        // made outside a library has none).
        CKxPtr<IKxObjectStorage> store;
        const Kx::Result mapped = MapInterface(static_cast<IKxObject*>(this), store);
        // Only a missing store is tolerated. Any other failure ends the start before the view has
        // registered anything.
        if (Kx::Failed(mapped) && mapped != Kx::EKX_NOT_FOUND)
            return mapped;
        const Kx::Result r = NonCachedContainer::Initialize();
        if (Kx::Failed(r))
            return r;
        // Added only once registered: a second view with a live view's id
        // is refused and must not take that view's place in the store.
        if (store)
            return store->AddObject(static_cast<IKxObject*>(this));
        return r;
    });
}

Kx::Result SmartFolder::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = SetType(Kx::Smart::kTypeSmartContainer);
        if (Kx::Succeeded(r))
            r = SetFormat(Kx::Smart::kFormatSmartFolder);
        if (Kx::Failed(r))
            return r;
        // Goes straight to the container base: a folder makes no store of its own and registers
        // none with the engine, unlike a view.
        return CKxContainerObject::Initialize();
    });
}

Kx::Result SmartFolder::Uninitialize()
{
    return Kx::Guard([&] { return CKxEnumObject::Uninitialize(); });
}
