/*
 * Wraps the base container's life cycle for the Zune libraries and gives them two look-ups.
 * AddToStorage comes before InitializeLibrary, so a library's own set-up starts with the object
 * already in its storage.
 */
#include "KxZuneLibrary.h"

#include "KxDatabaseQueries.h"
#include "KxFsHelpers.h"
#include "KxStorageSession.h"
#include "KxZuneIds.h"

Kx::Result CKxZuneLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = CKxContainerObjectImpl::Initialize();
        if (Kx::Succeeded(r)) {
            Kx::CheckResult(AddToStorage(static_cast<IKxObject*>(this)));
            r = InitializeLibrary();
        }
        uint32_t attributes = 0;
        if (Kx::Failed(GetAttributes(&attributes)))
            attributes = 0;
        // ORed onto the bits just read, so other attributes survive; a failed read counts as 0 and
        // leaves just 0x2.
        Kx::CheckResult(SetAttributes(attributes | Kx::Zune::kAttrChangeable));
        return r;
    });
}

Kx::Result CKxZuneLibrary::Uninitialize()
{
    return Kx::Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

Kx::Result CKxZuneLibrary::FindPathId(IKxStorageSession* session, const QString& path, Kx::Guid* id)
{
    if (Kx::Succeeded(session->FindIdByPath(Kx::FileSystem::Utf16(path), id)))
        return Kx::KX_OK;
    return Kx::FileSystem::FindKey(static_cast<IKxObject*>(this), path, id);
}

bool CKxZuneLibrary::StoredModifiedIs(const Kx::Guid& id, int64_t seconds)
{
    CKxPtr<IKxVariant> stored;
    // A value that is absent or holds no time gives false, and the playlist listing then reads the
    // file again.
    int64_t value = -1;
    return Kx::Succeeded(Kx::GetDatabaseProperty(static_cast<IKxObject*>(this), id, Kx::kKeyModifiedTime,
                                                 stored.ResetForOutput()))
           && stored && Kx::Succeeded(stored->GetDateTimeValue(&value)) && value == seconds;
}
