#pragma once
// CKxMusicPlaylists: the "Playlist library" of the music storage. Its
// children are the computer's playlists (CKxPlaylist):
// - the M3U and WPL files in the folders its "Search folders" and "Default
//   save location" name (the user's music folder when none of them can be
//   found), walked with their sub-folders; hidden entries, smart WPL
//   playlists and WPL files that are no well-formed XML are left out, and a
//   file changed since the last listing is queued as changed;
// - the playlists that exist in the engine database only.
//
// A commit creates a playlist as an empty file in the save folder (or in
// the database only, for any other format), renames a playlist's file when
// its title or file name changes, deletes a playlist's file with it, and
// makes an added folder one of the library's search folders. Titles and
// file names must name exactly one entry of the save folder: they pass the
// name checks of the user's files, and the joined path's folder must be the
// save folder itself. A name in use is replaced (flag 0x1) or numbered
// "T(1)" .. "T(99)" (flag 0x2); "replace" and the numbering look only at
// this library's own playlists.

#include "KxContainer.h"

#include <QSet>
#include <QString>

#include <atomic>

class CKxPlaylist;

class CKxMusicPlaylists : public CKxContainerObjectImpl {
public:
    CKxMusicPlaylists() = default;

    // Most playlist files one listing takes, and the deepest folder walked.
    static constexpr int kMaxPlaylistFiles = 10000;
    static constexpr int kMaxWalkDepth = 64;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Lets the playlist read its file again.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    // Resolves the save folder for the commit's adds.
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The folder new playlist files go to ("" before the first commit).
    const QString& SaveFolder() const { return m_saveFolder; }

protected:
    ~CKxMusicPlaylists() override = default;

private:
    Kx::Result ScanPlaylistFolder(const QString& folder, IKxStorageSession* session);
    Kx::Result WalkFolder(const QString& folder, int depth, IKxStorageSession* session);
    // Lists one playlist file under `known`, its id, or under a fresh one
    // recorded for it (null: the storage has none).
    Kx::Result ListPlaylistFile(const QString& path, const Kx::Guid* known, IKxStorageSession* session);
    Kx::Result CreatePlaylistFile(IKxStorageSession* session, CKxPlaylist* playlist, uint32_t flags);
    Kx::Result ImportPlaylistEntries(IKxObject* source, IKxObject* playlist, uint32_t flags,
                                     IKxStorageSession* session);
    Kx::Result AddFolder(CKxOperItem* item);
    Kx::Result AddPlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result RenamePlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result DeletePlaylist(CKxOperItem* item);

    QString m_saveFolder;
    // The listing's walk: folders seen (canonical) and files taken.
    QSet<QString> m_walked;
    int m_files = 0;
    std::atomic<bool> m_leftoversRemoved{false}; // the first listing removes an earlier run's work files
};
