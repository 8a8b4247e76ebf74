#include "KxWMPPlaylist.h"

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
#include "KxObjectList.h"
#include "KxPlaylistFiles.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxWMPExtensionTable.h"
#include "KxWMPIds.h"
#include "KxWMPPlaylistFile.h"
#include "KxWMPPropInfo.h"

#include <QFile>
#include <QFileInfo>

using namespace Kx::WMP;
using Kx::FileSystem::Utf16;
using Kx::MediaPlayer::Code;
using Kx::MediaPlayer::Player;

namespace {

// Attribute bits of a playlist.
constexpr uint32_t kAttrRead = 0x1;
constexpr uint32_t kAttrAddMembers = 0x2;
constexpr uint32_t kAttrChange = 0x4;
// Add flag the playlist passes on to the media library (keep the source).
constexpr uint32_t kAddPassedOn = 0x10;
// Add flags of files found on disk through a playlist: recorded in place.
constexpr uint32_t kAddInPlace = 0x8000;

bool IsFilePlaylist(const Kx::Guid& format) { return format == kM3uPlaylistFormatId || format == kWplPlaylistFormatId; }

// True when `path` lies in one of the user's media folders. A file outside
// them that a playlist names is recorded where it lies; that is worth a line
// in the log, since the user may not know the playlist reached there (a
// media folder that cannot be told holds nothing: one line more).
bool InMediaFolders(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const auto find : {Kx::FileSystem::MusicFolder, Kx::FileSystem::VideoFolder, Kx::FileSystem::PictureFolder}) {
        QString folder;
        if (Kx::Failed(find(&folder)))
            continue;
        const QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (!root.isEmpty() && !canonical.isEmpty() && canonical.startsWith(root + u'/'))
            return true;
    }
    return false;
}

} // namespace

Kx::Result CKxWMPPlaylist::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kPlaylistTypeId));
        for (const Kx::Guid& type : {kAudioMediaClassId, kImageMediaClassId, kVideoMediaClassId})
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxWMPPlaylist::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

Kx::Result CKxWMPPlaylist::EnsurePath()
{
    if (!m_path.isEmpty())
        return Kx::KX_OK;
    return GetObjectMapValue(OwnObjectId(), &m_path);
}

Kx::Result CKxWMPPlaylist::SetFileProperties(IKxObject* playlist, const QString& path)
{
    if (!playlist)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(path);
        // Each fact is set on its own: one the object refuses leaves the
        // others.
        Kx::IgnoreResult(Kx::FileSystem::FillFileProperties(playlist, path, facts));
        if (facts.exists) {
            CKxPtr<CKxVariant> size(new CKxVariant());
            Kx::CheckResult(size->SetUInt64(facts.size));
            Kx::IgnoreResult(playlist->SetProperty(Kx::FileSystem::kKeyFileSize, size)); // as the facts above
        }
        Kx::Guid format;
        const Kx::Result got = playlist->GetFormat(&format);
        if (Kx::Failed(got))
            return got;
        // A smart playlist is the player's to change, whatever the file's
        // permissions say.
        if (format == kWmpAutoPlaylistFormatId)
            return playlist->SetAttributes(kAttrRead);
        return Kx::KX_OK;
    });
}

Kx::Result CKxWMPPlaylist::GetPlaylistMediaName(const QString& path, QString* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    const Kx::Result reach = CheckPlayer();
    if (Kx::Failed(reach))
        return reach;
    if (path.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    return UsePlayer([&](Player& player) -> Code {
        std::shared_ptr<Kx::MediaPlayer::Media> media;
        const Code made = player.NewMedia(path, &media);
        return Kx::MediaPlayer::Failed(made) ? made : media->GetName(out);
    });
}

Kx::Result CKxWMPPlaylist::ReadPlaylistEntries(const QString& path, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    const Kx::Result reach = CheckPlayer();
    if (Kx::Failed(reach))
        return reach;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid format = HeaderFormat();
        if (format == kM3uPlaylistFormatId)
            return ReadM3uEntries(path, out);
        if (format != kWplPlaylistFormatId && format != kWmpAutoPlaylistFormatId)
            return Kx::KX_OK;
        // WPL files, smart ones among them, are the player's to read.
        return UsePlayer([&](Player& player) -> Code {
            std::shared_ptr<Kx::MediaPlayer::Playlist> list;
            Code r = player.NewPlaylist(QString(), path, &list);
            int32_t count = 0;
            if (!Kx::MediaPlayer::Failed(r))
                r = list->GetCount(&count);
            for (int32_t i = 0; i < count && !Kx::MediaPlayer::Failed(r); ++i) {
                std::shared_ptr<Kx::MediaPlayer::Media> item;
                QString source;
                r = list->GetItem(i, &item);
                if (!Kx::MediaPlayer::Failed(r))
                    r = item->GetSourceUrl(&source);
                if (!Kx::MediaPlayer::Failed(r) && !source.isEmpty())
                    out->append(source);
            }
            return r;
        });
    });
}

Kx::Result CKxWMPPlaylist::WritePlaylistEntries(const QString& path, const QStringList& entries)
{
    const Kx::Result reach = CheckPlayer();
    if (Kx::Failed(reach))
        return reach;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid format = HeaderFormat();
        if (format == kWplPlaylistFormatId)
            return WriteWplEntries(path, entries);
        if (format == kM3uPlaylistFormatId)
            return WriteM3uEntries(path, entries);
        return Kx::KX_OK; // a smart playlist is never written
    });
}

Kx::Result CKxWMPPlaylist::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = Kx::KX_OK;
        if (IsFilePlaylist(HeaderFormat())) {
            Kx::CheckResult(EnsurePath());
            r = SetFileProperties(static_cast<IKxObject*>(this), m_path);
            if (Kx::Failed(r))
                return r;
        }
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        if (Kx::Failed(LoadExternalReferences(list)))
            return r; // the members stay as they were
        // The list as read is the stored list: nothing is written back.
        return CKxContainerObject::SetReferences(list, Kx::kReferencesFull);
    });
}

Kx::Result CKxWMPPlaylist::LoadExternalReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid format = HeaderFormat();
        if (!IsFilePlaylist(format) && format != kWmpAutoPlaylistFormatId)
            return Kx::KX_OK;
        Kx::CheckResult(EnsurePath());
        QStringList entries;
        Kx::Result status = ReadPlaylistEntries(m_path, &entries);
        if (Kx::Failed(status))
            return status;
        CKxPtr<IKxCommonFileRepository> repository;
        Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
        if (!repository)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<CKxObjectList> unknown(new CKxObjectList());
        for (const QString& entry : entries) {
            // The repository hands back the file's key (its canonical path),
            // under which the media library recorded it.
            QString key = entry;
            key.replace(u'\\', u'/');
            if (!Kx::FileSystem::IsAbsolutePlaylistPath(key))
                continue; // a relative or foreign form names no file here
            CKxPtr<IKxObject> object;
            if (Kx::Failed(repository->GetFileObject(key, object.ResetForOutput(), 0)) || !object)
                continue;
            // Only an entry the library definitely lacks is taken into it: a
            // look-up that failed (the database busy past its wait, or
            // closing) fails the reading, where the entry would become a
            // second object of its file.
            Kx::Guid id;
            if (!Kx::Db::KeyIsFree(FindObjectByKey(Utf16(key), &id))) {
                status = list->Add(id);
                continue;
            }
            if (format == kWmpAutoPlaylistFormatId) {
                status = Kx::KX_OK; // the player's own list: nothing is added for it
                continue;
            }
            if (!InMediaFolders(key))
                Kx::Logger()
                    .AppendText("KxWMP: a playlist names a file outside the media folders; recorded in place:")
                    .AppendText(QFile::encodeName(key).constData());
            status = unknown->Add(object);
        }
        if (Kx::Failed(status) || unknown->GetCount() == 0)
            return status;
        CKxPtr<IKxObject> library;
        // The playlist's own store holds only references: the library is
        // the storage's.
        Kx::CheckResult(FindReferencedObject(kWMPMediaLibraryId, library.ResetForOutput()));
        if (!library)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(nullptr));
        return handler->AddObjects(library, unknown, kAddInPlace, list, nullptr);
    });
}

Kx::Result CKxWMPPlaylist::SaveExternalReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    const Kx::Result reach = CheckPlayer();
    if (Kx::Failed(reach))
        return reach;
    return Kx::Guard([&]() -> Kx::Result {
        uint32_t attributes = 0;
        if (Kx::Succeeded(GetAttributes(&attributes)) && !(attributes & kAttrChange))
            return Kx::EKX_NO_PERMISSION;
        const Kx::Guid format = HeaderFormat();
        if (!IsFilePlaylist(format))
            return Kx::KX_OK;
        QStringList entries;
        Kx::Result status = Kx::KX_OK;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            Kx::Guid id;
            if (Kx::Failed(list->GetAt(i, &id)))
                break;
            QString path;
            const Kx::Result found = GetObjectMapValue(id, &path);
            if (Kx::Failed(found)) {
                status = found;
                continue;
            }
            // An M3U playlist holds music only.
            if (format == kM3uPlaylistFormatId &&
                WMPExtensionTable::KindOfExtension(QFileInfo(path).suffix(), Kx::Guid()) != kAudioMediaClassId)
                return Kx::EKX_NOT_SUPPORTED;
            entries.append(path);
        }
        if (Kx::Failed(status))
            return status;
        Kx::CheckResult(EnsurePath());
        if (m_path.isEmpty())
            return Kx::EKX_NOT_FOUND;
        return WritePlaylistEntries(m_path, entries);
    });
}

Kx::Result CKxWMPPlaylist::AddMember(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t attributes = 0;
    if (Kx::Succeeded(GetAttributes(&attributes)) && !(attributes & kAttrAddMembers))
        return Kx::EKX_NO_PERMISSION;
    Kx::Guid type;
    Kx::CheckResult(source->GetType(&type));
    if (type != kAudioMediaClassId && type != kImageMediaClassId && type != kVideoMediaClassId)
        return Kx::EKX_NOT_SUPPORTED;
    // The file joins the media library first; the playlist refers to the
    // library's item.
    CKxPtr<IKxObject> library;
    Kx::CheckResult(FindReferencedObject(kWMPMediaLibraryId, library.ResetForOutput()));
    if (!library)
        return Kx::EKX_NOT_FOUND;
    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(session));
    Kx::Guid id;
    Kx::CheckResult(handler->AddObject(library, source, item->Flags() & kAddPassedOn, &id));
    item->SetObjectId(id);
    return Kx::KX_OK;
}

Kx::Result CKxWMPPlaylist::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        if (IsFilePlaylist(HeaderFormat()))
            Kx::CheckResult(EnsurePath());
        return item->Kind() == Kx::kOperAdd ? AddMember(item, session) : Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    return CKxVirtualContainer::ApplyOperation(handle, item, session);
}

Kx::Result CKxWMPPlaylist::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        *out = nullptr;
        if (!IsFilePlaylist(HeaderFormat()))
            return Kx::KX_OK;
        CKxPtr<CKxPropInfoWMPPlaylist> list(new CKxPropInfoWMPPlaylist());
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}
