#include "KxFolders.h"
#include "KxUserDirs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

class UserMediaFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kx-userdirs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_home = m_root / "home";
        fs::create_directories(m_home);
        fs::create_directories(m_root / "config");
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void WriteUserDirs(const std::string& text)
    {
        std::ofstream(m_root / "config/user-dirs.dirs") << text;
    }

    fs::path m_root;
    fs::path m_home;
};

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

TEST_F(UserMediaFolders, FollowUserDirsAsTheUserDirsToolDoes)
{
    fs::create_directories(m_home / "My Music");
    fs::create_directories(m_root / "videos \"shared\"");
    fs::create_directories(m_home / "Photos");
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
        {P::UserMedia::Music, "MUSIC", m_home / "My Music"},
        {P::UserMedia::Videos, "VIDEOS", m_root / "videos \"shared\""},
        {P::UserMedia::Pictures, "PICTURES", m_home / "Photos"},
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

TEST_F(UserMediaFolders, MissingOrSwitchedOffFolderIsEmpty)
{
    // Named but not made yet.
    WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music), "");
    fs::create_directories(m_home / "Music");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Music), (m_home / "Music").string());

    // Pointing a folder at the home folder is how the tools switch it off:
    // the home folder is not a video folder.
    fs::create_directories(m_home / "Videos");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), "");

    // A name the file does not give falls back to the usual folder in the
    // home folder, and so does everything without the file.
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Pictures), "");
    fs::create_directories(m_home / "Pictures");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Pictures), (m_home / "Pictures").string());
    fs::remove(m_root / "config/user-dirs.dirs");
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), (m_home / "Videos").string());

    // A file in place of the folder is no folder.
    fs::remove(m_home / "Videos");
    std::ofstream(m_home / "Videos") << "x";
    EXPECT_EQ(P::UserMediaFolder(P::UserMedia::Videos), "");
}

TEST(UserDirs, LinesOutsideThePlainFormsAreSkipped)
{
    const struct {
        const char* line;
        const char* path; // nullptr: the line is skipped
    } kCases[] = {
        {"XDG_A_DIR=\"$HOME/Music\"", "/home/u/Music"},
        {"XDG_A_DIR=\"$HOME\"", "/home/u"},
        {"  XDG_A_DIR=$HOME/Music   # comment", "/home/u/Music"},
        {"XDG_A_DIR='/srv/My Music'", "/srv/My Music"},
        {"XDG_A_DIR=\"/srv/a \\\"b\\\" \\\\c \\$d\"", "/srv/a \"b\" \\c $d"},
        {"XDG_A_DIR=\"$HOME\"/Music", "/home/u/Music"},
        {"XDG_A_DIR=\"$HOME//a/./b/\"", "/home/u/a/b"},
        {"XDG_A_DIR=\"/\"", "/"},
        {"XDG_A_DIR=\"Music\"", nullptr},               // relative
        {"XDG_A_DIR=\"$HOME/../..\"", nullptr},         // climbs out
        {"XDG_A_DIR=\"/srv/a/../b\"", nullptr},
        {"XDG_A_DIR=\"$HOMEDIR/x\"", nullptr},          // another variable
        {"XDG_A_DIR=\"$USER/x\"", nullptr},
        {"XDG_A_DIR=\"$HOME/$USER\"", nullptr},
        {"XDG_A_DIR=\"\\$HOME/x\"", nullptr},           // a literal "$HOME" is relative
        {"XDG_A_DIR=\"$(id)/x\"", nullptr},
        {"XDG_A_DIR=\"`id`\"", nullptr},
        {"XDG_A_DIR=/srv/x; id", nullptr},              // trailing command
        {"XDG_A_DIR=/srv/x id", nullptr},
        {"XDG_A_DIR=\"/srv/x", nullptr},                // unclosed quote
        {"XDG_A_DIR='/srv/x", nullptr},
        {"XDG_A_DIR=/srv/x\\", nullptr},                // continued line
        {"XDG_A_DIR=", nullptr},
        {"XDG_A_DIR =/srv/x", nullptr},
        {"export XDG_A_DIR=/srv/x", nullptr},
        {"9XDG=/srv/x", nullptr},
        {"# XDG_A_DIR=/srv/x", nullptr},
    };
    for (const auto& c : kCases) {
        const auto dirs = P::ParseUserDirs(c.line, "/home/u/");
        const auto found = dirs.find("XDG_A_DIR");
        if (c.path == nullptr) {
            EXPECT_EQ(found, dirs.end()) << c.line << " gave " << found->second;
        } else {
            ASSERT_NE(found, dirs.end()) << c.line;
            EXPECT_EQ(found->second, c.path) << c.line;
        }
    }

    // A NUL or an overlong path skips the line.
    EXPECT_TRUE(P::ParseUserDirs(std::string_view("XDG_A_DIR=/srv/a\0b", 18), "/h").empty());
    EXPECT_TRUE(P::ParseUserDirs("XDG_A_DIR=/" + std::string(P::kMaxUserDirPath, 'a'), "/h").empty());

    // A later line wins, a skipped later line leaves the earlier one, and
    // CR LF line ends read the same.
    const auto dirs = P::ParseUserDirs("XDG_A_DIR=/one\r\nXDG_A_DIR=/two\r\nXDG_B_DIR=/b\r\nXDG_B_DIR=../x\r\n", "/h");
    EXPECT_EQ(dirs.at("XDG_A_DIR"), "/two");
    EXPECT_EQ(dirs.at("XDG_B_DIR"), "/b");
}
