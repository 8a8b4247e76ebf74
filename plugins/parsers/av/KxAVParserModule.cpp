// The exports of KxAVParser.
#include "KxAVParsers.h"

using namespace Kx::Parsers;

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return RegisterModule(AVParserModule(), registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxUnregister(IKxPluginRegister* registrar)
{
    return UnregisterModule(AVParserModule(), registrar);
}

KX_PLUGIN_EXPORT Kx::Result KxGetModuleVersion(KxModuleVersion* version) { return WriteModuleVersion(version); }

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    return LoadModuleObject(AVParserModule(), classId, iid, out);
}
