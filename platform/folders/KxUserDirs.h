#pragma once
// Reader of user-dirs.dirs, the file in which the XDG user-dirs tools keep
// the user's own folders (music, pictures, ...) as shell assignments:
//
//   # comment
//   XDG_MUSIC_DIR="$HOME/Music"
//   XDG_PICTURES_DIR="/srv/photos"
//
// The file is written for a shell to source, but it is never run: only the
// two forms the tools write are understood, a value "$HOME/<path>" (or
// "$HOME" alone) and an absolute "/<path>", quoted or not, with backslash
// escapes. A line in any other form (a relative path, another variable, a
// command, a ".." level, an unclosed quote, trailing text) is skipped, so no
// line can point a folder somewhere the file does not plainly say. A later
// line for the same name replaces an earlier one, as in a shell.

#include <map>
#include <string>
#include <string_view>

namespace Kx::Platform {

// Longest path a line may give; longer lines are skipped.
inline constexpr size_t kMaxUserDirPath = 4096;

// Name ("XDG_MUSIC_DIR") to absolute path for every line that passes, with
// "$HOME" replaced by `home` (an absolute path). Paths come back cleaned:
// no doubled '/', no "." level and no trailing '/' (the root stays "/").
std::map<std::string, std::string> ParseUserDirs(std::string_view text, std::string_view home);

} // namespace Kx::Platform
