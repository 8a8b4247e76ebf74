#pragma once
// CKxWMPMultiMediaLibrary: the "Media library" child of the media-player
// storage. It lists every file of the player's media collection as a file
// object of the common file repository, each under the id recorded for its
// path, so a file keeps its id from one engine session to the next. A file
// met again is queued as changed only when its modification time moved.
//
// Adding an item copies its file into the user's music, pictures or videos
// folder through the repository (or, with the reference flags, records the
// file where it lies) and hands it to the player; updating re-records it and
// follows a changed path in the player; deleting takes it out of the player
// and deletes the file, except for an item added by reference, whose file
// is the user's own and stays.
//
// The repository is taken from the interface map at Initialize; without one
// the library cannot be initialised.

#include "KxCommonFileRepositoryItf.h"
#include "KxWMPChildren.h"

#include <QString>

class CKxWMPMultiMediaLibrary : public CKxContainerObjectImpl, public CKxWMPPlayerUser {
public:
    CKxWMPMultiMediaLibrary() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result Refresh(uint32_t flags) override;

    // Enumeration and commit hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t flags) override;
    // A new or changed media file takes its tags (title, artist, album,
    // duration, ...) from the repository, which parses the file when it has
    // not yet: the child is stored with them, so the views that group by
    // them see it from its first listing.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result DeleteChild(void* handle, Kx::Guid id, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // Hands one file to the player's media collection.
    Kx::Result AddToMediaCollection(const QString& path);
    // Takes the first media item of that file out of the collection; its
    // file is left to the caller. The player's path and `path` are compared
    // exactly, after "\" is read as "/" and each is made canonical: on this
    // system "Song.mp3" and "song.mp3" are two files. KX_OK when no item
    // matched.
    Kx::Result RemoveFromMediaCollection(const QString& path);

    // The folders the next added items are copied into ("" until the first
    // commit, and for a folder that does not exist).
    const QString& MusicFolder() const { return m_music; }
    const QString& PicturesFolder() const { return m_pictures; }
    const QString& VideosFolder() const { return m_videos; }

protected:
    ~CKxWMPMultiMediaLibrary() override;

private:
    Kx::Result SetFreeSpace(bool publicSet);
    Kx::Result AddItem(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdateItem(CKxOperItem* item, IKxStorageSession* session);
    // The file object of a collection item's path (made canonical in place).
    Kx::Result FileObjectOf(QString& path, CKxPtr<IKxObject>& out);
    // The id recorded for `key`: in the session, else in the database.
    Kx::Result RecordedId(IKxStorageSession* session, const QString& key, Kx::Guid* out);
    Kx::Result ReleaseRepository();

    QString m_music, m_pictures, m_videos;
    CKxPtr<IKxCommonFileRepository> m_repository;
};

// The user's own folders, canonical with "/" separators; "" when there is
// none or it does not exist.
QString GetMusicFolder();
QString GetPicturesFolder();
QString GetVideosFolder();
