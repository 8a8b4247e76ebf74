#include "KxUserDirs.h"

#include <gtest/gtest.h>

namespace P = Kx::Platform;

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
