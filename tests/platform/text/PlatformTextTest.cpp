/*
 * Checks the conversion between UTF-8 and UTF-16 both ways, with invalid input turned into U+FFFD
 * instead of being dropped.
 */
#include "KxPlatformText.h"

#include <gtest/gtest.h>

using Kx::Platform::Utf16ToUtf8;
using Kx::Platform::Utf8ToUtf16;

TEST(PlatformText, RoundTripsEveryPlane)
{
    const std::u16string text = u"a\u00e9\u20ac\U0001F600/";
    EXPECT_EQ(Utf16ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/");
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(PlatformText, ReplacesInvalidSequences)
{
    // Each bad byte gives its own U+FFFD: the two bytes E2 82 become two.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\x80" "a", u"\uFFFDa"},               // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xE2\x82", u"\uFFFD\uFFFD"},          // cut short
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8.size();
    // Built from a number, since a literal cannot spell a lone surrogate. The x after it must
    // survive.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}
