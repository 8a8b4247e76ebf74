// The playlist files of the media-player connector: the bytes of a new WPL
// file (checked by xmllint too), the title and path checks that keep a new
// file inside the playlist folder, numbered names, the M3U reading and
// writing, the WPL rewrite of the entries, and the playlist objects made
// without a player.
#include "KxTestTempDir.h"
#include "KxWMPIds.h"
#include "KxWMPMusicPlaylists.h"
#include "KxWMPPlaylist.h"
#include "KxWMPPlaylistFile.h"

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Kx::WMP;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

QByteArray ReadAll(const fs::path& p)
{
    QFile f(Q(p));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const fs::path& p, const QByteArray& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.constData(), bytes.size());
}

// xmllint's word on a file: true when it reads it without complaint.
bool XmllintAccepts(const fs::path& p)
{
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), Q(p)});
    return lint.waitForFinished(30000) && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

// The document as a tree: element names, attributes in name order and
// texts, without the serialiser's white space.
QString Tree(const QDomNode& node)
{
    QString out;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            const QDomElement e = child.toElement();
            QStringList attributes;
            const QDomNamedNodeMap map = e.attributes();
            for (int i = 0; i < map.count(); ++i)
                attributes << map.item(i).nodeName() + u'=' + map.item(i).nodeValue();
            attributes.sort();
            out += u'<' + e.tagName() + u' ' + attributes.join(u' ') + u'>' + Tree(e) + QStringLiteral("</>");
        } else if (child.isText() && !child.nodeValue().trimmed().isEmpty()) {
            out += child.nodeValue();
        } else if (child.isProcessingInstruction()) {
            out += QStringLiteral("<?") + child.nodeName() + u' ' + child.nodeValue() + QStringLiteral("?>");
        }
    }
    return out;
}

QString TreeOf(const QByteArray& bytes)
{
    QDomDocument doc;
    if (!doc.setContent(bytes))
        return QStringLiteral("<not well-formed>");
    return Tree(doc);
}

} // namespace

class WMPPlaylistFile : public ::testing::Test {
protected:
    void SetUp() override { m_root = fs::canonical(m_dir.Path()); }
    KxTest::TempDir m_dir;
    fs::path m_root;
};

// A new WPL file is UTF-16 little-endian with a byte-order mark, no white
// space, and the title escaped ("&" first, then "'"); xmllint reads it.
TEST_F(WMPPlaylistFile, NewWplFileHasTheExactBytesAndIsWellFormed)
{
    const char16_t expected[] =
        u"\uFEFF<?wpl version=\"1.0\"?><smil><head>"
        u"<meta name=\"Generator\" content=\"Microsoft Windows Media Player\"/>"
        u"<meta name=\"IsNetworkFeed\" content=\"0\"/><meta name=\"ItemCount\" content=\"0\"/>"
        u"<meta name=\"IsFavorite\"/><meta name=\"ContentPartnerListID\"/><meta name=\"ContentPartnerNameType\"/>"
        u"<meta name=\"ContentPartnerName\"/><meta name=\"Subtitle\"/><author/>"
        u"<title>Rock &amp; Roll&apos;s &amp;amp;</title></head><body><seq></seq></body></smil>";
    QByteArray golden;
    for (const char16_t c : std::u16string_view(expected))
        golden.append(static_cast<char>(c & 0xFF)).append(static_cast<char>(c >> 8));
    const QByteArray bytes = BuildWplDocument(QStringLiteral("Rock & Roll's &amp;"));
    EXPECT_EQ(bytes, golden);
    ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE<\0?\0", 6)));

    const fs::path file = m_root / "new.wpl";
    ASSERT_EQ(CreatePlaylistFile(Q(file), bytes), Kx::KX_OK);
    EXPECT_EQ(ReadAll(file), golden);
    if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_TRUE(XmllintAccepts(file));
}

// A title becomes a file name only when it names one entry of the folder.
TEST_F(WMPPlaylistFile, TitlesThatCannotBeOneFileNameAreRefused)
{
    const struct {
        QString title;
        bool accepted;
    } cases[] = {
        {QStringLiteral("Road Trip"), true},
        {QStringLiteral("Rock & Roll's"), true},
        {QStringLiteral("a..b"), true},
        {QStringLiteral("Café ★"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../up"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QString::fromUtf16(u"a\0b", 3), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("line\nbreak"), false},
        {QStringLiteral("<b>"), false},
        {QStringLiteral("say \"hi\""), false},
        {QString(201, u'x'), false},
        {QString(200, u'x'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckPlaylistTitle(c.title), c.accepted ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER)
            << c.title.toStdString();
    }
}

// The joined path must stay in the folder, and creating never follows or
// replaces what is at the name already (a link to a file outside among it).
TEST_F(WMPPlaylistFile, CreateStaysInTheFolderAndNeverReplacesOrFollows)
{
    const fs::path folder = m_root / "Playlists";
    const fs::path outside = m_root / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    QString path;
    EXPECT_EQ(PlaylistPathIn(Q(folder), QStringLiteral("a.wpl"), &path), Kx::KX_OK);
    EXPECT_EQ(path, Q(folder / "a.wpl"));
    for (const char* bad : {"../a.wpl", "sub/a.wpl", "..", "", "a\\b.wpl"})
        EXPECT_EQ(PlaylistPathIn(Q(folder), QString::fromUtf8(bad), &path), Kx::EKX_INVALID_PARAMETER) << bad;
    EXPECT_EQ(PlaylistPathIn(Q(m_root / "missing"), QStringLiteral("a.wpl"), &path), Kx::EKX_INVALID_FOLDER_NAME);

    // A dangling link at the name: the create fails and makes no file where
    // the link points.
    fs::create_symlink(outside / "victim.wpl", folder / "trap.wpl");
    EXPECT_EQ(CreatePlaylistFile(Q(folder / "trap.wpl"), "x"), Kx::EKX_ALREADY_EXIST);
    EXPECT_FALSE(fs::exists(outside / "victim.wpl"));
    // An existing file keeps its bytes.
    WriteAll(folder / "kept.m3u", "old\r\n");
    EXPECT_EQ(CreatePlaylistFile(Q(folder / "kept.m3u"), ""), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(ReadAll(folder / "kept.m3u"), "old\r\n");
    // The bytes are written beside the name and take it whole: neither a
    // refused nor a made playlist leaves its hidden working file behind.
    ASSERT_EQ(CreatePlaylistFile(Q(folder / "made.m3u"), "a.mp3\r\n"), Kx::KX_OK);
    EXPECT_EQ(ReadAll(folder / "made.m3u"), "a.mp3\r\n");
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    // A rename never replaces either.
    WriteAll(folder / "other.m3u", "other\r\n");
    EXPECT_EQ(RenamePlaylistFile(Q(folder / "other.m3u"), Q(folder / "kept.m3u")), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(ReadAll(folder / "kept.m3u"), "old\r\n");
    EXPECT_EQ(ReadAll(folder / "other.m3u"), "other\r\n");
    EXPECT_EQ(RenamePlaylistFile(Q(folder / "other.m3u"), Q(folder / "moved.m3u")), Kx::KX_OK);
    EXPECT_EQ(ReadAll(folder / "moved.m3u"), "other\r\n");
}

// "T(1)" .. "T(99)" with no space; a dangling link takes a number too; all
// 99 taken is a refusal.
TEST_F(WMPPlaylistFile, NumberedNamesRunFromOneToNinetyNine)
{
    const fs::path folder = m_root / "Playlists";
    fs::create_directories(folder);
    WriteAll(folder / "T.wpl", "");
    QString path;
    ASSERT_EQ(NumberedPlaylistPath(Q(folder), QStringLiteral("T"), QStringLiteral("wpl"), &path), Kx::KX_OK);
    EXPECT_EQ(path, Q(folder / "T(1).wpl"));
    WriteAll(folder / "T(1).wpl", "");
    fs::create_symlink(m_root / "nowhere", folder / "T(2).wpl");
    ASSERT_EQ(NumberedPlaylistPath(Q(folder), QStringLiteral("T"), QStringLiteral("wpl"), &path), Kx::KX_OK);
    EXPECT_EQ(path, Q(folder / "T(3).wpl"));
    for (int n = 3; n <= 99; ++n)
        WriteAll(folder / ("T(" + std::to_string(n) + ").wpl"), "");
    EXPECT_EQ(NumberedPlaylistPath(Q(folder), QStringLiteral("T"), QStringLiteral("wpl"), &path), Kx::EKX_ALREADY_EXIST);
}

// Comments and empty lines are skipped, CR LF line ends read, "../" climbs
// from the playlist's folder, a bare name is joined to it, and a drive with
// backslashes stays exactly as written. A missing file has no entries.
TEST_F(WMPPlaylistFile, M3uEntriesAreReadAndResolvedAgainstThePlaylist)
{
    const fs::path lists = m_root / "music" / "lists";
    fs::create_directories(lists);
    WriteAll(lists / "mix.m3u", "#EXTM3U\r\n#comment\r\n\r\n../x.mp3\r\nbare.mp3\nC:\\Music\\y.mp3\r\n"
                                "/abs/z.mp3\r\nsub/w.mp3");
    QStringList entries;
    ASSERT_EQ(ReadM3uEntries(Q(lists / "mix.m3u"), &entries), Kx::KX_OK);
    EXPECT_EQ(entries, (QStringList{Q(m_root / "music" / "x.mp3"), Q(lists / "bare.mp3"),
                                    QStringLiteral("C:\\Music\\y.mp3"), QStringLiteral("/abs/z.mp3"),
                                    QStringLiteral("sub/w.mp3")}));
    entries.clear();
    EXPECT_EQ(ReadM3uEntries(Q(lists / "gone.m3u"), &entries), Kx::KX_OK);
    EXPECT_TRUE(entries.isEmpty());
}

// Each entry is followed by CR LF; an entry holding CR or LF is refused and
// the file keeps its old entries.
TEST_F(WMPPlaylistFile, M3uWriteRefusesLineBreaksInsideAnEntry)
{
    const fs::path file = m_root / "a.m3u";
    WriteAll(file, "/old.mp3\r\n");
    ASSERT_EQ(WriteM3uEntries(Q(file), {QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b é.mp3")}), Kx::KX_OK);
    EXPECT_EQ(ReadAll(file), QByteArray("/m/a.mp3\r\n/m/b \xC3\xA9.mp3\r\n"));
    for (const char* bad : {"/m/x.mp3\r/etc/passwd", "/m/x.mp3\n#EXTINF", "\r"}) {
        EXPECT_EQ(WriteM3uEntries(Q(file), {QStringLiteral("/m/ok.mp3"), QString::fromUtf8(bad)}),
                  Kx::EKX_INVALID_PARAMETER)
            << bad;
    }
    EXPECT_EQ(ReadAll(file), QByteArray("/m/a.mp3\r\n/m/b \xC3\xA9.mp3\r\n"));
    ASSERT_EQ(WriteM3uEntries(Q(file), {}), Kx::KX_OK);
    EXPECT_EQ(ReadAll(file), QByteArray());
}

// Two entries into a new WPL file: the head and title stay, "ItemCount" is
// 2 (the entries written: an empty one is not) and the seq holds exactly the two media elements (compared as trees);
// xmllint reads the result. A file that is not well-formed is refused and
// left as it was; a missing file is not made.
TEST_F(WMPPlaylistFile, WplRewriteSetsTheEntriesAndTheCountOnly)
{
    const fs::path file = m_root / "Mix.wpl";
    ASSERT_EQ(CreatePlaylistFile(Q(file), BuildWplDocument(QStringLiteral("Mix & Match"))), Kx::KX_OK);
    ASSERT_EQ(WriteWplEntries(Q(file), {QStringLiteral("/m/a.mp3"), QStringLiteral("/m/Tom & \"Jerry\".mp3")}),
              Kx::KX_OK);
    const QByteArray expected =
        "<?wpl version=\"1.0\"?><smil><head>"
        "<meta name=\"Generator\" content=\"Microsoft Windows Media Player\"/>"
        "<meta name=\"IsNetworkFeed\" content=\"0\"/><meta name=\"ItemCount\" content=\"2\"/>"
        "<meta name=\"IsFavorite\"/><meta name=\"ContentPartnerListID\"/><meta name=\"ContentPartnerNameType\"/>"
        "<meta name=\"ContentPartnerName\"/><meta name=\"Subtitle\"/><author/><title>Mix &amp; Match</title></head>"
        "<body><seq><media src=\"/m/a.mp3\"/><media src=\"/m/Tom &amp; &quot;Jerry&quot;.mp3\"/></seq></body></smil>";
    const QByteArray written = ReadAll(file);
    ASSERT_NE(TreeOf(expected), QStringLiteral("<not well-formed>"));
    EXPECT_EQ(TreeOf(written), TreeOf(expected));
    if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
        EXPECT_TRUE(XmllintAccepts(file));
    }

    // Written again with one entry and an empty one: the old two are gone,
    // and the count says what the file holds, not what was asked.
    ASSERT_EQ(WriteWplEntries(Q(file), {QStringLiteral("/m/c.mp3"), QString()}), Kx::KX_OK);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(ReadAll(file)));
    EXPECT_EQ(doc.elementsByTagName(QStringLiteral("media")).count(), 1);
    QString count = QStringLiteral("<none>");
    const QDomNodeList metas = doc.elementsByTagName(QStringLiteral("meta"));
    for (int i = 0; i < metas.count(); ++i) {
        if (metas.item(i).toElement().attribute(QStringLiteral("name")) == u"ItemCount")
            count = metas.item(i).toElement().attribute(QStringLiteral("content"));
    }
    EXPECT_EQ(count, QStringLiteral("1"));

    const fs::path broken = m_root / "broken.wpl";
    WriteAll(broken, "<smil><head><seq>");
    EXPECT_EQ(WriteWplEntries(Q(broken), {QStringLiteral("/m/a.mp3")}), Kx::EKX_FAILED);
    EXPECT_EQ(ReadAll(broken), "<smil><head><seq>");
    EXPECT_EQ(WriteWplEntries(Q(m_root / "absent.wpl"), {QStringLiteral("/m/a.mp3")}), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(m_root / "absent.wpl"));
    EXPECT_EQ(WriteWplEntries(Q(file), {QString::fromUtf16(u"/m/\u0001.mp3")}), Kx::EKX_INVALID_PARAMETER);
}

TEST_F(WMPPlaylistFile, SmartPlaylistsAreTheDocumentsWithASmartPlaylistElement)
{
    const struct {
        QByteArray bytes;
        bool smart;
    } cases[] = {
        {"<smil><head/><body><seq><smartPlaylist version=\"2\"/></seq></body></smil>", true},
        {"<smil><body><seq><media src=\"a.mp3\"/></seq></body></smil>", false},
        {"<smil><body><smartPlaylist>", false}, // not well-formed
        {"<smil><smartplaylist/></smil>", false}, // the name's case counts
        {BuildWplDocument(QStringLiteral("x")), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSmartPlaylistDocument(c.bytes), c.smart) << c.bytes.toStdString();
}

// Objects made while the storage had no player answer EKX_INVALID_POINTER
// and touch no file.
TEST_F(WMPPlaylistFile, WithoutAPlayerNothingIsReadOrWritten)
{
    const fs::path file = m_root / "a.m3u";
    WriteAll(file, "/m/a.mp3\r\n");
    CKxPtr<CKxWMPMusicPlaylists> library(new CKxWMPMusicPlaylists());
    EXPECT_EQ(library->LoadChildren(0, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(library->WriteWmpPlaylist(Q(m_root / "new.wpl"), kWplPlaylistFormatId, QStringLiteral("new")),
              Kx::EKX_INVALID_POINTER);
    EXPECT_FALSE(fs::exists(m_root / "new.wpl"));

    CKxPtr<CKxWMPPlaylist> playlist(new CKxWMPPlaylist());
    ASSERT_EQ(playlist->SetFormat(kM3uPlaylistFormatId), Kx::KX_OK);
    QStringList entries;
    QString name;
    EXPECT_EQ(playlist->ReadPlaylistEntries(Q(file), &entries), Kx::EKX_INVALID_POINTER);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(playlist->WritePlaylistEntries(Q(file), {}), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(playlist->GetPlaylistMediaName(Q(file), &name), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(ReadAll(file), "/m/a.mp3\r\n");
}
