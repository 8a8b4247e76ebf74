/*
 * Checks two separate rules for file names: which characters and whole names are refused, and that
 * something other than blanks stands before the suffix.
 */
#include "KxNameChecks.h"

#include <gtest/gtest.h>

#include <QString>

using namespace Kx::FileSystem;

TEST(NameChecks, CharactersThatWouldChangeThePathAreRefused)
{
    for (const char* bad : {"a\\b", "a/b", "what?", "C:x", "st*r", "<x", "x>", "say\"", "a|b", "line\nfeed",
                            "car\rriage", "tab\tbed", ".", ".."})
        EXPECT_EQ(CheckNameCharacters(QString::fromUtf8(bad)), Kx::EKX_INVALID_PARAMETER) << bad;
    // Kept out of the loop because fromUtf8 on a char pointer stops at the NUL and would test just
    // "nul".
    EXPECT_EQ(CheckNameCharacters(QStringLiteral("nul\0x")), Kx::EKX_INVALID_PARAMETER);
    for (const char* good : {"song.mp3", "Déjà Vu (live).mp3", "...", ".hidden", "a..b", "  spaced  ", "x.",
                             "#1 [remix] & more; 100%"})
        EXPECT_EQ(CheckNameCharacters(QString::fromUtf8(good)), Kx::KX_OK) << good;
}

TEST(NameChecks, BaseNameMustHoldMoreThanBlanks)
{
    for (const char* bad : {".mp3", "", "   ", "  .txt", "\t.x", " . "})
        EXPECT_EQ(CheckBaseName(QString::fromUtf8(bad)), Kx::EKX_INVALID_PARAMETER) << bad;
    // The base name ends at the last dot: "..mp3" leaves ".", which is enough, while " . " above
    // leaves one blank.
    for (const char* good : {"a.mp3", "song", "a.b.c", " x .mp3", "..mp3"})
        EXPECT_EQ(CheckBaseName(QString::fromUtf8(good)), Kx::KX_OK) << good;
}
