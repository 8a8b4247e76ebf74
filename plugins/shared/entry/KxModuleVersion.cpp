/*
 * Fills the caller's record from the shared version constants and refuses a null pointer.
 */
#include "KxModuleVersion.h"

namespace Kx::Parsers {

Result WriteModuleVersion(KxModuleVersion* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    out->major = kModuleMajor;
    out->minor = kModuleMinor;
    out->build = kModuleBuild;
    return KX_OK;
}

} // namespace Kx::Parsers
