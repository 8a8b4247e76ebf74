#pragma once
// Where the system keeps its files, after the XDG base-directory rules.
//
// Every folder is answered as an absolute path ending in '/', so callers
// append a name without a separator of their own. Environment variables that
// name a folder count only when they hold an absolute path (a relative one is
// ignored, as the XDG rules ask).
//
//   user data     $XDG_DATA_HOME, else $HOME/.local/share
//   common data   $KX_COMMON_DATA_DIR, else /var/lib (machine-wide; writable
//                 only where an installer made the product folder)
//   private temp  $XDG_RUNTIME_DIR/kestrix, else ${TMPDIR:-/tmp}/kestrix-<uid>
//   config home   $XDG_CONFIG_HOME, else $HOME/.config
//
// All results are Kx::Result codes: KX_OK, or EKX_FAILED when a folder cannot
// be found, made or trusted.

#include "KxResult.h"

#include <string>
#include <string_view>

namespace Kx::Platform {

// Environment variable that moves the machine-wide data folder (tests).
inline constexpr const char* kCommonDataDirEnv = "KX_COMMON_DATA_DIR";

// The user's home folder: $HOME when absolute, else the password database.
Result HomeFolder(std::string* out);
Result UserDataFolder(std::string* out);
Result UserConfigFolder(std::string* out);
Result CommonDataFolder(std::string* out);

// The per-user private folder for sockets, lock files and temporary files.
// It is made on demand with mode 0700; an existing one is used only when it
// is a real folder (not a symbolic link) owned by this user, and its mode is
// narrowed to 0700 when it was wider. Anything else is EKX_FAILED: the folder
// may sit in a shared /tmp where another user could have prepared it.
Result PrivateTempFolder(std::string* out);

// The folder of the running program (from /proc/self/exe), ending in '/'.
Result RunningProgramFolder(std::string* out);

// Makes a folder and any missing parents (new ones with mode 0700). A folder
// that already exists counts as made; an existing non-folder is EKX_FAILED.
Result CreateFolder(const std::string& path);

// path with one '/' at its end (an empty path stays empty).
std::string WithTrailingSeparator(std::string path);

} // namespace Kx::Platform
