/*
 * Keeps a library of playlists in step with the playlist files on the disk. A listing walks the
 * search folders, or the music folder when there are none, gives each file a lasting id by its
 * path and adds or updates the matching object. A commit starts in BeginCommit, which picks the
 * save folder, and then goes through ApplyOperation, where adding, renaming or deleting a playlist
 * also changes its file. File playlists are M3U or WPL, and those of the abstract format live in
 * the database only. The walk state is reset by each listing, and the save folder by each commit.
 */
#include "KxMusicPlaylists.h"

#include "KxAddObjectsHandler.h"
#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxEnumeratorItf.h"
#include "KxFileSystemIds.h"
#include "KxFileSystemService.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMediaFolders.h"
#include "KxMultiMediaIds.h"
#include "KxNameChecks.h"
#include "KxObjectList.h"
#include "KxPlaylist.h"
#include "KxPlaylistFiles.h"
#include "KxPlaylistFolders.h"
#include "KxPlaylistIo.h"
#include "KxPlaylistNames.h"
#include "KxRuleList.h"
#include "KxStorageSession.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

using namespace Kx::MultiMedia;
using Kx::FileSystem::Utf16;

namespace {

// Enumeration options the library refuses.
constexpr uint32_t kEnumRefused = 0x40 | 0x80;
// Session flag of a playlist whose file changed.
constexpr uint32_t kUpdateChanged = 0x2000000;
// Attributes of a playlist made here.
// Add flags: replace what holds the name; take a numbered name; an added
// folder becomes a search folder; the operation's flag that says no child
// was made for it.
constexpr uint32_t kAddPassedOn = 0x10;
// Tested in ApplyOperation, where it has an effect only on an object of the folder type.
constexpr uint32_t kAddFolderAsSearchFolder = 0x100;
constexpr uint32_t kAddNoChild = 0x2000;

// Separates playlists with a file from those of the database only. Creating and renaming files
// both depend on this test.
bool IsFileFormat(const Kx::Guid& format) { return format == kFormatM3u || format == kFormatWpl; }

// Every format other than M3U gives "wpl", so callers must have checked IsFileFormat first, as
// CreatePlaylistFile and RenamePlaylist do.
QString ExtensionOf(const Kx::Guid& format) { return format == kFormatM3u ? QStringLiteral("m3u") : QStringLiteral("wpl"); }

// A name that becomes one file of the save folder: the checks of the
// user's other file names, a base name that is more than white space, and
// what a playlist file's name may hold.
Kx::Result CheckFileTitle(const QString& title)
{
    // Either check alone is enough to refuse the title, and both failures come out as the same
    // invalid-parameter result.
    if (Kx::Failed(Kx::FileSystem::CheckPlaylistTitle(title)) || Kx::Failed(Kx::FileSystem::CheckBaseName(title + u'.')))
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::KX_OK;
}


// encodeName turns the path into the bytes the file system uses, which is the form the logger's
// plain text takes.
void LogPath(const char* why, const QString& path, Kx::Result r)
{
    Kx::Logger().AppendText(why).AppendText(QFile::encodeName(path).constData()).AppendHex(static_cast<uint32_t>(r));
}

// A WPL file is listed when it can be read, is well-formed and is no smart
// playlist. One streamed pass tells both; no document is built.
bool IsListableWpl(const QString& path)
{
    QByteArray bytes;
    if (Kx::Failed(Kx::FileSystem::ReadPlaylistBytes(path, &bytes)))
        return false;
    bool smart = false;
    // The callback keeps returning true even after it met a smartPlaylist element, so the pass
    // reaches the end and also tells whether the document is well-formed. Once set, smart stays
    // set.
    const Kx::Result read = Kx::FileSystem::StreamPlaylistXml(bytes, [&](QXmlStreamReader& xml, int) {
        smart = smart || (xml.isStartElement() && xml.name() == u"smartPlaylist");
        return true;
    });
    return Kx::Succeeded(read) && !smart;
}

} // namespace

// ---- life cycle -----------------------------------------------------------------------------

Kx::Result CKxMusicPlaylists::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kPlaylistLibraryId));
        Kx::CheckResult(SetClass(Kx::kClassContainer));
        Kx::CheckResult(SetType(kTypeMediaLibrary));
        Kx::CheckResult(SetFormat(kFormatPlaylistLibrary));
        Kx::CheckResult(SetName(u"Playlist library"));
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        Kx::CheckResult(AddToStorage(static_cast<IKxObject*>(this)));
        // The same three formats that AddPlaylist can produce: database only, M3U and WPL.
        for (const Kx::Guid& format : {Kx::kFormatAbstract, kFormatM3u, kFormatWpl})
            Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kTypePlaylist, format));
        return base;
    });
}

Kx::Result CKxMusicPlaylists::Uninitialize()
{
    return Kx::Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

// ---- listing --------------------------------------------------------------------------------

Kx::Result CKxMusicPlaylists::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    // One refused bit is enough: the mask is 0xC0, so flags of 0x41 leave 0x40 and the listing is
    // turned down before anything is touched.
    if (flags & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // The playlists of the database only stay.
        Kx::CheckResult(KeepStoredChildren(session, [](const Kx::Guid& format) { return format == Kx::kFormatAbstract; }));
        // Both are shared by all folders of one listing: the set stops a folder from being walked
        // twice and the count limits the files in total. Left from an earlier listing, they would
        // make this one skip everything it had walked before.
        m_walked.clear();
        m_files = 0;
        CKxPtr<IKxFileSystemService> service;
        const Kx::Result reached = FileSystemServiceOf(static_cast<IKxObject*>(this), service);
        if (Kx::Failed(reached))
            return reached;
        QStringList folders;
        for (const Kx::Guid& id : LibraryFolderIds(static_cast<IKxObject*>(this))) {
            // A folder id that no longer leads to a path is left out, and the others are still
            // used.
            const QString path = FolderPathOf(service, id);
            if (!path.isEmpty())
                folders << path;
        }
        // Has to be taken before the music folder is added as a stand-by, because afterwards the
        // list no longer tells where its entry came from. The choice decides below how a scan's
        // failure is treated.
        const bool ownFolders = !folders.isEmpty();
        if (!ownFolders) {
            QString music;
            Kx::CheckResult(Kx::FileSystem::MusicFolder(&music));
            if (!music.isEmpty())
                folders << music;
        }
        // exchange sets the flag and returns its old value, so the first listing that gets here
        // sweeps and later ones of this object do not.
        if (!m_leftoversRemoved.exchange(true)) {
            // Playlist files an earlier run was writing when it stopped left
            // their work files where new playlists go and beside the lists.
            QStringList swept = folders;
            QString save;
            Kx::CheckResult(Kx::FileSystem::PlaylistFolder(&save));
            // The save folder joins a copy of the list: it is swept, but not scanned unless it is
            // also a search folder.
            if (!save.isEmpty() && !swept.contains(save))
                swept << save;
            RemovePlaylistLeftovers(swept);
        }
        if (!ownFolders) {
            // No folder at all: nothing to list, never "/" or the working folder.
            return folders.isEmpty() ? Kx::KX_OK : ScanPlaylistFolder(folders.first(), session);
        }
        // With several folders, one that is missing or fails does not keep the others from being
        // listed. Only a cancel ends the loop early.
        for (const QString& path : std::as_const(folders)) {
            if (ScanPlaylistFolder(path, session) == Kx::EKX_CANCELLED)
                return Kx::EKX_CANCELLED;
        }
        return Kx::KX_OK;
    });
}

// Checks one starting folder and hands it to WalkFolder at depth 0.
Kx::Result CKxMusicPlaylists::ScanPlaylistFolder(const QString& folder, IKxStorageSession* session)
{
    // The canonical path is empty for a folder that does not exist, which the next test turns into
    // the not-found result.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return Kx::EKX_FOLDER_NOT_FOUND;
    // True when the folder is listed twice, or lies inside another search folder that was walked
    // already. Its files have been seen then, so this is a success.
    if (m_walked.contains(canonical))
        return Kx::KX_OK;
    m_walked.insert(canonical);
    // The canonical form only serves to recognise folders. The walk uses the path as it was given,
    // so recorded playlist paths keep any links in it.
    return WalkFolder(QFileInfo(folder).absoluteFilePath(), 0, session);
}

// Goes down the tree by calling itself, listing playlist files on the way. Failures of single
// files or subfolders do not stop it; a cancel passes straight up through all levels.
Kx::Result CKxMusicPlaylists::WalkFolder(const QString& folder, int depth, IKxStorageSession* session)
{
    QDir dir(folder);
    dir.setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    // Sorting by name keeps the order steady, so that the file limit cuts off at the same place as
    // long as the folders do not change.
    dir.setSorting(QDir::Name);
    Kx::Result last = Kx::KX_OK;
    for (const QFileInfo& entry : dir.entryInfoList()) {
        if (entry.fileName().startsWith(u'.'))
            continue; // hidden entries are left out
        if (entry.isDir()) {
            // A folder reached twice (through links) is walked once.
            const QString canonical = entry.canonicalFilePath();
            if (canonical.isEmpty() || m_walked.contains(canonical))
                continue;
            // The starting folder has depth 0 and its subfolders depth 1, so folders down to depth
            // kMaxWalkDepth are still read. A folder skipped here is not put in the set, so a
            // shorter way to it can still reach it.
            if (depth >= kMaxWalkDepth) {
                LogPath("MusicPlaylists: folder too deep, not walked:", entry.absoluteFilePath(), Kx::EKX_FAILED);
                continue;
            }
            // Entered before going down, so that a link inside the folder that leads back to it
            // finds it already walked and ends there.
            m_walked.insert(canonical);
            if (WalkFolder(entry.absoluteFilePath(), depth + 1, session) == Kx::EKX_CANCELLED)
                return Kx::EKX_CANCELLED;
            continue;
        }
        if (!entry.isFile())
            continue; // pipes, devices and sockets are no playlists
        if (!Kx::FileSystem::PlaylistFormatOfPath(entry.fileName()))
            continue;
        // The limit counts over all folders. The first file beyond it is logged; each later one
        // ends its own folder without another message.
        if (++m_files > kMaxPlaylistFiles) {
            if (m_files == kMaxPlaylistFiles + 1)
                LogPath("MusicPlaylists: too many playlist files, the rest left out:", folder, Kx::EKX_FAILED);
            return Kx::KX_OK;
        }
        // Only a file the storage definitely lacks gets a fresh id. A
        // look-up that failed (the database busy past its wait, or closing)
        // is thrown on: the listing ends with it, as the next files would
        // meet the same database, and the file keeps the id it may have.
        const QString path = entry.absoluteFilePath();
        Kx::Guid id;
        // The session is asked first and the database only when the session has no id for the
        // path. Either look-up fills in the id, and fresh is true only when both lack the path.
        const bool fresh = Kx::Failed(session->FindIdByPath(Utf16(path), &id))
                           && Kx::Db::KeyIsFree(FindObjectByKey(Utf16(path), &id));
        // The Guard turns a failure inside one file into a result, so the walk goes on with the
        // next file. A null pointer tells the callee to make an id.
        last = Kx::Guard([&] { return ListPlaylistFile(path, fresh ? nullptr : &id, session); });
        if (last == Kx::EKX_CANCELLED)
            return last;
    }
    // This is the result of the last file listed in this folder itself, or success when there was
    // none.
    return last;
}

// Handles one file in one of two ways: an object the session knows is updated if the file changed,
// and any other is built new under the given or a fresh id.
Kx::Result CKxMusicPlaylists::ListPlaylistFile(const QString& path, const Kx::Guid* known,
                                               IKxStorageSession* session)
{
    Kx::Guid id;
    if (known) {
        id = *known;
    } else {
        id = Kx::FileSystem::NewRandomId();
        // The path is recorded with its id before the playlist is built, so that the next listing
        // finds the same id for this file.
        const Kx::Result recorded = session->AddPathWithId(id, Utf16(path));
        if (Kx::Failed(recorded))
            return recorded; // no id for the file: it is left out
    }
    const bool wpl = Kx::FileSystem::PlaylistFormatOfPath(path) == Kx::FileSystem::PlaylistFormat::Wpl;
    // Asking also marks the playlist as seen, so an unchanged one survives the refresh even though
    // nothing is sent for it below.
    if (session->IsKnownObject(id)) {
        CKxPtr<IKxVariant> stored;
        int64_t seconds = 0;
        // A stored time that is missing or unreadable becomes -1, which differs from an ordinary
        // file time and so leads to an update.
        if (Kx::Failed(Kx::GetDatabaseProperty(static_cast<IKxObject*>(this), id, Kx::kKeyModifiedTime,
                                               stored.ResetForOutput()))
            || !stored || Kx::Failed(stored->GetDateTimeValue(&seconds)))
            seconds = -1;
        const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(path);
        // With a stored time of 1000 and a file time of 1000 nothing is done. A file time of 1060
        // refreshes the properties, and so does 940, since any difference counts and not just a
        // later time.
        if (seconds == facts.modified)
            return Kx::KX_OK;
        CKxPtr<IKxObject> playlist;
        Kx::CheckResult(session->GetObject(id, playlist.ResetForOutput(), nullptr));
        if (!playlist)
            return Kx::EKX_NOT_FOUND;
        Kx::CheckResult(Kx::FileSystem::FillFileProperties(playlist, path, facts));
        return session->UpdateObject(playlist, kUpdateChanged);
    }
    // Only WPL files are looked into here, and only when the session does not know them yet; an
    // M3U file goes on without being read at this point.
    if (wpl && !IsListableWpl(path))
        return Kx::KX_OK; // unreadable, malformed or smart: not listed
    CKxPtr<CKxPlaylist> playlist(new CKxPlaylist());
    // Path, id, type and format are all in place before InitializeChild, so the playlist comes up
    // knowing which file it stands for.
    playlist->SetFilePath(path);
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(playlist.Get()));
    Kx::CheckResult(object->SetOid(id));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(kTypePlaylist));
    Kx::CheckResult(object->SetFormat(wpl ? kFormatWpl : kFormatM3u));
    Kx::CheckResult(Kx::FileSystem::FillFileProperties(object, path));
    Kx::CheckResult(InitializeChild(object));
    Kx::CheckResult(object->SetName(Utf16(QFileInfo(path).baseName())));
    return session->AddObject(object, 0);
}

Kx::Result CKxMusicPlaylists::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return child->Refresh(3);
}

// ---- commits --------------------------------------------------------------------------------

Kx::Result CKxMusicPlaylists::BeginCommit(void** handle)
{
    const Kx::Result base = CKxContainerObjectImpl::BeginCommit(handle);
    if (Kx::Failed(base))
        return base;
    return Kx::Guard([&]() -> Kx::Result {
        // A folder left from an earlier commit must not be used when the choice below fails.
        m_saveFolder.clear();
        CKxPtr<IKxVariant> saved;
        Kx::Guid folderId;
        CKxPtr<IKxFileSystemService> service;
        // From here r carries the first failure through the steps, each of which runs only if
        // those before it succeeded. A failure is no end yet, because the general folder may still
        // do.
        Kx::Result r = GetPropertyImpl(kKeySaveLocation, saved.ResetForOutput(), Kx::kPropFlagsPublic);
        if (Kx::Succeeded(r) && saved)
            r = saved->GetGuid(&folderId);
        if (Kx::Succeeded(r))
            r = FileSystemServiceOf(static_cast<IKxObject*>(this), service);
        if (Kx::Succeeded(r) && !folderId.IsNull()) {
            const QString path = FolderPathOf(service, folderId);
            // A folder that was removed or is not mounted fails this test, and new playlists then
            // go to the general folder.
            if (!path.isEmpty() && QFileInfo(path).isDir()) {
                m_saveFolder = path;
                return Kx::KX_OK;
            }
        }
        Kx::CheckResult(Kx::FileSystem::PlaylistFolder(&m_saveFolder));
        if (!m_saveFolder.isEmpty())
            return Kx::KX_OK;
        // With no folder at all, the failure met while reading the setting is reported if there
        // was one, as it says more than the general not-found result.
        return Kx::Failed(r) ? r : Kx::EKX_FOLDER_NOT_FOUND;
    });
}

// Puts an empty file in the save folder, ties the playlist to it and records the path under a new
// id. Name and format must be set on the playlist beforehand, because both are read back from it
// here.
Kx::Result CKxMusicPlaylists::CreatePlaylistFile(IKxStorageSession* session, CKxPlaylist* playlist, uint32_t flags)
{
    IKxObject* object = static_cast<IKxObject*>(playlist);
    QString title;
    if (!Kx::FileSystem::TextProperty(object, Kx::kKeyName, &title))
        return Kx::EKX_INVALID_PARAMETER;
    Kx::Guid format;
    Kx::CheckResult(object->GetFormat(&format));
    if (!IsFileFormat(format))
        return Kx::EKX_NOT_SUPPORTED;
    const QString extension = ExtensionOf(format);
    QString path;
    Kx::CheckResult(Kx::FileSystem::PlaylistPathIn(m_saveFolder, title + u'.' + extension, &path));
    // An M3U file may start with no bytes at all. A WPL file needs a document, as an empty one is
    // not well-formed and IsListableWpl would leave it out of the next listing.
    const QByteArray empty = format == kFormatWpl ? QByteArray(Kx::FileSystem::kEmptyWplDocument) + '\n' : QByteArray();
    bool replaced = false;
    // The path goes in by pointer, so the lines below use whatever path the call leaves there and
    // not the one first built from the title.
    Kx::CheckResult(PlaceEmptyPlaylistFile(static_cast<IKxObject*>(this), object, session, m_saveFolder, extension, empty,
                                           flags, &path, &replaced));
    playlist->SetFilePath(path);
    const Kx::Guid id = Kx::FileSystem::NewRandomId();
    const Kx::Result recorded = session->AddPathWithId(id, Utf16(path));
    if (Kx::Failed(recorded)) {
        // A file that was there before and got replaced is not removed here; only one that this
        // call newly made is taken away again.
        if (!replaced)
            QFile::remove(path); // the file this call made belongs to no playlist
        return recorded;
    }
    return object->SetOid(id);
}

// Passes on just one of the add flags: of 0x110, for example, 0x10 remains. The music library is
// fetched through a callback, so the look-up happens only if the import asks for it.
Kx::Result CKxMusicPlaylists::ImportPlaylistEntries(IKxObject* source, IKxObject* playlist, uint32_t flags,
                                                    IKxStorageSession* session)
{
    return ImportSourceEntries(source, playlist, flags & kAddPassedOn, session,
                               [&](IKxObject** library) { return GetObjectById(kMusicLibraryId, library); });
}

// Adds a search folder, not a playlist. The folder's path goes into the library's list, and the
// client's own object is handed back with this library as its parent.
Kx::Result CKxMusicPlaylists::AddFolder(CKxOperItem* item)
{
    IKxObject* folder = item->Object();
    QString path;
    Kx::FileSystem::TextProperty(folder, Kx::FileSystem::kKeyFolderPath, &path);
    Kx::CheckResult(AppendSearchFolder(static_cast<IKxObject*>(this), path));
    Kx::CheckResult(folder->SetPid(Kx::FileSystem::OidOfObject(static_cast<IKxObject*>(this))));
    Kx::CheckResult(item->HoldReplacement(folder));
    // The OR keeps the flags that came with the item: 0x100 becomes 0x2100.
    item->SetFlags(item->Flags() | kAddNoChild);
    return Kx::KX_OK;
}

// Builds the playlist in an order the later steps depend on: name, then format, then the file or a
// free title, then initialization and last the entries.
Kx::Result CKxMusicPlaylists::AddPlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    QString title;
    Kx::CheckResult(TitleOfNewChild(source, kTypePlaylist, &title));
    Kx::Guid format;
    Kx::CheckResult(source->GetFormat(&format));
    const uint32_t flags = item->Flags();

    CKxPtr<CKxPlaylist> playlist(new CKxPlaylist());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(playlist.Get()));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetType(kTypePlaylist));
    Kx::CheckResult(object->SetName(Utf16(title)));
    if (IsFileFormat(format)) {
        Kx::CheckResult(CheckFileTitle(title));
        Kx::CheckResult(object->SetFormat(format));
        // Only file playlists need the save folder; a playlist of the database only can be added
        // without one.
        if (m_saveFolder.isEmpty())
            return Kx::EKX_FOLDER_NOT_FOUND;
        Kx::CheckResult(CreatePlaylistFile(session, playlist, flags));
    } else {
        QString chosen;
        // A database playlist has no file whose name could clash, so its title is settled here
        // with the item's flags. The name set above is then replaced by the chosen one.
        Kx::CheckResult(ResolveTitle(static_cast<IKxObject*>(this), title, flags, session, &chosen));
        Kx::CheckResult(object->SetName(Utf16(chosen)));
        Kx::CheckResult(object->SetOid(Kx::FileSystem::NewRandomId()));
        Kx::CheckResult(object->SetFormat(Kx::kFormatAbstract));
    }
    // InitializeChild runs first, as the argument of the call, and TakeNewPlaylist receives its
    // result together with the item.
    Kx::CheckResult(TakeNewPlaylist(object, InitializeChild(object), item));
    // Entries come last because the playlist needs its id, and for the file formats its path,
    // before anything can be put into it.
    return ImportPlaylistEntries(source, object, flags, session);
}

// Renames the file behind a playlist when an update changes its name. Updates that touch neither
// name nor file name succeed without any work, and so do those of database playlists.
Kx::Result CKxMusicPlaylists::RenamePlaylist(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (Kx::FileSystem::TypeOfObject(source) != kTypePlaylist)
        return Kx::EKX_NOT_SUPPORTED;
    Kx::Guid format;
    Kx::CheckResult(source->GetFormat(&format));
    if (!IsFileFormat(format))
        return Kx::KX_OK; // a playlist of the database only has no file
    CKxPtr<IKxPropIdList> changed;
    const Kx::Result ids = source->GetPropertyIds(Kx::kIdsStoredList2, changed.ResetForOutput(), nullptr);
    if (ids == Kx::EKX_NOT_AVAILABLE)
        return Kx::KX_OK; // the update names no changed key
    Kx::CheckResult(ids);
    // IndexOf gives a negative number for a key that is not in the list. A changed file name goes
    // before a changed title when both are there.
    const bool fileNameChanged = changed && changed->IndexOf(Kx::FileSystem::kKeyFileName) >= 0;
    if (!changed || (!fileNameChanged && changed->IndexOf(Kx::kKeyName) < 0))
        return Kx::KX_OK;
    QString oldPath;
    Kx::CheckResult(GetObjectMapValue(item->ObjectId(), &oldPath));

    // The new name ends in the playlist's own extension either way, so a
    // rename never turns a playlist into another kind of file.
    const QString extension = u'.' + ExtensionOf(format);
    QString fileName;
    if (!Kx::FileSystem::TextProperty(source, fileNameChanged ? Kx::FileSystem::kKeyFileName : Kx::kKeyName, &fileName))
        return Kx::EKX_INVALID_PARAMETER;
    // For an M3U playlist "Road" becomes "Road.m3u", while "Road.M3U" stays as it is. In both
    // cases chopping four characters leaves "Road" for the title check.
    if (!fileName.endsWith(extension, Qt::CaseInsensitive))
        fileName += extension;
    Kx::CheckResult(CheckFileTitle(fileName.chopped(extension.size())));
    QString newPath;
    // The new path is built in the old file's folder, so a rename never moves a playlist, not even
    // to the save folder of this commit.
    Kx::CheckResult(Kx::FileSystem::PlaylistPathIn(QFileInfo(oldPath).absolutePath(), fileName, &newPath));
    if (newPath == oldPath)
        return Kx::KX_OK;
    const Kx::Result moved = Kx::FileSystem::RenamePlaylistFile(oldPath, newPath);
    // A name already taken is reported as such so that the client can choose another; other
    // failures become the general one.
    if (Kx::Failed(moved))
        return moved == Kx::EKX_ALREADY_EXIST ? moved : Kx::EKX_FAILED;
    // Recorded under the same id after the file has moved. A listing that found the new path
    // without a record would take the file for a new playlist.
    const Kx::Result recorded = session->AddPathWithId(item->ObjectId(), Utf16(newPath));
    if (Kx::Failed(recorded)) {
        // The record still names the old path: the file goes back there.
        if (Kx::Failed(Kx::FileSystem::RenamePlaylistFile(newPath, oldPath)))
            LogPath("MusicPlaylists: renamed file not taken back:", newPath, recorded);
        return recorded;
    }
    // The update may carry an object of another class. Such an object has no path to set, but
    // still gets the new file's properties below.
    if (CKxPlaylist* playlist = dynamic_cast<CKxPlaylist*>(source))
        playlist->SetFilePath(newPath);
    return Kx::FileSystem::FillFileProperties(source, newPath);
}

// Removes the playlist's file, if it has one. The path is read from the record of the id, not from
// anything the client sends along.
Kx::Result CKxMusicPlaylists::DeletePlaylist(CKxOperItem* item)
{
    QString path;
    if (Kx::Failed(GetObjectMapValue(item->ObjectId(), &path)) || path.isEmpty())
        return Kx::KX_OK; // a playlist of the database only: no file
    // Only a playlist file goes this way: an id that names a track (or any
    // other file) never deletes it through the playlist library.
    if (!Kx::FileSystem::PlaylistFormatOfPath(path))
        return Kx::EKX_NOT_SUPPORTED;
    return QFile::remove(path) ? Kx::KX_OK : Kx::EKX_FAILED;
}

// Entry for each change within a commit. Item and session are checked once here, and the Guard
// covers the handlers, which have none of their own.
Kx::Result CKxMusicPlaylists::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            IKxObject* source = item->Object();
            if (!source)
                return Kx::EKX_INVALID_PARAMETER;
            // Both conditions must hold. A folder without the flag goes on to AddPlaylist and is
            // treated there as a source for a new playlist.
            if (Kx::FileSystem::TypeOfObject(source) == Kx::FileSystem::kTypeFolder
                && (item->Flags() & kAddFolderAsSearchFolder))
                return AddFolder(item);
            return AddPlaylist(item, session);
        }
        case Kx::kOperUpdate:
            return RenamePlaylist(item, session);
        case Kx::kOperDelete:
            return DeletePlaylist(item);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
