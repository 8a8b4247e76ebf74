/*
 * Builds the part of the object tree that shows the local databases for contacts, calendar,
 * messages, bookmarks and notes. A service creates its storage, the storage creates its built-in
 * libraries, and AllocateObject makes the empty objects for the other entries. One static table
 * ties each kind to its ids and types, and most choices start from the PimKind found there, so an
 * object's type and format must be set before it is initialized. New children are initialized
 * first and handed to the session last. Adds, copies and moves are passed on to
 * ApplyContainerOperation and ApplyStorageOperation.
 */
#include "KxDatabaseServices.h"

#include "KxEngineAccess.h"
#include "KxHeaderIds.h"
#include "KxListItf.h"
#include "KxPropInfoLists.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"
#include "KxTreeIds.h"
#include "KxVariant.h"
#include "KxVirtualContainer.h"

namespace Kx::Tree {

const std::vector<PimServiceRow>& PimServices()
{
    // Built on the first call and kept until the program ends, so references and row pointers
    // given out stay valid. The lookups below return the first match, so ids and types must be
    // unique across rows. A new kind needs a row here and also its cases in the switches on
    // PimKind.
    static const std::vector<PimServiceRow> rows = {
        {PimKind::Contacts, kContactServiceId, kTypeContactService, u"MyContacts", kContactStorageId,
         kTypeContactStorage, u"Contact storage"},
        {PimKind::Calendar, kCalendarServiceId, kTypeCalendarService, u"MyCalendar", kCalendarStorageId,
         kTypeCalendarStorage, u"Calendar storage"},
        {PimKind::Messages, kMessageServiceId, kTypeMessageService, u"MyMessages", kMessageStorageId,
         kTypeMessageStorage, u"Message storage"},
        {PimKind::Bookmarks, kBookmarkServiceId, kTypeBookmarkService, u"MyBookmarks", kBookmarkStorageId,
         kTypeBookmarkStorage, u"Bookmark storage"},
        {PimKind::Notes, kNoteServiceId, kTypeNoteService, u"MyNotes", kNoteStorageId, kTypeNoteStorage,
         u"Note storage"},
    };
    return rows;
}

// The result points into the static table and must not be freed. It is null for an id that belongs
// to none of the services.
const PimServiceRow* PimServiceById(const Guid& serviceId)
{
    for (const PimServiceRow& row : PimServices()) {
        if (row.serviceId == serviceId)
            return &row;
    }
    return nullptr;
}

// Used where only the store is at hand: StorageKindOf passes the owner id the store reports. An
// unknown id gives PimKind::None, which callers treat as a kind without special rules and not as
// an error.
PimKind PimKindOfStorageId(const Guid& storageId)
{
    for (const PimServiceRow& row : PimServices()) {
        if (row.storageId == storageId)
            return row.kind;
    }
    return PimKind::None;
}

// CKxDatabaseStorage::Kind uses this lookup, so a storage whose type has not been set yet counts
// as PimKind::None.
PimKind PimKindOfStorageType(const Guid& storageType)
{
    for (const PimServiceRow& row : PimServices()) {
        if (row.storageType == storageType)
            return row.kind;
    }
    return PimKind::None;
}

std::vector<FixedLibrary> FixedLibrariesOf(PimKind kind)
{
    // The ids are constants, which lets LoadChildren recognise a library the session already knows
    // and not create it twice. Messages and bookmarks have no fixed library; their folders and
    // items sit directly under the storage.
    switch (kind) {
    case PimKind::Contacts:
        return {{u"Contacts", kContactsLibraryId, kFormatContactLibrary},
                {u"Groups", kGroupsLibraryId, kFormatGroupLibrary}};
    case PimKind::Calendar:
        return {{u"Calendar", kCalendarLibraryId, kFormatCalendarLibrary}};
    case PimKind::Notes:
        return {{u"Notes", kNotesLibraryId, kFormatNotesLibrary}};
    default:
        return {};
    }
}

std::vector<SupportedKind> SupportedKindsOf(PimKind kind, bool isStorage, const Guid& containerType,
                                            const Guid& containerFormat)
{
    const Guid null;
    // For a storage the container's type and format are not looked at. Messages and bookmarks give
    // the same answer for the storage and for a folder in it, so their folders can be nested. An
    // empty list means that no kind is registered for that container.
    switch (kind) {
    case PimKind::Contacts:
        if (isStorage)
            return {{kClassContainer, kTypeLibrary, kFormatContactLibrary},
                    {kClassContainer, kTypeLibrary, kFormatGroupLibrary}};
        if (containerFormat == kFormatContactLibrary)
            return {{kClassItem, kTypeContact, kFormatAbstract}};
        if (containerFormat == kFormatGroupLibrary)
            return {{kClassContainer, kTypeContactGroup, kFormatAbstract}};
        return {};
    case PimKind::Calendar:
        if (isStorage)
            return {{kClassContainer, kTypeLibrary, kFormatCalendarLibrary}};
        // Appointments are listed once per format, because appointment, event and birthday share
        // one type and differ only in format.
        if (containerFormat == kFormatCalendarLibrary)
            return {{kClassItem, kTypeAppointment, kFormatAppointment},
                    {kClassItem, kTypeAppointment, kFormatEvent},
                    {kClassItem, kTypeAppointment, kFormatBirthday},
                    {kClassItem, kTypeTodo, kFormatTask}};
        return {};
    case PimKind::Messages:
        return {{kClassContainer, kTypeFolder, null},
                {kClassItem, kTypeMessage, kFormatFidSms},
                {kClassItem, kTypeMessage, kFormatFidMms}};
    case PimKind::Bookmarks:
        return {{kClassContainer, kTypeFolder, null}, {kClassItem, kTypeBookmark, null}, {kClassItem, kTypeFeed, null}};
    case PimKind::Notes:
        if (isStorage)
            return {{kClassContainer, kTypeLibrary, kFormatNotesLibrary}};
        // Notes have two levels: the library takes folders and notes, a folder takes notes only,
        // so note folders are not offered inside each other. A folder is recognised by type and
        // format together; one with another format gets no kinds.
        if (containerFormat == kFormatNotesLibrary)
            return {{kClassContainer, kTypeFolder, kFormatAbstract}, {kClassItem, kTypeNote, kFormatAbstract}};
        if (containerType == kTypeFolder && containerFormat == kFormatAbstract)
            return {{kClassItem, kTypeNote, kFormatAbstract}};
        return {};
    case PimKind::None:
        break;
    }
    return {};
}

std::u16string CutNoteName(const std::u16string& name)
{
    // A name of exactly kNoteNameLimit characters stays whole. One character more gives the first
    // kNoteNameLimit characters plus three dots, so the result may be up to three characters
    // longer than the limit.
    if (name.size() <= kNoteNameLimit)
        return name;
    size_t cut = kNoteNameLimit;
    // Never leave the first half of a surrogate pair without its second.
    const char16_t last = name[cut - 1];
    // 0xD800 to 0xDBFF are the first halves in UTF-16. For example, U+1F600 is stored as D83D
    // DE00; if D83D lands on the last kept place, it is dropped as well and the cut is one
    // character shorter.
    if (last >= 0xD800 && last <= 0xDBFF)
        --cut;
    return name.substr(0, cut) + u"...";
}

// Finds the registered plug-ins that match type, format and category and adds each one as a child
// of owner. Missing engine access or a failed search fails the whole call, while a single plug-in
// that cannot be loaded or initialized is skipped and the others still appear.
Result AddPluginChildren(IKxObject* owner, const Guid& category, const Guid& type, const Guid& format,
                         IKxStorageSession* session)
{
    if (!owner || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxEngineAccess> engine;
        CheckResult(owner->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())));
        if (!engine)
            return EKX_NOT_FOUND;
        CKxPtr<IKxObjectInternal> parent;
        CheckResult(owner->QueryInterface(IID_IKxObjectInternal, reinterpret_cast<void**>(parent.ResetForOutput())));
        CKxPtr<IKxGuidList> ids;
        CheckResult(engine->GetPluginIds(type, format, category, 0, ids.ResetForOutput()));
        const uint32_t count = ids ? ids->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Guid classId;
            // The plug-in's class id is also what the session is asked about, so a plug-in it
            // already knows is not loaded a second time.
            if (Failed(ids->GetAt(i, &classId)) || session->IsKnownObject(classId))
                continue;
            CKxPtr<IKxObject> plugin;
            if (Failed(engine->LoadPluginObject(classId, plugin.ResetForOutput())) || !plugin)
                continue;
            // The owner is put into the plug-in's interface map first, so it can already be found
            // there when the plug-in is initialized as a child.
            if (Failed(plugin->SetInterface(IID_IKxDeviceAccess, owner)) || Failed(parent->InitializeChild(plugin)))
                continue;
            IgnoreResult(session->AddObject(plugin, 0)); // a plug-in that cannot be listed is left out
        }
        return KX_OK;
    });
}

} // namespace Kx::Tree

using namespace Kx::Tree;

// ---- service ----------------------------------------------------------------

Kx::Result CKxDatabaseService::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // One class serves all the services: the object's own id picks the row, and with it which
        // storage is created. An id outside the table is not supported.
        const PimServiceRow* row = PimServiceById(HeaderOid());
        if (!row)
            return Kx::EKX_NOT_SUPPORTED;
        Kx::Result result = Kx::KX_OK;
        // The storage has a fixed id, so a repeated load finds it known, creates nothing and goes
        // straight on to the plug-ins with KX_OK.
        if (!session->IsKnownObject(row->storageId)) {
            CKxPtr<CKxDatabaseStorage> storage(new CKxDatabaseStorage());
            Kx::CheckResult(storage->SetOid(row->storageId));
            Kx::CheckResult(storage->SetClass(Kx::kClassStorage));
            // The type must be set before InitializeChild, because the storage derives its kind
            // from it when it registers its supported kinds, descriptions and default library.
            // Without it the kind would be PimKind::None and none of these would be registered.
            Kx::CheckResult(storage->SetType(row->storageType));
            Kx::CheckResult(storage->SetFormat(kFormatLocalDatabase));
            Kx::CheckResult(storage->SetName(row->storageName));
            CKxPtr<IKxObject> object(static_cast<IKxObject*>(storage.Get()));
            result = InitializeChild(object);
            if (Kx::Succeeded(result))
                result = session->AddObject(object, 0);
        }
        // Storage plug-ins registered for this service on the computer; they
        // do not change the answer.
        Kx::IgnoreResult(AddPluginChildren(static_cast<IKxObject*>(this), Kx::Plugin::kCategoryStorage, kTypeComputer,
                                           row->serviceType, session));
        return result;
    });
}

// ---- container ----------------------------------------------------------------

Kx::Result CKxDatabaseContainer::Initialize()
{
    const Kx::Result r = CKxContainerObjectImpl::Initialize();
    if (Kx::Succeeded(r)) {
        // A container added with children brings them along, and one child
        // that fails does not stop the others.
        CopyChildrenOnAdd = true;
        ContinueOnChildError = true;
    }
    return r;
}

Kx::Result CKxDatabaseContainer::LoadChildren(uint32_t, IKxStorageSession*)
{
    // The stored children come from the storage's cache.
    return Kx::KX_OK;
}

Kx::Result CKxDatabaseContainer::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    // The container passes itself as the destination, since its format and the storage it lives in
    // decide what it takes.
    return ApplyContainerOperation(static_cast<IKxObject*>(this), item, session);
}

Kx::Result CKxDatabaseContainer::AddSupportedKind(const SupportedKind& kind)
{
    // Gives the storage a way to register kinds on a container; RegisterSupportedKinds calls it
    // once for each entry of SupportedKindsOf.
    return CreateGenObject(kind.cls, kind.type, kind.format);
}

// ---- storage ----------------------------------------------------------------

PimKind CKxDatabaseStorage::Kind()
{
    // Worked out from the current type on each call and not kept, so it is right as soon as the
    // type is set.
    return PimKindOfStorageType(Kx::TypeOf(static_cast<IKxObject*>(this)));
}

Kx::Result CKxDatabaseStorage::Initialize()
{
    // The database keeps its resource file and stamps creation and
    // modification times; these storages keep no change log.
    SetStampCreationTimes(true);
    SetKeepChangeLog(false);
    // The two switches above are set first, so they already hold while the base class initializes.
    const Kx::Result r = CKxStorageObjectImpl::Initialize();
    if (Kx::Failed(r))
        return r;
    return Kx::Guard([&]() -> Kx::Result {
        CopyChildrenOnAdd = true;
        ContinueOnChildError = true;
        Kx::CheckResult(RegisterOwnKinds());
        Kx::CheckResult(RegisterDescriptions());
        // Stays null for messages, bookmarks and notes, and then no default library property is
        // written. Contacts has two fixed libraries, and the one for contacts, not the one for
        // groups, is the default.
        Kx::Guid library;
        if (Kind() == PimKind::Contacts)
            library = kContactsLibraryId;
        else if (Kind() == PimKind::Calendar)
            library = kCalendarLibraryId;
        if (!library.IsNull()) {
            CKxPtr<CKxVariant> value(new CKxVariant());
            Kx::CheckResult(value->SetGuid(library));
            Kx::CheckResult(SetPropertyImpl(kKeyDefaultLibrary, value, Kx::kPropFlagsPublic));
        }
        // Returns the base class's own success code, which need not be KX_OK.
        return r;
    });
}

Kx::Result CKxDatabaseStorage::RegisterOwnKinds()
{
    // The two null ids stand for the container's type and format, which SupportedKindsOf does not
    // use when asked about a storage.
    for (const SupportedKind& kind : SupportedKindsOf(Kind(), true, Kx::Guid(), Kx::Guid()))
        Kx::CheckResult(CreateGenObject(kind.cls, kind.type, kind.format));
    return Kx::KX_OK;
}

Kx::Result CKxDatabaseStorage::RegisterSupportedKinds(CKxDatabaseContainer* container)
{
    if (!container)
        return Kx::EKX_INVALID_POINTER;
    Kx::Guid format;
    // The container's type and format must be set before this call, as LoadChildren and
    // AllocateObject do. For example, a container with kFormatContactLibrary in the contact
    // storage gets one kind, the contact item; with its format still null it would get none.
    Kx::CheckResult(container->GetFormat(&format));
    for (const SupportedKind& kind : SupportedKindsOf(Kind(), false, Kx::TypeOf(static_cast<IKxObject*>(container)),
                                                      format))
        Kx::CheckResult(container->AddSupportedKind(kind));
    return Kx::KX_OK;
}

Kx::Result CKxDatabaseStorage::RegisterDescriptions()
{
    // Both pointers may stay null. A storage without engine access or parser engine still
    // initializes; it just lacks the property lists that come from parsers.
    CKxPtr<IKxEngineAccess> engine;
    CKxPtr<IParserEngine> parser;
    if (Kx::Succeeded(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()))) && engine)
        Kx::IgnoreResult(engine->GetParserEngine(parser.ResetForOutput())); // without one, no parser lists
    // type, format of the kind; the parser format whose list describes it.
    const auto fromParser = [&](const Kx::Guid& type, const Kx::Guid& format, const Kx::Guid& parserFormat) {
        // Answers with success on purpose: the result goes to CheckResult or back to Initialize,
        // where a failure would stop the whole storage from initializing.
        if (!parser)
            return Kx::KX_OK;
        CKxPtr<IKxPropInfoList> list;
        if (Kx::Failed(parser->GetPropInfoList(parserFormat, list.ResetForOutput())) || !list)
            return Kx::KX_OK; // no list for that format: the kind keeps none
        return SetPropInfoList(type, format, list);
    };
    const auto builtIn = [&](const Kx::Guid& type, IKxPropInfoList* list) {
        // Built-in lists are registered under the null format, so they are tied to the type and
        // not to one format of it.
        return SetPropInfoList(type, Kx::Guid(), list);
    };
    switch (Kind()) {
    case PimKind::Contacts:
        // The kind's format and the parser's format differ here: contacts are stored as
        // kFormatAbstract, but their properties are described by the list for kFormatVcf. Groups
        // work the same way with kFormatVContactGroup.
        Kx::CheckResult(fromParser(kTypeContact, kFormatAbstract, kFormatVcf));
        return fromParser(kTypeContactGroup, kFormatAbstract, kFormatVContactGroup);
    case PimKind::Calendar:
        // Each of the three formats has a parser list of its own, so the same id serves as the
        // kind's format and as the parser's.
        for (const Kx::Guid& format : {kFormatAppointment, kFormatEvent, kFormatBirthday})
            Kx::CheckResult(fromParser(kTypeAppointment, format, format));
        return fromParser(kTypeTodo, kFormatTask, kFormatTask);
    case PimKind::Messages:
        Kx::CheckResult(builtIn(kTypeFolder, CKxPtr<CKxPropInfoFolder>(new CKxPropInfoFolder())));
        // The list for kFormatFidSms is registered for the message type under the null format. No
        // separate list is requested for kFormatFidMms.
        return fromParser(kTypeMessage, Kx::Guid(), kFormatFidSms);
    case PimKind::Bookmarks:
        return builtIn(kTypeFolder, CKxPtr<CKxPropInfoFolder>(new CKxPropInfoFolder()));
    case PimKind::Notes:
        Kx::CheckResult(builtIn(kTypeFolder, CKxPtr<CKxPropInfoFolder>(new CKxPropInfoFolder())));
        return builtIn(kTypeNote, CKxPtr<CKxPropInfoNote>(new CKxPropInfoNote()));
    case PimKind::None:
        break;
    }
    return Kx::KX_OK;
}

Kx::Result CKxDatabaseStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid sid = HeaderOid();
        // Creates the libraries that belong to the kind unless the session knows them already, for
        // instance from an earlier load. Kinds without fixed libraries skip the loop.
        for (const FixedLibrary& fixed : FixedLibrariesOf(Kind())) {
            if (session->IsKnownObject(fixed.id))
                continue;
            CKxPtr<CKxDatabaseContainer> container(new CKxDatabaseContainer());
            CKxPtr<IKxObject> object(static_cast<IKxObject*>(container.Get()));
            Kx::CheckResult(object->SetOid(fixed.id));
            Kx::CheckResult(object->SetClass(Kx::kClassContainer));
            Kx::CheckResult(object->SetType(kTypeLibrary));
            Kx::CheckResult(object->SetFormat(fixed.format));
            Kx::CheckResult(object->SetName(fixed.name));
            Kx::CheckResult(object->SetAttributes(kFixedLibraryAttributes));
            // The order matters: id, class, type and format come first, then the child is
            // initialized, then its kinds are registered from that type and format. The session
            // receives it last, when it is complete.
            Kx::CheckResult(InitializeChild(object));
            Kx::CheckResult(RegisterSupportedKinds(container));
            Kx::CheckResult(session->AddObject(object, 0));
        }
        if (Kind() == PimKind::Messages) {
            // The id of the views library is derived from the storage's id by XOR with a fixed
            // mask, byte by byte, so it is the same on every load. A byte 0x5A with mask byte 0x0F
            // gives 0x55. No id is set on the library below, so the library has to end up with
            // this same id for the test to recognise it next time.
            Kx::Guid viewsId = sid;
            for (size_t i = 0; i < viewsId.bytes.size(); ++i)
                viewsId.bytes[i] ^= kMessageViewsMask.bytes[i];
            if (!session->IsKnownObject(viewsId)) {
                CKxPtr<SmartViewLibrary> library(new SmartViewLibrary());
                Kx::CheckResult(InitializeChild(static_cast<IKxObject*>(library.Get())));
                // The default views are made for the message type before the library is added, so
                // the session gets it already filled.
                Kx::CheckResult(library->CreateDefaultViews(&kTypeMessage));
                Kx::CheckResult(session->AddObject(static_cast<IKxObject*>(library.Get()), 0));
            }
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxDatabaseStorage::AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format,
                                              IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        // Tested before the class, because contact groups are registered as containers and would
        // otherwise become a plain CKxDatabaseContainer.
        if (type == kTypeContactGroup) {
            // The temporary pointer takes a second reference, and Detach hands that one to the
            // caller, while group keeps its own for the call below. *out is filled before the
            // object is initialized, so it can be set even when the result is a failure.
            CKxPtr<IKxObject> group(static_cast<IKxObject*>(new CKxContactGroup()));
            *out = CKxPtr<IKxObject>(group).Detach();
            return InitializeChild(group);
        }
        if (cls == Kx::kClassContainer) {
            // The message storage's smart-view library read back from the
            // database is the library again, not a plain container.
            if (type == kTypeLibrary && Kind() == PimKind::Messages) {
                CKxPtr<SmartViewLibrary> library(new SmartViewLibrary());
                CKxPtr<IKxObject> object(static_cast<IKxObject*>(library.Get()));
                Kx::CheckResult(object->SetOid(oid));
                *out = CKxPtr<IKxObject>(object).Detach();
                return Kx::KX_OK;
            }
            CKxPtr<CKxDatabaseContainer> container(new CKxDatabaseContainer());
            CKxPtr<IKxObject> object(static_cast<IKxObject*>(container.Get()));
            *out = CKxPtr<IKxObject>(object).Detach();
            // Type and format go in before InitializeChild, and RegisterSupportedKinds comes last
            // because it reads both to choose the kinds this container takes.
            Kx::CheckResult(object->SetType(type));
            Kx::CheckResult(object->SetFormat(format));
            Kx::CheckResult(InitializeChild(object));
            return RegisterSupportedKinds(container);
        }
        // Every class other than container ends here as an item.
        CKxPtr<IKxObject> item(static_cast<IKxObject*>(new CKxDatabaseItem()));
        *out = CKxPtr<IKxObject>(item).Detach();
        // The type has to be known before the item is initialized: CKxDatabaseItem::Initialize
        // looks at it to decide whether the object needs a thumbnail.
        Kx::CheckResult(item->SetType(type));
        Kx::CheckResult(item->SetFormat(format));
        return InitializeChild(item);
    });
}

Kx::Result CKxDatabaseStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    // Only the kind is passed on, not the storage object, since the rules directly under a storage
    // depend on nothing else of it.
    return ApplyStorageOperation(Kind(), item, session);
}

// ---- item ----------------------------------------------------------------

Kx::Result CKxDatabaseItem::Initialize()
{
    const Kx::Result r = CKxContentObjectImplT<CKxEngineObject<IKxObject>>::Initialize();
    if (Kx::Failed(r))
        return r;
    // A contact gets its thumbnail resource entry as soon as it is initialized, and the result of
    // adding it becomes the result of the whole call. Other types get no entry here, and neither
    // does a contact whose type is set afterwards.
    if (Kx::TypeOf(static_cast<IKxObject*>(this)) == kTypeContact)
        return AddResourceItem(kResourceThumbnail, nullptr, false);
    return r;
}
