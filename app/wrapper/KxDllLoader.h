#pragma once
// Loads one shared library by file name from the places the product is
// installed in, never from the library search path or the current folder:
//
//   1. the folder of the running program;
//   2. the folder named by the user's settings value "InstallPath";
//   3. the folder named by the machine's settings value "InstallPath".
//
// A settings value counts only when it is an absolute path; a missing "/" at
// its end is added. The first place whose file loads wins.

#include "KxLibrary.h"
#include "KxResult.h"

#include <string>

namespace Kx {

class DllLoader {
public:
    DllLoader() = default;
    // Loads `name` as load() does; isLoaded() tells whether it worked.
    explicit DllLoader(const char* name);
    virtual ~DllLoader();
    DllLoader(const DllLoader&) = delete;
    DllLoader& operator=(const DllLoader&) = delete;

    // `name` is a bare file name ("libKxAPI.so"); a name with a "/" or an
    // empty one loads nothing. A library loaded before is freed first.
    //   Kx::KX_OK      a module is loaded
    //   Kx::EKX_FAILED none of the places holds a loadable file of that name
    Result load(const char* name);
    // Frees the module, when there is one, and forgets it; always 0.
    Result unload();
    // The address of an export; null when nothing is loaded or it is missing.
    void* resolve(const char* symbol) const;

    bool isLoaded() const { return m_module.IsLoaded(); }
    // The absolute path the module was loaded from (empty when none is).
    const std::string& modulePath() const { return m_module.Path(); }

private:
    Platform::Library m_module;
};

} // namespace Kx
