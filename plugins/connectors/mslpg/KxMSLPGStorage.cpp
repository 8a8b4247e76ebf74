#include "KxMSLPGStorage.h"

#include "KxCommonFileRepositoryItf.h"
#include "KxConnectorStorage.h"
#include "KxMSLPGAlbums.h"
#include "KxMSLPGIds.h"
#include "KxMSLPGLibrary.h"
#include "KxMSLPGPropInfo.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"

using namespace Kx::MSLPG;

void CKxMSLPGStorage::RegisterDescriptions()
{
    // A description list that cannot be registered leaves its objects with
    // the common descriptions only; the storage works on.
    Kx::IgnoreResult(SetPropInfoList(kMediaLibraryTypeId, kGenericLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoMSLPGLibraryGeneric())));
    Kx::IgnoreResult(SetPropInfoList(kLibraryTypeId, kAlbumLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoMSLPGLibraryAlbum())));
    for (const Kx::Guid& type : {kImageTypeId, kVideoTypeId})
        Kx::IgnoreResult(SetPropInfoList(type, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoMSLPGMediaFile())));
    Kx::IgnoreResult(SetPropInfoList(kAlbumTypeId, kAbstractFormatId, CKxPtr<IKxPropInfoList>(new CKxPropInfoMSLPGAlbum())));
}

Kx::Result CKxMSLPGStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kMSLPGStorageId));
        Kx::CheckResult(SetType(kMultimediaStorageTypeId));
        Kx::CheckResult(SetFormat(kGalleryStorageFormatId));
        Kx::CheckResult(SetName(u"MSLPG"));
        // A failure after the template's set-up takes it back (its
        // registration with the engine, its store and database, which hold
        // this object): a storage the engine drops leaves nothing behind.
        const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
            const Kx::Result base = CKxStorageObjectImpl::Initialize();
            if (Kx::Failed(base))
                return base;
            RegisterDescriptions();
            CKxPtr<IKxEngineAccess> access;
            const Kx::Result found =
                GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
            if (Kx::Failed(found))
                return found;
            Kx::Connectors::RegisterParserDescriptions(
                access, {kImageTypeId, kVideoTypeId},
                [this](const Kx::Guid& type, const Kx::Guid& format, IKxPropInfoList* list) {
                    Kx::IgnoreResult(SetPropInfoList(type, format, list)); // as the connector's own lists
                });
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            Kx::IgnoreResult(CKxStorageObjectImpl::Uninitialize()); // the first failure is the answer
        return r;
    });
}

template <class Library>
Kx::Result CKxMSLPGStorage::MakeLibrary(const Kx::Guid& id, IKxStorageSession* session)
{
    // The library sets its own fixed identity when it is initialised.
    CKxPtr<Library> library(new Library());
    Kx::CheckResult(library->SetOid(id));
    CKxPtr<IKxObject> object;
    Kx::CheckResult(library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())));
    return Kx::Connectors::AdoptChild(this, object, session);
}

Kx::Result CKxMSLPGStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!session)
            return Kx::EKX_INVALID_POINTER;
        // A library that cannot be made leaves the others; the last made
        // one's answer stands, a cancel ends the walk at once.
        Kx::Result status = Kx::KX_OK;
        if (!session->IsKnownObject(kMultiMediaLibraryId)) {
            status = MakeLibrary<CKxMSLPGMultiMediaLibrary>(kMultiMediaLibraryId, session);
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (!session->IsKnownObject(kAlbumLibraryId)) {
            status = MakeLibrary<CKxMSLPGAlbums>(kAlbumLibraryId, session);
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        const Kx::Result views =
            Kx::Connectors::MakeSmartViewLibrary(this, kMSLPGStorageId, kMediaLibraryTypeId, session);
        return Kx::Failed(views) ? views : status;
    });
}

Kx::Result CKxMSLPGStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    return Kx::Connectors::ApplyStorageChildOperation(item);
}

Kx::Result CKxMSLPGStorage::InitializeObject(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] { return InitializeChild(object); });
}

Kx::Result CKxMSLPGStorage::AllocateObject(Kx::Guid oid, uint32_t, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        *out = nullptr;
        if (type == kMediaLibraryTypeId && format == kGenericLibraryFormatId) {
            CKxPtr<CKxMSLPGMultiMediaLibrary> library(new CKxMSLPGMultiMediaLibrary());
            return library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kImageTypeId || type == kVideoTypeId) {
            // The file's path is its key in the engine database; the file
            // object is the repository's.
            QString path;
            Kx::CheckResult(GetObjectMapValue(oid, &path));
            CKxPtr<IKxCommonFileRepository> repository;
            Kx::CheckResult(
                GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
            if (!repository)
                return Kx::EKX_NOT_INITIALIZED;
            CKxPtr<IKxObject> file;
            Kx::CheckResult(repository->NewFileObject(path, file.ResetForOutput()));
            Kx::CheckResult(file->SetOid(oid));
            *out = file.Detach();
            return Kx::KX_OK;
        }
        if (type == kLibraryTypeId && format == kAlbumLibraryFormatId) {
            CKxPtr<CKxMSLPGAlbums> albums(new CKxMSLPGAlbums());
            return albums->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kAlbumTypeId) {
            // The album's key is its folder's path, letter case kept. An
            // album whose folder is unknown is not handed out.
            QString folder;
            Kx::CheckResult(GetObjectMapValue(oid, &folder));
            CKxPtr<CKxMSLPGAlbum> album(new CKxMSLPGAlbum());
            album->SetFolderPath(folder);
            return album->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == Kx::kSmartViewLibraryType && format == Kx::kSmartViewLibraryFormat) {
            // No factory stands in the store for the smart-view library: the
            // storage that made it makes it again.
            CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
            return views->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        return Kx::EKX_NOT_SUPPORTED;
    });
}
