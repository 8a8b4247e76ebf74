#pragma once
// CKxPlugin: one plug-in library the manager loaded to make objects, with
// the class id it was first loaded for and its module path. The library is
// freed when the plug-in is destroyed.

#include "KxDll.h"
#include "KxGuid.h"
#include "KxPluginExports.h"

#include <string>

class CKxPlugin : public CKxDllWin {
public:
    CKxPlugin(const Kx::Guid& classId, std::u16string modulePath) : m_classId(classId), m_path(std::move(modulePath)) {}

    // Loads the module path.
    Kx::Result Load() { return CKxDllWin::Load(m_path.c_str()); }
    using CKxDllWin::Load;

    const Kx::Guid& ClassId() const { return m_classId; }
    const std::u16string& ModulePath() const { return m_path; }
    // The library's KxLoadObject, or null.
    Kx::Plugin::LoadObjectFn LoadObjectExport()
    {
        return reinterpret_cast<Kx::Plugin::LoadObjectFn>(GetProcAddress(Kx::Plugin::kLoadObjectExport));
    }

private:
    Kx::Guid m_classId;
    std::u16string m_path;
};
