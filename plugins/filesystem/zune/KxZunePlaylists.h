#pragma once
// The "Playlist Library" of the Zune storage and its playlists.
//
// CKxZunePlaylists lists the ".zpl" files below the Zune music folders (with
// their sub-folders, links followed once). A file's title is its "title"
// element, else its name up to the first "."; its id is the one recorded
// for its path, else its "guid", else (no guid, or a guid another file
// already holds) a fresh random id recorded for the path. A file that cannot
// be looked up is left out and the others are listed.
//
// A client adds a playlist (copied from a playlist of another storage into
// a new file of RipDirectory/Playlists, its songs copied into the Zune
// "Multimedia Library"), renames or retitles one, and deletes one with its
// file. Titles and file names pass the checks of the user's file names and
// must name a file directly in that folder. A name in use is replaced (flag
// 0x1) or numbered "T(1)" .. "T(99)" (flag 0x2).
//
// CKxZunePlaylist mirrors its file: reading keeps the file's order, and a
// file the engine does not know yet is taken into the Zune "Multimedia
// Library" where it lies (inside the Zune folders only); writing replaces
// the file in one step. Smart playlists (a head with "playlistRules") are
// listed but never written, and refuse new songs.

#include "KxVirtualContainer.h"
#include "KxZuneLibrary.h"

#include <QString>

#include <atomic>

class CKxZunePlaylist;

class CKxZunePlaylists : public CKxZuneLibrary {
public:
    CKxZunePlaylists() = default;

    // Most playlist files one listing takes, and most folder entries it looks at.
    static constexpr int kMaxPlaylistFiles = 10000;
    static constexpr int kMaxWalkedEntries = 200000;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    Kx::Result CreatePlaylistFile(IKxStorageSession* session, CKxZunePlaylist* playlist, uint32_t flags);
    Kx::Result AddSourceItems(IKxObject* source, IKxObject* playlist, uint32_t flags, IKxStorageSession* session);

    // RipDirectory/Playlists/ as the last created playlist found it.
    const QString& PlaylistFolder() const { return m_playlistFolder; }

protected:
    ~CKxZunePlaylists() override = default;
    Kx::Result InitializeLibrary() override;

private:
    // Lists one playlist file; `recordedId`: the id the storage holds for
    // it (null: none).
    Kx::Result ListFile(const QString& path, const Kx::Guid* recordedId, IKxStorageSession* session);
    Kx::Result AddPlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdatePlaylist(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result DeletePlaylist(CKxOperItem* item);

    QString m_playlistFolder;
    std::atomic<bool> m_leftoversRemoved{false}; // the first listing removes an earlier run's work files
};

class CKxZunePlaylist : public CKxVirtualContainerImpl {
public:
    CKxZunePlaylist() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // The file's properties and references again (the flags are not used).
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // Adds a song (copied into the Zune "Multimedia Library" first) or removes one.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    Kx::Result ReadReferences(IKxGuidList* list);
    Kx::Result WriteReferences(IKxGuidList* list);
    Kx::Result LoadExternalReferences(IKxGuidList* list) override { return ReadReferences(list); }
    Kx::Result SaveExternalReferences(IKxGuidList* list) override { return WriteReferences(list); }

    void SetFilePath(const QString& path) { m_path = path; }
    const QString& FilePath() const { return m_path; }

protected:
    ~CKxZunePlaylist() override = default;

private:
    QString EnsurePath();
    // The entries the file gives (at most a reading's limit; *cut tells
    // whether more follow) and its path.
    Kx::Result ReadEntries(QStringList* entries, bool* cut, QString* path);
    // Kx::EKX_OUT_OF_RANGE when the file holds more entries than a reading
    // takes: its list cannot be written without losing the rest.
    Kx::Result CheckWholeList();
    Kx::Result AddSong(CKxOperItem* item, IKxStorageSession* session);

    QString m_path;
};
