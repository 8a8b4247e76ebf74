#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QDomDocument>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstring>
#include <utility>
#include <vector>

namespace Kx::FileSystem {
namespace {

// The first "seq" of the first "body" among the root's children; the root's
// own name does not matter.
QDomElement FindSeq(const QDomDocument& doc)
{
    return doc.documentElement().firstChildElement(QStringLiteral("body")).firstChildElement(QStringLiteral("seq"));
}

bool StartsWith(const QByteArray& bytes, qsizetype at, const char* prefix)
{
    return QByteArrayView(bytes).sliced(at).startsWith(prefix);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The document's bytes as UTF-8, the form an edit works on: UTF-8 as it
// stands (a byte-order mark kept); any other encoding the XML declaration
// or a byte-order mark names is decoded and the declaration made to say
// UTF-8. False for an encoding that cannot be decoded here.
bool AsUtf8Document(const QByteArray& bytes, QByteArray* out)
{
    std::optional<QStringConverter::Encoding> encoding;
    if (bytes.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (bytes.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    if (!encoding) {
        const qsizetype from = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        if (!StartsWith(bytes, from, "<?xml")) {
            *out = bytes;
            return true;
        }
        const qsizetype end = bytes.indexOf("?>", from);
        static const QRegularExpression named(QStringLiteral(R"(encoding\s*=\s*(['"])([^'"]*)\1)"));
        const QRegularExpressionMatch m =
            named.match(QString::fromLatin1(bytes.mid(from, end < 0 ? 0 : end - from)));
        const QString name = m.captured(2);
        if (!m.hasMatch() || name.compare(u"utf-8", Qt::CaseInsensitive) == 0
            || name.compare(u"utf8", Qt::CaseInsensitive) == 0) {
            *out = bytes;
            return true;
        }
        encoding = QStringConverter::encodingForName(name.toLatin1().constData());
        if (!encoding)
            return false;
    }
    QStringDecoder decode(*encoding, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return false;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.startsWith(u"<?xml")) {
        static const QRegularExpression declared(QStringLiteral(R"(encoding\s*=\s*(['"])[^'"]*\1)"));
        const qsizetype end = text.indexOf(u"?>");
        QString declaration = text.left(end);
        declaration.replace(declared, QStringLiteral("encoding='UTF-8'"));
        text = declaration + text.mid(end);
    }
    *out = text.toUtf8();
    return true;
}

// The value of an attribute as XML reads it: literal white space becomes a
// space, then references are replaced. False for a reference to an entity
// that only a document type declares: such a value is left alone.
bool AttributeValue(QByteArrayView raw, QString* out)
{
    QString text = QString::fromUtf8(raw);
    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            value += u' ';
            continue;
        }
        if (c != u'&') {
            value += c;
            continue;
        }
        const qsizetype semi = text.indexOf(u';', i);
        if (semi < 0)
            return false;
        const QStringView name = QStringView(text).sliced(i + 1, semi - i - 1);
        if (name == u"amp")
            value += u'&';
        else if (name == u"lt")
            value += u'<';
        else if (name == u"gt")
            value += u'>';
        else if (name == u"quot")
            value += u'"';
        else if (name == u"apos")
            value += u'\'';
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x") ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
            if (!ok || code > 0x10FFFF)
                return false;
            const char32_t point = code;
            value += QString::fromUcs4(&point, 1);
        } else {
            return false;
        }
        i = semi;
    }
    *out = std::move(value);
    return true;
}

QByteArray EscapedAttribute(const QString& text)
{
    // Escaped as text and encoded once: a character outside the BMP is a
    // pair of UTF-16 units, which encode only together.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        // Literal white space in an attribute reads back as a space.
        case u'\t': out += u"&#9;"; break;
        case u'\n': out += u"&#10;"; break;
        case u'\r': out += u"&#13;"; break;
        default: out += c; break;
        }
    }
    return out.toUtf8();
}

// Where an edit of a WPL document cuts and joins its bytes.
struct WplLayout {
    qsizetype seqEnd = -1;       // "<" of the first seq's end tag
    qsizetype seqEmptyTag = -1;  // "/>" of a seq written as an empty element
    qsizetype lastMedia = -1;    // "<" of the last "media" element of the seq
    std::vector<std::pair<qsizetype, qsizetype>> gone; // byte ranges to drop
    // Attribute values longer than any path, checked here: the XML reader
    // is spared them (see ElidedXml).
    std::vector<std::pair<qsizetype, qsizetype>> longValues;
};

// Whether the bytes of an attribute value hold what XML allows there
// without any reference: UTF-8 characters an XML document may hold, no
// "<", no "&".
bool IsPlainAttributeText(QByteArrayView value)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '<' || c == '&' || (u < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
    }
    return value.isValidUtf8() && !value.contains("\xEF\xBF\xBE") && !value.contains("\xEF\xBF\xBF");
}

// The bytes of a document without the given ranges, read as a device: the
// XML reader sees those attribute values as empty, and never holds them.
class ElidedXml : public QIODevice {
public:
    ElidedXml(const QByteArray& bytes, std::vector<std::pair<qsizetype, qsizetype>> gaps)
        : m_bytes(bytes), m_gaps(std::move(gaps))
    {
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 n = 0;
        while (n < maxSize && m_at < m_bytes.size()) {
            if (m_gap < m_gaps.size() && m_at >= m_gaps[m_gap].first) {
                m_at = std::max(m_at, m_gaps[m_gap].second);
                ++m_gap;
                continue;
            }
            const qsizetype end = m_gap < m_gaps.size() ? m_gaps[m_gap].first : m_bytes.size();
            const qint64 take = std::min<qint64>(maxSize - n, end - m_at);
            std::memcpy(data + n, m_bytes.constData() + m_at, size_t(take));
            n += take;
            m_at += take;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray& m_bytes;
    std::vector<std::pair<qsizetype, qsizetype>> m_gaps;
    size_t m_gap = 0;
    qsizetype m_at = 0;
};

// The document's check by the XML reader (as StreamPlaylistXml), with the
// given attribute values left out.
Result CheckXml(const QByteArray& bytes, std::vector<std::pair<qsizetype, qsizetype>> gaps)
{
    if (bytes.size() > kMaxPlaylistFileSize)
        return Kx::EKX_FAILED;
    ElidedXml device(bytes, std::move(gaps));
    if (!device.open(QIODevice::ReadOnly))
        return Kx::EKX_FAILED;
    return StreamPlaylistXml(&device, [](QXmlStreamReader&, int) { return true; });
}

// The start of the white space that stands right before `at`, from its
// last line end on: what an element on a line of its own takes along.
qsizetype LineStartBefore(const QByteArray& bytes, qsizetype at)
{
    qsizetype from = at;
    while (from > 0 && IsXmlSpace(bytes[from - 1]))
        --from;
    if (from == at)
        return at;
    qsizetype lf = bytes.lastIndexOf('\n', at - 1);
    if (lf < from)
        return at;
    // A CRLF line end goes whole, so that no lone CR is left behind.
    if (lf > from && bytes[lf - 1] == '\r')
        --lf;
    return lf;
}

// Walks a document that the XML reader found well-formed, tag by tag on the
// bytes, and finds the first seq of the first body below the root and the
// "media" elements in it that `remove` picks. Only the markup is looked at:
// text and attribute values are skipped, and a "src" longer than any path
// is never decoded. False for markup this walk cannot follow.
bool LayOut(const QByteArray& b, const QString& playlistPath, const PlaylistEntryFilter& remove, WplLayout* layout)
{
    const qsizetype n = b.size();
    int depth = 0;
    bool bodySeen = false, inBody = false, seqSeen = false, inSeq = false;
    qsizetype mediaStart = -1; // an open "media" element that goes once it ends
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = b.indexOf('<', i);
        if (lt < 0)
            break;
        const auto skipTo = [&](const char* end, qsizetype from) {
            const qsizetype e = b.indexOf(end, from);
            return e < 0 ? qsizetype(-1) : e + qsizetype(qstrlen(end));
        };
        if (StartsWith(b, lt, "<!--")) {
            i = skipTo("-->", lt + 4);
        } else if (StartsWith(b, lt, "<![CDATA[")) {
            i = skipTo("]]>", lt + 9);
        } else if (StartsWith(b, lt, "<?")) {
            i = skipTo("?>", lt + 2);
        } else if (StartsWith(b, lt, "<!")) {
            // A document type declaration, with its internal subset.
            qsizetype j = lt + 2;
            int brackets = 0;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = b[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    break;
                }
            }
            i = j < n ? j + 1 : -1;
        } else if (StartsWith(b, lt, "</")) {
            const qsizetype gt = b.indexOf('>', lt);
            if (gt < 0 || depth <= 0)
                return false;
            const int level = depth--;
            if (level == 4 && mediaStart >= 0) {
                layout->gone.emplace_back(LineStartBefore(b, mediaStart), gt + 1);
                mediaStart = -1;
            } else if (level == 3 && inSeq) {
                inSeq = false;
                layout->seqEnd = lt;
            } else if (level == 2 && inBody) {
                inBody = false;
            }
            i = gt + 1;
        } else {
            qsizetype j = lt + 1;
            while (j < n && !IsXmlSpace(b[j]) && b[j] != '/' && b[j] != '>')
                ++j;
            const QByteArrayView name = QByteArrayView(b).sliced(lt + 1, j - lt - 1);
            qsizetype srcFrom = -1, srcTo = -1;
            bool empty = false;
            for (;;) {
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j >= n)
                    return false;
                if (b[j] == '>') {
                    ++j;
                    break;
                }
                if (b[j] == '/') {
                    if (j + 1 >= n || b[j + 1] != '>')
                        return false;
                    empty = true;
                    j += 2;
                    break;
                }
                const qsizetype nameFrom = j;
                while (j < n && b[j] != '=' && !IsXmlSpace(b[j]))
                    ++j;
                const QByteArrayView attribute = QByteArrayView(b).sliced(nameFrom, j - nameFrom);
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j >= n || b[j] != '=')
                    return false;
                ++j;
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j >= n || (b[j] != '"' && b[j] != '\''))
                    return false;
                const qsizetype close = b.indexOf(b[j], j + 1);
                if (close < 0)
                    return false;
                if (attribute == "src" && srcFrom < 0) {
                    srcFrom = j + 1;
                    srcTo = close;
                }
                if (close - j - 1 > kMaxPlaylistEntryBytes
                    && IsPlainAttributeText(QByteArrayView(b).sliced(j + 1, close - j - 1)))
                    layout->longValues.emplace_back(j + 1, close);
                j = close + 1;
            }
            const int level = ++depth;
            if (level == 2 && !bodySeen && name == "body") {
                bodySeen = inBody = !empty;
            } else if (level == 3 && inBody && !seqSeen && name == "seq") {
                seqSeen = true;
                inSeq = !empty;
                if (empty)
                    layout->seqEmptyTag = j - 2;
            } else if (level == 4 && inSeq && name == "media") {
                layout->lastMedia = lt;
                QString value;
                QString resolved;
                if (remove && srcFrom >= 0 && srcTo - srcFrom <= kMaxPlaylistEntryBytes
                    && AttributeValue(QByteArrayView(b).sliced(srcFrom, srcTo - srcFrom), &value)
                    && Succeeded(ResolvePlaylistEntry(playlistPath, value, &resolved)) && remove(resolved)) {
                    if (empty)
                        layout->gone.emplace_back(LineStartBefore(b, lt), j);
                    else
                        mediaStart = lt;
                }
            }
            if (empty)
                --depth;
            i = j;
        }
        if (i < 0)
            return false;
    }
    return true;
}

} // namespace

Result EditWplDocument(const QByteArray& document, const QString& playlistPath, const QStringList& added,
                       const PlaylistEntryFilter& remove, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    for (const QString& entry : added) {
        if (!IsXmlText(entry))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return Guard([&]() -> Result {
        // The edit cuts and joins the bytes, so that everything it does not
        // change stays byte for byte; the XML reader then checks the result
        // as a whole, holding nothing but its position.
        QByteArray bytes;
        if (!AsUtf8Document(document, &bytes))
            return Kx::EKX_FAILED;
        WplLayout layout;
        if (!LayOut(bytes, playlistPath, remove, &layout))
            return Kx::EKX_FAILED;
        QStringList adding;
        for (const QString& entry : added) {
            if (!entry.isEmpty())
                adding << entry;
        }
        // Nowhere to put them: the list would lose them at its next reading.
        if (!adding.isEmpty() && layout.seqEnd < 0 && layout.seqEmptyTag < 0)
            return Kx::EKX_FAILED;

        // New elements go on lines of their own, indented as the last
        // "media" element is, or one space deeper than the seq's end tag;
        // on the end tag's line when the document is all on one line.
        qsizetype insertAt = layout.seqEmptyTag;
        QByteArray indent;
        if (layout.seqEnd >= 0) {
            insertAt = layout.seqEnd;
            while (insertAt > 0 && IsXmlSpace(bytes[insertAt - 1]))
                --insertAt;
            const qsizetype closing = LineStartBefore(bytes, layout.seqEnd);
            if (layout.lastMedia >= 0 && LineStartBefore(bytes, layout.lastMedia) < layout.lastMedia)
                indent = bytes.mid(LineStartBefore(bytes, layout.lastMedia),
                                   layout.lastMedia - LineStartBefore(bytes, layout.lastMedia));
            else if (closing < layout.seqEnd)
                indent = bytes.mid(closing, layout.seqEnd - closing) + ' ';
        }
        QByteArray insertion;
        if (layout.seqEmptyTag >= 0 && !adding.isEmpty())
            insertion += '>';
        for (const QString& entry : adding)
            insertion += indent + "<media src=\"" + EscapedAttribute(entry) + "\"/>";
        if (layout.seqEmptyTag >= 0 && !adding.isEmpty())
            insertion += "</seq>";

        QByteArray edited;
        edited.reserve(bytes.size() + insertion.size());
        qsizetype copied = 0;
        bool inserted = adding.isEmpty();
        // Where the long values land in the edited bytes.
        std::vector<std::pair<qsizetype, qsizetype>> longValues;
        size_t nextLong = 0;
        const auto copyRun = [&](qsizetype from, qsizetype to) {
            for (; nextLong < layout.longValues.size() && layout.longValues[nextLong].first < to; ++nextLong) {
                const auto [a, z] = layout.longValues[nextLong];
                if (a >= from && z <= to)
                    longValues.emplace_back(edited.size() + (a - from), edited.size() + (z - from));
            }
            edited.append(bytes.constData() + from, to - from);
        };
        const auto copyTo = [&](qsizetype to) {
            if (!inserted && insertAt >= copied && insertAt <= to) {
                copyRun(copied, insertAt);
                edited += insertion;
                // "/>" of an empty seq is replaced by what was inserted.
                copied = layout.seqEmptyTag >= 0 ? insertAt + 2 : insertAt;
                inserted = true;
            }
            if (to > copied)
                copyRun(copied, to);
        };
        for (const auto& [from, to] : layout.gone) {
            copyTo(from);
            copied = std::max(copied, to);
        }
        copyTo(bytes.size());
        bytes.clear();
        // What is written reads again.
        if (Failed(CheckXml(edited, std::move(longValues))))
            return Kx::EKX_FAILED;
        *out = std::move(edited);
        return Kx::KX_OK;
    });
}

Result EditWplPlaylist(const QString& path, const QStringList& added, const PlaylistEntryFilter& remove)
{
    return Guard([&]() -> Result {
        QByteArray old;
        bool absent = false;
        if (Failed(ReadPlaylistBytes(path, &old, &absent))) {
            if (!absent)
                return Kx::EKX_FAILED;
            old = QByteArray(kEmptyWplDocument) + '\n';
        }
        QByteArray content;
        const Result r = EditWplDocument(old, path, added, remove, &content);
        if (Failed(r))
            return r;
        old.clear();
        return ReplacePlaylistFile(path, content);
    });
}

Result ParseWplPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (cut)
        *cut = false;
    return Guard([&]() -> Result {
        // The "media" children of the first "seq" of the first "body" below
        // the root, read as they stream by.
        QStringList entries;
        bool bodySeen = false;
        bool seqSeen = false;
        bool inBody = false;
        bool inSeq = false;
        Result resolvedAll = Kx::KX_OK;
        const Result read = StreamPlaylistXml(bytes, [&](QXmlStreamReader& xml, int level) {
            if (xml.isEndElement()) {
                if (level == 2)
                    inBody = false;
                else if (level == 3)
                    inSeq = false;
                return true;
            }
            if (!xml.isStartElement())
                return true;
            const QStringView name = xml.qualifiedName();
            if (level == 2 && !bodySeen && name == u"body") {
                bodySeen = inBody = true;
            } else if (level == 3 && inBody && !seqSeen && name == u"seq") {
                seqSeen = inSeq = true;
            } else if (level == 4 && inSeq && name == u"media") {
                for (const QXmlStreamAttribute& a : xml.attributes()) {
                    if (a.qualifiedName() != u"src")
                        continue;
                    // A value longer than any path names no file.
                    if (a.value().size() > kMaxPlaylistEntryBytes)
                        break;
                    if (entries.size() == kMaxPlaylistEntries) {
                        if (cut)
                            *cut = true;
                        return false;
                    }
                    QString resolved;
                    resolvedAll = ResolvePlaylistEntry(playlistPath, a.value().toString(), &resolved);
                    if (Failed(resolvedAll))
                        return false;
                    entries.append(resolved);
                    break;
                }
            }
            return true;
        });
        if (Failed(read))
            return Kx::EKX_FAILED;
        CheckResult(resolvedAll);
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadWplPlaylist(const QString& path, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseWplPlaylist(bytes, path, out, cut); });
}

Result AddWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    for (const QString& entry : entries) {
        if (!IsXmlText(entry))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return WithPlaylistXml(document, [&](QDomDocument& doc) {
        QDomElement seq = FindSeq(doc);
        if (!seq.isNull()) {
            for (const QString& entry : entries) {
                if (entry.isEmpty())
                    continue;
                QDomElement media = doc.createElement(QStringLiteral("media"));
                media.setAttribute(QStringLiteral("src"), entry);
                seq.appendChild(media);
            }
        }
        return SavePlaylistXml(doc, out);
    });
}

Result WriteWplPlaylist(const QString& path, const QStringList& entries)
{
    return RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return AddWplEntries(old, entries, content);
    });
}

} // namespace Kx::FileSystem
