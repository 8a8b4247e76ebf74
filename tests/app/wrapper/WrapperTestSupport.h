#pragma once
// What the wrapper's suites share: the process's binder and whether a
// library file is mapped into the process.

#include "CKxAPI.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace KxWrapperTest {

inline Kx::CKxAPI& Binder() { return Kx::CKxAPI::instance(); }

// True when /proc/self/maps lists the file (compared by its real path).
inline bool Mapped(const std::string& file)
{
    std::error_code error;
    const std::string real = std::filesystem::canonical(file, error).string();
    if (error)
        return false;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0)
            return true;
    }
    return false;
}

} // namespace KxWrapperTest
