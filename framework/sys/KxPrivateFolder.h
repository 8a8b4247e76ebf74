#pragma once
// The current user's private temporary folder: $XDG_RUNTIME_DIR/kestrix, or
// ${TMPDIR:-/tmp}/kestrix-<uid> when there is no runtime folder. It is made
// with mode 0700 and, before any use, checked to be a real folder (not a link)
// owned by the user and closed to everybody else, so that nobody can plant or
// read a file in it.

#include <string>

namespace Kx::PrivateFolder {

// Where the folder is for the current environment; empty when no usable
// base folder is named (relative paths in the environment are ignored).
std::string TempFolderPath();

// Creates the folder when missing, opens it without following a link and
// checks it. Returns a directory descriptor (O_CLOEXEC) for openat, or -1.
int OpenTempFolder();

} // namespace Kx::PrivateFolder
