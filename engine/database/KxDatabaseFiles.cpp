#include "KxDatabaseFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KxDbFiles {

Kx::Result EnsureParentFolder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return Kx::KX_OK;
    const std::string folder = path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Kx::KX_OK : Kx::EKX_DATABASE_CANTOPEN;
    // Create from the top down; existing components are left as they are.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return Kx::EKX_DATABASE_CANTOPEN;
        if (at == std::string::npos)
            break;
    }
    return Kx::KX_OK;
}

Kx::Result PrepareFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Kx::EKX_DATABASE_CANTOPEN;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    ::close(fd);
    return Kx::KX_OK;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string MoveAside(const std::string& path, const std::string& reason)
{
    std::string target = path + "." + reason + ".old";
    for (int n = 2; Exists(target) || Exists(target + "-journal"); ++n)
        target = path + "." + reason + "." + std::to_string(n) + ".old";
    if (::rename(path.c_str(), target.c_str()) != 0)
        return std::string();
    const std::string journal = path + "-journal";
    if (Exists(journal))
        ::rename(journal.c_str(), (target + "-journal").c_str());
    return target;
}

} // namespace KxDbFiles
