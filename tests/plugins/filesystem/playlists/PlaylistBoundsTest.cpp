// What reading a playlist costs stays bounded: the readers stream the file
// and stop at the entry limit, the ZPL head reader at the end of the head,
// and a document is built in memory only for a rewrite and only up to a
// node limit. The streamed readers must read what the document model reads.
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"
#include "KxZplFile.h"
#include "PlaylistTestSupport.h"

#include <QStringEncoder>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

// The readers as the document model answers them, each step as the file
// formats describe it; the streamed readers must agree on every document.
QStringList DomWplSources(const QByteArray& bytes)
{
    QDomDocument doc;
    if (!doc.setContent(bytes, false))
        return {QStringLiteral("<not well-formed>")};
    QStringList out;
    const QDomElement seq =
        doc.documentElement().firstChildElement(QStringLiteral("body")).firstChildElement(QStringLiteral("seq"));
    for (QDomElement m = seq.firstChildElement(); !m.isNull(); m = m.nextSiblingElement()) {
        if (m.tagName() == u"media" && m.hasAttribute(QStringLiteral("src")))
            out << m.attribute(QStringLiteral("src"));
    }
    return out;
}

QString DomFirstText(const QDomElement& e)
{
    return e.firstChild().isText() ? e.firstChild().toText().data() : QString();
}

QStringList DomZplHead(const QByteArray& bytes)
{
    QDomDocument doc;
    if (!doc.setContent(bytes, false))
        return {QStringLiteral("<not well-formed>")};
    QString guid, title, duration;
    bool smart = false;
    const QDomElement head = doc.documentElement().firstChildElement(QStringLiteral("head"));
    for (QDomElement e = head.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == u"guid") {
            guid = DomFirstText(e);
        } else if (e.tagName() == u"title") {
            title = DomFirstText(e);
        } else if (e.tagName() == u"meta") {
            const QString name = e.attribute(QStringLiteral("name"));
            const QString content = e.attribute(QStringLiteral("content"));
            if (name == u"totalDuration")
                duration = content;
            else if (content == u"totalDuration")
                duration = name;
        } else if (e.tagName() == u"playlistRules") {
            smart = true;
        }
    }
    return {ZplGuidText(ZplGuidFromText(guid)), title, duration, smart ? QStringLiteral("smart") : QString()};
}

QStringList DomZplEntries(const QByteArray& bytes)
{
    QDomDocument doc;
    if (!doc.setContent(bytes, false))
        return {QStringLiteral("<not well-formed>")};
    const QDomElement body = doc.documentElement().firstChild().nextSiblingElement();
    if (body.tagName() != u"body")
        return {};
    QStringList out;
    for (QDomElement m = body.firstChild().firstChildElement(); !m.isNull(); m = m.nextSiblingElement()) {
        QStringList sources;
        const QDomNamedNodeMap attributes = m.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            if (attributes.item(i).nodeName().compare(u"src", Qt::CaseInsensitive) == 0)
                sources << attributes.item(i).nodeName() + u'\n' + attributes.item(i).nodeValue();
        }
        sources.sort();
        for (const QString& s : sources)
            out << s.section(u'\n', 1).replace(u'\\', u'/');
    }
    return out;
}

QStringList StreamedWplSources(const QByteArray& bytes)
{
    QStringList out;
    // Absolute entries resolve to themselves: the list is the raw sources.
    return Kx::Failed(ParseWplPlaylist(bytes, QStringLiteral("/l/p.wpl"), &out))
               ? QStringList{QStringLiteral("<not well-formed>")}
               : out;
}

QStringList StreamedZplHead(const QByteArray& bytes)
{
    ZplHead head;
    if (Kx::Failed(ParseZplHead(bytes, &head)))
        return {QStringLiteral("<not well-formed>")};
    return {ZplGuidText(head.id), head.title, head.totalDuration, head.smart ? QStringLiteral("smart") : QString()};
}

QStringList StreamedZplEntries(const QByteArray& bytes)
{
    QStringList out;
    return Kx::Failed(ParseZplEntries(bytes, &out)) ? QStringList{QStringLiteral("<not well-formed>")} : out;
}

// `n` media elements with the sources /m/0 .. /m/<n-1>.
QByteArray MediaElements(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "<media src=\"/m/" + QByteArray::number(i) + "\"/>";
    return out;
}

QStringList Sources(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("/m/") + QString::number(i);
    return out;
}

// An element nested `depth` levels deep at the place of a media entry of a
// WPL document (the root is level 1).
QByteArray NestedWpl(int depth)
{
    QByteArray open, close;
    for (int level = 4; level <= depth; ++level) {
        open += "<n>";
        close.prepend("</n>");
    }
    return "<smil><body><seq><media src=\"/m/a\"/>" + open + close + "</seq></body></smil>";
}

class PlaylistBounds : public PlaylistDir {};

} // namespace

TEST(PlaylistStreaming, StreamedReadersReadWhatTheDocumentModelReads)
{
    const QByteArray documents[] = {
        "<smil><head><guid>{00112233-4455-6677-8899-aabbccddeeff}</guid><title>T</title></head>"
        "<body><seq><media src=\"/a\"/><media src=\"/b\"/></seq></body></smil>",
        // Comments, instructions and white space around every step.
        "<?zpl version=\"2.0\"?><!-- c --><smil>\n <!-- c --> <head>\n  <title><!-- c -->T</title>"
        "<guid> <?pi x?>{00112233-4455-6677-8899-aabbccddeeff}</guid>\n </head>\n <body>\n  <seq>\n"
        "   <media src=\"/a\"/> text <!-- c --><media src=\"/b\"/>\n  </seq>\n </body>\n</smil>\n",
        // A text first in the root, first in the body, or in the title.
        "<smil>lead<body><seq><media src=\"/a\"/></seq></body></smil>",
        "<smil><head/><body>lead<seq><media src=\"/a\"/></seq></body></smil>",
        "<smil><head><title>  spaced  </title><title>\xC2\xA0</title></head><body/></smil>",
        "<smil><head><title><![CDATA[ <in> ]]></title><guid><![CDATA[   ]]></guid></head></smil>",
        "<smil><head><title>a &amp; b &#233;</title><title>x<b/>y</title></head></smil>",
        // Second bodies, seqs and heads, seqs not first, deeper media.
        "<smil><body><x/><seq><media src=\"/a\"/><p><media src=\"/deep\"/></p></seq><seq><media src=\"/c\"/></seq>"
        "</body><body><seq><media src=\"/d\"/></seq></body></smil>",
        "<smil><head><title>1</title></head><head><title>2</title><playlistRules/></head>"
        "<body><seq><media src=\"/a\"/></seq></body></smil>",
        // Metas in either attribute order, with a third attribute, with one.
        "<smil><head><meta content=\"7\" name=\"totalDuration\"/><meta name=\"totalDuration\"/></head></smil>",
        "<smil><head><meta x=\"1\" content=\"totalDuration\" name=\"8\"/></head></smil>",
        "<smil><head><meta name=\"totalDuration\" content=\"9\" x=\"1\"/></head></smil>",
        // Names with prefixes, attributes in capitals, a media without src.
        "<smil><body><seq><x:media xmlns:x=\"u\" src=\"/x\"/><media SRC=\"/C\" src=\"/c\"/><media/></seq></body></smil>",
        "<smil><head/><body><seq><media src=\"a\\b\" sRc=\"/z\" SRC=\"/y\"/></seq></body></smil>",
        // An internal entity and character references in a source.
        "<!DOCTYPE smil [<!ENTITY d \"/dir\">]><smil><head><title>&d;</title></head>"
        "<body><seq><media src=\"&d;/a&#x20;b\"/></seq></body></smil>",
        "<smil/>",
        "<smil><head><title>T</title></head><body><seq><media src=\"/a\"/></seq></body>",
    };
    for (const QByteArray& doc : documents) {
        SCOPED_TRACE(doc.toStdString());
        EXPECT_EQ(StreamedWplSources(doc), DomWplSources(doc));
        EXPECT_EQ(StreamedZplEntries(doc), DomZplEntries(doc));
        const QStringList head = DomZplHead(doc);
        // The head reader stops after the head: a tail that breaks the
        // document is no longer seen.
        if (head.first() != u"<not well-formed>" || !doc.contains("</head>")) {
            EXPECT_EQ(StreamedZplHead(doc), head);
        }
    }
}

TEST(PlaylistStreaming, ReadersStopAtTheEntryLimitAndReadNothingAfterIt)
{
    // One entry past the limit and then a tail that is no document at all:
    // had the reader gone on, the tail would fail it.
    const QByteArray tail = "</not-opened><<<";
    const int limit = int(kMaxPlaylistEntries);
    struct Case {
        const char* what;
        int entries;
        bool broken;
    };
    for (const Case c : {Case{"at the limit", limit, false}, Case{"past it, broken after", limit + 1, true}}) {
        SCOPED_TRACE(c.what);
        const bool cutExpected = c.entries > limit;
        QByteArray m3u;
        for (int i = 0; i < c.entries; ++i)
            m3u += "# comment\r\n/m/" + QByteArray::number(i) + "\r\n";
        QStringList list{QStringLiteral("kept")};
        bool cut = !cutExpected;
        ASSERT_EQ(ParseM3uPlaylist(m3u, QStringLiteral("/l/p.m3u"), &list, &cut), Kx::KX_OK);
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + Sources(limit));
        EXPECT_EQ(cut, cutExpected);

        const QByteArray wpl = "<smil><body><seq>" + MediaElements(c.entries) +
                               (c.broken ? tail : QByteArray("</seq></body></smil>"));
        list.clear();
        cut = !cutExpected;
        ASSERT_EQ(ParseWplPlaylist(wpl, QStringLiteral("/l/p.wpl"), &list, &cut), Kx::KX_OK);
        EXPECT_EQ(list, Sources(limit));
        EXPECT_EQ(cut, cutExpected);

        const QByteArray zpl = "<smil><head/><body><seq>" + MediaElements(c.entries) +
                               (c.broken ? tail : QByteArray("</seq></body></smil>"));
        list.clear();
        cut = !cutExpected;
        ASSERT_EQ(ParseZplEntries(zpl, &list, &cut), Kx::KX_OK);
        EXPECT_EQ(list, Sources(limit));
        EXPECT_EQ(cut, cutExpected);
    }
    // Below the limit the whole document is read, and a broken one fails.
    QStringList list;
    EXPECT_EQ(ParseWplPlaylist("<smil><body><seq>" + MediaElements(3) + tail, QStringLiteral("/l/p.wpl"), &list),
              Kx::EKX_FAILED);
    EXPECT_EQ(ParseZplEntries("<smil><head/><body><seq>" + MediaElements(3) + tail, &list), Kx::EKX_FAILED);
    EXPECT_TRUE(list.isEmpty());
}

TEST(PlaylistStreaming, TheHeadReaderEndsWithTheHead)
{
    ZplHead head;
    ASSERT_EQ(ParseZplHead("<smil><head><title>Kept</title><meta name=\"totalDuration\" content=\"5\"/></head>"
                           "<body><seq><media src=\"/a\"/></broken>",
                           &head),
              Kx::KX_OK);
    EXPECT_EQ(head.title, QStringLiteral("Kept"));
    EXPECT_EQ(head.totalDuration, QStringLiteral("5"));
    // Within the head a broken document still fails.
    EXPECT_EQ(ParseZplHead("<smil><head><title>Kept</head>", &head), Kx::EKX_FAILED);
}

// The deepest nesting accepted reads; one level more is refused, by the
// streamed readers and by the document built for a rewrite alike.
TEST(PlaylistStreaming, TheDeepestAcceptedNestingReadsAndOneMoreIsRefused)
{
    const int deepest = kMaxPlaylistXmlDepth;
    for (const int depth : {deepest, deepest + 1}) {
        SCOPED_TRACE(depth);
        const Kx::Result expected = depth <= deepest ? Kx::KX_OK : Kx::EKX_FAILED;
        const QByteArray doc = NestedWpl(depth);
        QStringList list;
        EXPECT_EQ(ParseWplPlaylist(doc, QStringLiteral("/l/p.wpl"), &list), expected);
        EXPECT_EQ(list, depth <= deepest ? QStringList{QStringLiteral("/m/a")} : QStringList());
        list.clear();
        EXPECT_EQ(ParseZplEntries(doc, &list), expected);
        QByteArray rewritten;
        EXPECT_EQ(AddWplEntries(doc, {QStringLiteral("/m/b")}, &rewritten), expected);
        // In the head, before the head reader would stop.
        QByteArray inHead = doc;
        inHead.replace("<smil><body><seq>", "<smil><head><seq>").replace("</seq></body>", "</seq></head>");
        ZplHead head;
        EXPECT_EQ(ParseZplHead(inHead, &head), expected);
    }
}

// A document is built in memory only up to a node limit, which a list of
// as many entries as are read fits: a list of tiny elements too large for
// it is still read, but not rewritten, and its file stays as it was.
TEST_F(PlaylistBounds, ARewriteRefusesADocumentPastTheNodeLimit)
{
    const QString full = Path(QStringLiteral("full.wpl"));
    Put(full, "<smil><head><title>T</title></head><body><seq>" + MediaElements(int(kMaxPlaylistEntries)) +
                  "</seq></body></smil>");
    EXPECT_EQ(WriteWplPlaylist(full, {QStringLiteral("/m/new")}), Kx::KX_OK);

    const QString large = Path(QStringLiteral("large.wpl"));
    const QByteArray bytes = "<smil><body><seq>" + QByteArray(int(kMaxPlaylistXmlNodes), ' ').replace(" ", "<x/>") +
                             MediaElements(2) + "</seq></body></smil>";
    Put(large, bytes);
    EXPECT_EQ(WriteWplPlaylist(large, {QStringLiteral("/m/new")}), Kx::EKX_FAILED);
    EXPECT_EQ(Bytes(large), bytes);
    QStringList list;
    ASSERT_EQ(ReadWplPlaylist(large, &list), Kx::KX_OK);
    EXPECT_EQ(list, Sources(2));
}

// Appended entries are written in the list's own encoding, so that they read
// back as written next to the old ones; a Latin-1 list that cannot hold a
// new entry becomes UTF-8 as a whole.
TEST_F(PlaylistBounds, AppendedEntriesReadBackInTheListsEncoding)
{
    const QString latin = QStringLiteral("/m/Caf\u00e9.mp3");
    const QString wide = QStringLiteral("/m/\u65e5\u672c.mp3");
    const auto utf16 = [](QStringConverter::Encoding e, const QString& text) {
        return QByteArray(QStringEncoder(e, QStringConverter::Flag::WriteBom).encode(text));
    };
    const struct {
        const char* what;
        const char* name;
        QByteArray before;
        QStringList old;
        QStringList added;
        QByteArray expectedStart; // the bytes the file keeps in front
    } cases[] = {
        {"Latin-1, Latin-1 entry", "l.m3u", "/m/Caf\xE9.mp3\r\n", {latin}, {latin}, "/m/Caf\xE9.mp3\r\n/m/Caf\xE9"},
        {"Latin-1, entry it cannot hold", "l.m3u", "/m/Caf\xE9.mp3", {latin}, {wide, latin},
         "/m/Caf\xC3\xA9.mp3\r\n"},
        {"UTF-8 with its mark", "l.m3u", "\xEF\xBB\xBF/m/Caf\xC3\xA9.mp3\r\n", {latin}, {wide},
         "\xEF\xBB\xBF/m/Caf\xC3\xA9.mp3\r\n"},
        {"UTF-16 LE", "l.m3u", utf16(QStringConverter::Utf16LE, latin), {latin}, {wide, latin},
         utf16(QStringConverter::Utf16LE, latin + QStringLiteral("\r\n"))},
        {"UTF-16 BE", "l.m3u", utf16(QStringConverter::Utf16BE, latin + QStringLiteral("\r\n")), {latin}, {wide},
         utf16(QStringConverter::Utf16BE, latin + QStringLiteral("\r\n"))},
        {"m3u8", "l.m3u8", "/m/Caf\xC3\xA9.mp3\r\n", {latin}, {wide}, "/m/Caf\xC3\xA9.mp3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Path(QString::fromUtf8(c.name));
        Put(path, c.before);
        ASSERT_EQ(WriteM3uPlaylist(path, c.added), Kx::KX_OK);
        QStringList back;
        ASSERT_EQ(ReadM3uPlaylist(path, &back), Kx::KX_OK);
        EXPECT_EQ(back, c.old + c.added);
        EXPECT_TRUE(Bytes(path).startsWith(c.expectedStart)) << Bytes(path).toHex().toStdString();
        QFile::remove(path);
    }
}
