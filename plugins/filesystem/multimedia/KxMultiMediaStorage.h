#pragma once
// CKxMultiMediaStorage: the storage of one media kind under the multimedia
// service: music, videos, images, or memories (an id only other code gives
// a storage). Its object id decides which property descriptions it
// registers, which containers a client may add to it, which libraries are
// its children and which objects it rebuilds from stored records.
//
// The storage holds no media files itself: its media libraries
// (CKxMultiMediaLibrary) find them through the common file repository. A
// client adds custom libraries to it and deletes them again; the built-in
// libraries carry no deletable bit and cannot be deleted.
//
// The connectors build the same storage and library classes into their
// own plug-ins (the static library kx_fs_medialibrary).

#include "KxMediaStorageBase.h"

class CKxMultiMediaStorage : public CKxMediaStorageBase {
public:
    CKxMultiMediaStorage() = default;

    // IKxObject
    Kx::Result Initialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // Add (a custom library made from a medialibrary object), update
    // (accepted, changes nothing) and delete (a deletable library, or a
    // media file: its file is removed from the disk).
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: rebuilds a stored library or media file.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;

protected:
    ~CKxMultiMediaStorage() override = default;

private:
    void RegisterDescriptions(const Kx::Guid& sid);
    Kx::Result AddLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name, IKxStorageSession* session);
    Kx::Result AddCollectionLibrary(const Kx::Guid& sid, IKxStorageSession* session);
    Kx::Result AddSmartViews(const Kx::Guid& kind, IKxStorageSession* session);
    Kx::Result AddCustomLibrary(CKxOperItem* item);
    Kx::Result DeleteStoredChild(const Kx::Guid& id);
};
