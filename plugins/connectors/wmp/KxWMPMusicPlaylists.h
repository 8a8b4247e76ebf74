#pragma once
// CKxWMPMusicPlaylists: the "Playlist library" child of the media-player
// storage. It lists every M3U and WPL playlist file the player's library
// holds and that exists on disk (a WPL file with a "smartPlaylist" element
// as the player's automatic playlist), each under the id recorded for its
// path, and it creates, renames and deletes playlist files.
//
// A new playlist is a file in the user's playlist folder: an empty ".m3u",
// or a ".wpl" in the layout the player writes, handed to the player. Its
// title becomes the file name only when it names exactly one new entry of
// that folder; an existing file is never overwritten by the create itself
// (it is deleted first with the replace flag, or a numbered name "T(1)" ..
// "T(99)" is taken with the keep-both flag). A rename moves the file within
// its folder without replacing anything there and tells the player.

#include "KxWMPChildren.h"

#include <QString>

#include <atomic>

class CKxWMPMusicPlaylists : public CKxContainerObjectImpl, public CKxWMPPlayerUser {
public:
    CKxWMPMusicPlaylists() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Enumeration and commit hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Lets the playlist read its file and members again.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // Writes a new, empty playlist file (a WPL file only with a title; with
    // an empty title an existing file is left as it is) and hands it to the
    // player's media collection. EKX_FAILED when the player refuses it, and
    // then a file made by this call is removed again.
    Kx::Result WriteWmpPlaylist(const QString& path, const Kx::Guid& format, const QString& title);

    // The folder new playlists go to ("" until the first commit or add).
    const QString& PlaylistFolder() const { return m_folder; }

protected:
    ~CKxWMPMusicPlaylists() override = default;

private:
    // Lists one playlist file under `known`, its id, or under a fresh one
    // recorded for it (null: the storage has none).
    Kx::Result ListPlaylist(const QString& name, const QString& path, const QString& mediaName,
                            const Kx::Guid* known, IKxStorageSession* session);
    Kx::Result AddPlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result RenamePlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result DeletePlaylist(CKxOperItem* item, IKxStorageSession* session);
    // The id recorded for `path`: in the session, else in the database.
    Kx::Result RecordedId(IKxStorageSession* session, const QString& path, Kx::Guid* out);

    // Removes the work files that playlist creations and rewrites of an
    // earlier run, stopped mid-write, left in the playlist folder.
    static void RemoveWriteLeftovers();

    QString m_folder;
    std::atomic<bool> m_leftoversRemoved{false}; // the first listing removes an earlier run's work files
};
