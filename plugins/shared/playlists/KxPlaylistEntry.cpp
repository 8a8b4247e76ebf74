/*
 * Turns a playlist entry into a path by text work alone, without asking the disk whether the file
 * exists; the result is then judged by IsAbsolutePlaylistPath.
 */
#include "KxPlaylistFiles.h"

#include <QFileInfo>

namespace Kx::FileSystem {
namespace {

// The root "/" already ends in a slash, so "/" and "x.mp3" give "/x.mp3", not "//x.mp3".
QString JoinFolder(const QString& folder, const QString& rest)
{
    return folder.endsWith(u'/') ? folder + rest : folder + u'/' + rest;
}

// One level up; the top of the tree (or a path without any "/") stays.
QString ParentFolder(const QString& folder)
{
    const qsizetype slash = folder.lastIndexOf(u'/');
    if (slash < 0)
        return folder;
    if (slash == 0)
        return QStringLiteral("/");
    return folder.left(slash);
}

QString Slashed(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

} // namespace

Result ResolvePlaylistEntry(const QString& playlistPath, const QString& entry, QString* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        if (entry.startsWith(u"../") || entry.startsWith(u"..\\")) {
            QString folder = Slashed(QFileInfo(Slashed(playlistPath)).path());
            // Backslashes go first because the loop matches only "../". For "/m/lists/a.m3u" and
            // "..\..\x.mp3" the folder goes "/m/lists", "/m", "/", giving "/x.mp3".
            QString rest = Slashed(entry);
            while (rest.startsWith(u"../")) {
                rest.remove(0, 3);
                folder = ParentFolder(folder);
            }
            *out = JoinFolder(folder, rest);
        } else if (entry.contains(u'/') || entry.contains(u'\\')) {
            *out = entry;
        } else {
            *out = JoinFolder(Slashed(QFileInfo(Slashed(playlistPath)).absolutePath()), entry);
        }
        return Kx::KX_OK;
    });
}

bool IsAbsolutePlaylistPath(const QString& entry)
{
    // Tests the form only: a path with ".." further in still passes.
    return entry.startsWith(u'/') && !entry.contains(QChar(u'\0'));
}

} // namespace Kx::FileSystem
