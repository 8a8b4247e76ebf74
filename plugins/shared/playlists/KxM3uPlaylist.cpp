#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace Kx::FileSystem {
namespace {

// How the bytes of an M3U list are text: the encoding and where the text
// starts (after a byte-order mark).
struct M3uEncoding {
    enum Kind { Utf8, Latin1, Utf16LE, Utf16BE } kind = Utf8;
    qsizetype start = 0;

    qsizetype UnitBytes() const { return kind == Utf16LE || kind == Utf16BE ? 2 : 1; }
    bool Utf16() const { return UnitBytes() == 2; }
};

M3uEncoding EncodingOf(const QByteArray& bytes, bool utf8Only)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {M3uEncoding::Utf8, 3};
    if (bytes.startsWith("\xFF\xFE"))
        return {M3uEncoding::Utf16LE, 2};
    if (bytes.startsWith("\xFE\xFF"))
        return {M3uEncoding::Utf16BE, 2};
    // Lists saved by older players are often in a legacy 8-bit code page;
    // text that is not valid UTF-8 is read as Latin-1 rather than turned
    // into replacement characters. Checking decodes nothing.
    if (utf8Only || QByteArrayView(bytes).isValidUtf8())
        return {M3uEncoding::Utf8, 0};
    return {M3uEncoding::Latin1, 0};
}

QString DecodeM3u(M3uEncoding encoding, QByteArrayView bytes)
{
    switch (encoding.kind) {
    case M3uEncoding::Utf16LE:
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    case M3uEncoding::Utf16BE:
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    case M3uEncoding::Latin1:
        return QString::fromLatin1(bytes);
    case M3uEncoding::Utf8:
        break;
    }
    return QString::fromUtf8(bytes);
}

// The text in the list's encoding; false when that encoding cannot hold it
// (Latin-1 holds only the first 256 characters).
bool EncodeM3u(M3uEncoding encoding, const QString& text, QByteArray* out)
{
    switch (encoding.kind) {
    case M3uEncoding::Utf16LE:
        *out += QStringEncoder(QStringConverter::Utf16LE).encode(text);
        return true;
    case M3uEncoding::Utf16BE:
        *out += QStringEncoder(QStringConverter::Utf16BE).encode(text);
        return true;
    case M3uEncoding::Latin1:
        for (const QChar c : text) {
            if (c.unicode() > 0xFF)
                return false;
        }
        *out += text.toLatin1();
        return true;
    case M3uEncoding::Utf8:
        break;
    }
    *out += text.toUtf8();
    return true;
}

// The code unit at byte `at` of a list in `encoding`.
char16_t UnitAt(M3uEncoding encoding, const QByteArray& bytes, qsizetype at)
{
    const auto b = [&](qsizetype i) { return static_cast<char16_t>(static_cast<unsigned char>(bytes[i])); };
    if (encoding.kind == M3uEncoding::Utf16LE)
        return static_cast<char16_t>(b(at) | b(at + 1) << 8);
    if (encoding.kind == M3uEncoding::Utf16BE)
        return static_cast<char16_t>(b(at) << 8 | b(at + 1));
    return b(at);
}

// The byte where the line starting at `from` ends (at its LF, or at the
// end of the whole units).
qsizetype LineEnd(M3uEncoding encoding, const QByteArray& bytes, qsizetype from)
{
    if (!encoding.Utf16()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        return lf < 0 ? bytes.size() : lf;
    }
    const qsizetype whole = bytes.size() - (bytes.size() - encoding.start) % 2;
    for (qsizetype at = from; at < whole; at += 2) {
        if (UnitAt(encoding, bytes, at) == u'\n')
            return at;
    }
    return bytes.size();
}

bool IsM3u8(const QString& path)
{
    return QFileInfo(path).suffix().compare(u"m3u8", Qt::CaseInsensitive) == 0;
}

// The entries as lines in `encoding`, each ended by CR LF; false when the
// encoding cannot hold one of them.
Result BuildM3uLines(const QStringList& entries, M3uEncoding encoding, QByteArray* out, bool* fits = nullptr)
{
    if (fits)
        *fits = true;
    for (const QString& entry : entries) {
        if (entry.contains(u'\n'))
            return Kx::EKX_INVALID_PARAMETER;
        if (!EncodeM3u(encoding, entry + QStringLiteral("\r\n"), out) && fits)
            *fits = false;
    }
    return Kx::KX_OK;
}

} // namespace

Result ParseM3uPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (cut)
        *cut = false;
    return Guard([&]() -> Result {
        // Line by line on the bytes: only the lines taken are ever decoded,
        // and the reading ends at the entry limit.
        const M3uEncoding encoding = EncodingOf(bytes, IsM3u8(playlistPath));
        const qsizetype unit = encoding.UnitBytes();
        QStringList entries;
        qsizetype start = encoding.start;
        while (start < bytes.size()) {
            const qsizetype end = LineEnd(encoding, bytes, start);
            const qsizetype from = start;
            start = end + unit;
            qsizetype stop = end; // a CR before the LF is no part of the line
            if (stop - from >= unit && (stop - from) % unit == 0 && UnitAt(encoding, bytes, stop - unit) == u'\r')
                stop -= unit;
            if (stop <= from || (stop - from >= unit && UnitAt(encoding, bytes, from) == u'#'))
                continue;
            // A line longer than any path names no file: it is not decoded.
            if (stop - from > kMaxPlaylistEntryBytes * unit)
                continue;
            const QString line = DecodeM3u(encoding, QByteArrayView(bytes).sliced(from, stop - from));
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            if (entries.size() == kMaxPlaylistEntries) {
                if (cut)
                    *cut = true;
                break;
            }
            QString resolved;
            CheckResult(ResolvePlaylistEntry(playlistPath, line, &resolved));
            entries.append(resolved);
        }
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadM3uPlaylist(const QString& path, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseM3uPlaylist(bytes, path, out, cut); });
}

Result WriteM3uPlaylist(const QString& path, const QStringList& entries)
{
    return EditM3uPlaylist(path, entries, PlaylistEntryFilter());
}

Result EditM3uPlaylist(const QString& path, const QStringList& added, const PlaylistEntryFilter& remove)
{
    return Guard([&]() -> Result {
        QByteArray content;
        bool absent = false;
        if (Failed(ReadPlaylistBytes(path, &content, &absent)) && !absent)
            return Kx::EKX_FAILED;
        M3uEncoding encoding = EncodingOf(content, IsM3u8(path));
        QByteArray lines;
        bool fits = true;
        const Result built = BuildM3uLines(added, encoding, &lines, &fits);
        if (Failed(built))
            return built;

        if (remove) {
            // Line by line on the bytes, as the reader goes: an entry that
            // goes takes the comment and directive lines right above it
            // (its "#EXTINF" and the like) along; a "#EXTM3U" header on the
            // first line belongs to the list. Everything else is copied as
            // it stands.
            const qsizetype unit = encoding.UnitBytes();
            QByteArray kept;
            kept.reserve(content.size());
            kept.append(content.constData(), encoding.start);
            qsizetype copied = encoding.start; // bytes before this are decided
            qsizetype above = -1;              // start of the comment lines above
            qsizetype start = encoding.start;
            bool first = true;
            while (start < content.size()) {
                const qsizetype end = LineEnd(encoding, content, start);
                const qsizetype from = start;
                const qsizetype next = std::min(end + unit, content.size());
                start = end + unit;
                const bool header = first;
                first = false;
                qsizetype stop = end;
                if (stop - from >= unit && (stop - from) % unit == 0 && UnitAt(encoding, content, stop - unit) == u'\r')
                    stop -= unit;
                if (stop <= from) {
                    above = -1;
                    continue;
                }
                if (UnitAt(encoding, content, from) == u'#') {
                    // The directives of the whole list (its header, its
                    // name, its encoding) belong to no entry: an entry's
                    // lines start after them.
                    const QString start = DecodeM3u(
                        encoding, QByteArrayView(content).sliced(from, std::min<qsizetype>(stop - from, 10 * unit)));
                    const bool listHeader = header && start.left(7).compare(u"#EXTM3U", Qt::CaseInsensitive) == 0;
                    if (listHeader || start.startsWith(u"#PLAYLIST:", Qt::CaseInsensitive)
                        || start.startsWith(u"#EXTENC:", Qt::CaseInsensitive))
                        above = -1;
                    else if (above < 0)
                        above = from;
                    continue;
                }
                const qsizetype blockStart = above < 0 ? from : above;
                above = -1;
                // An entry longer than any path names no file: kept unread.
                if (stop - from > kMaxPlaylistEntryBytes * unit)
                    continue;
                QString resolved;
                CheckResult(ResolvePlaylistEntry(
                    path, DecodeM3u(encoding, QByteArrayView(content).sliced(from, stop - from)), &resolved));
                if (!remove(resolved))
                    continue;
                kept.append(content.constData() + copied, blockStart - copied);
                copied = next;
            }
            kept.append(content.constData() + copied, content.size() - copied);
            content = std::move(kept);
        }

        // The new lines go in the list's own encoding, so that the reader
        // decodes old and new lines alike. When that encoding (Latin-1)
        // cannot hold them, the whole list is written anew in UTF-8, which
        // the reader takes for any valid UTF-8 text.
        if (!fits) {
            const QString text = DecodeM3u(encoding, content);
            content = text.toUtf8();
            encoding = M3uEncoding{M3uEncoding::Utf8, 0};
            lines.clear();
            CheckResult(BuildM3uLines(added, encoding, &lines));
        }
        const bool ended = content.size() <= encoding.start ||
                           (content.size() - encoding.start) % encoding.UnitBytes() != 0 ||
                           UnitAt(encoding, content, content.size() - encoding.UnitBytes()) == u'\n';
        if (!lines.isEmpty() && !ended)
            CheckResult(BuildM3uLines({QString()}, encoding, &content)); // the old last line's end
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

Result EditPlaylistFile(const QString& path, PlaylistFormat format, const QStringList& added,
                        const PlaylistEntryFilter& remove)
{
    return format == PlaylistFormat::M3u ? EditM3uPlaylist(path, added, remove)
                                         : EditWplPlaylist(path, added, remove);
}

Result WritePlaylistFile(const QString& path, PlaylistFormat format, const QStringList& entries)
{
    return Guard([&]() -> Result {
        QByteArray content;
        if (format == PlaylistFormat::M3u) {
            const Result built = BuildM3uLines(entries, M3uEncoding{}, &content);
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
