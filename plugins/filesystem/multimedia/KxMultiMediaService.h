#pragma once
// CKxMultiMediaService: the local computer's "MyMultimedia" service. Its
// children are the music, video and image storages (CKxMultiMediaStorage)
// and every storage another plug-in registers for this service.
//
// On Initialize it makes the process's one common file repository, gives it
// the engine's parser engine and a database of its own, starts its worker
// and publishes it in its interface map under IID_IKxCommonFileRepository,
// from which every object below the service takes it. When the repository
// cannot be set up, Initialize logs and answers that failure, and nothing
// is published: no library comes up without a repository.
//
// Uninitialize shuts the repository down (its worker stopped and joined,
// its database closed) and withdraws it from the map before the service's
// own state goes.

#include "KxBusDeviceService.h"
#include "KxCommonFileRepository.h"

class CKxMultiMediaService : public CKxServiceObjectImpl {
public:
    CKxMultiMediaService() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Enumeration hook: the three media storages, then the plug-in storages.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // The repository while the service holds one (tests).
    CKxCommonFileRepository* Repository() const { return m_repository.Get(); }

protected:
    ~CKxMultiMediaService() override;

private:
    Kx::Result StartRepository();
    Kx::Result AddMediaStorage(size_t row, IKxStorageSession* session);
    Kx::Result AddPluginStorages(Kx::Result soFar, IKxStorageSession* session);

    CKxPtr<CKxCommonFileRepository> m_repository;
};
