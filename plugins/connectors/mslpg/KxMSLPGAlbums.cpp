#include "KxMSLPGAlbums.h"

#include "KxAddObjectsHandler.h"
#include "KxCommonFileRepositoryItf.h"
#include "KxConnectorStorage.h"
#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxMSLPGGallery.h"
#include "KxMSLPGIds.h"
#include "KxObjectList.h"
#include "KxStorageSession.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

using namespace Kx::MSLPG;
using Kx::FileSystem::Utf16;

namespace {

// The walk gives up below this depth: no real picture collection is that
// deep, and a tree that is (made on purpose) must not exhaust the stack.
constexpr int kMaxWalkDepth = 256;

Kx::Result DateTimeValue(int64_t seconds, CKxPtr<CKxVariant>* out)
{
    out->Assign(new CKxVariant());
    return (*out)->SetDateTimeValue(seconds);
}

int64_t FolderModified(const QString& folder)
{
    return QFileInfo(folder).lastModified().toSecsSinceEpoch();
}

void CollectMediaFolders(const QString& folder, int depth, QSet<QString>* visited, QStringList* out)
{
    if (depth > kMaxWalkDepth)
        return;
    QDir dir(folder);
    dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    dir.setSorting(QDir::Unsorted);
    for (const QFileInfo& sub : dir.entryInfoList()) {
        // A folder reached again (through a bind mount, say) is walked once.
        const QString canonical = sub.canonicalFilePath();
        if (canonical.isEmpty() || visited->contains(canonical))
            continue;
        visited->insert(canonical);
        const QString path = sub.absoluteFilePath();
        if (FolderHasMedia(path))
            out->append(path);
        CollectMediaFolders(path, depth + 1, visited, out);
    }
}

} // namespace

// ---- the album library ---------------------------------------------------------------------

Kx::Result CKxMSLPGAlbums::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kAlbumLibraryId));
        Kx::CheckResult(SetClass(Kx::kClassContainer));
        Kx::CheckResult(SetType(kLibraryTypeId));
        Kx::CheckResult(SetFormat(kAlbumLibraryFormatId));
        Kx::CheckResult(SetName(u"Album library"));
        return CKxContainerObjectImpl::Initialize();
    });
}

Kx::Result CKxMSLPGAlbums::Uninitialize()
{
    return Kx::Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

QStringList CKxMSLPGAlbums::CandidateFolders(const QStringList& scoped)
{
    QStringList out;
    QSet<QString> visited;
    for (const QString& entry : scoped) {
        if (entry.isEmpty())
            continue;
        out.append(entry);
        QString path = entry;
        path.replace(u'\\', u'/');
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            visited.insert(canonical);
        CollectMediaFolders(path, 0, &visited, &out);
    }
    return out;
}

Kx::Result CKxMSLPGAlbums::VisitFolder(const QString& folder, const Kx::Guid* known, IKxStorageSession* session)
{
    const QString name = AlbumNameOf(folder);
    Kx::Guid id;
    Kx::Result r = Kx::KX_OK;
    if (known) {
        id = *known;
    } else {
        id = Kx::FileSystem::NewRandomId();
        r = session->AddPathWithId(id, Utf16(folder));
        if (Kx::Failed(r))
            return r; // no id could be recorded: the folder is left out
    }
    const int64_t modified = FolderModified(folder);
    CKxPtr<CKxVariant> time;
    Kx::CheckResult(DateTimeValue(modified, &time));
    if (session->IsKnownObject(id)) {
        CKxPtr<IKxVariant> stored;
        int64_t seconds = 0;
        if (Kx::Failed(Kx::GetDatabaseProperty(static_cast<IKxObject*>(this), id, Kx::kKeyModifiedTime,
                                               stored.ResetForOutput())) ||
            !stored || Kx::Failed(stored->GetDateTimeValue(&seconds)))
            seconds = 0;
        if (seconds == modified)
            return Kx::KX_OK;
        CKxPtr<IKxObject> album;
        Kx::CheckResult(session->GetObject(id, album.ResetForOutput(), nullptr));
        if (!album)
            return Kx::EKX_NOT_FOUND;
        Kx::CheckResult(album->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic));
        return session->UpdateObject(album, kUpdateChanged);
    }
    CKxPtr<CKxMSLPGAlbum> album(new CKxMSLPGAlbum());
    Kx::CheckResult(album->SetOid(id));
    Kx::CheckResult(album->SetName(Utf16(name)));
    album->SetFolderPath(folder);
    Kx::CheckResult(album->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic));
    CKxPtr<IKxObject> object;
    Kx::CheckResult(album->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())));
    Kx::CheckResult(Kx::Connectors::SetTimeNow(object, kKeyDateAdded, Kx::kPropFlagsPublic));
    Kx::CheckResult(InitializeChild(object));
    return session->AddObject(object, 0);
}

Kx::Result CKxMSLPGAlbums::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    if (flags & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QStringList scoped;
        QStringList folders;
        if (Kx::Succeeded(ReadGalleryScopedFolders(&scoped)))
            folders = CandidateFolders(scoped);
        Kx::Result status = Kx::KX_OK;
        QSet<QString> seen; // a scoped folder inside another is met twice
        for (const QString& listed : folders) {
            if (!FolderHasMedia(listed))
                continue;
            QString folder = listed;
            folder.replace(u'\\', u'/');
            folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
            if (AlbumNameOf(folder).isEmpty() || seen.contains(folder))
                continue; // a root is never an album
            seen.insert(folder);
            // Only a folder the storage definitely lacks gets a fresh id. A
            // look-up that failed (the database busy past its wait, or
            // closing) is thrown on: the listing ends with it, as the next
            // folders would meet the same database, and the folder keeps the
            // id it may have.
            Kx::Guid id;
            const bool fresh = Kx::Failed(session->FindIdByPath(Utf16(folder), &id))
                               && Kx::Db::KeyIsFree(FindObjectByKey(Utf16(folder), &id));
            status = Kx::Guard([&] { return VisitFolder(folder, fresh ? nullptr : &id, session); });
            if (status == Kx::EKX_CANCELLED)
                break;
        }
        if (Kx::Failed(status))
            return status;
        // The walk's time is a hint, the listing stands.
        Kx::IgnoreResult(Kx::Connectors::SetTimeNow(static_cast<IKxObject*>(this), kKeyLastUpdated, 6));
        return status;
    });
}

Kx::Result CKxMSLPGAlbums::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return child->Refresh(3);
}

Kx::Result CKxMSLPGAlbums::ApplyOperation(void*, CKxOperItem*, IKxStorageSession*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

// ---- one album --------------------------------------------------------------------------------

Kx::Result CKxMSLPGAlbum::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetClass(Kx::kClassContainer));
        Kx::CheckResult(SetType(kAlbumTypeId));
        Kx::CheckResult(SetFormat(kAbstractFormatId));
        Kx::CheckResult(SetAttributes(kAlbumAttributes));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxMSLPGAlbum::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

Kx::Result CKxMSLPGAlbum::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        if (Kx::Failed(LoadExternalReferences(list)))
            return Kx::KX_OK; // the references stay as they were
        return CKxVirtualContainer::SetReferences(list, Kx::kReferencesFull);
    });
}

Kx::Result CKxMSLPGAlbum::ApplyOperation(void*, CKxOperItem*, IKxStorageSession*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxMSLPGAlbum::LoadExternalReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const QStringList files = MediaFilesIn(m_folder);
        CKxPtr<IKxCommonFileRepository> repository;
        Kx::CheckResult(
            GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
        if (!repository)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<CKxObjectList> unknown(new CKxObjectList());
        Kx::Result status = Kx::KX_OK;
        for (const QString& file : files) {
            // The repository gives back the file's key, its canonical path,
            // under which the library recorded it: a folder reached by
            // another path finds the same objects.
            QString key = file;
            CKxPtr<IKxObject> object;
            if (Kx::Failed(repository->GetFileObject(key, object.ResetForOutput(), 0)) || !object)
                continue;
            // Only a file the library definitely lacks is taken into it: a
            // look-up that failed (the database busy past its wait, or
            // closing) fails the reading.
            Kx::Guid id;
            if (!Kx::Db::KeyIsFree(FindObjectByKey(Utf16(key), &id)))
                status = list->Add(id);
            else
                status = unknown->Add(object);
        }
        if (Kx::Failed(status) || unknown->GetCount() == 0)
            return status;
        CKxPtr<IKxObject> library;
        // The album's own store holds only references: the library is the
        // storage's.
        Kx::CheckResult(FindReferencedObject(kMultiMediaLibraryId, library.ResetForOutput()));
        if (!library)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(nullptr));
        return handler->AddObjects(library, unknown, kAddInPlace, list, nullptr);
    });
}
