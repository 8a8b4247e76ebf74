/*
 * Checks where settings files are looked for in the user and machine scopes, and what the readers
 * answer for files, groups and values that are present, absent or malformed. Each test runs on a
 * fixture that points HOME into a temporary directory; a test that needs a machine file names it
 * through kMachineConfigEnv and writes it itself. Tests change the environment or rewrite the file
 * between calls, and the next call must see the change, so an answer cached across calls would
 * fail here. Output variables are mostly preset, so that a check can tell a written result from an
 * untouched one.
 */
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

// Environment variables belong to the whole process and there is no TearDown, so a value set by
// one test lasts until the next SetUp. A new test that sets a further variable has to have it
// reset there too.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv(P::kMachineConfigEnv);
    }

    // Members are initialised in declaration order and m_root is built from m_tmp, so m_tmp has to
    // stay first.
    KxTest::TempDir m_tmp;
    const fs::path m_root = m_tmp.Path();
};

// The two overrides work differently: XDG_CONFIG_HOME replaces only the $HOME/.config part and
// keeps Halvern/Kestrix.conf below it, while the machine variable names the whole file.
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
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the next read opens it.
    std::ofstream((m_root / "machine.conf").string()) << "[General]\nVersion=4.2\nEmpty=\n";
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"InstallPath", &value), Kx::EKX_NOT_FOUND);
    // Covers both failed reads above, since neither a missing file nor a missing value may touch
    // the output.
    EXPECT_EQ(value, u"kept");
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"Version", &value), Kx::KX_OK);
    EXPECT_EQ(value, u"4.2");
    // A key with nothing after the equals sign is present, so the read succeeds and replaces "4.2"
    // with an empty string.
    EXPECT_EQ(P::ReadConfigString(P::ConfigScope::Machine, u"Empty", &value), Kx::KX_OK);
    EXPECT_EQ(value, u"");
}

// A group exists when a section header or the path of a value leads to it or through it; the last
// part of a value's path is not a group.
TEST_F(Config, KeyExistsAsksForAGroupNotAValue)
{
    const fs::path file = m_root / "machine.conf";
    ::setenv(P::kMachineConfigEnv, file.c_str(), 1);
    // Starts as true so that the check below proves the call wrote false.
    bool exists = true;
    // No file at all is an absent key, not a failure.
    ASSERT_EQ(P::KeyExists(P::ConfigScope::Machine, u"Software/Halvern", &exists), Kx::KX_OK);
    EXPECT_FALSE(exists);

    // Section names come with either slash. Under [Software/Vendor], the line
    // Apps/Player/Version=3 makes the value Software/Vendor/Apps/Player/Version, and with it the
    // group Software/Vendor/Apps/Player.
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
        // Preset to the opposite of the expected answer, so a call that returns KX_OK without
        // writing the result fails.
        exists = !c.exists;
        ASSERT_EQ(P::KeyExists(P::ConfigScope::Machine, c.path, &exists), Kx::KX_OK);
        EXPECT_EQ(exists, c.exists) << std::string(c.path.begin(), c.path.end());
    }
    // Outer separators are ignored, as the table shows, so "//" names no group, just like the
    // empty path; both are errors rather than absent keys.
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"", &exists), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"//", &exists), Kx::EKX_INVALID_PARAMETER);

    // The user's file is another scope: the machine's groups are not in it.
    ASSERT_EQ(P::KeyExists(P::ConfigScope::User, u"Software/Halvern", &exists), Kx::KX_OK);
    EXPECT_FALSE(exists);

    // A file that cannot be read is a failure, not an absent key.
    std::ofstream(file.string()) << std::string(P::IniFile::kMaxFileSize + 1, '\n');
    // The file holds only line ends and is one byte over the limit, so its size is the one reason
    // to refuse it.
    EXPECT_EQ(P::KeyExists(P::ConfigScope::Machine, u"Software/Halvern", &exists), Kx::EKX_FILE_OPENING_FAILED);
}

// Reads the same entries once as a string and once as a list, because the two readers differ on
// values with several items.
TEST_F(Config, OtherProgramsValuesAreReadFromTheirGroups)
{
    const fs::path file = m_root / "machine.conf";
    ::setenv(P::kMachineConfigEnv, file.c_str(), 1);
    std::u16string text = u"kept";
    std::vector<std::u16string> list{u"kept"};
    // Nothing is set by default: no file, then a file without the values.
    EXPECT_EQ(P::ReadConfigKeyString(P::ConfigScope::Machine, u"SOFTWARE/Vendor/Player", u"ProgramFolder", &text),
              Kx::EKX_FILE_NOT_FOUND);
    // With no file the version falls back to Seven; Other is kept for a setting that is there but
    // matches no known spelling, as the table at the end shows.
    EXPECT_EQ(P::ConfiguredWindowsVersion(), P::WindowsVersion::Seven);
    std::ofstream(file.string()) << "[General]\nTop=1\n";
    EXPECT_EQ(P::ReadConfigKeyStrings(P::ConfigScope::Machine, u"SOFTWARE/Vendor/Player", u"ProgramFolder", &list),
              Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list, std::vector<std::u16string>{u"kept"});

    // As QSettings writes a group whose name has blanks and a comma.
    std::ofstream(file.string()) << "[SOFTWARE\\Vendor%2C%20Inc.\\Player]\nProgramFolder=Player\\\\\n"
                                    "Empty=\nOne=\"only\"\nMany=C:\\\\a, C:\\\\b\nNumber=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                                    "[Platform]\nWindowsVersion=XP\n";
    // Expected results of both readers for each entry. The header's %2C and %20 decode to a comma
    // and a blank, giving the group SOFTWARE/Vendor, Inc./Player. ProgramFolder is stored as
    // Player followed by two backslashes and reads as Player with one. Many has two items, so only
    // the list reader accepts it; Number is a typed value, which both refuse. Group and name are
    // joined into one path, so Player may stand in either.
    const struct {
        std::u16string_view group, name;
        Kx::Result textResult;
        std::u16string text;
        Kx::Result listResult;
        std::vector<std::u16string> list;
    } kCases[] = {
        {u"SOFTWARE/Vendor, Inc./Player", u"ProgramFolder", Kx::KX_OK, u"Player\\", Kx::KX_OK, {u"Player\\"}},
        {u"SOFTWARE\\Vendor, Inc.\\Player\\", u"ProgramFolder", Kx::KX_OK, u"Player\\", Kx::KX_OK, {u"Player\\"}},
        {u"SOFTWARE/Vendor, Inc./Player", u"Empty", Kx::KX_OK, u"", Kx::KX_OK, {u""}},
        {u"SOFTWARE/Vendor, Inc./Player", u"One", Kx::KX_OK, u"only", Kx::KX_OK, {u"only"}},
        {u"SOFTWARE/Vendor, Inc./Player", u"Many", Kx::EKX_NOT_FOUND, u"kept", Kx::KX_OK, {u"C:\\a", u"C:\\b"}},
        {u"SOFTWARE/Vendor, Inc./Player", u"Number", Kx::EKX_NOT_FOUND, u"kept", Kx::EKX_NOT_FOUND, {u"kept"}},
        {u"SOFTWARE/Vendor, Inc./Player", u"programfolder", Kx::EKX_NOT_FOUND, u"kept", Kx::EKX_NOT_FOUND, {u"kept"}},
        {u"SOFTWARE/Vendor, Inc.", u"Player/ProgramFolder", Kx::KX_OK, u"Player\\", Kx::KX_OK, {u"Player\\"}},
        {u"SOFTWARE/Vendor", u"ProgramFolder", Kx::EKX_NOT_FOUND, u"kept", Kx::EKX_NOT_FOUND, {u"kept"}},
        {u"SOFTWARE/Vendor, Inc./Player", u"", Kx::EKX_NOT_FOUND, u"kept", Kx::EKX_NOT_FOUND, {u"kept"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        // Both outputs are reset for each row, since a successful row before it overwrites them
        // and "kept" must mean untouched by this row.
        text = u"kept";
        list = {u"kept"};
        EXPECT_EQ(P::ReadConfigKeyString(P::ConfigScope::Machine, c.group, c.name, &text), c.textResult);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(P::ReadConfigKeyStrings(P::ConfigScope::Machine, c.group, c.name, &list), c.listResult);
        EXPECT_EQ(list, c.list);
    }
    // The user's file is another scope.
    EXPECT_EQ(P::ReadConfigKeyString(P::ConfigScope::User, u"SOFTWARE/Vendor, Inc./Player", u"ProgramFolder", &text),
              Kx::EKX_FILE_NOT_FOUND);

    // Spellings are compared exactly: "XP" is recognised, "xp" is not.
    const struct {
        const char* setting;
        P::WindowsVersion version;
    } kVersions[] = {{"XP", P::WindowsVersion::XP},
                     {"7", P::WindowsVersion::Seven},
                     {"Vista", P::WindowsVersion::Other},
                     {"xp", P::WindowsVersion::Other}};
    for (const auto& v : kVersions) {
        // Opening the stream truncates the file, so it holds just this one setting when the
        // version is read.
        std::ofstream(file.string()) << "[Platform]\nWindowsVersion=" << v.setting << "\n";
        EXPECT_EQ(P::ConfiguredWindowsVersion(), v.version) << v.setting;
    }
}
