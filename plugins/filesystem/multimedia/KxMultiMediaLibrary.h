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
#include <QStringList>

#include <atomic>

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
    // The library's changes (KxMultiMediaLibraryCommit.cpp): an item added
    // is copied into the save folder (under its auto folders) or, with
    // kAddByReference, taken where it is; a folder added is copied, or with
    // kAddFolderAsSearchFolder becomes a search folder; an update writes the
    // item's tags into its file and renames it; a delete removes the file.
    // Files are taken or removed only inside the library's own folders.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result DeleteChild(void* handle, Kx::Guid id, IKxStorageSession* session) override;
    Kx::Result AddFolderObject(const QString& folder, uint32_t flags, IKxObject* source, CKxOperItem* item,
                               IKxStorageSession* session);

    // Add flags the library reads itself; the others go to the repository.
    static constexpr uint32_t kAddSkipDuplicateCheck = 0x1 | 0x2;
    static constexpr uint32_t kAddByReference = 0x100 | 0x8000;
    static constexpr uint32_t kAddFolderAsSearchFolder = 0x100;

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
    Kx::Result AddItem(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result UpdateItem(CKxOperItem* item, IKxStorageSession* session);
    // The canonical paths of the search folders and the save folder.
    QStringList OwnFolders();
    // Whether the file at `path` lies inside one of OwnFolders().
    bool IsInOwnFolders(const QString& path);

    // Once per library and run, before its first listing: the work files
    // of copies into its folders that an earlier run left unfinished.
    void RemoveCopyLeftovers();

    QString m_folderPath;
    CKxPtr<IKxCommonFileRepository> m_repository;
    std::atomic<bool> m_leftoversRemoved{false};
};

namespace Kx::MultiMedia {

// Copies `source` into `*path` (a folder) through the repository, for the
// library `library`; `*path` becomes the file's path. When the name is
// taken by a file of other bytes (and `flags` ask for the duplicate check),
// that is another file sharing the name, not this one: the copy goes under
// a free name rather than being answered with the other file's id.
Result ImportIntoFolder(IKxCommonFileRepository* repository, QString* path, IKxObject* source, IKxObject* library,
                        uint32_t flags, IKxObject** added, IKxStorageSession* session);

// Takes the file at `*path` into the repository where it lies, for a media
// library's add by reference: `*path` becomes the file's key and `*added`
// the file object, with the tags the parsers read from the file, as a
// listed file gets them. The record the add writes carries the file's time,
// so the repository's worker takes it as current and never parses the file
// later: without its tags here, a song first met through an add by
// reference (a playlist's member the library did not know yet) would stay
// without its artist and album for good.
Result ReferenceFile(IKxCommonFileRepository* repository, QString* path, IKxObject** added);

// What a media library does with the repository's answer `r` to adding the
// file at `path`: on Kx::EKX_ALREADY_EXIST the item `item` gives learns the
// id recorded for the path, and the add fails with it; on success the new
// file object `added` is recorded for the path, becomes a child of
// `library` and fills the item's result slot. A file the library copied
// (`copied`) that could not become an item is deleted again rather than lie
// in the folder unknown to the library; `logWhat` says so in the log when
// that too fails.
Result TakeAddedFile(IKxObject* library, IKxCommonFileRepository* repository, CKxOperItem* item,
                     IKxStorageSession* session, const QString& path, Result r, IKxObject* added, bool copied,
                     const char* logWhat);

} // namespace Kx::MultiMedia
