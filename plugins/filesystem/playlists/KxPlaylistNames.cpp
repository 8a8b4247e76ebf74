#include "KxPlaylistNames.h"

#include "KxNameChecks.h"
#include "KxPlaylistFiles.h"
#include "KxPlaylistIo.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::FileSystem {

namespace {

QByteArray Path8(const QString& path) { return QFile::encodeName(path); }

} // namespace

Result CheckPlaylistTitle(QStringView title)
{
    if (title.isEmpty() || title.toUtf8().size() > kMaxPlaylistTitleBytes)
        return Kx::EKX_INVALID_PARAMETER;
    if (title.contains(u'<') || title.contains(u'>') || title.contains(u'"'))
        return Kx::EKX_INVALID_PARAMETER;
    // Separators, "." and "..", control characters and the characters the
    // user's other file names may not hold either.
    if (Failed(CheckNameCharacters(title)))
        return Kx::EKX_INVALID_PARAMETER;
    // A title the XML file could not hold would make a file nobody reads.
    if (!IsXmlText(title))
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
    if (bytes.size() > kMaxPlaylistFileSize)
        return false;
    // A streaming scan: nothing is built, and a document that turns out
    // malformed after the element was seen is no smart playlist either.
    QXmlStreamReader scan(bytes);
    bool smart = false;
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxPlaylistXmlDepth)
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
    return Succeeded(ReadPlaylistBytes(path, &bytes)) && IsSmartPlaylistDocument(bytes);
}

} // namespace Kx::FileSystem
