#include "KxZunePlaylists.h"

#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxEnumeratorItf.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxObjectList.h"
#include "KxPlaylistFolders.h"
#include "KxPlaylistIo.h"
#include "KxPlaylistNames.h"
#include "KxPropIdList.h"
#include "KxStorageSession.h"
#include "KxZplFile.h"
#include "KxZuneIds.h"
#include "KxZuneSettings.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Kx::Zune;
using Kx::FileSystem::Utf16;

namespace {

constexpr uint32_t kEnumRefused = 0x40 | 0x80;
const QString kSuffix = QStringLiteral(".zpl");

void LogPath(const char* why, const QString& path, Kx::Result r)
{
    Kx::Logger().AppendText(why).AppendText(QFile::encodeName(path).constData()).AppendHex(static_cast<uint32_t>(r));
}


// "Title" and "Playlist Duration" as the file's head gives them.
void SetHeadProperties(IKxObject* object, const QString& title, const QString& totalDuration)
{
    Kx::FileSystem::SetTextProperty(object, kKeyTitle, title);
    bool ok = false;
    const qulonglong seconds = totalDuration.toULongLong(&ok);
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetUInt64(ok ? static_cast<uint64_t>(seconds) * 1000 : 0));
    Kx::CheckResult(object->SetPropertyImpl(kKeyPlaylistDuration, value, Kx::kPropFlagsPublic));
}

// A title that becomes one file name of the playlist folder.
Kx::Result CheckTitle(const QString& title)
{
    return Kx::Failed(Kx::FileSystem::CheckPlaylistTitle(title)) ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK;
}

} // namespace

// ---- life cycle ------------------------------------------------------------------------------

Kx::Result CKxZunePlaylists::InitializeLibrary()
{
    return CreateGenObject(Kx::kClassContainer, kTypePlaylist, kFormatZpl);
}

// ---- listing ---------------------------------------------------------------------------------

Kx::Result CKxZunePlaylists::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (options & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        int files = 0;
        int entries = 0;
        QSet<QString> seen;
        QStringList folders;
        Kx::CheckResult(ZuneFolders(kTypeAudio, &folders));
        if (!m_leftoversRemoved.exchange(true)) {
            // Playlist files an earlier run was writing when it stopped left
            // their work files beside the lists.
            QStringList swept = folders;
            QString rip;
            Kx::CheckResult(ZuneFolder(kTypeAudio, &rip));
            if (!rip.isEmpty())
                swept << Kx::FileSystem::JoinPath(rip, QStringLiteral("Playlists"));
            Kx::MultiMedia::RemovePlaylistLeftovers(swept);
        }
        for (const QString& folder : folders) {
            // Links are followed (a loop is walked once); a link to a huge
            // tree is bounded by the number of entries looked at.
            QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
            while (it.hasNext()) {
                const QString path = QDir::fromNativeSeparators(it.next());
                if (++entries > kMaxWalkedEntries) {
                    LogPath("Zune: playlist folders too large, the rest left out:", folder, Kx::EKX_FAILED);
                    return Kx::KX_OK;
                }
                const QFileInfo info = it.fileInfo();
                if (!info.isFile() || !info.fileName().endsWith(kSuffix, Qt::CaseInsensitive) || seen.contains(path))
                    continue;
                seen.insert(path);
                if (++files > kMaxPlaylistFiles) {
                    LogPath("Zune: too many playlist files, the rest left out:", folder, Kx::EKX_FAILED);
                    return Kx::KX_OK;
                }
                // A look-up of the file's id that failed (the database busy
                // past its wait, or closing) is thrown on: the listing ends
                // with it, as the next files would meet the same database,
                // where taking the file for unrecorded would write its path
                // over with another id.
                Kx::Guid id;
                const bool recorded = !Kx::Db::KeyIsFree(FindPathId(session, path, &id));
                const Kx::Result listed =
                    Kx::Guard([&] { return ListFile(path, recorded ? &id : nullptr, session); });
                if (listed == Kx::EKX_CANCELLED)
                    return listed;
                // One file that cannot be listed (no id it may take, or
                // none recorded) is left out; the others are still listed.
                if (Kx::Failed(listed))
                    LogPath("Zune: playlist file not listed:", path, listed);
            }
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxZunePlaylists::ListFile(const QString& path, const Kx::Guid* recordedId, IKxStorageSession* session)
{
    // A known playlist whose file kept its modified time is listed as it
    // was: its file is not read again.
    const bool recorded = recordedId != nullptr;
    Kx::Guid id = recorded ? *recordedId : Kx::Guid();
    const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(path);
    bool known = recorded && session->IsKnownObject(id);
    if (known && StoredModifiedIs(id, facts.modified))
        return Kx::KX_OK;

    Kx::FileSystem::ZplHead head;
    Kx::IgnoreResult(Kx::FileSystem::ReadZplHead(path, &head)); // an unreadable file lists with its name only
    QString title = head.title;
    if (title.isEmpty())
        title = QFileInfo(path).baseName();

    if (!recorded) {
        // The file's own id, unless it has none or another file or object
        // (a library of this storage, say) holds it already: then a fresh
        // one, recorded for this path. The database must say for certain
        // that no object holds it: a look-up that failed (the database busy
        // past its wait, or closing) leaves this file out of the listing,
        // where taking the id would have made a second object under it.
        id = head.id;
        QString other;
        CKxPtr<IKxString> queued;
        bool taken = id.IsNull() || Kx::Succeeded(GetObjectMapValue(id, &other))
                     || (Kx::Succeeded(session->FindPathById(id, queued.ResetForOutput())) && queued);
        if (!taken) {
            CKxPtr<IKxDatabase> db;
            Kx::CheckResult(Kx::FileSystem::DatabaseOf(static_cast<IKxObject*>(this), db));
            const Kx::Result lookedUp = Kx::Db::LookUpObject(db, id);
            if (lookedUp != Kx::EKX_NOT_FOUND) {
                Kx::CheckResult(lookedUp);
                taken = true;
            }
        }
        if (taken)
            id = Kx::FileSystem::NewRandomId();
        Kx::CheckResult(session->AddPathWithId(id, Utf16(path)));
        known = session->IsKnownObject(id);
    }
    if (known) {
        CKxPtr<IKxObject> playlist;
        Kx::CheckResult(session->GetObject(id, playlist.ResetForOutput(), nullptr));
        if (!playlist)
            return Kx::EKX_NOT_FOUND;
        SetHeadProperties(playlist, title, head.totalDuration);
        Kx::CheckResult(Kx::FileSystem::FillFileProperties(playlist, path, facts));
        return session->UpdateObject(playlist, kUpdateChanged);
    }
    CKxPtr<CKxZunePlaylist> playlist(new CKxZunePlaylist());
    playlist->SetFilePath(path);
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(playlist.Get()));
    Kx::CheckResult(object->SetName(Utf16(title)));
    Kx::CheckResult(object->SetOid(id));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(kTypePlaylist));
    SetHeadProperties(object, title, head.totalDuration);
    Kx::CheckResult(object->SetFormat(head.smart ? kFormatZuneAuto : kFormatZpl));
    Kx::CheckResult(Kx::FileSystem::FillFileProperties(object, path, facts));
    Kx::CheckResult(InitializeChild(object));
    Kx::CheckResult(session->AddObject(object, 0));
    return Kx::MultiMedia::StampAddedNow(object);
}

Kx::Result CKxZunePlaylists::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return child->Refresh(0);
}

// ---- commits ---------------------------------------------------------------------------------

Kx::Result CKxZunePlaylists::CreatePlaylistFile(IKxStorageSession* session, CKxZunePlaylist* playlist, uint32_t flags)
{
    IKxObject* object = static_cast<IKxObject*>(playlist);
    QString title;
    if (!Kx::FileSystem::TextProperty(object, kKeyTitle, &title))
        return Kx::EKX_INVALID_PARAMETER;
    if (title.isEmpty())
        return Kx::EKX_FAILED;
    QString rip;
    const Kx::Result found = ZuneFolder(kTypeAudio, &rip);
    if (Kx::Failed(found))
        return found;
    if (rip.isEmpty() || !QFileInfo(rip).isDir())
        return Kx::EKX_FOLDER_NOT_FOUND;
    const QString folder = Kx::FileSystem::JoinPath(rip, QStringLiteral("Playlists"));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return Kx::EKX_FOLDER_NOT_FOUND;
    m_playlistFolder = folder + u'/';
    Kx::Guid format;
    Kx::CheckResult(object->GetFormat(&format));
    if (format != kFormatZpl)
        return Kx::EKX_NOT_SUPPORTED_FORMAT;
    const QString fileName = title.endsWith(kSuffix) ? title : title + kSuffix;
    Kx::CheckResult(CheckTitle(fileName.chopped(4)));
    QString path;
    Kx::CheckResult(Kx::FileSystem::PlaylistPathIn(folder, fileName, &path));
    const QByteArray empty = QByteArray(Kx::FileSystem::kZplTemplate) + '\n';
    bool replaced = false;
    Kx::CheckResult(Kx::MultiMedia::PlaceEmptyPlaylistFile(static_cast<IKxObject*>(this), object, session, folder,
                                                           QStringLiteral("zpl"), empty, flags, &path, &replaced));
    playlist->SetFilePath(path);
    const Kx::Guid id = Kx::FileSystem::NewRandomId();
    Kx::Result r = session->AddPathWithId(id, Utf16(path));
    if (Kx::Succeeded(r))
        r = object->SetOid(id);
    if (Kx::Succeeded(r)) {
        // A numbered name is the playlist's title from now on.
        Kx::FileSystem::TextProperty(object, kKeyTitle, &title);
        r = Kx::FileSystem::WriteZplPlaylist(path, id, title);
    }
    if (Kx::Failed(r)) {
        if (!replaced)
            QFile::remove(path); // the file this call made belongs to no playlist
        return r;
    }
    return Kx::FileSystem::FillFileProperties(object, path);
}

Kx::Result CKxZunePlaylists::AddSourceItems(IKxObject* source, IKxObject* playlist, uint32_t flags,
                                            IKxStorageSession* session)
{
    return Kx::MultiMedia::ImportSourceEntries(
        source, playlist, flags & kAddPassedOn, session,
        [&](IKxObject** library) { return GetObjectById(kZuneMediaLibraryId, library); });
}

Kx::Result CKxZunePlaylists::AddPlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (Kx::FileSystem::TypeOfObject(source) != kTypePlaylist)
        return Kx::EKX_NOT_SUPPORTED;
    QString title;
    if (!Kx::FileSystem::TextProperty(source, kKeyTitle, &title))
        return Kx::EKX_INVALID_PARAMETER;
    const uint32_t flags = item->Flags();
    CKxPtr<CKxZunePlaylist> playlist(new CKxZunePlaylist());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(playlist.Get()));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(kTypePlaylist));
    Kx::FileSystem::SetTextProperty(object, kKeyTitle, title);
    Kx::CheckResult(object->SetFormat(kFormatZpl));
    Kx::CheckResult(CreatePlaylistFile(session, playlist, flags));
    Kx::CheckResult(Kx::MultiMedia::TakeNewPlaylist(object, InitializeChild(object), item));
    return AddSourceItems(source, object, flags, session);
}

Kx::Result CKxZunePlaylists::UpdatePlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (Kx::FileSystem::TypeOfObject(source) != kTypePlaylist)
        return Kx::EKX_NOT_SUPPORTED_TYPE;
    Kx::Guid format;
    Kx::CheckResult(source->GetFormat(&format));
    if (format != kFormatZpl)
        return Kx::EKX_NOT_SUPPORTED_FORMAT;
    CKxPtr<IKxPropIdList> changed;
    const Kx::Result ids = source->GetPropertyIds(Kx::kIdsStoredList2, changed.ResetForOutput(), nullptr);
    if (ids == Kx::EKX_NOT_AVAILABLE)
        return Kx::KX_OK; // the update names no changed key
    Kx::CheckResult(ids);
    const bool nameChanged = changed && changed->IndexOf(Kx::FileSystem::kKeyFileName) >= 0;
    const bool titleChanged = changed && changed->IndexOf(kKeyTitle) >= 0;
    if (!nameChanged && !titleChanged)
        return Kx::KX_OK;
    QString path;
    Kx::CheckResult(GetObjectMapValue(item->ObjectId(), &path));
    QString fileName, title;
    if (nameChanged) {
        if (!Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &fileName))
            return Kx::EKX_INVALID_PARAMETER;
        if (!fileName.isEmpty() && !fileName.endsWith(kSuffix))
            fileName += kSuffix;
    }
    if (titleChanged && !Kx::FileSystem::TextProperty(source, kKeyTitle, &title))
        return Kx::EKX_INVALID_PARAMETER;
    if (!fileName.isEmpty()) {
        // The new name stays one file of the playlist's own folder.
        Kx::CheckResult(CheckTitle(fileName.chopped(4)));
        QString newPath;
        Kx::CheckResult(Kx::FileSystem::PlaylistPathIn(QFileInfo(path).absolutePath(), fileName, &newPath));
        if (newPath != path) {
            const Kx::Result moved = Kx::FileSystem::RenamePlaylistFile(path, newPath);
            if (Kx::Failed(moved))
                return moved == Kx::EKX_ALREADY_EXIST ? moved : Kx::EKX_FAILED;
            const Kx::Result recorded = session->AddPathWithId(item->ObjectId(), Utf16(newPath));
            if (Kx::Failed(recorded)) {
                if (Kx::Failed(Kx::FileSystem::RenamePlaylistFile(newPath, path)))
                    LogPath("Zune: renamed playlist not taken back:", newPath, recorded);
                return recorded;
            }
            path = newPath;
            if (CKxZunePlaylist* playlist = dynamic_cast<CKxZunePlaylist*>(source))
                playlist->SetFilePath(path);
        }
    }
    if (!title.isEmpty())
        Kx::CheckResult(Kx::FileSystem::SetZplTitle(path, title));
    return Kx::FileSystem::FillFileProperties(source, path);
}

Kx::Result CKxZunePlaylists::DeletePlaylist(CKxOperItem* item)
{
    QString path;
    if (Kx::Failed(GetObjectMapValue(item->ObjectId(), &path)) || path.isEmpty())
        return Kx::KX_OK; // never recorded: nothing to remove
    // Only a playlist file goes this way, never a song an id happens to name.
    if (!path.endsWith(kSuffix, Qt::CaseInsensitive))
        return Kx::EKX_NOT_SUPPORTED;
    if (!QFileInfo::exists(path))
        return Kx::EKX_FILE_NOT_FOUND;
    return QFile::remove(path) ? Kx::KX_OK : Kx::EKX_FAILED;
}

Kx::Result CKxZunePlaylists::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd:
            return AddPlaylist(item, session);
        case Kx::kOperUpdate:
            return UpdatePlaylist(item, session);
        case Kx::kOperDelete:
            return DeletePlaylist(item);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
