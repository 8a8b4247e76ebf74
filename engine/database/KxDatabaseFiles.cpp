/*
 * Prepares the folder of a database file, narrows file modes and renames unusable files, all
 * through POSIX calls on path names. MoveAside takes no lock itself, so its free-name check and
 * rename hold together only while the caller keeps a FolderLock. A failed lock is reported through
 * Status() alone, which must be read before relying on it.
 */
#include "KxDatabaseFiles.h"

#include "KxSqlite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Db::Files {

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
        // For "/a/b" this yields "/a", then the whole "/a/b" once no slash is left.
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return Kx::EKX_DATABASE_CANTOPEN;
        if (at == std::string::npos)
            break;
    }
    return Kx::KX_OK;
}

void KeepPrivate(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a symbolic link fails the regular-file test. Mode 0644
    // leaves 0044 after the mask and is narrowed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
        ::chmod(path.c_str(), 0600);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string MoveAside(const std::string& path, const std::string& reason)
{
    std::string target = path + "." + reason + ".old";
    // A leftover journal also makes a name taken, since SQLite would pair it with the file moved
    // there. "a.db" with reason "bad" gives "a.db.bad.old", then "a.db.bad.2.old".
    for (int n = 2; Exists(target) || Exists(target + "-journal"); ++n)
        target = path + "." + reason + "." + std::to_string(n) + ".old";
    if (::rename(path.c_str(), target.c_str()) != 0)
        return std::string();
    const std::string journal = path + "-journal";
    if (Exists(journal))
        ::rename(journal.c_str(), (target + "-journal").c_str());
    return target;
}

FolderLock::FolderLock(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "x.db" locks ".", and "/x.db" locks "/" because a slash at 0 still keeps one character.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_status = Kx::EKX_DATABASE_CANTOPEN;
        return;
    }
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    for (int i = 0;; ++i) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        // With tries at 3, four attempts are made with three sleeps between them.
        if ((errno != EWOULDBLOCK && errno != EINTR) || i >= policy.tries) {
            m_status = errno == EWOULDBLOCK ? Kx::EKX_DATABASE_BUSY : Kx::EKX_FAILED;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        Kx::SleepMs(policy.sleepMs);
    }
}

FolderLock::~FolderLock()
{
    // Closing the descriptor releases the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace Kx::Db::Files
