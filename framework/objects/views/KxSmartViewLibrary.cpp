/*
 * Runs a library container whose children are stored smart views, and acts as the allocator
 * through which the storage makes views and folders. Initialization derives the library's id from
 * its parent, publishes its services and registers the allocator before the library itself enters
 * the store. Each kind of view is then built along one path: derive an id from the library's id
 * and the definition, set a name, store the definition as a single property, initialize the view
 * and add it through the object manager. Since the ids are derived, a definition created again
 * leads to the same id.
 */
#include "KxSmartViewLibrary.h"

#include "KxEngineAccess.h"
#include "KxObjectStorageItf.h"
#include "KxPropDescTable.h"
#include "KxPropIdList.h"
#include "KxRuleList.h"
#include "KxSmartContainer.h"
#include "KxString.h"
#include "KxVariant.h"

namespace {

constexpr uint32_t kLibraryAttributes = 0x2;
constexpr const char16_t* kLibraryName = u"SmartView library";
// Follows "By " in the name of a grouping view when the engine finds no description for its first
// key.
constexpr const char16_t* kUnknownDescription = u"Unknown Propery Name";

} // namespace

// View ids are built on this value, so Initialize must have set the library's id before any view
// is created.
Kx::Guid SmartViewLibrary::OwnId()
{
    return HeaderOid();
}

// The parent id must be set beforehand, as the library's own id is computed from it. The storage
// is reached through GetInterface, and a missing one ends initialization with an error.
Kx::Result SmartViewLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid parent;
        Kx::Result r = GetPid(&parent);
        if (Kx::Failed(r))
            return r;
        Kx::CheckResult(SetOid(Kx::Smart::LibraryId(parent)));
        Kx::CheckResult(SetType(Kx::Smart::kTypeLibrary));
        Kx::CheckResult(SetFormat(Kx::Smart::kFormatLibrary));
        Kx::CheckResult(SetName(kLibraryName));
        r = SetInterface(IID_ISmartManager, static_cast<ISmartManager*>(this));
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxObjectStorage> store;
        r = GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        if (!store)
            return Kx::EKX_INVALID_POINTER;
        auto* allocator = static_cast<IKxObjectAllocator*>(this);
        // Both registrations share class and type and differ in format alone; AllocateObject uses
        // the same format to choose between view and folder.
        r = store->RegisterAllocator(Kx::kClassContainer, Kx::Smart::kTypeSmartContainer, Kx::Smart::kFormatSmartView,
                                     allocator);
        if (Kx::Failed(r))
            return r;
        r = store->RegisterAllocator(Kx::kClassContainer, Kx::Smart::kTypeSmartContainer,
                                     Kx::Smart::kFormatSmartFolder, allocator);
        if (Kx::Failed(r))
            return r;
        r = CKxContainerObject::Initialize();
        if (Kx::Failed(r))
            return r;
        // The flag is OR-ed in so that attributes already in the header survive.
        Kx::CheckResult(SetAttributes(HeaderAttributes() | kLibraryAttributes));
        // Comes last, so that the store receives a library that already has its id, type, name and
        // allocators; its result is the result of Initialize.
        return store->AddObject(static_cast<IKxObject*>(this));
    });
}

Kx::Result SmartViewLibrary::Uninitialize()
{
    // Clears the interface map too, and with it the map's reference to
    // the library's own smart-manager part.
    return Kx::Guard([&] { return CKxEnumObject::Uninitialize(); });
}

Kx::Result SmartViewLibrary::LoadChildren(uint32_t, IKxStorageSession* session)
{
    // The views are stored children: nothing is computed, and none of them
    // is left unseen for the enumeration to release.
    return session ? session->ClearExpectedIds() : Kx::KX_OK;
}

// Accepts views only; a smart folder has the same type but fails the format test. A null object
// counts as success and leaves out unset. The type test precedes the check of session and out, so
// a foreign object gets EKX_NOT_SUPPORTED even without a session.
Kx::Result SmartViewLibrary::CreateChild(void*, IKxObject* object, uint32_t*, IKxObject** out,
                                         IKxStorageSession* session)
{
    if (!object)
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid type, format;
        Kx::CheckResult(object->GetFormat(&format));
        Kx::CheckResult(object->GetType(&type));
        if (type != Kx::Smart::kTypeSmartContainer || format != Kx::Smart::kFormatSmartView)
            return Kx::EKX_NOT_SUPPORTED;
        if (!session || !out)
            return Kx::EKX_INVALID_POINTER;
        Kx::Result r = session->AddObject(object, 0);
        if (Kx::Failed(r))
            return r;
        // The child handed out is the very object passed in, with a reference of its own for the
        // caller.
        return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

// Returns the object as the store gives it, with no change of parent id; showing it under a view
// is the work of HandOutUnder.
Kx::Result SmartViewLibrary::SmartGetObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObjectStorage> store;
        Kx::Result r = GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        if (!store)
            return Kx::EKX_INVALID_POINTER;
        return store->GetObject(id, out, nullptr);
    });
}

// Makes a blank object from type and format alone; the two unnamed arguments play no part. Id,
// name and definition are not set here, and InitializeObject is a separate step.
Kx::Result SmartViewLibrary::AllocateObject(Kx::Guid, uint32_t, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObject> made;
        if (type == Kx::Smart::kTypeLibrary && format == Kx::Smart::kFormatLibrary)
            made = static_cast<IKxObject*>(new SmartViewLibrary());
        else if (type == Kx::Smart::kTypeSmartContainer && format == Kx::Smart::kFormatSmartView)
            made = static_cast<IKxObject*>(new SmartView());
        else if (type == Kx::Smart::kTypeSmartContainer && format == Kx::Smart::kFormatSmartFolder)
            made = static_cast<IKxObject*>(new SmartFolder());
        else
            return Kx::EKX_NOT_SUPPORTED;
        // The caller gets its own reference here, as the local pointer gives up its hold on
        // return.
        return made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result SmartViewLibrary::InitializeObject(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    return InitializeChild(object);
}

// Reports failure through CheckResult and not by a returned code, so it has to run inside a Guard,
// as it does in the view-creating methods.
Kx::Result SmartViewLibrary::AddView(IKxObject* view)
{
    CKxPtr<IKxObjectManager> manager;
    Kx::CheckResult(InnerQueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(manager.ResetForOutput())));
    Kx::CheckResult(manager->AddObject(nullptr, view, 0));
    return Kx::KX_OK;
}

// The fallback is used for a null name or a null buffer. A name that is present but empty is kept
// as an empty name.
Kx::Result SmartViewLibrary::NameView(IKxObject* view, IKxString* name, const char16_t* fallback)
{
    const char16_t* text = name ? name->GetBuffer() : nullptr;
    return view->SetName(text ? text : fallback);
}

// The view must already carry its id, name and definition property. Initialization comes first, so
// a view that fails it is never added. That failure is returned, while one from AddView arrives
// through CheckResult; callers therefore test the result and also stay inside a Guard.
Kx::Result SmartViewLibrary::AdoptView(IKxObject* view)
{
    Kx::Result r = InitializeChild(view);
    if (Kx::Failed(r))
        return r;
    return AddView(view);
}

// The whole key list becomes the definition, but id and default name come from its first key.
// Lists that begin alike therefore share an id within this library.
Kx::Result SmartViewLibrary::CreateGroupingView(IKxPropIdList* keys, IKxString* name)
{
    if (!keys || keys->GetCount() == 0)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::PropKey k;
        Kx::Result r = keys->GetAt(0, &k);
        if (Kx::Failed(r))
            return r;
        CKxPtr<SmartView> view(new SmartView());
        r = view->SetOid(Kx::Smart::GroupingViewId(OwnId(), k));
        if (Kx::Failed(r))
            return r;
        if (name) {
            // With a name object given, the engine is not asked; if its buffer is null the view's
            // name is empty.
            r = NameView(view, name, u"");
        } else {
            CKxPtr<IKxEngineAccess> engine;
            r = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
            if (Kx::Failed(r))
                return r;
            if (!engine)
                return Kx::EKX_INVALID_POINTER;
            const Kx::PropDescription* row = nullptr;
            r = engine->GetPropertyDescription(k, &row);
            std::u16string text = u"By ";
            // An unknown property is no error here: the view is still made, under a generic
            // description. Other engine failures stop the creation. A row described as "Artist"
            // gives "By Artist", and a row without description leaves just "By ".
            if (r == Kx::EKX_NOT_FOUND)
                text += kUnknownDescription;
            else if (Kx::Failed(r))
                return r;
            else if (row && row->description)
                text += row->description;
            r = view->SetName(text.c_str());
        }
        if (Kx::Failed(r))
            return r;
        CKxPtr<CKxVariant> value(new CKxVariant());
        r = value->SetPropIdList(keys);
        if (Kx::Failed(r))
            return r;
        r = view->SetProperty(Kx::Smart::kKeyGroupingKeys, value);
        if (Kx::Failed(r))
            return r;
        return AdoptView(view);
    });
}

// The first rule alone determines the id, while the full list is stored as the definition. Rule
// lists that start with the same condition, key and value bytes thus get the same id.
Kx::Result SmartViewLibrary::CreateRuleView(IKxRuleList* rules, IKxString* name)
{
    if (!rules || rules->GetCount() == 0)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        uint32_t condition = 0;
        Kx::PropKey k;
        CKxPtr<IKxVariant> value;
        Kx::CheckResult(rules->GetRule(0, &condition, &k, value.ResetForOutput()));
        // A rule may come without a value; an empty variant takes its place, because the variant
        // is needed below to carry the definition.
        if (!value)
            value = static_cast<IKxVariant*>(new CKxVariant());
        CKxPtr<SmartView> view(new SmartView());
        // Must run before value is refilled with the rule list record, since the id hashes the
        // bytes value holds at this moment.
        Kx::Result r = view->SetOid(Kx::Smart::RuleViewId(OwnId(), condition, k, value));
        if (Kx::Failed(r))
            return r;
        r = NameView(view, name, u"Rule-based smart view");
        if (Kx::Failed(r))
            return r;
        r = value->SetObjectRecord(Kx::Smart::kRecordNumber, Kx::Smart::kRuleRecordId, rules);
        if (Kx::Failed(r))
            return r;
        r = view->SetProperty(Kx::Smart::kKeyRules, value);
        if (Kx::Failed(r))
            return r;
        return AdoptView(view);
    });
}

// Accepts 1 to 65535 days; zero is refused. The stored period is a day count and not a date, so
// the threshold can move with the clock.
Kx::Result SmartViewLibrary::CreateRecentItemsView(uint16_t days, IKxString* name)
{
    if (days == 0)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<SmartView> view(new SmartView());
        Kx::Result r = view->SetOid(Kx::Smart::RecentItemsViewId(OwnId(), days));
        if (Kx::Failed(r))
            return r;
        r = NameView(view, name, u"Recent items smart view");
        if (Kx::Failed(r))
            return r;
        CKxPtr<CKxVariant> value(new CKxVariant());
        r = value->SetUInt16(days);
        if (Kx::Failed(r))
            return r;
        r = view->SetProperty(Kx::Smart::kKeyPeriodDays, value);
        if (Kx::Failed(r))
            return r;
        return AdoptView(view);
    });
}

Kx::Result SmartViewLibrary::CreateSpecialView(Kx::Guid kind, IKxString* name)
{
    // Answers its failures as codes: it is public, so no exception may
    // leave it.
    return Kx::Guard([&] {
        // The kind is stored as given, without comparing it with the known kinds, and the same
        // GUID goes into the view's id.
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetGuid(kind));
        CKxPtr<SmartView> view(new SmartView());
        Kx::CheckResult(view->SetOid(Kx::Smart::SpecialViewId(OwnId(), kind)));
        Kx::CheckResult(NameView(view, name, u"Special case smart view"));
        Kx::CheckResult(view->SetProperty(Kx::Smart::kKeySpecialKind, value));
        Kx::CheckResult(AdoptView(view));
        return Kx::KX_OK;
    });
}

// A null or unlisted kind succeeds and creates nothing. Views are added one by one, so a failure
// midway leaves the earlier ones in the library.
Kx::Result SmartViewLibrary::CreateDefaultViews(const Kx::Guid* kind)
{
    if (!kind)
        return Kx::KX_OK;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
        // Refills the one shared list for each view; without the Clear, the keys of the previous
        // view would stay in front and determine the next id. Failures leave through CheckResult
        // to the enclosing Guard.
        auto grouping = [&](std::initializer_list<Kx::PropKey> list) {
            Kx::CheckResult(keys->Clear());
            for (const Kx::PropKey& k : list)
                Kx::CheckResult(keys->Add(k));
            Kx::CheckResult(CreateGroupingView(keys, nullptr));
        };
        using namespace Kx::Smart;
        // The two lists start with artist and genre, which keeps their ids apart although both
        // contain artist and album.
        if (*kind == kKindAudio) {
            grouping({kKeyMediaArtist, kKeyMediaAlbum});
            grouping({kKeyMediaGenre, kKeyMediaArtist, kKeyMediaAlbum});
            Kx::CheckResult(CreateRecentItemsView(kDefaultRecentDays, nullptr));
        } else if (*kind == kKindImage) {
            grouping({kKeyImageDateOriginal});
            grouping({kKeyMediaTag});
            Kx::CheckResult(CreateRecentItemsView(kDefaultRecentDays, nullptr));
        } else if (*kind == kKindMessage) {
            // Here the content kind itself serves as the special kind, so it becomes both the
            // definition and part of the view's id.
            Kx::CheckResult(CreateSpecialView(kKindMessage, nullptr));
        } else if (*kind == kKindMediaLibrary) {
            grouping({kKeyCreatedTime});
        }
        return Kx::KX_OK;
    });
}
