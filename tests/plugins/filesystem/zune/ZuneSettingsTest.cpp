// Which folder values of the Zune settings the libraries take.
#include "KxZuneSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ZuneSettings, FolderValuesAreAbsoluteAndStayBelowTheRoot)
{
    const struct {
        const char* value;
        const char* expected; // "" when the value is ignored
    } cases[] = {
        {"/home/me/Music", "/home/me/Music"},
        {"/home/me/Music/", "/home/me/Music/"},
        {"\\home\\me\\Zune", "/home/me/Zune"},
        {"Music", ""},
        {"./Music", ""},
        {"/home/me/../../etc", ""},
        {"/home/./me", ""},
        {"/", ""},
        {"//", ""},
        {"\\", ""},
        {"", ""},
        {"C:\\Users\\me\\Music", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Kx::Zune::CleanZuneFolder(QString::fromUtf8(c.value)).toStdString(), c.expected);
    }
}

// A control character (a NUL cuts the path short where the system reads
// it) or a link that leads to "/" makes the value unusable; a link to an
// ordinary folder stays as written.
TEST(ZuneSettings, FolderValuesWithControlCharactersOrALinkToTheRootAreIgnored)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "zune-settings-links";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink("/", dir / "root");
    std::filesystem::create_symlink(dir / "real", dir / "okay");
    const std::string base = dir.string();
    const struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {base + "/okay", base + "/okay"},
        {base + "/root", ""},
        {base + "/root/", ""},
        {base + "/real" + std::string(1, '\0') + "x", ""},
        {base + "/real\x01x", ""},
        {base + "/real\nx", ""},
        {base + "/real\x7fx", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Kx::Zune::CleanZuneFolder(QString::fromUtf8(c.value.data(), static_cast<qsizetype>(c.value.size())))
                      .toStdString(),
                  c.expected);
    }
    std::filesystem::remove_all(dir);
}
