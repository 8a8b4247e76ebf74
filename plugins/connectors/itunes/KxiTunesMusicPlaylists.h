#pragma once
// CKxiTunesMusicPlaylists: the "Playlist Library" child of the iTunes
// storage. Its children are the playlists of the library file, one
// CKxiTunesPlaylist each, iTunes' master playlist left out. A playlist is
// found again by the key text of its persistent id, so it keeps its object
// id when it is renamed in iTunes and from one engine session to the next.
// Playlists come from iTunes only: none is created, deleted, copied or
// moved here, and one deleted in iTunes stays until the database forgets it.

#include "KxContainer.h"

class CKxiTunesMusicPlaylists : public CKxContainerObjectImpl {
public:
    CKxiTunesMusicPlaylists() = default;

    // IKxObject
    Kx::Result Initialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Refreshes the playlist (its own Refresh with flags 3).
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    // Every operation: Kx::EKX_NOT_SUPPORTED.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

protected:
    ~CKxiTunesMusicPlaylists() override = default;
};
