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
// All results are Kx::Result codes: Kx::KX_OK, or Kx::EKX_FAILED when a folder cannot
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

// The per-user private folder for sockets, lock files, logs and temporary
// files: $XDG_RUNTIME_DIR/kestrix, else ${TMPDIR:-/tmp}/kestrix-<uid>. It is
// made on demand with mode 0700. Every folder on the way is opened without
// following a link (O_NOFOLLOW | O_DIRECTORY) and used only when it is a real
// folder owned by this user and closed to everybody else (no group or other
// bits): the runtime folder itself, then the folder in it. A folder that
// fails the check is never repaired, since another user may already have put
// something in it: a runtime folder (or its "kestrix" folder) that fails
// gives way to the fallback in TMPDIR; a fallback that fails, or cannot be
// made, is Kx::EKX_FAILED and leaves *out as it was. The fallback may sit in a
// shared /tmp where another user could have prepared it.
Result PrivateTempFolder(std::string* out);

// The same folder, opened: *dirFd is a directory descriptor (O_CLOEXEC) for
// openat that the caller closes, *out (when given) its path. The checks and
// the use are on one descriptor, so the folder cannot be swapped between them.
Result OpenPrivateTempFolder(int* dirFd, std::string* out = nullptr);

// The application's backup folder, shared by the application (which names
// the backup files) and the phone plug-in (which writes only there): the user
// data folder followed by "Halvern/Tandrel/Backups/", made when missing.
// Kx::EKX_FAILED, *out untouched, when there is no user data folder or the
// folder cannot be made: a backup then has no place, never the root.
Result ApplicationBackupFolder(std::string* out);

// The folder of the running program (from /proc/self/exe), ending in '/'.
Result RunningProgramFolder(std::string* out);

// Makes a folder and any missing parents (new ones with mode 0700). A folder
// that already exists counts as made; an existing non-folder is Kx::EKX_FAILED.
Result CreateFolder(const std::string& path);

enum class UserMedia { Music, Videos, Pictures };

// The user's own music, videos or pictures folder: XDG_MUSIC_DIR,
// XDG_VIDEOS_DIR or XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (read
// as KxUserDirs.h says), else $HOME/Music, $HOME/Videos or $HOME/Pictures.
// Unlike the folders above it is answered as the user sees it, without a
// trailing '/' (callers add "/Playlists" and the like), and it is "" when
// that folder does not exist or when the file points it at the home folder
// itself, which is how the user-dirs tools switch a folder off (both
// Kx::KX_OK). Kx::EKX_FAILED, *out untouched, when the folder cannot be told:
// no home or config folder, a user-dirs.dirs that is there but cannot be read
// (not a regular file, too large, a read error), or a folder that cannot be
// looked at (anything but "not there").
Result UserMediaFolder(UserMedia kind, std::string* out);

// The same for a caller that only offers the folder as a suggestion (a
// folder picker's first folder, a connector's guess of its library): a
// folder that cannot be told is none.
std::string UserMediaFolder(UserMedia kind);

// Reads a whole small file (a settings file, a /proc or /sys file) without
// following it into a FIFO or a device: it must be a regular file, and at
// most `cap` bytes are read, even from a file that grows meanwhile.
//   Kx::EKX_FILE_NOT_FOUND       it cannot be opened or is not a regular file
//   Kx::EKX_FILE_OPENING_FAILED  reading fails or it holds more than `cap` bytes
// *out is set only on success.
Result ReadSmallFile(const std::string& path, size_t cap, std::string* out);

// path with one '/' at its end (an empty path stays empty).
std::string WithTrailingSeparator(std::string path);

} // namespace Kx::Platform
