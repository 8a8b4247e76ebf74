// Edges of the settings reader: an escape that ends the key, and a list that
// is asked for as one string.
#include "KxIniFile.h"

#include <gtest/gtest.h>

using Kx::Platform::IniFile;

TEST(IniEdges, KeyEscapesAreDecodedUpToTheLastCharacter)
{
    const struct {
        const char* line;
        std::u16string key;
    } cases[] = {
        {"caf%U00E9=1\n", u"caf\u00e9"},
        {"%U00E9=1\n", u"\u00e9"},
        {"x%U00E9y=1\n", u"x\u00e9y"},
        {"caf%E9=1\n", u"caf\u00e9"},
        {"a\\b=1\n", u"a/b"},
        // Too short to be an escape: kept as written.
        {"caf%U0E9=1\n", u"caf%U0E9"},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.Parse(c.line);
        std::u16string value;
        EXPECT_EQ(ini.GetString(c.key, &value), Kx::KX_OK) << c.line;
        EXPECT_EQ(value, u"1") << c.line;
    }
}

TEST(IniEdges, OnlyAOneItemListReadsAsAString)
{
    IniFile ini;
    ini.Parse("two=a, b\nthree=a,b,c\nplain=ab\n");
    std::u16string value = u"untouched";
    EXPECT_EQ(ini.GetString(u"two", &value), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(ini.GetString(u"three", &value), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(value, u"untouched");
    ASSERT_NE(ini.Find(u"two"), nullptr);
    EXPECT_TRUE(ini.Find(u"two")->isList);
    EXPECT_EQ(ini.GetString(u"plain", &value), Kx::KX_OK);
    EXPECT_EQ(value, u"ab");
}
