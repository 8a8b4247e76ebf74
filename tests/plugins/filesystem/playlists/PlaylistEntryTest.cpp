/*
 * Pins down, with typed input and output pairs, how the text of a playlist entry becomes a path
 * and which of the resulting texts count as absolute. Resolving and the absolute check are
 * separate steps: ResolvePlaylistEntry reports KX_OK even for web addresses and drive paths it
 * hands back unchanged, so its success does not mean the result passes IsAbsolutePlaylistPath. The
 * cases work on strings alone and create no playlist files.
 */
#include "KxPlaylistFiles.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace Kx::FileSystem;

TEST(PlaylistEntry, ResolvesAgainstThePlaylistFolder)
{
    // With the list in /d/Music/Lists, five "../" climb three folders to the root and the other
    // two change nothing, giving /x.mp3. Under D:/Music/Lists the climb stops at D:/ instead.
    const struct {
        const char* playlist;
        const char* entry;
        const char* expected;
    } cases[] = {
        // Bare names join the playlist's folder; blanks are part of the name.
        {"/d/Music/Lists/a.m3u", "Song.mp3", "/d/Music/Lists/Song.mp3"},
        {"/d/Music/Lists/a.m3u", "Song.mp3  ", "/d/Music/Lists/Song.mp3  "},
        {"/d/Music/Lists/a.m3u", "..x.mp3", "/d/Music/Lists/..x.mp3"},
        {"/a.m3u", "x.mp3", "/x.mp3"},
        // Leading "../" (either slash) moves up; the top stays the top.
        {"/d/Music/Lists/a.m3u", "..\\Album\\x.mp3", "/d/Music/Album/x.mp3"},
        {"/d/Music/Lists/a.m3u", "../../x.mp3", "/d/x.mp3"},
        {"/d/Music/Lists/a.m3u", "..\\..\\x.mp3", "/d/x.mp3"},
        {"/d/Music/Lists/a.m3u", "../../../../../x.mp3", "/x.mp3"},
        {"/a.m3u", "../x.mp3", "/x.mp3"},
        {"/d/Music/Lists/a.m3u", "../", "/d/Music/"},
        {"D:/Music/Lists/a.m3u", "../../x.mp3", "D:/x.mp3"},
        {"D:/Music/Lists/a.m3u", "../../../x.mp3", "D:/x.mp3"},
        {"C:\\Lists\\a.m3u", "../x.mp3", "C:/x.mp3"},
        // Only the leading parts move up; nothing else is normalised.
        {"/d/Music/Lists/a.m3u", "../x/../y.mp3", "/d/Music/x/../y.mp3"},
        {"/d/Music/Lists/a.m3u", "..//x.mp3", "/d/Music//x.mp3"},
        // Anything else with a separator stays exactly as written.
        {"/d/Music/Lists/a.m3u", "sub/x.mp3", "sub/x.mp3"},
        {"/d/Music/Lists/a.m3u", "./x.mp3", "./x.mp3"},
        {"/d/Music/Lists/a.m3u", ".../x.mp3", ".../x.mp3"},
        {"/d/Music/Lists/a.m3u", "D:\\Music\\x.mp3", "D:\\Music\\x.mp3"},
        {"/d/Music/Lists/a.m3u", "\\\\server\\vol\\x.mp3", "\\\\server\\vol\\x.mp3"},
        {"/d/Music/Lists/a.m3u", "/d/Other/y.mp3", "/d/Other/y.mp3"},
        {"/d/Music/Lists/a.m3u", "http://host/x.mp3", "http://host/x.mp3"},
    };
    for (const auto& c : cases) {
        QString out;
        ASSERT_EQ(ResolvePlaylistEntry(QString::fromUtf8(c.playlist), QString::fromUtf8(c.entry), &out), Kx::KX_OK);
        EXPECT_EQ(out.toStdString(), c.expected) << c.playlist << " + " << c.entry;
    }
}

TEST(PlaylistEntry, BareNameOfARelativePlaylistBecomesAbsolute)
{
    QString out;
    ASSERT_EQ(ResolvePlaylistEntry(QStringLiteral("lists/a.m3u"), QStringLiteral("x.mp3"), &out), Kx::KX_OK);
    // Built at run time, since the result depends on the folder the test is started in.
    EXPECT_EQ(out, QDir::currentPath() + QStringLiteral("/lists/x.mp3"));
}

TEST(PlaylistEntry, OnlyAbsolutePathsCanBeOpened)
{
    for (const char* yes : {"/x.mp3", "/d/Music/Lists/Song.mp3  ", "/"})
        EXPECT_TRUE(IsAbsolutePlaylistPath(QString::fromUtf8(yes))) << yes;
    // Drive and server paths are refused here although the resolver passes them through as
    // written.
    for (const char* no : {"", "sub/x.mp3", "./x.mp3", "x.mp3", "D:/x.mp3", "C:\\x.mp3", "\\\\server\\x.mp3",
                           "http://host/x.mp3"})
        EXPECT_FALSE(IsAbsolutePlaylistPath(QString::fromUtf8(no))) << no;
    // QStringLiteral takes its length from the array, so the NUL and the suffix stay in the
    // string; a C file call would stop at the NUL and name a different file.
    EXPECT_FALSE(IsAbsolutePlaylistPath(QStringLiteral("/etc/passwd\0.mp3")));
}
