/*
 * Copies or moves media between the phone and the PC as transfer rules ask. transferContent queues
 * a request; runNextOperation takes it, and transferContentPrivate sends each of its records
 * through transferToLocal or transferToDevice, depending on the target device. Both open source
 * and target, run the record as one engine batch in copyObjectsToLocal and let createResult turn
 * the batch's entries into a status, the transferred ids and an error. These steps share the error
 * mapper and the progress calculator, which must be cleared and filled before the first record is
 * copied.
 */
#include "LocalTransferOperation.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxApi.h"
#include "QKxLibraries.h"
#include "QKxManageContext.h"
#include "QKxPropId.h"
#include "QKxStorages.h"

#include <QDate>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
using KxCommonAccess::codeText;

// The operation code of a sync transfer in the run log.
constexpr quint32 kOperationCode = 0xD00D;
// An item's progress reaches the operation at most this often (besides its
// start and its end): more is more than a progress bar can show, and every
// report is a signal to the receiver's thread.
constexpr qint64 kItemProgressIntervalMs = 50;

// Property ids by which the engine files a copied item into folders.
constexpr quint32 kArtist = 224;
constexpr quint32 kAlbum = 240;
// This id and the next are used with KX_CATEGORY_LIBRARY_ITEM, the artist and album ids above with
// KX_CATEGORY_MEDIA. Keep each id with its category when adding a folder level.
constexpr quint32 kTransferDate = 144;
constexpr quint32 kRelativePath = 160;

// True for iTunes and iPhoto only. The storages of other PC players answer false, so
// transferToLocal does not add kCopyFromMediaPlayer for them.
bool isMediaPlayerStorage(const QUuid& format)
{
    return format == Q(KX_FORMAT_ITUNES_STORAGE) || format == Q(KX_FORMAT_IPHOTO_STORAGE);
}

// The first listed child of that format, taken out of the list; null when
// none has it.
QKxObject* takeChildOfFormat(QKxObjectList& children, const QUuid& format)
{
    // Null entries are stepped over, and the search stops at the first match, so further children
    // of the same format stay in the list.
    for (qsizetype i = 0; i < children.size(); ++i) {
        QKxObject* child = children.at(i);
        if (child && child->getFormat() == format)
            return children.takeAt(i);
    }
    return nullptr;
}

} // namespace

// Registers the list type under its name so that Qt can carry it through queued connections
// between threads. Each constructor call comes through here; registering the same type again does
// no harm.
void registerTransferItemRuleMetaTypes()
{
    qRegisterMetaType<TransferItemRuleList>("TransferItemRuleList");
}

LocalTransferOperation::LocalTransferOperation()
{
    qDebug() << "LocalTransferOperation::LocalTransferOperation";
    registerTransferItemRuleMetaTypes();
}

LocalTransferOperation::~LocalTransferOperation()
{
    qDebug() << "LocalTransferOperation::~LocalTransferOperation";
}

// Types other than music, image and video give a null id, so a null result means that the type has
// no phone storage.
QUuid LocalTransferOperation::phoneStorageOf(const QUuid& mediaType)
{
    if (mediaType == Q(KX_TYPE_MUSIC_FILE))
        return Q(KX_STORAGE_MUSIC);
    if (mediaType == Q(KX_TYPE_IMAGE_FILE))
        return Q(KX_STORAGE_IMAGES);
    if (mediaType == Q(KX_TYPE_VIDEO_FILE))
        return Q(KX_STORAGE_VIDEO);
    return QUuid();
}

// Builds the context of one batch and wires its reports to `operation`. The caller owns the
// context and must keep the operation alive as long as the context can report, because the
// item-progress handler holds a plain pointer to it.
std::unique_ptr<QKxManageContext> LocalTransferOperation::makeTransferContext(KxCommonOperations* operation,
                                                                             bool addMode)
{
    auto context = std::make_unique<QKxManageContext>();
    context->enableNotifications();
    QKxManageContext* c = context.get();
    // With direct connections the handlers run inside the engine's report, on the thread that
    // emits it. A queued call would arrive only after the emitting code had gone on, too late to
    // answer a cancel.
    QObject::connect(c, &QKxManageContext::onCommitProgress, operation, &KxCommonOperations::onCommitProgress,
                     Qt::DirectConnection);
    // An item's start and end always pass, in between at most one report per
    // interval; every report still answers a cancel.
    auto lastReport = std::make_shared<QElapsedTimer>();
    QObject::connect(
        c, &QKxManageContext::onCommitItemProgress, operation,
        [operation, lastReport](quint32 value, const QString& name) {
            // The first report passes because the timer is not yet valid. After a report at 0 ms,
            // one with value 30 at 20 ms is held back, while one with value 45 at 60 ms passes and
            // restarts the interval. Values 0 and 100 skip the time check altogether.
            if (value != 0 && value < 100 && lastReport->isValid() &&
                !lastReport->hasExpired(kItemProgressIntervalMs)) {
                // Not passed on, but a cancel is still answered at once.
                (void)operation->cancelCommitIfAsked(value, name);
                return;
            }
            lastReport->start();
            operation->onCommitItemProgress(value, name);
        },
        Qt::DirectConnection);
    // The mode decides which report counts an item as done: added items in add mode, otherwise
    // copied and moved ones, which share one handler. The mode must match the kind of batch.
    if (addMode) {
        QObject::connect(c, &QKxManageContext::onCommitAdded, operation, &KxCommonOperations::onCommitAdded,
                         Qt::DirectConnection);
    } else {
        QObject::connect(c, &QKxManageContext::onCommitCopied, operation, &KxCommonOperations::onCommitCopied,
                         Qt::DirectConnection);
        QObject::connect(c, &QKxManageContext::onCommitMoved, operation, &KxCommonOperations::onCommitCopied,
                         Qt::DirectConnection);
    }
    return context;
}

void LocalTransferOperation::transferContent(const QUuid& sourceDeviceId, const QUuid& targetDeviceId,
                                             const QUuid& libraryType, const TransferItemRuleList& items,
                                             ProgressInterface* receiver)
{
    qDebug() << "LocalTransferOperation::transferContent";
    LocalTransferQueueOp op;
    op.receiver = receiver;
    op.sourceDeviceId = sourceDeviceId;
    op.targetDeviceId = targetDeviceId;
    op.libraryType = libraryType;
    op.items = items;
    enqueue(op);
}

void LocalTransferOperation::runNextOperation(QKxApi* api)
{
    qDebug() << "LocalTransferOperation::runNextOperation";
    LocalTransferQueueOp request;
    if (!takeNext(&request))
        return;
    OperationLogging scope(QStringLiteral("LocalTransferOperation::runNextOperation"), kOperationCode);
    resetProgressRange();
    // Without a receiver the request is dropped after it has left the queue; no error is recorded
    // and no transfer signal is sent.
    if (!request.receiver)
        return;
    setReceiver(request.receiver);
    runRequest(request.receiver, [&]() -> AbstractOperationResult* {
        // The mapper outlives a request, and transferContentPrivate reports its first error.
        // Without this clearing, an error of the previous request would be reported for this one.
        m_errorMapper.clearErrors();
        return transferContentPrivate(api, request);
    });
    setReceiver(nullptr);
}

// Runs the records in order and condenses them into one result and one closing signal,
// transferFailed or transferFinished. A record's failure does not stop the ones after it; a cancel
// does.
LocalTransferResult* LocalTransferOperation::transferContentPrivate(QKxApi* api, LocalTransferQueueOp& request)
{
    const QString label = QStringLiteral("LocalTransferOperation::transferContentPrivate, thread: %1")
                              .arg(QThread::currentThread()->objectName());
    qDebug() << label;
    PerfLogging timer(label);
    const int task = connectedProgressTask();
    qDebug() << QStringLiteral("transferContentPrivate: %1").arg(progressTaskName(task));
    raiseProgressMaximum(1);

    auto* result = new LocalTransferResult();
    QKxResultList results;
    QSet<Kx::KxResult> resultCodes;
    UidList transferredIds;
    // A request in which no record had anything to do is done, not
    // cancelled; a cancel says so below.
    Kx::Result status = Kx::KX_OK;
    const QUuid phoneStorage = phoneStorageOf(request.libraryType);

    TransferItem all;
    // The calculator needs the items of the whole request before the first copy, so that progress
    // runs once over all records instead of starting again with each. createResult also counts
    // against this total.
    for (const TransferItemRule& record : std::as_const(request.items)) {
        if (isCanceled())
            break;
        all.m_lstItemIDs.append(record.itemIds);
        all.m_lstItemSizes.append(record.itemSizes);
    }
    m_progressCalculator.setAmountOfItems(all);

    const bool toLocal = request.targetDeviceId == Q(KX_ID_LOCAL_COMPUTER);
    for (TransferItemRule& record : request.items) {
        if (isCanceled()) {
            status = Kx::EKX_CANCELLED;
            continue;
        }
        // The first failure of the request stays its status: a later record
        // that succeeds does not hide it.
        Kx::Result recordStatus = Kx::KX_OK;
        if (toLocal) {
            qDebug() << "transferContent -> uidTargetDevice == Kx::OID_KxDeviceComputer START";
            recordStatus = transferToLocal(api, request, record, phoneStorage, recordStatus, resultCodes, &results,
                                           transferredIds);
            qDebug() << "transferContent -> uidTargetDevice == Kx::OID_KxDeviceComputer FINISHED";
        } else {
            qDebug() << "transferContent -> uidTargetDevice != Kx::OID_KxDeviceComputer START";
            recordStatus = transferToDevice(api, request, record, phoneStorage, recordStatus, resultCodes, &results,
                                            transferredIds);
            qDebug() << "transferContent -> uidTargetDevice != Kx::OID_KxDeviceComputer FINISHED";
        }
        // Three records ending in KX_OK, EKX_NOT_FOUND and KX_OK leave EKX_NOT_FOUND as the status
        // of the request.
        if (status == Kx::KX_OK)
            status = recordStatus;
    }
    // Catches a cancel that came during the last record, which the check at the top of the loop no
    // longer sees. It also replaces an earlier failure, so a cancelled request reports the cancel.
    if (isCanceled())
        status = Kx::EKX_CANCELLED;

    // The ids are handed over on failure too, so the receiver learns what was copied before the
    // request failed.
    result->transferredIds = transferredIds;
    if (status != Kx::KX_OK) {
        qDebug() << "LocalTransferOperation::transferContentPrivate -> failed.";
        // createResult records an error for a failed batch, but a cancel or a storage that was not
        // found can get here without one. Adding it before firstError is read below keeps the
        // failure signal from carrying KX_OK.
        if (m_errorMapper.firstError().code == Kx::KX_OK)
            m_errorMapper.addError(task, status, QString());
        result->status = status;
        result->resultCodes = resultCodes;
        result->error = m_errorMapper.firstError();
    }
    // Counts ids, not successes: createResult accepts an item that already exists but does not
    // list its id, so it is missing from this number.
    result->transferredCount = static_cast<quint32>(transferredIds.size());
    result->progressTask = task;

    if (result->status != Kx::KX_OK) {
        emit transferFailed(static_cast<ProgressTask>(task), result->error, transferredIds);
    } else {
        // When the calculator's count differs from the total, one last report with 100 and the
        // full count goes out before transferFinished, so the display does not stop at a partial
        // figure.
        if (m_progressCalculator.transferredCount() != m_progressCalculator.itemCount()) {
            qDebug() << "LocalTransferOperation::transferContentPrivate transferred items count doesnt match full "
                        "item count";
            emit transferProgressValueChanged(100, m_progressCalculator.itemCount());
        }
        emit transferFinished(static_cast<ProgressTask>(task), result->transferredCount, result->transferredSize,
                              transferredIds);
    }
    return result;
}

// Brings one record from the phone to the PC. The target is either the library of the folder the
// rule names or the media library of a PC application. A disabled rule returns the incoming status
// untouched, so it does not make the request fail.
Kx::Result LocalTransferOperation::transferToLocal(QKxApi* api, LocalTransferQueueOp& request,
                                                   TransferItemRule& record, const QUuid& phoneStorage,
                                                   Kx::Result status, QSet<Kx::KxResult>& resultCodes,
                                                   QKxResultList* results, UidList& transferredIds)
{
    const FromDeviceRule& rule = record.fromDeviceRule;
    if (!rule.isEnabled()) {
        qWarning() << "transferContent -> the Rule is not enabled!";
        return status;
    }
    // Copy options belong to the record: what one record set never reaches
    // the next.
    quint32 options = 0;
    std::unique_ptr<QKxStorage> source(
        getStorage(api, request.sourceDeviceId, Q(KX_SERVICE_MULTIMEDIA), phoneStorage, 0));
    std::unique_ptr<QKxStorage> target;
    std::unique_ptr<QKxObject> folder;
    Kx::Result folderStatus = Kx::KX_OK;
    // A folder rule needs two steps: the library for the path is created and gives its id, then
    // that id is loaded as an object from the storage of the folder's library type. A failure of
    // either step is kept in folderStatus for the check further down.
    if (rule.hasFolderPath()) {
        QUuid libraryId;
        folderStatus = createLibraryForPath(api, libraryId, request.targetDeviceId, rule.folderLibraryType(),
                                            rule.folderPath(), rule.libraryType(), Q(KX_ID_LOCAL_COMPUTER));
        target.reset(getStorage(api, request.targetDeviceId, Q(KX_SERVICE_MULTIMEDIA), rule.folderLibraryType(), 0));
        if (target && folderStatus == Kx::KX_OK) {
            QKxObject* found = nullptr;
            // Whatever the call leaves in `found` goes straight to the unique_ptr, which frees it
            // on each way out of this method.
            folderStatus = target->getStorageObject(libraryId, &found);
            folder.reset(found);
        }
    } else {
        target.reset(getStorage(api, request.targetDeviceId, Q(KX_SERVICE_MULTIMEDIA), rule.libraryId(), 1));
    }
    if (!source) {
        qWarning() << "transferContent -> (pSourceStorage && pFolderObject) or (pSourceStorage && pTargetStorage) "
                      "failed.";
        return Kx::EKX_INVALID_VALUE;
    }
    if (rule.hasFolderPath() && !folder) {
        // The folder the user chose has no library: nothing may be copied
        // anywhere else in its place.
        qWarning() << "transferContent -> the folder library was not found:" << codeText(folderStatus);
        return Kx::Failed(folderStatus) ? folderStatus : Kx::EKX_NOT_FOUND;
    }
    if (folder) {
        options = kCopyIntoFolderLibrary;
        // deleteAfterCopy turns the batch into a move: copyObjectsToLocal then opens it on the
        // items' own library and queues moveObject instead of copyObject.
        const Kx::Result copied = copyObjectsToLocal(api, &record, source.get(), folder.get(), results, options,
                                                     request.targetDeviceId, rule.deleteAfterCopy(), false);
        return createResult(source.get(), copied, resultCodes, results, transferredIds);
    }
    if (target) {
        if (isMediaPlayerStorage(target->getFormat()))
            options |= kCopyFromMediaPlayer;
        QKxObjectList children;
        // An incomplete listing is only logged, because the media library may be among the
        // children already read. If it is not, the check below ends the record.
        if (!enumerateObject(target.get(), children, 0, QUuid(), false))
            qWarning() << "transferContent -> the PC storage was not listed to its end";
        // The library leaves the list before the unique_ptr takes it, so that it has a single
        // owner.
        std::unique_ptr<QKxObject> library(takeChildOfFormat(children, Q(KX_FORMAT_MEDIA_LIBRARY)));
        if (!library) {
            // Items were chosen and the application has nowhere to take them.
            qWarning() << "transferContent -> the PC application has no media library";
            return record.itemIds.isEmpty() ? status : Kx::EKX_NOT_AVAILABLE;
        }
        const Kx::Result copied = copyObjectsToLocal(api, &record, source.get(), library.get(), results, options,
                                                     request.targetDeviceId, rule.deleteAfterCopy(), false);
        return createResult(source.get(), copied, resultCodes, results, transferredIds);
    }
    qWarning() << "transferContent -> (pSourceStorage && pFolderObject) or (pSourceStorage && pTargetStorage) "
                  "failed.";
    return Kx::EKX_INVALID_VALUE;
}

// Brings one record from the PC to the phone. The source comes from the rule, while the media type
// and the kind of rule pick the phone library that receives the items. As in transferToLocal, a
// disabled rule leaves the incoming status as it is.
Kx::Result LocalTransferOperation::transferToDevice(QKxApi* api, LocalTransferQueueOp& request,
                                                    TransferItemRule& record, const QUuid& phoneStorage,
                                                    Kx::Result status, QSet<Kx::KxResult>& resultCodes,
                                                    QKxResultList* results, UidList& transferredIds)
{
    const ToDeviceRule& rule = record.toDeviceRule;
    if (!rule.isEnabled()) {
        qWarning() << "transferContent -> the Rule is not enabled!";
        return status;
    }
    quint32 options = 0;
    std::unique_ptr<QKxStorage> target(
        getStorage(api, request.targetDeviceId, Q(KX_SERVICE_MULTIMEDIA), phoneStorage, 0));
    // A folder rule reads from the storage of its folder library type, other rules from the
    // storage of the library they name.
    std::unique_ptr<QKxStorage> source(
        rule.hasFolderPath()
            ? getStorage(api, request.sourceDeviceId, Q(KX_SERVICE_MULTIMEDIA), rule.folderLibraryType(), 0)
            : getStorage(api, request.sourceDeviceId, Q(KX_SERVICE_MULTIMEDIA), rule.libraryId(), 1));
    if (!target || !source) {
        qWarning() << "transferContent -> (pSourceStorage && pFolderObject) or (pSourceStorage && pTargetStorage) "
                      "failed.";
        return Kx::EKX_INVALID_VALUE;
    }
    // The record counts as a playlist transfer as soon as one of the rule's music ids is among its
    // items: with music ids A and B and items B and X, B is enough. This is checked before albums
    // and folders, so it wins when a rule has both.
    const bool playlist = std::any_of(rule.musicIds().cbegin(), rule.musicIds().cend(),
                                      [&](const QUuid& id) { return record.itemIds.contains(id); });
    bool addMode = false;

    QKxObjectList children;
    if (!enumerateObject(target.get(), children, 0, QUuid(), false))
        qWarning() << "transferContent -> the phone storage was not listed to its end";
    // Stays null for a music rule with no matching playlist, no album and no folder. No library is
    // then looked up, and the record ends with the incoming status.
    QUuid wanted;
    if (request.libraryType == Q(KX_TYPE_MUSIC_FILE)) {
        if (playlist) {
            wanted = Q(KX_FORMAT_PLAYLIST_LIBRARY);
            options = kCopyPlaylist;
            addMode = true;
        } else if (!rule.albumIds().isEmpty() || rule.hasFolderPath()) {
            wanted = Q(KX_FORMAT_MUSIC_LIBRARY);
        }
    } else if (request.libraryType == Q(KX_TYPE_IMAGE_FILE)) {
        wanted = Q(KX_FORMAT_IMAGE_LIBRARY);
        // Add mode changes two things in copyObjectsToLocal: onCommitAdded is connected instead of
        // the copied and moved reports, and failed sub-results of other media types are filtered
        // out.
        addMode = !rule.hasFolderPath();
    } else if (request.libraryType == Q(KX_TYPE_VIDEO_FILE)) {
        wanted = Q(KX_FORMAT_VIDEO_LIBRARY);
    }
    std::unique_ptr<QKxObject> library(wanted.isNull() ? nullptr : takeChildOfFormat(children, wanted));
    if (!library)
        return status;
    // The same method serves both directions; the target device id tells it which side it writes
    // to. Move is off, so a transfer to the phone queues copies and does not take the PC's items
    // away.
    const Kx::Result copied = copyObjectsToLocal(api, &record, source.get(), library.get(), results, options,
                                                 request.targetDeviceId, false, addMode);
    return createResult(source.get(), copied, resultCodes, results, transferredIds);
}

// Opens a move batch on the library that holds the items, not on the storage. The first item that
// can be loaded decides for the whole record: if A cannot be loaded, B's parent is used. If B's
// parent is missing or is not a library, C is not tried and EKX_UNKNOWN_ERROR is returned.
Kx::Result LocalTransferOperation::openMoveBatch(TransferItemRule* record, QKxObject* source,
                                                 QKxManageContext& context)
{
    auto* storage = qobject_cast<QKxStorage*>(source);
    if (!storage)
        return Kx::EKX_UNKNOWN_ERROR;
    for (const QUuid& id : std::as_const(record->itemIds)) {
        QKxObject* item = nullptr;
        if (Kx::Failed(storage->getStorageObject(id, &item)) || !item) {
            // The call can fail and still have set the pointer, or succeed with null; deleting
            // covers both cases, since deleting null does nothing.
            delete item;
            continue;
        }
        std::unique_ptr<QKxObject> owned(item);
        QKxObject* parent = nullptr;
        if (Kx::Failed(owned->getParentObject(&parent)) || !parent) {
            delete parent;
            break;
        }
        std::unique_ptr<QKxObject> holder(parent);
        auto* library = qobject_cast<QKxLibrary*>(parent);
        if (!library) {
            qDebug() << "LocalTransferOperation::copyObjectsToLocal -> pSourceLibrary == NULL";
            break;
        }
        qDebug() << QStringLiteral("LocalTransferOperation::copyObjectsToLocal -> delete after copy from %1")
                        .arg(library->getName());
        return library->manageObjects(context);
    }
    return Kx::EKX_UNKNOWN_ERROR;
}

// Runs one record as one batch in either direction: open the context on the source, prepare the
// target's folders, queue the items, commit once, then collect the results. The returned status is
// that of opening the batch or of the commit; createResult looks at the single items afterwards.
Kx::Result LocalTransferOperation::copyObjectsToLocal(QKxApi* api, TransferItemRule* record, QKxObject* source,
                                                      QKxObject* target, QKxResultList* results, quint32 options,
                                                      const QUuid& targetDeviceId, bool move, bool addMode)
{
    qDebug() << "LocalTransferOperation::copyObjectsToLocal";
    PerfLogging timer(QStringLiteral("LocalTransferOperation::copyObjectsToLocal"));
    // Checked before the context exists, so nothing has to be undone for an empty record.
    if (!record || record->itemIds.isEmpty())
        return Kx::EKX_NO_DATA;
    // Starts as a failure, so a null source or one that is not a container takes the failure
    // branch below instead of committing a batch that was not opened.
    Kx::Result status = Kx::EKX_UNKNOWN_ERROR;

    std::unique_ptr<QKxManageContext> context = makeTransferContext(this, addMode);
    // The operation gets a plain pointer while the unique_ptr stays the owner. Each path after
    // this must reach setManageContext(nullptr) at the end; an early return would leave the
    // operation pointing at a freed context.
    setManageContext(context.get());

    std::unique_ptr<QKxObject> dateFolder;
    if (source) {
        if (move) {
            status = openMoveBatch(record, source, *context);
        } else if (auto* container = qobject_cast<QKxContainerObject*>(source)) {
            status = container->manageObjects(*context);
        }
    }
    if (Kx::Failed(status)) {
        qWarning() << "LocalTransferOperation::copyObjectsToLocal -> pSourceStorage->manageObjects() is failed."
                   << codeText(status);
    } else {
        QKxObject* into = target;
        // Media libraries are tested first, because they sort items by properties. Another
        // container on the PC gets a folder named after the current day instead, and if that
        // folder cannot be made the items go straight into the target.
        if (qobject_cast<QKxMediaLibrary*>(target)) {
            setAutoGenerateFolders(api, record, target, targetDeviceId);
        } else if (targetDeviceId == Q(KX_ID_LOCAL_COMPUTER) && qobject_cast<QKxContainerObject*>(target)) {
            dateFolder.reset(createFolder(api, target, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
            if (dateFolder)
                into = dateFolder.get();
        } else {
            qDebug() << "LocalTransferOperation::copyObjectsToLocal -> setAutoGenerateFolders was NOT set";
        }
        options |= kCopyQueued;
        for (const QUuid& id : std::as_const(record->itemIds)) {
            // This status is only logged, and a refused item does not stop the loop. The outcome
            // is judged from the commit and its results.
            const Kx::Result queued =
                move ? context->moveObject(id, into, options) : context->copyObject(id, into, options);
            qDebug() << (move ? "LocalTransferOperation::copyObjectsToLocal -> moveObject"
                              : "LocalTransferOperation::copyObjectsToLocal -> copyObject");
            qDebug() << QStringLiteral("CopyObject oid:%1, status:%2").arg(id.toString(), codeText(queued));
        }
        // Sent only once the batch is open and filled, so a record whose batch could not be opened
        // does not announce a start. A request with several records can send it several times.
        emit transferStarted(static_cast<ProgressTask>(connectedProgressTask()));
        status = context->commit(results);
        QKxResultList subResults;
        // Read after the commit, which produces them. If reading fails, the commit's status stands
        // and only a warning is logged.
        const Kx::Result read = context->getSubResults(&subResults);
        if (Kx::Failed(read))
            qWarning() << "LocalTransferOperation::copyObjectsToLocal: sub-results not read:" << codeText(read);
        // The filter needs a storage to look up the source objects and uses the phone rule's media
        // type, hence the conditions. It must run before the entries join `results`, from which
        // createResult takes its failures.
        if (addMode && targetDeviceId != Q(KX_ID_LOCAL_COMPUTER) && qobject_cast<QKxStorage*>(source))
            filterSubResultsByType(record->toDeviceRule.libraryType(), source, &subResults);
        if (results)
            results->appendCopies(subResults);
        qDebug() << QStringLiteral("commit status:%1").arg(codeText(status));
    }
    context->release();
    context.reset();
    setManageContext(nullptr);
    return status;
}

// Tells the target library by which properties to file new items. Music for the PC is filed by
// transfer date, artist and album, other types for the PC by transfer date. On the phone, a folder
// rule keeps the relative path, music uses artist and album, and video uses the transfer date.
// Images without a folder pass an empty list.
void LocalTransferOperation::setAutoGenerateFolders(QKxApi* api, TransferItemRule* record, QKxObject* mediaLibrary,
                                                    const QUuid& targetDeviceId)
{
    auto* library = qobject_cast<QKxMediaLibrary*>(mediaLibrary);
    if (!library || !record) {
        qDebug() << "TransferOperation::setAutoGenerateFolders -> no target library";
        return;
    }
    QKxPropIdList folders;
    if (targetDeviceId == Q(KX_ID_LOCAL_COMPUTER)) {
        folders.append(new QKxPropId(KX_CATEGORY_LIBRARY_ITEM, kTransferDate));
        if (record->fromDeviceRule.libraryType() == Q(KX_TYPE_MUSIC_FILE)) {
            folders.append(new QKxPropId(KX_CATEGORY_MEDIA, kArtist));
            folders.append(new QKxPropId(KX_CATEGORY_MEDIA, kAlbum));
        }
    } else {
        const ToDeviceRule& rule = record->toDeviceRule;
        // The folder check comes before the media type, so music from a chosen folder keeps its
        // relative path and is not filed by artist and album.
        if (rule.hasFolderPath()) {
            folders.append(new QKxPropId(KX_CATEGORY_LIBRARY_ITEM, kRelativePath));
        } else if (rule.libraryType() == Q(KX_TYPE_MUSIC_FILE)) {
            folders.append(new QKxPropId(KX_CATEGORY_MEDIA, kArtist));
            folders.append(new QKxPropId(KX_CATEGORY_MEDIA, kAlbum));
            if (library->getFormat() == Q(KX_FORMAT_PLAYLIST_LIBRARY)) {
                const QString text = QStringLiteral(
                    "TransferOperation::setAutoGenerateFolders -> Playlist transfer - setting autogenerate folder to "
                    "music library");
                qDebug() << text;
                // A playlist's songs belong in the phone's music library, so the artist and album
                // levels are set there and the playlist library that was passed in is left alone.
                // If the music library is not found, nothing is set and the copy goes on.
                std::unique_ptr<QKxLibrary> music(
                    getMediaLibrary(api, targetDeviceId, Q(KX_STORAGE_MUSIC), Q(KX_FORMAT_MUSIC_LIBRARY)));
                if (auto* media = qobject_cast<QKxMediaLibrary*>(music.get())) {
                    const Kx::Result set = media->setAutoGenerateFolders(folders);
                    if (Kx::Failed(set))
                        qWarning() << "TransferOperation::setAutoGenerateFolders:" << codeText(set);
                    qDebug() << text + QStringLiteral(" - library FOUND");
                }
                return;
            }
        } else if (rule.libraryType() == Q(KX_TYPE_VIDEO_FILE)) {
            folders.append(new QKxPropId(KX_CATEGORY_LIBRARY_ITEM, kTransferDate));
        }
    }
    // A refusal is only logged: the items are still copied.
    const Kx::Result set = library->setAutoGenerateFolders(folders);
    if (Kx::Failed(set))
        qWarning() << "TransferOperation::setAutoGenerateFolders:" << codeText(set);
}

// Turns the entries of `results` into one status. The incoming commit status wins if it is already
// a failure; otherwise the first failed entry supplies it. With a status other than KX_OK, an
// error with the number of failed items goes to the mapper, and transferContentPrivate later
// reports the first of these.
Kx::Result LocalTransferOperation::createResult(QKxObject* sourceStorage, Kx::Result status,
                                                QSet<Kx::KxResult>& resultCodes, QKxResultList* results,
                                                UidList& transferredIds)
{
    // The set is rebuilt from the entries below, so it holds no code that is missing from the
    // list.
    resultCodes.clear();
    quint32 ok = 0;
    quint32 failed = 0;
    QString name;
    const Kx::Result incoming = status;
    auto* storage = qobject_cast<QKxStorage*>(sourceStorage);
    if (results) {
        for (const QKxResult* entry : std::as_const(*results)) {
            if (!entry)
                continue;
            const Kx::Result code = entry->getResult();
            qDebug() << QStringLiteral("createResult: name = %1, oid = %2, destOid = %3, operation = %4, result:%5")
                            .arg(entry->getObjectName(), entry->getSrcOid().toString(),
                                 entry->getDestOid().toString())
                            .arg(entry->getOperation())
                            .arg(codeText(code));
            resultCodes.insert(static_cast<Kx::KxResult>(code));
            // The item is where the user wanted it, so it does not fail the record. Its id is
            // still left out of transferredIds, because nothing was copied.
            if (code == Kx::EKX_ALREADY_EXIST) {
                qDebug() << "Already exist handled like ok transfer";
                ++ok;
            } else if (code == Kx::KX_OK) {
                transferredIds.append(entry->getSrcOid());
                ++ok;
            } else {
                // Only the first failed entry gets here, and only after a commit that itself
                // returned KX_OK. Later failures add to the count but do not replace the status.
                if (incoming == Kx::KX_OK && failed == 0) {
                    status = code;
                    // For an unsupported type or format the error also names the item's format,
                    // which has to be read from the source object. For other codes, or when the
                    // object cannot be loaded, the name stays empty.
                    if ((code == Kx::EKX_NOT_SUPPORTED_TYPE || code == Kx::EKX_NOT_SUPPORTED_FORMAT) && storage) {
                        QKxObject* object = nullptr;
                        if (Kx::Succeeded(storage->getStorageObject(entry->getSrcOid(), &object)) && object)
                            name = object->getFormatString();
                        delete object;
                    }
                }
                ++failed;
            }
        }
    }
    if (status != Kx::KX_OK) {
        // Items without an entry count as failed too. In a request of 10 items with 6 ok and 1
        // failed entry, 1 is less than 10 - 6, so 4 is reported. When the status is a failure but
        // no item is left over, at least 1 is reported.
        const quint32 full = m_progressCalculator.itemCount();
        if (ok < full && failed < full - ok)
            failed = full - ok;
        if (failed == 0)
            failed = 1;
        // The mapper takes a 16-bit count; without the cap, 65536 failures would wrap round to 0.
        m_errorMapper.addTransferError(connectedProgressTask(), status,
                                       static_cast<quint16>(std::min<quint32>(failed, 0xFFFF)), name);
    }
    return status;
}

// Removes failed entries whose source object is of another media type than the rule's, so that
// they do not become the record's status in createResult. Successful entries stay whatever their
// type, and so does a failed entry whose object cannot be loaded, since its type is unknown.
void LocalTransferOperation::filterSubResultsByType(const QUuid& mediaType, QKxObject* sourceStorage,
                                                    QKxResultList* subResults)
{
    auto* storage = qobject_cast<QKxStorage*>(sourceStorage);
    if (!storage || !subResults)
        return;
    // The index moves on only when an entry stays. After entry 1 is removed, the former entry 2
    // sits at index 1 and is checked next; advancing here as well would skip it.
    for (qsizetype i = 0; i < subResults->size();) {
        QKxResult* entry = subResults->at(i);
        bool foreign = false;
        if (entry && entry->getResult() != Kx::KX_OK) {
            QKxObject* object = nullptr;
            if (Kx::Succeeded(storage->getStorageObject(entry->getSrcOid(), &object)) && object)
                foreign = object->getType() != mediaType;
            delete object;
        }
        if (foreign) {
            subResults->removeAt(i); // deletes the entry
        } else {
            ++i;
        }
    }
}

} // namespace Kx::App
