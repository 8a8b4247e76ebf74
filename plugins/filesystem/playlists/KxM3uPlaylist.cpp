/*
 * Turns M3U bytes into resolved track paths and lists of paths back into playlist files. Reading
 * decodes the bytes, splits the text into lines and resolves each entry against the playlist's
 * path. Writing builds the full content in memory before ReplacePlaylistFile is called, so a bad
 * entry never reaches the disk. WriteM3uPlaylist adds to what the file holds, while
 * WritePlaylistFile starts from nothing and serves WPL too.
 */
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace Kx::FileSystem {
namespace {

// A byte-order mark decides first, then the extension, and only then the content. The mark is cut
// off, so a leading '#' on the first line is still recognised.
QString DecodeM3u(const QByteArray& bytes, bool utf8Only)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(QByteArrayView(bytes).sliced(2));
    if (utf8Only)
        return QString::fromUtf8(bytes);
    // Lists saved by older players are often in a legacy 8-bit code page;
    // text that is not valid UTF-8 is read as Latin-1 rather than turned
    // into replacement characters.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts lazily; storing it in a QString runs it, which must happen before
    // hasError() is asked. The bytes 43 61 66 E9 end in an incomplete sequence, which a stateless
    // decoder reports as an error, so they are read as Latin-1 "Café".
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

bool IsM3u8(const QString& path)
{
    return QFileInfo(path).suffix().compare(u"m3u8", Qt::CaseInsensitive) == 0;
}

Result BuildM3uLines(const QStringList& entries, QByteArray* out)
{
    for (const QString& entry : entries) {
        // A line feed inside an entry would read back as two entries. `out` may already hold
        // earlier lines at this point, so callers discard it on failure.
        if (entry.contains(u'\n'))
            return Kx::EKX_INVALID_PARAMETER;
        *out += entry.toUtf8();
        *out += "\r\n";
    }
    return Kx::KX_OK;
}

} // namespace

Result ParseM3uPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        const QString text = DecodeM3u(bytes, IsM3u8(playlistPath));
        // Entries are gathered apart and appended at the end, so one that fails to resolve leaves
        // `out` unchanged.
        QStringList entries;
        qsizetype start = 0;
        while (start < text.size()) {
            // The last line needs no line feed: "a\r\n\r\nb" gives "a", an empty line that is
            // skipped, and "b".
            qsizetype end = text.indexOf(u'\n', start);
            if (end < 0)
                end = text.size();
            QStringView line = QStringView(text).sliced(start, end - start);
            start = end + 1;
            if (line.endsWith(u'\r'))
                line.chop(1);
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            QString resolved;
            CheckResult(ResolvePlaylistEntry(playlistPath, line.toString(), &resolved));
            entries.append(resolved);
        }
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadM3uPlaylist(const QString& path, QStringList* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseM3uPlaylist(bytes, path, out); });
}

Result WriteM3uPlaylist(const QString& path, const QStringList& entries)
{
    return Guard([&]() -> Result {
        QByteArray lines;
        const Result built = BuildM3uLines(entries, &lines);
        if (Failed(built))
            return built;
        QByteArray content;
        bool absent = false;
        // An absent file counts as empty. Any other read failure stops here, because the
        // replacement would otherwise lose the existing entries.
        if (Failed(ReadPlaylistBytes(path, &content, &absent)) && !absent)
            return Kx::EKX_FAILED;
        // Without this break, a file ending in "b.mp3" would run together with the first new
        // entry.
        if (!lines.isEmpty() && !content.isEmpty() && !content.endsWith('\n'))
            content += "\r\n";
        content += lines;
        return ReplacePlaylistFile(path, content);
    });
}

std::optional<PlaylistFormat> PlaylistFormatOfPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"m3u")
        return PlaylistFormat::M3u;
    if (suffix == u"wpl")
        return PlaylistFormat::Wpl;
    return std::nullopt;
}

Result WritePlaylistFile(const QString& path, PlaylistFormat format, const QStringList& entries)
{
    return Guard([&]() -> Result {
        QByteArray content;
        if (format == PlaylistFormat::M3u) {
            const Result built = BuildM3uLines(entries, &content);
            if (Failed(built))
                return built;
        } else if (entries.isEmpty()) {
            content = QByteArray(kEmptyWplDocument) + '\n';
        } else {
            const Result added = AddWplEntries(QByteArray(kEmptyWplDocument) + '\n', entries, &content);
            if (Failed(added))
                return added;
        }
        return ReplacePlaylistFile(path, content);
    });
}

} // namespace Kx::FileSystem
