#pragma once
// A loadable library (plug-in) behind the interface the engine and the
// registration tool call.

#include "KxLibrary.h"
#include "KxResult.h"

#include <string>

class CKxDll {
public:
    virtual Kx::Result Load(const char16_t* path) = 0;
    virtual Kx::Result Free() = 0;
    // The address of an export, or null when nothing is loaded or it is missing.
    virtual void* GetProcAddress(const char* name) = 0;
    virtual ~CKxDll() = default;
};

class CKxDllWin : public CKxDll {
public:
    // Loads the library at path (a path, never a name looked up on the
    // library search path); a library loaded before is freed first.
    // Kx::EKX_FAILED when it cannot be loaded (null or empty path included).
    Kx::Result Load(const char16_t* path) override;
    // Unloads a loaded library; 0 in every case.
    Kx::Result Free() override;
    void* GetProcAddress(const char* name) override;
    // Frees a loaded library.
    ~CKxDllWin() override = default;

    // The absolute path of the loaded library (empty when none is).
    const std::string& ModulePath() const { return m_library.Path(); }
    // Why the last Load failed, for a log line.
    const std::string& LoadError() const { return m_library.LastError(); }

private:
    Kx::Platform::Library m_library;
};
