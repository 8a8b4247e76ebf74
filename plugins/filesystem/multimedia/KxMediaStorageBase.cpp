/*
 * Serves media storages in two ways: it copies the parsers' property lists into the storage, and
 * it turns an object id back into a file object by way of its recorded path and the common file
 * repository. CheckResult leaves by exception, so derived classes call both helpers under a Guard
 * of their own.
 */
#include "KxMediaStorageBase.h"

#include "KxCommonFileRepository.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"

void CKxMediaStorageBase::RegisterParserDescriptions(IParserEngine* parsers, const Kx::Guid& type)
{
    CKxPtr<CKxGuidList> types(new CKxGuidList());
    Kx::CheckResult(types->Add(type));
    CKxPtr<IKxGuidList> formats;
    if (Kx::Failed(parsers->GetSupportedFormats(types, formats.ResetForOutput())) || !formats)
        return; // the storage's own descriptions stand
    const uint32_t n = formats->GetCount();
    // A format that cannot be read or described is skipped by itself; the remaining formats are
    // still registered.
    for (uint32_t i = 0; i < n; ++i) {
        Kx::Guid format;
        CKxPtr<IKxPropInfoList> list;
        if (Kx::Succeeded(formats->GetAt(i, &format))
            && Kx::Succeeded(parsers->GetPropInfoList(format, list.ResetForOutput())) && list)
            Kx::IgnoreResult(SetPropInfoList(type, format, list)); // as the storage's own lists
    }
}

Kx::Result CKxMediaStorageBase::MakeFileObject(const Kx::Guid& oid, IKxObject** out)
{
    QString path;
    Kx::CheckResult(GetObjectMapValue(oid, &path));
    CKxPtr<IKxCommonFileRepository> repository;
    Kx::CheckResult(GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
    if (!repository)
        return Kx::EKX_NOT_INITIALIZED;
    CKxPtr<IKxObject> file;
    Kx::CheckResult(repository->NewFileObject(path, file.ResetForOutput()));
    if (!file)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    // The id is set before the reference is handed over, so a refusal releases the file and leaves
    // *out untouched.
    Kx::CheckResult(file->SetOid(oid));
    *out = file.Detach();
    return Kx::KX_OK;
}

Kx::Result CKxMediaStorageBase::InitializeObject(IKxObject* object)
{
    return Kx::Guard([&] { return InitializeChild(object); });
}
