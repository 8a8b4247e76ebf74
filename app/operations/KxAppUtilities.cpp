/*
 * Classifies files by the lower-cased text after their last dot, cuts names and parents out of
 * paths, and keeps the connected phone's name for all threads. The media tests and
 * nameFiltersForType read one table of extension and filter sets, built on first use and constant
 * afterwards, so they take no lock. The phone's name is what changes later, and a mutex guards
 * both its read and its write.
 */
#include "KxAppUtilities.h"

#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace Kx::App {

namespace {

struct MediaSets {
    QSet<QString> audio, image, video, playlist;
    QSet<QString> audioFilters, imageFilters, videoFilters, playlistFilters;
};

// Deriving the patterns from the extensions keeps the two sets in step: "mp3" gives "*.mp3".
QSet<QString> filtersOf(const QSet<QString>& set)
{
    QSet<QString> filters;
    for (const QString& extension : set)
        filters.insert(QStringLiteral("*.%1").arg(extension));
    return filters;
}

// Made on first use (thread-safe), so a look-up before start-up has run
// still sees the full sets.
const MediaSets& mediaSets()
{
    static const MediaSets sets = [] {
        MediaSets s;
        // Entries need lower case and no dot, because hasExtensionIn lower-cases a name's ending
        // before it looks it up.
        s.audio = {"mp3", "aac", "wma", "wav", "m4a", "amr", "m4p", "aiff", "aif", "aifc", "mpa"};
        s.image = {"jpg", "jpeg", "png", "gif", "tiff", "tif", "bmp"};
        s.video = {"avi", "mpeg", "mpg", "wmv", "3gp", "3g2", "mp4", "asf", "rm", "qt", "xvid",
                   "mov", "m4v", "3gpp", "mpe", "m1v", "m2v", "mpv2", "mp2v", "mp4v", "3gp2", "divx",
                   "wm", "dvr-ms", "vob", "wtv", "m2ts", "m2t", "wvx", "3gpp2", "m75", "m15", "mpv"};
        s.playlist = {"m3u", "wpl"};
        s.audioFilters = filtersOf(s.audio);
        s.imageFilters = filtersOf(s.image);
        s.videoFilters = filtersOf(s.video);
        s.playlistFilters = filtersOf(s.playlist);
        return s;
    }();
    return sets;
}

// The extension set and filter set of the media type a type id names.
bool setsForType(const QUuid& type, const QSet<QString>** set, const QSet<QString>** filters)
{
    const MediaSets& s = mediaSets();
    if (guidEqualsQUuid(KX_TYPE_MUSIC_FILE, type)) {
        *set = &s.audio;
        *filters = &s.audioFilters;
    } else if (guidEqualsQUuid(KX_TYPE_IMAGE_FILE, type)) {
        *set = &s.image;
        *filters = &s.imageFilters;
    } else if (guidEqualsQUuid(KX_TYPE_VIDEO_FILE, type)) {
        *set = &s.video;
        *filters = &s.videoFilters;
    } else if (guidEqualsQUuid(KX_TYPE_PLAYLIST, type)) {
        *set = &s.playlist;
        *filters = &s.playlistFilters;
    } else {
        // The caller's two pointers stay as they were. On success they point into the static table
        // and remain valid while the program runs.
        return false;
    }
    return true;
}

QMutex g_phoneNameMutex;
QString g_phoneName;

} // namespace

void initMediaExtensionSets()
{
    (void)mediaSets();
}

bool hasExtensionIn(const QString& fileName, const QSet<QString>& set)
{
    // The last dot counts: "a.tar.MP3" is looked up as "mp3". A dot in a folder name, as in
    // "/a.b/c", yields "b/c", which is in none of the media sets.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return set.contains(fileName.mid(dot + 1).toLower());
}

bool isMusicFile(const QString& fileName)
{
    return hasExtensionIn(fileName, mediaSets().audio);
}

bool isImageFile(const QString& fileName)
{
    return hasExtensionIn(fileName, mediaSets().image);
}

bool isVideoFile(const QString& fileName)
{
    return hasExtensionIn(fileName, mediaSets().video);
}

bool isPlaylistFile(const QString& fileName)
{
    return hasExtensionIn(fileName, mediaSets().playlist);
}

bool isMediaFile(const QString& fileName)
{
    return isMusicFile(fileName) || isImageFile(fileName) || isVideoFile(fileName);
}

bool isFileOfType(const QUuid& type, const QString& fileName)
{
    const QSet<QString>* set = nullptr;
    const QSet<QString>* filters = nullptr;
    // The order matters: set is still null when setsForType fails, so it may be dereferenced only
    // after that test.
    return setsForType(type, &set, &filters) && hasExtensionIn(fileName, *set);
}

QStringList nameFiltersForType(const QUuid& type)
{
    const QSet<QString>* set = nullptr;
    const QSet<QString>* filters = nullptr;
    if (!setsForType(type, &set, &filters))
        return {};
    return nameFilters(*filters);
}

QStringList nameFilters(const QSet<QString>& filterSet)
{
    // QSet has no defined order, so callers can't rely on the order of the patterns.
    return QStringList(filterSet.cbegin(), filterSet.cend());
}

QString folderDisplayName(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const QChar separator = QDir::separator();
    const qsizetype first = native.indexOf(separator);
    if (native.isEmpty() || first < 0)
        return QString();
    const qsizetype last = native.lastIndexOf(separator);
    // With one separator nothing is cut: "/Music" and "me/Music" both come back whole.
    if (first == last)
        return native;
    return native.mid(last);
}

QString lastPathComponent(const QString& path)
{
    QString native = QDir::toNativeSeparators(path);
    const QChar separator = QDir::separator();
    // Only one separator is removed, so "/home/me/Music//" gives an empty name, and so does "/".
    if (native.endsWith(separator))
        native.chop(1);
    const qsizetype last = native.lastIndexOf(separator);
    return last < 0 ? native : native.mid(last + 1);
}

QString parentFolderPath(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const qsizetype last = native.lastIndexOf(QDir::separator());
    // "/home/me/Music" gives "/home/me/"; a path that already ends in a separator comes back
    // whole.
    return last < 0 ? QString() : native.left(last + 1);
}

bool isDirectory(const QString& path)
{
    return QFileInfo(path).isDir();
}

void sleepMilliseconds(int ms)
{
    // Without the clamp a negative value would turn into a huge unsigned wait.
    QThread::msleep(static_cast<unsigned long>(ms < 0 ? 0 : ms));
}

int mediaTypeOfTask(int task)
{
    switch (task) {
    case ToDeviceMusic:
    case ToLocalMusic:
        return 1;
    case ToDeviceImage:
    case ToLocalImage:
        return 3;
    case ToDeviceVideo:
    case ToLocalVideo:
        return 2;
    default:
        return 0;
    }
}

void setCurrentPhoneName(const QString& name)
{
    QMutexLocker lock(&g_phoneNameMutex);
    g_phoneName = name;
}

QString currentPhoneName()
{
    QMutexLocker lock(&g_phoneNameMutex);
    // The returned copy is made before the lock is released, so a concurrent setCurrentPhoneName
    // can't change it midway.
    return g_phoneName;
}

} // namespace Kx::App
