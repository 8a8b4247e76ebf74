/*
 * Answers folder and version queries by combining platform folders, settings values and fixed
 * names. Most getters build a UTF-8 path and pass it to one helper that creates the folder and
 * converts the path to UTF-16; the install folder is only looked up, not created. Failed platform
 * calls leave through CheckResult to the surrounding Guard, and outputs are assigned last, so a
 * failed call keeps the caller's string.
 */
#include "KxFolderInformation.h"

#include "KxConfig.h"
#include "KxFolders.h"
#include "KxString.h"

namespace P = Kx::Platform;

namespace {

// Makes folder (ending in '/') and hands it out as UTF-16.
Kx::Result MadeFolder(const std::string& folder, std::u16string* out)
{
    // Creation comes before the assignment: a folder that cannot be made is not handed out.
    Kx::CheckResult(P::CreateFolder(folder));
    *out = Kx::FromUtf8String(folder);
    return Kx::KX_OK;
}

} // namespace

Kx::Result CKxFolderWin::GetUserDataFolder(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        std::string folder;
        Kx::CheckResult(P::UserDataFolder(&folder));
        return MadeFolder(folder, out);
    });
}

Kx::Result CKxFolderWin::GetInstallFolder(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        // User before machine, so a user's own install path overrides the machine-wide one;
        // GetProductVersion asks in the opposite order.
        for (P::ConfigScope scope : {P::ConfigScope::User, P::ConfigScope::Machine}) {
            std::u16string value;
            // The value names a folder to start a program from: a relative
            // one would depend on the caller's current folder.
            if (P::ReadConfigString(scope, kKxInstallPathValue, &value) == Kx::KX_OK && !value.empty()
                && value[0] == u'/') {
                // Callers append names directly: "/opt/kx" becomes "/opt/kx/", so adding
                // "KxEngine" gives "/opt/kx/KxEngine".
                if (value.back() != u'/')
                    value.push_back(u'/');
                *out = std::move(value);
                return Kx::KX_OK;
            }
        }
        std::string folder;
        Kx::CheckResult(P::RunningProgramFolder(&folder));
        *out = Kx::FromUtf8String(folder);
        return Kx::KX_OK;
    });
}

Kx::Result CKxFolderWin::GetPluginFolder(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        std::u16string install;
        // Going through GetInstallFolder applies the same settings order and fallback, so plug-ins
        // are sought beside the programs that get started.
        Kx::CheckResult(GetInstallFolder(&install));
        return MadeFolder(Kx::ToUtf8String(install + kKxPluginFolderName + u"/"), out);
    });
}

Kx::Result CKxFolderWin::GetCommonProductFolder(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        std::string folder;
        Kx::CheckResult(P::CommonDataFolder(&folder));
        return MadeFolder(folder + Kx::ToUtf8String(kKxProductFolderName) + "/", out);
    });
}

Kx::Result CKxFolderWin::GetUserProductFolder(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        std::string folder;
        Kx::CheckResult(P::UserDataFolder(&folder));
        return MadeFolder(folder + Kx::ToUtf8String(kKxProductFolderName) + "/", out);
    });
}

Kx::Result CKxFolderWin::GetProductVersion(std::u16string* out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (out == nullptr)
            return Kx::EKX_INVALID_POINTER;
        bool anyFile = false;
        for (P::ConfigScope scope : {P::ConfigScope::Machine, P::ConfigScope::User}) {
            std::u16string value;
            const Kx::Result r = P::ReadConfigString(scope, kKxVersionValue, &value);
            if (r == Kx::KX_OK && !value.empty()) {
                *out = std::move(value);
                return Kx::KX_OK;
            }
            // A file that was read but lacks the value still counts as readable. With the machine
            // file unreadable and the user file without "Version" the result is EKX_FAILED; with
            // both unreadable it is EKX_NOT_SUPPORTED.
            anyFile = anyFile || r == Kx::KX_OK || r == Kx::EKX_NOT_FOUND;
        }
        return anyFile ? Kx::EKX_FAILED : Kx::EKX_NOT_SUPPORTED;
    });
}
