// KxMSLPG: the connector module of the photo gallery's folders.
#include "KxConnectorEntry.h"
#include "KxMSLPGGallery.h"
#include "KxMSLPGStorage.h"

namespace {

// No storage exists on a machine without the gallery: the factory answers
// EKX_NOT_FOUND then, as for a class it does not know.
IKxObject* MakeMSLPGStorage()
{
    if (!Kx::MSLPG::IsPhotoGalleryInstalled())
        Kx::CheckResult(Kx::EKX_NOT_FOUND);
    return new CKxMSLPGStorage();
}

} // namespace

KX_CONNECTOR_EXPORTS(Kx::Connectors::kMSLPGStorageId, MakeMSLPGStorage)
