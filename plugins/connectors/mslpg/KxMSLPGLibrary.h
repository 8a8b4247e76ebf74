#pragma once
// CKxMSLPGMultiMediaLibrary: the "Multimedia library" of the photo-gallery
// storage. Its children are the common file repository's objects of every
// picture and video in the gallery's scoped folders, found by the
// repository's scans on each enumeration. It is the target when pictures
// and videos are copied to the gallery: they go into the save folders
// (resolved from the library's save-location properties at the start of
// each commit, else the user's picture and video folders), or are recorded
// where they are (flag 0x8000). It reports the free space of the picture
// save folder's volume and keeps the repository watching it.
//
// Where a file may be written or recorded: a destination folder asked for
// by the source, and a file recorded in place, must lie inside the save
// folders or the scoped folders (compared as canonical paths); anything
// else is refused with EKX_INVALID_PARAMETER.

#include "KxCommonFileRepositoryItf.h"
#include "KxContainer.h"

#include <QString>
#include <QStringList>

#include <mutex>

class CKxMSLPGMultiMediaLibrary : public CKxContainerObjectImpl {
public:
    CKxMSLPGMultiMediaLibrary() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Reads the free space again; always KX_OK.
    Kx::Result Refresh(uint32_t flags) override;

    // Enumeration hooks. The walk scans every scoped folder; one that is
    // missing is passed over, one that cannot be scanned fails the walk once
    // the others are scanned, a cancel ends it at once (EKX_CANCELLED); only
    // a complete walk writes "Last time updated".
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Refreshes a child from its file; a child whose file is gone leaves.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t options) override;

    // Commit hooks
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result DeleteChild(void* handle, Kx::Guid id, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The save folders of the last commit ("" before the first).
    QString PictureSaveFolder() const;
    QString VideoSaveFolder() const;

protected:
    ~CKxMSLPGMultiMediaLibrary() override = default;

private:
    Kx::Result ResolveSaveFolder(const Kx::Guid& kind);
    Kx::Result LocalFolderPath(const Kx::Guid& folderId, QString* out);
    void UpdateFreeSpace();
    // The key text of `id`: the session's, else the engine database's.
    Kx::Result KeyText(const Kx::Guid& id, IKxStorageSession* session, QString* out);
    // The id recorded for `key`, in the session or the engine database.
    Kx::Result IdOfKey(const QString& key, IKxStorageSession* session, Kx::Guid* out);
    bool MayWriteInto(const QString& path);
    Kx::Result AddItem(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result AddFolder(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdateItem(CKxOperItem* item, IKxStorageSession* session);

    CKxPtr<IKxCommonFileRepository> m_repository;
    // Written when a commit begins, read by that commit's operations and by
    // the free-space refresh, which may run on another thread.
    mutable std::mutex m_folderLock;
    QString m_pictureFolder;
    QString m_videoFolder;
};
