/*
 * Derives a per-user folder path from the environment, creates the folder if needed and returns a
 * directory descriptor that the caller must close, or -1.
 */
#include "KxPrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::PrivateFolder {

namespace {

// An absolute path from the environment, without trailing slashes; empty when unset or relative.
std::string AbsoluteFromEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    std::string path(value);
    // The size test keeps the root itself: "/run/" becomes "/run", but "//" stops at "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string TempFolderPath()
{
    std::string runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return (runtime == "/" ? std::string() : runtime) + "/kestrix";
    std::string tmp = AbsoluteFromEnv("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    // The effective user id separates users who share one folder, as in "/tmp/kestrix-1000".
    return (tmp == "/" ? std::string() : tmp) + "/kestrix-" + std::to_string(geteuid());
}

int OpenTempFolder()
{
    const std::string path = TempFolderPath();
    if (path.empty())
        return -1;
    // An existing entry keeps its own type, owner and mode, so those are checked after opening.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Checking the descriptor, not the path, ties the answer to the folder actually opened; mode
    // 0750 fails, 0700 passes.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace Kx::PrivateFolder
