#pragma once
// An install of the product for one test: a scratch home (KxTestProgram.h)
// whose user settings name an install folder of its own, with a plug-in
// folder the test fills with the test plug-ins (tests/support/plugins) and,
// on request, the engine program linked in. The registration database lands
// in the scratch home's product folder.

#include "KxTestProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace KxTest {

class PluginInstall {
public:
    // testPlugins: the folder the test plug-ins are built into.
    explicit PluginInstall(std::string testPlugins) : m_testPlugins(std::move(testPlugins))
    {
        if (m_home.Root().empty())
            return;
        std::filesystem::create_directories(PluginFolder());
        std::filesystem::create_directories(m_home.Root() / "config" / "Halvern");
        std::ofstream(m_home.Root() / "config" / "Halvern" / "Kestrix.conf")
            << "[General]\nInstallPath=" << InstallFolder().string() << "\n";
        // No machine-wide settings reach the test.
        ::setenv("KX_MACHINE_CONFIG", (m_home.Root() / "no-machine.conf").c_str(), 1);
    }

    bool Ready() const { return !m_home.Root().empty(); }
    const ScratchHome& Home() const { return m_home; }
    std::filesystem::path InstallFolder() const { return m_home.Root() / "install"; }
    std::filesystem::path PluginFolder() const { return InstallFolder() / "plugins"; }
    std::filesystem::path DatabasePath() const { return m_home.ProductFolder() / kDatabaseFile; }

    // The built test plug-in `name` ("KxTestOneClass.so").
    std::filesystem::path Built(const std::string& name) const { return std::filesystem::path(m_testPlugins) / name; }

    // Copies the test plug-in `name` into the plug-in folder as `as` (its
    // own name when empty), writable by its owner only; the copy's path.
    std::filesystem::path AddPlugin(const std::string& name, const std::string& as = {}) const
    {
        const std::filesystem::path to = PluginFolder() / (as.empty() ? name : as);
        std::filesystem::copy_file(Built(name), to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                             | std::filesystem::perms::group_exec
                                             | std::filesystem::perms::others_read
                                             | std::filesystem::perms::others_exec);
        return to;
    }

    // Puts the engine program into the install folder (a link to the built one).
    void LinkEngine(const std::string& engineProgram) const
    {
        std::filesystem::create_symlink(engineProgram, InstallFolder() / "KxEngine");
    }

    static constexpr const char* kDatabaseFile = "ee3f96ead05b48fe-941331af7d14b806";

private:
    ScratchHome m_home;
    std::string m_testPlugins;
};

} // namespace KxTest
