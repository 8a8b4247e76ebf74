#include "KxDllLoader.h"

#include "KxConfig.h"
#include "KxFolders.h"
#include "KxString.h"

#include <string_view>
#include <vector>

namespace P = Kx::Platform;

namespace {

constexpr std::u16string_view kInstallPathValue = u"InstallPath";

// The folder of one scope's "InstallPath", ending in '/'; empty when the
// value is missing, empty or not absolute (a relative one would depend on
// the caller's current folder).
std::string InstallFolder(P::ConfigScope scope)
{
    std::u16string value;
    if (P::ReadConfigString(scope, kInstallPathValue, &value) != Kx::KX_OK || value.empty() || value[0] != u'/')
        return {};
    if (value.back() != u'/')
        value.push_back(u'/');
    return Kx::ToUtf8String(value);
}

} // namespace

namespace Kx {

DllLoader::DllLoader(const char* name)
{
    IgnoreResult(load(name)); // isLoaded() tells the caller
}

DllLoader::~DllLoader() { m_module.Free(); }

Result DllLoader::load(const char* name)
{
    m_module.Free();
    const std::string_view file = name ? std::string_view(name) : std::string_view();
    if (file.empty() || file.find('/') != std::string_view::npos)
        return EKX_FAILED;

    std::vector<std::string> folders;
    std::string programFolder;
    if (P::RunningProgramFolder(&programFolder) == KX_OK && !programFolder.empty())
        folders.push_back(programFolder);
    for (P::ConfigScope scope : {P::ConfigScope::User, P::ConfigScope::Machine}) {
        std::string folder = InstallFolder(scope);
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
    for (const std::string& folder : folders) {
        if (m_module.Load(folder + std::string(file)) == KX_OK)
            return KX_OK;
    }
    return EKX_FAILED;
}

Result DllLoader::unload()
{
    m_module.Free();
    return KX_OK;
}

void* DllLoader::resolve(const char* symbol) const { return m_module.Symbol(symbol); }

} // namespace Kx
