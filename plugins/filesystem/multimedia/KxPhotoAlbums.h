#pragma once
// The album libraries of the image, video and memories storages and their
// albums.
//
// CKxPhotoAlbums keeps what the engine database holds: an album is no
// folder but a virtual container whose children are references to items
// of the storage's media library. A client adds albums (a title that is
// more than white space; a title in use among this library's own albums is
// replaced with flag 0x1 or numbered "T(1)" .. "T(99)" with flag 0x2),
// changes and deletes them. Adding an album taken from elsewhere also adds
// its children.
//
// CKxAlbum takes media of its kind (image albums images, video albums
// videos, memories albums both). A medium from elsewhere is referred to
// directly when the media library already holds a file of the same name
// and size; otherwise it is first copied into the media library.

#include "KxContainer.h"
#include "KxVirtualContainer.h"

class CKxPhotoAlbums : public CKxContainerObjectImpl {
public:
    CKxPhotoAlbums() = default;

    // IKxObject (the object id is given before, by the storage)
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The album format of an album library id: imagealbum, videoalbum or
    // abstract (memories); null for any other id.
    static Kx::Guid AlbumFormatOf(const Kx::Guid& libraryId);

protected:
    ~CKxPhotoAlbums() override = default;

private:
    Kx::Result AddAlbum(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result CheckChild(CKxOperItem* item);
};

class CKxAlbum : public CKxVirtualContainerImpl {
public:
    CKxAlbum() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;

protected:
    ~CKxAlbum() override = default;

private:
    Kx::Result AddMedium(CKxOperItem* item, IKxStorageSession* session);
};
