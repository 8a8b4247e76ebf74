#pragma once
// The lock file a running program holds to make itself known: it tells a
// second copy that one runs, and tells others which process it is.
//
// The holder takes a POSIX write lock on the whole file for as long as it
// runs and writes "<pid>\n<program path>\n" into it. The kernel drops the lock
// when the process ends however it ends, so a stale file never counts. A
// reader trusts the file only when the lock's holder (as the kernel reports
// it), the pid written in the file and the program of that pid all agree.
//
// A POSIX lock belongs to the process and is dropped when the process closes
// any descriptor of the file, so nothing else in the holding process may open
// the lock file.

#include "KxWaitResult.h"

#include <cstdint>
#include <string>

namespace Kx::Platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock at path; the file is made with mode 0600 when missing and
    // is never opened through a symbolic link. Kx::EKX_ALREADY_EXIST when another
    // process holds it, Kx::EKX_FAILED when it cannot be made or is not this
    // user's regular file.
    Result Acquire(const std::string& path);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct LockHolder {
    uint32_t pid = 0;
    std::string program;
};

// Who holds the lock at path.
//   Kx::KX_OK          a process of this user holds it and is the one the file names
//   Kx::EKX_NOT_FOUND  nobody holds it (or there is no such file)
//   Kx::EKX_FAILED     it is held but the holder cannot be confirmed (the file
//                  is being written, or it does not match the holder)
// Locks the calling process holds itself are not seen.
Result FindLockHolder(const std::string& path, LockHolder* out);

// Takes an exclusive lock on the file at path (made 0600 when missing, never
// through a symbolic link), waiting up to timeoutMs; the lock lasts until the
// returned descriptor is closed. Unlike InstanceLock this is an advisory lock
// on the open file (flock), so cooperating callers in one process exclude each
// other too. Kx::EKX_FAILED_TIMEOUT when it stays taken, Kx::EKX_FAILED when the file
// cannot be made.
WaitResult LockFileExclusive(const std::string& path, uint32_t timeoutMs, int* fd);

} // namespace Kx::Platform
