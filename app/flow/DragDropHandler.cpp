/*
 * Decides whether a drag over the watched object may be dropped, reports the local paths of a
 * drop, and sorts such paths into transfers by media kind. eventFilter() judges a drag with
 * containsMedia() on entry and passes a drop to handleDrop(), which emits filesDropped(); nothing
 * is copied here. The receiver then calls getMusicTransfers(), getImageTransfers() and
 * getVideoTransfers() in turn on one shared path list, which each call shortens by the plain files
 * it takes.
 */
#include "DragDropHandler.h"

#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "QKxGuid.h"

#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace Kx::App {

namespace {

// kFiles serves both dirContainsMedia() and countFiles(), so a drag is not accepted for the sake
// of a linked file that the count would then leave out.
constexpr QDir::Filters kFiles = QDir::Files | QDir::NoSymLinks;
constexpr QDir::Filters kSubdirectories = QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;

// Gives one entry per URL. toLocalFile() returns an empty string for a URL that is not a local
// file, such as a web address, so callers must skip empty paths.
QStringList localPaths(const QMimeData* mime)
{
    QStringList paths;
    for (const QUrl& url : mime->urls())
        paths << url.toLocalFile();
    return paths;
}

} // namespace

DragDropHandler::DragDropHandler(QObject* parent)
    : QObject(parent), m_musicProgress(new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceMusic), this)),
      m_imageProgress(new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceImage), this)),
      m_videoProgress(new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceVideo), this))
{
}

// The old filter is removed first, so that one object at most feeds eventFilter(). The pointer is
// a plain one: the watched object must still exist when this is called again.
void DragDropHandler::setWatched(QObject* object)
{
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = object;
    if (m_watched)
        m_watched->installEventFilter(this);
}

ProgressInterfaceWrapper* DragDropHandler::progressFor(const QUuid& mediaFileType) const
{
    if (mediaFileType == guidToQUuid(KX_TYPE_MUSIC_FILE))
        return m_musicProgress;
    if (mediaFileType == guidToQUuid(KX_TYPE_IMAGE_FILE))
        return m_imageProgress;
    if (mediaFileType == guidToQUuid(KX_TYPE_VIDEO_FILE))
        return m_videoProgress;
    return nullptr;
}

void DragDropHandler::setDropTargetEnabled(bool enable)
{
    // Read on each drag move and on the drop, so a change in the middle of a drag takes effect at
    // its next event.
    m_dropTargetEnabled = enable;
}

void DragDropHandler::cancelTransfers()
{
    m_musicProgress->cancelOperation();
    m_imageProgress->cancelOperation();
    m_videoProgress->cancelOperation();
}

bool DragDropHandler::eventFilter(QObject* object, QEvent* event)
{
    if (object != m_watched || !m_watched)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        // Judged once on entry and remembered for the moves that follow, because containsMedia()
        // may walk whole folder trees, far too slow to repeat for each mouse move.
        m_dragAccepted = containsMedia(static_cast<QDragEnterEvent*>(event)->mimeData());
        [[fallthrough]];
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (!m_dragAccepted || !m_dropTargetEnabled) {
            move->ignore();
        } else {
            move->setDropAction(Qt::CopyAction);
            move->accept();
        }
        // True ends the event here, so the watched object's own drag handling never sees it,
        // whether the drag was accepted or ignored.
        return true;
    }
    case QEvent::DragLeave:
        m_dragAccepted = false;
        event->accept();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (m_dropTargetEnabled) {
            handleDrop(drop->mimeData());
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

bool DragDropHandler::containsMedia(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QStringList paths = localPaths(mime);
    // A folder named like a media file is judged by what it holds, below.
    for (const QString& path : paths)
        if (!path.isEmpty() && (isMediaFile(path) || isPlaylistFile(path)) && !isDirectory(path))
            return true;
    // Folders come second because searching them reads the disk; one plain media file among the
    // paths settles the answer before that.
    for (const QString& path : paths)
        if (!path.isEmpty() && dirContainsMedia(path))
            return true;
    return false;
}

bool DragDropHandler::dirContainsMedia(const QString& path)
{
    const QFileInfo root(path);
    if (!root.exists() || !root.isDir() || root.isSymLink())
        return false;
    // Depth first in listing order, with an explicit stack so that a deep
    // tree cannot exhaust the call stack.
    QStringList pending{path};
    while (!pending.isEmpty()) {
        const QDir dir(pending.takeLast());
        const QStringList files = dir.entryList(kFiles, QDir::NoSort);
        for (const QString& name : files)
            if (isMediaFile(name) || isPlaylistFile(name))
                return true;
        const QStringList subdirectories = dir.entryList(kSubdirectories, QDir::NoSort);
        // Pushed in reverse because takeLast() takes from the end: subfolders a, b, c are pushed
        // as c, b, a, and a is searched next.
        for (auto it = subdirectories.crbegin(); it != subdirectories.crend(); ++it)
            pending << dir.filePath(*it);
    }
    return false;
}

int DragDropHandler::countFiles(const QString& directory, const QStringList& nameFilters, quint64& size)
{
    // Name filters match as QDir matches them (wildcards, any case). The
    // usual "*.ext" ones become a set of suffixes, so that each name costs
    // one look-up rather than one pattern match per filter.
    QSet<QString> suffixes;
    QList<QRegularExpression> patterns;
    for (const QString& filter : nameFilters) {
        // "*.mp3" gives the suffix "mp3". "*.tar.gz" keeps a dot after the first two characters
        // and becomes a pattern, since the look-up below compares only what follows a name's last
        // dot.
        const QString suffix = filter.mid(2);
        if (filter.startsWith(QLatin1String("*.")) && !suffix.contains(QLatin1Char('.')) &&
            !suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?')) &&
            !suffix.contains(QLatin1Char('[')))
            suffixes.insert(suffix.toLower());
        else
            patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
                                           QRegularExpression::CaseInsensitiveOption);
    }
    const auto matches = [&](const QString& name) {
        // For "Song.MP3" the last dot is at 4 and the look-up is for "mp3". A name without a dot
        // can match only through the patterns.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0 && suffixes.contains(name.mid(dot + 1).toLower()))
            return true;
        for (const QRegularExpression& pattern : std::as_const(patterns))
            if (pattern.match(name).hasMatch())
                return true;
        return false;
    };

    // One read of each folder; links, to files or folders, are neither
    // counted nor followed.
    int count = 0;
    QDirIterator it(directory, kFiles | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The iterator lists folders as well, so isFile() keeps a folder named like a media file
        // out of the count.
        if (!info.isFile() || !matches(info.fileName()))
            continue;
        ++count;
        if (info.exists())
            size += static_cast<quint64>(info.size());
    }
    return count;
}

void DragDropHandler::handleDrop(const QMimeData* mime)
{
    if (!mime)
        return;
    QStringList collected;
    for (const QString& path : localPaths(mime)) {
        if (path.isEmpty())
            continue;
        if (isMediaFile(path) || isDirectory(path) || isPlaylistFile(path))
            collected << path;
    }
    if (!collected.isEmpty())
        emit filesDropped(collected);
}

int DragDropHandler::getMediaTransfers(QStringList& paths, QStringList& transfers, const QUuid& mediaFileType,
                                       quint64& size)
{
    PerfLogging perf(QStringLiteral("DragDropHandler::getMediaTransfers"));
    int count = 0;
    for (auto it = paths.begin(); it != paths.end();) {
        // A copy, because erase() below removes the list's own string while the path is still in
        // use.
        const QString path = *it;
        const QFileInfo info(path);
        // A folder named like a media file is searched like any folder.
        if (!info.isDir() && isFileOfType(mediaFileType, path)) {
            ++count;
            transfers << path;
            if (info.exists())
                size += static_cast<quint64>(info.size());
            it = paths.erase(it);
            continue;
        }
        if (info.isDir()) {
            // countFiles() adds the bytes to size itself, so only the count is added here. One
            // folder makes one transfer entry however many files it holds.
            const int found = countFiles(path, nameFiltersForType(mediaFileType), size);
            if (found > 0) {
                count += found;
                transfers << path;
            }
        }
        ++it;
    }
    return count;
}

int DragDropHandler::getMusicTransfers(QStringList& paths, QStringList& transfers, quint64& size)
{
    const int music = getMediaTransfers(paths, transfers, guidToQUuid(KX_TYPE_MUSIC_FILE), size);
    QStringList playlists;
    // A second pass over what the music pass left. A folder with three music files and one
    // playlist is found by both passes: it counts 3 + 1 = 4 but enters transfers once, thanks to
    // the contains() test below.
    const int lists = getMediaTransfers(paths, playlists, guidToQUuid(KX_TYPE_PLAYLIST), size);
    for (const QString& path : std::as_const(playlists))
        if (!transfers.contains(path))
            transfers << path;
    return music + lists;
}

int DragDropHandler::getImageTransfers(QStringList& paths, QStringList& transfers, quint64& size)
{
    return getMediaTransfers(paths, transfers, guidToQUuid(KX_TYPE_IMAGE_FILE), size);
}

int DragDropHandler::getVideoTransfers(QStringList& paths, QStringList& transfers, quint64& size)
{
    return getMediaTransfers(paths, transfers, guidToQUuid(KX_TYPE_VIDEO_FILE), size);
}

} // namespace Kx::App
