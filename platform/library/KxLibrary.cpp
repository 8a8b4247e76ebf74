/*
 * Holds one dlopen handle together with the absolute path it was opened from. Load resolves the
 * path, opens the file and stores both; Symbol looks names up through the handle; Free closes it
 * and resets both, and also runs on destruction. Load frees the previous library first, so
 * addresses obtained from Symbol must be dropped before calling either.
 */
#include "KxLibrary.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace Kx::Platform {

Library::~Library()
{
    Free();
}

Result Library::Load(const std::string& path)
{
    return Guard([&]() -> Result {
        Free();
        m_error.clear();
        if (path.empty()) {
            m_error = "empty path";
            return Kx::EKX_FAILED;
        }
        // realpath also makes "name.so" into "<current folder>/name.so", so
        // the loader is always handed a path and never searches.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            m_error = path + ": " + std::strerror(errno);
            return Kx::EKX_FAILED;
        }
        void* handle = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror clears its message once read, so it is called a single time and the pointer
            // kept.
            const char* why = ::dlerror();
            m_error = why != nullptr ? why : "dlopen failed";
            return Kx::EKX_FAILED;
        }
        m_handle = handle;
        m_path = resolved;
        return Kx::KX_OK;
    });
}

void Library::Free()
{
    if (m_handle != nullptr)
        ::dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

void* Library::Symbol(const char* name) const
{
    if (m_handle == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(m_handle, name);
}

} // namespace Kx::Platform
