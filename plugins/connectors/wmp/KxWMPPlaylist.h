#pragma once
// CKxWMPPlaylist: one playlist file of the media player (M3U, WPL, or a
// smart WPL playlist whose entries the player works out) as a container of
// references to the media library's files.
//
// The members are read from the file on every full read of the references:
// an M3U file here, a WPL file by the player. A file the engine does not
// know yet but that lies on disk is first added to the media library in
// place and stands at the end of the list. A changed member list is written
// back into the file (a smart playlist is never written); an M3U playlist
// takes music files only. Adding a member first brings its file into the
// media library. The attributes follow the file's permissions: 0x1
// readable, 0x2 members may be added and 0x4 changed or deleted; a smart
// playlist is read-only (0x1).

#include "KxVirtualContainer.h"
#include "KxWMPChildren.h"

#include <QString>
#include <QStringList>

class CKxWMPPlaylist : public CKxVirtualContainerImpl, public CKxWMPPlayerUser {
public:
    CKxWMPPlaylist() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Re-reads the file properties and the members (whatever the flags).
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result LoadExternalReferences(IKxGuidList* list) override;
    Kx::Result SaveExternalReferences(IKxGuidList* list) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;

    void SetFilePath(const QString& path) { m_path = path; }
    const QString& FilePath() const { return m_path; }

    // The entry paths of the playlist file, in file order. A file that
    // cannot be read: none, and KX_OK for an M3U file; the player's failure
    // for a WPL file. Another format: none.
    Kx::Result ReadPlaylistEntries(const QString& path, QStringList* out);
    // Replaces the entries of the file. A smart playlist or another format
    // is not written (KX_OK).
    Kx::Result WritePlaylistEntries(const QString& path, const QStringList& entries);
    // The player's own name for the playlist file.
    Kx::Result GetPlaylistMediaName(const QString& path, QString* out);

    // File name, folder, size and times of `path` on `playlist`, and its
    // attributes from the file's permissions (0x1 for a smart playlist).
    static Kx::Result SetFileProperties(IKxObject* playlist, const QString& path);

protected:
    ~CKxWMPPlaylist() override = default;

private:
    // The path field, fetched from the storage's object map when empty.
    Kx::Result EnsurePath();
    Kx::Result AddMember(CKxOperItem* item, IKxStorageSession* session);

    QString m_path;
};
