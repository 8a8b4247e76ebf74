#pragma once
// One loaded shared library.
//
// A library is always loaded by path: a name without '/' means the file of
// that name in the current folder, never a look-up on the library search path
// (LD_LIBRARY_PATH, the cache, the system folders), so a caller that expects a
// particular file never gets another one. The path is made absolute before
// loading and kept. Symbols are bound at load time (RTLD_NOW) so a library
// with a missing symbol fails to load instead of failing later in a call, and
// they stay local (RTLD_LOCAL) so plug-ins cannot clash with each other.

#include "KxResult.h"

#include <string>

namespace Kx::Platform {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library at path, freeing one loaded before. Kx::EKX_FAILED when
    // the file does not exist or cannot be loaded (LastError tells why).
    Result Load(const std::string& path);
    // Unloads the library; nothing happens when none is loaded.
    void Free();
    // The address of an exported symbol, or null when nothing is loaded or
    // the library does not export it.
    void* Symbol(const char* name) const;

    bool IsLoaded() const { return m_handle != nullptr; }
    // The absolute path of the loaded library (empty when none is).
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};

} // namespace Kx::Platform
