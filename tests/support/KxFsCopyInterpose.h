#pragma once
// Helpers for test programs that interpose C library calls (fsync, rename,
// copy_file_range, ...) to record or fail them: the real function behind
// the interposed one, and the path an open descriptor stands for.

#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace KxTest {

// The next definition of `name` after the test program's own.
template <class F>
F NextSymbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path `fd` was opened on, empty when unknown.
inline std::string PathOfFd(int fd)
{
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace KxTest
