#pragma once
// CKxZuneStorage: the media collection of the Zune software as one storage
// "Zune" below "MyMultimedia", present only while that software is
// installed. Its children are the "Multimedia Library" (the music, picture
// and video files of the Zune folders), the "Album Library" (one album per
// picture or video folder), the "Playlist Library" (the ".zpl" files) and
// the smart views of audio. It keeps no list of files: every file object
// comes from the common file repository and every id from the engine
// database's object map. The libraries themselves cannot be added, changed
// or removed.

#include "KxMediaStorageBase.h"

class CKxZuneStorage : public CKxMediaStorageBase {
public:
    CKxZuneStorage() = default;

    // IKxObject: fails with Kx::EKX_NOT_INITIALIZED when the Zune software
    // is not installed, so that the service leaves the storage out.
    Kx::Result Initialize() override;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // Update with an object: accepted, nothing changes; any other change:
    // Kx::EKX_NOT_SUPPORTED.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: rebuilds a stored library, media file, playlist or album.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;

protected:
    ~CKxZuneStorage() override = default;

private:
    Kx::Result AddLibrary(size_t row, IKxStorageSession* session);
};
