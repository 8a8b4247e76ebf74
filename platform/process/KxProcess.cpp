/*
 * Finds, starts, ends and awaits processes through /proc, posix_spawn and pidfds. StartProcess
 * notes each child in g_started, and the other public calls reap ended children from that set in
 * passing, so no SIGCHLD handler or extra thread is needed. Ids from callers pass ValidPid first;
 * looking up, listing and ending a process also require OwnedByUs. Programs are compared by the
 * path ReadProgram returns, which the instance lock relies on too.
 */
#include "KxProcess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace Kx::Platform {

namespace {

// Processes this process started. They are reaped once they end so that an
// ended engine does not stay behind as a zombie of a long-lived client (the
// zombie would still have a pid). Only these ids are ever waited for: other
// children belong to whoever started them.
std::mutex g_startedLock;
// Guarded by g_startedLock. An id stays here until its process has been waited for.
std::set<pid_t> g_started;

// Asks for each id without blocking. A result of 0 means still running and keeps the entry; the id
// itself means reaped just now; ECHILD means it is no longer ours to wait for. Ended ids are
// dropped at once, since the system may give a reaped id to a new process.
void ReapStarted()
{
    std::lock_guard<std::mutex> hold(g_startedLock);
    for (auto it = g_started.begin(); it != g_started.end();) {
        const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = g_started.erase(it);
        else
            ++it;
    }
}

bool ValidPid(uint32_t pid)
{
    // 0 and anything that turns negative as a pid_t would address a process
    // group or every process.
    return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

// The kernel gives /proc/<pid> the process's effective user as owner. A process that has gone
// fails the stat, so it looks the same as another user's.
bool OwnedByUs(uint32_t pid)
{
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string ReadProgram(uint32_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink neither ends the text with a NUL nor reports a cut. A completely filled buffer may
    // be a cut path, so it is treated as unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    std::string program(buffer, static_cast<size_t>(n));
    // Linux adds this suffix to the link once the program file has been unlinked. Dropping it
    // keeps a program recognisable by its path after an update replaced its file.
    static constexpr std::string_view kDeleted = " (deleted)";
    if (program.size() > kDeleted.size() && program.ends_with(kDeleted))
        program.resize(program.size() - kDeleted.size());
    return program;
}

// A path without a slash is returned whole, so an unreadable, empty program gets an empty name.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes through the raw system call, so no C library wrapper is needed. Failure is -1 with errno
// set, which EndProcess inspects.
int PidfdOpen(uint32_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

} // namespace

Result ListProcesses(std::vector<ProcessInfo>* out)
{
    return Guard([&]() -> Result {
        // Done first, so that children which have already ended do not turn up in the list as
        // zombies.
        ReapStarted();
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return Kx::EKX_FAILED;
        std::vector<ProcessInfo> list;
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(entry->d_name, &end, 10);
            // Skips names that are not wholly digits, such as "self". The test of id itself is
            // needed beside ValidPid, whose argument is cut to 32 bits: 4294967297 would arrive
            // there as 1.
            if (end == entry->d_name || *end != '\0' || !ValidPid(static_cast<uint32_t>(id)) || id > INT_MAX)
                continue;
            const auto pid = static_cast<uint32_t>(id);
            // A process can end at any point of the scan. If it goes before this check it is
            // skipped; if it goes after, it is listed with an empty program.
            if (!OwnedByUs(pid))
                continue;
            ProcessInfo info;
            info.pid = pid;
            info.program = ReadProgram(pid);
            info.name = BaseName(info.program);
            list.push_back(std::move(info));
        }
        ::closedir(proc);
        *out = std::move(list);
        return Kx::KX_OK;
    });
}

// A bad id, another user's process and an unreadable program all give the same answer, and *out is
// written only on success.
Result ProcessProgram(uint32_t pid, std::string* out)
{
    return Guard([&]() -> Result {
        ReapStarted();
        if (!ValidPid(pid) || !OwnedByUs(pid))
            return Kx::EKX_NOT_FOUND;
        std::string program = ReadProgram(pid);
        if (program.empty())
            return Kx::EKX_NOT_FOUND;
        *out = std::move(program);
        return Kx::KX_OK;
    });
}

Result StartProcess(const std::string& path, uint32_t* pid)
{
    return Guard([&]() -> Result {
        if (path.empty() || path[0] != '/')
            return Kx::EKX_UNKNOWN_ERROR;

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return Kx::EKX_UNKNOWN_ERROR;
        // From here on both objects exist and both must be destroyed on every way out.
        if (::posix_spawnattr_init(&attr) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            return Kx::EKX_UNKNOWN_ERROR;
        }
        // A child would otherwise inherit the caller's blocked and ignored signals. The empty set
        // becomes its mask, and the full set names the signals put back to their default action.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The chain stops at the first failure and nothing is spawned then. File actions run in
        // the order added: descriptors 0 to 2 are opened on /dev/null, then everything from 3 up
        // is closed. The two signal sets take effect only through their flags in setflags.
        bool ready = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                     && ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
                     && ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0
                     && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0
                     && ::posix_spawnattr_setsigmask(&attr, &none) == 0
                     && ::posix_spawnattr_setsigdefault(&attr, &all) == 0
                     && ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                              | POSIX_SPAWN_SETSID)
                            == 0;
        pid_t child = -1;
        if (ready) {
            // argv needs writable characters, which path, being const, cannot give.
            std::string arg0 = path;
            char* argv[] = {arg0.data(), nullptr};
            // posix_spawn, not posix_spawnp: the path is used as given.
            ready = ::posix_spawn(&child, path.c_str(), &actions, &attr, argv, environ) == 0;
        }
        ::posix_spawnattr_destroy(&attr);
        ::posix_spawn_file_actions_destroy(&actions);
        if (!ready)
            return Kx::EKX_UNKNOWN_ERROR;
        {
            // Noted before the id is handed out, so that later calls can reap the child.
            std::lock_guard<std::mutex> hold(g_startedLock);
            g_started.insert(child);
        }
        if (pid != nullptr)
            *pid = static_cast<uint32_t>(child);
        return Kx::KX_OK;
    });
}

// Sends the signal and returns without waiting; WaitForProcessEnd tells when the process has gone.
// expectedProgram is compared as a full path, so a bare file name never matches.
Result EndProcess(uint32_t pid, const std::string& expectedProgram)
{
    return Guard([&]() -> Result {
        ReapStarted();
        if (!ValidPid(pid))
            return Kx::EKX_NOT_FOUND;
        // The pidfd pins the process: the checks below and the signal meet
        // the same process even if its id is reused in between.
        const int pidfd = PidfdOpen(pid);
        // ENOSYS means the kernel has no pidfds: pidfd stays -1 and the kill branch below sends
        // the signal by id. Other errors, such as ESRCH for an id not in use, end the call.
        if (pidfd < 0 && errno != ENOSYS)
            return Kx::EKX_NOT_FOUND;
        Result r = Kx::KX_OK;
        if (!OwnedByUs(pid)) {
            r = Kx::EKX_NOT_FOUND;
        } else if (!expectedProgram.empty() && ReadProgram(pid) != expectedProgram) {
            r = Kx::EKX_NOT_FOUND;
        } else if (pidfd >= 0) {
            if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
                r = Kx::EKX_NOT_FOUND;
        } else if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
            r = Kx::EKX_NOT_FOUND;
        }
        if (pidfd >= 0)
            ::close(pidfd);
        return r;
    });
}

// Ids that cannot name a process count as ended, so callers need not check them first.
WaitResult WaitForProcessEnd(uint32_t pid, uint32_t timeoutMs)
{
    return Guard([&]() -> Result {
        if (!ValidPid(pid))
            return Kx::KX_OK;
        const int pidfd = PidfdOpen(pid);
        if (pidfd < 0)
            return Kx::KX_OK;
        // A pidfd turns readable when its process ends (a zombie has ended).
        pollfd p{pidfd, POLLIN, 0};
        int n;
        do {
            // poll takes a signed int, so time-outs beyond INT_MAX become -1, a wait without
            // limit. With 0 it only looks and returns at once.
            n = ::poll(&p, 1, timeoutMs > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(timeoutMs));
        } while (n < 0 && errno == EINTR);
        ::close(pidfd);
        if (n <= 0)
            return Kx::EKX_FAILED_TIMEOUT;
        // If the process was started here it is now a zombie; reaping it frees its id. For other
        // processes this changes nothing.
        ReapStarted();
        return Kx::KX_OK;
    });
}

} // namespace Kx::Platform
