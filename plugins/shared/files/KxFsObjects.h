#pragma once
// The objects below a drive: CKxFSFolder (a folder), CKxFSFile (a file) and
// CKxFSSymlink (a symbolic link to a file), each bound to a path of the
// local file system, with the routines that copy a path's facts into an
// object and the description lists of their properties.
//
// Permissions are judged by the mode bits of the owner, the group and the
// others: the engine may run with rights that ignore them (root), and a file
// the user made read-only must read as read-only whoever asks.

#include "KxContainer.h"
#include "KxContentObject.h"
#include "KxEngineObject.h"
#include "KxFolderEnumerator.h"
#include "KxPropInfo.h"

#include <QFileInfo>
#include <QString>

class CKxPropInfoFile : public CKxPropInfoList {
public:
    CKxPropInfoFile();
};

class CKxPropInfoSymlink : public CKxPropInfoList {
public:
    CKxPropInfoSymlink();
};

namespace Kx::FileSystem {

// Attribute bits the fill routines add.
inline constexpr uint32_t kAttrReadable = 0x1;
inline constexpr uint32_t kAttrWritable = 0x6;

// Whether the mode bits let anyone read, or write, the entry at `info`
// (links followed).
bool AnyoneMayRead(const QFileInfo& info);
bool AnyoneMayWrite(const QFileInfo& info);

// Seconds since 1970 (UTC) of a time the file system gives; 0 when none.
int64_t Seconds(const QDateTime& time);

// What one status call tells of the entry at a path (links followed), its
// times in seconds since 1970 (UTC) with no conversion to local time.
struct FileFacts {
    bool exists = false;
    bool regular = false;
    bool hasCreated = false; // the file system keeps birth times
    uint64_t size = 0;
    int64_t created = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    uint32_t mode = 0;
};
FileFacts FactsOf(const QString& path);
// The same for the entry `name` of the open folder `folderFd`, without
// following a link at that name (a walk that reads a folder asks this way:
// no path is built and the kernel walks no path).
FileFacts FactsAt(int folderFd, const char* name);

// "File Name", "File Path" (the folder), "File Size" (not for a playlist),
// the three times and the readable/writable bits of the file at `path`.
// A fact the file system cannot give is not written; a time that is not
// known ("Created time" on a file system without birth times, the access
// time of a vanished file) leaves the object's earlier value.
Result FillFileProperties(IKxObject* object, const QString& path);
// The same with the facts of the file already at hand (one status call).
Result FillFileProperties(IKxObject* object, const QString& path, const FileFacts& facts);
// As above; with `modifiedTime` false the "Modified time" is not written
// (for an object whose time is removed because it waits to be described).
Result FillFileProperties(IKxObject* object, const QString& path, const FileFacts& facts, bool modifiedTime);

// "Folder Name", "Folder Path", the three times and the bits of a folder.
Result FillFolderProperties(IKxObject* object, const QString& path);

// "Symbolic link target", the type "symlink", the target's three times and
// the bits from the target's permissions.
Result FillSymlinkProperties(IKxObject* object, const QString& target);

// Points a folder, file or link object of this module at `path` (a link at
// its target); false when it already was there or is no such object.
bool RebindPath(IKxObject* object, const QString& path);

} // namespace Kx::FileSystem

class CKxFSFolder : public CKxContainerObjectImpl {
public:
    CKxFSFolder() = default;

    void SetPath(const QString& path) { m_path = path; }
    const QString& Path() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Refresh(uint32_t flags) override;

    // Listing and child operations, as the drive's.
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

protected:
    ~CKxFSFolder() override = default;

private:
    QString m_path;
    CKxFolderEnumerator m_enumerator;
};

class CKxFSFile : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
    using Base = CKxContentObjectImplT<CKxEngineObject<IKxObject>>;

public:
    CKxFSFile() = default;

    void SetPath(const QString& path) { m_path = path; }
    const QString& Path() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Reads the file's facts again; a media or personal-data file that is
    // not empty is parsed as well (flags 0x2 its metadata, 0x4 the derived
    // resources of images and videos).
    Kx::Result Refresh(uint32_t flags) override;

    // The content stream on the file (mode 1 read, 2 write).
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;

protected:
    ~CKxFSFile() override = default;

private:
    QString m_path;
};

class CKxFSSymlink : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
    using Base = CKxContentObjectImplT<CKxEngineObject<IKxObject>>;

public:
    CKxFSSymlink() = default;

    void SetTarget(const QString& target) { m_target = target; }
    const QString& Target() const { return m_target; }

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // A link is filled by its listing; it does not refresh on its own.
    Kx::Result Refresh(uint32_t flags) override;

protected:
    ~CKxFSSymlink() override = default;

private:
    QString m_target;
};
