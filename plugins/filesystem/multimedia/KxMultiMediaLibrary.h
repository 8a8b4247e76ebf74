#pragma once
// CKxMultiMediaLibrary: the library of one media kind on the computer: the
// built-in "Music library", "Video library", "Image library" and
// "MemoriesLibrary" of the media storages, and every custom library a client
// adds to a media storage. Its kind follows from its format.
//
// A library keeps no list of its own: each enumeration walks its search
// folders and its save folder (each folder once; the user's media folder of
// its kind when it names none) through the common file repository, keeps
// the items recorded under it whose files still exist, and stamps "Last
// time updated". A library whose folders all fail to resolve, and whose
// kind has no media folder on this machine, lists nothing: it never walks
// "/" or the working folder in their place.
//
// Its settings are properties of its own list (search folders, save
// location, auto-generated folders, conversion format and profile); the
// device conversion commands 32 and 48 answer from the computer's device
// profiles.

#include "KxCommonFileRepositoryItf.h"
#include "KxContainer.h"

#include <QString>

class IKxFileSystemService;
class IKxGuidList;

class CKxMultiMediaLibrary : public CKxContainerObjectImpl {
public:
    // The kinds, from the library's format.
    enum class Kind { Music, Video, Image, Memories, Other };

    CKxMultiMediaLibrary() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Reads the free space of the save folder's volume again.
    Kx::Result Refresh(uint32_t flags) override;

    // The device conversion commands; any other goes to the container.
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // Enumeration hooks
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    // Brings a new or changed child up to date from its file, and drops a
    // child whose type does not belong in this library.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t options) override;

    // A commit starts by resolving the save folder.
    Kx::Result BeginCommit(void** handle) override;

    // The "Folder path" of the folder object `folderId` of the file-system
    // service. A folder that cannot be found, or has no path, leaves *path
    // as it was and answers KX_OK.
    Kx::Result GetFolderPath(const Kx::Guid& folderId, IKxFileSystemService* service, QString* path);
    // The ids the engine database records under this library.
    Kx::Result FindRecordedItems(uint32_t option, IKxGuidList* out);
    // The save folder: the "Default save location" folder when it exists,
    // else the user's media folder of the kind (canonical); EKX_UNKNOWN_ERROR
    // when there is neither.
    Kx::Result ResolveSaveFolder(QString* path);

    Kind LibraryKind();
    // The save folder the last commit resolved ("" before any).
    QString FolderPath() const { return m_folderPath; }

protected:
    ~CKxMultiMediaLibrary() override = default;

private:
    Kx::Result FileSystemService(CKxPtr<IKxFileSystemService>& out);
    Kx::Result DeviceProfiles(CKxPtr<class IKxDeviceXCodingProfiles>& out);
    Kx::Result ScanFolders(IKxStorageSession* session, bool* cancelled);
    Kx::Result KeepRecordedItems(IKxStorageSession* session);
    void UpdateFreeSpace(const QString& folder);
    void SetDefault(const Kx::PropKey& key, IKxVariant* value);

    QString m_folderPath;
    CKxPtr<IKxCommonFileRepository> m_repository;
};
