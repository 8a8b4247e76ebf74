#include "KxWMPMusicPlaylists.h"

#include "KxCommonFileRepository.h"
#include "KxCommonFileRepositoryItf.h"
#include "KxDatabaseLookup.h"
#include "KxLogger.h"
#include "KxConnectorStorage.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxMediaFolders.h"
#include "KxPropIdList.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxWMPIds.h"
#include "KxWMPPlaylist.h"
#include "KxWMPPlaylistFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

using namespace Kx::WMP;
using Kx::FileSystem::Utf16;
using Kx::MediaPlayer::Code;
using Kx::MediaPlayer::Player;

namespace {

// Attributes of a playlist made here, and the bit that allows a change or
// delete.
constexpr uint32_t kNewPlaylistAttributes = 0x30007;
constexpr uint32_t kAttrChange = 0x4;
// Add flags: replace an existing file, or keep both under a numbered name.
constexpr uint32_t kAddReplace = 0x1;
constexpr uint32_t kAddKeepBoth = 0x2;

// The playlist format of a file by its extension (any letter case); the
// null id for any other file.
Kx::Guid FormatOfFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"m3u" || suffix == u"m3u8")
        return kM3uPlaylistFormatId;
    if (suffix == u"wpl")
        return IsSmartPlaylistFile(path) ? kWmpAutoPlaylistFormatId : kWplPlaylistFormatId;
    return Kx::Guid();
}

QString ExtensionOf(const Kx::Guid& format)
{
    return format == kM3uPlaylistFormatId ? QStringLiteral("m3u") : QStringLiteral("wpl");
}

bool HasWritePermission(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The last-modification time of the file in whole seconds.
int64_t FileModified(const QString& path)
{
    const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(path);
    return facts.exists ? facts.modified : 0;
}

bool PathEntryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// ---- life cycle --------------------------------------------------------------------------

Kx::Result CKxWMPMusicPlaylists::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        Kx::CheckResult(AddToStorage(static_cast<IKxObject*>(this)));
        // One playlist that cannot be copied does not stop the others.
        ContinueOnChildError = true;
        for (const Kx::Guid& format : {kM3uPlaylistFormatId, kWplPlaylistFormatId})
            Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kPlaylistTypeId, format));
        return Kx::KX_OK;
    });
}

Kx::Result CKxWMPMusicPlaylists::Uninitialize()
{
    return Kx::Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

Kx::Result CKxWMPMusicPlaylists::RecordedId(IKxStorageSession* session, const QString& path, Kx::Guid* out)
{
    if (Kx::Succeeded(session->FindIdByPath(Utf16(path), out)))
        return Kx::KX_OK;
    return FindObjectByKey(Utf16(path), out);
}

// ---- enumeration -------------------------------------------------------------------------

Kx::Result CKxWMPMusicPlaylists::ListPlaylist(const QString& name, const QString& path, const QString& mediaName,
                                              const Kx::Guid* known, IKxStorageSession* session)
{
    const Kx::Guid format = FormatOfFile(path);
    if (format.IsNull())
        return Kx::KX_OK; // not a playlist file
    Kx::Guid id;
    if (known) {
        id = *known;
    } else {
        id = Kx::FileSystem::NewRandomId();
        const Kx::Result recorded = session->AddPathWithId(id, Utf16(path));
        if (Kx::Failed(recorded))
            return recorded;
    }
    if (session->IsKnownObject(id)) {
        CKxPtr<IKxObject> playlist;
        Kx::Result r = session->GetObject(id, playlist.ResetForOutput(), nullptr);
        if (Kx::Failed(r) || !playlist)
            return r;
        QString current;
        if (!name.isEmpty() && (!Kx::FileSystem::TextProperty(playlist, Kx::kKeyName, &current) || current != name)) {
            CKxPtr<CKxVariant> value(new CKxVariant(Utf16(name)));
            r = playlist->SetPropertyImpl(Kx::kKeyName, value, Kx::kPropFlagsPublic);
        }
        CKxPtr<IKxVariant> stored;
        int64_t seconds = 0;
        if (Kx::Failed(playlist->GetPropertyImpl(Kx::kKeyModifiedTime, stored.ResetForOutput(), Kx::kPropFlagsPublic)) ||
            !stored || Kx::Failed(stored->GetDateTimeValue(&seconds)))
            seconds = 0;
        if (seconds == FileModified(path) || Kx::Failed(r))
            return r;
        r = CKxWMPPlaylist::SetFileProperties(playlist, path);
        return Kx::Failed(r) ? r : session->UpdateObject(playlist, kUpdateChanged);
    }
    if (mediaName.isEmpty())
        return Kx::KX_OK;
    CKxPtr<CKxWMPPlaylist> playlist(new CKxWMPPlaylist());
    playlist->SetPlayer(PlayerLink());
    playlist->SetFilePath(path);
    Kx::CheckResult(playlist->SetName(Utf16(mediaName)));
    Kx::CheckResult(playlist->SetOid(id));
    Kx::CheckResult(playlist->SetClass(Kx::kClassContainer));
    Kx::CheckResult(playlist->SetType(kPlaylistTypeId));
    Kx::CheckResult(playlist->SetFormat(format));
    CKxPtr<IKxObject> object;
    Kx::CheckResult(playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())));
    Kx::CheckResult(InitializeChild(object));
    // After the initialisation, which adds bits of its own: a smart
    // playlist is exactly readable.
    Kx::CheckResult(CKxWMPPlaylist::SetFileProperties(object, path));
    Kx::CheckResult(session->AddObject(object, 0));
    return Kx::Connectors::SetTimeNow(object, Kx::Repository::kKeyDateAdded, Kx::kPropFlagsPublic);
}

void CKxWMPMusicPlaylists::RemoveWriteLeftovers()
{
    QString folder;
    const Kx::Result found = Kx::FileSystem::PlaylistFolder(&folder);
    if (Kx::Failed(found)) {
        Kx::Logger().AppendText("KxWMP: playlist folder cannot be told, unfinished writes not looked for:")
            .AppendHex(static_cast<uint32_t>(found));
        return;
    }
    if (folder.isEmpty())
        return;
    // Nothing of this run is older than its start: only an earlier run's
    // work files go.
    uint32_t removed = 0;
    const Kx::Result r =
        CKxCommonFileRepository::RemoveCopyLeftovers(folder, CKxCommonFileRepository::LoadedAt(), &removed);
    if (Kx::Failed(r) && r != Kx::EKX_FOLDER_NOT_FOUND)
        Kx::Logger().AppendText("KxWMP: unfinished playlist writes not looked for:").AppendHex(static_cast<uint32_t>(r));
    else if (removed > 0)
        Kx::Logger().AppendText("KxWMP: unfinished playlist writes removed:").AppendUInt(removed);
}

Kx::Result CKxWMPMusicPlaylists::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result reach = CheckPlayer();
        if (Kx::Failed(reach))
            return reach;
        if (flags & kEnumRefused)
            return Kx::EKX_NOT_SUPPORTED;
        if (!session)
            return Kx::EKX_INVALID_POINTER;
        if (!m_leftoversRemoved.exchange(true))
            RemoveWriteLeftovers();
        // The player's answers first, the player let go before the files are
        // looked at: (player playlist name, file path, media item name).
        struct Found {
            QString name, path, mediaName;
        };
        std::vector<Found> found;
        Kx::Result status = UsePlayer([&](Player& player) -> Code {
            std::shared_ptr<Kx::MediaPlayer::PlaylistCollection> playlists;
            std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
            std::shared_ptr<Kx::MediaPlayer::PlaylistArray> all;
            int32_t count = 0;
            Code r = player.GetPlaylistCollection(&playlists);
            if (!Kx::MediaPlayer::Failed(r))
                r = player.GetMediaCollection(&media);
            if (!Kx::MediaPlayer::Failed(r))
                r = playlists->GetAll(&all);
            if (!Kx::MediaPlayer::Failed(r))
                r = all->GetCount(&count);
            if (Kx::MediaPlayer::Failed(r))
                return r;
            for (int32_t i = 0; i < count; ++i) {
                std::shared_ptr<Kx::MediaPlayer::Playlist> playlist;
                if (Kx::MediaPlayer::Failed(all->Item(i, &playlist)))
                    continue;
                QString name;
                r = playlist->GetName(&name);
                if (Kx::MediaPlayer::Failed(r) || name.isEmpty())
                    continue;
                std::shared_ptr<Kx::MediaPlayer::Playlist> items;
                int32_t n = 0;
                r = media->GetByName(name, &items);
                if (Kx::MediaPlayer::Failed(r) || Kx::MediaPlayer::Failed(items->GetCount(&n)))
                    continue;
                for (int32_t k = 0; k < n; ++k) {
                    std::shared_ptr<Kx::MediaPlayer::Media> item;
                    QString url, mediaName;
                    r = items->GetItem(k, &item);
                    if (Kx::MediaPlayer::Failed(r) || Kx::MediaPlayer::Failed(item->GetSourceUrl(&url)))
                        continue;
                    if (Kx::MediaPlayer::Failed(item->GetName(&mediaName)))
                        mediaName.clear();
                    found.push_back({name, url.replace(u'\\', u'/'), mediaName});
                }
            }
            return r;
        });
        if (Kx::Failed(status) && found.empty())
            return status;
        // Two player playlists of one name find the same files: each file is
        // listed once.
        QSet<QString> seen;
        for (const Found& f : found) {
            if (seen.contains(f.path) || !QFileInfo(f.path).isFile())
                continue;
            seen.insert(f.path);
            // Only a file the storage definitely lacks gets a fresh id. A
            // look-up that failed (the database busy past its wait, or
            // closing) is thrown on: the listing ends with it, as the next
            // files would meet the same database, and the file keeps the id
            // it may have.
            Kx::Guid id;
            const bool fresh = Kx::Db::KeyIsFree(RecordedId(session, f.path, &id));
            status = Kx::Guard(
                [&] { return ListPlaylist(f.name, f.path, f.mediaName, fresh ? nullptr : &id, session); });
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (Kx::Failed(status))
            return status;
        return Kx::Connectors::SetTimeNow(static_cast<IKxObject*>(this), kKeyLastUpdated, Kx::kPropFlagsDatabase | 4);
    });
}

Kx::Result CKxWMPMusicPlaylists::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return child->Refresh(3);
}

// ---- commits -------------------------------------------------------------------------------

Kx::Result CKxWMPMusicPlaylists::BeginCommit(void** handle)
{
    const Kx::Result base = CKxContainerObjectImpl::BeginCommit(handle);
    if (Kx::Failed(base))
        return base;
    return Kx::Guard([&] { return Kx::FileSystem::PlaylistFolder(&m_folder); });
}

Kx::Result CKxWMPMusicPlaylists::WriteWmpPlaylist(const QString& path, const Kx::Guid& format, const QString& title)
{
    const Kx::Result reach = CheckPlayer();
    if (Kx::Failed(reach))
        return reach;
    return Kx::Guard([&]() -> Kx::Result {
        if (title.contains(u'<') || title.contains(u'>') || title.contains(u'"'))
            return Kx::EKX_INVALID_PARAMETER;
        bool made = false;
        if (format == kWplPlaylistFormatId && !title.isEmpty()) {
            const Kx::Result created = CreatePlaylistFile(path, BuildWplDocument(title));
            if (Kx::Failed(created))
                return created;
            made = true;
        } else if (!PathEntryExists(path)) {
            const Kx::Result created = CreatePlaylistFile(path, QByteArray());
            if (Kx::Failed(created))
                return created;
            made = true;
        }
        const Kx::Result added = UsePlayer([&](Player& player) -> Code {
            std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
            const Code got = player.GetMediaCollection(&media);
            if (Kx::MediaPlayer::Failed(got))
                return got;
            std::shared_ptr<Kx::MediaPlayer::Media> item;
            return Kx::MediaPlayer::Failed(media->Add(path, &item)) ? Kx::MediaPlayer::kFailed : Kx::MediaPlayer::kOk;
        });
        if (Kx::Failed(added) && made)
            QFile::remove(path); // the empty file this call made belongs to no playlist
        return added;
    });
}

Kx::Result CKxWMPMusicPlaylists::AddPlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    if (m_folder.isEmpty())
        Kx::CheckResult(Kx::FileSystem::PlaylistFolder(&m_folder));
    IKxObject* source = item->Object();
    if (!source || !session)
        return Kx::EKX_INVALID_PARAMETER;
    Kx::Guid type;
    Kx::CheckResult(source->GetType(&type));
    if (type != kPlaylistTypeId)
        return Kx::EKX_NOT_SUPPORTED;
    QString title;
    if (!Kx::FileSystem::TextProperty(source, Kx::kKeyName, &title))
        return Kx::EKX_INVALID_PARAMETER;
    Kx::Guid format;
    Kx::CheckResult(source->GetFormat(&format));
    // A playlist the player works out cannot be made from a file: that is
    // said, rather than an add that made nothing answering success.
    if (format == Kx::kFormatAbstract || format.IsNull())
        format = kWplPlaylistFormatId;
    if (format != kM3uPlaylistFormatId && format != kWplPlaylistFormatId)
        return Kx::EKX_NOT_SUPPORTED;
    Kx::CheckResult(CheckPlaylistTitle(title));

    QString path;
    Kx::CheckResult(PlaylistPathIn(m_folder, title + u'.' + ExtensionOf(format), &path));
    QString name = title;
    if (PathEntryExists(path)) {
        const uint32_t flags = item->Flags();
        if (flags & kAddReplace) {
            // The path is an entry of the playlist folder (checked above): a
            // link there is removed itself, never what it points to.
            // The old playlist's object is looked up before its file goes:
            // a look-up that failed (the database busy past its wait, or
            // closing) leaves the file, where the object would stay beside
            // the new one.
            Kx::Guid old;
            const bool recorded = !Kx::Db::KeyIsFree(FindObjectByKey(Utf16(path), &old));
            if (!QFile::remove(path))
                return Kx::EKX_FAILED;
            if (recorded)
                Kx::IgnoreResult(session->DeleteObject(old, 0)); // the old playlist's record follows its file
        } else if (!(flags & kAddKeepBoth)) {
            return Kx::EKX_ALREADY_EXIST;
        } else {
            const QFileInfo info(path);
            Kx::CheckResult(NumberedPlaylistPath(m_folder, info.completeBaseName(), info.suffix(), &path));
            name = QFileInfo(path).completeBaseName();
            title = QFileInfo(path).baseName();
        }
    }

    CKxPtr<CKxWMPPlaylist> playlist(new CKxWMPPlaylist());
    playlist->SetPlayer(PlayerLink());
    playlist->SetFilePath(path);
    CKxPtr<IKxObject> object;
    Kx::CheckResult(playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())));
    Kx::CheckResult(object->SetName(Utf16(name)));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(kPlaylistTypeId));
    Kx::CheckResult(object->SetFormat(format));
    Kx::Result r = WriteWmpPlaylist(path, format, title);
    if (Kx::Failed(r))
        return r;
    const Kx::Guid id = Kx::FileSystem::NewRandomId();
    r = session->AddPathWithId(id, Utf16(path));
    if (Kx::Failed(r))
        return r;
    Kx::CheckResult(object->SetOid(id));
    r = InitializeChild(object);
    Kx::CheckResult(object->SetAttributes(kNewPlaylistAttributes));
    if (Kx::Failed(r))
        return r;
    Kx::CheckResult(Kx::Connectors::SetTimeNow(object, Kx::Repository::kKeyDateAdded, Kx::kPropFlagsPublic));
    Kx::CheckResult(object->Refresh(3));
    Kx::CheckResult(item->HoldReplacement(object));
    item->SetTargetId(id);
    return Kx::KX_OK;
}

Kx::Result CKxWMPMusicPlaylists::RenamePlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source || !session)
        return Kx::EKX_INVALID_PARAMETER;
    Kx::Guid type, format;
    Kx::CheckResult(source->GetType(&type));
    if (type != kPlaylistTypeId)
        return Kx::EKX_NOT_SUPPORTED;
    Kx::CheckResult(source->GetFormat(&format));
    if (format != kM3uPlaylistFormatId && format != kWplPlaylistFormatId)
        return Kx::KX_OK; // the player's own playlists keep their files
    CKxPtr<IKxPropIdList> changed;
    const Kx::Result ids = source->GetPropertyIds(Kx::kIdsStoredList2, changed.ResetForOutput(), nullptr);
    if (ids == Kx::EKX_NOT_AVAILABLE)
        return Kx::KX_OK; // the update names no changed key
    Kx::CheckResult(ids);
    if (!changed || changed->IndexOf(Kx::kKeyName) < 0)
        return Kx::KX_OK;
    QString oldPath;
    Kx::CheckResult(GetObjectMapValue(item->ObjectId(), &oldPath));

    // The new name: the object name with the playlist's extension, or the
    // file name the update carries; either way it ends in the playlist's
    // own extension, so a rename never turns a playlist into another file.
    const QString extension = u'.' + ExtensionOf(format);
    QString fileName;
    const bool fileNameChanged = changed->IndexOf(Kx::FileSystem::kKeyFileName) >= 0;
    if (!Kx::FileSystem::TextProperty(source, fileNameChanged ? Kx::FileSystem::kKeyFileName : Kx::kKeyName, &fileName))
        return Kx::EKX_INVALID_PARAMETER;
    if (!fileName.endsWith(extension))
        fileName += extension;
    Kx::CheckResult(CheckPlaylistTitle(fileName.chopped(extension.size())));
    QString newPath;
    Kx::CheckResult(PlaylistPathIn(QFileInfo(oldPath).absolutePath(), fileName, &newPath));
    if (newPath == oldPath)
        return Kx::KX_OK;

    // The player's playlist of the old file, found before anything moves.
    CKxPtr<CKxWMPPlaylist> probe(new CKxWMPPlaylist());
    probe->SetPlayer(PlayerLink());
    QString mediaName;
    Kx::CheckResult(probe->GetPlaylistMediaName(oldPath, &mediaName));
    std::shared_ptr<Kx::MediaPlayer::PlaylistCollection> playlists;
    std::shared_ptr<Kx::MediaPlayer::Playlist> old;
    bool several = false;
    Kx::CheckResult(UsePlayer([&](Player& player) -> Code {
        std::shared_ptr<Kx::MediaPlayer::PlaylistArray> named;
        int32_t count = 0;
        Code r = player.GetPlaylistCollection(&playlists);
        if (!Kx::MediaPlayer::Failed(r))
            r = playlists->GetByName(mediaName, &named);
        if (!Kx::MediaPlayer::Failed(r))
            r = named->GetCount(&count);
        if (Kx::MediaPlayer::Failed(r))
            return r;
        several = count > 1;
        return count == 1 ? named->Item(0, &old) : Kx::MediaPlayer::kOk;
    }));
    // Which of several playlists of that name is the file's cannot be told.
    if (several)
        return Kx::EKX_INVALID_PARAMETER;

    // The file moves first, never over another one: a refusal changes
    // nothing, in the folder or in the player.
    const Kx::Result moved = RenamePlaylistFile(oldPath, newPath);
    if (Kx::Failed(moved))
        return moved == Kx::EKX_ALREADY_EXIST ? moved : Kx::EKX_FAILED;
    Kx::Result r = UsePlayer([&](Player&) -> Code {
        if (!old)
            return Kx::MediaPlayer::kOk;
        if (format == kWplPlaylistFormatId) {
            const Code named = old->PutName(QFileInfo(newPath).baseName());
            if (Kx::MediaPlayer::Failed(named))
                return named;
        }
        return playlists->Remove(*old);
    });
    const bool playerLetGo = Kx::Succeeded(r);
    if (Kx::Succeeded(r))
        r = WriteWmpPlaylist(newPath, format, QString());
    if (Kx::Failed(r)) {
        // The player could not follow: the file goes back where it was, and
        // a player that already let go of the old path is given it again so
        // that the playlist stays listed.
        if (Kx::Failed(RenamePlaylistFile(newPath, oldPath)))
            return Kx::EKX_FAILED;
        if (playerLetGo && old && Kx::Failed(WriteWmpPlaylist(oldPath, format, QString())))
            return Kx::EKX_FAILED;
        return r;
    }
    r = session->AddPathWithId(item->ObjectId(), Utf16(newPath));
    if (Kx::Succeeded(r))
        r = CKxWMPPlaylist::SetFileProperties(source, newPath);
    return r;
}

Kx::Result CKxWMPMusicPlaylists::DeletePlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxObject> playlist;
    Kx::Result r = session->GetObject(item->ObjectId(), playlist.ResetForOutput(), nullptr);
    const bool known = Kx::Succeeded(r) && playlist;
    if (known) {
        uint32_t attributes = 0;
        if (Kx::Succeeded(playlist->GetAttributes(&attributes)) && !(attributes & kAttrChange))
            return Kx::EKX_NO_PERMISSION;
    }
    QString path;
    if (Kx::Failed(GetObjectMapValue(item->ObjectId(), &path)))
        return r;
    if (!PathEntryExists(path))
        return Kx::EKX_FILE_NOT_FOUND;
    if (!known)
        return r;
    if (!HasWritePermission(path))
        return Kx::EKX_FILE_NO_PERMISSION;
    return QFile::remove(path) ? Kx::KX_OK : Kx::EKX_FAILED;
}

Kx::Result CKxWMPMusicPlaylists::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd:
            return AddPlaylist(item, session);
        case Kx::kOperUpdate:
            return RenamePlaylist(item, session);
        case Kx::kOperDelete:
            return DeletePlaylist(item, session);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
