#pragma once
// A plug-in library opened the way the engine opens plug-ins (now, locally),
// closed when the test lets it go.

#include <dlfcn.h>

namespace KxTest {

class Module {
public:
    explicit Module(const char* path) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool Loaded() const { return m_handle != nullptr; }
    template <class F>
    F Get(const char* name) const
    {
        return reinterpret_cast<F>(::dlsym(m_handle, name));
    }

private:
    void* m_handle;
};

} // namespace KxTest
