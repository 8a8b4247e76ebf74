// The repository's resource operations: the content resource is the file on
// disk, every other resource a row of the file's record; a file without a
// record answers from its index object, whose resources are in memory. Such
// a file is not found only when the index has no object for it: an index
// lock the worker holds too long is answered as the failed wait.
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"
#include "KxFileStream.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxObjectItf.h"

using namespace Kx::FileSystem;

namespace {

constexpr uint8_t kOwnResources = 1;
constexpr uint8_t kRepositoryAnswer = 2;

Kx::Result ResourceManagerOf(IKxObject* object, CKxPtr<IKxResourceManager>& out)
{
    return object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(out.ResetForOutput()));
}

} // namespace

Kx::Result CKxCommonFileRepository::GetResourceStream(const QString& key, Kx::Guid resource, uint32_t mode,
                                                      IKxResStream** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r;
        if (resource == kContentResourceId) {
            CKxPtr<CKxFileStream> stream(new CKxFileStream());
            if (Kx::Failed(stream->Open(Utf16(key), mode, false)))
                return Kx::EKX_FILE_OPENING_FAILED;
            return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
        }
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        r = m_database->FindObjectByKey(Utf16(key), &id);
        if (Kx::Succeeded(r))
            r = m_database->OpenResourceStream(id, resource, mode, out);
        if (r != Kx::EKX_NOT_FOUND)
            return r;
        CKxPtr<IKxObject> indexed;
        Kx::CheckResult(IndexObject(key, indexed)); // not indexed either, or the index lock not had in time
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Failed(ResourceManagerOf(indexed, manager)))
            return Kx::EKX_NOT_FOUND;
        return manager->GetResourceStream(resource, mode, out, kOwnResources);
    });
}

Kx::Result CKxCommonFileRepository::CreateResource(const QString& key, Kx::Guid resource, uint64_t size,
                                                   IKxPropertyList* properties, IKxResStream** out)
{
    if (out)
        *out = nullptr;
    if (resource == kContentResourceId)
        return Kx::EKX_ALREADY_EXIST;
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        Kx::CheckResult(m_database->FindObjectByKey(Utf16(key), &id));
        return m_database->CreateResource(id, resource, size, properties, out);
    });
}

Kx::Result CKxCommonFileRepository::DeleteResource(const QString& key, Kx::Guid resource)
{
    if (resource == kContentResourceId)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        Kx::CheckResult(m_database->FindObjectByKey(Utf16(key), &id));
        return m_database->DeleteResource(id, resource);
    });
}

Kx::Result CKxCommonFileRepository::GetResourceIds(const QString& key, IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        Kx::Result r = m_database->FindObjectByKey(Utf16(key), &id);
        if (Kx::Succeeded(r))
            r = m_database->GetResourceIds(id, out);
        if (r != Kx::EKX_NOT_FOUND)
            return r;
        CKxPtr<IKxObject> indexed;
        Kx::CheckResult(IndexObject(key, indexed)); // not indexed either, or the index lock not had in time
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Failed(ResourceManagerOf(indexed, manager)))
            return Kx::EKX_NOT_FOUND;
        return manager->GetResourceIds(out, kRepositoryAnswer);
    });
}

Kx::Result CKxCommonFileRepository::GetResourceProperties(const QString& key, Kx::Guid resource,
                                                          IKxPropertyList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        Kx::Result r = m_database->FindObjectByKey(Utf16(key), &id);
        if (Kx::Succeeded(r))
            r = m_database->GetResourceProperties(id, resource, out);
        if (r != Kx::EKX_NOT_FOUND)
            return r;
        CKxPtr<IKxObject> indexed;
        Kx::CheckResult(IndexObject(key, indexed)); // not indexed either, or the index lock not had in time
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Failed(ResourceManagerOf(indexed, manager)))
            return Kx::EKX_NOT_FOUND;
        return manager->GetResourceInfo(resource, out, kOwnResources);
    });
}

Kx::Result CKxCommonFileRepository::SetResourceProperties(const QString& key, Kx::Guid resource,
                                                          IKxPropertyList* properties)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_INVALID_POINTER;
        Kx::Guid id;
        Kx::CheckResult(m_database->FindObjectByKey(Utf16(key), &id));
        return m_database->SetResourceProperties(id, resource, properties);
    });
}
