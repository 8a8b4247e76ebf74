// Which folder values of the Zune settings the libraries take.
#include "KxZuneSettings.h"

#include <gtest/gtest.h>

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
