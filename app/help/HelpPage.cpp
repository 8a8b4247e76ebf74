/*
 * Converts help paths to URLs and back, and loads pages as text: load() passes what read() decoded
 * through removeMacBlocks(), so a page that cannot be read ends up as empty text, not as an error.
 */
#include "HelpPage.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextStream>

namespace Kx::App {

namespace HelpPage {

QUrl urlOf(const QString& path)
{
    if (path.startsWith(QLatin1String(":/")))
        return QUrl(QLatin1String("qrc") + path);
    return QUrl::fromLocalFile(path);
}

QString pathOf(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return {};
}

QString read(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    // The encoding for a page without a byte-order mark; a mark found by the detection below takes
    // precedence.
    in.setEncoding(QStringConverter::Utf8);
    in.setAutoDetectUnicode(true);
    return in.readAll();
}

QString removeMacBlocks(QString text)
{
    static const QString start = QStringLiteral("<?rh-cbt_start condition=\"MAC\" ?>");
    static const QString end = QStringLiteral("<?rh-cbt_end ?>");
    qsizetype from = text.lastIndexOf(start);
    while (from > 0) {
        const qsizetype to = text.indexOf(end, from);
        if (to < 0)
            break;
        // Each pass removes one start marker, so the loop ends. "ab", a block, then "c" gives from
        // = 2 and leaves "abc".
        text.remove(from, to + end.size() - from);
        from = text.lastIndexOf(start);
    }
    return text;
}

QString load(const QString& path)
{
    return removeMacBlocks(read(path));
}

} // namespace HelpPage

} // namespace Kx::App
