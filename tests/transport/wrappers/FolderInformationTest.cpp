/*
 * Checks where CKxFolderWin places its folders, that it creates the product and plugin folders on
 * request, and which settings file wins. The two lookups run in opposite order: the install path
 * prefers the user's file, the version the machine's. Tests rewrite the files between calls on one
 * object, so values must not be remembered from an earlier call. Where a call must fail, the
 * output is preset to "kept" to show that it stays untouched.
 */
#include "KxFolderInformation.h"
#include "KxString.h"
#include "WrappersTestEnv.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
using Kx::ToUtf8String;
using Kx::FromUtf8String;

using FolderInformation = WrappersTestEnv;

TEST_F(FolderInformation, ProductFoldersAreMadeWithTrailingSeparator)
{
    CKxFolderWin folders;
    std::u16string out;
    ASSERT_EQ(folders.GetUserDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(ToUtf8String(out), (m_root / "data/").string());
    ASSERT_EQ(folders.GetUserProductFolder(&out), Kx::KX_OK);
    EXPECT_EQ(ToUtf8String(out), (m_root / "data/Kestrix/").string());
    EXPECT_TRUE(fs::is_directory(ToUtf8String(out)));
    ASSERT_EQ(folders.GetCommonProductFolder(&out), Kx::KX_OK);
    EXPECT_EQ(ToUtf8String(out), (m_root / "common/Kestrix/").string());
    EXPECT_TRUE(fs::is_directory(ToUtf8String(out)));

    // The install folder does not exist yet, so the call has to create both it and the plugins
    // folder below.
    Write(UserConfig(), "[General]\nInstallPath=" + (m_root / "install").string() + "\n");
    ASSERT_EQ(folders.GetPluginFolder(&out), Kx::KX_OK);
    EXPECT_EQ(ToUtf8String(out), (m_root / "install/plugins/").string());
    EXPECT_TRUE(fs::is_directory(ToUtf8String(out)));

    // A data folder that cannot be made is a failure, and the output stays.
    Write((m_root / "blocked").string(), "file");
    ::setenv("XDG_DATA_HOME", (m_root / "blocked").c_str(), 1);
    // XDG_DATA_HOME now names a regular file, and no folder can be made beneath a file, whatever
    // rights the user has.
    out = u"kept";
    EXPECT_EQ(folders.GetUserProductFolder(&out), Kx::EKX_FAILED);
    EXPECT_EQ(out, u"kept");
}

TEST_F(FolderInformation, InstallPathReadsUserThenMachine)
{
    CKxFolderWin folders;
    std::u16string out;
    // A missing file, a missing key, an empty value and a relative path in the user's file each
    // fall through to the machine's. The separator is added only where it is lacking: "/user/dir"
    // becomes "/user/dir/", while "/user/" stays as it is. The [General] heading is optional.
    struct Case {
        const char* user;    // nullptr: no user file
        const char* machine; // nullptr: no machine file
        const char* expected;
    } cases[] = {
        {"InstallPath=/user/dir", "InstallPath=/machine/dir/", "/user/dir/"},
        {nullptr, "[General]\nInstallPath=/machine/dir", "/machine/dir/"},
        {"InstallPath=", "InstallPath=/machine/dir/", "/machine/dir/"},
        {"Other=1", "InstallPath=/machine/dir/", "/machine/dir/"},
        {"InstallPath=relative/dir", "InstallPath=/machine/dir/", "/machine/dir/"},
        {"[General]\nInstallPath=/user/", nullptr, "/user/"},
    };
    for (const Case& c : cases) {
        // Files left by the previous case would otherwise answer for a nullptr entry. Removing a
        // file that is not there is no error.
        fs::remove(UserConfig());
        fs::remove(MachineConfig());
        if (c.user != nullptr)
            Write(UserConfig(), c.user);
        if (c.machine != nullptr)
            Write(MachineConfig(), c.machine);
        ASSERT_EQ(folders.GetInstallFolder(&out), Kx::KX_OK) << c.expected;
        EXPECT_EQ(ToUtf8String(out), c.expected);
    }
}

TEST_F(FolderInformation, InstallFolderDefaultsToTheRunningProgramsFolder)
{
    CKxFolderWin folders;
    std::u16string out;
    Write(UserConfig(), "InstallPath=\n");
    ASSERT_EQ(folders.GetInstallFolder(&out), Kx::KX_OK);
    // canonical resolves the link to the running program, and parent_path drops the trailing
    // separator, so it is added back.
    EXPECT_EQ(ToUtf8String(out), fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

TEST_F(FolderInformation, VersionReadsMachineThenUser)
{
    CKxFolderWin folders;
    std::u16string out = u"kept";
    EXPECT_EQ(folders.GetProductVersion(&out), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(out, u"kept");

    Write(UserConfig(), "Version=2.0-user\n");
    ASSERT_EQ(folders.GetProductVersion(&out), Kx::KX_OK);
    EXPECT_EQ(out, u"2.0-user");

    // The user's file still says 2.0-user, so this shows that the machine's file takes precedence.
    Write(MachineConfig(), "[General]\nVersion=1.5-machine\n");
    ASSERT_EQ(folders.GetProductVersion(&out), Kx::KX_OK);
    EXPECT_EQ(out, u"1.5-machine");

    // Both files now have the key but no value, which is a different failure from having no files
    // at all.
    Write(MachineConfig(), "Version=\n");
    Write(UserConfig(), "Version=\n");
    out = u"kept";
    EXPECT_EQ(folders.GetProductVersion(&out), Kx::EKX_FAILED);
    EXPECT_EQ(out, u"kept");
}
