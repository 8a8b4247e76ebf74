// The library file reader: location, media kind, persistent-id and number
// rules, the tracks and playlists of a plistutil-made library and of public
// sample libraries, and the documents it refuses.
#include "KxTestTempDir.h"
#include "KxToolOutput.h"
#include "ITunesTestPrint.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"

#include <QFile>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace Kx::ITunes;
using Kx::Guid;
using namespace Qt::Literals::StringLiterals;

namespace {

QString Fixture(const char* name) { return QStringLiteral(KX_ITUNES_FIXTURES "/") + QString::fromUtf8(name); }

LibraryDocument Load(const QString& path)
{
    LibraryDocument doc;
    EXPECT_EQ(OpenLibraryFileAt(path, &doc), Kx::KX_OK) << path.toStdString();
    return doc;
}

} // namespace

TEST(ITunesReader, LocationsDecodeToPosixPaths)
{
    const struct {
        const char16_t* location;
        const char16_t* path;
    } kCases[] = {
        {u"file://localhost/home/ann/My%20Song.mp3", u"/home/ann/My Song.mp3"},
        {u"file://localhost/D:/Users/A/Music/My%20Song.mp3", u"/D:/Users/A/Music/My Song.mp3"},
        {u"file:///home/ann/a.mp3", u"/home/ann/a.mp3"},
        // Only this case of the prefix is stripped; the rest stays a URL.
        {u"FILE://LOCALHOST/D:/a.mp3", u"FILE://LOCALHOST/D:/a.mp3"},
        // Every later occurrence goes, in any case.
        {u"file://localhost/x/file://localhost/y.mp3", u"/x/y.mp3"},
        {u"file://localhost/x/FILE://LOCALHOST/y.mp3", u"/x/y.mp3"},
        {u"file://localhost/Caf%C3%A9.mp3", u"/Caf\u00e9.mp3"},
        // Characters outside Latin-1 written as they are survive.
        {u"file://localhost/\u65e5\u672c.mp3", u"/\u65e5\u672c.mp3"},
        // A bad escape is kept; bytes that are no UTF-8 become U+FFFD.
        {u"file://localhost/100%.mp3", u"/100%.mp3"},
        {u"file://localhost/%FF.mp3", u"/\ufffd.mp3"},
        // "\" is never rewritten; another scheme is only percent-decoded.
        {u"file://localhost/a\\b.mp3", u"/a\\b.mp3"},
        {u"http://host/a%20b.mp3", u"http://host/a b.mp3"},
        {u"", u""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(DecodeLocation(QString::fromUtf16(c.location)), QString::fromUtf16(c.path))
            << QString::fromUtf16(c.location).toStdString();
    // The music folder is decoded the same way, fully, and ends in "/".
    EXPECT_EQ(DecodeMusicFolder(u"file://localhost/home/ann/iTunes%20Media/Caf%C3%A9"_s),
              u"/home/ann/iTunes Media/Caf\u00e9/"_s);
    EXPECT_EQ(DecodeMusicFolder(u"file://localhost/home/"_s), u"/home/"_s);
}

TEST(ITunesReader, MediaKindByExtension)
{
    const struct {
        const char* path;
        Guid hint;
        Guid kind;
    } kCases[] = {
        {"/a/b.mp3", Guid(), kAudioMediaClassId},   {"/a/b.MP3", Guid(), kAudioMediaClassId},
        {"/a/b.Mp4", Guid(), kVideoMediaClassId},   {"/a/b.dvr-ms", Guid(), kVideoMediaClassId},
        {"/a/b.wma", Guid(), kAudioMediaClassId},   {"/a/b.flac", Guid(), Guid()},
        {"/a/b.ogg", Guid(), Guid()},               {"/a/b", Guid(), Guid()},
        {"/a.d/b", Guid(), Guid()},                 {"/a/b.", Guid(), Guid()},
        {"/a/b.mp3", kVideoMediaClassId, Guid()},   {"/a/b.m4v", kAudioMediaClassId, Guid()},
        {"/a/b.m4v", kVideoMediaClassId, kVideoMediaClassId},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(MediaKindOf(ExtensionOf(QString::fromUtf8(c.path)), c.hint), c.kind) << c.path;
}

TEST(ITunesReader, PersistentIdValueAndKeyText)
{
    const struct {
        const char* id;
        const char* key;
    } kCases[] = {
        {"0000000000000001", "{00000000-0000-0000-0100-000000000000}"},
        {"ABCDEF0123456789", "{01efcdab-ffff-ffff-8967-452300000000}"},
        {"80000000FFFFFFFF", "{00000080-ffff-ffff-ffff-ffffffffffff}"},
        {"7FFFFFFF00000000", "{ffffff7f-0000-0000-0000-000000000000}"},
        // A half that is no number reads 0; a short text has a short half.
        {"XYZ0000000000002", "{00000000-0000-0000-0200-000000000000}"},
        {"12", "{12000000-0000-0000-0000-000000000000}"},
        {"", "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(PersistentIdKey(PersistentIdValue(QString::fromUtf8(c.id))).toStdString(), c.key) << c.id;
}

TEST(ITunesReader, NumbersFitTheirWidthOrReadZero)
{
    const struct {
        const char* text;
        int bits;
        uint64_t value;
    } kCases[] = {
        {"3", 16, 3},           {"65535", 16, 65535}, {"70000", 16, 0}, {"-5", 16, 0},
        {"+5", 16, 0},          {" 5", 16, 0},        {"", 32, 0},      {"12a", 32, 0},
        {"4294967295", 32, 4294967295u},              {"4294967296", 32, 0},
        {"18446744073709551615", 64, UINT64_MAX},     {"18446744073709551616", 64, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(ParseNumber(QString::fromUtf8(c.text), c.bits), c.value) << c.text << "/" << c.bits;
}

TEST(ITunesReader, VersionsFrom77Pass)
{
    const struct {
        const char* version;
        bool passes;
    } kCases[] = {
        {"7.7", true}, {"7.10", true}, {"8", true},     {"10.1", true},   {"7.7.1", true}, {"12.9.5.5", true},
        {"7.6", false}, {"6.9", false}, {"", false},   {"abc", false},   {"7", false},     {"7.", false},
        {".8", false},  {"7.x", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(VersionSupported(QString::fromUtf8(c.version)), c.passes) << c.version;
}

TEST(ITunesReader, ReadsTheTracksAndPlaylistsOfALibrary)
{
    const LibraryDocument doc = Load(Fixture("library.xml"));
    EXPECT_EQ(ReadApplicationVersion(doc), u"9.2.1"_s);
    EXPECT_EQ(DecodeMusicFolder(ReadMusicFolderText(doc)), u"/home/ann/Music/iTunes/iTunes Media/Caf\u00e9/"_s);

    LibraryContent content;
    ReadLibraryContent(doc, &content);
    // Tracks without a location, with one that names no absolute path (the
    // upper-case prefix stays a URL) or of an unknown kind are left out.
    std::vector<std::pair<QString, Guid>> kept;
    for (const auto& t : content.tracks)
        kept.emplace_back(t.path, t.kind);
    const std::vector<std::pair<QString, Guid>> expected{
        {u"/home/ann/Music/Caf\u00e9 Song.mp3"_s, kAudioMediaClassId},
        {u"/home/ann/Music/lower.MP3"_s, kAudioMediaClassId},
        {u"/x/y.mp3"_s, kAudioMediaClassId},
        {u"/home/ann/Movies/clip.Mp4"_s, kVideoMediaClassId},
    };
    EXPECT_EQ(kept, expected);

    const Track& first = content.tracks[0].track;
    EXPECT_EQ(first.name, u"Caf\u00e9 Song"_s);
    EXPECT_EQ(first.artist, u"Ann & Bob"_s);
    EXPECT_EQ(first.albumArtist, u"Ann"_s);
    EXPECT_EQ(first.composer, u"Bob"_s);
    EXPECT_EQ(first.album, u"First"_s);
    EXPECT_EQ(first.genre, u"Jazz"_s);
    EXPECT_EQ(first.comments, u"first take"_s);
    EXPECT_EQ(ParseNumber(first.totalTime, 64), 219173u);
    EXPECT_EQ(ParseNumber(first.trackNumber, 16), 3u);
    EXPECT_EQ(ParseNumber(first.year, 16), 1977u);
    EXPECT_EQ(ParseNumber(first.bitRate, 32), 128u);
    EXPECT_EQ(ParseNumber(first.sampleRate, 32), 44100u);

    // Keys match whatever their case; a number too wide reads 0; absent
    // keys are told apart from empty ones.
    const Track& lower = content.tracks[1].track;
    EXPECT_EQ(lower.name, u"Lower Keys"_s);
    EXPECT_EQ(ParseNumber(lower.totalTime, 64), 1000u);
    EXPECT_TRUE(lower.has & Track::kTrackNumber);
    EXPECT_EQ(ParseNumber(lower.trackNumber, 16), 0u);
    EXPECT_EQ(ParseNumber(lower.year, 16), 0u);
    EXPECT_FALSE(lower.has & Track::kBitRate);

    // Every track with an id maps to its path, the skipped ones too.
    EXPECT_EQ(content.pathById.size(), 8);
    EXPECT_EQ(content.pathById.value(u"103"_s), QString());

    EXPECT_EQ(content.libraryName, u"Ann's Library"_s);
    ASSERT_EQ(content.playlists.size(), 2u);
    const Playlist& mix = content.playlists[0];
    EXPECT_EQ(mix.name, u"Mix"_s);
    EXPECT_FALSE(mix.master || mix.smart || mix.distinguished);
    EXPECT_EQ(PersistentIdKey(PersistentIdValue(mix.persistentId)), u"{00000000-0000-0000-0100-000000000000}"_s);
    // A member whose track is unknown is left out.
    EXPECT_EQ(PlaylistMemberPaths(content, mix),
              (QStringList{u"/home/ann/Movies/clip.Mp4"_s, u"/home/ann/Music/Caf\u00e9 Song.mp3"_s}));
    const Playlist& recent = content.playlists[1];
    EXPECT_TRUE(recent.smart && recent.distinguished);
    EXPECT_TRUE(recent.trackIds.isEmpty());
}

// A track names a file only through a location that decodes to an absolute
// path; one that decodes to a relative path or holds a NUL names none, so a
// playlist member of it has no path either.
TEST(ITunesReader, OnlyAbsoluteLocationsNameFiles)
{
    const struct {
        const char* location;
        const char16_t* path; // empty: the track is left out
    } kCases[] = {
        {"file://localhost/music/a.mp3", u"/music/a.mp3"},
        {"file:///music/b%2Fc.mp3", u"/music/b/c.mp3"},
        // Absolute still, and cleaned: one file is one path however spelled.
        {"file://localhost/music/..%2F..%2Fd.mp3", u"/d.mp3"},
        {"file://localhost/home/../../etc/x.mp3", u"/etc/x.mp3"},
        {"file:///music//sub/./e.mp3", u"/music/sub/e.mp3"},
        {"file://localhost/etc/shadow%00.mp3", u""},
        {"%2Fetc%2Fshadow%00.mp3", u""},
        {"..%2F..%2Fsecret.mp3", u""},
        {"music/e.mp3", u""},
        {"FILE://LOCALHOST/D:/f.mp3", u""},
        {"C:%5Cmusic%5Cg.mp3", u""},
    };
    QByteArray xml = "<plist version=\"1.0\"><dict><key>Tracks</key><dict>";
    int id = 0;
    for (const auto& c : kCases) {
        ++id;
        xml += "<key>" + QByteArray::number(id) + "</key><dict><key>Track ID</key><integer>" + QByteArray::number(id)
               + "</integer><key>Location</key><string>" + c.location + "</string></dict>";
    }
    xml += "</dict></dict></plist>";
    LibraryDocument doc;
    ASSERT_EQ(ParseLibraryBytes(xml, &doc), Kx::KX_OK);
    LibraryContent content;
    ReadLibraryContent(doc, &content);
    QStringList kept;
    for (const auto& t : content.tracks)
        kept.append(t.path);
    QStringList expected;
    id = 0;
    for (const auto& c : kCases) {
        ++id;
        const QString path = QString::fromUtf16(c.path);
        if (!path.isEmpty())
            expected.append(path);
        EXPECT_EQ(content.pathById.value(QString::number(id)), path) << c.location;
    }
    EXPECT_EQ(kept, expected);
}

// Public sample libraries of an older iTunes read as well; their version is
// too old for the storage. The two tracks of the second are web streams
// ("http://..."), which name no file.
TEST(ITunesReader, ReadsPublicSampleLibraries)
{
    const struct {
        const char* file;
        const char* version;
        size_t tracks;
        size_t playlists;
    } kCases[] = {{"sample-test01.plist", "4.6", 1, 1}, {"sample-test02.plist", "4.0", 0, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const LibraryDocument doc = Load(Fixture(c.file));
        EXPECT_EQ(ReadApplicationVersion(doc).toStdString(), c.version);
        EXPECT_FALSE(VersionSupported(ReadApplicationVersion(doc)));
        LibraryContent content;
        ReadLibraryContent(doc, &content);
        EXPECT_EQ(content.tracks.size(), c.tracks);
        EXPECT_EQ(content.playlists.size(), c.playlists);
    }
    LibraryContent content;
    ReadLibraryContent(Load(Fixture("sample-test01.plist")), &content);
    ASSERT_EQ(content.tracks.size(), 1u);
    EXPECT_EQ(content.tracks[0].path,
              u"/Users/niel/Music/iTunes/iTunes Music/Count Basie & His Orchestra/Prime Time/03 Sweet Georgia Brown.m4p"_s);
    EXPECT_EQ(PlaylistMemberPaths(content, content.playlists[0]), QStringList{content.tracks[0].path});
}

TEST(ITunesReader, RefusesDeclaredEntitiesDeepNestingAndBrokenXml)
{
    const QByteArray body = "<plist version=\"1.0\"><dict><key>Application Version</key><string>9.0</string></dict></plist>";
    const struct {
        QByteArray bytes;
        Kx::Result result;
    } kCases[] = {
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://127.0.0.1:1/x.dtd\">\n" + body,
         Kx::KX_OK},
        {"<!DOCTYPE plist [<!ENTITY e \"x\">]>" + body, Kx::EKX_NOT_SUPPORTED_FORMAT},
        {"<!DOCTYPE plist SYSTEM \"a\" [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + body,
         Kx::EKX_NOT_SUPPORTED_FORMAT},
        {"<!DOCTYPE plist [<!ELEMENT plist ANY>]>" + body, Kx::EKX_NOT_SUPPORTED_FORMAT},
        {"<!DOCTYPE plist SYSTEM \"a[b].dtd\">" + body, Kx::KX_OK},
        {QByteArray("<plist>").repeated(kMaxLibraryDepth + 1), Kx::EKX_FAILED},
        {body.left(body.size() - 3), Kx::EKX_FAILED},
        {"<plist>&undefined;</plist>", Kx::EKX_FAILED},
        {"", Kx::EKX_FAILED},
    };
    for (const auto& c : kCases) {
        LibraryDocument doc;
        EXPECT_EQ(ParseLibraryBytes(c.bytes, &doc), c.result) << c.bytes.left(120).toStdString();
        if (c.result == Kx::KX_OK) {
            EXPECT_EQ(ReadApplicationVersion(doc), u"9.0"_s);
        }
    }
}

// A single text longer than the bound is cut before the document is built,
// at a character and reference boundary, and what follows it is read as
// before; markup that long is refused, as is such a text in UTF-16.
TEST(ITunesReader, LongTextsAreCutBeforeTheDocumentIsBuilt)
{
    // `after` follows the library's dict, where a node changes no pairs.
    const auto library = [](const QByteArray& name, const QByteArray& after) {
        return "<plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict>"
               "<key>Track ID</key><integer>1</integer><key>Name</key>" + name +
               "<key>Location</key><string>file://localhost/m/a.mp3</string></dict></dict></dict>" + after + "</plist>";
    };
    // Text whose cut at the bound would fall inside a two-byte character or
    // a reference, in every position.
    const QByteArray e = "\xc3\xa9";
    const QByteArray longText = e.repeated(kMaxLibraryText); // twice the bound
    const QByteArray straddling = QByteArray("x").repeated(kMaxLibraryText - 3) + "&amp;" + longText;
    // A character reference may have any number of leading zeros.
    const QByteArray longReference =
        QByteArray("x").repeated(kMaxLibraryText - 30) + " &#" + QByteArray("0").repeated(40) + "65;" + longText;
    const struct {
        const char* what;
        QByteArray name, after;
        QString nameStart; // what the kept name starts with
    } kCases[] = {
        {"text", "<string>" + longText + "</string>", "", u"\u00e9\u00e9"_s},
        {"odd start", "<string>a" + longText + "</string>", "", u"a\u00e9"_s},
        {"reference at the cut", "<string>" + straddling + "</string>", "", u"xxx"_s},
        {"long reference at the cut", "<string>" + longReference + "</string>", "", u"xxx"_s},
        {"CDATA", "<string><![CDATA[" + longText + "]]></string>", "", u"\u00e9\u00e9"_s},
        {"comment", "<string>n</string>", "<!--" + QByteArray("c-").repeated(kMaxLibraryText) + "c-->", u"n"_s},
    };
    for (const auto& c : kCases) {
        LibraryDocument doc;
        ASSERT_EQ(ParseLibraryBytes(library(c.name, c.after), &doc), Kx::KX_OK) << c.what;
        LibraryContent content;
        ReadLibraryContent(doc, &content);
        ASSERT_EQ(content.tracks.size(), 1u) << c.what;
        const QString& name = content.tracks[0].track.name;
        EXPECT_TRUE(name.startsWith(c.nameStart)) << c.what;
        EXPECT_LE(name.toUtf8().size(), kMaxLibraryText) << c.what;
        if (c.after.isEmpty()) {
            EXPECT_GT(name.toUtf8().size(), kMaxLibraryText - 64) << c.what;
        }
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter) || name.contains(u'&')) << c.what;
        EXPECT_EQ(content.tracks[0].path, u"/m/a.mp3"_s) << c.what;
    }

    const QByteArray longAttribute = "<string x=\"" + QByteArray("a").repeated(kMaxLibraryText) + "\">n</string>";
    const QByteArray longInstruction = "<string>n</string><?pi " + QByteArray("a").repeated(kMaxLibraryText) + "?>";
    for (const QByteArray& bytes : {library(longAttribute, ""), library("<string>n</string>", longInstruction)}) {
        LibraryDocument doc;
        EXPECT_EQ(ParseLibraryBytes(bytes, &doc), Kx::EKX_OUT_OF_RANGE);
    }
    const QString utf16 = QString::fromUtf8(library("<string>ab" + longText + "</string>", ""));
    LibraryDocument doc;
    EXPECT_EQ(ParseLibraryBytes(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(utf16.utf16()),
                                                                     utf16.size() * 2),
                                &doc),
              Kx::EKX_OUT_OF_RANGE);
}

// The nesting bound counts elements only: markup inside comments, CDATA,
// processing instructions and quoted attribute values neither opens nor
// closes one, in UTF-8 as in UTF-16.
TEST(ITunesReader, NestingBoundCountsElementsOnly)
{
    // Elements nested `levels` deep: elements written by `open`, `filler`
    // inside the innermost, then a dict with its key (two levels).
    const auto nested = [](int levels, const QByteArray& open, const QByteArray& filler) {
        return open.repeated(levels - 2) + filler.repeated(levels)
               + "<dict><key>Application Version</key><string>9.0</string></dict>"
               + QByteArray("</a>").repeated(levels - 2);
    };
    const QByteArray hidden = "<!-- </a></a> --><![CDATA[</a><b>]]><?pi </a> ?><b/><b x='/'/><b x=\">\"></b>";
    const struct {
        QByteArray bytes;
        Kx::Result result;
    } kCases[] = {
        {nested(kMaxLibraryDepth, "<a>", hidden), Kx::KX_OK},
        {nested(kMaxLibraryDepth, "<a x=\"/&gt;\" y='>/'>", hidden), Kx::KX_OK},
        {nested(kMaxLibraryDepth + 1, "<a>", hidden), Kx::EKX_FAILED},
        {nested(kMaxLibraryDepth + 1, "<a x=\"/>\" y='/>'>", ""), Kx::EKX_FAILED},
        {nested(kMaxLibraryDepth + 1, "<a><!--<b/>-->", "<![CDATA[</a>]]>"), Kx::EKX_FAILED},
    };
    for (const auto& c : kCases) {
        for (const bool utf16 : {false, true}) {
            const QString text = QString::fromUtf8(c.bytes);
            const QByteArray bytes = utf16 ? QByteArray("\xff\xfe")
                                                 + QByteArray(reinterpret_cast<const char*>(text.utf16()),
                                                              text.size() * 2)
                                           : c.bytes;
            LibraryDocument doc;
            const Kx::Result r = ParseLibraryBytes(bytes, &doc);
            EXPECT_EQ(r, c.result) << (utf16 ? "UTF-16 " : "UTF-8 ") << c.bytes.left(160).toStdString();
        }
    }
}

TEST(ITunesReader, OpeningWaitsBySchedule)
{
    KxTest::TempDir dir;
    const QString path = QString::fromStdString((dir.Path() / "iTunes Music Library.xml").string());
    std::vector<int> waits;
    int busyUntil = 0;
    SetLibraryOpenSchedule({5, std::chrono::milliseconds(500),
                            [&](std::chrono::milliseconds pause) { waits.push_back(static_cast<int>(pause.count())); },
                            [&](int attempt) { return attempt <= busyUntil; }});
    LibraryDocument doc;
    // Missing for the whole wait: four waits, then the failure.
    EXPECT_EQ(OpenLibraryFileAt(path, &doc), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(waits, (std::vector<int>{500, 500, 500, 500}));

    QFile::copy(Fixture("library.xml"), path);
    // Held for the whole wait (the open fails on every attempt).
    busyUntil = 5;
    waits.clear();
    EXPECT_EQ(OpenLibraryFileAt(path, &doc), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(waits.size(), 4u);
    // Released within the wait: read on the fourth attempt.
    busyUntil = 3;
    waits.clear();
    EXPECT_EQ(OpenLibraryFileAt(path, &doc), Kx::KX_OK);
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(ReadApplicationVersion(doc), u"9.2.1"_s);

    // Larger than the cap (a sparse file): refused before it is read.
    busyUntil = 0;
    QFile big(path);
    ASSERT_TRUE(big.resize(kMaxLibraryFileSize + 1));
    EXPECT_EQ(OpenLibraryFileAt(path, &doc), Kx::EKX_OUT_OF_RANGE);
    // A folder at the name is no library, and is not waited for.
    waits.clear();
    EXPECT_EQ(OpenLibraryFileAt(QString::fromStdString(dir.Path().string()), &doc), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_TRUE(waits.empty());
    SetLibraryOpenSchedule({});
}

// What the streaming reader keeps of a library is what Python's plistlib
// reads of it: every track dict of "Tracks" (its id, name and location)
// and every playlist of "Playlists" (name, persistent id, master mark and
// member ids), in file order; on the plistutil-made fixture and on a
// library written here with a prolog, a DOCTYPE, comments outside the
// dicts, CDATA, references, non-ASCII text, empty values and keys iTunes
// writes that the reader skips.
TEST(ITunesReader, ReadsWhatPlistlibReads)
{
    KxTest::TempDir dir;
    const std::string made = (dir.Path() / "made.xml").string();
    {
        std::ofstream out(made, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written by hand -->\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Application Version</key><string>10.1</string>\n"
               "\t<key>Tracks</key>\n\t<dict>\n";
        for (int i = 1; i <= 40; ++i) {
            const std::string id = std::to_string(i);
            out << "\t\t<key>" << id << "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" << id
                << "</integer>\n\t\t\t<key>Size</key><integer>" << 1000 + i << "</integer>\n";
            if (i % 5 != 0)
                out << "\t\t\t<key>Name</key><string>"
                    << (i % 3 == 0 ? "<![CDATA[Caf\xc3\xa9 & <B>]]>" : "Song &amp; &lt;" + id + "&gt; &#233;")
                    << "</string>\n";
            out << "\t\t\t<key>Artwork Count</key><integer>1</integer>\n";
            if (i % 7 != 0)
                out << "\t\t\t<key>Location</key><string>file://localhost/m/%C3%A9/" << id << ".mp3</string>\n";
            else
                out << "\t\t\t<key>Location</key><string/>\n";
            out << "\t\t</dict>\n";
        }
        out << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n"
               "\t\t<dict><key>Name</key><string>Library</string><key>Master</key><true/>"
               "<key>Playlist Persistent ID</key><string>0123456789ABCDEF</string></dict>\n";
        for (int p = 0; p < 4; ++p) {
            out << "\t\t<dict>\n\t\t\t<key>Name</key><string>List \xe2\x99\xab " << p
                << "</string>\n\t\t\t<key>Playlist Persistent ID</key><string>FEDCBA987654321" << p
                << "</string>\n\t\t\t<key>All Items</key><true/>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (int k = 0; k < 3 + p; ++k)
                out << "\t\t\t\t<dict><key>Track ID</key><integer>" << (p * 11 + k * 3) % 40 + 1
                    << "</integer></dict>\n";
            out << "\t\t\t</array>\n\t\t</dict>\n";
        }
        out << "\t</array>\n\t<key>Music Folder</key><string>file://localhost/m/</string>\n</dict>\n</plist>\n"
               "<!-- the end -->\n";
    }
    // Keys of a track are matched ignoring case, the last of a key counting.
    const char* script =
        "import plistlib,sys\n"
        "d=plistlib.load(open(sys.argv[1],'rb'))\n"
        "def g(t,k):\n"
        "  v=''\n"
        "  for kk,vv in t.items():\n"
        "    if kk.lower()==k.lower(): v=vv\n"
        "  return v\n"
        "print('V|'+d.get('Application Version',''))\n"
        "for t in d.get('Tracks',{}).values():\n"
        "  print('T|%s|%s|%s'%(g(t,'Track ID'),g(t,'Name'),g(t,'Location')))\n"
        "for p in d.get('Playlists',[]):\n"
        "  print('P|%s|%s|%d|%s'%(p.get('Name',''),p.get('Playlist Persistent ID',''),int(p.get('Master',False)),"
        "','.join(str(i['Track ID']) for i in p.get('Playlist Items',[]))))\n";
    const std::string scriptPath = (dir.Path() / "read.py").string();
    std::ofstream(scriptPath) << script;
    for (const std::string& file : {QString(Fixture("library.xml")).toStdString(), made}) {
        SCOPED_TRACE(file);
        const std::string expected = KxTest::ToolOutput("python3 '" + scriptPath + "' '" + file + "'");
        ASSERT_NE(expected.find("T|"), std::string::npos) << expected;
        LibraryDocument doc;
        ASSERT_EQ(OpenLibraryFileAt(QString::fromStdString(file), &doc), Kx::KX_OK);
        std::ostringstream read;
        read << "V|" << ReadApplicationVersion(doc).toStdString() << "\n";
        ForEachTrack(doc, [&](const Track& t) {
            read << "T|" << t.trackId.toStdString() << "|" << t.name.toStdString() << "|" << t.location.toStdString()
                 << "\n";
        });
        ForEachPlaylist(doc, [&](const Playlist& p) {
            read << "P|" << p.name.toStdString() << "|" << p.persistentId.toStdString() << "|" << int(p.master) << "|"
                 << p.trackIds.join(u',').toStdString() << "\n";
        });
        EXPECT_EQ(read.str(), expected);
    }
}
