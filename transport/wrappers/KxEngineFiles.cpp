/*
 * Builds both lock file paths in the same private folder, so whoever asks here locks the same
 * file.
 */
#include "KxEngineFiles.h"

#include "KxFolders.h"

namespace {

Kx::Result InPrivateFolder(const char* name, std::string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        std::string folder;
        // A failure leaves the lambda here, before *out is touched.
        Kx::CheckResult(Kx::Platform::PrivateTempFolder(&folder));
        *out = folder + name;
        return Kx::KX_OK;
    });
}

} // namespace

Kx::Result KxEngineLockFilePath(std::string* out)
{
    return InPrivateFolder("KxEngine.lock", out);
}

Kx::Result KxEngineStartLockFilePath(std::string* out)
{
    return InPrivateFolder("KxEngine.start.lock", out);
}
