#pragma once
// CKxPlaylist: one playlist of the computer's music, a child of the
// playlist library whose children are references to the music library's
// tracks. Two kinds:
// - a file playlist (M3U or WPL) mirrors its file: the references are read
//   from the file's entries and written back into it when they change;
// - a database-only playlist (format abstract) keeps its references in the
//   engine database and never touches a file.
//
// Reading keeps the file's order. An entry names a track by its absolute
// path: a track the music library knows stands under its id; an existing
// media file inside the music library's folders that the library does not
// know yet is first added to it where it lies; anything else (a missing
// file, a folder or a pipe, a relative or foreign path, a file outside the
// library's folders) is skipped and logged, never opened against the
// working folder and never taken into the library.
//
// Writing resolves every id to its recorded path first and replaces the
// file in one step only when all of them resolved: a failed look-up leaves
// the file as it was. Paths are written as recorded, letter case kept.
//
// A track added from elsewhere is first copied into the music library; the
// playlist then refers to the library's item. Only audio is taken.

#include "KxPlaylistFiles.h"
#include "KxVirtualContainer.h"

#include <QString>

class CKxPlaylist : public CKxVirtualContainerImpl {
public:
    CKxPlaylist() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Reads the file's properties and its references again (file playlists
    // only; the flags are not used).
    Kx::Result Refresh(uint32_t flags) override;
    // Adds a track (copied into the music library first) or removes one.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;

    // The references as the file gives them; a database-only playlist
    // answers Kx::EKX_NOT_SUPPORTED, so that its stored list stands.
    Kx::Result ReadReferences(IKxGuidList* list);
    // Writes the references into the file; a database-only playlist
    // writes nothing and answers KX_OK.
    Kx::Result WriteReferences(IKxGuidList* list);
    Kx::Result LoadExternalReferences(IKxGuidList* list) override { return ReadReferences(list); }
    Kx::Result SaveExternalReferences(IKxGuidList* list) override { return WriteReferences(list); }

    void SetFilePath(const QString& path) { m_path = path; }
    const QString& FilePath() const { return m_path; }

protected:
    ~CKxPlaylist() override = default;

private:
    // The file path, fetched from the object map when not set.
    QString EnsurePath();
    // The file's path and format (by its extension); Kx::EKX_NOT_SUPPORTED
    // for a playlist without a path or of another extension.
    Kx::Result PlaylistFile(QString* path, Kx::FileSystem::PlaylistFormat* kind);
    Kx::Result AddTrack(CKxOperItem* item, IKxStorageSession* session);

    QString m_path;
};
