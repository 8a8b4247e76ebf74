#include "KxConfig.h"
#include "KxTestTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv(P::kMachineConfigEnv);
    }

    KxTest::TempDir m_tmp;
    const fs::path m_root = m_tmp.Path();
};

TEST_F(Config, FilesLieWhereQSettingsKeepsThem)
{
    std::string path;
    ASSERT_EQ(P::ConfigFilePath(P::ConfigScope::User, &path), Kx::KX_OK);
    EXPECT_EQ(path, (m_root / "home/.config/Halvern/Kestrix.conf").string());
    ASSERT_EQ(P::ConfigFilePath(P::ConfigScope::Machine, &path), Kx::KX_OK);
    EXPECT_EQ(path, "/etc/xdg/Halvern/Kestrix.conf");

    ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
    ::setenv(P::kMachineConfigEnv, (m_root / "machine.conf").c_str(), 1);
    ASSERT_EQ(P::ConfigFilePath(P::ConfigScope::User, &path), Kx::KX_OK);
    EXPECT_EQ(path, (m_root / "cfg/Halvern/Kestrix.conf").string());
    ASSERT_EQ(P::ConfigFilePath(P::ConfigScope::Machine, &path), Kx::KX_OK);
    EXPECT_EQ(path, (m_root / "machine.conf").string());
}

TEST_F(Config, ReadTellsMissingFileFromMissingValue)
{
    ::setenv(P::kMachineConfigEnv, (m_root / "machine.conf").c_str(), 1);
    std::u16string value = u"kept";
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"Version", &value), Kx::EKX_FILE_NOT_FOUND);
    std::ofstream((m_root / "machine.conf").string()) << "[General]\nVersion=4.2\nEmpty=\n";
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"InstallPath", &value), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(value, u"kept");
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"Version", &value), Kx::KX_OK);
    EXPECT_EQ(value, u"4.2");
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"Empty", &value), Kx::KX_OK);
    EXPECT_EQ(value, u"");
}
