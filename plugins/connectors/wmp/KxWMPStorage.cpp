/*
 * Sets up the storage, creates its child libraries and rebuilds stored objects from their type and
 * format. Initialize registers the descriptions first and creates the player last; the resulting
 * link in m_player is then given to each library and playlist made here. LoadChildren makes the
 * libraries a session does not know yet, while AllocateObject makes the same classes again for
 * records already stored. Uninitialize, or failing that the destructor, releases the player.
 */
#include "KxWMPStorage.h"

#include "KxConnectorStorage.h"
#include "KxLogger.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"
#include "KxWMPIds.h"
#include "KxWMPPlayerError.h"
#include "KxWMPPropInfo.h"

using namespace Kx::WMP;

// Covers a storage destroyed without Uninitialize. After Uninitialize m_player is null, so the
// player is not released a second time from here.
CKxWMPStorage::~CKxWMPStorage()
{
    if (m_player)
        m_player->Release();
}

void CKxWMPStorage::RegisterDescriptions()
{
    // A description list that cannot be registered leaves its objects with
    // the common descriptions only; the storage works on.
    Kx::IgnoreResult(SetPropInfoList(kMediaLibraryTypeId, kGenericLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoWMPLibraryGeneric())));
    Kx::IgnoreResult(SetPropInfoList(kMediaLibraryTypeId, kPlaylistLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoWMPLibraryPlaylist())));
    // Media files are registered per type with a default format id, whereas playlists below are
    // registered once for each of their two formats. Each registration gets a list object of its
    // own.
    for (const Kx::Guid& type : {kAudioMediaClassId, kImageMediaClassId, kVideoMediaClassId})
        Kx::IgnoreResult(SetPropInfoList(type, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoWMPMediaFile())));
    for (const Kx::Guid& format : {kM3uPlaylistFormatId, kWplPlaylistFormatId})
        Kx::IgnoreResult(SetPropInfoList(kPlaylistTypeId, format, CKxPtr<IKxPropInfoList>(new CKxPropInfoWMPPlaylist())));
}

void CKxWMPStorage::RegisterParserDescriptions(IKxEngineAccess* access)
{
    // Without a parser engine only the connector's own descriptions stand.
    Kx::Connectors::RegisterParserDescriptions(
        access, {kAudioMediaClassId, kImageMediaClassId, kVideoMediaClassId},
        [&](const Kx::Guid& type, const Kx::Guid& format, IKxPropInfoList* list) {
            Kx::IgnoreResult(SetPropInfoList(type, format, list)); // as the connector's own lists
        });
}

// Two guards are nested: a CheckResult that fails in the inner one becomes the value of r instead
// of leaving the method, so the clean-up after it still runs.
Kx::Result CKxWMPStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The identity is set before the template's Initialize. A failure in these four calls
        // skips the clean-up, as the template has set up nothing yet.
        Kx::CheckResult(SetOid(kWMPStorageId));
        Kx::CheckResult(SetType(kMultimediaStorageTypeId));
        Kx::CheckResult(SetFormat(kWMPStorageFormatId));
        Kx::CheckResult(SetName(u"WMP"));
        // A failure, the template's own included, takes back what the
        // template set up (its registration with the engine, its store and
        // database, which hold this object): a storage the engine drops must
        // leave nothing behind.
        const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
            const Kx::Result base = CKxStorageObjectImpl::Initialize();
            if (Kx::Failed(base))
                return base;
            RegisterDescriptions();
            for (const Kx::Guid& type : {kAudioMediaClassId, kImageMediaClassId, kVideoMediaClassId, kPlaylistTypeId})
                Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
            CKxPtr<IKxEngineAccess> access;
            const Kx::Result found = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
            if (Kx::Failed(found))
                return found;
            RegisterParserDescriptions(access);

            std::shared_ptr<Kx::MediaPlayer::Player> player;
            QString why;
            // The player comes last, so a failure in any earlier step leaves no player to let go.
            // The clean-up below calls only the template's Uninitialize and does not touch
            // m_player; a fallible step added after this one would have to release the link
            // itself.
            const Kx::MediaPlayer::Code created = Kx::MediaPlayer::Player::Create(&player, &why);
            // A success code without a player counts as a failure too, so m_player never wraps a
            // null player.
            if (Kx::MediaPlayer::Failed(created) || !player) {
                Kx::Logger()
                    .AppendText("KxWMP: no media player:")
                    .AppendText(why.toUtf8().constData())
                    .AppendText("->")
                    .AppendHex(static_cast<uint32_t>(created));
                return Kx::EKX_INIT_FAILED;
            }
            m_player = std::make_shared<CKxWMPPlayerLink>(std::move(player));
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            Kx::IgnoreResult(CKxStorageObjectImpl::Uninitialize()); // the first failure is the answer
        return r;
    });
}

// The template is torn down first, while the player still exists. Its result is kept and returned,
// but a failure does not stop the player from being released.
Kx::Result CKxWMPStorage::Uninitialize()
{
    const Kx::Result r = CKxStorageObjectImpl::Uninitialize();
    if (m_player) {
        // Release is called explicitly because reset drops only this storage's share of the link;
        // a child still holding it would otherwise keep the player alive.
        m_player->Release();
        m_player.reset();
    }
    return r;
}

// Must run inside a Guard, as in LoadChildren: a failing setter leaves through CheckResult, while
// a failed query or adoption is returned as a result. Player, id, type, format and name are all in
// place before the library is adopted as a child.
template <class Library>
Kx::Result CKxWMPStorage::MakeLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name,
                                      IKxStorageSession* session)
{
    CKxPtr<Library> library(new Library());
    library->SetPlayer(m_player);
    Kx::CheckResult(library->SetOid(id));
    Kx::CheckResult(library->SetType(kMediaLibraryTypeId));
    Kx::CheckResult(library->SetFormat(format));
    Kx::CheckResult(library->SetName(name));
    CKxPtr<IKxObject> object;
    const Kx::Result r = library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput()));
    return Kx::Failed(r) ? r : Kx::Connectors::AdoptChild(this, object, session);
}

Kx::Result CKxWMPStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!session)
            return Kx::EKX_INVALID_POINTER;
        Kx::Result status = Kx::KX_OK;
        // A library the session already knows is not made again, so a repeated listing leaves it
        // alone and status stays KX_OK.
        if (!session->IsKnownObject(kWMPMediaLibraryId)) {
            status = MakeLibrary<CKxWMPMultiMediaLibrary>(kWMPMediaLibraryId, kGenericLibraryFormatId, u"Media library",
                                                          session);
            // Only a cancel ends the pass here; another failure returned by MakeLibrary still lets
            // the playlist library be tried.
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (!session->IsKnownObject(kWMPPlaylistLibraryId)) {
            status = MakeLibrary<CKxWMPMusicPlaylists>(kWMPPlaylistLibraryId, kPlaylistLibraryFormatId,
                                                       u"Playlist library", session);
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        const Kx::Result views =
            Kx::Connectors::MakeSmartViewLibrary(this, kWMPStorageId, kAudioMediaClassId, session);
        // A failure of the smart views takes precedence; otherwise the status of the library step
        // is the answer.
        return Kx::Failed(views) ? views : status;
    });
}

Kx::Result CKxWMPStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    return Kx::Connectors::ApplyStorageChildOperation(item);
}

// The type picks the class, and for libraries the format as well, since the media and playlist
// libraries share kMediaLibraryTypeId. Objects that use the player get the link again here,
// because a new instance starts without it.
Kx::Result CKxWMPStorage::AllocateObject(Kx::Guid oid, uint32_t, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        *out = nullptr;
        if (type == kMediaLibraryTypeId && format == kGenericLibraryFormatId) {
            CKxPtr<CKxWMPMultiMediaLibrary> library(new CKxWMPMultiMediaLibrary());
            library->SetPlayer(m_player);
            // The query takes the caller's reference and the local pointer drops its own on
            // return. If the query fails, the library goes with that pointer.
            return library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kAudioMediaClassId || type == kImageMediaClassId || type == kVideoMediaClassId) {
            QString path;
            // The path recorded under the id is all a media file is rebuilt from, so a missing one
            // is a failure here, unlike for a playlist below.
            const Kx::Result key = GetObjectMapValue(oid, &path);
            if (Kx::Failed(key))
                return key;
            // The media files are the common file repository's objects; a
            // storage without one cannot rebuild them.
            CKxPtr<IKxCommonFileRepository> repository;
            Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
            if (!repository)
                return Kx::EKX_NOT_INITIALIZED;
            CKxPtr<IKxObject> file;
            // The repository is given only the path, so the stored id is set afterwards. Until
            // Detach the local pointer owns the file: if SetOid fails, the object is dropped and
            // the caller's pointer stays null.
            Kx::CheckResult(repository->NewFileObject(path, file.ResetForOutput()));
            Kx::CheckResult(file->SetOid(oid));
            *out = file.Detach();
            return Kx::KX_OK;
        }
        if (type == kMediaLibraryTypeId && format == kPlaylistLibraryFormatId) {
            CKxPtr<CKxWMPMusicPlaylists> playlists(new CKxWMPMusicPlaylists());
            playlists->SetPlayer(m_player);
            return playlists->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat) {
            // The views library a listing made, rebuilt from the database
            // when the storage is opened again.
            CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
            return views->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        // The format is not checked: M3U and WPL playlists are both rebuilt as CKxWMPPlaylist.
        if (type == kPlaylistTypeId) {
            CKxPtr<CKxWMPPlaylist> playlist(new CKxWMPPlaylist());
            playlist->SetPlayer(m_player);
            const Kx::Result handed = playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            if (Kx::Failed(handed))
                return handed;
            QString path;
            if (Kx::Succeeded(GetObjectMapValue(oid, &path)))
                playlist->SetFilePath(path);
            return Kx::KX_OK; // a playlist without a recorded path keeps an empty one
        }
        // Reached for an unknown type, and also for kMediaLibraryTypeId with a format that is
        // neither the generic nor the playlist one; the caller's pointer is null by then.
        return Kx::EKX_NOT_SUPPORTED;
    });
}

Kx::Result CKxWMPStorage::InitializeObject(IKxObject* object)
{
    return Kx::Guard([&] { return InitializeChild(object); });
}
