#pragma once
// This user's processes: start one, list them, end one.
//
// Only processes of the calling user are ever listed or ended. A process is
// named by its program file (the target of /proc/<pid>/exe); its name is the
// base name of that file. Where it matters which process is meant, check its
// program path too (EndProcess's expectedProgram, or the instance lock of
// KxInstanceLock.h): a name alone is easy to share with an unrelated program,
// and a process id can be reused once its process has gone.

#include "KxWaitResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Platform {

struct ProcessInfo {
    uint32_t pid = 0;
    std::string program; // full path of the program file; empty when unreadable
    std::string name;    // base name of program
};

// Lists the calling user's processes in /proc order. A process whose program
// cannot be read (it is ending, or is a kernel thread) is listed with an empty
// program and name. Kx::EKX_FAILED when /proc cannot be read.
Result ListProcesses(std::vector<ProcessInfo>* out);

// The program path of one process of this user. A program file replaced or
// removed while running is reported by its former path. Kx::EKX_NOT_FOUND when
// there is no such process of this user or its program cannot be read.
Result ProcessProgram(uint32_t pid, std::string* out);

// Starts the program at path, which must be absolute (no search path is
// used), with no arguments beyond its own path and the caller's environment
// and current folder. It inherits no open file (its standard input and
// outputs are /dev/null, so it never holds a caller's pipe open), starts with
// default signal handling in a session of its own, and outlives the caller.
// Kx::EKX_UNKNOWN_ERROR when path is empty, relative or cannot be started.
Result StartProcess(const std::string& path, uint32_t* pid);

// Ends a process of this user at once (SIGKILL). When expectedProgram is not
// empty the process is ended only when its program path is exactly that one.
// Kx::EKX_NOT_FOUND when there is no such process of this user (or not the
// expected program); pid 0 and ids beyond the pid range never name one.
Result EndProcess(uint32_t pid, const std::string& expectedProgram = {});

// Waits until the process has ended. Kx::KX_OK once it is gone (also when it never
// existed), Kx::EKX_FAILED_TIMEOUT when it still runs after timeoutMs.
WaitResult WaitForProcessEnd(uint32_t pid, uint32_t timeoutMs);

} // namespace Kx::Platform
