// An edit of a playlist file changes the entries it adds and removes and no
// other byte: headers, "#EXTINF" lines, web streams, relative entries,
// entries of other folders and whatever lies past the reading's limit stay
// where they were. The expected files are typed here from the fixtures'
// lines, not made by the code under test.
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"
#include "PlaylistTestSupport.h"

#include <QFileInfo>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

// Removes the entries whose resolved text is in `gone` and records every
// text it was asked about.
struct Picker {
    QStringList gone;
    QStringList asked;
    PlaylistEntryFilter Filter()
    {
        return [this](const QString& entry) {
            asked << entry;
            return gone.contains(entry);
        };
    }
};

} // namespace

class PlaylistEdit : public PlaylistDir {};

// The lizzy M3U lists hold comments, an extended header with "#EXTINF"
// lines, relative entries, another system's paths and web streams. An add
// appends one line; a remove takes the entry's own "#EXTINF" line with it.
TEST_F(PlaylistEdit, M3uKeepsEveryLineItDoesNotChange)
{
    const struct {
        const char* fixture;
        const char* removed;   // resolved as the filter sees it; null: nothing
        QByteArray cut;        // the bytes that go with it
    } cases[] = {
        {"lizzy/test01.m3u", "http://foofighters.com/somesong.mp3",
         "# This is a URL\nhttp://foofighters.com/somesong.mp3\n"},
        {"lizzy/test02.m3u", "http://www.site.com:8000/listen.pls", "http://www.site.com:8000/listen.pls\n"},
        {"lizzy/test03.m3u", "Comedy\\Weird_Al_Everything_You_Know_Is_Wrong.mp3",
         "#EXTINF:227,Weird Al - Everything You Know Is Wrong\nComedy\\Weird_Al_Everything_You_Know_Is_Wrong.mp3\n"},
        {"lizzy/test04.m3u", nullptr, ""},
        {"lizzy/test01.m3u8", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = Path(QFileInfo(QString::fromUtf8(c.fixture)).fileName());
        QByteArray original = Bytes(Fixture(QString::fromUtf8(c.fixture)));
        original.replace("\r\n", "\n"); // the cut strings are typed with LF
        Put(path, original);
        ASSERT_TRUE(c.cut.isEmpty() || original.contains(c.cut));

        Picker picker;
        if (c.removed)
            picker.gone << QString::fromUtf8(c.removed);
        ASSERT_EQ(EditM3uPlaylist(path, {QStringLiteral("/m/new.mp3")}, picker.Filter()), Kx::KX_OK);
        QByteArray expected = original;
        if (!c.cut.isEmpty())
            expected.replace(c.cut, "");
        if (!expected.endsWith('\n'))
            expected += "\r\n";
        expected += "/m/new.mp3\r\n";
        EXPECT_EQ(Bytes(path), expected);
        // Only entries are asked about, never comment lines.
        for (const QString& asked : picker.asked)
            EXPECT_FALSE(asked.startsWith(u'#')) << asked.toStdString();

        // Removing what was added gives the original bytes back, its added
        // line end aside.
        picker.gone = QStringList{QStringLiteral("/m/new.mp3")};
        ASSERT_EQ(EditM3uPlaylist(path, {}, picker.Filter()), Kx::KX_OK);
        expected.chop(QByteArray("/m/new.mp3\r\n").size());
        EXPECT_EQ(Bytes(path), expected);
    }

    // Typed lists: an entry right below the list's own directives (its
    // header, name and encoding) takes only its own lines along; a blank
    // line ends what belongs to an entry; CRLF, a byte-order mark and
    // Latin-1 stay as they are.
    const struct {
        QByteArray before;
        const char* removed;
        QByteArray after;
    } typed[] = {
        {"#EXTM3U\n#PLAYLIST:Mine\n#EXTINF:1,A\n/m/a.mp3\n/m/b.mp3\n", "/m/a.mp3", "#EXTM3U\n#PLAYLIST:Mine\n/m/b.mp3\n"},
        {"#EXTM3U\r\n#EXTENC:UTF-8\r\n#playlist:Mine\r\n/m/a.mp3\r\n/m/b.mp3\r\n", "/m/a.mp3",
         "#EXTM3U\r\n#EXTENC:UTF-8\r\n#playlist:Mine\r\n/m/b.mp3\r\n"},
        {"\xEF\xBB\xBF#EXTM3U\n/m/a.mp3\n/m/b.mp3", "/m/b.mp3", "\xEF\xBB\xBF#EXTM3U\n/m/a.mp3\n"},
        {"#EXTM3U\n#EXTINF:1,Lost\n\n#EXTINF:2,B\n/m/caf\xE9.mp3\n/m/c.mp3\n", "/m/caf\xC3\xA9.mp3",
         "#EXTM3U\n#EXTINF:1,Lost\n\n/m/c.mp3\n"},
    };
    const QString path = Path(QStringLiteral("typed.m3u"));
    for (const auto& t : typed) {
        SCOPED_TRACE(t.before.toStdString());
        Put(path, t.before);
        Picker picker;
        picker.gone << QString::fromUtf8(t.removed);
        ASSERT_EQ(EditM3uPlaylist(path, {}, picker.Filter()), Kx::KX_OK);
        EXPECT_EQ(Bytes(path), t.after);
    }
}

// The same on WPL documents: the added element goes on a line of its own
// at the end of the seq, indented as its neighbours; a removed one goes with
// its line; the head, its title and meta data stay byte for byte.
TEST_F(PlaylistEdit, WplKeepsEveryByteItDoesNotChange)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    const QByteArray original = Bytes(Fixture(QStringLiteral("lizzy/test02.wpl")));
    const QByteArray second = "\n            <media src=\"\\\\server\\vol\\music\\Classical\\Bach\\OrganWorks\\cd03\\track02.mp3\"/>";
    const QByteArray last = "track03.mp3\"/>";
    ASSERT_TRUE(original.contains(second));
    ASSERT_TRUE(original.contains(last));
    Put(path, original);

    Picker picker;
    picker.gone << QStringLiteral("\\\\server\\vol\\music\\Classical\\Bach\\OrganWorks\\cd03\\track02.mp3");
    ASSERT_EQ(EditWplPlaylist(path, {QStringLiteral("/m/Tom & \"Jerry\" <1>.mp3")}, picker.Filter()), Kx::KX_OK);
    QByteArray expected = original;
    expected.replace(second, "");
    expected.replace(last, last + "\n            <media src=\"/m/Tom &amp; &quot;Jerry&quot; &lt;1&gt;.mp3\"/>");
    EXPECT_EQ(Bytes(path), expected);
    EXPECT_EQ(picker.asked.size(), 3);
    QStringList read;
    ASSERT_EQ(ReadWplPlaylist(path, &read), Kx::KX_OK);
    EXPECT_EQ(read.last(), QStringLiteral("/m/Tom & \"Jerry\" <1>.mp3"));
    const std::optional<QStringList> peer = XmllintSources(path);
    if (peer) {
        EXPECT_EQ(*peer, read);
    }

    // Documents of other shapes: one line, an empty seq element, an entry
    // written with references, a media element with content.
    const struct {
        QByteArray before;
        QStringList gone;
        QByteArray after;
    } shapes[] = {
        {"<?wpl version=\"1.0\"?><smil><body><seq></seq></body></smil>\n", {},
         "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"/m/new.mp3\"/></seq></body></smil>\n"},
        {"<smil>\n <body>\n  <seq/>\n </body>\n</smil>\n", {},
         "<smil>\n <body>\n  <seq><media src=\"/m/new.mp3\"/></seq>\n </body>\n</smil>\n"},
        {"<smil><body>\n<seq>\n  <media src='/m/a&amp;b&#46;mp3' tid='x'/>\n  <media src=\"/m/c.mp3\">\n   <x/>\n  </media>\n</seq>\n</body></smil>",
         {QStringLiteral("/m/a&b.mp3"), QStringLiteral("/m/c.mp3")},
         "<smil><body>\n<seq>\n  <media src=\"/m/new.mp3\"/>\n</seq>\n</body></smil>"},
        {"<smil><body><seq>\n <!-- <media src=\"/m/a.mp3\"/> -->\n <media src=\"/m/a.mp3\"/>\n</seq></body></smil>",
         {QStringLiteral("/m/a.mp3")},
         "<smil><body><seq>\n <!-- <media src=\"/m/a.mp3\"/> -->\n <media src=\"/m/new.mp3\"/>\n</seq></body></smil>"},
        // Lines ended with CRLF, as a Windows player writes them: a removed
        // element takes its whole line end, an added one is given the same.
        {"<smil>\r\n<body>\r\n<seq>\r\n  <media src=\"/m/a.mp3\"/>\r\n  <media src=\"/m/b.mp3\"/>\r\n</seq>\r\n</body>\r\n</smil>\r\n",
         {QStringLiteral("/m/a.mp3")},
         "<smil>\r\n<body>\r\n<seq>\r\n  <media src=\"/m/b.mp3\"/>\r\n  <media src=\"/m/new.mp3\"/>\r\n</seq>\r\n</body>\r\n</smil>\r\n"},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.before.toStdString());
        Put(path, s.before);
        Picker shape;
        shape.gone = s.gone;
        ASSERT_EQ(EditWplPlaylist(path, {QStringLiteral("/m/new.mp3")}, shape.Filter()), Kx::KX_OK);
        EXPECT_EQ(Bytes(path), s.after);
    }

    // A name with characters outside the BMP (each a UTF-16 pair) is
    // written as their UTF-8 bytes, typed here, and reads back whole.
    Put(path, "<smil><body><seq></seq></body></smil>");
    const QString clef = QString::fromUtf8("/m/\xF0\x9D\x84\x9E \xF0\x9F\x8E\xB5.mp3");
    ASSERT_EQ(EditWplPlaylist(path, {clef}, {}), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), "<smil><body><seq><media src=\"/m/\xF0\x9D\x84\x9E \xF0\x9F\x8E\xB5.mp3\"/></seq></body></smil>");
    QStringList wide;
    ASSERT_EQ(ReadWplPlaylist(path, &wide), Kx::KX_OK);
    EXPECT_EQ(wide, QStringList{clef});

    // No seq to add to: refused, not dropped.
    const QByteArray noSeq = "<smil><body><par/></body></smil>";
    Put(path, noSeq);
    EXPECT_EQ(EditWplPlaylist(path, {QStringLiteral("/m/a.mp3")}, {}), Kx::EKX_FAILED);
    EXPECT_EQ(Bytes(path), noSeq);
}

// A list longer than the reading takes keeps its tail through an edit, and
// an entry longer than any path is neither decoded for the filter nor lost.
TEST_F(PlaylistEdit, EntriesPastTheReadingLimitAndOverlongEntriesStay)
{
    QByteArray m3u;
    QByteArray wpl = "<smil><body><seq>\n";
    const int count = int(kMaxPlaylistEntries) + 100;
    for (int i = 0; i < count; ++i) {
        m3u += "/m/" + QByteArray::number(i) + ".mp3\n";
        wpl += " <media src=\"/m/" + QByteArray::number(i) + ".mp3\"/>\n";
    }
    const QByteArray huge = "/m/" + QByteArray(kMaxPlaylistEntryBytes + 1, 'x');
    m3u += huge + "\n";
    wpl += " <media src=\"" + huge + "\"/>\n</seq></body></smil>\n";
    const QString m3uPath = Path(QStringLiteral("long.m3u"));
    const QString wplPath = Path(QStringLiteral("long.wpl"));
    Put(m3uPath, m3u);
    Put(wplPath, wpl);

    for (const QString& path : {m3uPath, wplPath}) {
        SCOPED_TRACE(path.toStdString());
        QStringList read;
        bool cut = false;
        ASSERT_EQ(path.endsWith(u".m3u") ? ReadM3uPlaylist(path, &read, &cut) : ReadWplPlaylist(path, &read, &cut),
                  Kx::KX_OK);
        EXPECT_TRUE(cut);
        EXPECT_EQ(read.size(), kMaxPlaylistEntries);

        Picker picker;
        picker.gone << QStringLiteral("/m/7.mp3");
        const PlaylistFormat format = path.endsWith(u".m3u") ? PlaylistFormat::M3u : PlaylistFormat::Wpl;
        ASSERT_EQ(EditPlaylistFile(path, format, {QStringLiteral("/m/new.mp3")}, picker.Filter()), Kx::KX_OK);
        EXPECT_EQ(picker.asked.size(), count);
        for (const QString& asked : picker.asked)
            ASSERT_LE(asked.size(), kMaxPlaylistEntryBytes);
    }
    QByteArray m3uExpected = m3u;
    m3uExpected.replace("\n/m/7.mp3\n", "\n");
    // Compared whole, printed by size only: the lists are megabytes long.
    EXPECT_TRUE(Bytes(m3uPath) == m3uExpected + "/m/new.mp3\r\n") << Bytes(m3uPath).size() << " bytes";
    QByteArray wplExpected = wpl;
    wplExpected.replace("\n <media src=\"/m/7.mp3\"/>", "");
    wplExpected.replace(huge + "\"/>", huge + "\"/>\n <media src=\"/m/new.mp3\"/>");
    EXPECT_TRUE(Bytes(wplPath) == wplExpected) << Bytes(wplPath).size() << " bytes";
}

// A document the readers refuse is not edited, and what an edit cannot
// write leaves the file as it was.
TEST_F(PlaylistEdit, RefusedEditsLeaveTheFile)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    const QByteArray cases[] = {
        "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"/a\"/>",
        "<!DOCTYPE s [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><smil><body><seq><media src=\"&e;\"/></seq></body></smil>",
        "<smil><body><seq><media s\x01rc=\"/a\"/></seq></body></smil>",
    };
    for (const QByteArray& bytes : cases) {
        Put(path, bytes);
        EXPECT_EQ(EditWplPlaylist(path, {QStringLiteral("/b")}, [](const QString&) { return true; }),
                  Kx::EKX_FAILED);
        EXPECT_EQ(Bytes(path), bytes);
    }
    Put(path, kEmptyWplDocument);
    EXPECT_EQ(EditWplPlaylist(path, {QStringLiteral("/a\u0001b")}, {}), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(path), QByteArray(kEmptyWplDocument));
    const QString m3u = Path(QStringLiteral("l.m3u"));
    Put(m3u, "#EXTM3U\n/a\n");
    EXPECT_EQ(EditM3uPlaylist(m3u, {QStringLiteral("/b\nc")}, {}), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(m3u), QByteArray("#EXTM3U\n/a\n"));
    EXPECT_EQ(Entries(Folder()), (QStringList{QStringLiteral("l.m3u"), QStringLiteral("l.wpl")}));

    // A document in another encoding is edited in UTF-8 and says so.
    Put(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><smil><body><seq><media src=\"/m/D\xE9j\xE0.mp3\"/>"
              "<media src=\"/m/x.mp3\"/></seq></body></smil>");
    Picker picker;
    picker.gone << QStringLiteral("/m/x.mp3");
    ASSERT_EQ(EditWplPlaylist(path, {QStringLiteral("/m/Motörhead.mp3")}, picker.Filter()), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), QStringLiteral("<?xml version=\"1.0\" encoding='UTF-8'?><smil><body><seq><media "
                                          "src=\"/m/Déjà.mp3\"/><media src=\"/m/Motörhead.mp3\"/></seq></body></smil>")
                               .toUtf8());
}

namespace {

long StatusKib(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name) + ':'))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// How far the resident memory of a child process rises above where it
// stood while `op` runs, in MiB; -1 when it cannot be measured.
double PeakMibOf(const std::function<bool()>& op)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        double rise = -1;
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush()) {
            clear.close();
            const long base = StatusKib("VmRSS");
            if (op())
                rise = (StatusKib("VmHWM") - base) / 1024.0;
        }
        (void)!::write(pipe[1], &rise, sizeof rise);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double rise = -1;
    if (child < 0 || ::read(pipe[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return rise;
}

} // namespace

// An edit of a list of the largest size costs about its bytes, not a
// document built of them: an add to a 16 MiB WPL of small entries and to
// one whose single entry is 16 MiB long stays within 64 MiB.
TEST_F(PlaylistEdit, AnEditOfTheLargestListStaysWithinItsBound)
{
    const QString small = Path(QStringLiteral("small.wpl"));
    const QString huge = Path(QStringLiteral("huge.wpl"));
    QByteArray many = "<smil><body><seq>\n";
    while (many.size() < kMaxPlaylistFileSize - 200)
        many += " <media src=\"/m/" + QByteArray::number(many.size()) + ".mp3\"/>\n";
    Put(small, many + "</seq></body></smil>\n");
    Put(huge, "<smil><body><seq>\n <media src=\"/" + QByteArray(kMaxPlaylistFileSize - 200, 'x')
                  + "\"/>\n</seq></body></smil>\n");
    for (const QString& path : {small, huge}) {
        SCOPED_TRACE(path.toStdString());
        const double rise = PeakMibOf([&] {
            return EditWplPlaylist(path, {QStringLiteral("/m/new.mp3")}, [](const QString&) { return false; })
                   == Kx::KX_OK;
        });
        ASSERT_GE(rise, 0) << "the edit failed or memory cannot be measured here";
        EXPECT_LT(rise, 64.0);
        EXPECT_TRUE(Bytes(path).endsWith("\n <media src=\"/m/new.mp3\"/>\n</seq></body></smil>\n"));
    }
}
