#include "KxWMPMediaLibrary.h"

#include "KxConnectorStorage.h"
#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxDuplicates.h"
#include "KxFileSystemIds.h"
#include "KxFolders.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxVariantList.h"
#include "KxVolumes.h"
#include "KxWMPExtensionTable.h"
#include "KxWMPIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unordered_map>

using namespace Kx::WMP;
using Kx::FileSystem::Utf16;
using Kx::MediaPlayer::Code;
using Kx::MediaPlayer::Media;
using Kx::MediaPlayer::MediaCollection;
using Kx::MediaPlayer::Player;

namespace {

// A path as the player or a caller gives it, with "/" separators, made
// canonical when the file exists (links resolved); else as given.
QString CanonicalPath(QString path)
{
    path.replace(u'\\', u'/');
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString UserFolder(Kx::Platform::UserMedia kind)
{
    const QString folder = QDir::fromNativeSeparators(QString::fromStdString(Kx::Platform::UserMediaFolder(kind)));
    // A folder that is not there gives "", never the current folder.
    return folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

// "Modified time" as seconds; false when it cannot be read.
bool Seconds(IKxVariant* value, int64_t* out)
{
    return value && Kx::Succeeded(value->GetDateTimeValue(out));
}

// Hands each media item of the player's collection, in order, to `visit`
// (the collection, the item, the walk's status), until it answers true or
// the status is a failure. An item that cannot be had ends the walk with its
// code when `stopOnMissing`, else it is passed over.
template <class Visit>
Code WalkCollection(Player& player, bool stopOnMissing, Visit visit)
{
    std::shared_ptr<MediaCollection> media;
    Code status = player.GetMediaCollection(&media);
    if (Kx::MediaPlayer::Failed(status))
        return status;
    std::shared_ptr<Kx::MediaPlayer::Playlist> all;
    int32_t count = 0;
    status = media->GetAll(&all);
    if (!Kx::MediaPlayer::Failed(status))
        status = all->GetCount(&count);
    for (int32_t i = 0; i < count && !Kx::MediaPlayer::Failed(status); ++i) {
        std::shared_ptr<Media> item;
        const Code got = all->GetItem(i, &item);
        if (Kx::MediaPlayer::Failed(got)) {
            if (stopOnMissing)
                return got;
            continue;
        }
        if (visit(*media, *item, &status))
            break;
    }
    return status;
}

} // namespace

QString GetMusicFolder() { return UserFolder(Kx::Platform::UserMedia::Music); }
QString GetPicturesFolder() { return UserFolder(Kx::Platform::UserMedia::Pictures); }
QString GetVideosFolder() { return UserFolder(Kx::Platform::UserMedia::Videos); }

CKxWMPMultiMediaLibrary::~CKxWMPMultiMediaLibrary()
{
    // A library let go without Uninitialize leaves no watcher behind that
    // the repository's worker would still tell of changes.
    Kx::IgnoreResult(Kx::Guard([&] { return ReleaseRepository(); })); // nothing is left to answer to
}

// ---- life cycle ------------------------------------------------------------------

Kx::Result CKxWMPMultiMediaLibrary::SetFreeSpace(bool publicSet)
{
    // The whole free space of the volume, not what is left to this user.
    Kx::Platform::VolumeSpace space;
    const QString music = m_music.isEmpty() ? GetMusicFolder() : m_music;
    if (music.isEmpty() || Kx::Failed(Kx::Platform::Space(QFile::encodeName(music).toStdString(), &space)))
        return Kx::KX_OK; // no size known: the property keeps its value
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetUInt64(space.free));
    return publicSet ? SetProperty(kKeyFreeSpace, value) : SetPropertyImpl(kKeyFreeSpace, value, Kx::kPropFlagsPublic);
}

Kx::Result CKxWMPMultiMediaLibrary::ReleaseRepository()
{
    if (!m_repository)
        return Kx::KX_OK;
    const Kx::Result r = m_repository->RemoveWatch(static_cast<IKxObject*>(this));
    m_repository.Release();
    return r;
}

Kx::Result CKxWMPMultiMediaLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        Kx::CheckResult(AddToStorage(static_cast<IKxObject*>(this)));
        for (const Kx::Guid& type : {kAudioMediaClassId, kImageMediaClassId, kVideoMediaClassId})
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
        Kx::CheckResult(SetFreeSpace(false));
        Kx::IgnoreResult(ReleaseRepository()); // a repository held from before is let go whatever it answers
        const Kx::Result found =
            GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(m_repository.ResetForOutput()));
        if (Kx::Failed(found))
            return found;
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        return m_repository->AddWatch(static_cast<IKxObject*>(this));
    });
}

Kx::Result CKxWMPMultiMediaLibrary::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result released = ReleaseRepository();
        const Kx::Result base = CKxContainerObjectImpl::Uninitialize();
        return Kx::Failed(released) ? released : base;
    });
}

Kx::Result CKxWMPMultiMediaLibrary::Refresh(uint32_t)
{
    // A size that cannot be read is no failure of the refresh.
    Kx::IgnoreResult(Kx::Guard([&] { return SetFreeSpace(true); }));
    return Kx::KX_OK;
}

// ---- the player's collection ---------------------------------------------------------

Kx::Result CKxWMPMultiMediaLibrary::AddToMediaCollection(const QString& path)
{
    return UsePlayer([&](Player& player) -> Code {
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        const Code got = player.GetMediaCollection(&media);
        if (Kx::MediaPlayer::Failed(got))
            return got;
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        // Whatever the player's reason, the file is not in its library.
        return Kx::MediaPlayer::Failed(media->Add(path, &item)) ? Kx::MediaPlayer::kFailed : Kx::MediaPlayer::kOk;
    });
}

Kx::Result CKxWMPMultiMediaLibrary::RemoveFromMediaCollection(const QString& path)
{
    const QString wanted = CanonicalPath(path);
    return UsePlayer([&](Player& player) -> Code {
        return WalkCollection(player, true, [&](MediaCollection& media, Media& item, Code* status) {
            QString type, url;
            if (!Kx::MediaPlayer::Failed(item.GetItemInfo(QStringLiteral("MediaType"), &type)) && type == u"playlist")
                return false;
            *status = item.GetSourceUrl(&url);
            if (Kx::MediaPlayer::Failed(*status) || CanonicalPath(url) != wanted)
                return false;
            // The file is the caller's to delete (through the repository,
            // which drops its record with it).
            *status = media.Remove(item, false);
            return true;
        });
    });
}

// ---- enumeration ------------------------------------------------------------------------

Kx::Result CKxWMPMultiMediaLibrary::RecordedId(IKxStorageSession* session, const QString& key, Kx::Guid* out)
{
    if (Kx::Succeeded(session->FindIdByPath(Utf16(key), out)))
        return Kx::KX_OK;
    return FindObjectByKey(Utf16(key), out);
}

Kx::Result CKxWMPMultiMediaLibrary::FileObjectOf(QString& path, CKxPtr<IKxObject>& out)
{
    const Kx::Result r = m_repository->GetFileObject(path, out.ResetForOutput(), 0);
    if (r != Kx::EKX_NOT_SUPPORTED)
        return r;
    // The repository indexes media files only; a playlist file of the
    // collection is listed all the same, as a file object of its own.
    const QString key = CanonicalPath(path);
    const QFileInfo file(key);
    if (!file.isFile() || WMPExtensionTable::KindOfExtension(file.suffix(), kPlaylistTypeId).IsNull())
        return r;
    Kx::CheckResult(m_repository->NewFileObject(key, out.ResetForOutput()));
    Kx::CheckResult(out->SetOid(Kx::FileSystem::NewRandomId()));
    Kx::CheckResult(out->SetType(kPlaylistTypeId));
    Kx::CheckResult(out->SetName(Utf16(file.fileName())));
    Kx::CheckResult(Kx::FileSystem::FillFileProperties(out, key));
    path = key;
    return Kx::KX_OK;
}

Kx::Result CKxWMPMultiMediaLibrary::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result reach = UsePlayer([](Player&) { return Kx::MediaPlayer::kOk; });
        if (Kx::Failed(reach))
            return reach;
        if (flags & kEnumRefused)
            return Kx::EKX_NOT_SUPPORTED;
        if (!session)
            return Kx::EKX_INVALID_POINTER;
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // The player's paths first, the player let go before the files are
        // looked at.
        QStringList paths;
        Kx::Result status = UsePlayer([&](Player& player) -> Code {
            return WalkCollection(player, false, [&](MediaCollection&, Media& item, Code* got) {
                QString url;
                *got = item.GetSourceUrl(&url);
                if (!Kx::MediaPlayer::Failed(*got) && !url.isEmpty())
                    paths.push_back(url.replace(u'\\', u'/'));
                return false;
            });
        });
        if (Kx::Failed(status))
            return status;

        // The stored modification times of every child, in one query.
        std::unordered_map<Kx::Guid, int64_t, Kx::GuidHash> stored;
        bool storedRead = false;
        {
            CKxPtr<IKxGuidList> ids;
            CKxPtr<IKxVariantList> values;
            if (Kx::Succeeded(Kx::GetDatabaseChildValues(static_cast<IKxObject*>(this), OwnObjectId(),
                                                         Kx::kKeyModifiedTime, ids.ResetForOutput(),
                                                         values.ResetForOutput())) &&
                ids && values) {
                storedRead = true;
                for (uint32_t i = 0; i < ids->GetCount(); ++i) {
                    Kx::Guid id;
                    CKxPtr<IKxVariant> value;
                    int64_t seconds = 0;
                    if (Kx::Succeeded(ids->GetAt(i, &id)) && Kx::Succeeded(values->GetAt(i, value.ResetForOutput())) &&
                        Seconds(value, &seconds))
                        stored[id] = seconds;
                }
            }
        }
        auto storedTime = [&](const Kx::Guid& id, int64_t* out) {
            if (storedRead) {
                const auto it = stored.find(id);
                if (it == stored.end())
                    return false;
                *out = it->second;
                return true;
            }
            CKxPtr<IKxVariant> value;
            return Kx::Succeeded(Kx::GetDatabaseProperty(static_cast<IKxObject*>(this), id, Kx::kKeyModifiedTime,
                                                         value.ResetForOutput())) &&
                   Seconds(value, out);
        };

        // A cancel reaches the session through its progress (each id it is
        // asked about); an unchanged file calls nothing that would answer it,
        // so it is looked for on every file.
        for (QString& path : paths) {
            if (session->IsCancelled())
                return Kx::EKX_CANCELLED;
            // A file met before, whose time is the stored one, needs no
            // object at all: the repository is only told of it (it keeps its
            // own index) and the stored child stands. Only a new or changed
            // file is made into an object below. Only a file the storage
            // definitely lacks is recorded under the file's own id: a
            // look-up that failed (the database busy past its wait, or
            // closing) is thrown on and ends the listing, as the next files
            // would meet the same database.
            Kx::Guid id;
            QString key = path;
            if (Kx::Succeeded(m_repository->GetFileObject(key, nullptr, 0)) &&
                !Kx::Db::KeyIsFree(RecordedId(session, key, &id)) && session->IsKnownObject(id)) {
                const Kx::FileSystem::FileFacts facts = Kx::FileSystem::FactsOf(key);
                int64_t before = 0;
                if (!facts.exists)
                    continue; // gone since: not listed
                if (storedTime(id, &before) && before == facts.modified)
                    continue;
            }
            CKxPtr<IKxObject> file;
            if (Kx::Failed(FileObjectOf(path, file)) || !file)
                continue; // a file that is gone or no media file is not listed
            if (Kx::Db::KeyIsFree(RecordedId(session, path, &id))) {
                Kx::CheckResult(file->GetOid(&id));
                status = session->AddPathWithId(id, Utf16(path));
                if (status == Kx::EKX_CANCELLED)
                    return status;
                if (Kx::Failed(status))
                    continue;
            }
            if (!session->IsKnownObject(id)) {
                status = file->SetOid(id);
                if (Kx::Succeeded(status))
                    status = InitializeChild(file);
                if (Kx::Succeeded(status))
                    status = Kx::Connectors::SetTimeNow(file, Kx::Repository::kKeyDateAdded, Kx::kPropFlagsPublic);
                if (Kx::Succeeded(status))
                    status = session->AddObject(file, 0);
            } else {
                // Changed when both times are known and differ, or when the
                // file has a time that was never stored; a time that cannot
                // be read is no change, or the file would be written again
                // on every listing.
                int64_t before = 0, now = 0;
                CKxPtr<IKxVariant> own;
                const bool fileKnown =
                    Kx::Succeeded(file->GetPropertyImpl(Kx::kKeyModifiedTime, own.ResetForOutput(), Kx::kPropFlagsPublic)) &&
                    Seconds(own, &now);
                const bool storedKnown = storedTime(id, &before);
                if (!fileKnown || (storedKnown && before == now))
                    continue;
                status = file->SetOid(id);
                if (Kx::Succeeded(status))
                    status = InitializeChild(file);
                if (Kx::Succeeded(status))
                    status = session->UpdateObject(file, kUpdateChanged);
            }
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (session->IsCancelled())
            return Kx::EKX_CANCELLED;
        if (Kx::Failed(status))
            return status;
        return Kx::Connectors::SetTimeNow(static_cast<IKxObject*>(this), kKeyLastUpdated, Kx::kPropFlagsDatabase | 4);
    });
}

Kx::Result CKxWMPMultiMediaLibrary::ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session)
{
    if (!child || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // A playlist file of the collection is no media file: the
        // repository holds no record of it and there is nothing to parse.
        const Kx::Guid type = Kx::FileSystem::TypeOfObject(child);
        if (type != kAudioMediaClassId && type != kImageMediaClassId && type != kVideoMediaClassId)
            return Kx::KX_OK;
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QString path;
        CKxPtr<IKxString> queued;
        if (Kx::Succeeded(session->FindPathById(id, queued.ResetForOutput())) && queued && queued->GetLength() > 0)
            path = QString::fromUtf16(queued->GetBuffer(), static_cast<qsizetype>(queued->GetLength()));
        else
            Kx::CheckResult(GetObjectMapValue(id, &path));
        if (path.isEmpty())
            return Kx::EKX_NOT_FOUND;
        return m_repository->UpdateFileObject(child, path);
    });
}

Kx::Result CKxWMPMultiMediaLibrary::OnEnumObjectsEnd(IKxStorageSession* session, uint32_t flags)
{
    const Kx::Result base = CKxContainerObjectImpl::OnEnumObjectsEnd(session, flags);
    if (Kx::Failed(base) || !m_repository)
        return base;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::IgnoreResult(m_repository->RequestRefresh()); // a hint to the worker: a repository not started has none
        return (flags & kEnumEndNotice) ? m_repository->RequestChangeNotice() : Kx::KX_OK;
    });
}

// ---- commits ----------------------------------------------------------------------------

Kx::Result CKxWMPMultiMediaLibrary::BeginCommit(void** handle)
{
    const Kx::Result base = CKxContainerObjectImpl::BeginCommit(handle);
    if (Kx::Failed(base))
        return base;
    return Kx::Guard([&]() -> Kx::Result {
        m_music = GetMusicFolder();
        m_pictures = GetPicturesFolder();
        m_videos = GetVideosFolder();
        return Kx::KX_OK;
    });
}

Kx::Result CKxWMPMultiMediaLibrary::AddItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source || !session)
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t cls = 0;
    if (Kx::Failed(source->GetClass(&cls)) || cls != Kx::kClassItem)
        return Kx::EKX_NOT_SUPPORTED;
    if (!m_repository)
        return Kx::EKX_NOT_INITIALIZED;
    const uint32_t flags = item->Flags();
    if (!(flags & kAddSkipDuplicateCheck)) {
        const Kx::Result duplicate = Kx::Transfer::CheckDuplicateObject(static_cast<IKxObject*>(this), source);
        if (duplicate == Kx::EKX_ALREADY_EXIST)
            return duplicate;
    }
    const bool byReference = (flags & kAddByReference) != 0;
    QString path;
    CKxPtr<IKxObject> added;
    Kx::Result r;
    if (!byReference) {
        Kx::Guid type;
        Kx::CheckResult(source->GetType(&type));
        path = type == kAudioMediaClassId   ? m_music
               : type == kImageMediaClassId ? m_pictures
               : type == kVideoMediaClassId ? m_videos
                                            : QString();
        // No folder to copy into: a clear refusal, never a copy into
        // whatever folder an empty path would name.
        if (path.isEmpty())
            return Kx::EKX_INVALID_FOLDER_NAME;
        r = m_repository->ImportFile(path, source, static_cast<IKxObject*>(this), flags, added.ResetForOutput(),
                                     session);
    } else {
        QString folder, name;
        if (!Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFilePath, &folder) ||
            !Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name) || name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        r = m_repository->GetFileObject(path, added.ResetForOutput(), Kx::Repository::kGetFileRequestRefresh);
        // The file's tags go into the record this add writes, as a listed
        // file gets them (ProcessChild): the record carries the file's time,
        // so the repository's worker takes it as current and never parses
        // the file again. A song first met through a playlist would else
        // stay without its artist and album.
        if (Kx::Succeeded(r) && added)
            r = m_repository->UpdateFileObject(added, path);
    }
    if (r == Kx::EKX_ALREADY_EXIST) {
        // The caller learns which item it duplicates.
        Kx::Guid existing;
        if (Kx::Succeeded(RecordedId(session, path, &existing)))
            Kx::CheckResult(source->SetOid(existing));
        return r;
    }
    if (Kx::Failed(r))
        return r;
    if (!added)
        return Kx::EKX_INVALID_POINTER;

    const Kx::Result taken = Kx::Guard([&]() -> Kx::Result {
        Kx::Guid id;
        Kx::CheckResult(added->GetOid(&id));
        if (byReference) {
            CKxPtr<CKxVariant> mark(new CKxVariant(true));
            Kx::CheckResult(added->SetPropertyImpl(kKeyAddedByReference, mark, Kx::kPropFlagsPublic));
        }
        Kx::CheckResult(session->AddPathWithId(id, Utf16(path)));
        Kx::CheckResult(InitializeChild(added));
        Kx::CheckResult(AddToMediaCollection(path));
        Kx::CheckResult(item->HoldReplacement(added));
        item->SetTargetId(id);
        return Kx::KX_OK;
    });
    if (Kx::Failed(taken) && !byReference) {
        // The copy belongs to no item: it goes, rather than lie in the
        // user's folder unknown to the library.
        const Kx::Result removed = m_repository->DeleteFile(path);
        if (Kx::Failed(removed))
            Kx::Logger()
                .AppendText("KxWMP: a copy that joined no item stays:")
                .AppendText(QFile::encodeName(path).constData())
                .AppendHex(static_cast<uint32_t>(removed));
    }
    return taken;
}

Kx::Result CKxWMPMultiMediaLibrary::UpdateItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (!m_repository)
        return Kx::EKX_NOT_INITIALIZED;
    QString old;
    Kx::Result r = GetObjectMapValue(item->ObjectId(), &old);
    if (Kx::Failed(r))
        return r;
    QString path = old;
    r = m_repository->RegisterFileObject(source, path);
    if (Kx::Failed(r) || path == old)
        return r;
    r = RemoveFromMediaCollection(old);
    if (Kx::Succeeded(r))
        r = AddToMediaCollection(path);
    if (Kx::Succeeded(r))
        r = session ? session->AddPathWithId(item->ObjectId(), Utf16(path)) : Kx::EKX_INVALID_POINTER;
    return r;
}

Kx::Result CKxWMPMultiMediaLibrary::DeleteChild(void*, Kx::Guid id, IKxStorageSession*)
{
    return Kx::Guard([&]() -> Kx::Result {
        QString path;
        Kx::Result r = GetObjectMapValue(id, &path);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxVariant> mark;
        bool byReference = false;
        if (Kx::Succeeded(Kx::GetDatabaseProperty(static_cast<IKxObject*>(this), id, kKeyAddedByReference,
                                                  mark.ResetForOutput())) &&
            mark)
            Kx::IgnoreResult(mark->GetBool(&byReference)); // a mark that is no bool is no mark
        r = RemoveFromMediaCollection(path);
        if (Kx::Failed(r) || byReference)
            return r; // a file the user added by reference stays where it is
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        return m_repository->DeleteFile(path);
    });
}

Kx::Result CKxWMPMultiMediaLibrary::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd:
            return AddItem(item, session);
        case Kx::kOperUpdate:
            return UpdateItem(item, session);
        case Kx::kOperDelete:
            return DeleteChild(handle, item->ObjectId(), session);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
