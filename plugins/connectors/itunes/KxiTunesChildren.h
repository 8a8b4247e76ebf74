#pragma once
// The containers below the iTunes storage: the multimedia library (the
// library's tracks), the playlist library and one playlist. Each re-reads
// the library file whenever it is enumerated and keeps no copy of it.

#include "KxContainer.h"

#include <QString>

// The "Multimedia Library" child.
class CKxiTunesMultiMediaLibrary : public CKxContainerObjectImpl {
public:
    CKxiTunesMultiMediaLibrary() = default;
    // Reads the library file: its failure (EKX_FILE_OPENING_FAILED,
    // EKX_FAILED for a file that is no XML, ...) is the enumeration's.
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
};

// The "Playlist Library" child.
class CKxiTunesMusicPlaylists : public CKxContainerObjectImpl {
public:
    CKxiTunesMusicPlaylists() = default;
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
};

// One playlist of the library, found again by the key text of its
// persistent id.
class CKxiTunesPlaylist : public CKxContainerObjectImpl {
public:
    CKxiTunesPlaylist() = default;
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    void SetKeyText(const QString& key) { m_key = key; }
    const QString& KeyText() const { return m_key; }

private:
    QString m_key;
};
