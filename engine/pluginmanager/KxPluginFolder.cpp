/*
 * Picks plug-in candidates out of a folder and decides whether a given library path is acceptable.
 * ListPluginFiles judges names and file kinds only; permissions and location are left to
 * BrokenModulePathRule, so a listed name still has to pass CheckModulePath before it is loaded.
 * CheckModulePath turns the rule's text, or null, into a result code. Nothing is kept between
 * calls: each one asks the file system again.
 */
#include "KxPluginFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::PluginRegistry {

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// std::sort promises no order among equals, so names that fold to the same text fall back to a
// byte comparison. "B.so" sorts after "a.so", while "A.so" sorts before "a.so" because 'A' (65) is
// below 'a' (97).
bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [](char x, char y) { return FoldAscii(x) < FoldAscii(y); });
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [](char x, char y) { return FoldAscii(x) < FoldAscii(y); });
    return less || (!greater && a < b);
}

bool EndsWith(const std::string& name, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The name must be longer than the suffix, so a bare ".so" does not match; "a.so" has size 4
    // and is compared from index 1.
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// The real path of an existing file or folder, or empty.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

Result ListPluginFiles(const std::string& folder, std::vector<std::string>* names)
{
    return Guard([&]() -> Result {
        if (!names)
            return Kx::EKX_INVALID_POINTER;
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return Kx::EKX_FAILED;
        // On success the stream owns dirFd and closedir closes it, so only the failure path closes
        // it by hand.
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return Kx::EKX_FAILED;
        }
        std::vector<std::string> found;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || !EndsWith(name, kModuleSuffix))
                continue;
            struct stat st {};
            // Not following links makes a link report its own kind, which fails S_ISREG even when
            // its target is a regular file.
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            found.push_back(name);
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end(), LessIgnoringCase);
        names->insert(names->end(), found.begin(), found.end());
        return Kx::KX_OK;
    });
}

const char* BrokenModulePathRule(const std::string& pluginFolder, const std::string& path, std::string* canonical)
{
    if (path.empty() || path[0] != '/')
        return "the path is not absolute";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "the file does not exist";
    if (S_ISLNK(st.st_mode))
        return "the file is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "the path is not a regular file";
    // Mode 0755 passes; 0775 masked with 022 leaves 020 and is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the file is writable by its group or by others";
    const std::string real = RealPath(path);
    const std::string folder = RealPath(pluginFolder);
    if (folder.empty())
        return "the plug-in folder (<InstallPath>/plugins) does not exist";
    if (real.empty())
        return "the file's real path cannot be found";
    // "/opt/p/a.so" gives the parent "/opt/p". Both sides are real paths, so a trailing '/' on the
    // folder or a link among the path's folders does not disturb the comparison.
    const size_t slash = real.rfind('/');
    // The folder itself may be "/" (real paths have no trailing '/' but that one).
    const std::string parent = slash == 0 ? std::string("/") : real.substr(0, slash);
    if (parent != folder)
        return "the file is not directly in the plug-in folder (<InstallPath>/plugins)";
    if (canonical)
        *canonical = real;
    return nullptr;
}

Result CheckModulePath(const std::string& pluginFolder, const std::string& path, std::string* canonical)
{
    return Guard([&]() -> Result {
        if (!canonical)
            return Kx::EKX_INVALID_POINTER;
        return BrokenModulePathRule(pluginFolder, path, canonical) ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK;
    });
}

} // namespace Kx::PluginRegistry
