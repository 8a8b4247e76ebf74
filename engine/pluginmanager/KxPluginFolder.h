#pragma once
// The plug-in folder: which of its files a scan takes, and which module
// paths the engine may load at all.

#include "KxResult.h"

#include <string>
#include <vector>

namespace Kx::PluginRegistry {

// The file name ending a scan takes. Only ELF shared objects load here, so
// the other platforms' endings (".dll", ".dylib") are not looked at.
inline constexpr char kModuleSuffix[] = ".so";

// The names of the files in `folder` that a scan loads: regular files (no
// links, folders or other kinds), not hidden, ending in kModuleSuffix;
// sorted by name without regard to letter case (ASCII only, whatever the
// locale), names that differ only in case in byte order. A folder that
// cannot be read is Kx::EKX_FAILED.
Result ListPluginFiles(const std::string& folder, std::vector<std::string>* names);

// Whether the engine may load the library at `path`: an absolute path that
// names a regular file itself (not a symbolic link) writable by nobody but
// its owner, and whose real path lies directly in the real path of
// `pluginFolder`. *canonical gets that real path. Anything else is
// Kx::EKX_INVALID_PARAMETER, so that no client can have the engine load a
// library from elsewhere.
Result CheckModulePath(const std::string& pluginFolder, const std::string& path, std::string* canonical);

// The rule of CheckModulePath that `path` breaks, in words for a person
// ("the file is a symbolic link", ...), or null when it breaks none; when
// `canonical` is given it gets the real path of an accepted one.
const char* BrokenModulePathRule(const std::string& pluginFolder, const std::string& path,
                                 std::string* canonical = nullptr);

} // namespace Kx::PluginRegistry
