// KxFileSystem: the computer's drives ("MyFiles"), its multimedia service and
// the Zune storage. The module reports no version of its own.
#include "KxFileSystemEntry.h"

#include "KxObject.h"
#include "KxResourceManager.h"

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
    // The framework linked into this module keeps its own resource-manager
    // factory, apart from the engine's: without one here, an object of this
    // module could not hold a resource it makes (a file's thumbnail).
    if (!Kx::GetResourceManagerFactory())
        CKxBufResourceManager::InstallAsDefault();
    return Kx::FileSystem::LoadClassObject(Kx::FileSystem::ModuleClasses(), classId, iid, out);
}
