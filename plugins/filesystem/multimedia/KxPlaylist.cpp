#include "KxPlaylist.h"

#include "KxAddObjectHandler.h"
#include "KxAddObjectsHandler.h"
#include "KxCommonFileRepositoryItf.h"
#include "KxDatabaseLookup.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMediaFolders.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaPropInfo.h"
#include "KxObjectList.h"
#include "KxPlaylistFiles.h"
#include "KxPlaylistFolders.h"
#include "KxStorageSession.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

using namespace Kx::MultiMedia;
using Kx::FileSystem::Utf16;

namespace {

// Add flag a track's add passes on to the music library (keep the source).
constexpr uint32_t kAddPassedOn = 0x10;
// Add flags of files a playlist names: taken where they lie.
constexpr uint32_t kAddWhereTheyLie = 0x8100;

bool IsFilePlaylist(const Kx::Guid& format) { return format == kFormatM3u || format == kFormatWpl; }

void LogEntry(const char* why, const QString& entry)
{
    Kx::Logger().AppendText(why).AppendText(QFile::encodeName(entry).constData());
}

} // namespace

Kx::Result CKxPlaylist::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypePlaylist));
        Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeAudio, Kx::Guid()));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxPlaylist::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

QString CKxPlaylist::EnsurePath()
{
    if (m_path.isEmpty() && Kx::Failed(GetObjectMapValue(OwnObjectId(), &m_path)))
        m_path.clear();
    return m_path;
}

Kx::Result CKxPlaylist::PlaylistFile(QString* path, Kx::FileSystem::PlaylistFormat* kind)
{
    *path = EnsurePath();
    const std::optional<Kx::FileSystem::PlaylistFormat> found = Kx::FileSystem::PlaylistFormatOfPath(*path);
    if (path->isEmpty() || !found)
        return Kx::EKX_NOT_SUPPORTED;
    *kind = *found;
    return Kx::KX_OK;
}

Kx::Result CKxPlaylist::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxPropInfoList> list;
        if (IsFilePlaylist(HeaderFormat()))
            list = CKxPtr<IKxPropInfoList>(new CKxPropInfoFSPlaylist());
        else
            list = CKxPtr<IKxPropInfoList>(new CKxPropInfoPlaylist());
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

Kx::Result CKxPlaylist::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!IsFilePlaylist(HeaderFormat()))
            return Kx::KX_OK;
        const Kx::Result filled = Kx::FileSystem::FillFileProperties(static_cast<IKxObject*>(this), EnsurePath());
        if (Kx::Failed(filled))
            return filled;
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        if (Kx::Failed(ReadReferences(list)))
            return filled; // the references stay as they were
        // The list as read is the stored list: nothing is written back.
        Kx::IgnoreResult(CKxContainerObject::SetReferences(list, Kx::kReferencesFull)); // a hint; the file stands
        return filled;
    });
}

Kx::Result CKxPlaylist::ReadReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid format = HeaderFormat();
        if (format == Kx::kFormatAbstract)
            return Kx::EKX_NOT_SUPPORTED;
        if (!IsFilePlaylist(format))
            return Kx::KX_OK;
        QString path;
        Kx::FileSystem::PlaylistFormat kind;
        Kx::CheckResult(PlaylistFile(&path, &kind));
        QStringList entries;
        bool cut = false;
        const Kx::Result read = kind == Kx::FileSystem::PlaylistFormat::M3u
                                    ? Kx::FileSystem::ReadM3uPlaylist(path, &entries, &cut)
                                    : Kx::FileSystem::ReadWplPlaylist(path, &entries, &cut);
        if (Kx::Failed(read))
            return read;
        if (cut)
            LogEntry("Playlist: entries past the limit left out:", path);
        CKxPtr<IKxCommonFileRepository> repository;
        Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
        if (!repository)
            return Kx::EKX_NOT_INITIALIZED;

        // One slot per entry in file order: an id known at once, or a key
        // whose id the import below gives.
        struct Slot {
            Kx::Guid id;
            QString pending;
        };
        std::vector<Slot> places;
        CKxPtr<CKxObjectList> unknown(new CKxObjectList());
        std::optional<QStringList> libraryFolders;
        CKxPtr<IKxObject> library;
        for (const QString& entry : entries) {
            // A relative form, another system's path or a text holding NUL
            // names no file here: it is never opened against the working
            // folder. Folders, pipes and devices are no tracks.
            if (!Kx::FileSystem::IsAbsolutePlaylistPath(entry)) {
                LogEntry("Playlist: entry not an absolute path, skipped:", entry);
                continue;
            }
            const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(entry);
            if (!facts.exists || !facts.regular)
                continue; // a missing file or no file at all: nothing to refer to
            QString key = entry;
            CKxPtr<IKxObject> object;
            if (Kx::Failed(repository->GetFileObject(key, object.ResetForOutput(), 0)) || !object)
                continue; // no media file
            // Only an entry the library definitely lacks is taken into it: a
            // look-up that failed (the database busy past its wait, or
            // closing) fails the reading, where the entry would become a
            // second object of its file.
            Kx::Guid id;
            if (!Kx::Db::KeyIsFree(FindObjectByKey(Utf16(key), &id))) {
                places.push_back({id, QString()});
                continue;
            }
            if (!library) {
                Kx::CheckResult(FindReferencedObject(kMusicLibraryId, library.ResetForOutput()));
                if (!library)
                    return Kx::EKX_NOT_FOUND;
            }
            if (!libraryFolders)
                libraryFolders = LibraryFolders(library);
            QStringList folders = *libraryFolders;
            if (folders.isEmpty()) {
                QString music;
                Kx::CheckResult(Kx::FileSystem::MusicFolder(&music));
                if (!music.isEmpty())
                    folders << QFileInfo(music).canonicalFilePath();
            }
            // Only the music library's own folders: a playlist cannot make
            // the library take (and later rename or delete) any file of the
            // user.
            if (!IsInsideFolders(key, folders)) {
                LogEntry("Playlist: entry outside the music library's folders, skipped:", key);
                continue;
            }
            Kx::CheckResult(unknown->Add(object));
            places.push_back({Kx::Guid(), key});
        }

        if (unknown->GetCount() > 0) {
            // One change set for all; an entry the library refuses leaves
            // the others, whose ids are then found under their keys.
            CKxPtr<CKxGuidList> added(new CKxGuidList());
            CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(nullptr));
            const Kx::Result imported = handler->AddObjects(library, unknown, kAddWhereTheyLie, added, nullptr);
            if (Kx::Failed(imported))
                Kx::Logger().AppendText("Playlist: entries not all taken into the music library:").AppendHex(
                    static_cast<uint32_t>(imported));
        }
        for (const Slot& place : places) {
            Kx::Guid id = place.id;
            if (!place.pending.isEmpty() && Kx::Db::KeyIsFree(FindObjectByKey(Utf16(place.pending), &id))) {
                LogEntry("Playlist: entry not taken into the music library, skipped:", place.pending);
                continue;
            }
            Kx::CheckResult(list->Add(id));
        }
        return Kx::KX_OK;
    });
}

namespace {

// Whether `now` is `before` with some tracks taken out (the first times a
// track is named go first, as the file edit takes them) and others put at
// its end.
bool KeepsOrder(const std::vector<Kx::Guid>& before, const std::vector<Kx::Guid>& now)
{
    std::map<Kx::Guid, int> had;
    std::map<Kx::Guid, int> has;
    for (const Kx::Guid& id : before)
        ++had[id];
    for (const Kx::Guid& id : now)
        ++has[id];
    std::map<Kx::Guid, int> going;
    for (const auto& [id, count] : had)
        going[id] = std::max(0, count - has[id]);
    std::vector<Kx::Guid> keptBefore;
    for (const Kx::Guid& id : before) {
        int& left = going[id];
        if (left > 0)
            --left;
        else
            keptBefore.push_back(id);
    }
    std::vector<Kx::Guid> keptNow;
    bool addedSeen = false;
    for (const Kx::Guid& id : now) {
        int& room = had[id];
        if (room <= 0) {
            addedSeen = true;
            continue;
        }
        if (addedSeen)
            return false;
        --room;
        keptNow.push_back(id);
    }
    return keptBefore == keptNow;
}

} // namespace

Kx::Result CKxPlaylist::WriteReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!IsFilePlaylist(HeaderFormat()))
            return Kx::KX_OK;
        QString path;
        Kx::FileSystem::PlaylistFormat kind;
        Kx::CheckResult(PlaylistFile(&path, &kind));
        // The file holds more than the tracks this list was read from: web
        // streams, relative entries, songs of other folders, comments and
        // directives, and whatever lies past the reading's entry limit. So
        // the file is edited, not written anew from the list: the tracks
        // that joined the stored list are added, those that left it are
        // removed, and every other line stays where it is.
        CKxPtr<IKxGuidList> stored;
        Kx::CheckResult(CKxContainerObject::GetReferences(stored.ResetForOutput(), Kx::kReferencesFull));
        std::vector<Kx::Guid> was;
        std::map<Kx::Guid, int> before;
        for (uint32_t i = 0, n = stored ? stored->GetCount() : 0; i < n; ++i) {
            Kx::Guid id;
            Kx::CheckResult(stored->GetAt(i, &id));
            ++before[id];
            was.push_back(id);
        }
        std::vector<Kx::Guid> wanted;
        for (uint32_t i = 0, n = list->GetCount(); i < n; ++i) {
            Kx::Guid id;
            Kx::CheckResult(list->GetAt(i, &id));
            wanted.push_back(id);
        }
        // An edit adds at the file's end and takes entries out; the tracks
        // it keeps stay in the file's order. A list that orders them anew,
        // or puts a track in among them, is refused with the file as it was,
        // never answered done with its order lost.
        if (!KeepsOrder(was, wanted))
            return Kx::EKX_NOT_SUPPORTED;
        // Every id that changes is resolved before the file is touched: one
        // that has no recorded path leaves the file as it was.
        QStringList added;
        for (uint32_t i = 0, n = list->GetCount(); i < n; ++i) {
            Kx::Guid id;
            Kx::CheckResult(list->GetAt(i, &id));
            const auto known = before.find(id);
            if (known != before.end() && known->second > 0) {
                --known->second;
                continue;
            }
            QString entry;
            const Kx::Result found = GetObjectMapValue(id, &entry);
            if (Kx::Failed(found))
                return found;
            added << entry;
        }
        QHash<QString, int> removed;
        for (const auto& [id, left] : before) {
            if (left <= 0)
                continue;
            QString entry;
            const Kx::Result found = GetObjectMapValue(id, &entry);
            if (Kx::Failed(found))
                return found;
            removed[entry] += left;
        }
        if (added.isEmpty() && removed.isEmpty())
            return Kx::KX_OK;

        CKxPtr<IKxCommonFileRepository> repository;
        if (!removed.isEmpty()) {
            Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
            if (!repository)
                return Kx::EKX_NOT_INITIALIZED;
        }
        // An entry goes when it names a track that left the list, written as
        // recorded or in any other form of the same file (the reading takes
        // its key the same way); the first ones of the file go first.
        const auto take = [&](const QString& key) {
            const auto it = removed.find(key);
            if (it == removed.end())
                return false;
            if (--it.value() == 0)
                removed.erase(it);
            return true;
        };
        const Kx::FileSystem::PlaylistEntryFilter leaves = [&](const QString& entry) {
            if (removed.isEmpty())
                return false;
            if (take(entry))
                return true;
            if (!Kx::FileSystem::IsAbsolutePlaylistPath(entry))
                return false;
            const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(entry);
            if (!facts.exists || !facts.regular)
                return false;
            QString key = entry;
            CKxPtr<IKxObject> object;
            if (Kx::Failed(repository->GetFileObject(key, object.ResetForOutput(), 0)) || !object)
                return false;
            return take(key);
        };
        const Kx::Result written = Kx::FileSystem::EditPlaylistFile(path, kind, added, leaves);
        return Kx::Failed(written) ? Kx::EKX_FAILED : written;
    });
}

Kx::Result CKxPlaylist::AddTrack(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (Kx::FileSystem::TypeOfObject(source) != kTypeAudio)
        return Kx::EKX_NOT_SUPPORTED;
    CKxPtr<IKxObject> library;
    Kx::CheckResult(FindReferencedObject(kMusicLibraryId, library.ResetForOutput()));
    // The track joins the music library first (or is found there); the
    // playlist refers to the library's item.
    return AddIntoLibrary(library, item, item->Flags() & kAddPassedOn, session);
}

Kx::Result CKxPlaylist::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        return item->Kind() == Kx::kOperAdd ? AddTrack(item, session) : Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    return CKxVirtualContainer::ApplyOperation(handle, item, session);
}
