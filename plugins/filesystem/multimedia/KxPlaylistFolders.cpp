/*
 * Resolves a media library's folder settings to real paths and carries out the steps shared by
 * playlist creation: choosing a title, placing an empty file, importing a source's entries and
 * filling in the operation item. Folder ids read from the library's properties pass through the
 * file-system service, which gives their paths; these are made canonical before a file is compared
 * with them. Nothing is kept here between calls: state lives in the library's properties, the
 * caller's session and the output arguments. TakeNewPlaylist refreshes the playlist from its file,
 * so that file has to be in place before it runs.
 */
#include "KxPlaylistFolders.h"

#include "KxAddObjectHandler.h"
#include "KxAddObjectsHandler.h"
#include "KxCommonFileRepository.h"
#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxEngineAccess.h"
#include "KxEnumeratorItf.h"
#include "KxEngineObject.h"
#include "KxFileSystemIds.h"
#include "KxFileSystemService.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMultiMediaIds.h"
#include "KxObjectList.h"
#include "KxPlaylistIo.h"
#include "KxPlaylistNames.h"
#include "KxRuleList.h"
#include "KxStorageSession.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace Kx::MultiMedia {

// Goes in two steps: the holder gives its device access, and the device gives the service by type
// and format. A step that succeeds but yields no object is answered with EKX_NOT_FOUND, so callers
// need not test `out` after success.
Result FileSystemServiceOf(IKxObject* holder, CKxPtr<IKxFileSystemService>& out)
{
    if (!holder)
        return EKX_INVALID_POINTER;
    CKxPtr<IKxDeviceAccess> device;
    CheckResult(holder->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())));
    if (!device)
        return EKX_NOT_FOUND;
    CKxPtr<IKxObject> service;
    CheckResult(device->GetService(FileSystem::kFileServiceTypeId, FileSystem::kLocalFormatId, service.ResetForOutput()));
    if (!service)
        return EKX_NOT_FOUND;
    return service->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(out.ResetForOutput()));
}

std::vector<Guid> LibraryFolderIds(IKxObject* library)
{
    std::vector<Guid> ids;
    if (!library)
        return ids;
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> searched;
    // A failure anywhere in this chain counts as an unset setting, so the save location below is
    // still looked at.
    if (Succeeded(library->GetPropertyImpl(kKeySearchFolders, value.ResetForOutput(), kPropFlagsPublic)) && value
        && Succeeded(value->GetGuidList(searched.ResetForOutput())) && searched) {
        const uint32_t n = searched->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Guid id;
            // A repeated id keeps its first position. Search folders A, B, A with save location B
            // give A, B.
            if (Succeeded(searched->GetAt(i, &id)) && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    }
    CKxPtr<IKxVariant> saved;
    Guid savedId;
    if (Succeeded(library->GetPropertyImpl(kKeySaveLocation, saved.ResetForOutput(), kPropFlagsPublic)) && saved
        && Succeeded(saved->GetGuid(&savedId)) && !savedId.IsNull()
        && std::find(ids.begin(), ids.end(), savedId) == ids.end())
        ids.push_back(savedId);
    return ids;
}

// A missing service, an unknown id and a folder without the path property all end in the same
// empty string, which LibraryFolders skips.
QString FolderPathOf(IKxFileSystemService* service, const Guid& id)
{
    if (!service)
        return {};
    CKxPtr<IKxObject> folder;
    QString path;
    if (Failed(service->GetObject(id, folder.ResetForOutput())) || !folder
        || !FileSystem::TextProperty(folder, FileSystem::kKeyFolderPath, &path))
        return {};
    return path;
}

QStringList LibraryFolders(IKxObject* library)
{
    QStringList out;
    CKxPtr<IKxFileSystemService> service;
    if (Failed(FileSystemServiceOf(library, service)))
        return out;
    for (const Guid& id : LibraryFolderIds(library)) {
        const QString path = FolderPathOf(service, id);
        // The canonical path is empty for a folder that no longer exists. Links are resolved too,
        // so two different ids can lead to one folder; the ids are already unique, but only the
        // test on `out` catches that case.
        const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !out.contains(canonical))
            out << canonical;
    }
    return out;
}

bool IsInsideFolders(const QString& path, const QStringList& folders)
{
    // Links are resolved on this side as well, so a link inside a library folder that points
    // elsewhere counts as lying where its target is.
    const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (const QString& folder : folders) {
        // The closing slash keeps the comparison on whole folder names: without it "/music" would
        // also accept "/music2/a.mp3". The root folder "/" already ends in one and must not get a
        // second. The folder itself is not inside itself.
        const QString root = folder.endsWith(u'/') ? folder : folder + u'/';
        if (canonical.startsWith(root))
            return true;
    }
    return false;
}

// Reads the whole setting, appends one id and writes the whole list back, so whatever is missing
// from `list` at the end is lost from the setting.
Result AppendSearchFolder(IKxObject* library, const QString& path)
{
    if (!library)
        return EKX_INVALID_POINTER;
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return EKX_FOLDER_NOT_FOUND;
    CKxPtr<IKxFileSystemService> service;
    CheckResult(FileSystemServiceOf(library, service));
    CKxPtr<IKxObject> found;
    CKxPtr<CKxString> text(new CKxString(FileSystem::Utf16(path)));
    CheckResult(service->GetObjectByPath(text, found.ResetForOutput()));
    if (!found)
        return EKX_FOLDER_NOT_FOUND;
    const Guid folderId = FileSystem::OidOfObject(found);
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> present;
    // A setting that cannot be read starts an empty list, but a failed copy of one that was read
    // stops here, before a shortened list could overwrite it.
    if (Succeeded(library->GetPropertyImpl(kKeySearchFolders, value.ResetForOutput(), kPropFlagsPublic)) && value
        && Succeeded(value->GetGuidList(present.ResetForOutput())) && present)
        CheckResult(list->CopyFrom(present));
    // Already present: nothing is written, so repeating the call changes nothing.
    if (list->Contains(folderId))
        return KX_OK;
    CheckResult(list->Add(folderId));
    CKxPtr<CKxVariant> written(new CKxVariant());
    CheckResult(written->SetGuidList(list));
    return library->SetPropertyImpl(kKeySearchFolders, written, kPropFlagsPublic | kPropFlagsDatabase);
}

// The database query narrows the candidates by title alone; the loop then decides which of them
// are really children of this container.
std::vector<Guid> ChildrenTitled(IKxObject* container, const QString& title, IKxStorageSession* session)
{
    std::vector<Guid> out;
    CKxPtr<IKxObjectEnumerator> own;
    if (!container || !session
        || Failed(container->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(own.ResetForOutput())))
        || !own)
        return out;
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxPtr<CKxVariant> value(new CKxVariant(FileSystem::Utf16(title)));
    CheckResult(rules->AddRule(kRuleTextEqual, kKeyName, value));
    CKxPtr<IKxGuidList> selected;
    if (Failed(SelectDatabaseObjects(container, rules, selected.ResetForOutput())) || !selected)
        return out;
    const Guid self = FileSystem::OidOfObject(container);
    const uint32_t n = selected->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Guid id, parent;
        CKxPtr<IKxObject> child;
        // A candidate counts only if the session is not deleting it, the container's own
        // enumerator can produce it and its parent is this container. The session test lets a
        // title be reused in the same change set that removes its holder.
        if (Succeeded(selected->GetAt(i, &id)) && !session->IsDeletedObject(id)
            && Succeeded(own->GetObject(id, child.ResetForOutput())) && child && Succeeded(child->GetPid(&parent))
            && parent == self)
            out.push_back(id);
    }
    return out;
}

Result ResolveTitle(IKxObject* container, const QString& title, uint32_t flags, IKxStorageSession* session,
                    QString* chosen)
{
    if (!session || !chosen)
        return EKX_INVALID_POINTER;
    // `chosen` is set before the conflict is judged, so it holds the requested title even when
    // EKX_ALREADY_EXIST is returned.
    const std::vector<Guid> taken = ChildrenTitled(container, title, session);
    *chosen = title;
    if (taken.empty())
        return KX_OK;
    // Flag 0x1 is tested first and wins when both are set. The removal's own result is the answer,
    // so a failed delete also fails the title.
    if (flags & 0x1)
        return session->DeleteObject(taken.front(), 0);
    if (!(flags & 0x2))
        return EKX_ALREADY_EXIST;
    const QString base = title.trimmed();
    // With "Mix" and "Mix(1)" taken, n = 1 fails and n = 2 gives "Mix(2)". Each number costs one
    // database query.
    for (int n = 1; n <= FileSystem::kMaxPlaylistNumber; ++n) {
        const QString candidate = base + u'(' + QString::number(n) + u')';
        if (ChildrenTitled(container, candidate, session).empty()) {
            *chosen = candidate;
            return KX_OK;
        }
    }
    return EKX_ALREADY_EXIST;
}

Result KeepStoredChildren(IKxStorageSession* session, const std::function<bool(const Guid& format)>& keep)
{
    if (!session)
        return EKX_INVALID_POINTER;
    CKxPtr<IKxGuidList> known;
    CheckResult(session->GetIds(known.ResetForOutput(), kSessionKnownIds));
    const uint32_t n = known ? known->GetCount() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        Guid id, format;
        CKxPtr<IKxObject> child;
        // A child that cannot be loaded or tells no format is passed over without ending the loop;
        // it simply stays unmarked.
        if (Succeeded(known->GetAt(i, &id)) && Succeeded(session->GetObject(id, child.ResetForOutput(), nullptr))
            && child && Succeeded(child->GetFormat(&format)) && keep(format))
            (void)session->IsKnownObject(id); // marks it present; it is known by definition
    }
    return KX_OK;
}

Result TitleOfNewChild(IKxObject* source, const Guid& type, QString* title)
{
    if (!source || !title)
        return EKX_INVALID_PARAMETER;
    // The type is tested before the title, so an object of another type is answered with
    // EKX_NOT_SUPPORTED even when it has no title.
    if (FileSystem::TypeOfObject(source) != type)
        return EKX_NOT_SUPPORTED;
    // Trimming serves the test only; the title is handed back with its outer spaces.
    if (!FileSystem::TextProperty(source, kKeyName, title) || title->trimmed().isEmpty())
        return EKX_INVALID_PARAMETER;
    return KX_OK;
}

namespace {
// The same bits that ResolveTitle tests as 0x1 and 0x2, so one flags value steers both the title
// and the file.
constexpr uint32_t kAddReplace = 0x1;
constexpr uint32_t kAddNumbered = 0x2;
} // namespace

Result PlaceEmptyPlaylistFile(IKxObject* holder, IKxObject* playlist, IKxStorageSession* session,
                              const QString& folder, const QString& suffix, const QByteArray& empty, uint32_t flags,
                              QString* path, bool* replaced)
{
    *replaced = false;
    const QFileInfo info(*path);
    // exists() follows links and is false for a link whose target is gone. The second test makes
    // such a link count as an occupied name.
    if (info.exists() || info.isSymLink()) {
        if (flags & kAddReplace) {
            // The new empty file takes the name in one step (a link there is
            // replaced itself, never what it points to): a failure leaves the
            // old playlist as it was. So does a look-up of the old playlist
            // that failed: its object would stay beside the new one.
            Guid old;
            const bool recorded = !Db::KeyIsFree(FileSystem::FindKey(holder, *path, &old));
            if (Failed(FileSystem::ReplacePlaylistFile(*path, empty)))
                return EKX_FAILED;
            *replaced = true;
            if (recorded)
                IgnoreResult(session->DeleteObject(old, 0)); // the old playlist's record follows its file
            return KX_OK;
        }
        if (!(flags & kAddNumbered))
            return EKX_ALREADY_EXIST;
        // `path` is rewritten to the free name first, and the playlist's name is then taken from
        // it, so title and file name agree.
        CheckResult(FileSystem::NumberedPlaylistPath(folder, info.completeBaseName(), suffix, path));
        CheckResult(playlist->SetName(FileSystem::Utf16(QFileInfo(*path).completeBaseName())));
    }
    // Something may have appeared at the path since the test above. That case keeps its own
    // result, so the caller can tell a taken name from a failed write.
    const Result made = FileSystem::CreatePlaylistFile(*path, empty);
    if (Failed(made))
        return made == EKX_ALREADY_EXIST ? made : EKX_FAILED;
    return KX_OK;
}

// Works in two passes: the source is listed completely into `entries`, and only then is the
// library changed. A listing that breaks off therefore adds nothing.
Result ImportSourceEntries(IKxObject* source, IKxObject* playlist, uint32_t flags, IKxStorageSession* session,
                           const std::function<Result(IKxObject**)>& findLibrary)
{
    CKxPtr<CKxObjectList> entries(new CKxObjectList());
    CKxPtr<IKxObjectEnumerator> children;
    if (Succeeded(source->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(children.ResetForOutput())))
        && children) {
        CKxEnumContext* context = nullptr;
        const Result begun = children->EnumObjectsBegin(0, nullptr, nullptr, &context);
        // A source that cannot list children has no entries; one whose listing
        // failed (a phone that left) must not become an empty playlist.
        if (Failed(begun) && begun != EKX_NOT_IMPLEMENTED && begun != EKX_NOT_SUPPORTED)
            return begun;
        if (Succeeded(begun)) {
            Result next = KX_OK;
            CKxPtr<IKxObject> child;
            while ((next = children->EnumObjectsNext(context, child.ResetForOutput())) == KX_OK && child)
                CheckResult(entries->Add(child));
            IgnoreResult(children->EnumObjectsEnd(context)); // ending a walk that ran cannot undo it
            // Three results end the walk normally: all listed, not found, and KX_OK with no child,
            // which also stops the loop above. Anything else is returned, since the list would be
            // incomplete.
            if (next != EKX_ALL_LISTED && next != KX_OK && next != EKX_NOT_FOUND)
                return next;
        }
    }
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    if (entries->GetCount() > 0) {
        CKxPtr<IKxObject> library;
        CheckResult(findLibrary(library.ResetForOutput()));
        if (!library)
            return EKX_NOT_FOUND;
        CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(session));
        CheckResult(handler->AddObjects(library, entries, flags, ids, nullptr));
    }
    // Reached with an empty list too, so a source without children leaves the playlist with no
    // references.
    return playlist->SetReferences(ids, 6);
}

Result AddIntoLibrary(IKxObject* library, CKxOperItem* item, uint32_t flags, IKxStorageSession* session)
{
    if (!library)
        return EKX_NOT_FOUND;
    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
    Guid id;
    CheckResult(handler->AddObject(library, item->Object(), flags, &id));
    // Success without an id is turned into a failure; otherwise the item would carry a null target
    // as its reference.
    if (id.IsNull())
        return EKX_NOT_FOUND;
    item->SetObjectId(id);
    return KX_OK;
}

Result StampAddedNow(IKxObject* object)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    CheckResult(value->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
    return object->SetPropertyImpl(kKeyAddedToLibrary, value, kPropFlagsPublic);
}

Result TakeNewPlaylist(IKxObject* playlist, Result initialised, CKxOperItem* item)
{
    constexpr uint32_t kNewPlaylistAttributes = 0x30007;
    // Comes before the test of `initialised`, so the attributes are set even when that failure is
    // then returned.
    CheckResult(playlist->SetAttributes(kNewPlaylistAttributes));
    if (Failed(initialised))
        return initialised;
    CheckResult(playlist->Refresh(0));
    CheckResult(StampAddedNow(playlist));
    // The item is filled only after the refresh and the stamp succeeded; a failure in either
    // leaves its result slot and target id untouched.
    CheckResult(item->HoldReplacement(playlist));
    item->SetTargetId(FileSystem::OidOfObject(playlist));
    return KX_OK;
}

void RemovePlaylistLeftovers(const QStringList& folders)
{
    for (const QString& folder : folders) {
        uint32_t removed = 0;
        const Result r = CKxCommonFileRepository::RemoveCopyLeftovers(folder, CKxCommonFileRepository::LoadedAt(),
                                                                      &removed);
        // A missing folder or an unusable path is expected here and stays out of the log. Each
        // folder is handled by itself, so a failure in one does not keep the others from being
        // cleaned.
        if (Failed(r) && r != Kx::EKX_FOLDER_NOT_FOUND && r != Kx::EKX_INVALID_PARAMETER)
            Kx::Logger().AppendText("Playlists: unfinished writes not looked for:").AppendHex(static_cast<uint32_t>(r));
        else if (removed > 0)
            Kx::Logger().AppendText("Playlists: unfinished writes removed:").AppendUInt(removed);
    }
}

} // namespace Kx::MultiMedia
