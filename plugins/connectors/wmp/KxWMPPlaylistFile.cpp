#include "KxWMPPlaylistFile.h"

#include "KxNameChecks.h"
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

QByteArray Path8(const QString& path) { return QFile::encodeName(path); }

} // namespace

QByteArray BuildWplDocument(const QString& title)
{
    QString escaped = title;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'\'', QStringLiteral("&apos;"));
    const QString text = QString::fromUtf16(kWplHead) + escaped + QString::fromUtf16(kWplTail);
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append('\xFF').append('\xFE');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes.append(static_cast<char>(u & 0xFF)).append(static_cast<char>(u >> 8));
    }
    return bytes;
}

Result CheckPlaylistTitle(QStringView title)
{
    if (title.isEmpty() || title.toUtf8().size() > kMaxPlaylistTitleBytes)
        return Kx::EKX_INVALID_PARAMETER;
    if (title.contains(u'<') || title.contains(u'>') || title.contains(u'"'))
        return Kx::EKX_INVALID_PARAMETER;
    // Separators, "." and "..", control characters and the characters the
    // user's other file names may not hold either.
    if (Failed(Kx::FileSystem::CheckNameCharacters(title)))
        return Kx::EKX_INVALID_PARAMETER;
    // A title the XML file could not hold would make a file nobody reads.
    if (!Kx::FileSystem::IsXmlText(title))
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::KX_OK;
}

Result PlaylistPathIn(const QString& folder, const QString& fileName, QString* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\\') || fileName.contains(QChar(0)) ||
            fileName == u"." || fileName == u"..")
            return Kx::EKX_INVALID_PARAMETER;
        const QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (root.isEmpty())
            return Kx::EKX_INVALID_FOLDER_NAME;
        const QString joined = root.endsWith(u'/') ? root + fileName : root + u'/' + fileName;
        const QFileInfo info(joined);
        // The entry's own folder, links resolved, must be the playlist
        // folder: the name cannot lead anywhere else.
        if (QFileInfo(info.absolutePath()).canonicalFilePath() != root)
            return Kx::EKX_INVALID_PARAMETER;
        *out = joined;
        return Kx::KX_OK;
    });
}

Result CreatePlaylistFile(const QString& path, const QByteArray& bytes)
{
    return Guard([&]() -> Result {
        // The bytes go to a hidden file beside the target first and take the
        // name only when whole, never replacing what holds it: a process
        // killed mid-write leaves no partial playlist under the name.
        const QFileInfo target(path);
        QByteArray temp =
            Path8(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return Kx::EKX_FAILED;
        qsizetype done = 0;
        bool ok = ::fchmod(fd, 0644) == 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += n;
        }
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(temp.constData()); // the half-made file is ours: it goes
            return Kx::EKX_FILE_WRITING_FAILED;
        }
        if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, Path8(path).constData(), RENAME_NOREPLACE) != 0) {
            const int why = errno;
            ::unlink(temp.constData());
            return why == EEXIST ? Kx::EKX_ALREADY_EXIST : Kx::EKX_FAILED;
        }
        return Kx::KX_OK;
    });
}

Result RenamePlaylistFile(const QString& from, const QString& to)
{
    return Guard([&]() -> Result {
        if (::renameat2(AT_FDCWD, Path8(from).constData(), AT_FDCWD, Path8(to).constData(), RENAME_NOREPLACE) == 0)
            return Kx::KX_OK;
        return errno == EEXIST ? Kx::EKX_ALREADY_EXIST : Kx::EKX_FAILED;
    });
}

Result NumberedPlaylistPath(const QString& folder, const QString& base, const QString& extension, QString* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        for (int n = 1; n <= kMaxPlaylistNumber; ++n) {
            QString path;
            const Result r =
                PlaylistPathIn(folder, base + u'(' + QString::number(n) + QStringLiteral(").") + extension, &path);
            if (Failed(r))
                return r;
            // A dangling link takes the name as well: exists() would follow it.
            if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
                *out = path;
                return Kx::KX_OK;
            }
        }
        return Kx::EKX_ALREADY_EXIST;
    });
}

bool IsSmartPlaylistDocument(const QByteArray& bytes)
{
    if (bytes.size() > Kx::FileSystem::kMaxPlaylistFileSize)
        return false;
    // A streaming scan: nothing is built, and a document that turns out
    // malformed after the element was seen is no smart playlist either.
    QXmlStreamReader scan(bytes);
    bool smart = false;
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > Kx::FileSystem::kMaxPlaylistXmlDepth)
                return false;
            if (scan.name() == u"smartPlaylist")
                smart = true;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return smart && !scan.hasError();
}

bool IsSmartPlaylistFile(const QString& path)
{
    QByteArray bytes;
    return Succeeded(Kx::FileSystem::ReadPlaylistBytes(path, &bytes)) && IsSmartPlaylistDocument(bytes);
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
        QByteArray content;
        for (const QString& entry : entries) {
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
    for (const QString& entry : entries) {
        if (!Kx::FileSystem::IsXmlText(entry))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return Kx::FileSystem::WithPlaylistXml(document, [&](QDomDocument& doc) -> Result {
        QDomElement seq = doc.elementsByTagName(QStringLiteral("seq")).item(0).toElement();
        if (!seq.isNull()) {
            while (!seq.firstChild().isNull())
                seq.removeChild(seq.firstChild());
            for (const QString& entry : entries) {
                if (entry.isEmpty())
                    continue;
                QDomElement media = doc.createElement(QStringLiteral("media"));
                media.setAttribute(QStringLiteral("src"), entry);
                seq.appendChild(media);
            }
        }
        const QDomElement head = doc.elementsByTagName(QStringLiteral("head")).item(0).toElement();
        for (QDomNode child = head.firstChild(); !child.isNull(); child = child.nextSibling()) {
            QDomElement meta = child.toElement();
            if (!meta.isNull() && meta.hasAttribute(QStringLiteral("name")) &&
                meta.attribute(QStringLiteral("name")) == u"ItemCount") {
                meta.setAttribute(QStringLiteral("content"), QString::number(entries.size()));
                break;
            }
        }
        return Kx::FileSystem::SavePlaylistXml(doc, out);
    });
}

Result WriteWplEntries(const QString& path, const QStringList& entries)
{
    return Guard([&]() -> Result {
        if (!QFileInfo::exists(path))
            return Kx::KX_OK;
        const Result r = Kx::FileSystem::RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
            return SetWplEntries(old, entries, content);
        });
        return r == Kx::EKX_FILE_WRITING_FAILED ? Kx::EKX_FAILED : r;
    });
}

} // namespace Kx::WMP
