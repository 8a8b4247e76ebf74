// KxFileSystem: the computer's drives ("MyFiles"), its multimedia service and
// the Zune storage. The module reports no version of its own.
#include "KxFileSystemEntry.h"

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::FileSystem::RegisterClasses(registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)
{
    return Kx::FileSystem::UnregisterClasses(registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    return Kx::FileSystem::LoadClassObject(Kx::FileSystem::ModuleClasses(), classId, iid, out);
}
