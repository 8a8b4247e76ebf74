#include "KxConfig.h"

#include "KxFolders.h"
#include "KxIniFile.h"

#include <cstdlib>

namespace Kx::Platform {

Result ConfigFilePath(ConfigScope scope, std::string* out)
{
    return Guard([&]() -> Result {
        if (scope == ConfigScope::Machine) {
            const char* overridden = std::getenv(kMachineConfigEnv);
            *out = (overridden != nullptr && overridden[0] == '/') ? overridden : "/etc/xdg/Halvern/Kestrix.conf";
            return KX_OK;
        }
        std::string folder;
        CheckResult(UserConfigFolder(&folder));
        *out = folder + "Halvern/Kestrix.conf";
        return KX_OK;
    });
}

Result ReadConfigString(ConfigScope scope, std::u16string_view key, std::u16string* out)
{
    return Guard([&]() -> Result {
        std::string path;
        CheckResult(ConfigFilePath(scope, &path));
        IniFile file;
        CheckResult(file.Load(path));
        return file.GetString(key, out);
    });
}

} // namespace Kx::Platform
