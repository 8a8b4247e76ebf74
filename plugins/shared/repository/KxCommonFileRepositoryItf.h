#pragma once
// IKxCommonFileRepository: the one index of the computer's media files that
// every media source of the engine process shares. The multimedia service
// publishes it in its interface map under IID_IKxCommonFileRepository; the
// libraries and connectors below it take it from there.
//
// Path texts are Qt strings; an in/out path receives the file's path key
// (its canonical path, letter case kept). Every operation answers
// Kx::Result and never throws.

#include "KxObjectItf.h"
#include "KxUnknown.h"

#include <QString>
#include <QStringList>

class IKxDatabase;
class IKxGuidList;
class IKxObjectList;
class IKxPropertyList;
class IKxResStream;
class IKxStorageSession;

namespace Kx::Repository {

// The repository object's own id: parent of every file record and holder of
// the folder list. The same value as the interface id.
inline constexpr Guid kRepositoryObjectId = Guid::FromString("{ed1f4641-4304-18ec-a6c4-c2b2ef963085}");

// Requests of the worker thread.
inline constexpr uint32_t kRequestRefresh = 100;
inline constexpr uint32_t kRequestRescanFolders = 101;
inline constexpr uint32_t kRequestChangeNotice = 102;

// GetFileObject flags: post a refresh request once the file is queued.
inline constexpr uint32_t kGetFileRequestRefresh = 0x1;

// Keys the repository reads and writes beyond those of the object base.
inline constexpr Guid kLibraryItemSet = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
inline constexpr PropKey kKeyDateAdded{kLibraryItemSet, 112};
inline constexpr PropKey kKeyRelativePath{kLibraryItemSet, 160};
inline constexpr PropKey kKeyOriginalOid{kObjectCategory, 1696};
inline constexpr PropKey kKeyFolderList{Guid::FromString("{c1574711-1ac9-844e-7d29-cbbff5ebf8b1}"), 16};
// The file system a file was on when its facts were last read (its device
// number, uint64; number 32 of the category is the packed facts of
// KxRepositoryRecords.h): a record whose file is gone is dropped only while the
// file's folder is on that file system still, so that a disk unplugged or a
// share gone offline (their folders then missing, or empty mount points on
// another file system) takes none of its files' records with it.
inline constexpr PropKey kKeyFileSystemId{Guid::FromString("{c1574711-1ac9-844e-7d29-cbbff5ebf8b1}"), 48};
inline constexpr Guid kFormatAmr = Guid::FromString("{acffd9ba-7fbe-b54c-8232-8565446e1a07}");

// Flags of ImportFile and CreateFolderObject (a library passes its add
// flags through): replace a file of the target name; take the free name
// "base(n).suffix" when the name is taken; copy a folder's content without
// a folder of its own name; convert to the library's conversion format.
// CreateFolderObject sets kImportFolderCopied in the caller's flags.
inline constexpr uint32_t kImportReplace = 0x1;
inline constexpr uint32_t kImportFreeName = 0x2;
inline constexpr uint32_t kImportFlatten = 0x200;
inline constexpr uint32_t kImportConvert = 0x400;
inline constexpr uint32_t kImportFolderCopied = 0x2000;
// The highest n tried for a free name.
inline constexpr int kImportMaxFreeName = 99;

// Resource-manager flags of a repository file: ask the repository.
inline constexpr uint32_t kResourceAskRepository = 0x2;

} // namespace Kx::Repository

class IKxCommonFileRepository : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxCommonFileRepository)

    virtual Kx::Result NewFileObject(const QString& path, IKxObject** out) = 0;
    virtual Kx::Result GetFileObject(QString& path, IKxObject** out, uint32_t flags) = 0;
    virtual Kx::Result GetFileObjects(const QStringList& paths, IKxObjectList* list) = 0;
    virtual Kx::Result ScanFolder(QString folder, bool recursive, IKxObjectList* list, IKxObject* storage,
                                  IKxStorageSession* session, IKxGuidList* types) = 0;
    virtual Kx::Result RequestRefresh() = 0;
    virtual Kx::Result FindFile(const QString& key, IKxObject** out) = 0;
    virtual Kx::Result UpdateFileObject(IKxObject* object, const QString& path) = 0;
    virtual Kx::Result GetResourceStream(const QString& key, Kx::Guid resource, uint32_t mode,
                                         IKxResStream** out) = 0;
    virtual Kx::Result CreateResource(const QString& key, Kx::Guid resource, uint64_t size,
                                      IKxPropertyList* properties, IKxResStream** out) = 0;
    virtual Kx::Result DeleteResource(const QString& key, Kx::Guid resource) = 0;
    virtual Kx::Result GetResourceIds(const QString& key, IKxGuidList** out) = 0;
    virtual Kx::Result GetResourceProperties(const QString& key, Kx::Guid resource, IKxPropertyList** out) = 0;
    virtual Kx::Result SetResourceProperties(const QString& key, Kx::Guid resource, IKxPropertyList* properties) = 0;
    // Copies the media item `source` (its content, or the content converted
    // with kImportConvert) into `folder`, under the library's auto folders,
    // as a new file of the repository; *out is a copy of its object with the
    // library's ids, and `folder` becomes the new file's path key. The copy
    // is written to a hidden file in the target folder and takes its name
    // only when complete, in one step that never overwrites another file
    // (unless kImportReplace): two imports of one name write two files.
    // A name that is taken (without kImportReplace or kImportFreeName)
    // answers Kx::EKX_ALREADY_EXIST with `folder` naming the file there.
    virtual Kx::Result ImportFile(QString& folder, IKxObject* source, IKxObject* library, uint32_t flags,
                                  IKxObject** out, IKxStorageSession* session) = 0;
    virtual Kx::Result RegisterFileObject(IKxObject* object, QString& path) = 0;
    virtual Kx::Result DeleteFile(const QString& path) = 0;
    // Copies the source folder (class 6) with its items of the listed types
    // and its sub-folders below `folder`, each item handed to the session
    // (and reported to its commit notifier); *out is a new folder object
    // below the library.
    virtual Kx::Result CreateFolderObject(const QString& folder, uint32_t& flags, IKxObject* source,
                                          IKxObject* library, IKxObject** out, IKxStorageSession* session,
                                          IKxGuidList* types) = 0;
    virtual Kx::Result AddFolder(const QString& folder) = 0;
    // A watcher is told of changed records by an enumeration begun on its
    // IKxObjectEnumerator. The repository holds no reference between
    // notices: remove the watcher while a reference to it is still held.
    // Once RemoveWatch returns, no notice reaches the watcher any more.
    virtual Kx::Result AddWatch(IKxObject* watcher) = 0;
    virtual Kx::Result RemoveWatch(IKxObject* watcher) = 0;
    virtual Kx::Result RequestChangeNotice() = 0;
};
