/*
 * Presents the pictures and videos of the gallery's scoped folders as children of one container
 * and turns adds, updates and deletes into calls on a file repository. Initialize obtains the
 * repository and starts watching it; the enumeration and the child operations need that pointer. A
 * child's key is the path of its file: KeyText goes from id to path, IdOfKey from path to id, and
 * both ask the session before the object map. BeginCommit resolves the picture and video save
 * folders, which later adds read under m_folderLock.
 */
#include "KxMSLPGLibrary.h"

#include "KxConnectorStorage.h"
#include "KxDatabaseLookup.h"
#include "KxDuplicates.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxMSLPGGallery.h"
#include "KxMSLPGIds.h"
#include "KxStorageSession.h"
#include "KxVolumes.h"

#include <QFileInfo>

using namespace Kx::MSLPG;
using Kx::FileSystem::ClassOfObject;
using Kx::FileSystem::OidOfObject;
using Kx::FileSystem::TextProperty;
using Kx::FileSystem::TypeOfObject;
using Kx::FileSystem::Utf16;

namespace {

bool IsMediaKind(const Kx::Guid& kind)
{
    return kind == kImageTypeId || kind == kVideoTypeId;
}

CKxPtr<CKxGuidList> MediaKinds()
{
    CKxPtr<CKxGuidList> kinds(new CKxGuidList());
    Kx::CheckResult(kinds->Add(kImageTypeId));
    Kx::CheckResult(kinds->Add(kVideoTypeId));
    return kinds;
}

// "\" read as "/", as the gallery's Windows paths and the sources' paths
// may come.
QString Slashed(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

} // namespace

// ---- life cycle -----------------------------------------------------------------------

Kx::Result CKxMSLPGMultiMediaLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kMultiMediaLibraryId));
        Kx::CheckResult(SetClass(Kx::kClassContainer));
        Kx::CheckResult(SetType(kMediaLibraryTypeId));
        Kx::CheckResult(SetFormat(kGenericLibraryFormatId));
        Kx::CheckResult(SetName(u"Multimedia library"));
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        // Registered only while the list is empty, so a second Initialize does not enter the two
        // kinds again.
        if (SupportedObjects.GetCount() == 0) {
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, kImageTypeId, Kx::Guid()));
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, kVideoTypeId, Kx::Guid()));
        }
        // On a repeated Initialize the old watch must go first: Uninitialize removes the watch of
        // the current m_repository only, so one left on an earlier repository would stay.
        if (m_repository) {
            Kx::IgnoreResult(m_repository->RemoveWatch(static_cast<IKxObject*>(this))); // watched again below
            m_repository.Release();
        }
        CKxPtr<IKxCommonFileRepository> repository;
        Kx::CheckResult(
            GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
        if (!repository)
            return Kx::EKX_NOT_INITIALIZED;
        // Stored before AddWatch, so that if the watch fails the pointer is still held and the
        // next Initialize or Uninitialize releases it.
        m_repository = repository;
        Kx::CheckResult(m_repository->AddWatch(static_cast<IKxObject*>(this)));
        UpdateFreeSpace();
        return Kx::KX_OK;
    });
}

Kx::Result CKxMSLPGMultiMediaLibrary::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The watch ends before the base class is taken down. The base is uninitialised even when
        // RemoveWatch fails, and the watch's failure is then the one reported.
        Kx::Result watch = Kx::KX_OK;
        if (m_repository) {
            watch = m_repository->RemoveWatch(static_cast<IKxObject*>(this));
            m_repository.Release();
        }
        const Kx::Result base = CKxContainerObjectImpl::Uninitialize();
        return Kx::Failed(watch) ? watch : base;
    });
}

QString CKxMSLPGMultiMediaLibrary::PictureSaveFolder() const
{
    // The text is copied out under the lock, so a caller's copy stays as it is when
    // ResolveSaveFolder later stores another folder.
    std::lock_guard<std::mutex> g(m_folderLock);
    return m_pictureFolder;
}

QString CKxMSLPGMultiMediaLibrary::VideoSaveFolder() const
{
    std::lock_guard<std::mutex> g(m_folderLock);
    return m_videoFolder;
}

// Measures the volume of the picture folder; the video folder plays no part, even when it lies on
// another drive.
void CKxMSLPGMultiMediaLibrary::UpdateFreeSpace()
{
    // Before the first commit the picture save folder is not resolved yet:
    // the user's picture folder, where pictures would go, stands for it.
    const QString saved = PictureSaveFolder();
    const QString folder = saved.isEmpty() ? GetPicturesFolder() : saved;
    Kx::Platform::VolumeSpace space;
    if (folder.isEmpty() || Kx::Failed(Kx::Platform::Space(folder.toStdString(), &space)))
        return; // no space known: the property is not written
    CKxPtr<CKxVariant> value(new CKxVariant());
    if (Kx::Succeeded(value->SetUInt64(space.free)))
        Kx::IgnoreResult(SetPropertyImpl(kKeyFreeSpace, value, Kx::kPropFlagsPublic)); // a hint for the user
}

Kx::Result CKxMSLPGMultiMediaLibrary::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        UpdateFreeSpace();
        return Kx::KX_OK;
    });
}

// ---- enumeration ------------------------------------------------------------------------

Kx::Result CKxMSLPGMultiMediaLibrary::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    // The refused option is tested before the session, so a call with both faults answers
    // EKX_NOT_SUPPORTED.
    if (flags & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QStringList folders;
        // A scoped folder that is not there (a drive unplugged) is passed
        // over; one that is there but cannot be scanned fails the walk, once
        // the other folders are scanned: its files are not listed, and the
        // caller must not take the listing for complete.
        Kx::Result failed = Kx::KX_OK;
        if (Kx::Succeeded(ReadGalleryScopedFolders(&folders))) {
            CKxPtr<CKxGuidList> kinds = MediaKinds();
            for (const QString& folder : folders) {
                if (folder.isEmpty())
                    continue;
                const Kx::Result scanned = m_repository->ScanFolder(folder, true, nullptr, static_cast<IKxObject*>(this),
                                                                    session, kinds);
                // A cancelled scan ends the walk at once, while other failures let the remaining
                // folders be scanned.
                if (scanned == Kx::EKX_CANCELLED)
                    return scanned;
                // Example: with A unplugged, B unreadable and C fine, C is still scanned and B's
                // result is returned. When several folders fail, the last failure is the one kept.
                if (Kx::Failed(scanned) && scanned != Kx::EKX_FOLDER_NOT_FOUND)
                    failed = scanned;
            }
        }
        if (Kx::Failed(failed))
            return failed;
        // Not reached after a cancelled or failed scan, so such a walk leaves the earlier time in
        // place.
        Kx::IgnoreResult(Kx::Connectors::SetTimeNow(this, kKeyLastUpdated, 6)); // the walk's time is a hint, the listing stands
        return Kx::KX_OK;
    });
}

Kx::Result CKxMSLPGMultiMediaLibrary::KeyText(const Kx::Guid& id, IKxStorageSession* session, QString* out)
{
    // The session comes first because AddItem and UpdateItem record their paths there; the object
    // map answers when there is no session or it has no path for the id.
    CKxPtr<IKxString> text;
    if (session && Kx::Succeeded(session->FindPathById(id, text.ResetForOutput())) && text) {
        *out = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
        return Kx::KX_OK;
    }
    return GetObjectMapValue(id, out);
}

Kx::Result CKxMSLPGMultiMediaLibrary::IdOfKey(const QString& key, IKxStorageSession* session, Kx::Guid* out)
{
    // The reason a session look-up failed is dropped: the object map's result is the one returned,
    // and AddItem relies on it to tell a free key from a failed look-up.
    if (session && Kx::Succeeded(session->FindIdByPath(Utf16(key), out)))
        return Kx::KX_OK;
    return FindObjectByKey(Utf16(key), out);
}

Kx::Result CKxMSLPGMultiMediaLibrary::ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session)
{
    if (!child || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QString path;
        Kx::CheckResult(KeyText(id, session, &path));
        const Kx::Result refreshed = m_repository->UpdateFileObject(child, path);
        // A vanished file shows in the child's type, not in the result: after a successful update,
        // a child that is neither picture nor video is removed from the session.
        if (Kx::Succeeded(refreshed) && !IsMediaKind(TypeOfObject(child)))
            return session->DeleteObject(id, 0); // its file is gone
        return refreshed;
    });
}

Kx::Result CKxMSLPGMultiMediaLibrary::OnEnumObjectsEnd(IKxStorageSession*, uint32_t options)
{
    // Without a repository there is nothing to re-check, so the end of the enumeration still
    // succeeds.
    if (!m_repository)
        return Kx::KX_OK;
    // The re-check is a request to the worker: one that cannot be posted
    // now is posted by the next enumeration.
    Kx::IgnoreResult(m_repository->RequestRefresh());
    // Unlike the refresh request, the change notice was asked for by the caller, so its result is
    // returned.
    return (options & kEnumAnnounce) ? m_repository->RequestChangeNotice() : Kx::KX_OK;
}

// ---- save folders -------------------------------------------------------------------------

Kx::Result CKxMSLPGMultiMediaLibrary::LocalFolderPath(const Kx::Guid& folderId, QString* out)
{
    // The id names a folder object of the local file service, so the path is reached step by step:
    // device access, the service, its enumerator, the folder object, and last the path property.
    CKxPtr<IKxDeviceAccess> device;
    Kx::CheckResult(GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())));
    if (!device)
        return Kx::EKX_NOT_INITIALIZED;
    CKxPtr<IKxObject> service;
    Kx::CheckResult(device->GetService(kFileServiceTypeId, kLocalFormatId, service.ResetForOutput()));
    CKxPtr<IKxObjectEnumerator> enumerator;
    Kx::CheckResult(enumerator.QueryFrom(service.Get()));
    CKxPtr<IKxObject> folder;
    Kx::CheckResult(enumerator->GetObject(folderId, folder.ResetForOutput()));
    return folder && TextProperty(folder, kKeyFolderPath, out) ? Kx::KX_OK : Kx::EKX_NOT_FOUND;
}

Kx::Result CKxMSLPGMultiMediaLibrary::ResolveSaveFolder(const Kx::Guid& kind)
{
    const bool image = kind == kImageTypeId;
    // Kinds without a save folder are passed over as a success.
    if (!image && kind != kVideoTypeId)
        return Kx::KX_OK;
    // Stays empty when no save location is set or its folder object has no path text; the user's
    // own picture or video folder then takes its place.
    QString path;
    CKxPtr<IKxVariant> value;
    Kx::Guid folderId;
    if (Kx::Succeeded(GetPropertyImpl(image ? kKeyImageSaveLocation : kKeyVideoSaveLocation, value.ResetForOutput(),
                                      Kx::kPropFlagsPublic)) &&
        value && Kx::Succeeded(value->GetGuid(&folderId)) && Kx::Failed(LocalFolderPath(folderId, &path)))
        path.clear();
    // A save location outside the scoped folders is used as it is: the
    // gallery is not asked to watch it (AddGalleryFolder adds nothing).
    if (path.isEmpty())
        path = image ? GetPicturesFolder() : GetVideosFolder();
    // Taken only for the assignment, so threads reading the save folders do not wait for the
    // look-ups above.
    std::lock_guard<std::mutex> g(m_folderLock);
    (image ? m_pictureFolder : m_videoFolder) = Slashed(path);
    return Kx::KX_OK;
}

Kx::Result CKxMSLPGMultiMediaLibrary::BeginCommit(void** handle)
{
    return Kx::Guard([&]() -> Kx::Result {
        // The base class opens the commit first. Both folders are then resolved anew, so a save
        // location changed between two commits counts from the second one.
        Kx::CheckResult(CKxContainerObjectImpl::BeginCommit(handle));
        Kx::CheckResult(ResolveSaveFolder(kImageTypeId));
        return ResolveSaveFolder(kVideoTypeId);
    });
}

bool CKxMSLPGMultiMediaLibrary::MayWriteInto(const QString& path)
{
    // A save folder not resolved yet is an empty text, which IsInsideFolders passes over. If the
    // scoped folders cannot be read, the save folders alone decide.
    QStringList roots{PictureSaveFolder(), VideoSaveFolder()};
    QStringList scoped;
    if (Kx::Succeeded(ReadGalleryScopedFolders(&scoped)))
        roots += scoped;
    // The path must exist to pass: a file recorded in place has to be on disk already, and a
    // destination folder has to be there before the copy.
    return IsInsideFolders(path, roots);
}

// ---- child operations ---------------------------------------------------------------------

Kx::Result CKxMSLPGMultiMediaLibrary::DeleteChild(void*, Kx::Guid id, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        QString path;
        // A delete is passed on as an id alone, so the path to delete comes from the child's key.
        Kx::CheckResult(KeyText(id, session, &path));
        return m_repository->DeleteFile(path);
    });
}

Kx::Result CKxMSLPGMultiMediaLibrary::UpdateItem(CKxOperItem* item, IKxStorageSession* session)
{
    QString key;
    Kx::CheckResult(KeyText(item->ObjectId(), session, &key));
    // `path` is a second copy because RegisterFileObject may change it. If "/p/a.jpg" comes back
    // as "/p/b.jpg", the session records the new path under the same id, and the object keeps its
    // identity.
    QString path = key;
    Kx::CheckResult(m_repository->RegisterFileObject(item->Object(), path));
    if (path != key && session)
        return session->AddPathWithId(item->ObjectId(), Utf16(path));
    return Kx::KX_OK;
}

Kx::Result CKxMSLPGMultiMediaLibrary::AddItem(CKxOperItem* item, IKxStorageSession* session)
{
    // Kind, duplicate test and target are settled before anything is created, so a source refused
    // by these checks leaves no new object behind. The source may by then have been given its
    // type.
    IKxObject* source = item->Object();
    const uint32_t flags = item->Flags();
    if (flags & kAddGalleryFolder)
        return Kx::EKX_NOT_SUPPORTED;
    Kx::Guid kind = TypeOfObject(source);
    QString name;
    const bool named = TextProperty(source, kKeyFileName, &name);
    if (!IsMediaKind(kind)) {
        // Only a source without a type takes its kind from its name: an
        // audio file called "x.jpg" stays audio, and is refused.
        const qsizetype dot = name.lastIndexOf(u'.');
        // The last dot counts: "trip.final.JPG" gives "JPG" and so a picture, while "README" and
        // "clip." give an empty extension and no kind.
        const QString extension = named && dot >= 0 ? name.mid(dot + 1) : QString();
        kind = MediaExtensionTable::Instance().KindOfExtension(extension, kind);
    }
    if (!IsMediaKind(kind))
        return Kx::EKX_NOT_SUPPORTED;
    // A kind taken from the name is the source's from now on: the
    // repository copies only what is typed as media.
    if (TypeOfObject(source) != kind)
        Kx::CheckResult(source->SetType(kind));
    const bool inPlace = (flags & kAddInPlace) != 0;
    // A file recorded where it is has its path as the duplicate test (two
    // files of one name and size in two folders are two files); a copy is
    // checked against what the library holds.
    if (!inPlace && !(flags & kAddNoDuplicateCheck)) {
        // Either bit of kAddNoDuplicateCheck, 0x1 or 0x2, is enough to skip this test.
        const Kx::Result duplicate = Kx::Transfer::CheckDuplicateObject(static_cast<IKxObject*>(this), source);
        if (duplicate == Kx::EKX_ALREADY_EXIST)
            return duplicate;
    }

    QString target;
    if (inPlace) {
        QString folder;
        // For an add in place, kKeyFilePath is read as the folder and the file name is joined to
        // it, so both are needed.
        if (!named || !TextProperty(source, kKeyFilePath, &folder) || name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        folder = Slashed(folder);
        // Both "/p" and "/p/" with "a.jpg" give "/p/a.jpg".
        target = (folder.endsWith(u'/') ? folder : folder + u'/') + name;
        if (!MayWriteInto(target))
            return Kx::EKX_INVALID_PARAMETER;
    } else {
        // A destination named by the source goes before the save folder, but only inside the
        // folders MayWriteInto accepts; otherwise the add is refused rather than sent elsewhere.
        if (TextProperty(source, kKeyDestinationFolder, &target) && !target.isEmpty()) {
            target = Slashed(target);
            if (!MayWriteInto(target))
                return Kx::EKX_INVALID_PARAMETER;
        } else {
            // Needs no MayWriteInto test, as the save folders are themselves among its roots.
            target = kind == kImageTypeId ? PictureSaveFolder() : VideoSaveFolder();
        }
        // Empty when no commit has resolved the save folder or the user's own folder does not
        // exist.
        if (target.isEmpty())
            return Kx::EKX_FOLDER_NOT_FOUND;
    }

    // The item starts without a replacement and gets one only after the new child is set up, so a
    // failed add does not leave an earlier one in place.
    Kx::CheckResult(item->HoldReplacement(nullptr));
    CKxPtr<IKxObject> created;
    Kx::Result r;
    if (inPlace) {
        // A file the library holds already keeps its object. A look-up that
        // failed (the database busy past its wait, or closing) is the
        // answer: the file would get a second object.
        const QString key = QFileInfo(target).canonicalFilePath();
        Kx::Guid known;
        // The key is the canonical path, so a file reached through a linked folder is looked up by
        // its real path. An empty key skips the look-up.
        r = !key.isEmpty() && !Kx::Db::KeyIsFree(IdOfKey(key, session, &known))
                ? Kx::EKX_ALREADY_EXIST
                : m_repository->GetFileObject(target, created.ResetForOutput(), Kx::Repository::kGetFileRequestRefresh);
        // The look-up below must search the same key as the test above, not the path as the source
        // wrote it.
        if (r == Kx::EKX_ALREADY_EXIST)
            target = key;
    } else {
        // `target` goes in as the folder to copy into and is read afterwards as the new file's
        // key, by the duplicate look-up and by AddPathWithId.
        r = m_repository->ImportFile(target, source, static_cast<IKxObject*>(this), flags, created.ResetForOutput(),
                                     session);
    }
    if (r == Kx::EKX_ALREADY_EXIST) {
        // The caller learns which object the source duplicates.
        Kx::Guid existing;
        // If the id cannot be found, the source keeps its own and the answer is still
        // EKX_ALREADY_EXIST.
        if (Kx::Succeeded(IdOfKey(target, session, &existing)))
            Kx::CheckResult(source->SetOid(existing));
        return r;
    }
    if (Kx::Failed(r))
        return r;
    // The steps below need the object, so a success that brings none is answered as an error.
    if (!created)
        return Kx::EKX_UNKNOWN_ERROR;
    const Kx::Guid id = OidOfObject(created);
    // The path is recorded under the new id before the child is initialised; the replacement and
    // the target id come last, so the item does not point to a child whose set-up failed.
    if (session)
        Kx::CheckResult(session->AddPathWithId(id, Utf16(target)));
    Kx::CheckResult(InitializeChild(created));
    Kx::CheckResult(item->HoldReplacement(created));
    item->SetTargetId(id);
    return Kx::KX_OK;
}

Kx::Result CKxMSLPGMultiMediaLibrary::AddFolder(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    uint32_t flags = item->Flags();
    // This branch creates nothing and ends in a failure result: EKX_FOLDER_NOT_FOUND when the
    // folder is not there, else the refusal from AddGalleryFolder.
    if (flags & kAddGalleryFolder) {
        QString folder;
        if (!TextProperty(source, kKeyFolderPath, &folder) || !QFileInfo(Slashed(folder)).isDir())
            return Kx::EKX_FOLDER_NOT_FOUND;
        return AddGalleryFolder(Slashed(folder));
    }
    Kx::CheckResult(item->HoldReplacement(nullptr));
    CKxPtr<IKxObject> created;
    // The parent is the user's picture folder itself, not the save folder resolved for the commit,
    // and both media kinds are passed along.
    const Kx::Result r = m_repository->CreateFolderObject(GetPicturesFolder(), flags, source,
                                                          static_cast<IKxObject*>(this), created.ResetForOutput(),
                                                          session, MediaKinds());
    // Added whatever `r` is, so success must be read from the result and not from this flag.
    item->SetFlags(flags | kAddFolderCreated);
    if (Kx::Succeeded(r) && created) {
        Kx::CheckResult(item->HoldReplacement(created));
        item->SetTargetId(OidOfObject(created));
    }
    return r;
}

Kx::Result CKxMSLPGMultiMediaLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // This one test covers UpdateItem, AddItem and AddFolder, which use m_repository without
        // testing it; a new caller of theirs must test it too.
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        switch (item->Kind()) {
        case Kx::kOperDelete:
            return DeleteChild(nullptr, item->ObjectId(), session);
        case Kx::kOperUpdate:
            return UpdateItem(item, session);
        case Kx::kOperAdd:
            if (!item->Object())
                return Kx::EKX_INVALID_POINTER;
            // The class of the source, not its type, decides between a file and a folder; AddItem
            // looks at the type afterwards.
            switch (ClassOfObject(item->Object())) {
            case Kx::kClassItem:
                return AddItem(item, session);
            case Kx::kClassContainer:
                return AddFolder(item, session);
            default:
                return Kx::EKX_NOT_SUPPORTED;
            }
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
