#include "KxiTunesPlaylist.h"

#include "KxAddObjectHandler.h"
#include "KxAddObjectsHandler.h"
#include "KxDatabaseLookup.h"
#include "KxGenObject.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesMultiMediaLibrary.h"

#include <QFileInfo>

using namespace Kx::ITunes;
using Kx::FileSystem::JoinPath;
using Kx::FileSystem::TextProperty;
using Kx::FileSystem::Utf16;

namespace {

// The attribute bit that lets a playlist take adds.
constexpr uint32_t kAttrWritable = 2;

// A file the engine does not know yet, as the multimedia library's add by
// reference takes it.
Kx::Result PendingFile(const QString& path, CKxPtr<IKxObject>& out)
{
    const QFileInfo info(path);
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    Kx::CheckResult(object->SetClass(Kx::kClassItem));
    Kx::CheckResult(object->SetType(MediaKindOf(ExtensionOf(path).toLower())));
    Kx::FileSystem::SetTextProperty(object, kKeyFilePath, info.path());
    Kx::FileSystem::SetTextProperty(object, kKeyFileName, info.fileName());
    return object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out.ResetForOutput()));
}

} // namespace

Kx::Result CKxiTunesPlaylist::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kPlaylistTypeId));
        Kx::CheckResult(SupportedObjects.Clear());
        for (const Kx::Guid& type : {kAudioMediaClassId, kVideoMediaClassId})
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
        // A file is listed once in a playlist here: a second add of it is
        // answered as already there.
        SetAllowDuplicates(false);
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxiTunesPlaylist::OwnPersistentId(Kx::Guid* out)
{
    CKxPtr<IKxVariant> stored;
    const Kx::Result r = GetProperty(kKeyPlaylistPersistentId, stored.ResetForOutput());
    if (Kx::Succeeded(r))
        return stored && Kx::Succeeded(stored->GetGuid(out)) ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
    if (r != Kx::EKX_PROP_ID_NOT_FOUND)
        return r;
    // The engine keeps no property of this set in its records: a playlist
    // read back from them (a later session, an object let go of the cache)
    // finds its persistent id in the key text recorded for its id instead.
    QString key;
    const Kx::Result recorded = GetObjectMapValue(OwnObjectId(), &key);
    if (Kx::Failed(recorded))
        return r;
    QString digits = key;
    digits.remove(u'{').remove(u'}').remove(u'-');
    const Kx::Guid value = Kx::Guid::FromHex(digits.toStdString());
    // A key of another form is none of a persistent id (the null value is
    // one: the id 0000000000000000).
    if (PersistentIdKey(value) != key)
        return r;
    *out = value;
    return Kx::KX_OK;
}

Kx::Result CKxiTunesPlaylist::LoadExternalReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid own;
        Kx::Result r = OwnPersistentId(&own);
        if (Kx::Failed(r))
            return r;
        // Unchanged since the listing, the library file is not parsed again.
        std::shared_ptr<const LibraryContent> read;
        r = ReadLibraryContentOfFile(&read);
        if (Kx::Failed(r))
            return r;
        const LibraryContent& content = *read;

        for (const Playlist& playlist : content.playlists) {
            // Only a valid id names this playlist: the listing leaves out one
            // that is none, though its leading digits read as the same value.
            if (!IsPersistentId(playlist.persistentId) || PersistentIdValue(playlist.persistentId) != own)
                continue;
            CKxPtr<CKxObjectList> pending(new CKxObjectList());
            for (const QString& path : PlaylistMemberPaths(content, playlist)) {
                // An item whose track has no file, or whose file is gone,
                // or that is no media file, is no member.
                if (path.isEmpty() || !QFileInfo(path).isFile() || MediaKindOf(ExtensionOf(path)).IsNull())
                    continue;
                // Only a member the library definitely lacks is taken into
                // it: a look-up that failed (the database busy past its
                // wait, or closing) fails the reading.
                Kx::Guid id;
                if (!Kx::Db::KeyIsFree(FindObjectByKey(Utf16(path), &id))) {
                    Kx::CheckResult(list->Add(id));
                    continue;
                }
                CKxPtr<IKxObject> file;
                Kx::CheckResult(PendingFile(path, file));
                Kx::CheckResult(pending->Add(file));
            }
            if (pending->GetCount() == 0)
                return Kx::KX_OK;
            CKxPtr<IKxObject> library;
            r = FindReferencedObject(kiTunesMultimediaLibraryId, library.ResetForOutput());
            if (Kx::Failed(r) || !library)
                return Kx::Failed(r) ? r : Kx::EKX_NOT_FOUND;
            CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(nullptr));
            return handler->AddObjects(library, pending, kAddByReference, list, nullptr);
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxiTunesPlaylist::AddToLibrary(CKxOperItem* item, IKxStorageSession* session)
{
    CKxPtr<IKxObject> library;
    if (Kx::Failed(FindReferencedObject(kiTunesMultimediaLibraryId, library.ResetForOutput())) || !library)
        return Kx::KX_OK; // no library to add to: the reference alone is recorded
    IKxObject* source = item->Object();
    // The library takes the file where it lies. A source that is no file on
    // this PC (a phone's item) would be copied into iTunes' import folder,
    // which makes no object to refer to until iTunes has imported it.
    QString folder, name;
    if (!TextProperty(source, kKeyFilePath, &folder) || !TextProperty(source, kKeyFileName, &name) || name.isEmpty() ||
        !QFileInfo(JoinPath(folder, name)).isFile())
        return Kx::EKX_NOT_SUPPORTED;
    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
    Kx::Guid id;
    const Kx::Result r = handler->AddObject(library, source, kAddByReference, &id);
    if (Kx::Failed(r))
        return r;
    if (!id.IsNull())
        item->SetObjectId(id);
    return Kx::KX_OK;
}

Kx::Result CKxiTunesPlaylist::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        // Smart and special playlists are iTunes' own to fill.
        if (HeaderFormat() != kAbstractPlaylistFormatId)
            return Kx::EKX_NOT_SUPPORTED;
        if (item->Kind() == Kx::kOperAdd) {
            IKxObject* source = item->Object();
            if (!source)
                return Kx::EKX_INVALID_PARAMETER;
            uint32_t attributes = 0;
            if (Kx::Succeeded(GetAttributes(&attributes)) && !(attributes & kAttrWritable))
                return Kx::EKX_NO_PERMISSION;
            Kx::Guid type;
            if (Kx::Failed(source->GetType(&type)) || (type != kAudioMediaClassId && type != kVideoMediaClassId))
                return Kx::EKX_NOT_SUPPORTED;
            const Kx::Result added = AddToLibrary(item, session);
            if (Kx::Failed(added))
                return added;
        }
        return CKxVirtualContainer::ApplyOperation(handle, item, session);
    });
}
