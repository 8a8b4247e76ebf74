/*
 * Lists, adds, changes and deletes the media files of one library, leaving the file work to the
 * common file repository and recording ids and paths in a storage session. Initialize takes the
 * repository and sets a watch on it, Uninitialize undoes both, and listings and changes are
 * refused in between without it. A listing runs from LoadChildren through ScanFolders to
 * KeepRecordedItems, while ProcessChild fills one object. BeginCommit must run before
 * ApplyOperation, because it resolves m_folderPath, the folder new files are copied into. The
 * library's kind, read from its format, selects media types, default folder and setting keys.
 */
#include "KxMultiMediaLibrary.h"

#include "KxCommonFileRepository.h"
#include "KxContentStream.h"
#include "KxDatabaseIf.h"
#include "KxDuplicates.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxEngineAccess.h"
#include "KxFileSystemService.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMediaFolders.h"
#include "KxMultiMediaIds.h"
#include "KxParamList.h"
#include "KxPlaylistFolders.h"
#include "KxStorageSessionItf.h"
#include "KxVariant.h"
#include "KxVolumes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Kx::MultiMedia;
using Kx::FileSystem::Utf16;

namespace {

// What the library asks of the engine database for "Last time updated":
// the value is kept there as well as in the own list, without a change-log
// entry.
constexpr uint32_t kStampFlags = Kx::kPropFlagsDatabase | Kx::Db::kPropertyNoChangeLog;

// Memories and unknown kinds get the null id, because neither stands for a single media type.
// ProcessChild takes null as "accept any type", and ScanFolders builds the list for memories
// itself before it would come here.
Kx::Guid MediaTypeOf(CKxMultiMediaLibrary::Kind kind)
{
    switch (kind) {
    case CKxMultiMediaLibrary::Kind::Music:
        return kTypeAudio;
    case CKxMultiMediaLibrary::Kind::Video:
        return kTypeVideo;
    case CKxMultiMediaLibrary::Kind::Image:
        return kTypeImage;
    default:
        return {};
    }
}

// Whether the file at `path` holds as many bytes as `source`'s content.
// Unknown (no content to read, no file) counts as the same: only a plain
// difference tells two tracks apart.
bool SameSizeAsContent(IKxObject* source, const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return true;
    CKxPtr<IKxResourceManager> resources;
    if (Kx::Failed(source->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())))
        || !resources)
        return true;
    CKxPtr<IKxResStream> content;
    if (Kx::Failed(resources->GetResourceStream(Kx::FileSystem::kContentResourceId, Kx::Content::kModeRead,
                                                content.ResetForOutput(), Kx::Repository::kResourceAskRepository))
        || !content)
        return true;
    uint64_t size = 0;
    const Kx::Result sized = content->GetSize(&size);
    Kx::IgnoreResult(content->Close()); // only read for its size
    // Only sizes are compared, not bytes: a 5000-byte file against 5000 bytes of content counts as
    // the same, against 4000 bytes as different. A size that cannot be read counts as the same
    // too.
    return Kx::Failed(sized) || size == static_cast<uint64_t>(file.size());
}

// The user's media folder of the kind; "" for a kind without one.
Kx::Result ShellFolderOf(CKxMultiMediaLibrary::Kind kind, QString* out)
{
    // A kind without a folder answers KX_OK with an empty text, which is distinct from a failed
    // look-up. ScanFolders relies on that difference: the first lists nothing, the second is
    // reported as a failure.
    switch (kind) {
    case CKxMultiMediaLibrary::Kind::Music:
        return Kx::FileSystem::MusicFolder(out);
    case CKxMultiMediaLibrary::Kind::Video:
        return Kx::FileSystem::VideoFolder(out);
    case CKxMultiMediaLibrary::Kind::Image:
        return Kx::FileSystem::PictureFolder(out);
    default:
        out->clear();
        return Kx::KX_OK;
    }
}

Kx::Guid DefaultConversionFormat(CKxMultiMediaLibrary::Kind kind)
{
    switch (kind) {
    case CKxMultiMediaLibrary::Kind::Music:
        return kFormatM4a;
    case CKxMultiMediaLibrary::Kind::Video:
        return kFormatM4v;
    case CKxMultiMediaLibrary::Kind::Image:
        return kFormatJpg;
    default:
        return {};
    }
}

// A missing parameter, a null value and a value that is no id all give false, so HandleCommand can
// answer each of them with EKX_INVALID_PARAMETER.
bool ReadGuidParam(IKxParamList* params, uint32_t id, Kx::Guid* out)
{
    CKxPtr<IKxVariant> value;
    return Kx::Succeeded(params->GetParam(id, value.ResetForOutput())) && value && Kx::Succeeded(value->GetGuid(out));
}

void LogScan(const char* what, const QString& path, Kx::Result r)
{
    // The encoded path is a temporary that lives until the whole chained statement ends, so its
    // pointer stays valid while it is appended. Splitting the chain around a stored pointer would
    // break that.
    Kx::Logger()
        .AppendText(what)
        .AppendText(QFile::encodeName(path).constData())
        .AppendHex(static_cast<uint32_t>(r));
}

} // namespace

CKxMultiMediaLibrary::Kind CKxMultiMediaLibrary::LibraryKind()
{
    // The format is read on every call and nothing is cached. A format that cannot be read gives
    // Other, which widens a listing to files of all kinds instead of stopping it.
    Kx::Guid format;
    if (Kx::Failed(GetFormat(&format)))
        return Kind::Other;
    if (format == kFormatMusicLibrary)
        return Kind::Music;
    if (format == kFormatVideoLibrary)
        return Kind::Video;
    if (format == kFormatImageLibrary)
        return Kind::Image;
    if (format == kFormatMemoriesLibrary)
        return Kind::Memories;
    return Kind::Other;
}

void CKxMultiMediaLibrary::SetDefault(const Kx::PropKey& key, IKxVariant* value)
{
    // A value that is already present when Initialize runs wins over the default. A read that
    // fails counts as absent, so the default is then written.
    CKxPtr<IKxVariant> present;
    if (Kx::Succeeded(GetPropertyImpl(key, present.ResetForOutput(), Kx::kPropFlagsPublic)) && present)
        return;
    Kx::CheckResult(SetPropertyImpl(key, value, Kx::kPropFlagsPublic));
}

void CKxMultiMediaLibrary::UpdateFreeSpace(const QString& folder)
{
    // An empty folder or a volume that cannot be measured leaves the last known figure in place
    // rather than setting it to zero.
    if (folder.isEmpty())
        return;
    Kx::Platform::VolumeSpace space;
    if (Kx::Failed(Kx::Platform::Space(QFile::encodeName(folder).toStdString(), &space)))
        return; // the value stays as it was
    CKxPtr<CKxVariant> value(new CKxVariant());
    if (Kx::Succeeded(value->SetUInt64(space.free)))
        Kx::IgnoreResult(SetPropertyImpl(kKeyFreeSpace, value, Kx::kPropFlagsPublic)); // a field of this object
}

Kx::Result CKxMultiMediaLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypeMediaLibrary));
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        // The base's failure is returned before the object is added to the storage or takes the
        // repository, so none of the steps below has to be undone for it.
        if (Kx::Failed(base))
            return base;
        Kx::CheckResult(AddToStorage(this));
        const Kind kind = LibraryKind();
        // Memories hold two media types and have conversion settings under separate image and
        // video keys, so the single-type defaults below do not fit them. Libraries of no known
        // kind have no default format at all.
        if (kind == Kind::Music || kind == Kind::Video || kind == Kind::Image) {
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, MediaTypeOf(kind), Kx::Guid()));
            CKxPtr<CKxVariant> format(new CKxVariant());
            Kx::CheckResult(format->SetGuid(DefaultConversionFormat(kind)));
            SetDefault(kKeyConversionFormat, format);
            CKxPtr<CKxVariant> profile(new CKxVariant());
            Kx::CheckResult(profile->SetUInt8(kDefaultConversionProfile));
            SetDefault(kKeyConversionProfile, profile);
        }
        // The repository pointer is what the listing and change methods test for before they work.
        // It has to be set before the watch is added, since the watch is placed on it.
        Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(m_repository.ResetForOutput())));
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        const Kx::Result watched = m_repository->AddWatch(this);
        if (Kx::Failed(watched))
            return watched;
        // The free space is that of the folder a commit would save into.
        QString folder;
        // A library without a usable save folder still comes up; only its free space stays unset.
        // The same look-up failing in BeginCommit does stop a commit.
        if (Kx::Succeeded(ResolveSaveFolder(&folder)))
            UpdateFreeSpace(folder);
        return watched;
    });
}

Kx::Result CKxMultiMediaLibrary::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // A library that never got its repository, or is torn down a second time, skips straight
        // to the base. The watch has to go before the reference is released, because removing it
        // needs the pointer.
        if (m_repository) {
            // Once the watch is gone no notice reaches this library; the
            // repository's answer changes nothing of the tear-down.
            Kx::IgnoreResult(m_repository->RemoveWatch(this));
            m_repository.Release();
        }
        return CKxContainerObjectImpl::Uninitialize();
    });
}

Kx::Result CKxMultiMediaLibrary::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        // m_folderPath is filled in by BeginCommit. Until a first commit has begun it is empty,
        // and the refresh then changes nothing.
        UpdateFreeSpace(m_folderPath);
        return Kx::KX_OK;
    });
}

// A success that hands back no object is turned into EKX_NOT_FOUND, for the device as well as for
// its profiles. A caller that checks the result may therefore use the pointer without testing it.
Kx::Result CKxMultiMediaLibrary::DeviceProfiles(CKxPtr<IKxDeviceXCodingProfiles>& out)
{
    CKxPtr<IKxDeviceAccess> device;
    Kx::CheckResult(GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())));
    if (!device)
        return Kx::EKX_NOT_FOUND;
    Kx::CheckResult(device->GetXCodingProfiles(out.ResetForOutput()));
    return out ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
}

Kx::Result CKxMultiMediaLibrary::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    // Commands of other sets go to the base before the parameter list is tested, so a null list is
    // refused here only for the two conversion commands.
    if (command != kCommandSupportedFormats && command != kCommandProfile)
        return CKxContainerObjectImpl::HandleCommand(command, params);
    if (!params)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Guid type;
        if (!ReadGuidParam(params, kParamMediaType, &type))
            return Kx::EKX_INVALID_PARAMETER;
        CKxPtr<IKxDeviceXCodingProfiles> profiles;
        // The profiles are fetched before the format and level are read. Without a device the
        // answer is therefore EKX_NOT_FOUND even when those two parameters are missing as well.
        Kx::CheckResult(DeviceProfiles(profiles));
        if (command == kCommandSupportedFormats) {
            IKxParamList* list = params;
            return profiles->GetSupportedFormats(type, &list);
        }
        Kx::Guid format;
        uint32_t level = 0;
        CKxPtr<IKxVariant> levelValue;
        if (!ReadGuidParam(params, kParamFormat, &format)
            || Kx::Failed(params->GetParam(kParamLevel, levelValue.ResetForOutput())) || !levelValue
            || Kx::Failed(levelValue->GetUInt32(&level)))
            return Kx::EKX_INVALID_PARAMETER;
        CKxPtr<IKxParamList> profile;
        Kx::CheckResult(profiles->GetProfile(type, format, level, profile.ResetForOutput()));
        // The device has no profile of that type, format and level: the
        // caller's list stays as it was rather than come back empty.
        if (!profile || profile->GetCount() == 0)
            return Kx::EKX_NOT_FOUND;
        // The caller's list carries the question in and the answer out. Type, format and level are
        // already in local variables by now, so emptying the list loses nothing still needed;
        // without the clearing they would be mixed in with the profile.
        Kx::CheckResult(params->Clear());
        return params->CopyFrom(profile);
    });
}

// Goes from this object to its device and from there to the local file service, anew for each
// caller; the library keeps no reference to the service. A device or service that comes back null
// is reported as EKX_NOT_FOUND.
Kx::Result CKxMultiMediaLibrary::FileSystemService(CKxPtr<IKxFileSystemService>& out)
{
    CKxPtr<IKxDeviceAccess> device;
    Kx::CheckResult(GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())));
    if (!device)
        return Kx::EKX_NOT_FOUND;
    CKxPtr<IKxObject> service;
    Kx::CheckResult(device->GetService(Kx::FileSystem::kFileServiceTypeId, Kx::FileSystem::kLocalFormatId,
                                       service.ResetForOutput()));
    if (!service)
        return Kx::EKX_NOT_FOUND;
    return service->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(out.ResetForOutput()));
}

// An id that leads to no folder, or to a folder without a path, answers KX_OK and leaves *path as
// it was. Callers must pass an empty text and test it afterwards. ScanFolders declares its text
// inside the loop for that reason: one shared by all rounds would still hold the previous folder's
// path.
Kx::Result CKxMultiMediaLibrary::GetFolderPath(const Kx::Guid& folderId, IKxFileSystemService* service, QString* path)
{
    if (!service || !path)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObject> folder;
        if (Kx::Failed(service->GetObject(folderId, folder.ResetForOutput())) || !folder)
            return Kx::KX_OK;
        CKxPtr<IKxVariant> value;
        if (Kx::Failed(folder->GetPropertyImpl(Kx::FileSystem::kKeyFolderPath, value.ResetForOutput(),
                                               Kx::kPropFlagsPublic))
            || !value)
            return Kx::KX_OK;
        CKxPtr<IKxString> text;
        // From here on a failure is a real one: the folder has a path value, but it cannot be read
        // as text. That is reported, unlike a folder that is simply not there.
        Kx::CheckResult(value->GetString(text.ResetForOutput()));
        if (text && text->GetLength() > 0)
            *path = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
        return Kx::KX_OK;
    });
}

// There is no Guard here, so a database that cannot be reached leaves as an exception.
// KeepRecordedItems calls this under the Guard of LoadChildren, which turns it into a result.
Kx::Result CKxMultiMediaLibrary::FindRecordedItems(uint32_t option, IKxGuidList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxDatabase> database;
    Kx::CheckResult(Kx::FileSystem::DatabaseOf(this, database));
    return database->FindObjects(option, Kx::FileSystem::OidOfObject(this), out, nullptr);
}

// Tries the save location the settings name, then the user's media folder of the library's kind. A
// saved id that is missing, unreadable or leads to no existing folder is no error; it only moves
// the search on to the second choice. Callers start with an empty *path.
Kx::Result CKxMultiMediaLibrary::ResolveSaveFolder(QString* path)
{
    if (!path)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxVariant> saved;
        Kx::Guid folderId;
        CKxPtr<IKxFileSystemService> service;
        if (Kx::Succeeded(GetPropertyImpl(kKeySaveLocation, saved.ResetForOutput(), Kx::kPropFlagsPublic)) && saved
            && Kx::Succeeded(saved->GetGuid(&folderId)) && Kx::Succeeded(FileSystemService(service))) {
            QString folder;
            if (Kx::Succeeded(GetFolderPath(folderId, service, &folder)) && !folder.isEmpty()
                && QFileInfo(folder).isDir()) {
                *path = folder;
                return Kx::KX_OK;
            }
        }
        // Memories have no single media folder, so *path stays as the caller passed it. With the
        // empty text the callers pass, a memories library without a usable save location ends in
        // EKX_UNKNOWN_ERROR just below.
        if (LibraryKind() != Kind::Memories)
            Kx::CheckResult(ShellFolderOf(LibraryKind(), path));
        if (path->isEmpty())
            return Kx::EKX_UNKNOWN_ERROR;
        // Links are resolved here: if /home/a/Music is a link to /data/music, the answer is
        // /data/music. A folder that does not exist gives an empty text.
        const QString canonical = QFileInfo(*path).canonicalFilePath();
        if (canonical.isEmpty())
            return Kx::EKX_UNKNOWN_ERROR; // the folder went away meanwhile
        *path = canonical;
        return Kx::KX_OK;
    });
}

Kx::Result CKxMultiMediaLibrary::BeginCommit(void**)
{
    return Kx::Guard([&]() -> Kx::Result {
        QString folder;
        const Kx::Result r = ResolveSaveFolder(&folder);
        if (Kx::Failed(r)) {
            Kx::Logger().AppendText("MultiMediaLibrary: no folder to save into:").AppendHex(static_cast<uint32_t>(r));
            return r;
        }
        // Replaced only on success, so a begin that fails leaves the folder of the previous commit
        // in place. AddItem copies into this folder and OwnFolders counts it among the library's
        // own.
        m_folderPath = folder;
        return r;
    });
}

// Walks each folder the library names, or the user's media folder if none of those ids resolves.
// Items reach the session through the repository's walk. *cancelled is set apart from the result
// so that LoadChildren can recognise a cancel before it judges anything else.
Kx::Result CKxMultiMediaLibrary::ScanFolders(IKxStorageSession* session, bool* cancelled)
{
    *cancelled = false;
    const std::vector<Kx::Guid> folderIds = LibraryFolderIds(static_cast<IKxObject*>(this));
    CKxPtr<IKxFileSystemService> service;
    Kx::CheckResult(FileSystemService(service));

    // The media types the walk reports: the kind's own; images and videos
    // for memories; all three for a library of no known kind (an empty
    // list would let the walk report files of any kind).
    const Kind kind = LibraryKind();
    CKxPtr<CKxGuidList> types;
    if (kind != Kind::Other) {
        types = CKxPtr<CKxGuidList>(new CKxGuidList());
        if (kind == Kind::Memories) {
            Kx::CheckResult(types->Add(kTypeImage));
            Kx::CheckResult(types->Add(kTypeVideo));
        } else {
            Kx::CheckResult(types->Add(MediaTypeOf(kind)));
        }
    }

    // Each folder is walked once, however many ids lead to it.
    QStringList walked;
    // The canonical path is the key for "already walked": with /home/a/m a link to /home/a/Music,
    // the second of the two answers KX_OK without a walk. A path that cannot be resolved serves as
    // its own key. The walk itself gets the path as given.
    auto scan = [&](const QString& path) -> Kx::Result {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString key = canonical.isEmpty() ? path : canonical;
        if (walked.contains(key))
            return Kx::KX_OK;
        // Noted before the walk, so a folder whose walk fails counts as well. The test for an
        // empty list further down is then true only if no id gave a path, and an unreadable folder
        // does not bring in the user's media folder instead.
        walked << key;
        const Kx::Result r = m_repository->ScanFolder(path, true, nullptr, this, session, types);
        if (r == Kx::EKX_CANCELLED)
            *cancelled = true;
        else if (Kx::Failed(r))
            LogScan("MultiMediaLibrary: folder not scanned:", path, r); // the other folders are listed
        return r;
    };
    for (const Kx::Guid& id : folderIds) {
        QString path;
        Kx::CheckResult(GetFolderPath(id, service, &path));
        if (path.isEmpty())
            continue; // a folder id that no longer resolves is skipped
        // A cancel is the only answer that ends the loop. One folder that fails, such as one on a
        // drive that is not mounted, has been logged and the next is tried.
        if (scan(path) == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;
    }
    if (walked.isEmpty()) {
        // No folder of its own: the user's media folder of the kind. A kind
        // without one (or a machine without that folder) lists nothing.
        QString shell;
        const Kx::Result found = ShellFolderOf(kind, &shell);
        if (Kx::Failed(found)) {
            // Not "no folder": the listing would show the library empty.
            LogScan("MultiMediaLibrary: media folder cannot be told:", shell, found);
            return found;
        }
        if (shell.isEmpty()) {
            // The three single-type kinds are expected to have a media folder, so its absence is
            // logged. For memories and unknown kinds it is normal. Both cases answer KX_OK with
            // nothing listed.
            if (kind != Kind::Memories && kind != Kind::Other)
                LogScan("MultiMediaLibrary: no media folder to scan:", shell, Kx::EKX_FOLDER_NOT_FOUND);
            return Kx::KX_OK;
        }
        if (scan(shell) == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;
    }
    return Kx::KX_OK;
}

// Marks each recorded item whose file still exists as seen, whether or not the walk came across
// it. A file outside the walked folders therefore keeps its item as long as it is on disk.
Kx::Result CKxMultiMediaLibrary::KeepRecordedItems(IKxStorageSession* session)
{
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    const Kx::Result found = FindRecordedItems(kFindRecordedOption, ids);
    if (Kx::Failed(found)) {
        Kx::Logger().AppendText("MultiMediaLibrary: recorded items not read:").AppendHex(static_cast<uint32_t>(found));
        return found;
    }
    const uint32_t n = ids->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::Guid id;
        QString path;
        // An id that cannot be read, or that has no recorded path, is passed over unmarked and
        // does not stop the others.
        if (Kx::Failed(ids->GetAt(i, &id)) || Kx::Failed(GetObjectMapValue(id, &path)) || path.isEmpty())
            continue;
        if (QFileInfo(path).isFile())
            (void)session->IsKnownObject(id); // marks the item seen; whether it was known changes nothing
    }
    return Kx::KX_OK;
}

Kx::Result CKxMultiMediaLibrary::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // The exchange sets the flag and returns its old value in one step, so the clean-up
        // belongs to the first listing of this object and later ones skip it. The flag is set
        // before the work starts, so a clean-up that fails is not tried again.
        if (!m_leftoversRemoved.exchange(true))
            RemoveCopyLeftovers();
        bool cancelled = false;
        const Kx::Result scanned = ScanFolders(session, &cancelled);
        // This has to come before KeepRecordedItems and the time stamp: a walk that was cut short
        // has not seen all files and must not count as a finished update.
        if (cancelled)
            return Kx::EKX_CANCELLED; // "Last time updated" stays as it was
        if (Kx::Failed(scanned) && scanned != Kx::EKX_ALL_LISTED)
            return scanned;
        if (Kx::Succeeded(scanned)) {
            // The items recorded under the library whose files are gone are
            // not seen: the store drops them. One that cannot be read back
            // keeps none of them, so the listing says so.
            Kx::CheckResult(KeepRecordedItems(session));
        }
        CKxPtr<CKxVariant> now(new CKxVariant());
        Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
        // kKeyLastUpdated and kKeyImageSearchFolders are the same key, number 128 of the settings
        // set. In a memories library that key holds a folder list, so the stamp goes to number 288
        // there.
        const Kx::PropKey stamp = LibraryKind() == Kind::Memories ? kKeyMemoriesLastUpdated : kKeyLastUpdated;
        Kx::CheckResult(SetPropertyImpl(stamp, now, kStampFlags));
        return scanned;
    });
}

// Fills one listed child from its file and drops it if it turns out to be of the wrong type. The
// path comes from the session if it has one for the id, otherwise from the object map. An id
// without a path in either gives EKX_NOT_FOUND.
Kx::Result CKxMultiMediaLibrary::ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session)
{
    if (!child || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QString path;
        CKxPtr<IKxString> queued;
        if (Kx::Succeeded(session->FindPathById(id, queued.ResetForOutput())) && queued && queued->GetLength() > 0) {
            path = QString::fromUtf16(queued->GetBuffer(), static_cast<qsizetype>(queued->GetLength()));
        } else {
            Kx::CheckResult(GetObjectMapValue(id, &path));
            if (path.isEmpty())
                return Kx::EKX_NOT_FOUND;
        }
        Kx::CheckResult(m_repository->UpdateFileObject(child, path));
        const Kind kind = LibraryKind();
        const Kx::Guid wanted = MediaTypeOf(kind);
        // The type is compared after the update because the update works from the file itself. In
        // a music library, a child that is then not audio is deleted from the session. Memories
        // and unknown kinds have a null wanted type and keep every child.
        if (!wanted.IsNull() && Kx::FileSystem::TypeOfObject(child) != wanted)
            return session->DeleteObject(id, 0);
        return Kx::KX_OK;
    });
}

Kx::Result CKxMultiMediaLibrary::OnEnumObjectsEnd(IKxStorageSession*, uint32_t options)
{
    return Kx::Guard([&]() -> Kx::Result {
        // A missing repository is no error here, unlike in the listing methods: the enumeration is
        // already over and there is just nobody to ask.
        if (!m_repository)
            return Kx::KX_OK;
        // The worker only takes the request; a busy worker refreshes later.
        Kx::IgnoreResult(m_repository->RequestRefresh());
        const Kind kind = LibraryKind();
        // The option is one bit, 0x100, so it is found among others: 0x101 asks for the notice,
        // 0x001 does not. Music and memories libraries do not request one, whatever the options
        // say.
        if ((kind == Kind::Image || kind == Kind::Video) && (options & kEnumOptChangeNotice))
            return m_repository->RequestChangeNotice();
        return Kx::KX_OK;
    });
}

void CKxMultiMediaLibrary::RemoveCopyLeftovers()
{
    // Copies into these folders that an earlier run did not finish left
    // their hidden work files behind; nothing of this run is older than its
    // start, so only those go.
    QStringList folders = OwnFolders();
    // The clean-up runs at the first listing, when m_folderPath may still be empty, so the save
    // folder is resolved separately. Otherwise OwnFolders could miss the folder that copies are
    // written into.
    QString save;
    if (Kx::Succeeded(ResolveSaveFolder(&save)) && !folders.contains(save))
        folders << save;
    for (const QString& folder : std::as_const(folders)) {
        uint32_t removed = 0;
        const Kx::Result r =
            CKxCommonFileRepository::RemoveCopyLeftovers(folder, CKxCommonFileRepository::LoadedAt(), &removed);
        // A folder that does not exist can hold no leftovers, so that answer is not logged. Other
        // failures are logged and the next folder is still cleaned.
        if (Kx::Failed(r) && r != Kx::EKX_FOLDER_NOT_FOUND)
            LogScan("MultiMediaLibrary: unfinished copies not looked for:", folder, r);
        else if (removed > 0)
            Kx::Logger().AppendText("MultiMediaLibrary: unfinished copies removed:").AppendHex(removed);
    }
}

// ---- changes ------------------------------------------------------------------

QStringList CKxMultiMediaLibrary::OwnFolders()
{
    // Collects canonical paths without duplicates; a folder that does not exist has no canonical
    // path and is left out. IsInOwnFolders compares against these texts, so links must be resolved
    // on both sides.
    QStringList out;
    auto add = [&](const QString& path) {
        const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && !out.contains(canonical))
            out << canonical;
    };
    CKxPtr<IKxFileSystemService> service;
    if (Kx::Succeeded(FileSystemService(service))) {
        for (const Kx::Guid& id : LibraryFolderIds(static_cast<IKxObject*>(this))) {
            QString path;
            if (Kx::Succeeded(GetFolderPath(id, service, &path)))
                add(path);
        }
    }
    // The save folder counts even if the settings name other folders, because copies made by this
    // library lie there. The user's media folder is added only if nothing has been found up to
    // here.
    add(m_folderPath);
    QString shell;
    // A media folder that cannot be told adds none: no file is taken for the
    // library's on a guess.
    if (out.isEmpty() && Kx::Succeeded(ShellFolderOf(LibraryKind(), &shell)))
        add(shell);
    return out;
}

bool CKxMultiMediaLibrary::IsInOwnFolders(const QString& path)
{
    // Judged by the folder the entry is in, so that a file gone meanwhile
    // still counts where it was; the entry's own name is one component.
    const QFileInfo entry(path);
    // An empty name, "." or ".." would stand for the folder itself or its parent rather than an
    // entry in it, so none of them is accepted.
    const QString name = entry.fileName();
    const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || name.isEmpty() || name == u"." || name == u"..")
        return false;
    // Resolving the folder part catches links that lead out: if /m/link points to /etc, then
    // /m/link/x becomes /etc/x and is not below /m. The root already ends in "/", so no second one
    // is added.
    const QString canonical = folder == u"/" ? folder + name : folder + u'/' + name;
    for (const QString& folder : OwnFolders()) {
        // The added "/" makes the match end at a whole folder name: /home/a/Music/ does not match
        // /home/a/Music2/x.mp3, as the bare folder text would. The root is used as it is, since no
        // canonical path starts with "//".
        if (canonical.startsWith(folder == u"/" ? folder : folder + u'/'))
            return true;
    }
    return false;
}

// Settles the type, checks it against the library's kind, looks for duplicates, and only then
// touches files. An item refused by one of those checks leaves nothing on disk. The last step,
// shared by both ways of adding, is TakeAddedFile.
Kx::Result CKxMultiMediaLibrary::AddItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    const uint32_t flags = item->Flags();
    // A type the client left open follows from the file name's suffix.
    Kx::Guid type = Kx::FileSystem::TypeOfObject(source);
    // A missing file name is noted, not returned at once, so that the check of the kind can answer
    // first. A music library says EKX_NOT_SUPPORTED to an item without type and name; memories and
    // unknown kinds pass that check and give EKX_INVALID_PARAMETER.
    Kx::Result remembered = Kx::KX_OK;
    if (type != kTypeAudio && type != kTypeVideo && type != kTypeImage) {
        QString name;
        if (Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name))
            type = FileTypes().TypeForSuffix(type, QFileInfo(name).suffix());
        else
            remembered = Kx::EKX_INVALID_PARAMETER;
        if (Kx::Succeeded(remembered))
            Kx::CheckResult(source->SetType(type));
    }
    const Kind kind = LibraryKind();
    if ((kind == Kind::Music && type != kTypeAudio) || (kind == Kind::Image && type != kTypeImage)
        || (kind == Kind::Video && type != kTypeVideo))
        return Kx::EKX_NOT_SUPPORTED;
    if (Kx::Failed(remembered))
        return remembered;
    if (!(flags & kAddSkipDuplicateCheck)) {
        const Kx::Result duplicate = Kx::Transfer::CheckDuplicateObject(this, source);
        // Only a definite duplicate stops the add. If the check itself fails, the add goes on.
        if (duplicate == Kx::EKX_ALREADY_EXIST)
            return duplicate;
    }

    QString path;
    CKxPtr<IKxObject> added;
    Kx::Result r;
    if (flags & kAddByReference) {
        QString folder, name;
        if (!Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFilePath, &folder)
            || !Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name) || name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        // Handles both spellings of the folder: "/m/" and "/m" with "a.mp3" each give "/m/a.mp3".
        path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        // Only a file of the library's own folders becomes one of its items
        // where it is: anything else would let a client name any file of
        // the user for the library to rename or delete later.
        if (!IsInOwnFolders(path))
            return Kx::EKX_FILE_NO_PERMISSION;
        r = ReferenceFile(m_repository, &path, added.ResetForOutput());
    } else {
        // The variable goes in as the target folder and comes back as the path of the file, which
        // is what TakeAddedFile records. An empty folder means that no commit has begun
        // successfully.
        path = m_folderPath;
        if (path.isEmpty())
            return Kx::EKX_UNKNOWN_ERROR;
        r = ImportIntoFolder(m_repository, &path, source, this, flags, added.ResetForOutput(), session);
    }
    // The inverted flag tells whether this library made the file. A file added by reference was
    // there before, so it must not be deleted if taking it in fails.
    return TakeAddedFile(this, m_repository, item, session, path, r, added, !(flags & kAddByReference),
                         "MultiMediaLibrary: a copy that became no item stays:");
}

Kx::Result CKxMultiMediaLibrary::UpdateItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    QString old;
    Kx::CheckResult(GetObjectMapValue(item->ObjectId(), &old));
    QString path = old;
    // The repository may change the path it is given, for instance when the file gets another
    // name. Comparing it with the old one shows whether the session has a new path to record for
    // the same id.
    const Kx::Result r = m_repository->RegisterFileObject(source, path);
    if (Kx::Failed(r) || path == old)
        return r;
    return session->AddPathWithId(item->ObjectId(), Kx::FileSystem::Utf16(path));
}

Kx::Result CKxMultiMediaLibrary::DeleteChild(void*, Kx::Guid id, IKxStorageSession*)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QString path;
        Kx::CheckResult(GetObjectMapValue(id, &path));
        // The path comes from the object map, not from the caller. An item recorded with an empty
        // path also takes this branch, because it has no file name, and answers KX_OK without a
        // file being touched.
        if (!IsInOwnFolders(path)) {
            // The item goes; a file outside the library's folders is not the
            // library's to remove.
            LogScan("MultiMediaLibrary: file outside the library's folders kept:", path, Kx::EKX_FILE_NO_PERMISSION);
            return Kx::KX_OK;
        }
        return m_repository->DeleteFile(path);
    });
}

Kx::Result CKxMultiMediaLibrary::AddFolderObject(const QString& folder, uint32_t flags, IKxObject* source,
                                                 CKxOperItem* item, IKxStorageSession* session)
{
    // Without the flag, the repository makes a folder object below the given folder. With it, no
    // folder is made: one that already exists is added to the library's search folders, and the
    // given folder is not used.
    if (!(flags & kAddFolderAsSearchFolder)) {
        const Kind kind = LibraryKind();
        // Music lets images through as well as audio here, while the walk in ScanFolders reports
        // audio only. For memories and unknown kinds the list stays empty.
        CKxPtr<CKxGuidList> types(new CKxGuidList());
        if (kind == Kind::Music) {
            Kx::CheckResult(types->Add(kTypeAudio));
            Kx::CheckResult(types->Add(kTypeImage));
        } else if (kind == Kind::Image || kind == Kind::Video) {
            Kx::CheckResult(types->Add(MediaTypeOf(kind)));
        }
        // The flags are passed in a variable of their own and written back to the item after the
        // call, so a change the repository makes to them reaches the item.
        uint32_t passed = flags;
        CKxPtr<IKxObject> made;
        Kx::CheckResult(m_repository->CreateFolderObject(folder, passed, source, this, made.ResetForOutput(), session,
                                                         types));
        item->SetFlags(passed);
        Kx::CheckResult(item->HoldReplacement(made));
        item->SetTargetId(Kx::FileSystem::OidOfObject(made));
        return Kx::KX_OK;
    }
    QString path;
    // The result is not tested because a failed read leaves the text empty, and the next line
    // refuses that.
    Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFolderPath, &path);
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return Kx::EKX_FOLDER_NOT_FOUND;
    CKxPtr<IKxFileSystemService> service;
    Kx::CheckResult(FileSystemService(service));
    CKxPtr<IKxObject> found;
    CKxPtr<CKxString> text(new CKxString(Kx::FileSystem::Utf16(path)));
    Kx::CheckResult(service->GetObjectByPath(text, found.ResetForOutput()));
    if (!found)
        return Kx::EKX_FOLDER_NOT_FOUND;
    const Kx::Guid folderId = Kx::FileSystem::OidOfObject(found);
    // The present ids are copied into a new list, which is then written as a whole. The list
    // behind the stored value is not edited in place, so the setting changes only through
    // SetPropertyImpl.
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> present;
    if (Kx::Succeeded(GetPropertyImpl(kKeySearchFolders, value.ResetForOutput(), Kx::kPropFlagsPublic)) && value
        && Kx::Succeeded(value->GetGuidList(present.ResetForOutput())) && present)
        Kx::CheckResult(list->CopyFrom(present));
    // Adding a folder that is already listed writes nothing, but the item is still completed below
    // and the repository is still told of the folder.
    if (!list->Contains(folderId)) {
        Kx::CheckResult(list->Add(folderId));
        CKxPtr<CKxVariant> written(new CKxVariant());
        Kx::CheckResult(written->SetGuidList(list));
        Kx::CheckResult(SetPropertyImpl(kKeySearchFolders, written, Kx::kPropFlagsPublic | Kx::kPropFlagsDatabase));
    }
    Kx::CheckResult(source->SetPid(Kx::FileSystem::OidOfObject(this)));
    Kx::CheckResult(item->HoldReplacement(source));
    item->SetTargetId(Kx::FileSystem::OidOfObject(source));
    return m_repository->AddFolder(path);
}

// Sends one queued change to the method for its kind and turns exceptions into results. Additions
// depend on the class of the object, item or container; any other class, like any other kind of
// change, is EKX_NOT_SUPPORTED.
Kx::Result CKxMultiMediaLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            IKxObject* source = item->Object();
            if (!source)
                return Kx::EKX_INVALID_PARAMETER;
            const uint32_t cls = Kx::FileSystem::ClassOfObject(source);
            if (cls == Kx::kClassItem)
                return AddItem(item, session);
            if (cls == Kx::kClassContainer) {
                Kx::IgnoreResult(item->HoldReplacement(nullptr)); // letting go cannot fail
                // The target folder is the one BeginCommit resolved, the same that AddItem copies
                // files into.
                return AddFolderObject(m_folderPath, item->Flags(), source, item, session);
            }
            return Kx::EKX_NOT_SUPPORTED;
        }
        case Kx::kOperUpdate:
            return UpdateItem(item, session);
        case Kx::kOperDelete:
            return DeleteChild(nullptr, item->ObjectId(), session);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}

// Turns the outcome of adding a file into an item of the library. For a file already there, the
// source receives the existing id and the caller still gets EKX_ALREADY_EXIST; other failures pass
// through unchanged.
Kx::Result Kx::MultiMedia::TakeAddedFile(IKxObject* library, IKxCommonFileRepository* repository, CKxOperItem* item,
                                         IKxStorageSession* session, const QString& path, Kx::Result r,
                                         IKxObject* added, bool copied, const char* logWhat)
{
    IKxObject* source = item->Object();
    if (r == Kx::EKX_ALREADY_EXIST) {
        // The client learns which item the file already is.
        Kx::Guid existing;
        // The session is asked first and the library's own records second. If neither knows the
        // path, the source keeps the id it had.
        if (Kx::Succeeded(session->FindIdByPath(Kx::FileSystem::Utf16(path), &existing))
            || Kx::Succeeded(Kx::FileSystem::FindKey(library, path, &existing)))
            Kx::CheckResult(source->SetOid(existing));
        return r;
    }
    if (Kx::Failed(r))
        return r;
    if (!added)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxObjectInternal> parent;
    // The steps run under their own Guard so that an exception from any of them becomes a result
    // here. Without it the exception would pass by the removal of the copy below.
    const Kx::Result taken = Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(parent.QueryFrom(library));
        const Kx::Guid id = Kx::FileSystem::OidOfObject(added);
        Kx::CheckResult(session->AddPathWithId(id, Kx::FileSystem::Utf16(path)));
        Kx::CheckResult(parent->InitializeChild(added));
        Kx::CheckResult(item->HoldReplacement(added));
        item->SetTargetId(id);
        return Kx::KX_OK;
    });
    if (Kx::Failed(taken) && copied) {
        // A copy that became no item would lie in the folder unknown to the
        // library: it goes again.
        const Kx::Result removed = repository->DeleteFile(path);
        // A failed removal is only logged. The caller gets the reason the item was not taken, not
        // the reason the copy stayed.
        if (Kx::Failed(removed))
            LogScan(logWhat, path, removed);
    }
    return taken;
}

Kx::Result Kx::MultiMedia::ReferenceFile(IKxCommonFileRepository* repository, QString* path, IKxObject** added)
{
    if (!repository || !path || !added)
        return Kx::EKX_INVALID_POINTER;
    *added = nullptr;
    CKxPtr<IKxObject> file;
    Kx::Result r = repository->GetFileObject(*path, file.ResetForOutput(), Kx::Repository::kGetFileRequestRefresh);
    if (Kx::Succeeded(r) && file)
        r = repository->UpdateFileObject(file, *path);
    // If the repository succeeds without giving a file, the result is a success with a null
    // *added. TakeAddedFile catches that case and answers EKX_INVALID_POINTER.
    if (Kx::Succeeded(r))
        *added = file.Detach();
    return r;
}

Kx::Result Kx::MultiMedia::ImportIntoFolder(IKxCommonFileRepository* repository, QString* path, IKxObject* source,
                                            IKxObject* library, uint32_t flags, IKxObject** added,
                                            IKxStorageSession* session)
{
    // ImportFile receives the folder in *path and overwrites it with a file path, so the folder is
    // saved for a second attempt.
    const QString folder = *path;
    Kx::Result r = repository->ImportFile(*path, source, library, flags, added, session);
    // Example with folder /m and a 5000-byte song.mp3: if /m/song.mp3 exists with 4000 bytes, the
    // sizes differ and the import is repeated from /m under a free name. If it has 5000 bytes,
    // EKX_ALREADY_EXIST stands and *path names the existing file, which TakeAddedFile then looks
    // up. With the skip flag set there is neither comparison nor second attempt.
    if (r == Kx::EKX_ALREADY_EXIST && !(flags & CKxMultiMediaLibrary::kAddSkipDuplicateCheck)
        && !SameSizeAsContent(source, *path)) {
        // The name is taken by a file of other bytes: another track that
        // happens to share the name, not this one.
        *path = folder;
        r = repository->ImportFile(*path, source, library, flags | Kx::Repository::kImportFreeName, added, session);
    }
    return r;
}
