#pragma once
// CKxMSLPGStorage: the folders the photo gallery watches as one storage
// named "MSLPG", with three children: the multimedia library (every picture
// and video of the scoped folders), the album library (one album per folder
// that holds media) and the smart-view library. It registers the property
// descriptions of every object of the connector, its own and the parser
// engine's. Its media files are the common file repository's objects, which
// it reaches (as its children do) through IID_IKxCommonFileRepository in its
// interface map.

#include "KxStorageObject.h"

class CKxMSLPGStorage : public CKxStorageObjectImpl {
public:
    CKxMSLPGStorage() = default;

    // IKxObject
    Kx::Result Initialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // An update that carries an object is accepted and changes nothing; the
    // children cannot be added, deleted, copied or moved.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: rebuilds a stored object of this storage.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // A rebuilt object stands below this storage, with its store, database
    // and repository; the store gives it back its own parent.
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    ~CKxMSLPGStorage() override = default;

private:
    void RegisterDescriptions();
    template <class Library>
    Kx::Result MakeLibrary(const Kx::Guid& id, IKxStorageSession* session);
};
