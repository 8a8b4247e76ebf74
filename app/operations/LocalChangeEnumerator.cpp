/*
 * Works out which items of a local library or folder should go to a device and which should be
 * removed from it. The public calls only queue a record of kind 1, 2 or 3; runNextOperation later
 * takes one and runs the matching private method inside runRequest. Kind 1 reads change logs into
 * the Collected maps, turns them into transfer lists and compares those with the phone, while
 * kinds 2 and 3 only compare items they were given. A run that fails or is cancelled hands over
 * its status without lists.
 */
#include "LocalChangeEnumerator.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxChangeLog.h"
#include "QKxGuid.h"
#include "QKxPropId.h"
#include "QKxSearch.h"
#include "QKxStorages.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
using KxCommonAccess::codeText;


// The engine's change codes.
constexpr quint32 kChangeAdded = 1;
constexpr quint32 kChangeWritten = 2;
constexpr quint32 kChangeDeleted = 3;
// Handled like a deletion: the entry moves from the additions to the removals.
constexpr quint32 kChangeMoved = 4;
// Shares the branch that records additions, but does not cause a playlist or album to be opened
// for its members.
constexpr quint32 kChangeDeletionMark = 5;
constexpr qsizetype kReservedIds = 1024;

// The working collections of one change enumeration.
struct Collected {
    // One instance serves all rules of a request, so entries from several rules end up in the same
    // maps.
    Collected()
    {
        setLoggedAdd.reserve(kReservedIds);
        setLoggedRemove.reserve(kReservedIds);
    }
    // These two sets are scratch space: a playlist or album copies them into the maps below and
    // then empties them.
    QSet<QUuid> setLoggedAdd;
    QSet<QUuid> setLoggedRemove;
    // The key is the logged entry; the value holds the ids it brings, which is the entry itself
    // when it has no references.
    QMap<QUuid, QSet<QUuid>> mapLoggedAdd;
    QMap<QUuid, QSet<QUuid>> mapLoggedRemove;
    // Besides giving the size, an entry here means the item has not yet been put into a transfer
    // list; it is erased when that happens.
    QMap<QUuid, quint64> mapItemSize;
    MapIdString_t mapFileNameItem;
};

// The anchor of an id of the anchored list: its itemAnchors entry, 0 when it
// is not listed or lies beyond the anchors.
quint64 anchorOf(const QList<QUuid>& anchored, const QList<quint64>& anchors, const QUuid& id)
{
    // The two lists are matched by position. With ids A, B, C and anchors 10, 20, B gives 20,
    // while C has no anchor at its index and gives 0.
    const qsizetype index = anchored.indexOf(id);
    return index >= 0 && index < anchors.size() ? anchors.at(index) : 0;
}

} // namespace

void LocalChangeEnumerator::waitForTheSecondToEnd() const
{
    // A little past the boundary: the engine reads the same clock.
    constexpr qint64 kMarginMs = 20;
    // Rounds up to the next full second and adds the margin: at 12,345 ms this is (12 + 1) * 1000
    // + 20 = 13,020 ms, a wait of 675 ms.
    const qint64 until = (QDateTime::currentMSecsSinceEpoch() / 1000 + 1) * 1000 + kMarginMs;
    // Sleeps in slices of at most 50 ms, so that a cancel is noticed soon, and reads the clock
    // again after each slice.
    for (qint64 now = QDateTime::currentMSecsSinceEpoch(); now < until && !isCanceled();
         now = QDateTime::currentMSecsSinceEpoch())
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(until - now, 50)));
}

LocalChangeEnumerator::LocalChangeEnumerator()
{
    qDebug() << "LocalChangeEnumerator::LocalChangeEnumerator";
}

LocalChangeEnumerator::~LocalChangeEnumerator()
{
    qDebug() << "LocalChangeEnumerator::~LocalChangeEnumerator";
}

// Queues a kind 1 request; enumerateChangesPrivate does the work later on the runner's thread.
void LocalChangeEnumerator::enumerateChanges(const QUuid& deviceId, const QUuid& libraryType,
                                             const QList<ToDeviceRule>& rules, ProgressInterface* receiver)
{
    qDebug() << "LocalChangeEnumerator::enumerateChanges";
    LocalChangelogQueueOp op;
    op.receiver = receiver;
    op.kind = 1;
    op.deviceId = deviceId;
    op.libraryType = libraryType;
    op.rules = rules;
    enqueue(op);
}

// Queues a kind 2 request. The library id comes before the device id here, unlike the other two
// calls, which start with the device; both are QUuid, so the compiler does not notice a swap.
void LocalChangeEnumerator::enumerateArtistAlbumChanges(const QUuid& libraryId, const QUuid& deviceId,
                                                        const TransferItem& items, ProgressInterface* receiver)
{
    qDebug() << "LocalChangeEnumerator::enumerateArtistAlbumChanges";
    LocalChangelogQueueOp op;
    op.receiver = receiver;
    op.kind = 2;
    op.deviceId = deviceId;
    op.libraryId = libraryId;
    op.transferItem = items;
    enqueue(op);
}

// Queues a kind 3 request, for a caller that already has its additions and their file names and
// wants them compared with the phone again.
void LocalChangeEnumerator::updateChangelog(const QUuid& deviceId, const QUuid& libraryType,
                                            const MapIdString_t& mapFileNameItem,
                                            const MapIdTransferItem_t& mapItemsAdd, ProgressInterface* receiver)
{
    qDebug() << "LocalChangeEnumerator::updateChangelog";
    LocalChangelogQueueOp op;
    op.receiver = receiver;
    op.kind = 3;
    op.deviceId = deviceId;
    op.libraryType = libraryType;
    op.mapFileNameItem = mapFileNameItem;
    op.mapItemsAdd = mapItemsAdd;
    enqueue(op);
}

void LocalChangeEnumerator::runNextOperation(QKxApi* api)
{
    LocalChangelogQueueOp op;
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("LocalChangeEnumerator::runNextOperation"), static_cast<quint32>(op.kind));
    resetProgressRange();
    // The request has already left the queue at this point, so one without a receiver is dropped
    // and its work never runs.
    if (!op.receiver)
        return;
    // Set for the length of this run only. runRequest releases the request's reference before it
    // returns, so the pointer is cleared right after it.
    setReceiver(op.receiver);
    runRequest(op.receiver, [&]() -> AbstractOperationResult* {
        LocalChangelogResult* result = nullptr;
        switch (op.kind) {
        case 1: result = enumerateChangesPrivate(api, op); break;
        case 2: result = enumerateArtistAlbumChangesPrivate(api, op); break;
        case 3: result = updateChangelogPrivate(api, op); break;
        default:
            result = new LocalChangelogResult(5);
            result->status = Kx::EKX_INVALID_PARAMETER;
            break;
        }
        // A cancel overrides whatever status the work reached. It has to be tested inside the
        // work, because runRequest clears the receiver's cancel flag once the work is done.
        if (isCanceled())
            result->status = Kx::EKX_CANCELLED;
        // Any status other than KX_OK empties the result, even a positive one, for which
        // runRequest would not emit failed().
        if (result->status != Kx::KX_OK) {
            // A failed or cancelled run hands over no partial lists.
            LocalChangelogResult* empty = new LocalChangelogResult(result->resultType());
            empty->status = result->status;
            delete result;
            result = empty;
        }
        return result;
    });
    setReceiver(nullptr);
}

// Goes through the enabled rules one by one: opens the rule's storage, opens its change log at the
// right anchor and sorts the entries into additions and removals. The transfer lists are built
// once, after the last rule, and then reduced by what the phone already holds. An error in any
// rule ends the whole run.
LocalChangelogResult* LocalChangeEnumerator::enumerateChangesPrivate(QKxApi* api, const LocalChangelogQueueOp& op)
{
    const QString line = QStringLiteral("LocalChangeEnumerator::enumerateChangesPrivate, thread: %1, for device: %2")
                             .arg(QThread::currentThread()->objectName(), op.deviceId.toString());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    // Without this, lastEngineResultOr further down could report an error left over from an
    // earlier request.
    clearLastEngineResult();
    auto* result = new LocalChangelogResult(5);
    if (op.rules.isEmpty())
        return result;

    Collected c;
    const QUuid playlistType = Q(KX_TYPE_PLAYLIST), albumType = Q(KX_TYPE_ALBUM), videoType = Q(KX_TYPE_VIDEO_FILE);
    for (const ToDeviceRule& rule : op.rules) {
        if (isCanceled())
            break;
        QList<QUuid> allIds = rule.allIds();
        // The ids still to be met in the log. Each is taken out at its first entry, which also
        // lets the reading stop early; folder rules do not use the set.
        QSet<QUuid> wanted(allIds.begin(), allIds.end());
        if (!rule.isEnabled())
            continue;
        result->uidSelectedApp = rule.libraryId();
        result->folderPath = rule.hasFolderPath() ? rule.folderPath() : QString();

        QUuid folderLibrary;
        std::unique_ptr<QKxStorage> storage;
        // A folder rule first gets a library for its path. The id that comes back in folderLibrary
        // is what switches on folder mode further down.
        if (rule.hasFolderPath()) {
            const Kx::Result made = createLibraryForPath(api, folderLibrary, Q(KX_ID_LOCAL_COMPUTER),
                                                         rule.folderLibraryType(), rule.folderPath(),
                                                         rule.libraryType(), QUuid());
            if (made != Kx::KX_OK) {
                result->status = made;
                return result;
            }
            // Making or finding the library scans the folder, and the scan
            // logs what it finds under the current second; the engine lists
            // only seconds that have ended, so the log is read once that
            // second is over, or a first enumeration of the folder would
            // find nothing.
            waitForTheSecondToEnd();
            storage.reset(getStorage(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA),
                                     rule.folderLibraryType(), 0));
        } else {
            storage.reset(
                getStorage(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), rule.libraryId(), 1));
        }
        if (!storage) {
            // No change log is opened for a source that is not there: the
            // rule's items would look unchanged.
            result->status = lastEngineResultOr(Kx::EKX_NOT_FOUND);
            return result;
        }

        quint64 anchor = rule.anchor();
        QList<QUuid> anchoredList;
        QSet<QUuid> anchoredSet;
        const QList<quint64>& itemAnchors = rule.itemAnchors();
        // With anchors per item, the log is opened at the smallest one so that no item's changes
        // are cut off: 500, 300 and 900 open it at 300. Entries that are too old for their own
        // item are sorted out one by one below.
        if (!itemAnchors.isEmpty()) {
            // This list must have the order the item anchors were made in, since anchorOf pairs
            // them by index: the music ids for music, all ids otherwise.
            anchoredList = op.libraryType == Q(KX_TYPE_MUSIC_FILE) ? rule.musicIds() : allIds;
            anchoredSet = QSet<QUuid>(anchoredList.begin(), anchoredList.end());
            anchor = *std::min_element(itemAnchors.begin(), itemAnchors.end());
        }

        QKxChangeLogContext log;
        const bool folderMode = !folderLibrary.isNull();
        Kx::Result opened = Kx::KX_OK;
        if (folderMode) {
            opened = storage->enumChangelog(anchor, folderLibrary, log);
        } else {
            // Looks among the storage's direct children for the library in the media player's
            // format, to read the log of that library alone. If there is none, the log of the
            // whole storage is read.
            QKxObjectList children;
            if (!enumerateObject(storage.get(), children, 0, QUuid(), false)) {
                result->status = lastEngineResultOr(Kx::EKX_FAILED);
                return result;
            }
            const QUuid libraryFormat = mediaPlayerLibraryFormat(op.libraryType);
            QUuid child;
            for (QKxObject* o : std::as_const(children)) {
                if (o && o->getFormat() == libraryFormat) {
                    child = o->getOid();
                    break;
                }
            }
            opened = child.isNull() ? storage->enumChangelog(anchor, log) : storage->enumChangelog(anchor, child, log);
        }
        if (opened != Kx::KX_OK) {
            result->status = opened;
            return result;
        }
        // Leaves the loop over the rules; the check after that loop sets the cancelled status.
        if (isCanceled())
            break;

        quint32 n = 0;
        const Kx::Result counted = log.getCount(n);
        if (counted != Kx::KX_OK) {
            // A log that cannot be counted is no empty log: the anchor stays.
            result->status = counted;
            return result;
        }
        qDebug() << QStringLiteral("enumerateNewContent -> logContext.getCount() = %1").arg(n);
        qDebug() << QStringLiteral("enumerateNewContent -> logContext.getLastAnchor() = %1").arg(log.getLastAnchor());
        for (quint32 i = 1; i <= n && !isCanceled(); ++i) {
            QKxLogItem item;
            const Kx::Result read = log.getNext(item);
            if (read != Kx::KX_OK) {
                // The log ended before its count: the anchor reached would
                // skip what was not read.
                result->status = read;
                return result;
            }
            // Spreads the entries over 100 steps on top of the offset: entry 2 of 8 gives 2 * 12.5
            // = 25. An empty log never gets here, so there is no division by zero.
            emit progress(static_cast<quint32>(i * (100.0 / n) + progressOffset()), progressMaximum());
            const QUuid id = item.getOid();
            bool taken = false;
            if (folderMode) {
                qDebug() << "item.getObjectType() = " << item.getObjectType();
                qDebug() << "item.getObjectName() = " << item.getObjectName();
                // A folder rule goes by type and not by the rule's ids. For music, playlists are
                // taken as well, because they bring music items with them.
                taken = item.getObjectType() == op.libraryType
                        || (op.libraryType == Q(KX_TYPE_MUSIC_FILE) && item.getObjectType() == playlistType);
            } else {
                if (wanted.isEmpty())
                    break;
                if (!wanted.contains(id))
                    continue;
                // Later entries for the same id no longer match and are skipped, so the first one
                // in the log decides.
                wanted.remove(id);
                // An id outside the anchored list has no earlier state to compare with and is
                // taken whatever its time.
                if (!anchoredSet.contains(id) || !anchoredList.contains(id)) {
                    taken = true;
                } else {
                    anchoredSet.remove(id);
                    const quint64 itemAnchor = anchorOf(anchoredList, itemAnchors, id);
                    // The low 32 bits of the anchor are compared as seconds since the epoch. For
                    // 0x0000000500000064 that is 100: an entry stamped 100 is passed over, one
                    // stamped 101 is taken. An anchor of 0 takes the item regardless of its time.
                    const qint64 anchorSecs = static_cast<qint64>(itemAnchor & 0xFFFFFFFFu);
                    const qint64 stamp = item.getTimestamp().toSecsSinceEpoch();
                    qDebug() << "dtItemTimestamp = " << item.getTimestamp() << "dtAnchor = " << anchorSecs;
                    taken = itemAnchor == 0 || stamp > anchorSecs;
                }
            }
            if (!taken)
                continue;

            const quint32 change = item.getChangeType();
            if (change == kChangeAdded || change == kChangeWritten || change == kChangeDeletionMark) {
                quint64 size = 0;
                // Other items outside folder mode are recorded with size 0. They still need an
                // entry in mapItemSize, or the final step would leave them out.
                if (item.getObjectType() == videoType || folderMode) {
                    c.setLoggedAdd.insert(id);
                    size = item.getFileSize();
                }
                const QKxOidList refs = item.getReferences();
                c.mapLoggedAdd[id] = refs.isEmpty() ? QSet<QUuid>{id} : QSet<QUuid>(refs.begin(), refs.end());
                c.mapItemSize[id] = size;
                c.mapFileNameItem[id] = item.getObjectName();
                // A later addition cancels a removal noted earlier for the same id; the deletion
                // branch below does the reverse. The last change taken therefore wins.
                c.setLoggedRemove.remove(id);
                c.mapLoggedRemove.remove(id);
            }
            const bool container = item.getObjectType() == playlistType || item.getObjectType() == albumType;
            if ((change == kChangeAdded || change == kChangeWritten) && item.getObjectType() != videoType
                && container) {
                // The raw pointer is only for the call: on success the unique_ptr takes ownership,
                // otherwise whatever was returned is deleted here.
                QKxObject* fetched = nullptr;
                std::unique_ptr<QKxObject> object;
                const Kx::Result got = storage->getStorageObject(id, &fetched);
                if (got == Kx::KX_OK) {
                    object.reset(fetched);
                } else {
                    delete fetched;
                    // Only a container that is really gone lets go of its
                    // earlier members: a failed look-up would otherwise ask
                    // the phone to remove every one of them.
                    if (got != Kx::EKX_NOT_FOUND) {
                        result->status = got;
                        return result;
                    }
                }
                QKxObjectList children;
                // Null when the container is gone or cannot be enumerated. The child list then
                // stays empty, and all references of the entry are left over as removals.
                auto* enumerable = qobject_cast<QKxEnumObject*>(object.get());
                if (enumerable && !enumerateObject(enumerable, children, 0, QUuid(), false)) {
                    result->status = lastEngineResultOr(Kx::EKX_FAILED);
                    return result;
                }
                const quint64 containerAnchor = anchorOf(anchoredList, itemAnchors, id);
                // Starts with the references the log entry carries and is worked down to the
                // members that are no longer there. With references A, B, C, current children B,
                // C, D and a non-zero container anchor, B and C cancel out, D becomes an addition
                // and A remains as a removal.
                QKxOidList refs = item.getReferences();
                for (QKxObject* child : std::as_const(children)) {
                    if (!child || child->getType() != op.libraryType)
                        continue;
                    const QUuid childId = child->getOid();
                    if (c.setLoggedAdd.contains(childId))
                        continue;
                    if (refs.contains(childId) && containerAnchor != 0) {
                        refs.removeAll(childId);
                        continue;
                    }
                    quint64 size = 0;
                    // An unreadable size becomes 0 and does not end the run, so the child still
                    // counts as an addition.
                    if (Kx::Failed(KxCommonAccess::readUInt64(child, KxCommonAccess::fileSizeKey(), size)))
                        size = 0;
                    c.setLoggedAdd.insert(childId);
                    c.mapItemSize[childId] = size;
                    QString name;
                    if (KxCommonAccess::readString(child, KxCommonAccess::fileNameKey(), name) == Kx::KX_OK)
                        c.mapFileNameItem[childId] = name;
                }
                c.setLoggedRemove = QSet<QUuid>(refs.begin(), refs.end());
                // Replaces the provisional set stored for this id above, which held the entry's
                // references or the entry itself.
                c.mapLoggedAdd[id] = c.setLoggedAdd;
                c.mapLoggedRemove[id] = c.setLoggedRemove;
                qDebug() << QStringLiteral("enumerateNewContent -> mapLoggedAdd.insert(itemID = %1, setLoggedAdd count "
                                           "= %2)")
                                .arg(id.toString())
                                .arg(c.setLoggedAdd.size());
                // Emptied so that the next container does not inherit this one's members.
                c.setLoggedAdd.clear();
                c.setLoggedRemove.clear();
            }
            if (change == kChangeDeleted || change == kChangeMoved) {
                c.setLoggedRemove.insert(id);
                const QKxOidList refs = item.getReferences();
                // The key names the entry that is gone; the set holds just its references and is
                // empty for an entry without any.
                c.mapLoggedRemove[id] = QSet<QUuid>(refs.begin(), refs.end());
                c.setLoggedAdd.remove(id);
                c.mapLoggedAdd.remove(id);
            }
        }
        // A failed count or read returns before this line, so the anchor of a log that broke off
        // is not reported.
        result->nnLastAnchor = log.getLastAnchor();
        qDebug() << "logContext.getLastAnchor() = " << result->nnLastAnchor;
    }
    if (isCanceled()) {
        result->status = Kx::EKX_CANCELLED;
        return result;
    }

    if (!c.mapItemSize.isEmpty() && !c.mapLoggedAdd.isEmpty()) {
        for (auto it = c.mapLoggedAdd.cbegin(); it != c.mapLoggedAdd.cend(); ++it) {
            TransferItem items;
            for (const QUuid& id : it.value()) {
                auto size = c.mapItemSize.find(id);
                // Ids without a size were never collected as items of their own, such as a
                // reference that had no entry taken, and are left out.
                if (size == c.mapItemSize.end())
                    continue;
                items.m_lstItemIDs.append(id);
                items.m_lstItemSizes.append(size.value());
                // Erasing the size makes sure an item is listed once. If song X belongs to
                // playlists P and Q and P sorts first, X goes into P's list and Q's list passes it
                // over.
                c.mapItemSize.erase(size);
            }
            result->mapItemsAdd.insert(it.key(), items);
        }
        for (auto it = c.mapLoggedRemove.cbegin(); it != c.mapLoggedRemove.cend(); ++it) {
            TransferItem items;
            items.m_lstItemIDs = QList<QUuid>(it.value().begin(), it.value().end());
            result->mapItemsRemove.insert(it.key(), items);
        }
    }
    QSet<QUuid> found;
    const Kx::Result filtered =
        filterTransferItemsOnDevice(api, op.libraryType, op.deviceId, c.mapFileNameItem, result->mapItemsAdd, found);
    if (filtered != Kx::KX_OK) {
        result->status = filtered;
        return result;
    }
    // Taken over after the comparison, which has already removed the names of items the phone
    // holds.
    result->mapFileNameItem = c.mapFileNameItem;
    result->setFoundItems = found;
    return result;
}

// The request brings ids and sizes but no file names, so the names are first read from the local
// library; the comparison with the phone needs both.
LocalChangelogResult* LocalChangeEnumerator::enumerateArtistAlbumChangesPrivate(QKxApi* api,
                                                                                const LocalChangelogQueueOp& op)
{
    const QString line =
        QStringLiteral("LocalChangeEnumerator::enumerateArtistAlbumChangesPrivate, thread: %1, for device: %2")
            .arg(QThread::currentThread()->objectName(), op.deviceId.toString());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new LocalChangelogResult(6);
    MapIdString_t names;
    {
        std::unique_ptr<QKxStorage> library(
            getStorage(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), op.libraryId, 1));
        for (const QUuid& id : op.transferItem.m_lstItemIDs) {
            if (!library || isCanceled())
                break;
            QKxObject* object = nullptr;
            if (library->getStorageObject(id, &object) == Kx::KX_OK) {
                QString name;
                if (KxCommonAccess::readString(object, KxCommonAccess::fileNameKey(), name) == Kx::KX_OK)
                    names.insert(id, name);
            }
            // getStorageObject hands over a new object each round, and it is deleted here whether
            // or not its name could be read. Deleting null does nothing.
            delete object;
        }
    }
    if (isCanceled()) {
        result->status = Kx::EKX_CANCELLED;
        return result;
    }
    TransferItem items = op.transferItem;
    std::unique_ptr<QKxStorage> phone(
        getStorage(api, op.deviceId, Q(KX_SERVICE_MULTIMEDIA), Q(KX_STORAGE_MUSIC), 0));
    // Only an engine error ends the run here. A phone storage that is absent without an error goes
    // on as null, and the filter then leaves the items as they are.
    if (!phone && lastEngineResult() != Kx::KX_OK) {
        result->status = lastEngineResult();
        return result;
    }
    // With false the filter keeps the items the phone holds; those it lacks leave the list and are
    // noted in setFoundItems.
    result->status = filterOutExistingItemsFromDevice(phone.get(), items, names, result->setFoundItems, false);
    result->stTransferItem = items;
    return result;
}

LocalChangelogResult* LocalChangeEnumerator::updateChangelogPrivate(QKxApi* api, const LocalChangelogQueueOp& op)
{
    const QString line = QStringLiteral("LocalChangeEnumerator::updateChangelogPrivate, thread: %1, for device: %2")
                             .arg(QThread::currentThread()->objectName(), op.deviceId.toString());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new LocalChangelogResult(7);
    // A working copy, because the filter removes names from the map it is given and the queued
    // record is const.
    MapIdString_t names = op.mapFileNameItem;
    result->mapItemsAdd = op.mapItemsAdd;
    result->status =
        filterTransferItemsOnDevice(api, op.libraryType, op.deviceId, names, result->mapItemsAdd, result->setFoundItems);
    return result;
}

// Looks up each item on the phone by size and file name and drops those whose presence there
// equals removeFound. A dropped id leaves both item lists and the names and enters found. If B
// alone of A, B, C is on the phone, true leaves A, C and puts B into found; false leaves B and
// puts A, C into found.
Kx::Result LocalChangeEnumerator::filterOutExistingItemsFromDevice(QKxStorage* storage, TransferItem& items,
                                                                   MapIdString_t& names, QSet<QUuid>& found,
                                                                   bool removeFound)
{
    if (!storage)
        return Kx::KX_OK;
    QKxSearchRules rules;
    const QKxPropId sizeKey(KX_CATEGORY_FILE, 48);
    const QKxPropId nameKey(KX_CATEGORY_FILE, 16);
    qsizetype i = 0;
    // Ids and sizes are paired by index, so the walk stops at the end of the shorter list.
    while (i < items.m_lstItemIDs.size() && i < items.m_lstItemSizes.size()) {
        // Stopping here leaves the lists half filtered; the cancelled status makes
        // runNextOperation throw them away.
        if (isCanceled())
            return Kx::EKX_CANCELLED;
        const QUuid id = items.m_lstItemIDs.at(i);
        const quint64 size = items.m_lstItemSizes.at(i);
        const QString name = names.value(id);
        // The rules object is reused, and without the reset the rules of earlier items would still
        // apply to this search.
        rules.reset();
        Kx::Result r = rules.addRule(QKxSearchRules::kEqual, sizeKey, QVariant::fromValue<quint64>(size));
        if (r == Kx::KX_OK)
            r = rules.addRule(QKxSearchRules::kEqual, nameKey, QVariant(name));
        QKxObjectList hits;
        if (r == Kx::KX_OK)
            r = storage->searchObjects(&rules, hits);
        if (Kx::Failed(r)) {
            qWarning() << "LocalChangeEnumerator::filterOutExistingItemsFromDevice"
                       << ": pStorage->searchObjects(&kxSearchRule, lstResult) is not KX_OK." << codeText(r);
            // What the phone holds is not known: the run fails rather than
            // offering or dropping items on a guess.
            return r;
        }
        const bool onPhone = !hits.isEmpty();
        if (onPhone == removeFound) {
            names.remove(id);
            found.insert(id);
            // Both lists lose the same index to stay paired, and i is not advanced because the
            // next item has just moved into this place.
            items.m_lstItemIDs.removeAt(i);
            items.m_lstItemSizes.removeAt(i);
        } else {
            ++i;
        }
    }
    return Kx::KX_OK;
}

// Opens the phone storage that belongs to the library type and runs the filter over every transfer
// list, dropping what is already there. Names and found are shared by all lists, so found gathers
// ids across them. The first failure ends the walk.
Kx::Result LocalChangeEnumerator::filterTransferItemsOnDevice(QKxApi* api, const QUuid& libraryType,
                                                              const QUuid& deviceId, MapIdString_t& names,
                                                              MapIdTransferItem_t& items, QSet<QUuid>& found)
{
    // Music, images and video have a phone storage; other types find none.
    const bool media = libraryType == Q(KX_TYPE_MUSIC_FILE) || libraryType == Q(KX_TYPE_IMAGE_FILE)
                       || libraryType == Q(KX_TYPE_VIDEO_FILE);
    // For any other type the items pass through unchanged and the call succeeds.
    if (!media)
        return Kx::KX_OK;
    QUuid storageType, libraryFormat;
    mediaLibraryIds(libraryType, storageType, libraryFormat);
    if (items.isEmpty())
        return Kx::KX_OK;
    // Cleared so that the value returned for an absent storage comes from this attempt to open it.
    // If that recorded no error, the result is KX_OK and the items stay as they were.
    clearLastEngineResult();
    std::unique_ptr<QKxStorage> phone(getStorage(api, deviceId, Q(KX_SERVICE_MULTIMEDIA), storageType, 0));
    if (!phone)
        return lastEngineResult();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const Kx::Result r = filterOutExistingItemsFromDevice(phone.get(), it.value(), names, found, true);
        if (r != Kx::KX_OK)
            return r;
    }
    return Kx::KX_OK;
}

} // namespace Kx::App
