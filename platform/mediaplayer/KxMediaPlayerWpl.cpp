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
    const QStringList title{QStringLiteral("head"), QStringLiteral("title")};
    const QStringList media{QStringLiteral("body"), QStringLiteral("seq"), QStringLiteral("media")};
    // The path of open elements below the root. A playlist is a few levels
    // deep; a document far deeper is no playlist, and is refused before its
    // depth can cost the reader time and memory.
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
            if (path.size() >= kMaxPlaylistDepth)
                return kBadPlaylist;
            path.push_back(name);
            if (path == title) {
                content.title.clear(); // a later title stands in place of an earlier one
            } else if (path == media) {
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
        case QXmlStreamReader::Characters:
            // The title is all the text inside it, that of inner elements too.
            if (path.size() >= title.size() && path.mid(0, title.size()) == title)
                content.title += xml.text();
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
