#pragma once
// File-system side of the database files: the private folder, files created
// owner-only, and moving a file that cannot be used aside instead of deleting it.

#include "KxResult.h"

#include <string>

namespace KxDbFiles {

// Creates every missing folder of `path`'s parent with mode 0700.
Kx::Result EnsureParentFolder(const std::string& path);
// Creates `path` empty with mode 0600 when it does not exist; an existing
// regular file of ours is set to 0600. SQLite gives its journal the same mode.
Kx::Result PrepareFile(const std::string& path);
// True when `path` names an existing file.
bool Exists(const std::string& path);
// Renames `path` (and its "-journal", which belongs to it) to
// `path` + "." + reason + ".old", numbered when that name is taken.
// Returns the new name, or an empty text when the rename failed.
std::string MoveAside(const std::string& path, const std::string& reason);

} // namespace KxDbFiles
