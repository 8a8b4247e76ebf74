/*
 * Lists, adds and guards the albums of an album library, and turns a medium added to an album into
 * a reference to an item of a media library. Both classes draw on one table: the library finds its
 * row by its own object id, the album by its header format. An add prepares the operation's item
 * first: the library puts a freshly built album and its id into it, while the album sets the id of
 * a file found or copied and then lets its base class carry on with that item. Update and delete
 * pass through with little more than a check.
 */
#include "KxPhotoAlbums.h"

#include "KxAddObjectHandler.h"
#include "KxDatabaseQueries.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaPropInfo.h"
#include "KxPlaylistFolders.h"
#include "KxPlaylistNames.h"
#include "KxRuleList.h"
#include "KxStorageSession.h"
#include "KxVariant.h"

using namespace Kx::MultiMedia;
using Kx::FileSystem::Utf16;

namespace {

// Attributes of an album made here.
constexpr uint32_t kNewAlbumAttributes = 0x30007;
// Add flag of a copy into the media library: a free file name.
constexpr uint32_t kAddNumbered = 0x2;
// An album of another program's kind, never changed here.
constexpr Kx::Guid kFormatForeignAlbum = Kx::Guid::FromString("{2ba77308-a456-884d-ab2e-37f495c42e6d}");

// One row ties an album library to the format its albums carry and to the media library that
// receives copies of media from elsewhere.
struct AlbumKind {
    Kx::Guid libraryId;
    Kx::Guid albumFormat;
    Kx::Guid mediaLibraryId;
};

// Searched from both ends, by library id and by album format, and the first match wins, so neither
// column may hold a value twice. The memories row uses the abstract format, which elsewhere in
// this file means that an album takes images and videos alike.
constexpr AlbumKind kKinds[] = {
    {kImageAlbumLibraryId, kFormatImageAlbum, kImageLibraryId},
    {kVideoAlbumLibraryId, kFormatVideoAlbum, kVideoLibraryId},
    {kMemoriesAlbumLibraryId, Kx::kFormatAbstract, kMemoriesLibraryId},
};

// Null for an id outside the table, which each caller has to handle. The pointer leads into the
// constant table and is not to be freed.
const AlbumKind* KindOfLibrary(const Kx::Guid& id)
{
    for (const AlbumKind& kind : kKinds) {
        if (kind.libraryId == id)
            return &kind;
    }
    return nullptr;
}

const AlbumKind* KindOfAlbum(const Kx::Guid& format)
{
    for (const AlbumKind& kind : kKinds) {
        if (kind.albumFormat == format)
            return &kind;
    }
    return nullptr;
}

// The test LoadChildren hands to KeepStoredChildren. It accepts the formats of all three kinds,
// not just the one that belongs to the library being listed.
bool IsAlbumFormat(const Kx::Guid& format) { return KindOfAlbum(format) != nullptr; }

// The ids the rules select.
std::vector<Kx::Guid> Select(IKxObject* holder, IKxRuleList* rules)
{
    std::vector<Kx::Guid> out;
    CKxPtr<IKxGuidList> selected;
    // A failed query gives the same empty list as one without matches.
    if (Kx::Failed(Kx::SelectDatabaseObjects(holder, rules, selected.ResetForOutput())) || !selected)
        return out;
    const uint32_t n = selected->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::Guid id;
        // An id that cannot be read is passed over and the remaining ones are still returned.
        if (Kx::Succeeded(selected->GetAt(i, &id)))
            out.push_back(id);
    }
    return out;
}

} // namespace

// ---- the album library ----------------------------------------------------------------------

Kx::Guid CKxPhotoAlbums::AlbumFormatOf(const Kx::Guid& libraryId)
{
    const AlbumKind* kind = KindOfLibrary(libraryId);
    return kind ? kind->albumFormat : Kx::Guid();
}

Kx::Result CKxPhotoAlbums::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetClass(Kx::kClassContainer));
        Kx::CheckResult(SetType(kTypeLibrary));
        Kx::CheckResult(SetFormat(kFormatAlbumLibrary));
        Kx::CheckResult(SetName(u"Album library"));
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        // The object id must be set by now. An id outside the table is no error here: the library
        // still initializes, but AddAlbum later refuses with EKX_NOT_SUPPORTED.
        if (const AlbumKind* kind = KindOfLibrary(OwnObjectId()))
            Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kTypeAlbum, kind->albumFormat));
        // An album taken from elsewhere brings its children; one child that
        // cannot be added does not stop the others.
        CopyChildrenOnAdd = true;
        ContinueOnChildError = true;
        // The base class's own result is returned, so a success code other than KX_OK reaches the
        // caller.
        return base;
    });
}

Kx::Result CKxPhotoAlbums::Uninitialize()
{
    return Kx::Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

Kx::Result CKxPhotoAlbums::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        return KeepStoredChildren(session, IsAlbumFormat);
    });
}

// Relies on ApplyOperation having checked that the item carries an object. Title and kind are
// settled before the album is made, so a refused title creates nothing.
Kx::Result CKxPhotoAlbums::AddAlbum(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    QString title;
    Kx::CheckResult(TitleOfNewChild(source, kTypeAlbum, &title));
    const AlbumKind* kind = KindOfLibrary(OwnObjectId());
    if (!kind)
        return Kx::EKX_NOT_SUPPORTED;
    QString chosen;
    Kx::CheckResult(ResolveTitle(static_cast<IKxObject*>(this), title, item->Flags(), session, &chosen));
    // With "Trip" in use and flag 0x2 the chosen title is "Trip(1)". It is written to the source
    // as well, so the source and the new album carry the same name.
    if (chosen != title) {
        Kx::FileSystem::SetTextProperty(source, Kx::kKeyName, chosen);
        title = chosen;
    }
    CKxPtr<CKxAlbum> album(new CKxAlbum());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(album.Get()));
    Kx::CheckResult(item->HoldReplacement(object));
    const Kx::Guid id = Kx::FileSystem::NewRandomId();
    Kx::CheckResult(object->SetOid(id));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetName(Utf16(title)));
    // Has to come before the album is initialized, because CKxAlbum::Initialize reads this format
    // to decide which media types it takes.
    Kx::CheckResult(object->SetFormat(kind->albumFormat));
    Kx::CheckResult(object->SetAttributes(kNewAlbumAttributes));
    // The item gets the same id as the album object, so both name one album.
    item->SetTargetId(id);
    return InitializeChild(object);
}

// Changes nothing itself. A child that is absent or whose format cannot be read passes; only one
// known to have the foreign format is refused.
Kx::Result CKxPhotoAlbums::CheckChild(CKxOperItem* item)
{
    CKxPtr<IKxObject> child;
    Kx::CheckResult(GetObject(item->ObjectId(), child.ResetForOutput()));
    Kx::Guid format;
    if (child && Kx::Succeeded(child->GetFormat(&format)) && format == kFormatForeignAlbum)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::KX_OK;
}

Kx::Result CKxPhotoAlbums::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd:
            if (!item->Object())
                return Kx::EKX_INVALID_PARAMETER;
            return AddAlbum(item, session);
        case Kx::kOperUpdate:
        case Kx::kOperDelete:
            return CheckChild(item);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}

// ---- one album --------------------------------------------------------------------------------

Kx::Result CKxAlbum::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypeAlbum));
        const Kx::Guid format = HeaderFormat();
        // Two separate tests rather than an either-or: an image album passes the first, a video
        // album the second, and an abstract one both.
        if (format == kFormatImageAlbum || format == Kx::kFormatAbstract)
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeImage, Kx::Guid()));
        if (format == kFormatVideoAlbum || format == Kx::kFormatAbstract)
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeVideo, Kx::Guid()));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxAlbum::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

Kx::Result CKxAlbum::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        // The output was set to null beforehand, so a failure here leaves no stale pointer. Detach
        // hands the reference over to the caller.
        CKxPtr<IKxPropInfoList> list(new CKxPropInfoAlbum());
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

// On success the item's object id names a file of the library, either found or newly copied.
// ApplyOperation needs that before it calls the base class.
Kx::Result CKxAlbum::AddMedium(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Guid format = HeaderFormat();
    const Kx::Guid type = Kx::FileSystem::TypeOfObject(source);
    const bool fits = (format == kFormatImageAlbum && type == kTypeImage)
                      || (format == kFormatVideoAlbum && type == kTypeVideo)
                      || (format == Kx::kFormatAbstract && (type == kTypeImage || type == kTypeVideo));
    const AlbumKind* kind = KindOfAlbum(format);
    // An album whose format is not in the table skips this type check. It can still refer to a
    // file that is found below, but is refused once a copy would be needed, as it has no media
    // library to copy into.
    if (kind && !fits)
        return Kx::EKX_NOT_SUPPORTED;

    // A file of the same name and size that the library holds already is
    // the medium: it is referred to and nothing is copied.
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    QString name;
    // The file name is preferred and the display name is read only when there is none. Either one
    // is compared with the stored file name.
    if (Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name)
        || Kx::FileSystem::TextProperty(source, Kx::kKeyName, &name)) {
        CKxPtr<CKxVariant> value(new CKxVariant(Utf16(name)));
        Kx::CheckResult(rules->AddRule(Kx::kRuleTextEqual, Kx::FileSystem::kKeyFileName, value));
    }
    CKxPtr<IKxVariant> size;
    uint64_t bytes = 0;
    const bool sized = Kx::Succeeded(source->GetPropertyImpl(Kx::FileSystem::kKeyFileSize, size.ResetForOutput(),
                                                             Kx::kPropFlagsPublic))
                       && size && Kx::Succeeded(size->GetUInt64(&bytes));
    if (sized) {
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetUInt64(bytes));
        Kx::CheckResult(rules->AddRule(Kx::kRuleEqual, Kx::FileSystem::kKeyFileSize, value));
    }
    // A name alone does not identify a medium, so a source of unknown size skips the look-up and
    // goes on to the copy. With a size, a.jpg of 700 bytes does not match a stored a.jpg of 500
    // bytes and is copied too.
    if (sized) {
        for (const Kx::Guid& found : Select(static_cast<IKxObject*>(this), rules)) {
            // Only a file the engine records a path for is a copy.
            QString path;
            if (Kx::Succeeded(GetObjectMapValue(found, &path)) && !path.isEmpty()) {
                // The first match with a recorded path wins, and the item now stands for that file
                // instead of the source.
                item->SetObjectId(found);
                return Kx::KX_OK;
            }
        }
    }
    if (!kind)
        return Kx::EKX_NOT_SUPPORTED;
    CKxPtr<IKxObject> library;
    Kx::CheckResult(FindReferencedObject(kind->mediaLibraryId, library.ResetForOutput()));
    if (!library)
        return Kx::EKX_NOT_FOUND;
    // Same name and size were looked for above: a file of the name that is
    // another medium must not stand for this one, so the copy takes a free
    // name ("name(n).ext") rather than be taken for the file already there.
    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
    Kx::Guid id;
    Kx::CheckResult(handler->AddObject(library, source, kAddNumbered, &id));
    // An add that reports success without an id is treated as a failure, so the base class is not
    // given a null id to refer to.
    if (id.IsNull())
        return Kx::EKX_NOT_FOUND;
    item->SetObjectId(id);
    return Kx::KX_OK;
}

Kx::Result CKxAlbum::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        return item->Kind() == Kx::kOperAdd ? AddMedium(item, session) : Kx::KX_OK;
    });
    // A medium that was refused or could not be copied ends the operation here, before the base
    // class sees the item.
    if (Kx::Failed(r))
        return r;
    return CKxVirtualContainer::ApplyOperation(handle, item, session);
}
