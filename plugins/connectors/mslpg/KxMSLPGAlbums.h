#pragma once
// The album library of the photo-gallery storage and its albums.
//
// CKxMSLPGAlbums walks the scoped folders on each enumeration and keeps one
// album per folder that directly holds pictures or videos (sub-folders are
// walked, links to folders are not). An album is found again by its key,
// the folder's path with its letter case kept (on a file system that tells
// "Photos" from "photos" they are two folders and two albums), so it keeps
// its id across runs; a known album is written again only when its folder's
// modification time changed.
//
// CKxMSLPGAlbum is a virtual container whose references are the
// multimedia library's objects of the media files directly in its folder;
// a file the engine does not know yet is recorded in place by the
// multimedia library first. Albums change only with their folders: every
// child operation on the library or an album is refused (EKX_NOT_SUPPORTED).

#include "KxContainer.h"
#include "KxVirtualContainer.h"

#include <QString>
#include <QStringList>

class CKxMSLPGAlbums : public CKxContainerObjectImpl {
public:
    CKxMSLPGAlbums() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Lets the album compute its references again.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The folders the walk looks at, in order: each non-empty scoped folder
    // as it stands, each followed by the folders beneath it that hold media
    // (links to folders are not followed, and a folder reached twice is
    // listed once).
    static QStringList CandidateFolders(const QStringList& scoped);

protected:
    ~CKxMSLPGAlbums() override = default;

private:
    // Lists one album folder under `known`, its id, or under a fresh one
    // recorded for it (null: the storage has none).
    Kx::Result VisitFolder(const QString& folder, const Kx::Guid* known, IKxStorageSession* session);
};

class CKxMSLPGAlbum : public CKxVirtualContainerImpl {
public:
    CKxMSLPGAlbum() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Computes the references again; KX_OK even when they cannot be (they
    // then stay as they were).
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // The ids of the media files directly in the folder, known ones first,
    // then those the multimedia library recorded for this call.
    Kx::Result LoadExternalReferences(IKxGuidList* list) override;

    void SetFolderPath(const QString& folder) { m_folder = folder; }
    const QString& FolderPath() const { return m_folder; }

protected:
    ~CKxMSLPGAlbum() override = default;

private:
    QString m_folder;
};
