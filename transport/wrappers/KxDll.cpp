/*
 * Puts the platform library wrapper behind the plug-in interface, converting UTF-16 paths to
 * UTF-8.
 */
#include "KxDll.h"

#include "KxString.h"

Kx::Result CKxDllWin::Load(const char16_t* path)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (path == nullptr) {
            // A null path still unloads the library loaded before.
            m_library.Free();
            return Kx::EKX_FAILED;
        }
        return m_library.Load(Kx::ToUtf8String(path));
    });
}

Kx::Result CKxDllWin::Free()
{
    m_library.Free();
    return Kx::KX_OK;
}

void* CKxDllWin::GetProcAddress(const char* name)
{
    return m_library.Symbol(name);
}
