#pragma once
// Where the buffered resource manager may keep and open files.
//
// A resource's path property can come from outside the engine (a client
// command, a loaded saved form), so the manager never opens a path just
// because a property names it. It opens only files that lie inside the
// folders it serves: its own private folder (per user, mode 0700), where it
// makes its own files with unguessable names, and the roots its owner
// declares (the folders an object serves content from). Paths are compared
// piece by piece after cleaning; the folder holding the file must resolve,
// links included, to a place inside the root, and the file itself is opened
// without following a link.

#include "KxResult.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Kx::ResourceFiles {

// The folder the manager makes its own files in, ending in '/'. Today the
// per-user private temporary folder of the platform layer.
Result OwnFolder(std::string* out);

// Makes a new empty file (mode 0600) with an unguessable name in the own
// folder and answers its absolute path.
Result MakeOwnFile(std::string* path);

// True when `path` is absolute, has no empty, "." or ".." piece and no
// control character, and lies strictly inside one of `roots` (absolute
// folders, with or without a trailing '/'), also after the links of the
// folder that holds it are resolved.
bool IsConfined(const std::string& path, const std::vector<std::string>& roots);

// Opens a confined file as a buffered handle: for reading ("rb"), or for
// reading and appending ("a+b"; created with mode 0600 when missing). The
// last piece is never followed when it is a link. Kx::EKX_FILE_NO_PERMISSION
// when the path is not confined, Kx::EKX_FAILED when the file cannot be opened.
Result OpenConfined(const std::string& path, const std::vector<std::string>& roots, bool append, FILE** out);

} // namespace Kx::ResourceFiles
