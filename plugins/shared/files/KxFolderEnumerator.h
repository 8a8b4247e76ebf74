#pragma once
// CKxFolderEnumerator: the entries of one folder of the local file system
// as child objects of a drive or folder object, and the file operations a
// commit runs on them (add, update, delete, copy, move).
//
// Ids: every entry's id is recorded in the drive's database under its
// canonical path (the key), so an entry keeps its id for as long as the key
// stands; the listing and the operations queue new keys in the session,
// which writes them when it is applied.
//
// Names and paths: a name a client gives (a new file or folder, a rename)
// must name exactly one entry of its folder (see KxNameChecks.h), so every
// path built from it stays in that folder. Names are compared exactly, as
// the file system does.
//
// Writing a file never truncates one in place: the bytes go to a new file
// in the target folder that replaces the target only once it is complete,
// so a failed or cancelled copy leaves the old file (and no partial one).

#include "KxObjectItf.h"
#include "KxResult.h"

#include <QString>

#include <set>

class CKxOperItem;
class IKxStorageSession;

class CKxFolderEnumerator {
public:
    CKxFolderEnumerator() = default;
    virtual ~CKxFolderEnumerator() = default;
    CKxFolderEnumerator(const CKxFolderEnumerator&) = delete;
    CKxFolderEnumerator& operator=(const CKxFolderEnumerator&) = delete;

    // Lists `path` into the session as children of `parent`: new entries are
    // added, entries whose modification time changed are filled again and
    // updated. Hidden entries, "." and "..", dangling links and link loops
    // are left out. Stops at the entry that sees Kx::EKX_CANCELLED and
    // answers it; otherwise answers the last entry's result.
    Kx::Result EnumerateFolder(const QString& path, IKxObject* parent, IKxStorageSession* session);

    // Kind 1: makes the file or folder `object` stands for in `containerPath`
    // (flags 0x1 replace, 0x2 unique name, 0x400 convert); *result takes the
    // new object.
    Kx::Result AddEntry(const QString& containerPath, IKxObject* container, IKxStorageSession* session,
                        IKxObject* object, IKxObject** result, uint32_t flags);
    // Kind 3, second step: renames the entry when its "File Name" or
    // "Folder Name" changed, and moves its key.
    Kx::Result UpdateEntry(IKxObject* container, IKxStorageSession* session, IKxObject* object);
    // Kind 4: removes the entry of `id` (a folder only when empty); one try.
    Kx::Result DeleteEntry(IKxObject* container, Kx::Guid id);
    // Kinds 5 and 6: copies or moves the entry of the operation's object id
    // into the operation's target container.
    Kx::Result CopyEntry(IKxObject* container, IKxStorageSession* session, CKxOperItem* item, bool move);
    // Copies or moves `source` into the folder `*target`; on success with a
    // session, *newId is the new entry's queued id and (for a file) *target
    // its path. A folder's entries are copied one by one; the first that
    // fails is the answer, and a move keeps every source whose copy failed.
    Kx::Result CopyPath(IKxObject* container, IKxStorageSession* session, const QString& source, QString* target,
                        Kx::Guid* newId, bool move, uint32_t flags);

    // The child operation of a commit on the drive or folder at
    // `containerPath`, by kind (1 add, 3 update, 4 delete, 5 copy, 6 move;
    // any other Kx::EKX_NOT_SUPPORTED).
    Kx::Result ApplyOperation(const QString& containerPath, IKxObject* container, CKxOperItem* item,
                              IKxStorageSession* session);
    // A child of a drive or folder met by the framework's refresh: media and
    // personal-data files are read again (flags 3), others left alone.
    static Kx::Result RefreshChild(IKxObject* child);

    // Types the enumerator accepts (kept for derived listings; the
    // file-system listing takes every type).
    std::set<Kx::Guid> AcceptedTypes;
};

// Kind 3, first step: writes the tags of a media or personal-data object
// into its file through the parser engine when the update touched them (or
// the object asks for it). Answers 0 when nothing is to be written.
Kx::Result WriteBackMetadata(IKxObject* container, IKxObject* object);
