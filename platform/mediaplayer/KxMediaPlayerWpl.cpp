#include "KxMediaPlayerWpl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace Kx::MediaPlayer {

namespace {

QString SourcePath(const QString& src, const QString& folder)
{
    if (src.startsWith(u'/'))
        return src;
    QString relative = src;
    relative.replace(u'\\', u'/');
    return QDir::cleanPath(folder + u'/' + relative);
}

} // namespace

Code ParseWpl(const QByteArray& bytes, const QString& playlistPath, WplContent* out)
{
    if (bytes.size() > kMaxPlaylistFileSize)
        return kFileOpenFailed;
    const QString folder = QFileInfo(playlistPath).absolutePath();
    QXmlStreamReader xml(bytes);
    WplContent content;
    // The path of open elements below the root, as far as it matters.
    QStringList path;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = xml.name().toString();
            if (!sawRoot) {
                if (name != u"smil")
                    return kBadPlaylist;
                sawRoot = true;
                break;
            }
            path.push_back(name);
            if (path == QStringList{QStringLiteral("head"), QStringLiteral("title")}) {
                content.title = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                path.pop_back();
            } else if (path == QStringList{QStringLiteral("body"), QStringLiteral("seq"), QStringLiteral("media")}) {
                const QString src = xml.attributes().value(QLatin1String("src")).toString();
                if (!src.isEmpty())
                    content.sources.push_back(SourcePath(src, folder));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!path.isEmpty())
                path.pop_back();
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || !sawRoot)
        return kBadPlaylist;
    *out = std::move(content);
    return kOk;
}

Code ReadWplFile(const QString& path, WplContent* out)
{
    const QFileInfo info(path);
    if (!info.exists())
        return kNotFound;
    if (!info.isFile() || info.size() > kMaxPlaylistFileSize)
        return kFileOpenFailed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kFileOpenFailed;
    const QByteArray bytes = file.read(kMaxPlaylistFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return kFileOpenFailed;
    return ParseWpl(bytes, info.absoluteFilePath(), out);
}

} // namespace Kx::MediaPlayer
