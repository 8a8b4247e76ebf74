#pragma once
// A scratch home and install folder for a benchmark that runs the real
// engine through the client library: the folders below `root`, the
// variables that point the engine and the library at them, and the
// settings that name the install folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace KxBench {

// Makes root/{run,home,data,config,install/plugins}, points this process
// (and the engine it starts) at them and names root/install in the
// settings. The engine outlives the benchmark's pauses however slow the
// machine.
inline void UseScratchInstall(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    for (const char* sub : {"run", "home", "data", "config/Halvern", "install/plugins"})
        fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("KX_MACHINE_CONFIG", (root / "no-machine.conf").c_str(), 1);
    setenv("KX_ENGINE_IDLE_MS", "600000", 1);
    std::ofstream(root / "config/Halvern/Kestrix.conf") << "[General]\nInstallPath=" << (root / "install").string()
                                                        << "\n";
}

// Copies the built plug-in `from` into the install's plug-in folder as
// `name`, writable by its owner only (as the engine wants its plug-ins).
inline void AddScratchPlugin(const std::filesystem::path& root, const std::filesystem::path& from, const char* name)
{
    namespace fs = std::filesystem;
    const fs::path to = root / "install/plugins" / name;
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

} // namespace KxBench
