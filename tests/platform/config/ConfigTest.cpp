#include "KxConfig.h"
#include "KxIniFile.h"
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

TEST_F(Config, KeyExistsAsksForAGroupNotAValue)
{
    const fs::path file = m_root / "machine.conf";
    ::setenv(P::kMachineConfigEnv, file.c_str(), 1);
    bool exists = true;
    // No file at all is an absent key, not a failure.
    ASSERT_EQ(P::KeyExists(P::ConfigScope::Machine, u"Software/Halvern", &exists), Kx::KX_OK);
    EXPECT_FALSE(exists);

    std::ofstream(file.string()) << "[General]\nTop=1\n"
                                    "[Software/Halvern/Kestrix]\nInstallPath=/opt/kestrix\n"
                                    "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune]\n"
                                    "[Software/Vendor]\nProduct=1\nApps/Player/Version=3\n";
    const struct {
        std::u16string_view path;
        bool exists;
    } kCases[] = {
        {u"Software/Halvern/Kestrix", true},
        {u"Software/Halvern", true},                                          // above a section
        {u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune", true}, // a section without values
        {u"/Software/Microsoft/Windows/CurrentVersion/Uninstall/Zune/", true},
        {u"Software/Vendor/Apps/Player", true},                               // made by a value's path
        {u"Software/Vendor/Product", false},                                  // only a value of that name
        {u"Software/Vendor/Apps/Player/Version", false},
        {u"Software/Vend", false},                                            // part of a name
        {u"software/halvern/kestrix", false},                                 // names compare exactly
        {u"General", false},                                                  // [General] is the top level
        {u"Top", false},
        {u"Software/Absent", false},
    };
    for (const auto& c : kCases) {
        exists = !c.exists;
        ASSERT_EQ(P::KeyExists(P::ConfigScope::Machine, c.path, &exists), Kx::KX_OK);
        EXPECT_EQ(exists, c.exists) << std::string(c.path.begin(), c.path.end());
    }
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"", &exists), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"//", &exists), Kx::EKX_INVALID_PARAMETER);

    // The user's file is another scope: the machine's groups are not in it.
    ASSERT_EQ(P::KeyExists(P::ConfigScope::User, u"Software/Halvern", &exists), Kx::KX_OK);
    EXPECT_FALSE(exists);

    // A file that cannot be read is a failure, not an absent key.
    std::ofstream(file.string()) << std::string(P::IniFile::kMaxFileSize + 1, '\n');
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"Software/Halvern", &exists), Kx::EKX_FILE_OPENING_FAILED);
}
