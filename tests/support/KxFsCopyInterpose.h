#pragma once
// Helpers for test programs that interpose C library calls (fsync, rename,
// copy_file_range, ...) to record or fail them: the real function behind
// the interposed one, and the path an open descriptor stands for.

#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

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

// In a list of recorded calls written "rename <from> <to>": the index of
// the first rename onto `path` (the list's size when there is none), with
// the name it came from in *from.
inline size_t RenameOnto(const std::vector<std::string>& events, const std::string& path, std::string* from)
{
    const std::string tail = " " + path;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string& e = events[i];
        if (e.rfind("rename ", 0) == 0 && e.size() > tail.size() + 7
            && e.compare(e.size() - tail.size(), tail.size(), tail) == 0) {
            *from = e.substr(7, e.size() - 7 - tail.size());
            return i;
        }
    }
    return events.size();
}

} // namespace KxTest
