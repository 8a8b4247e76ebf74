#include "KxPlaylistNames.h"

#include "KxFileStream.h"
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
        // What the readers would refuse is not made, as a rewrite would not
        // make it either.
        if (bytes.size() > kMaxPlaylistFileSize)
            return Kx::EKX_FAILED;
        // The bytes go to a hidden work file beside the target first and take
        // the name only when whole, never replacing what holds it: a process
        // killed mid-write leaves no partial playlist under the name, only a
        // work file that the next run's first listing removes.
        QFile work;
        QString temp;
        if (Failed(Kx::Content::OpenReplacement(work, path, &temp)))
            return Kx::EKX_FAILED;
        bool ok = ::fchmod(work.handle(), 0644) == 0 && work.write(bytes) == bytes.size() && work.flush() &&
                  ::fsync(work.handle()) == 0;
        work.close();
        ok = ok && work.error() == QFileDevice::NoError;
        if (!ok) {
            QFile::remove(temp); // the half-made file is ours: it goes
            return Kx::EKX_FILE_WRITING_FAILED;
        }
        if (::renameat2(AT_FDCWD, Path8(temp).constData(), AT_FDCWD, Path8(path).constData(), RENAME_NOREPLACE) != 0) {
            const int why = errno;
            QFile::remove(temp);
            return why == EEXIST ? Kx::EKX_ALREADY_EXIST : Kx::EKX_FAILED;
        }
        Kx::Content::SyncFolderOf(path);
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
