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
            return Kx::KX_OK;
        }
        std::string folder;
        CheckResult(UserConfigFolder(&folder));
        *out = folder + "Halvern/Kestrix.conf";
        return Kx::KX_OK;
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

Result KeyExists(ConfigScope scope, std::u16string_view path, bool* exists)
{
    return Guard([&]() -> Result {
        if (path.find_first_not_of(u"/\\") == std::u16string_view::npos)
            return Kx::EKX_INVALID_PARAMETER;
        std::string file;
        CheckResult(ConfigFilePath(scope, &file));
        IniFile ini;
        const Result r = ini.Load(file);
        if (r == Kx::EKX_FILE_NOT_FOUND) {
            *exists = false;
            return Kx::KX_OK;
        }
        CheckResult(r);
        *exists = ini.HasGroup(path);
        return Kx::KX_OK;
    });
}

} // namespace Kx::Platform
