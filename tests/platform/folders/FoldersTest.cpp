#include "KxFolders.h"
#include "KxTestTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

// Each test gets a scratch home and runtime folder of its own; every test
// runs in a process of its own, so changing the environment is safe.
class Folders : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "runtime");
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
        ::setenv("TMPDIR", m_root.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv(P::kCommonDataDirEnv);
    }

    KxTest::TempDir m_tmp;
    const fs::path m_root = m_tmp.Path();
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(Folders, FollowXdgRulesWithTrailingSeparator)
{
    std::string out;
    ASSERT_EQ(P::UserDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "home/.local/share/").string());
    ASSERT_EQ(P::UserConfigFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "home/.config/").string());
    ASSERT_EQ(P::CommonDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, "/var/lib/");

    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config/").c_str(), 1);
    ::setenv(P::kCommonDataDirEnv, (m_root / "common").c_str(), 1);
    ASSERT_EQ(P::UserDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "data/").string());
    ASSERT_EQ(P::UserConfigFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "config/").string());
    ASSERT_EQ(P::CommonDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "common/").string());

    // A relative value is not a folder the XDG rules accept.
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ASSERT_EQ(P::UserDataFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "home/.local/share/").string());
}

TEST_F(Folders, PrivateTempFolderIsMadeOwnedAndClosed)
{
    std::string out;
    ASSERT_EQ(P::PrivateTempFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / "runtime/kestrix/").string());
    EXPECT_EQ(ModeOf(out), 0700u);

    // A folder of this user made wider than 0700 is passed over, not
    // repaired: somebody else may have put something in it meanwhile.
    ::chmod(out.c_str(), 0755);
    ASSERT_EQ(P::PrivateTempFolder(&out), Kx::KX_OK);
    EXPECT_EQ(ModeOf(out), 0700u);
    EXPECT_EQ(out, (m_root / ("kestrix-" + std::to_string(::geteuid()) + "/")).string());
    EXPECT_EQ(ModeOf((m_root / "runtime/kestrix").string()), 0755u);
}

TEST_F(Folders, PrivateTempFolderInARuntimeFolderThatIsALinkOrOpenIsNotUsed)
{
    const std::string runtime = (m_root / "runtime").string();
    const std::string own = runtime + "/kestrix";
    const std::string elsewhere = runtime + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), own.c_str()), 0);

    std::string folder;
    ASSERT_EQ(P::PrivateTempFolder(&folder), Kx::KX_OK);
    EXPECT_NE(folder, own + "/");
    EXPECT_EQ(folder.rfind(runtime, 0), std::string::npos) << "fell back into the runtime folder: " << folder;
    EXPECT_EQ(ModeOf(folder), 0700u);

    // A real folder of ours that others may enter is not used either.
    ASSERT_EQ(::unlink(own.c_str()), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    ASSERT_EQ(P::PrivateTempFolder(&folder), Kx::KX_OK);
    EXPECT_NE(folder, own + "/");

    fs::remove_all(own);
    fs::remove_all(elsewhere);
    ASSERT_EQ(P::PrivateTempFolder(&folder), Kx::KX_OK);
    EXPECT_EQ(folder, own + "/");

    // Nor is one that sits in a runtime folder reached through a link.
    const std::string linked = (m_root / "linked-runtime").string();
    ASSERT_EQ(::symlink(runtime.c_str(), linked.c_str()), 0);
    ::setenv("XDG_RUNTIME_DIR", (linked + "/").c_str(), 1);
    ASSERT_EQ(P::PrivateTempFolder(&folder), Kx::KX_OK);
    EXPECT_EQ(folder.rfind(linked, 0), std::string::npos) << folder;
}

TEST_F(Folders, PrivateTempFolderFallsBackToTmpdir)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string out;
    ASSERT_EQ(P::PrivateTempFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / ("kestrix-" + std::to_string(::geteuid()) + "/")).string());
    EXPECT_EQ(ModeOf(out), 0700u);

    // Without TMPDIR the fallback is in /tmp.
    ::unsetenv("TMPDIR");
    ASSERT_EQ(P::PrivateTempFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, "/tmp/kestrix-" + std::to_string(::geteuid()) + "/");
    ::setenv("TMPDIR", m_root.c_str(), 1);

    // A runtime folder open to others is not the user's own: not used.
    fs::permissions(m_root / "runtime", fs::perms::all);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    ASSERT_EQ(P::PrivateTempFolder(&out), Kx::KX_OK);
    EXPECT_EQ(out, (m_root / ("kestrix-" + std::to_string(::geteuid()) + "/")).string());
}

TEST_F(Folders, PrivateTempFolderRefusesALinkOrAFile)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path expected = m_root / ("kestrix-" + std::to_string(::geteuid()));
    fs::create_directories(m_root / "elsewhere");
    fs::create_directory_symlink(m_root / "elsewhere", expected);
    std::string out = "kept";
    EXPECT_EQ(P::PrivateTempFolder(&out), Kx::EKX_FAILED);
    EXPECT_EQ(out, "kept");

    fs::remove(expected);
    { std::ofstream(expected.string()) << "x"; }
    EXPECT_EQ(P::PrivateTempFolder(&out), Kx::EKX_FAILED);
}

TEST_F(Folders, CreateFolderMakesParentsAndAcceptsExisting)
{
    const std::string deep = (m_root / "a/b/c/").string();
    EXPECT_EQ(P::CreateFolder(deep), Kx::KX_OK);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(P::CreateFolder(deep), Kx::KX_OK);
    { std::ofstream((m_root / "file").string()) << "x"; }
    EXPECT_EQ(P::CreateFolder((m_root / "file").string()), Kx::EKX_FAILED);
    EXPECT_EQ(P::CreateFolder((m_root / "file/sub").string()), Kx::EKX_FAILED);
}

TEST_F(Folders, RunningProgramFolderHoldsThisTest)
{
    std::string out;
    ASSERT_EQ(P::RunningProgramFolder(&out), Kx::KX_OK);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '/');
    EXPECT_TRUE(fs::exists(out + "test_platform_folders"));
}
