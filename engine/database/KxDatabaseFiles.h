#pragma once
// File-system side of the database files: the private folder, files kept
// owner-only, and moving a file that cannot be used aside instead of deleting it.

#include "KxResult.h"

#include <string>

namespace Kx::Db::Files {

// Creates every missing folder of `path`'s parent with mode 0700.
Kx::Result EnsureParentFolder(const std::string& path);
// Sets an existing regular file of ours that others could read to 0600. Done
// by name: closing a descriptor of a file would drop every lock SQLite holds
// on it in this process. SQLite gives a journal the mode of its database.
void KeepPrivate(const std::string& path);
// True when `path` names an existing file.
bool Exists(const std::string& path);
// Renames `path` (and its "-journal", which belongs to it) to
// `path` + "." + reason + ".old", numbered when that name is taken.
// Returns the new name, or an empty text when the rename failed.
std::string MoveAside(const std::string& path, const std::string& reason);

// An exclusive lock on the folder that holds `path`, taken by every opener
// before it moves a file of that folder aside, so that two openers never
// both decide to move the same file. Waits as long as a busy statement.
class FolderLock {
public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    Kx::Result Status() const { return m_status; }

private:
    int m_fd = -1;
    Kx::Result m_status = Kx::KX_OK;
};

} // namespace Kx::Db::Files
