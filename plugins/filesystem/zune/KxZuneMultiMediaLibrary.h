#pragma once
// CKxZuneMultiMediaLibrary: the "Multimedia Library" of the Zune storage.
// Its items are the music, picture and video files of the Zune folders,
// found through the common file repository; it keeps no list of its own.
// Each listing walks the folders of every type and stamps "Last time
// updated" when the last walk succeeded.
//
// An item a client adds is copied into the Zune folder of its type (or the
// target folder it names, when that lies inside the Zune folders); with
// flag 0x8000 a file inside the Zune folders is taken where it lies. A
// folder added is accepted and changes nothing. Deleting an item removes
// its file when it lies inside the Zune folders; a file elsewhere is kept.

#include "KxCommonFileRepositoryItf.h"
#include "KxZuneLibrary.h"

class CKxZuneMultiMediaLibrary : public CKxZuneLibrary {
public:
    CKxZuneMultiMediaLibrary() = default;

    // IKxObject
    Kx::Result Uninitialize() override;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // Brings a child up to date from its file; one that is no media file
    // any more leaves the session.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t options) override;

    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result DeleteChild(void* handle, Kx::Guid id, IKxStorageSession* session) override;

protected:
    ~CKxZuneMultiMediaLibrary() override = default;
    // Declares the media items and starts the repository's watch.
    Kx::Result InitializeLibrary() override;

private:
    Kx::Result AddItem(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdateItem(CKxOperItem* item, IKxStorageSession* session);

    CKxPtr<IKxCommonFileRepository> m_repository;
};
