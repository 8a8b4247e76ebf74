/*
 * Builds, reads and rewrites the contents of M3U and WPL playlist files. New content is first made
 * in memory as bytes, by BuildM3uContent or SetWplEntries, and the write functions then hand it to
 * the shared file helpers with the path. An M3U file is replaced whole from the entries alone,
 * while a WPL file is edited from its existing XML, so that its other elements stay in the
 * document. No state is kept between calls.
 */
#include "KxWMPPlaylistFile.h"

#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::WMP {

namespace {

// The fixed text around the title of a new WPL file.
constexpr char16_t kWplHead[] =
    u"<?wpl version=\"1.0\"?><smil><head>"
    u"<meta name=\"Generator\" content=\"Microsoft Windows Media Player\"/>"
    u"<meta name=\"IsNetworkFeed\" content=\"0\"/>"
    u"<meta name=\"ItemCount\" content=\"0\"/>"
    u"<meta name=\"IsFavorite\"/>"
    u"<meta name=\"ContentPartnerListID\"/>"
    u"<meta name=\"ContentPartnerNameType\"/>"
    u"<meta name=\"ContentPartnerName\"/>"
    u"<meta name=\"Subtitle\"/>"
    u"<author/><title>";
constexpr char16_t kWplTail[] = u"</title></head><body><seq></seq></body></smil>";

} // namespace

QByteArray BuildWplDocument(const QString& title)
{
    QString escaped = title;
    // The ampersand goes first, or the one in "&apos;" would be escaped again: "A&B's" becomes
    // "A&amp;B&apos;s".
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'\'', QStringLiteral("&apos;"));
    const QString text = QString::fromUtf16(kWplHead) + escaped + QString::fromUtf16(kWplTail);
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    // The byte order mark tells an XML reader that this is little-endian UTF-16, since the
    // declaration in the head names no encoding.
    bytes.append('\xFF').append('\xFE');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Low byte first, to agree with the mark: "A" (0x0041) is stored as 41 00. A character
        // outside the basic plane goes out as its two surrogates.
        bytes.append(static_cast<char>(u & 0xFF)).append(static_cast<char>(u >> 8));
    }
    return bytes;
}

Result ReadM3uEntries(const QString& path, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        QByteArray bytes;
        if (Failed(Kx::FileSystem::ReadPlaylistBytes(path, &bytes)))
            return Kx::KX_OK; // a file that cannot be read has no members
        return Kx::FileSystem::ParseM3uPlaylist(bytes, path, out);
    });
}

Result BuildM3uContent(const QStringList& entries, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        // Collected locally, so a refused entry leaves the caller's bytes unchanged.
        QByteArray content;
        for (const QString& entry : entries) {
            // A line break inside an entry would split it into two entries when the file is read.
            if (entry.contains(u'\r') || entry.contains(u'\n'))
                return Kx::EKX_INVALID_PARAMETER;
            content += entry.toUtf8();
            content += "\r\n";
        }
        *out = std::move(content);
        return Kx::KX_OK;
    });
}

Result WriteM3uEntries(const QString& path, const QStringList& entries)
{
    return Guard([&]() -> Result {
        QByteArray content;
        // Built before the file is touched: a refused entry returns EKX_INVALID_PARAMETER with the
        // old file still in place.
        const Result built = BuildM3uContent(entries, &content);
        if (Failed(built))
            return built;
        const Result r = Kx::FileSystem::ReplacePlaylistFile(path, content);
        return Failed(r) ? Kx::EKX_FAILED : r;
    });
}

Result SetWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    // All entries are checked before the document is parsed, so one that XML cannot hold refuses
    // the whole list.
    for (const QString& entry : entries) {
        if (!Kx::FileSystem::IsXmlText(entry))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return Kx::FileSystem::WithPlaylistXml(document, [&](QDomDocument& doc) -> Result {
        QDomElement seq = doc.elementsByTagName(QStringLiteral("seq")).item(0).toElement();
        // The count says how many entries the file holds: an empty entry
        // is written as nothing and counts for nothing.
        qsizetype written = 0;
        if (!seq.isNull()) {
            // Everything under the element goes, not just media entries, so the new list never
            // mixes with the old.
            while (!seq.firstChild().isNull())
                seq.removeChild(seq.firstChild());
            for (const QString& entry : entries) {
                if (entry.isEmpty())
                    continue;
                QDomElement media = doc.createElement(QStringLiteral("media"));
                // The raw path is passed here because the DOM escapes attribute values itself when
                // saving; escaping it first would double it.
                media.setAttribute(QStringLiteral("src"), entry);
                seq.appendChild(media);
                ++written;
            }
        }
        const QDomElement head = doc.elementsByTagName(QStringLiteral("head")).item(0).toElement();
        // Just the first ItemCount directly under the head is updated, and none is added if it is
        // absent. Entries "a", "" and "b" give a count of 2.
        for (QDomNode child = head.firstChild(); !child.isNull(); child = child.nextSibling()) {
            QDomElement meta = child.toElement();
            if (!meta.isNull() && meta.hasAttribute(QStringLiteral("name")) &&
                meta.attribute(QStringLiteral("name")) == u"ItemCount") {
                meta.setAttribute(QStringLiteral("content"), QString::number(written));
                break;
            }
        }
        return Kx::FileSystem::SavePlaylistXml(doc, out);
    });
}

Result WriteWplEntries(const QString& path, const QStringList& entries)
{
    return Guard([&]() -> Result {
        // A missing file counts as success and is not created, since there is no document to edit.
        if (!QFileInfo::exists(path))
            return Kx::KX_OK;
        const Result r = Kx::FileSystem::RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
            return SetWplEntries(old, entries, content);
        });
        // Only the writing failure is turned into the general one; other results reach the caller
        // unchanged.
        return r == Kx::EKX_FILE_WRITING_FAILED ? Kx::EKX_FAILED : r;
    });
}

} // namespace Kx::WMP
