#include "KxFolders.h"
#include "KxTestTempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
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
    fs::path Home() const { return m_root / "home"; }
    void WriteUserDirs(const std::string& text)
    {
        fs::create_directories(Home() / ".config");
        std::ofstream(Home() / ".config/user-dirs.dirs") << text;
    }

};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}


// What the user-dirs tool itself answers for one folder, or nullopt when the
// tool is not installed.
std::optional<std::string> XdgUserDir(const char* name)
{
    if (::access("/usr/bin/xdg-user-dir", X_OK) != 0)
        return std::nullopt;
    FILE* pipe = ::popen((std::string("/usr/bin/xdg-user-dir ") + name).c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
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

TEST_F(Folders, UserMediaFollowsUserDirsAsTheUserDirsToolDoes)
{
    fs::create_directories(Home() / "My Music");
    fs::create_directories(m_root / "videos \"shared\"");
    fs::create_directories(Home() / "Photos");
    WriteUserDirs("# written by the user-dirs tools\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_MUSIC_DIR=\"$HOME/My Music\"\n"
                  "XDG_VIDEOS_DIR=\"" + (m_root / "videos \\\"shared\\\"").string() + "\"\n"
                  "XDG_PICTURES_DIR=$HOME/Photos/  # unquoted, trailing separator\n");

    const struct {
        P::UserMedia kind;
        const char* toolName;
        fs::path expected;
    } kCases[] = {
        {P::UserMedia::Music, "MUSIC", Home() / "My Music"},
        {P::UserMedia::Videos, "VIDEOS", m_root / "videos \"shared\""},
        {P::UserMedia::Pictures, "PICTURES", Home() / "Photos"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(P::UserMediaFolder(c.kind), c.expected.string()) << c.toolName;
        if (c.kind == P::UserMedia::Pictures)
            continue; // the tool keeps the trailing separator that was written
        if (const auto tool = XdgUserDir(c.toolName)) {
            EXPECT_EQ(P::UserMediaFolder(c.kind), *tool) << c.toolName;
        }
    }
}

TEST_F(Folders, UserMediaFolderMissingOrSwitchedOffIsEmpty)
{
    // Named but not made yet.
    WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music), "");
    fs::create_directories(Home() / "Music");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music), (Home() / "Music").string());

    // Pointing a folder at the home folder is how the tools switch it off:
    // the home folder is not a video folder.
    fs::create_directories(Home() / "Videos");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), "");
    // However $HOME spells the home folder.
    for (const char* spelling : {"//", "/.", "/./"}) {
        ::setenv("HOME", (Home().string() + spelling).c_str(), 1);
        EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), "") << "HOME=" << Home().string() + spelling;
    }
    ::setenv("HOME", Home().c_str(), 1);

    // A name the file does not give falls back to the usual folder in the
    // home folder, and so does everything without the file.
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Pictures), "");
    fs::create_directories(Home() / "Pictures");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Pictures), (Home() / "Pictures").string());
    fs::remove(Home() / ".config/user-dirs.dirs");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), (Home() / "Videos").string());

    // A file in place of the folder is no folder.
    fs::remove(Home() / "Videos");
    std::ofstream(Home() / "Videos") << "x";
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), "");
}

// A user-dirs.dirs that is there but cannot be read, or a folder that cannot
// be looked at, leaves the folder unknown: that is a failure, never the
// usual folder in the home folder (which the file may well have moved) nor
// "no folder". Only the suggestion form answers "" for it.
TEST_F(Folders, UserMediaFolderThatCannotBeToldIsAFailure)
{
    fs::create_directories(Home() / "Music");
    const fs::path file = Home() / ".config/user-dirs.dirs";
    const struct {
        const char* what;
        std::function<void()> make;
    } kCases[] = {
        {"a file too large to be the tools'",
         [&] { WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n" + std::string(65 * 1024, '#') + "\n"); }},
        {"a folder in the file's place", [&] { fs::create_directories(file); }},
        {"a pipe in the file's place",
         [&] {
             fs::create_directories(file.parent_path());
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
        {"a music folder behind a link loop",
         [&] {
             WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/loop/Music\"\n");
             fs::create_symlink(Home() / "loop", Home() / "loop");
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove_all(Home() / "loop");
        c.make();
        std::string out = "untouched";
        EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music, &out), Kx::EKX_FAILED);
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music), "");
    }

    // Without the file the usual folder stands; a folder that is not there
    // (or a file on its path) is none, not a failure.
    fs::remove_all(file);
    std::string out;
    ASSERT_EQ(P::UserMediaFolder(P::UserMedia::Music, &out), Kx::KX_OK);
    EXPECT_EQ(out, (Home() / "Music").string());
    WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Music/gone\"\nXDG_VIDEOS_DIR=\"$HOME/Music/x/y\"\n");
    std::ofstream(Home() / "Music/x") << "a file";
    for (const P::UserMedia kind : {P::UserMedia::Music, P::UserMedia::Videos}) {
        out = "untouched";
        EXPECT_EQ(P::UserMediaFolder(kind, &out), Kx::KX_OK);
        EXPECT_EQ(out, "");
    }
}
