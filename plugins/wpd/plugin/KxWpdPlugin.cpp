// The exports of KxWpdPlugin: the bus class, registered under the bus
// category, is the library's one way in.
#include "KxModuleVersion.h"
#include "KxParserGuard.h"
#include "KxPluginExports.h"
#include "KxWpdIds.h"
#include "WpdBus.h"

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    // Tested before the guard because the lambda calls through the pointer.
    if (!registrar)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Parsers::GuardSlot("KxRegister", [&] {
        return registrar->RegisterPlugin(Kx::Plugin::kCategoryBus, Kx::Wpd::kWpdBusClassId, nullptr);
    });
}

KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)
{
    if (!registrar)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Parsers::GuardSlot("KxUnregister", [&] {
        // The same category and class id as in KxRegister; change both together, or the registered
        // entry is not the one removed here.
        return registrar->UnregisterPlugin(Kx::Plugin::kCategoryBus, Kx::Wpd::kWpdBusClassId);
    });
}

KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version)
{
    return Kx::Parsers::WriteModuleVersion(version);
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    // The ids and the out pointer go on unchanged, so LoadBusObject alone decides which classes
    // and interfaces can be had.
    return Kx::Parsers::GuardSlot("KxLoadObject", [&] { return Kx::Wpd::LoadBusObject(classId, iid, out); });
}
