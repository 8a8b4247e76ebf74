#pragma once
// The resident memory of a process as the system tells it in /proc: what it
// holds now (VmRSS) and its high-water mark (VmHWM), in KiB, and a reset of
// that mark to what it holds now, so that a benchmark reads the peak of one
// piece of work. A process is named by its /proc folder: Self() or Proc(pid).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace KxBench {

inline std::filesystem::path Self() { return "/proc/self"; }
inline std::filesystem::path Proc(int pid) { return "/proc/" + std::to_string(pid); }

// The value of `key` ("VmHWM", "VmRSS") in the process's status, in KiB; -1
// when it is not there or the process is gone.
inline long StatusKiB(const std::filesystem::path& proc, const char* key)
{
    std::ifstream status(proc / "status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Sets the process's high-water mark back to what it holds now; false when
// the system refuses.
inline bool ResetPeak(const std::filesystem::path& proc)
{
    std::ofstream clear(proc / "clear_refs");
    clear << "5";
    return bool(clear.flush());
}

} // namespace KxBench
