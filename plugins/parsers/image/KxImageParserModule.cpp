// The exports of KxImageParser.
#include "KxImageParsers.h"

using namespace Kx::Parsers;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return RegisterModule(ImageParserModule(), registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)
{
    return UnregisterModule(ImageParserModule(), registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version) { return WriteModuleVersion(version); }

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    return LoadModuleObject(ImageParserModule(), classId, iid, out);
}
