/*
 * Locks files of the current user in two independent ways, both opening the file through
 * OpenOwnFile. InstanceLock takes a fcntl record lock and then writes who it is; FindLockHolder
 * asks the kernel for the owner of that lock and accepts the text only if kernel, file and /proc
 * agree. LockFileExclusive uses flock instead and hands the descriptor to its caller. In both,
 * closing the descriptor is what gives up the lock.
 */
#include "KxInstanceLock.h"

#include "KxProcess.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Kx::Platform {

namespace {

// Largest lock file content read: a pid and a path.
constexpr size_t kMaxLockContent = 2 * PATH_MAX;

// Opens (and with create makes) this user's regular file at path without
// following a symbolic link. O_NONBLOCK keeps a FIFO planted at the path
// from holding the open until a writer comes; it changes nothing for the
// regular file that is the only kind accepted.
int OpenOwnFile(const std::string& path, bool create)
{
    // No O_TRUNC: until the lock is taken the content belongs to another holder. O_CLOEXEC keeps
    // the descriptor out of programs started later, where an inherited copy would keep a flock
    // alive.
    const int flags =
        (create ? (O_RDWR | O_CREAT) : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may change errno. FindLockHolder reads it and must not take a
        // refused file for a missing one.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Goes on after short writes and interruptions. A write of zero bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

Result InstanceLock::Acquire(const std::string& path)
{
    return Guard([&]() -> Result {
        // Must come before the open: closing an old descriptor of the same file later would drop
        // the new lock as well. A failed Acquire therefore leaves nothing held.
        Release();
        const int fd = OpenOwnFile(path, true);
        if (fd < 0)
            return Kx::EKX_FAILED;
        // Zeroed start and length mean from the first byte to the end of the file, however far it
        // grows.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &fl) != 0) {
            const int err = errno;
            ::close(fd);
            // POSIX allows either error for a lock that someone else holds.
            return (err == EAGAIN || err == EACCES) ? Kx::EKX_ALREADY_EXIST : Kx::EKX_FAILED;
        }
        std::string program;
        // The old text is cut only once the lock is held. A reader coming between the cut and the
        // write finds incomplete text and gets EKX_FAILED. If a step fails, the close drops the
        // lock, so the leftover text names nobody.
        if (ProcessProgram(static_cast<uint32_t>(::getpid()), &program) != Kx::KX_OK || ::ftruncate(fd, 0) != 0
            || !WriteAll(fd, std::to_string(::getpid()) + "\n" + program + "\n")) {
            ::close(fd);
            return Kx::EKX_FAILED;
        }
        m_fd = fd;
        return Kx::KX_OK;
    });
}

void InstanceLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result FindLockHolder(const std::string& path, LockHolder* out)
{
    return Guard([&]() -> Result {
        const int fd = OpenOwnFile(path, false);
        if (fd < 0)
            return errno == ENOENT ? Kx::EKX_NOT_FOUND : Kx::EKX_FAILED;
        // Describes the lock to test for. F_GETLK overwrites it with a conflicting lock and its
        // owner's pid, or sets l_type to F_UNLCK when there is none.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        std::string content;
        Result r = Kx::KX_OK;
        if (::fcntl(fd, F_GETLK, &fl) != 0) {
            r = Kx::EKX_FAILED;
        } else if (fl.l_type == F_UNLCK) {
            r = Kx::EKX_NOT_FOUND;
        } else {
            // One byte more than allowed, so an overlong file shows as such instead of being cut
            // to a plausible length.
            char buffer[kMaxLockContent + 1];
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || static_cast<size_t>(n) > kMaxLockContent)
                r = Kx::EKX_FAILED;
            else
                content.assign(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        if (r != Kx::KX_OK)
            return r;

        // "<pid>\n<program>\n", and the pid must be the lock's holder.
        const size_t first = content.find('\n');
        const size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
        // The second newline must be the last byte. For "4321\n/opt/app\n" the newlines are at 4
        // and 13 and the size is 14; half-written text fails here.
        if (second == std::string::npos || second + 1 != content.size())
            return Kx::EKX_FAILED;
        const std::string pidText = content.substr(0, first);
        // Digits only, as stoul would also take signs and blanks, and at most ten, which a 64-bit
        // unsigned long always holds.
        if (pidText.empty() || pidText.size() > 10 || pidText.find_first_not_of("0123456789") != std::string::npos)
            return Kx::EKX_FAILED;
        const unsigned long pid = std::stoul(pidText);
        if (fl.l_pid <= 0 || pid != static_cast<unsigned long>(fl.l_pid))
            return Kx::EKX_FAILED;
        LockHolder holder;
        holder.pid = static_cast<uint32_t>(pid);
        holder.program = content.substr(first + 1, second - first - 1);
        std::string running;
        // The pid may have passed to another program, so its present path must equal the written
        // one. Both come from ProcessProgram and so have the same form.
        if (holder.program.empty() || ProcessProgram(holder.pid, &running) != Kx::KX_OK || running != holder.program)
            return Kx::EKX_FAILED;
        *out = std::move(holder);
        return Kx::KX_OK;
    });
}

WaitResult LockFileExclusive(const std::string& path, uint32_t timeoutMs, int* fd)
{
    return Guard([&]() -> Result {
        const int lockFd = OpenOwnFile(path, true);
        if (lockFd < 0)
            return Kx::EKX_FAILED;
        // flock has no time-out of its own: try, then sleep briefly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Tries at least once, even with a time-out of 0. The sleep is not shortened near the
        // deadline: with 50 ms the tries fall at about 0, 20, 40 and 60 ms, and the last one gives
        // up. *fd is set only on success.
        for (;;) {
            if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
                *fd = lockFd;
                return Kx::KX_OK;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(lockFd);
                return Kx::EKX_FAILED;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(lockFd);
                return Kx::EKX_FAILED_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

} // namespace Kx::Platform
