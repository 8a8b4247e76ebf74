/*
 * Copies what was dropped from the PC, files, folders and playlist files, into the media libraries
 * of a device. A drop is queued as a request; the run takes one request, sorts its paths into
 * groups by parent folder and maps each group to a DropFolder tree. The total is announced before
 * anything is copied, then each group is read again, checked against the free space and copied,
 * and playlists go last. All copies end in copyFilesToTarget, which makes a single commit of many
 * objects. The result record and m_existing collect the outcome across all these steps, and the
 * final signal is chosen from them.
 */
#include "LocalDropTransferOperation.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "LocalTransferOperation.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxApi.h"
#include "QKxEnumContext.h"
#include "QKxLibraries.h"
#include "QKxManageContext.h"
#include "QKxPropId.h"
#include "QKxServices.h"
#include "QKxStorages.h"

#include <QDebug>
#include <QDir>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
using KxCommonAccess::codeText;

// The operation code of a drop in the run log.
constexpr quint32 kOperationCode = 0xAAAD;
// Copy options: a playlist copy.
constexpr quint32 kCopyPlaylist = 0x1;
// copyFilesToTarget adds this to the options of each copy it makes, so callers pass only what is
// special about theirs.
constexpr quint32 kCopyQueued = 0x10;

// The file's folder path (32) of the file category.
Kx::PropKey filePathKey() { return {KX_CATEGORY_FILE, 32}; }

// The first failure of a drop stays its code: a later step that succeeds
// does not hide it.
void noteFailure(LocalDropTransferResult* result, Kx::Result code)
{
    // A file that is already there is no failure, and a null result is tolerated. Example: a
    // missing file notes EKX_FILE_NOT_FOUND, the commit of the other files then returns KX_OK, and
    // the status stays EKX_FILE_NOT_FOUND.
    if (result && result->status == Kx::KX_OK && code != Kx::KX_OK && code != Kx::EKX_ALREADY_EXIST)
        result->status = code;
}

QString pathOfFolder(const QString& folderPath)
{
    // The engine knows a folder by its path without the trailing separator.
    QString path = folderPath;
    // The size test keeps the root: "/Music/Live//" becomes "/Music/Live", while "/" stays "/"
    // instead of turning into an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The files of an open listing by name, read a batch at a time. A listing
// that fails part way keeps what it read: files it misses are looked up
// one by one.
void readListing(QKxEnumContext& context, FolderListing& listing)
{
    for (;;) {
        QKxObject* next = nullptr;
        const Kx::Result r = context.getNext(&next);
        // Ownership is taken before the result is looked at, so an object handed out along with an
        // error code is freed as well.
        std::unique_ptr<QKxObject> child(next);
        if (r != Kx::KX_OK || !child || !child->isValid())
            return;
        QString name;
        // The listing is keyed by name, so a child without one could not be found again and is
        // passed over; the reading goes on.
        if (Kx::Failed(KxCommonAccess::readString(child.get(), KxCommonAccess::fileNameKey(), name)) || name.isEmpty())
            continue;
        ListedFile file;
        file.id = child->getOid();
        // A child whose size cannot be read is still listed, but marked unsized.
        // mapLocalFilesToOids then ignores the entry and asks the files service instead.
        file.sized = Kx::Succeeded(KxCommonAccess::readUInt64(child.get(), KxCommonAccess::fileSizeKey(), file.size));
        listing.insert(name, file);
    }
}

} // namespace

// --- DropFolder -----------------------------------------------------------------

DropFolder::~DropFolder() { reset(); }

// Returns the record to its unmapped state. Sub-folders are owned, so deleting them frees the
// whole tree below through their destructors. The count goes to -1, not 0, because 0 would pass
// for a finished count.
void DropFolder::reset()
{
    files.clear();
    objectIds.clear();
    qDeleteAll(subFolders);
    subFolders.clear();
    name.clear();
    folderPath.clear();
    folderId = QUuid();
    delete container;
    container = nullptr;
    listing.clear();
    bytes = 0;
    count = -1;
}

// Gives back the engine's folder objects of the whole tree but keeps ids, sizes and counts. Called
// once a group is copied, so that a drop of many groups does not hold them all until the end. The
// group cannot be copied again after this without a new readFolder.
void DropFolder::releaseContainers()
{
    delete container;
    container = nullptr;
    for (DropFolder* sub : std::as_const(subFolders))
        sub->releaseContainers();
}

// The files of this folder and of everything below it: 3 files here and sub-folders with 2 and 4
// make 9. The first call fixes the number, so it must come after files and subFolders are
// complete; reset() is what makes it count anew.
int DropFolder::itemCount()
{
    if (count < 0) {
        count = static_cast<int>(files.size());
        for (DropFolder* sub : std::as_const(subFolders))
            count += sub->itemCount();
    }
    return count;
}

// Added up on each call, unlike itemCount, because readFolder may write new sizes between two
// calls. A folder that readFolder has not been through yet adds 0.
quint64 DropFolder::totalBytes() const
{
    quint64 total = bytes;
    for (const DropFolder* sub : subFolders)
        total += sub->totalBytes();
    return total;
}

// --- the operation --------------------------------------------------------------

LocalDropTransferOperation::LocalDropTransferOperation()
{
    qDebug() << "LocalDropTransferOperation::LocalDropTransferOperation";
}

LocalDropTransferOperation::~LocalDropTransferOperation()
{
    qDebug() << "LocalDropTransferOperation::~LocalDropTransferOperation";
}

// Tasks other than these three get the null id. The music id also opens the playlist stage of a
// drop; with image or video, playlist files are not looked for.
QUuid LocalDropTransferOperation::mediaTypeOfTask(int task)
{
    switch (task) {
    case ToDeviceMusic: return Q(KX_TYPE_MUSIC_FILE);
    case ToDeviceImage: return Q(KX_TYPE_IMAGE_FILE);
    case ToDeviceVideo: return Q(KX_TYPE_VIDEO_FILE);
    default: return QUuid();
    }
}

// Only puts the request in the queue and returns. The paths are not looked at until
// runNextOperation takes the request, so a file may be gone by then.
void LocalDropTransferOperation::transferFilesToDevice(const QStringList& paths, const QUuid& targetDeviceId,
                                                       ProgressInterface* receiver)
{
    qDebug() << "LocalDropTransferOperation::transferFilesToDevice";
    LocalDropTransferQueueOp op;
    op.receiver = receiver;
    op.paths = paths;
    op.targetDeviceId = targetDeviceId;
    enqueue(op);
}

// Handles one request per call. An empty queue is no error: the call simply returns.
void LocalDropTransferOperation::runNextOperation(QKxApi* api)
{
    qDebug() << "LocalDropTransferOperation::runNextOperation";
    LocalDropTransferQueueOp request;
    if (!takeNext(&request))
        return;
    OperationLogging scope(QStringLiteral("LocalDropTransferOperation::runNextOperation"), kOperationCode);
    resetProgressRange();
    // Without a receiver the request is dropped here, already taken from the queue: nothing is
    // copied and no result is made.
    if (!request.receiver)
        return;
    setReceiver(request.receiver);
    runRequest(request.receiver, [&]() -> AbstractOperationResult* {
        return transferFilesToDevicePrivate(api, request);
    });
    // The receiver is set for this one run; clearing it keeps the next request from reporting to
    // it.
    setReceiver(nullptr);
}

// Plans, announces, copies and reports. Cancels and failures leave the loops by break and not by
// return, so the cleanup at the end is reached and exactly one of transferFailed and
// transferFinished is emitted.
LocalDropTransferResult* LocalDropTransferOperation::transferFilesToDevicePrivate(QKxApi* api,
                                                                                  LocalDropTransferQueueOp& request)
{
    const QString label = QStringLiteral("LocalDropTransferOperation::transferFilesToDevicePrivate, thread: %1")
                              .arg(QThread::currentThread()->objectName());
    qDebug() << label;
    PerfLogging timer(label);
    // The request does not say what kind of media is meant. The connected task decides it, and
    // with it which of the dropped files count at all.
    const int task = connectedProgressTask();
    qDebug() << QStringLiteral("transferFilesToDevicePrivate: %1").arg(progressTaskName(task));
    raiseProgressMaximum(1);
    auto* result = new LocalDropTransferResult();
    // A member that appendResults adds to over several commits, so it has to start at 0 for each
    // request.
    m_existing = 0;
    const QUuid mediaType = mediaTypeOfTask(task);

    quint32 total = 0;
    QList<DropFolder*> groups;
    const QList<QStringList> grouped = groupByFolders(request.paths);
    for (const QStringList& paths : grouped) {
        if (isCanceled())
            break;
        auto* group = new DropFolder();
        mapMediaFiles(*group, api, mediaType, paths);
        // A group without a matching file is freed at once. The ones kept in the list are freed by
        // the qDeleteAll near the end, whichever way the copying went.
        if (group->itemCount() < 1) {
            delete group;
            continue;
        }
        total += static_cast<quint32>(group->itemCount());
        groups.append(group);
    }

    quint32 playlistCount = 0;
    quint64 playlistSize = 0;
    QList<QUuid> itunesIds, wmpIds;
    std::unique_ptr<QKxLibrary> itunes, wmp;
    // Only a dropped path that is neither a song nor a folder can be a
    // playlist file: a drop without one does not read the PC's playlist
    // libraries (the first read of them makes the engine open the players'
    // libraries).
    QStringList playlistFiles;
    if (mediaType == Q(KX_TYPE_MUSIC_FILE)) {
        for (const QString& path : request.paths) {
            if (!isFileOfType(mediaType, path) && !isDirectory(path))
                playlistFiles.append(path);
        }
    }
    if (!playlistFiles.isEmpty() && !isCanceled()) {
        // Both calls add to the same count and size, but the ids are kept apart because each list
        // can only be copied out of its own library. The two libraries therefore stay open until
        // the copying is over. The total grows by the tracks, not the playlists: one playlist of
        // 12 tracks adds 12.
        itunes.reset(mapPlaylistFiles(api, playlistFiles, Q(KX_FORMAT_ITUNES_STORAGE), itunesIds, playlistCount,
                                      playlistSize));
        wmp.reset(
            mapPlaylistFiles(api, playlistFiles, Q(KX_FORMAT_WMP_STORAGE), wmpIds, playlistCount, playlistSize));
        total += playlistCount;
    }

    m_progressCalculator.setItemCount(total);
    emit transferTotalCountChanged(static_cast<ProgressTask>(task), total, playlistSize);
    emit transferStarted(static_cast<ProgressTask>(task));

    // With nothing to copy the status is still KX_OK, so the drop ends with transferFinished and
    // an empty id list, unless it was cancelled.
    if (total > 0) {
        for (DropFolder* group : std::as_const(groups)) {
            if (isCanceled())
                break;
            // Asked again for each group, because the groups before it have used up some of the
            // space.
            quint64 storageTotal = 0;
            quint64 free = 0;
            if (!getAvailableSpace(api, request.targetDeviceId, storageTotal, free)) {
                // No knowing whether the group fits: a phone that left, or
                // one whose memory cannot be read, is no full one.
                noteFailure(result, lastEngineResultOr(Kx::EKX_NOT_FOUND));
                break;
            }
            // The sizes are read now, not when the drop was planned: the
            // free-space check must see a file that grew in between.
            readFolder(api, *group);
            // What the dropped sub-folders hold needs room as well.
            const quint64 required = group->totalBytes();
            // An exact fit is refused: with 1000 bytes free, 999 may be copied and 1000 may not.
            // The break gives up the groups that follow, but the playlists still get their own
            // check below.
            if (required >= free) {
                qWarning() << "Memory full. Free:" << free << "Required:" << required;
                noteFailure(result, Kx::EKX_MEMORY_FULL);
                break;
            }
            noteFailure(result, copyFilesToDevice(api, result, request.targetDeviceId, *group, mediaType));
            group->releaseContainers();
        }

        const bool playlists = (wmp && !wmpIds.isEmpty()) || (itunes && !itunesIds.isEmpty());
        if (playlists && !isCanceled()) {
            quint64 storageTotal = 0;
            quint64 free = 0;
            if (!getAvailableSpace(api, request.targetDeviceId, storageTotal, free)) {
                noteFailure(result, lastEngineResultOr(Kx::EKX_NOT_FOUND));
            } else if (playlistSize >= free) {
                qWarning() << "Memory full. Free:" << free << "Required:" << playlistSize;
                noteFailure(result, Kx::EKX_MEMORY_FULL);
            } else {
                if (wmp && !wmpIds.isEmpty() && !isCanceled())
                    noteFailure(result, copyPlaylistsToDevice(api, result, request.targetDeviceId, wmp.get(), wmpIds));
                if (itunes && !itunesIds.isEmpty() && !isCanceled())
                    noteFailure(result,
                                copyPlaylistsToDevice(api, result, request.targetDeviceId, itunes.get(), itunesIds));
            }
        }
    }
    itunes.reset();
    wmp.reset();

    const quint32 done = static_cast<quint32>(result->transferredIds.size()) + m_existing;
    // What neither arrived nor was there before. Of a total of 10 with 6 transferred and 3
    // existing, 1 failed. The comparison guards the unsigned subtraction: if more results came
    // back than were planned, the answer is 0 and not a huge number.
    const quint32 failed = total > done ? total - done : 0;
    // Set directly and not through noteFailure, so a cancel replaces whatever failure was noted
    // before it.
    if (isCanceled())
        result->status = Kx::EKX_CANCELLED;
    qDeleteAll(groups);
    groups.clear();

    if (result->status != Kx::KX_OK) {
        EngineErrorMapper mapper;
        // The mapper takes a 16-bit count, so larger numbers are held at 65535 instead of
        // wrapping: 70000 would otherwise show as 4464.
        mapper.addTransferError(task, result->status, static_cast<quint16>(std::min<quint32>(failed, 0xFFFF)),
                                QString());
        result->error = mapper.firstError();
        emit transferFailed(static_cast<ProgressTask>(task), result->error, result->transferredIds);
    } else {
        emit transferFinished(static_cast<ProgressTask>(task), 0, 0, result->transferredIds);
    }
    return result;
}

// Cuts the sorted paths wherever the parent folder changes. All paths of a group share one parent,
// which mapMediaFiles relies on. Only neighbours are compared, so one folder can give two groups:
// "/a/b.mp3", "/a/b/c.mp3", "/a/c.mp3" sort in this order and make three groups, two of them for
// "/a".
QList<QStringList> LocalDropTransferOperation::groupByFolders(const QStringList& paths)
{
    PerfLogging timer(QStringLiteral("LocalDropTransferOperation::groupByFolders"));
    QStringList sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    QList<QStringList> groups;
    QStringList current;
    QString previous;
    for (const QString& raw : std::as_const(sorted)) {
        const QString path = QDir::toNativeSeparators(raw);
        if (!current.isEmpty()) {
            const qsizetype a = previous.lastIndexOf(QDir::separator());
            const qsizetype b = path.lastIndexOf(QDir::separator());
            // Parents of different length cannot be equal, so the text is compared only when the
            // last separators sit at the same position.
            if (a != b || QStringView(previous).left(a) != QStringView(path).left(b)) {
                groups.append(current);
                current.clear();
            }
        }
        current.append(path);
        previous = path;
    }
    if (!current.isEmpty())
        groups.append(current);
    return groups;
}

// Fills the record from paths that share one parent, calling itself for each directory. Files of
// another media type are left out without a failure. A cancel stops it part way and leaves a
// record with what was found so far.
void LocalDropTransferOperation::mapMediaFiles(DropFolder& record, QKxApi* api, const QUuid& mediaType,
                                               const QStringList& paths)
{
    PerfLogging timer(QStringLiteral("LocalDropTransferOperation::mapMediaFiles"));
    record.reset();
    for (const QString& path : paths) {
        if (isCanceled())
            break;
        if (isFileOfType(mediaType, path)) {
            record.files.append(path);
        } else if (isDirectory(path)) {
            const QDir dir(path);
            // Leaving out links keeps the recursion finite: a link inside a folder that points
            // back to one of its parents would otherwise be walked without end.
            const QStringList names =
                dir.entryList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
            QStringList entries;
            entries.reserve(names.size());
            for (const QString& name : names)
                entries.append(dir.absoluteFilePath(name));
            auto* sub = new DropFolder();
            mapMediaFiles(*sub, api, mediaType, entries);
            // Sub-folders with no matching file at any depth are dropped, so no empty folders are
            // made on the device. One that has files only further down is kept, since itemCount
            // looks below it.
            if (sub->itemCount() > 0) {
                // Sub-folders get their container, ids and sizes here; the top folder of a group
                // gets its own from the caller just before the copy.
                readFolder(api, *sub);
                record.subFolders.append(sub);
            } else {
                delete sub;
            }
        }
    }
    // The folder's id comes with its object when the folder is read
    // (readFolder): looking the new folder up here as well would make the
    // engine record it twice over.
    if (!paths.isEmpty()) {
        // The first path can speak for all because they share a parent. The name is what
        // copyFoldersToTarget gives the new folder on the device. An empty directory leaves both
        // fields blank, and its record is deleted by the caller.
        record.folderPath = parentFolderPath(paths.first());
        record.name = lastPathComponent(record.folderPath);
    }
}

// Opens the folder and finds ids and total size of its files. It may run more than once, hence the
// delete first. The order matters: getContainer fills the listing, mapLocalFilesToOids uses it,
// and then it is cleared as no longer needed. If the folder cannot be opened, the container is
// null, the listing is empty and the files are looked up one by one.
void LocalDropTransferOperation::readFolder(QKxApi* api, DropFolder& folder)
{
    delete folder.container;
    folder.container = getContainer(api, folder.folderPath, &folder.listing, folder.files.size());
    folder.folderId = folder.container ? folder.container->getOid() : QUuid();
    quint32 found = 0;
    quint64 size = 0;
    folder.objectIds = mapLocalFilesToOids(api, folder.files, found, size, &folder.listing);
    folder.listing.clear();
    folder.bytes = size;
}

// Finds the dropped playlist files in one player's library and adds their ids, track count and
// track bytes to the arguments without resetting them, so two libraries can be summed. The caller
// owns the returned library; null means it could not be opened and nothing was added.
QKxLibrary* LocalDropTransferOperation::mapPlaylistFiles(QKxApi* api, const QStringList& paths,
                                                         const QUuid& storageFormat, QList<QUuid>& ids,
                                                         quint32& playlistCount, quint64& playlistSize)
{
    qDebug() << "LocalDropTransferOperation::mapPlaylistFiles";
    std::unique_ptr<QKxLibrary> library(
        getMediaLibrary(api, Q(KX_ID_LOCAL_COMPUTER), storageFormat, Q(KX_FORMAT_PLAYLIST_LIBRARY)));
    if (!library)
        return nullptr;
    QSet<QString> wanted(paths.cbegin(), paths.cend());
    QKxObjectList playlists;
    // A listing that broke off is still used for the playlists it did return.
    if (!enumerateObject(library.get(), playlists, 0, QUuid(), false))
        qWarning() << "LocalDropTransferOperation::mapPlaylistFiles: the playlists were not listed to their end";
    for (QKxObject* playlist : std::as_const(playlists)) {
        if (wanted.isEmpty() || isCanceled())
            break;
        QString folder, name;
        if (Kx::Failed(KxCommonAccess::readString(playlist, filePathKey(), folder))
            || Kx::Failed(KxCommonAccess::readString(playlist, KxCommonAccess::fileNameKey(), name)) || folder.isEmpty()
            || name.isEmpty())
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        // The removal is also the test. A path that was not dropped gives false, and a second
        // playlist at the same path is skipped because the first one took the entry. Once the set
        // is empty the loop ends early.
        if (!wanted.remove(path))
            continue;
        // Noted before the tracks are read: a playlist that cannot be enumerated is still copied,
        // it just adds nothing to the total.
        ids.append(playlist->getOid());
        auto* enumerable = qobject_cast<QKxEnumObject*>(playlist);
        if (!enumerable)
            continue;
        QKxObjectList tracks;
        if (!enumerateObject(enumerable, tracks, kEnumRefresh, QUuid(), false))
            qWarning() << "LocalDropTransferOperation::mapPlaylistFiles: a playlist was not listed to its end";
        playlistCount += static_cast<quint32>(tracks.size());
        for (QKxObject* track : std::as_const(tracks)) {
            quint64 size = 0;
            if (Kx::Failed(KxCommonAccess::readUInt64(track, KxCommonAccess::fileSizeKey(), size)))
                qDebug() << "failed to get file size";
            else
                playlistSize += size;
        }
    }
    qDebug() << "File sizes: " << playlistSize;
    return library.release();
}

// Returns one id per path in the same order, null where no object was found; a cancel makes the
// list shorter. The count is set to 0 first and covers found files only, while the size is added
// to what the caller passes in, so it must be initialised.
QList<QUuid> LocalDropTransferOperation::mapLocalFilesToOids(QKxApi* api, const QStringList& paths, quint32& count,
                                                             quint64& size, const FolderListing* listed)
{
    qDebug() << "LocalDropTransferOperation::mapLocalFilesToOids";
    PerfLogging timer(QStringLiteral("LocalDropTransferOperation::mapLocalFilesToOids"));
    count = 0;
    QList<QUuid> ids;
    if (paths.isEmpty() || isCanceled())
        return ids;
    // The files service is only asked for paths the listing does not hold.
    std::unique_ptr<QKxServiceFiles> files;
    bool asked = false;
    for (const QString& path : paths) {
        if (isCanceled())
            break;
        if (listed) {
            // The lookup is by bare name, so the listing must be that of the folder the paths lie
            // in. An entry lacking its size or id is not used, and the path goes on to the files
            // service.
            const auto known = listed->constFind(lastPathComponent(path));
            if (known != listed->cend() && known->sized && !known->id.isNull()) {
                ids.append(known->id);
                ++count;
                size += known->size;
                continue;
            }
        }
        // Remembers the attempt and not the outcome: if the service is not available, it is not
        // asked for again with each further file.
        if (!asked) {
            asked = true;
            files.reset(getMyFiles(api, Q(KX_ID_LOCAL_COMPUTER)));
        }
        // Without the files service this path has no id: it stays in the
        // list as one, so the drop counts it as missing instead of finishing
        // as if the files after it had never been dropped.
        if (!files) {
            ids.append(QUuid());
            continue;
        }
        QKxObject* object = nullptr;
        const Kx::Result r = files->getObjectFromPath(path, &object);
        std::unique_ptr<QKxObject> owned(object);
        if (Kx::Failed(r) || !owned) {
            ids.append(QUuid());
            continue;
        }
        ids.append(owned->getOid());
        ++count;
        quint64 bytes = 0;
        // A file with an unreadable size keeps its id and counts as found; it is merely absent
        // from the byte total.
        if (Kx::Succeeded(KxCommonAccess::readUInt64(owned.get(), KxCommonAccess::fileSizeKey(), bytes)))
            size += bytes;
    }
    qDebug() << QStringLiteral("LocalDropTransferOperation::mapLocalFilesToOids, succeeded %1 out of %2")
                    .arg(count)
                    .arg(paths.size());
    return ids;
}

// Returns the folder as an object the caller owns, or null if the path leads to none or to
// something that is no container. A failed enumeration does not make it null: the container is
// returned and only the listing stays empty.
QKxContainerObject* LocalDropTransferOperation::getContainer(QKxApi* api, const QString& folderPath,
                                                             FolderListing* listing, qsizetype wanted)
{
    qDebug() << "LocalDropTransferOperation::getContainer";
    if (folderPath.isEmpty())
        return nullptr;
    QKxObject* object = nullptr;
    if (!getPathObject(api, Q(KX_ID_LOCAL_COMPUTER), pathOfFolder(folderPath), object) || !object)
        return nullptr;
    qDebug() << QStringLiteral("type = %1, Format = %2, Name = %3, Oid = %4")
                    .arg(object->getType().toString(), object->getFormat().toString(), object->getName(),
                         object->getOid().toString());
    auto* container = qobject_cast<QKxContainerObject*>(object);
    if (!container) {
        delete object;
        return nullptr;
    }
    // Opening an enumeration makes the engine read the folder's entries.
    QKxEnumContext context;
    const Kx::Result r = container->enumObjects(kEnumRefresh, context);
    // The listing is read only where it pays off against single lookups. For 3 wanted files the
    // limit is 2 * 3 + 64 = 70 entries; a folder of 5000 is left unread and its 3 files are asked
    // for by path. With no files wanted nothing is listed.
    if (Kx::Failed(r))
        qWarning() << "LocalDropTransferOperation::getContainer: the folder was not read:" << codeText(r);
    else if (listing && wanted > 0 && context.getCount() <= static_cast<quint32>(2 * wanted + 64))
        readListing(context, *listing);
    context.release();
    return container;
}

// The group's own files go straight into the media library, its sub-folders are rebuilt below the
// library's save folder. A failure of the first part does not stop the second. The source
// container is required even if the group holds nothing but sub-folders.
Kx::Result LocalDropTransferOperation::copyFilesToDevice(QKxApi* api, LocalDropTransferResult* result,
                                                         const QUuid& targetDeviceId, DropFolder& group,
                                                         const QUuid& mediaType)
{
    qDebug() << "LocalDropTransferOperation::copyFilesToDevice";
    PerfLogging timer(QStringLiteral("LocalDropTransferOperation::copyFilesToDevice"));
    QUuid storageId, libraryFormat;
    mediaLibraryIds(mediaType, storageId, libraryFormat);
    std::unique_ptr<QKxLibrary> library(getMediaLibrary(api, targetDeviceId, storageId, libraryFormat));
    if (!library || !group.container)
        return Kx::EKX_NOT_AVAILABLE;
    Kx::Result code = Kx::KX_OK;
    if (!group.objectIds.isEmpty()) {
        QKxPropIdList properties;
        if (mediaType == Q(KX_TYPE_MUSIC_FILE)) {
            properties.append(new QKxPropId(KX_CATEGORY_MEDIA, 224));
            properties.append(new QKxPropId(KX_CATEGORY_MEDIA, 240));
        } else {
            properties.append(new QKxPropId(KX_CATEGORY_LIBRARY_ITEM, 144));
        }
        code = copyFilesToTarget(result, library.get(), group.container, group.objectIds, 0, properties, false);
    } else if (group.subFolders.isEmpty()) {
        // Groups without files were dropped in planning, so this is met when a cancel cut the
        // reading of the ids short. The drop's status then becomes EKX_CANCELLED in the end.
        code = Kx::EKX_NOT_AVAILABLE;
    }
    if (!group.subFolders.isEmpty()) {
        QKxObject* saveFolder = nullptr;
        const Kx::Result got = getMediaLibrarySaveFolder(api, targetDeviceId, mediaType, &saveFolder);
        std::unique_ptr<QKxObject> owned(saveFolder);
        Kx::Result folders = got;
        if (Kx::Failed(got) || !owned) {
            qWarning() << "LocalDropTransferOperation::copyFilesToDevice"
                       << "Failed to get media library save folder: " << codeText(got);
            // A call that succeeds without handing over a folder is turned into a failure here, or
            // the sub-folders would go missing without a word.
            if (!Kx::Failed(folders))
                folders = Kx::EKX_NOT_FOUND;
        } else {
            folders = copyFoldersToTarget(api, result, group.subFolders, owned.get());
        }
        // The code of the files wins over that of the sub-folders, so the first failure is the one
        // returned.
        if (code == Kx::KX_OK || code == Kx::EKX_ALREADY_EXIST)
            code = folders;
    }
    return code;
}

// Makes each folder in the target, copies its files, then calls itself with the new folder as
// target for what lies below. A folder that fails takes its own branch with it, but its siblings
// are still tried; the first failure is returned.
Kx::Result LocalDropTransferOperation::copyFoldersToTarget(QKxApi* api, LocalDropTransferResult* result,
                                                           const QList<DropFolder*>& folders, QKxObject* target)
{
    qDebug() << "LocalDropTransferOperation::copyFoldersToTarget";
    Kx::Result code = Kx::KX_OK;
    for (DropFolder* folder : folders) {
        if (isCanceled())
            break;
        if (folder->itemCount() < 1) {
            qDebug() << "LocalDropTransferOperation::copyFoldersToTarget"
                     << "Skipping empty branch: " << folder->name;
            continue;
        }
        std::unique_ptr<QKxContainerObject> made(createFolder(api, target, folder->name));
        if (!made) {
            qWarning() << "LocalDropTransferOperation::copyFoldersToTarget could not create folder" << folder->name
                       << "to" << (target ? target->getName() : QString());
            // Its files cannot be copied: that is a failure of the drop.
            if (code == Kx::KX_OK)
                code = Kx::Failed(lastEngineResult()) ? lastEngineResult() : Kx::EKX_FAILED;
            continue;
        }
        // A folder that holds only sub-folders has no ids, which gives KX_OK here and lets the
        // recursion go on.
        const Kx::Result copied =
            copyFilesToTarget(result, made.get(), folder->container, folder->objectIds, 0, {}, false);
        if (copied != Kx::KX_OK && copied != Kx::EKX_ALREADY_EXIST) {
            qWarning() << "LocalDropTransferOperation::copyFoldersToTarget"
                       << "Copying files failed: " << codeText(copied);
            if (code == Kx::KX_OK)
                code = copied;
            continue;
        }
        const Kx::Result below = copyFoldersToTarget(api, result, folder->subFolders, made.get());
        if (code == Kx::KX_OK)
            code = below;
    }
    return code;
}

// Queues all ids in one manage context and commits them together. The steps depend on each other:
// the source opens the context, the target's folder rule is set, the copies are queued, then the
// commit runs and its results are read before the context is released. The outcome is both noted
// in the result and returned, with EKX_ALREADY_EXIST turned into KX_OK.
Kx::Result LocalDropTransferOperation::copyFilesToTarget(LocalDropTransferResult* result, QKxObject* target,
                                                         QKxObject* source, const QList<QUuid>& ids,
                                                         quint32 options, const QList<QKxPropId*>& properties,
                                                         bool addMode)
{
    qDebug() << "LocalDropTransferOperation::copyFilesToTarget";
    options |= kCopyQueued;
    auto* container = qobject_cast<QKxContainerObject*>(source);
    if (!target || !container || ids.isEmpty()) {
        if (!ids.isEmpty())
            noteFailure(result, Kx::EKX_INVALID_POINTER);
        return ids.isEmpty() ? Kx::KX_OK : Kx::EKX_INVALID_POINTER;
    }
    // A dropped file the engine found no object for (gone from the PC since
    // it was dropped) cannot arrive: the drop says so rather than finish as
    // if it had. The other files are copied all the same, and a folder's
    // sub-folders still follow.
    const auto missing = std::count_if(ids.cbegin(), ids.cend(), [](const QUuid& id) { return id.isNull(); });
    if (missing > 0) {
        qWarning() << "LocalDropTransferOperation::copyFilesToTarget:" << missing << "dropped files were not found";
        noteFailure(result, Kx::EKX_FILE_NOT_FOUND);
    }
    std::unique_ptr<QKxManageContext> context = LocalTransferOperation::makeTransferContext(this, addMode);
    setManageContext(context.get());

    Kx::Result code = container->manageObjects(*context);
    if (Kx::Failed(code)) {
        qWarning() << "LocalDropTransferOperation::copyFilesToTarget, manage objects failed:" << codeText(code)
                   << source->getName() << source->getOid();
    } else {
        // Null when the target is an ordinary folder; the properties then have no effect. They
        // matter only for a media library, which copyFilesToDevice passes.
        auto* media = qobject_cast<QKxMediaLibrary*>(target);
        if (media) {
            QKxPropIdList folders;
            for (const QKxPropId* p : properties)
                folders.append(new QKxPropId(*p));
            const Kx::Result set = media->setAutoGenerateFolders(folders);
            if (Kx::Failed(set))
                qWarning() << "LocalDropTransferOperation::copyFilesToTarget: folders not set:" << codeText(set);
        }
        for (const QUuid& id : ids) {
            if (id.isNull())
                continue;
            const Kx::Result queued = context->copyObject(id, target, options);
            // An object that cannot be queued does not hold back the others: the first such code
            // is kept and the commit still runs for the rest.
            if (Kx::Failed(queued) && code == Kx::KX_OK)
                code = queued;
        }
        // A cancel during the queueing skips the commit, so none of the queued copies is carried
        // out, but the clean-up below still runs.
        if (!isCanceled()) {
            QKxResultList commitResults;
            const Kx::Result committed = context->commit(&commitResults);
            QKxResultList subResults;
            const Kx::Result read = context->getSubResults(&subResults);
            if (Kx::Failed(read))
                qWarning() << "LocalDropTransferOperation::copyFilesToTarget: sub-results not read:" << codeText(read);
            commitResults.appendCopies(subResults);
            qDebug() << "LocalDropTransferOperation::copyFilesToTarget, commit objects:" << codeText(committed);
            if (code == Kx::KX_OK)
                code = committed;
            // Run even when the commit reported a failure, because single objects may have arrived
            // all the same and have to be counted.
            appendResults(result, commitResults);
        }
        // The folder rule belongs to the library, not to this copy, so it is emptied again. That
        // must wait until after the commit, which is where the queued copies are carried out.
        if (media) {
            const Kx::Result cleared = media->setAutoGenerateFolders(QKxPropIdList());
            if (Kx::Failed(cleared))
                qWarning() << "LocalDropTransferOperation::copyFilesToTarget: folders not cleared:"
                           << codeText(cleared);
        }
    }
    context->release();
    context.reset();
    setManageContext(nullptr);
    if (code == Kx::EKX_ALREADY_EXIST)
        code = Kx::KX_OK;
    noteFailure(result, code);
    return code;
}

// Copies playlists from one player's library into the device's playlist library. The copy names
// that library as target, so copyFilesToTarget cannot reach the music library; its folder rule is
// therefore set and emptied here, around the call.
Kx::Result LocalDropTransferOperation::copyPlaylistsToDevice(QKxApi* api, LocalDropTransferResult* result,
                                                             const QUuid& targetDeviceId, QKxLibrary* playlistLibrary,
                                                             const QList<QUuid>& ids)
{
    qDebug() << "LocalDropTransferOperation::copyPlaylistsToDevice";
    if (!playlistLibrary || ids.isEmpty())
        return Kx::KX_OK;
    QUuid storageId, libraryFormat;
    mediaLibraryIds(Q(KX_TYPE_PLAYLIST), storageId, libraryFormat);
    std::unique_ptr<QKxLibrary> phonePlaylists(getMediaLibrary(api, targetDeviceId, storageId, libraryFormat));
    if (!phonePlaylists)
        return Kx::EKX_NOT_AVAILABLE;
    std::unique_ptr<QKxLibrary> music(
        getMediaLibrary(api, targetDeviceId, Q(KX_STORAGE_MUSIC), Q(KX_FORMAT_MUSIC_LIBRARY)));
    // Points into the object that music owns, so music has to live until the rule is emptied. If
    // the music library could not be opened, this is null and the playlists are copied without the
    // rule.
    auto* media = qobject_cast<QKxMediaLibrary*>(music.get());
    if (media) {
        QKxPropIdList folders;
        folders.append(new QKxPropId(KX_CATEGORY_MEDIA, 224));
        folders.append(new QKxPropId(KX_CATEGORY_MEDIA, 240));
        const Kx::Result set = media->setAutoGenerateFolders(folders);
        if (Kx::Failed(set))
            qWarning() << "LocalDropTransferOperation::copyPlaylistsToDevice: folders not set:" << codeText(set);
    }
    const Kx::Result code = copyFilesToTarget(result, phonePlaylists.get(), playlistLibrary, ids, kCopyPlaylist, {}, true);
    if (media) {
        const Kx::Result cleared = media->setAutoGenerateFolders(QKxPropIdList());
        if (Kx::Failed(cleared))
            qWarning() << "LocalDropTransferOperation::copyPlaylistsToDevice: folders not cleared:" << codeText(cleared);
    }
    return code;
}

// Sorts the results of one commit into arrived, already there and failed. It runs once per commit
// and adds to the same record, so the ids of all groups and playlists gather in one list.
void LocalDropTransferOperation::appendResults(LocalDropTransferResult* result, const QKxResultList& commitResults)
{
    // Covers this commit and serves the log line only; the number reported to the user is worked
    // out from the total at the end of the drop.
    quint32 failed = 0;
    for (const QKxResult* entry : commitResults) {
        if (!entry)
            continue;
        const Kx::Result code = entry->getResult();
        if (code == Kx::KX_OK) {
            result->transferredIds.append(entry->getDestOid());
        } else if (code == Kx::EKX_ALREADY_EXIST) {
            // Already on the phone: done, as a sync counts it.
            qDebug() << "Already exist handled like ok transfer" << entry->getSrcOid();
            // Not added to transferredIds, since nothing was copied, but counted here so that the
            // file is not taken for a failed one when the drop is summed up.
            ++m_existing;
        } else {
            qWarning() << QStringLiteral("DropFailed: errorCode = %1, DestID = %2, OriginalID = %3")
                              .arg(codeText(code), entry->getDestOid().toString(), entry->getSrcOid().toString());
            ++failed;
            noteFailure(result, code);
        }
    }
    qDebug() << QStringLiteral("LocalDropTransferOperation::appendResults, fail: %1 succeeded: %2")
                    .arg(failed)
                    .arg(result->transferredIds.size());
}

} // namespace Kx::App
