#pragma once
// CKxiTunesPlaylist: one playlist of the iTunes library, a container of
// references to the multimedia library's file objects. Its references are
// read from the playlist's items in the library file whenever the framework
// asks for the source's list: an item whose track is missing or whose file
// is gone is left out, and a file the engine does not know yet is first
// added to the multimedia library by reference. Nothing is written back to
// the library file: an add to an ordinary playlist adds the file to the
// multimedia library (by reference) and records the reference in the
// engine database; smart and special playlists take no changes.

#include "KxVirtualContainer.h"

class CKxiTunesPlaylist : public CKxVirtualContainerImpl {
public:
    CKxiTunesPlaylist() = default;

    // IKxObject
    Kx::Result Initialize() override;

    // The references of the playlist's items in the library file.
    //   Kx::EKX_FILE_OPENING_FAILED, Kx::EKX_FAILED  the library file
    //   the read's failure    the playlist has no persistent id, neither as
    //                         its property nor as its recorded key text
    Kx::Result LoadExternalReferences(IKxGuidList* list) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

protected:
    ~CKxiTunesPlaylist() override = default;

private:
    // The playlist's persistent id: its property, else (an object read back
    // from the engine's records) the key text recorded for its id.
    Kx::Result OwnPersistentId(Kx::Guid* out);
    Kx::Result AddToLibrary(CKxOperItem* item, IKxStorageSession* session);
};
