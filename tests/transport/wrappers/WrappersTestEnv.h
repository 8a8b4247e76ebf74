#pragma once
// A scratch home for one test: private runtime folder, user settings folder,
// user data folder and a machine settings file of its own. Every test runs
// in a process of its own, so setting the environment is safe.

#include "KxConfig.h"
#include "KxFolders.h"
#include "KxTestTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

class WrappersTestEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_root / "run");
        std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all);
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv(Kx::Platform::kCommonDataDirEnv, (m_root / "common").c_str(), 1);
        ::setenv(Kx::Platform::kMachineConfigEnv, MachineConfig().c_str(), 1);
    }
    std::string UserConfig() const { return (m_root / "config/Halvern/Kestrix.conf").string(); }
    std::string MachineConfig() const { return (m_root / "machine/Kestrix.conf").string(); }

    static void Write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }

    KxTest::TempDir m_tmp{KxTest::kSocketFolderBase};
    const std::filesystem::path m_root = m_tmp.Path();
};
