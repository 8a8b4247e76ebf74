/*
 * Finds a scope's settings file and answers look-ups in it. Each reader gets the path from
 * ConfigFilePath, loads a local IniFile and queries that, so nothing is kept here between calls. A
 * failed CheckResult ends the guarded body early and its code becomes the function's answer.
 */
#include "KxConfig.h"

#include "KxFolders.h"
#include "KxIniFile.h"

#include <cstdlib>
#include <functional>

namespace Kx::Platform {

Result ConfigFilePath(ConfigScope scope, std::string* out)
{
    return Guard([&]() -> Result {
        // Only an absolute path in the variable counts: "/tmp/a.conf" replaces the default,
        // "a.conf" or an empty value does not.
        if (scope == ConfigScope::Machine) {
            const char* overridden = std::getenv(kMachineConfigEnv);
            *out = (overridden != nullptr && overridden[0] == '/') ? overridden : "/etc/xdg/Halvern/Kestrix.conf";
            return Kx::KX_OK;
        }
        std::string folder;
        // The names are appended without a separator, so the folder must already end in a slash.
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
        // Tested before any file access, so a path like "//" gets this answer even when the file
        // is missing.
        if (path.find_first_not_of(u"/\\") == std::u16string_view::npos)
            return Kx::EKX_INVALID_PARAMETER;
        std::string file;
        CheckResult(ConfigFilePath(scope, &file));
        IniFile ini;
        const Result r = ini.Load(file);
        // Must come before CheckResult(r), which would turn a missing file into a failure.
        if (r == Kx::EKX_FILE_NOT_FOUND) {
            *exists = false;
            return Kx::KX_OK;
        }
        CheckResult(r);
        *exists = ini.HasGroup(path);
        return Kx::KX_OK;
    });
}

namespace {

// Loads one scope's file and hands the value `name` of `group` to `use`
// (null when the file holds none).
Result WithKeyValue(ConfigScope scope, std::u16string_view group, std::u16string_view name,
                    const std::function<Result(const IniFile::Value*)>& use)
{
    return Guard([&]() -> Result {
        std::string path;
        CheckResult(ConfigFilePath(scope, &path));
        IniFile file;
        CheckResult(file.Load(path));
        // The value must be copied inside `use`, since `file` is destroyed on return.
        return use(file.FindInGroup(group, name));
    });
}

} // namespace

Result ReadConfigKeyString(ConfigScope scope, std::u16string_view group, std::u16string_view name,
                           std::u16string* out)
{
    return WithKeyValue(scope, group, name, [&](const IniFile::Value* v) -> Result {
        // The size test guarantees that front() has an item; an empty list counts as not found.
        if (v == nullptr || v->isTyped || (v->isList && v->list.size() != 1))
            return Kx::EKX_NOT_FOUND;
        *out = v->isList ? v->list.front() : v->text;
        return Kx::KX_OK;
    });
}

Result ReadConfigKeyStrings(ConfigScope scope, std::u16string_view group, std::u16string_view name,
                            std::vector<std::u16string>* out)
{
    return WithKeyValue(scope, group, name, [&](const IniFile::Value* v) -> Result {
        // Here an empty list succeeds and gives no items.
        if (v == nullptr || v->isTyped)
            return Kx::EKX_NOT_FOUND;
        *out = v->isList ? v->list : std::vector<std::u16string>{v->text};
        return Kx::KX_OK;
    });
}

WindowsVersion ConfiguredWindowsVersion()
{
    std::u16string text;
    // Every failure ends here, an unreadable file or a two-item list included.
    if (ReadConfigKeyString(ConfigScope::Machine, kWindowsVersionGroup, kWindowsVersionName, &text) != Kx::KX_OK)
        return WindowsVersion::Seven;
    if (text == u"XP")
        return WindowsVersion::XP;
    // The match is exact, so "xp" or an empty text gives Other, not Seven.
    return text == u"7" ? WindowsVersion::Seven : WindowsVersion::Other;
}

} // namespace Kx::Platform
