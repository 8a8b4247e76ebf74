/*
 * Checks the M3U reader and writer against fixture files, byte strings held in memory and files
 * made in a scratch folder. ParseM3uPlaylist takes bytes plus a path, and ReadM3uPlaylist takes
 * the file itself. WriteM3uPlaylist adds entries behind those a file already has, while
 * WritePlaylistFile replaces the whole content. Both readers append to the caller's list, so
 * several cases seed it with an entry that must survive. The writing cases compare raw bytes,
 * since line ends and encoding are part of what is promised.
 */
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"
#include "PlaylistTestSupport.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

// {dir} stands for the fixtures folder, {up} for the folder above it.
QStringList Expand(std::initializer_list<const char*> items)
{
    // The name x only gives absolutePath() a last component to strip, so no such file has to
    // exist. With /src/fixtures/x, dir becomes /src/fixtures and up becomes /src.
    const QString dir = QFileInfo(Fixture(QStringLiteral("x"))).absolutePath();
    const QString up = QFileInfo(dir).absolutePath();
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item).replace(QStringLiteral("{dir}"), dir).replace(QStringLiteral("{up}"), up);
    return out;
}

} // namespace

TEST(M3uRead, FixturesReadToTheirLists)
{
    // One expected list serves both the UTF-8 and the Latin-1 fixture: the encoding of a .m3u file
    // must not show in its entries.
    const QStringList accented = Expand({"/music/Beyoncé/Déjà Vu.mp3", "/music/Motörhead/Ace of Spades.mp3",
                                         "/music/Sigur Rós/Hoppípolla.mp3"});
    const struct {
        const char* file;
        QStringList expected;
    } cases[] = {
        {"lizzy/test01.m3u", Expand({"c:/music/foo.mp3", "foo/fighters.mp3", "http://foofighters.com/somesong.mp3"})},
        {"lizzy/test01.m3u8", Expand({"{dir}/lizzy/rock.mp3", "{dir}/lizzy/classical.mp3", "OTHER\\new.mp3"})},
        {"lizzy/test02.m3u",
         Expand({"Alternative\\Song.mp3", "Classical\\New_Song.mp3", "{dir}/lizzy/crap.mp3", "F:\\more music\\foo_bar.mp3",
                 "http://www.site.com:8000/listen.pls", "http://www.site.com/~user/mine.mp3"})},
        {"lizzy/test03.m3u",
         Expand({"Alternative\\everclear_SMFTA.mp3", "Comedy\\Weird_Al_Everything_You_Know_Is_Wrong.mp3",
                 "{dir}/lizzy/Weird_Al_This_Is_The_Life.mp3", "http://www.site.com/~user/gump.mp3",
                 "http://www.site.com:8000/listen.pls"})},
        {"lizzy/test04.m3u",
         Expand({"mp3/3rd Bass/3rd bass - Al z A-B-Cee z.mp3",
                 "mp3/Apoptygma Berzerk/Apoptygma Berzerk - Kathy's Song (Victoria Mix by VNV Nation).mp3",
                 "mp3/Apoptygma Berzerk/Apoptygma Berzerk - Kathy's Song.mp3",
                 "mp3/Apoptygma Berzerk/Apoptygma Berzerk - Starsign.mp3", "mp3/Butthole_Surfers-They_Came_In.mp3"})},
        {"extended.m3u",
         Expand({"/music/Artist/Title.mp3", "/music/Trailing/Blanks.mp3  ", "{dir}/Bare Song.mp3", "{up}/Other/x.mp3",
                 "sub/x.mp3", "C:\\Music\\Old.mp3"})},
        {"own-utf8.m3u", accented},
        {"own-latin1.m3u", accented},
        // A .m3u8 file is UTF-8 whatever it holds.
        {"own-latin1.m3u8", Expand({"/music/Beyonc\xEF\xBF\xBD/D\xEF\xBF\xBDj\xEF\xBF\xBD Vu.mp3",
                                    "/music/Mot\xEF\xBF\xBDrhead/Ace of Spades.mp3",
                                    "/music/Sigur R\xEF\xBF\xBDs/Hopp\xEF\xBF\xBDpolla.mp3"})},
    };
    for (const auto& c : cases) {
        // The seeded entry proves that reading adds to the list; a reader that cleared it first
        // would fail the comparison below.
        QStringList list{QStringLiteral("kept")};
        ASSERT_EQ(ReadM3uPlaylist(Fixture(QString::fromUtf8(c.file)), &list), Kx::KX_OK) << c.file;
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + c.expected) << c.file;
    }
}

TEST(M3uRead, LinesAndEncodings)
{
    // The same bytes /a\xE9 appear under two names: as .M3U8 the lone E9 is invalid UTF-8 and
    // becomes U+FFFD, as .m3u it is read as Latin-1 é. The capitals show that the extension is
    // matched without regard to case. Raw is used where the bytes hold NULs, at which a QByteArray
    // built from a plain char pointer would end.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList expected;
    } cases[] = {
        {"a.m3u", QByteArray("\xEF\xBB\xBF/a\xC3\xA9\n"), {QStringLiteral("/a\u00e9")}},
        {"a.m3u", Raw("\xFF\xFE/\0\xE9\0\r\0\n\0/\0b\0"), {QStringLiteral("/\u00e9"), QStringLiteral("/b")}},
        {"a.m3u", Raw("\xFE\xFF\0/\0\xE9"), {QStringLiteral("/\u00e9")}},
        {"a.M3U8", QByteArray("/a\xE9\n"), {QStringLiteral("/a\ufffd")}},
        {"a.m3u", QByteArray("/a\xE9\n"), {QStringLiteral("/a\u00e9")}},
        // A line of only CR LF is empty; one CR before the LF (or the end) is
        // dropped, a second one stays.
        {"a.m3u", QByteArray("\r\n/a\r\r\n\n#x\r\n /b \r"), {QStringLiteral("/a\r"), QStringLiteral(" /b ")}},
        {"a.m3u", QByteArray(), {}},
    };
    for (const auto& c : cases) {
        QStringList list;
        // The path is only a name here, its extension choosing the encoding; the content comes
        // from c.bytes.
        ASSERT_EQ(ParseM3uPlaylist(c.bytes, QStringLiteral("/lists/") + QString::fromUtf8(c.name), &list), Kx::KX_OK);
        EXPECT_EQ(list, c.expected) << c.bytes.toHex().toStdString();
    }
}

class M3uFiles : public PlaylistDir {};

TEST_F(M3uFiles, CompleteWriteGivesTheGoldenBytes)
{
    const QString path = Path(QStringLiteral("l.m3u"));
    // These 45 bytes are more than the new list needs, so a write that failed to truncate would
    // leave a tail behind.
    Put(path, "old content that is longer than the new one\r\n");
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::M3u, {QStringLiteral("a"), QStringLiteral("b")}), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), Bytes(Fixture(QStringLiteral("written-ab.m3u"))));
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::M3u, {}), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), Bytes(Fixture(QStringLiteral("written-empty.m3u"))));
    // Checked apart from the golden file, so the result does not hang on that fixture really being
    // empty.
    EXPECT_EQ(QFileInfo(path).size(), 0);

    // UTF-8 without a byte-order mark, and back unchanged.
    const QStringList accented{QStringLiteral("/m/Déjà Vu.mp3"), QStringLiteral("/m/日本.mp3  ")};
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::M3u, accented), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), QStringLiteral("/m/Déjà Vu.mp3\r\n/m/日本.mp3  \r\n").toUtf8());
    QStringList back;
    ASSERT_EQ(ReadM3uPlaylist(path, &back), Kx::KX_OK);
    EXPECT_EQ(back, accented);
    // After three writes the folder holds the playlist alone, with no temporary or backup file
    // beside it.
    EXPECT_EQ(Entries(Folder()), QStringList{QStringLiteral("l.m3u")});
}

TEST_F(M3uFiles, AppendKeepsWhatIsThere)
{
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"x\r\n", "x\r\na\r\nb\r\n"},
        {"", "a\r\nb\r\n"},
        // The old last line keeps its own line.
        {"x", "x\r\na\r\nb\r\n"},
    };
    // Each round puts c.before back, as the path is shared and still holds the entries of the
    // round before. In the last case, x without a line end must gain one first, or the file would
    // read xa.
    for (const auto& c : cases) {
        const QString path = Path(QStringLiteral("l.m3u"));
        Put(path, c.before);
        ASSERT_EQ(WriteM3uPlaylist(path, {QStringLiteral("a"), QStringLiteral("b")}), Kx::KX_OK);
        EXPECT_EQ(Bytes(path), c.after);
    }
    // Appending to a file that does not exist creates it.
    const QString made = Path(QStringLiteral("new.m3u"));
    ASSERT_EQ(WriteM3uPlaylist(made, {QStringLiteral("/a")}), Kx::KX_OK);
    EXPECT_EQ(Bytes(made), "/a\r\n");
}

TEST_F(M3uFiles, UnreadableFilesFailAndChangeNothing)
{
    // Opening a FIFO normally waits for the other end, so it has to be refused without blocking,
    // or this case would hang. Mode 0600 lets the owner read and write, so permissions are not
    // what makes it fail.
    ASSERT_EQ(::mkfifo(Path(QStringLiteral("fifo.m3u")).toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("folder.m3u")));
    // One line of 100 MB (a sparse file: its size is all that is read).
    const QString huge = Path(QStringLiteral("huge.m3u"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(100 * 1024 * 1024));
    }
    for (const char* name : {"missing.m3u", "fifo.m3u", "folder.m3u", "huge.m3u"}) {
        // A failed read must leave the caller's list as it was, with no partial entries.
        QStringList list{QStringLiteral("kept")};
        EXPECT_EQ(ReadM3uPlaylist(Path(QString::fromUtf8(name)), &list), Kx::EKX_FAILED) << name;
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
    }
    // Appending is refused for the oversized file too, and its unchanged size shows that nothing
    // was added.
    EXPECT_EQ(WriteM3uPlaylist(huge, {QStringLiteral("/a")}), Kx::EKX_FAILED);
    EXPECT_EQ(QFileInfo(huge).size(), 100 * 1024 * 1024);
    EXPECT_EQ(WriteM3uPlaylist(Path(QStringLiteral("fifo.m3u")), {QStringLiteral("/a")}), Kx::EKX_FAILED);
}

TEST_F(M3uFiles, EntryWithLineFeedIsRefusedBeforeWriting)
{
    const QString path = Path(QStringLiteral("l.m3u"));
    Put(path, "/old\r\n");
    // Written out, the second entry would read back as two, /b and /c. It stands behind a valid
    // one, so the unchanged file shows that the entries are checked before the first byte is
    // written.
    const QStringList entries{QStringLiteral("/a"), QStringLiteral("/b\n/c")};
    EXPECT_EQ(WriteM3uPlaylist(path, entries), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(WritePlaylistFile(path, PlaylistFormat::M3u, entries), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(path), "/old\r\n");
}

TEST(M3uRead, NulBytesNeverNameAFile)
{
    QStringList list;
    // A C string ends at its first NUL, so the first entry could reach a file call as /etc/passwd.
    // Both lines stay in the list, the one of three NULs included, but neither may count as an
    // absolute path.
    ASSERT_EQ(ParseM3uPlaylist(Raw("/etc/passwd\0.mp3\n\0\0\0\n"), QStringLiteral("/l/a.m3u"), &list), Kx::KX_OK);
    ASSERT_EQ(list.size(), 2);
    for (const QString& entry : list)
        EXPECT_FALSE(IsAbsolutePlaylistPath(entry));
}
