/*
 * Builds the root object of the Zune storage and the objects below it. Initialize sets its
 * identity and registers the property and parser descriptions; LoadChildren puts the libraries of
 * kLibraries and a smart view library into a session; AllocateObject makes an empty object for a
 * given type and format. A library's type and format must therefore agree between kLibraries, the
 * description rows and AllocateObject.
 */
#include "KxZuneStorage.h"

#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxLogger.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"
#include "KxZuneAlbums.h"
#include "KxZuneIds.h"
#include "KxZuneMultiMediaLibrary.h"
#include "KxZunePlaylists.h"
#include "KxZunePropInfo.h"
#include "KxZuneSettings.h"

using namespace Kx::Zune;

namespace {

struct LibraryRow {
    Kx::Guid id;
    Kx::Guid type;
    Kx::Guid format;
    const char16_t* name;
};

// The order matters: AddLibrary picks the class by position, 0 for the media library, 1 for the
// albums and anything else for the playlists. A row moved or added here needs the same change
// there. Two rows share kTypeMediaLibrary, so only the format tells them apart.
constexpr LibraryRow kLibraries[] = {
    {kZuneMediaLibraryId, kTypeMediaLibrary, kFormatGenericLibrary, u"Multimedia Library"},
    {kZuneAlbumLibraryId, kTypeLibrary, kFormatAlbumLibrary, u"Album Library"},
    {kZunePlaylistLibraryId, kTypeMediaLibrary, kFormatPlaylistLibrary, u"Playlist Library"},
};

template <class T>
Kx::Result HandOut(T* made, IKxObject** out)
{
    // Holds the new object during the query, so that a refused interface frees it and a granted
    // one leaves the caller with a reference of its own.
    CKxPtr<T> held(made);
    return held->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

} // namespace

Kx::Result CKxZuneStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // Tested before anything is set, so without the Zune software the storage gets no identity
        // and registers nothing.
        const Kx::Result installed = IsZuneInstalled();
        if (Kx::Failed(installed))
            return installed;
        Kx::CheckResult(SetOid(Kx::FileSystem::kZuneStorageClassId));
        Kx::CheckResult(SetType(kStorageTypeMultimedia));
        Kx::CheckResult(SetFormat(kFormatZuneStorage));
        Kx::CheckResult(SetName(kStorageName));
        const Kx::Result base = CKxStorageObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        const struct {
            Kx::Guid type, format;
            CKxPtr<IKxPropInfoList> list;
        } rows[] = {
            {kTypeMediaLibrary, kFormatGenericLibrary, CKxPtr<IKxPropInfoList>(new CKxPropInfoZuneLibraryGeneric())},
            {kTypeMediaLibrary, kFormatPlaylistLibrary, CKxPtr<IKxPropInfoList>(new CKxPropInfoZuneLibraryPlaylist())},
            {kTypeLibrary, kFormatAlbumLibrary, CKxPtr<IKxPropInfoList>(new CKxPropInfoZuneLibraryAlbum())},
            {kTypePlaylist, kFormatZpl, CKxPtr<IKxPropInfoList>(new CKxPropInfoZunePlaylist())},
            {kTypeAlbum, kFormatImageAlbum, CKxPtr<IKxPropInfoList>(new CKxPropInfoZuneAlbum())},
            {kTypeAlbum, kFormatVideoAlbum, CKxPtr<IKxPropInfoList>(new CKxPropInfoZuneAlbum())},
        };
        for (const auto& row : rows)
            Kx::IgnoreResult(SetPropInfoList(row.type, row.format, row.list)); // objects keep the common rows
        // Unlike the description lists above, a failure here ends the initialization.
        for (const LibraryRow& library : kLibraries)
            Kx::CheckResult(CreateGenObject(Kx::kClassContainer, library.type, library.format));
        CKxPtr<IKxEngineAccess> engine;
        const Kx::Result found = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()));
        if (Kx::Failed(found))
            return found;
        CKxPtr<IParserEngine> parsers;
        if (!engine || Kx::Failed(engine->GetParserEngine(parsers.ResetForOutput())) || !parsers)
            return Kx::KX_OK; // the storage works without the parsers' descriptions
        for (const Kx::Guid& type : {kTypeAudio, kTypeVideo, kTypeImage})
            RegisterParserDescriptions(parsers, type);
        return Kx::KX_OK;
    });
}

// Makes the library of one kLibraries row. It gets its identity and is initialized before it
// enters the session, so a failure on the way lists no half-made library.
Kx::Result CKxZuneStorage::AddLibrary(size_t row, IKxStorageSession* session)
{
    const LibraryRow& r = kLibraries[row];
    CKxPtr<IKxObject> object;
    if (row == 0)
        object = CKxPtr<IKxObject>(static_cast<IKxObject*>(new CKxZuneMultiMediaLibrary()));
    else if (row == 1)
        object = CKxPtr<IKxObject>(static_cast<IKxObject*>(new CKxZuneAlbums()));
    else
        object = CKxPtr<IKxObject>(static_cast<IKxObject*>(new CKxZunePlaylists()));
    Kx::CheckResult(object->SetOid(r.id));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(r.type));
    Kx::CheckResult(object->SetFormat(r.format));
    Kx::CheckResult(object->SetName(r.name));
    Kx::CheckResult(InitializeChild(object));
    return session->AddObject(object, 0);
}

Kx::Result CKxZuneStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = Kx::KX_OK;
        for (size_t row = 0; row < std::size(kLibraries); ++row) {
            // A repeated load adds only the libraries the session does not have yet.
            if (session->IsKnownObject(kLibraries[row].id))
                continue;
            // The inner Guard turns a failure inside AddLibrary into a result, so one library that
            // fails is logged and the next is still tried. Only a cancel ends the loop early.
            r = Kx::Guard([&] { return AddLibrary(row, session); });
            if (r == Kx::EKX_CANCELLED)
                return r;
            if (Kx::Failed(r))
                Kx::Logger().AppendText("Zune: library not listed:").AppendHex(static_cast<uint32_t>(r));
        }
        // The id is derived from the storage's class id, so it can be looked up before the library
        // object is made.
        if (session->IsKnownObject(Kx::Smart::LibraryId(Kx::FileSystem::kZuneStorageClassId)))
            return r;
        CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
        CKxPtr<IKxObject> object(static_cast<IKxObject*>(views.Get()));
        Kx::CheckResult(InitializeChild(object));
        // The views are created before the library is added; if that fails, the smart view library
        // is not listed and the load returns the failure.
        Kx::CheckResult(views->CreateDefaultViews(&kTypeAudio));
        Kx::CheckResult(session->AddObject(object, 0));
        return r;
    });
}

// Accepts an update that carries an object without changing anything here, and refuses every other
// kind of operation.
Kx::Result CKxZuneStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    if (item->Kind() == Kx::kOperUpdate)
        return item->Object() ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER;
    return Kx::EKX_NOT_SUPPORTED;
}

// Libraries are matched by type and format together, media files, playlists and albums by type
// alone. The output is cleared first, so an unsupported pair leaves null there.
Kx::Result CKxZuneStorage::AllocateObject(Kx::Guid oid, uint32_t, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        if (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat)
            return HandOut(new SmartViewLibrary(), out);
        if (type == kTypeMediaLibrary && format == kFormatGenericLibrary)
            return HandOut(new CKxZuneMultiMediaLibrary(), out);
        if (type == kTypeMediaLibrary && format == kFormatPlaylistLibrary)
            return HandOut(new CKxZunePlaylists(), out);
        if (type == kTypeLibrary && format == kFormatAlbumLibrary)
            return HandOut(new CKxZuneAlbums(), out);
        // Media files are made from their id, where the libraries above start out as plain new
        // objects.
        if (type == kTypeAudio || type == kTypeVideo || type == kTypeImage)
            return MakeFileObject(oid, out);
        if (type == kTypePlaylist) {
            QString path;
            // A playlist works on its file, so the path recorded for the id is fetched first; if
            // that look-up fails, no playlist is made.
            Kx::CheckResult(GetObjectMapValue(oid, &path));
            CKxPtr<CKxZunePlaylist> playlist(new CKxZunePlaylist());
            playlist->SetFilePath(path);
            return playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kTypeAlbum)
            return HandOut(new CKxZuneAlbum(), out);
        return Kx::EKX_NOT_SUPPORTED;
    });
}
