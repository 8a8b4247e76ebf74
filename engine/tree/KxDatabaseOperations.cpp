// The add, copy and move hooks of the personal-information storages and
// their containers: whether an object may go where it is sent, and the
// name, format, attribute bits and id it gets there. The framework writes
// the database afterwards.

#include "KxDatabaseServices.h"

#include "KxHeaderIds.h"
#include "KxListItf.h"
#include "KxObjectStorageItf.h"
#include "KxPropertyItf.h"
#include "KxResStream.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxTreeIds.h"
#include "KxVariant.h"

#include <vector>

namespace Kx::Tree {

namespace {

// Resources of the object being added are read as the commit reads them.
constexpr uint8_t kReadScope = 1;

// Reads a text property of the object's own list; absent (or not text):
// false.
bool ReadText(IKxObject* object, const PropKey& key, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    if (Failed(object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) || !value)
        return false;
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text)
        return false;
    // A string object without a buffer counts as an empty text that was read, so the answer is
    // still true. This is the one place that writes *out; after false the caller still has the
    // value it passed in.
    const char16_t* buffer = text->GetBuffer();
    *out = buffer ? std::u16string(buffer, text->GetLength()) : std::u16string();
    return true;
}

// Presence alone counts here, whatever the variant holds. A name that is not text therefore passes
// this test and still fails ReadText. A lookup that succeeds but gives no variant counts as
// absent.
bool HasProperty(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    return Succeeded(object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) && value;
}

CKxPtr<IKxVariant> TextValue(const std::u16string& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    CheckResult(value->SetText(text.c_str()));
    return CKxPtr<IKxVariant>(value.Get());
}

// "Folder name" becomes "Object name" when the object has no name;
// neither: Kx::EKX_INVALID_PARAMETER.
Result NameFromFolderName(IKxObject* object)
{
    // A name already set wins, and the folder name is then not even read. This is why a folder
    // with both may keep two different texts.
    if (HasProperty(object, kKeyObjectName))
        return KX_OK;
    std::u16string folder;
    if (!ReadText(object, kKeyFolderName, &folder))
        return EKX_INVALID_PARAMETER;
    return object->SetPropertyImpl(kKeyObjectName, TextValue(folder), kPropFlagsPublic);
}

// A note's name and text complete each other; the name is cut to its
// limit.
Result NameNote(IKxObject* object)
{
    // With a name only, the name is copied into the text. With a text only, the whole text first
    // becomes the name and is then cut below. A note with neither is refused. Just the name is
    // shortened; the text keeps its full length.
    std::u16string text;
    std::u16string name;
    if (!ReadText(object, kKeyNoteText, &text)) {
        if (!ReadText(object, kKeyObjectName, &name))
            return EKX_INVALID_PARAMETER;
        CheckResult(object->SetPropertyImpl(kKeyNoteText, TextValue(name), kPropFlagsPublic));
        text = name;
    }
    if (!HasProperty(object, kKeyObjectName))
        CheckResult(object->SetPropertyImpl(kKeyObjectName, TextValue(text), kPropFlagsPublic));
    // A name that is present but is not text cannot be cut. It stays as it is, and that is no
    // failure.
    if (!ReadText(object, kKeyObjectName, &name))
        return KX_OK;
    const std::u16string cut = CutNoteName(name);
    // The property is written again only if the cut changed something, so a short name costs no
    // second write.
    if (cut == name)
        return KX_OK;
    return object->SetPropertyImpl(kKeyObjectName, TextValue(cut), kPropFlagsPublic);
}

// The kind of the storage the container lives in, from the store in its
// interface map.
Result StorageKindOf(IKxObject* container, PimKind* kind)
{
    CKxPtr<IKxObjectStorage> store;
    Result r = container->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput()));
    if (Failed(r))
        return r;
    if (!store)
        return EKX_NOT_FOUND;
    Guid sid, owner, ownerType;
    // The second id is the one looked up in the service table; the other two are fetched because
    // GetIds gives all three. An owner outside the table yields PimKind::None with KX_OK, and
    // ContainerTakes then refuses nothing.
    r = store->GetIds(&sid, &owner, &ownerType);
    if (Failed(r))
        return r;
    *kind = PimKindOfStorageId(owner);
    return KX_OK;
}

bool OneOf(const Guid& id, std::initializer_list<Guid> ids)
{
    for (const Guid& candidate : ids) {
        if (candidate == id)
            return true;
    }
    return false;
}

// Whether a container of the kind and format takes an object of the type
// (copy, move and add alike).
bool ContainerTakes(PimKind kind, const Guid& containerFormat, const Guid& type)
{
    // Contacts and calendar decide by the container's format, messages and bookmarks by the
    // object's type alone. For example, a contact group sent to the contact library is refused,
    // while the group library takes it and refuses a single contact. Notes and PimKind::None
    // accept every type here.
    switch (kind) {
    case PimKind::Contacts:
        if (containerFormat == kFormatContactLibrary)
            return type == kTypeContact;
        if (containerFormat == kFormatGroupLibrary)
            return type == kTypeContactGroup;
        // Containers other than the two libraries are not restricted. A contact group is one of
        // them, since its add gives it kFormatAbstract.
        return true;
    case PimKind::Calendar:
        if (containerFormat == kFormatCalendarLibrary)
            return OneOf(type, {kTypeAppointment, kTypeTodo});
        return true;
    case PimKind::Messages:
        return OneOf(type, {kTypeFolder, kTypeMessage});
    case PimKind::Bookmarks:
        return OneOf(type, {kTypeFolder, kTypeBookmark, kTypeFeed});
    default:
        return true;
    }
}

Result SetResultId(CKxOperItem* item, const Guid& id)
{
    item->SetTargetId(id);
    return KX_OK;
}

Result ContainerAdd(IKxObject* container, CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* object = item->Object();
    if (!object)
        return EKX_INVALID_POINTER;
    uint32_t cls = 0;
    Guid type, containerFormat;
    CheckResult(object->GetClass(&cls));
    CheckResult(object->GetType(&type));
    CheckResult(container->GetFormat(&containerFormat));
    PimKind kind = PimKind::None;
    Result result = StorageKindOf(container, &kind);
    // If the storage kind cannot be found, the type and name checks are skipped but the format,
    // attributes and id are still set. The failure stays in result, which keeps the name and
    // resource steps from running, and is returned at the end.
    if (Succeeded(result)) {
        if (!ContainerTakes(kind, containerFormat, type))
            return EKX_NOT_SUPPORTED;
        switch (kind) {
        case PimKind::Contacts:
            if (!HasProperty(object, kKeyObjectName))
                return EKX_INVALID_PARAMETER;
            // Whatever format the object came with is replaced, for contacts and groups alike. The
            // storage registers its kinds and descriptions under kFormatAbstract, so the stored
            // object has to carry it.
            CheckResult(object->SetFormat(kFormatAbstract));
            break;
        case PimKind::Messages:
            // This test comes before NameFromFolderName, so a message folder that has just a
            // folder name is refused here and does not get its name from it.
            if (!HasProperty(object, kKeyObjectName))
                return EKX_INVALID_PARAMETER;
            break;
        case PimKind::Notes:
            // A note is completed from its own name or text. A folder must bring its folder name;
            // an object name alone, which NameFromFolderName would accept further down, is not
            // enough in a note storage.
            if (type == kTypeNote)
                CheckResult(NameNote(object));
            else if (type == kTypeFolder && !HasProperty(object, kKeyFolderName))
                return EKX_INVALID_PARAMETER;
            break;
        default:
            break;
        }
    }
    Guid format;
    // Only an item without a format gets the abstract one. A message that arrives as kFormatFidSms
    // keeps that format.
    if (cls == kClassItem && Succeeded(object->GetFormat(&format)) && format.IsNull())
        CheckResult(object->SetFormat(kFormatAbstract));
    // The id is made before the resources are copied because they are filed under it. The item
    // gets the same id below, which keeps the object and its resources together.
    const Guid newId = NewGuid();
    uint32_t bits = 0;
    CheckResult(object->GetAttributes(&bits));
    if (cls == kClassContainer) {
        // A container that brings bits keeps them and gains kAddedContainerBits; one with 0 gets
        // the default set instead. Items differ: any nonzero bits are left alone, and just 0 is
        // replaced.
        CheckResult(object->SetAttributes(bits ? (bits | kAddedContainerBits) : kDefaultContainerAttributes));
        if (Succeeded(result))
            result = NameFromFolderName(object);
    } else if (bits == 0) {
        CheckResult(object->SetAttributes(kDefaultItemAttributes));
    }
    if (Succeeded(result))
        result = CopyResourcesIntoSession(object, session, newId);
    // The id is given also when the name or the resources failed.
    IgnoreResult(SetResultId(item, newId)); // always succeeds
    return result;
}

Result ContainerCopyOrMove(IKxObject* container, CKxOperItem* item, IKxStorageSession* session)
{
    // The object already exists, so it is looked up in the session by its id and not taken from
    // item->Object() as an add does.
    CKxPtr<IKxObject> source;
    CheckResult(session->GetObject(item->ObjectId(), source.ResetForOutput(), nullptr));
    if (!source)
        return EKX_NOT_FOUND;
    PimKind kind = PimKind::None;
    CheckResult(StorageKindOf(container, &kind));
    Guid type, containerFormat;
    CheckResult(source->GetType(&type));
    CheckResult(container->GetFormat(&containerFormat));
    if (!ContainerTakes(kind, containerFormat, type))
        return EKX_NOT_SUPPORTED;
    // A copy will exist beside its source and needs an id of its own. For a move no target id is
    // set here.
    if (item->Kind() == kOperCopy)
        item->SetTargetId(NewGuid());
    return KX_OK;
}

Result StorageAdd(PimKind kind, CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* object = item->Object();
    if (!object)
        return EKX_INVALID_POINTER;
    uint32_t cls = 0;
    Guid type, format;
    CheckResult(object->GetClass(&cls));
    CheckResult(object->GetType(&type));
    CheckResult(object->GetFormat(&format));
    // Directly under a storage, contacts and calendar take a library of the right format and
    // nothing else; a single contact or appointment has to go into a library. Messages and
    // bookmarks take folders and items side by side. Notes have no type check at this level.
    switch (kind) {
    case PimKind::Contacts:
        if (type != kTypeLibrary || format != kFormatContactLibrary)
            return EKX_NOT_SUPPORTED;
        break;
    case PimKind::Calendar:
        if (type != kTypeLibrary || format != kFormatCalendarLibrary)
            return EKX_NOT_SUPPORTED;
        break;
    case PimKind::Messages:
        if (!OneOf(type, {kTypeFolder, kTypeMessage}))
            return EKX_NOT_SUPPORTED;
        break;
    case PimKind::Bookmarks:
        if (!OneOf(type, {kTypeFolder, kTypeBookmark, kTypeFeed}))
            return EKX_NOT_SUPPORTED;
        break;
    default:
        break;
    }
    // In these two storages the object name itself is required. The check runs before
    // NameFromFolderName, so a folder name cannot stand in for it.
    if ((kind == PimKind::Contacts || kind == PimKind::Messages) && !HasProperty(object, kKeyObjectName))
        return EKX_INVALID_PARAMETER;
    if (kind == PimKind::Notes && cls == kClassItem)
        CheckResult(NameNote(object));
    // Here the format is set whatever the item had before, while ContainerAdd fills it in only
    // when it is null.
    if (cls == kClassItem)
        CheckResult(object->SetFormat(kFormatAbstract));
    const Guid newId = NewGuid();
    Result result = KX_OK;
    if (cls == kClassContainer)
        result = NameFromFolderName(object);
    if (Succeeded(result))
        result = CopyResourcesIntoSession(object, session, newId);
    IgnoreResult(SetResultId(item, newId)); // always succeeds
    // The type decides, not the class, and the bits the object came with are replaced, not merged
    // as in ContainerAdd.
    const bool folderLike = type == kTypeLibrary || type == kTypeFolder;
    CheckResult(object->SetAttributes(folderLike ? kDefaultContainerAttributes : kDefaultItemAttributes));
    return result;
}

} // namespace

Result ApplyContainerOperation(IKxObject* container, CKxOperItem* item, IKxStorageSession* session)
{
    if (!container || !item || !session)
        return EKX_INVALID_POINTER;
    // The helpers rely on CheckResult for their failures, so they have to run inside Guard.
    // Operations other than add, copy and move need nothing from this hook and pass with KX_OK.
    return Guard([&]() -> Result {
        switch (item->Kind()) {
        case kOperAdd:
            return ContainerAdd(container, item, session);
        case kOperCopy:
        case kOperMove:
            return ContainerCopyOrMove(container, item, session);
        default:
            return KX_OK;
        }
    });
}

Result ApplyStorageOperation(PimKind kind, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        switch (item->Kind()) {
        case kOperAdd:
            return StorageAdd(kind, item, session);
        case kOperCopy:
        case kOperMove:
            // Only the message storage lets objects be copied or moved directly under it. For the
            // other kinds the target must be a container, which goes through
            // ApplyContainerOperation.
            if (kind != PimKind::Messages)
                return EKX_NOT_SUPPORTED;
            if (item->Kind() == kOperCopy)
                item->SetTargetId(NewGuid());
            return KX_OK;
        default:
            return KX_OK;
        }
    });
}

// Reads each resource of the object whole into memory and adds it to the session under newId,
// keeping the resource's own id. A resource that cannot be opened or read is passed over and the
// loop goes on with the next.
Result CopyResourcesIntoSession(IKxObject* object, IKxStorageSession* session, const Guid& newId)
{
    if (!object || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxResourceManager> manager;
        CheckResult(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput())));
        CKxPtr<IKxGuidList> ids;
        const Result listed = manager->GetResourceIds(ids.ResetForOutput(), 1);
        // An object that never had a resource has no list to give: there is
        // nothing to copy, which is no failure of the add.
        if (listed == EKX_NOT_FOUND)
            return KX_OK;
        CheckResult(listed);
        Result last = KX_OK;
        const uint32_t count = ids ? ids->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Guid id;
            // The content resource is left out of this copy, as is an entry whose id cannot be
            // read.
            if (Failed(ids->GetAt(i, &id)) || id == kResourceContent)
                continue;
            CKxPtr<IKxPropertyList> properties;
            // The property list is optional. Releasing the pointer after a failure makes sure it
            // is null, so the resource is still copied through the plain AddResource call below.
            if (Failed(manager->GetResourceInfo(id, properties.ResetForOutput(), kReadScope)))
                properties.Release();
            CKxPtr<IKxResStream> stream;
            if (Failed(manager->GetResourceStream(id, 1, stream.ResetForOutput(), kReadScope)) || !stream) {
                last = KX_OK;
                continue;
            }
            uint64_t size = 0;
            Result r = stream->GetSize(&size);
            std::vector<uint8_t> bytes;
            uint32_t read = 0;
            // Tested before the buffer is sized, so an oversized resource allocates nothing. A
            // size equal to the limit still passes.
            if (Succeeded(r) && size > CKxStorageSession::kMaxResourceBytes)
                r = EKX_NOT_ENOUGH_MEMORY;
            if (Succeeded(r)) {
                bytes.resize(static_cast<size_t>(size));
                // Goes in as the number of bytes wanted and is used afterwards as the number
                // stored, so a short read stores just what arrived.
                read = static_cast<uint32_t>(size);
                r = stream->Read(&read, bytes.data(), 0);
            }
            // Closed before r is looked at, so the stream is closed after a failed read too.
            IgnoreResult(stream->Close()); // a read stream: nothing to keep
            if (Failed(r)) {
                last = r;
                continue;
            }
            if (properties) {
                // The copy belongs to a new object, so the URL recorded for the source's resource
                // is not carried over to it.
                IgnoreResult(properties->RemoveValue(kKeyResourceUrl)); // absent is what we want
                last = session->AddResourceWithProperties(newId, id, read, bytes.data(), properties);
            } else {
                last = session->AddResource(newId, id, read, bytes.data(), Guid());
            }
        }
        return last;
    });
}

} // namespace Kx::Tree
