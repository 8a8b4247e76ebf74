/*
 * Runs the storage of one media kind, with nearly every choice hanging on the storage's own object
 * id. Initialize turns that id into registered property descriptions and, through the engine's
 * parsers, into descriptions for the media types of its row in kKinds. LoadChildren keeps what the
 * session knows and adds the built-in libraries that are missing. ApplyOperation sorts client
 * changes into custom libraries added, updates accepted and children deleted, while AllocateObject
 * makes empty objects of the right class for stored records. The id must therefore be set before
 * Initialize, and the files of deleted media go through the common file repository.
 */
#include "KxMultiMediaStorage.h"

#include "KxCommonFileRepository.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaLibrary.h"
#include "KxMultiMediaPropInfo.h"
#include "KxMusicPlaylists.h"
#include "KxPhotoAlbums.h"
#include "KxPlaylist.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"

#include <QFile>

using namespace Kx::MultiMedia;

namespace {

// What a storage kind holds: its media types (the memories storage holds
// images and videos) and its built-in media library.
struct StorageKind {
    Kx::Guid id;
    // A kind with one media type leaves the second entry a null id, so a loop over the pair has to
    // skip null ids, as Initialize does.
    Kx::Guid mediaTypes[2];
    Kx::Guid libraryId;
    Kx::Guid libraryFormat;
    const char16_t* libraryName;
    // True for the music and image kinds, which have one media type each; LoadChildren hands only
    // mediaTypes[0] to the smart views.
    bool smartViews;
};

// One row for each storage id with children of its own. An id without a row still initializes, but
// gets no parser descriptions and lists nothing.
constexpr StorageKind kKinds[] = {
    {kMusicStorageId, {kTypeAudio, {}}, kMusicLibraryId, kFormatMusicLibrary, u"Music library", true},
    {kVideoStorageId, {kTypeVideo, {}}, kVideoLibraryId, kFormatVideoLibrary, u"Video library", false},
    {kImageStorageId, {kTypeImage, {}}, kImageLibraryId, kFormatImageLibrary, u"Image library", true},
    {kMemoriesStorageId, {kTypeImage, kTypeVideo}, kMemoriesLibraryId, kFormatMemoriesLibrary, u"MemoriesLibrary",
     false},
};

// The result points into the constant table, so it stays valid and nobody frees it. Null means an
// id without a row, and callers have to test for it.
const StorageKind* KindOf(const Kx::Guid& sid)
{
    for (const StorageKind& kind : kKinds) {
        if (kind.id == sid)
            return &kind;
    }
    return nullptr;
}

// These four formats share the class CKxMultiMediaLibrary. The playlist and album library formats
// are left out because AllocateObject makes other classes for them.
bool IsMediaLibraryFormat(const Kx::Guid& format)
{
    return format == kFormatMusicLibrary || format == kFormatVideoLibrary || format == kFormatImageLibrary
           || format == kFormatMemoriesLibrary;
}

// Two type ids count as libraries here, so both are kept away from the file deletion in
// DeleteStoredChild. AddCustomLibrary is narrower and takes kTypeMediaLibrary alone.
bool IsLibraryType(const Kx::Guid& type) { return type == kTypeLibrary || type == kTypeMediaLibrary; }

// Gives every list class the same pointer type, so that lists of different classes fit the one
// column of the rows in RegisterDescriptions.
template <class List>
CKxPtr<IKxPropInfoList> Descriptions()
{
    return CKxPtr<IKxPropInfoList>(new List());
}

} // namespace

// Collects the rows for the given id first and registers them in one place at the end. For an id
// that matches no branch both collections stay empty and nothing is registered.
void CKxMultiMediaStorage::RegisterDescriptions(const Kx::Guid& sid)
{
    struct Row {
        Kx::Guid type, format;
        CKxPtr<IKxPropInfoList> list;
    };
    std::vector<Row> rows;
    // Each entry is a class with a type and a format, handed to CreateGenObject below. For music,
    // video and images these are containers, for memories they are single images and videos.
    std::vector<std::pair<uint32_t, std::pair<Kx::Guid, Kx::Guid>>> supported;
    if (sid == kMusicStorageId) {
        rows = {{kTypeMediaLibrary, kFormatMusicLibrary, Descriptions<CKxPropInfoLibraryMusic>()},
                {kTypeMediaLibrary, kFormatPlaylistLibrary, Descriptions<CKxPropInfoLibraryPlaylist>()},
                {kTypeAudio, {}, Descriptions<CKxPropInfoMediaFile>()},
                {kTypePlaylist, {}, Descriptions<CKxPropInfoPlaylist>()},
                {kTypePlaylist, kFormatM3u, Descriptions<CKxPropInfoFSPlaylist>()},
                {kTypePlaylist, kFormatWpl, Descriptions<CKxPropInfoFSPlaylist>()}};
        supported = {{Kx::kClassContainer, {kTypeMediaLibrary, kFormatMusicLibrary}},
                     {Kx::kClassContainer, {kTypeMediaLibrary, kFormatPlaylistLibrary}}};
    } else if (sid == kVideoStorageId || sid == kImageStorageId) {
        // Video and image storages differ only in these ids. For the image storage, media becomes
        // kTypeImage, library kFormatImageLibrary and the album format kFormatImageAlbum.
        const bool video = sid == kVideoStorageId;
        const Kx::Guid media = video ? kTypeVideo : kTypeImage;
        const Kx::Guid library = video ? kFormatVideoLibrary : kFormatImageLibrary;
        rows = {{kTypeLibrary, kFormatAlbumLibrary, Descriptions<CKxPropInfoLibraryAlbum>()},
                {kTypeMediaLibrary, library, Descriptions<CKxPropInfoMediaLibrary>()},
                {media, {}, Descriptions<CKxPropInfoMediaFile>()},
                {kTypeAlbum, video ? kFormatVideoAlbum : kFormatImageAlbum, Descriptions<CKxPropInfoAlbum>()}};
        supported = {{Kx::kClassContainer, {kTypeMediaLibrary, library}},
                     {Kx::kClassContainer, {kTypeMediaLibrary, kFormatAlbumLibrary}}};
    } else if (sid == kMemoriesStorageId) {
        rows = {{kTypeLibrary, kFormatAlbumLibrary, Descriptions<CKxPropInfoLibraryAlbum>()},
                {kTypeMediaLibrary, kFormatMemoriesLibrary, Descriptions<CKxPropInfoLibraryMyMemories>()},
                {kTypeImage, {}, Descriptions<CKxPropInfoMediaFile>()},
                {kTypeVideo, {}, Descriptions<CKxPropInfoMediaFile>()},
                {kTypeAlbum, kFormatAbstract, Descriptions<CKxPropInfoAlbum>()}};
        supported = {{Kx::kClassItem, {kTypeImage, {}}}, {Kx::kClassItem, {kTypeVideo, {}}}};
    }
    // A list that cannot be registered leaves its objects with the common
    // descriptions; the storage works on.
    for (Row& row : rows)
        Kx::IgnoreResult(SetPropInfoList(row.type, row.format, row.list));
    // Unlike the lists above, a failure here is not ignored: it ends the registration and with it
    // Initialize.
    for (const auto& [cls, ids] : supported)
        Kx::CheckResult(CreateGenObject(cls, ids.first, ids.second));
}

// Order matters: the base comes up first, then the storage's own descriptions, then those of the
// parsers. An engine that cannot be reached fails the call, whereas a missing parser engine does
// not.
Kx::Result CKxMultiMediaStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result base = CKxStorageObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        const Kx::Guid sid = Kx::FileSystem::OidOfObject(this);
        RegisterDescriptions(sid);
        CKxPtr<IKxEngineAccess> engine;
        const Kx::Result found = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
        if (Kx::Failed(found))
            return found;
        CKxPtr<IParserEngine> parsers;
        // At this point found is a success code, so returning it reports a storage that is up
        // without parser descriptions.
        if (!engine || Kx::Failed(engine->GetParserEngine(parsers.ResetForOutput())) || !parsers)
            return found; // without parsers only the storage's own descriptions stand
        if (const StorageKind* kind = KindOf(sid)) {
            // Music registers for one type, since its second entry is null; memories registers
            // twice, for images and for videos.
            for (const Kx::Guid& type : kind->mediaTypes) {
                if (!type.IsNull())
                    RegisterParserDescriptions(parsers, type);
            }
        }
        return Kx::KX_OK;
    });
}

// Id, format and name are set before InitializeChild, so the library already has its identity when
// it comes up. The session receives it last, so a library that failed on the way is never listed.
Kx::Result CKxMultiMediaStorage::AddLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name,
                                            IKxStorageSession* session)
{
    CKxPtr<CKxMultiMediaLibrary> library(new CKxMultiMediaLibrary());
    Kx::CheckResult(library->SetOid(id));
    Kx::CheckResult(library->SetFormat(format));
    Kx::CheckResult(library->SetName(name));
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(library.Get()));
    Kx::CheckResult(InitializeChild(object));
    return session->AddObject(object, 0);
}

// The playlist library of the music storage, the album library of the
// others, made on the first listing that misses it.
Kx::Result CKxMultiMediaStorage::AddCollectionLibrary(const Kx::Guid& sid, IKxStorageSession* session)
{
    CKxPtr<IKxObject> object;
    if (sid == kMusicStorageId) {
        if (session->IsKnownObject(kPlaylistLibraryId))
            return Kx::KX_OK;
        // No id is set here because CKxMusicPlaylists gives itself kPlaylistLibraryId in its own
        // Initialize. CKxPhotoAlbums serves three storages and has to be told its id before
        // InitializeChild.
        object = CKxPtr<IKxObject>(static_cast<IKxObject*>(new CKxMusicPlaylists()));
    } else {
        // The last choice also takes any id that is neither video nor image. LoadChildren calls
        // this only for ids in kKinds, so in practice that is the memories storage.
        const Kx::Guid id = sid == kVideoStorageId   ? kVideoAlbumLibraryId
                            : sid == kImageStorageId ? kImageAlbumLibraryId
                                                     : kMemoriesAlbumLibraryId;
        if (session->IsKnownObject(id))
            return Kx::KX_OK;
        object = CKxPtr<IKxObject>(static_cast<IKxObject*>(new CKxPhotoAlbums()));
        Kx::CheckResult(object->SetOid(id));
    }
    Kx::CheckResult(InitializeChild(object));
    return session->AddObject(object, 0);
}

// The default views are made only after the library is initialized, and the library joins the
// session only once they exist, so a listing never shows it half filled. The kind passed in is a
// media type, not a storage id.
Kx::Result CKxMultiMediaStorage::AddSmartViews(const Kx::Guid& kind, IKxStorageSession* session)
{
    CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(views.Get()));
    Kx::CheckResult(InitializeChild(object));
    Kx::CheckResult(views->CreateDefaultViews(&kind));
    return session->AddObject(object, 0);
}

// Works in two passes: first everything already known is marked as seen, then each built-in
// library the session lacks is made. A failure in the second pass stops the listing at that
// library.
Kx::Result CKxMultiMediaStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid sid = Kx::FileSystem::OidOfObject(this);
        const StorageKind* kind = KindOf(sid);
        if (!kind)
            return Kx::KX_OK; // a storage of no known kind has no children of its own
        // Every library the storage already holds stays: the custom ones
        // live until a client deletes them, and a refresh drops the
        // children it does not see.
        const uint32_t known = session->GetKnownCount();
        // An id that cannot be read is passed over. Without this loop a custom library would
        // vanish on the next refresh, because nothing below asks for it by id.
        for (uint32_t i = 0; i < known; ++i) {
            Kx::Guid id;
            if (Kx::Succeeded(session->GetKnownId(i, &id)))
                (void)session->IsKnownObject(id); // marks it seen; it is known by definition
        }
        Kx::Result r = Kx::KX_OK;
        // On a repeated listing the library is already known, so no second object with the same id
        // is made.
        if (!session->IsKnownObject(kind->libraryId)) {
            r = AddLibrary(kind->libraryId, kind->libraryFormat, kind->libraryName, session);
            if (Kx::Failed(r))
                return r;
        }
        r = AddCollectionLibrary(sid, session);
        if (Kx::Failed(r))
            return r;
        if (kind->smartViews && !session->IsKnownObject(Kx::Smart::LibraryId(sid)))
            r = AddSmartViews(kind->mediaTypes[0], session);
        return r;
    });
}

// Makes a new library from the client's object instead of taking that object in. The copy goes
// back through the item, with its new id as the target.
Kx::Result CKxMultiMediaStorage::AddCustomLibrary(CKxOperItem* item)
{
    IKxObject* given = item->Object();
    if (!given)
        return Kx::EKX_INVALID_PARAMETER;
    if (Kx::FileSystem::TypeOfObject(given) != kTypeMediaLibrary)
        return Kx::EKX_NOT_SUPPORTED;
    // The name is only tested for being there, so that a nameless library is refused before
    // anything is made.
    CKxPtr<IKxString> name;
    if (Kx::Failed(given->GetName(name.ResetForOutput())) || !name)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<CKxMultiMediaLibrary> library(new CKxMultiMediaLibrary());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(library.Get()));
    Kx::CheckResult(object->CopyFrom(given));
    // Must follow CopyFrom, which would otherwise leave the copy with whatever id came from the
    // client's object. The random id lets the same object be added twice as two libraries.
    Kx::CheckResult(object->SetOid(Kx::FileSystem::NewRandomId()));
    Kx::CheckResult(InitializeChild(object));
    uint32_t attributes = 0;
    if (Kx::Failed(object->GetAttributes(&attributes)))
        attributes = 0;
    // The deletable bit is what DeleteStoredChild looks for; without it the client could not
    // remove its own library again. Bits already set are kept by the OR.
    Kx::CheckResult(object->SetAttributes(attributes | kAttrWritable | kAttrDeletable));
    Kx::CheckResult(item->HoldReplacement(object));
    item->SetTargetId(Kx::FileSystem::OidOfObject(object));
    return Kx::KX_OK;
}

// Answers whether the child may go and, for a media file, removes the file as well. For a library
// nothing on the disk is touched.
Kx::Result CKxMultiMediaStorage::DeleteStoredChild(const Kx::Guid& id)
{
    CKxPtr<IKxObject> child;
    const Kx::Result found = GetObject(id, child.ResetForOutput());
    if (Kx::Failed(found))
        return found;
    if (!child)
        return Kx::EKX_NOT_FOUND;
    if (IsLibraryType(Kx::FileSystem::TypeOfObject(child))) {
        uint32_t attributes = 0;
        // Attributes that cannot be read count as 0, which has no deletable bit, so doubt ends in
        // a refusal and not in a deletion.
        if (Kx::Failed(child->GetAttributes(&attributes)))
            attributes = 0;
        return (attributes & kAttrDeletable) ? Kx::KX_OK : Kx::EKX_NO_PERMISSION;
    }
    // Any other child is a media file: its file goes from the disk. A file
    // already gone is no failure; one that cannot be removed is, so that
    // the client does not take the file for gone.
    QString path;
    // A child without a recorded path has no file to remove, so the request is refused and not
    // reported as done.
    if (Kx::Failed(GetObjectMapValue(id, &path)) || path.isEmpty())
        return Kx::EKX_NOT_SUPPORTED;
    CKxPtr<IKxCommonFileRepository> repository;
    Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
    if (!repository)
        return Kx::EKX_NOT_INITIALIZED;
    const Kx::Result removed = repository->DeleteFile(path);
    if (removed == Kx::EKX_FILE_NOT_FOUND)
        return Kx::KX_OK;
    if (Kx::Failed(removed))
        Kx::Logger()
            .AppendText("MultiMediaStorage: file not removed:")
            .AppendText(QFile::encodeName(path).constData())
            .AppendHex(static_cast<uint32_t>(removed));
    return removed;
}

// Runs the handlers inside one Guard, since they use CheckResult without a Guard of their own. The
// update case checks that an object is there and changes nothing.
Kx::Result CKxMultiMediaStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd:
            return AddCustomLibrary(item);
        case Kx::kOperUpdate:
            return item->Object() ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER;
        case Kx::kOperDelete:
            return DeleteStoredChild(item->ObjectId());
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}

// Picks the class from type and format. The object is held by a local pointer, and QueryInterface
// gives the caller a reference of its own before that pointer goes. On refusal the output stays
// null.
Kx::Result CKxMultiMediaStorage::AllocateObject(Kx::Guid oid, uint32_t, Kx::Guid type, Kx::Guid format,
                                                IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        // Tested before the library branch, which refuses every format it does not name.
        if (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat) {
            CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
            return views->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (IsLibraryType(type)) {
            if (IsMediaLibraryFormat(format)) {
                CKxPtr<CKxMultiMediaLibrary> library(new CKxMultiMediaLibrary());
                return library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            }
            if (format == kFormatPlaylistLibrary) {
                CKxPtr<CKxMusicPlaylists> playlists(new CKxMusicPlaylists());
                return playlists->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            }
            if (format == kFormatAlbumLibrary) {
                CKxPtr<CKxPhotoAlbums> albums(new CKxPhotoAlbums());
                return albums->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            }
            return Kx::EKX_NOT_SUPPORTED;
        }
        if (type == kTypeAudio || type == kTypeVideo || type == kTypeImage || type == kTypeFile)
            return MakeFileObject(oid, out);
        if (type == kTypeAlbum) {
            // These are the same three album formats that RegisterDescriptions gives descriptions
            // to: image, video and, for memories, abstract.
            if (format != kFormatImageAlbum && format != kFormatVideoAlbum && format != kFormatAbstract)
                return Kx::EKX_NOT_SUPPORTED;
            CKxPtr<CKxAlbum> album(new CKxAlbum());
            return album->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kTypePlaylist) {
            // A playlist without a recorded path is one of the database only.
            CKxPtr<CKxPlaylist> playlist(new CKxPlaylist());
            QString path;
            // The path comes from the record kept under the object id. When the look-up fails, the
            // playlist is still made, only without a file path.
            if (Kx::Succeeded(GetObjectMapValue(oid, &path)))
                playlist->SetFilePath(path);
            return playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        return Kx::EKX_NOT_SUPPORTED;
    });
}
