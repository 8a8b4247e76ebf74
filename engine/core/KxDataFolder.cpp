#include "KxDataFolder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Engine {

Result DeletePlainFiles(const std::string& folder)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ENOENT ? Kx::KX_OK : Kx::EKX_FAILED; // no folder: nothing to remove
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return Kx::EKX_FAILED;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // unlinkat never follows a link, so an entry swapped for one in the
        // meantime loses only the link.
        (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
    return Kx::KX_OK;
}

} // namespace Kx::Engine
