#include "DeviceChangeEnumerator.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxChangeLog.h"
#include "QKxGuid.h"
#include "QKxStorages.h"

#include <QDebug>
#include <QThread>

#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
using KxCommonAccess::codeText;


// The operation code of a device change enumeration in the run log.
constexpr quint32 kOperationCode = 0xAAAA;
// Flags of the phone storage's refresh: music is also fully refreshed.
constexpr quint32 kMusicRefreshFlags = 0x45;
constexpr quint32 kMediaRefreshFlags = 0x5;
// The engine's change codes the enumeration acts on.
constexpr quint32 kChangeAdded = 1;
constexpr quint32 kChangeDeleted = 3;

} // namespace

DeviceChangeEnumerator::DeviceChangeEnumerator()
{
    qDebug() << "DeviceChangeEnumerator::DeviceChangeEnumerator";
}

DeviceChangeEnumerator::~DeviceChangeEnumerator()
{
    qDebug() << "DeviceChangeEnumerator::~DeviceChangeEnumerator";
}

void DeviceChangeEnumerator::enumerateChanges(const QUuid& deviceId, const QUuid& mediaType,
                                              ProgressInterface* receiver, const FromDeviceRule& rule)
{
    qDebug() << "DeviceChangeEnumerator::enumerateChanges";
    DeviceChangelogRequest request;
    request.receiver = receiver;
    request.deviceId = deviceId;
    request.mediaType = mediaType;
    request.rule = rule;
    enqueue(request);
}

void DeviceChangeEnumerator::runNextOperation(QKxApi* api)
{
    qDebug() << "DeviceChangeEnumerator::runNextOperation";
    DeviceChangelogRequest request;
    if (!takeNext(&request))
        return;
    OperationLogging scope(QStringLiteral("DeviceChangeEnumerator::runNextOperation"), kOperationCode);
    resetProgressRange();
    if (!request.receiver)
        return;
    setReceiver(request.receiver);
    runRequest(request.receiver, [&]() -> AbstractOperationResult* {
        return enumerateNewContent(api, request.deviceId, request.mediaType, request.rule);
    });
    setReceiver(nullptr);
}

DeviceChangelogResult* DeviceChangeEnumerator::enumerateNewContent(QKxApi* api, const QUuid& deviceId,
                                                                   const QUuid& mediaType, const FromDeviceRule& rule)
{
    qDebug() << QStringLiteral("DeviceChangeEnumerator::enumerateNewContent, thread: %1, for device: %2")
                    .arg(QThread::currentThread()->objectName(), deviceId.toString());
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new DeviceChangelogResult();
    std::unique_ptr<QKxStorage> storage(
        getStorage(api, deviceId, Q(KX_SERVICE_MULTIMEDIA), rule.folderLibraryType(), 0));
    if (!storage) {
        // A failed listing carries the engine's own code; a phone without
        // such a storage is "not found".
        result->status = lastEngineResultOr(Kx::EKX_NOT_FOUND);
        qWarning() << "DeviceChangeEnumerator::enumerateNewContent: getStorage failed -> used EKX_NOT_FOUND "
                      "internally. Storage type:"
                   << rule.folderLibraryType() << codeText(result->status);
    } else {
        const quint32 flags = mediaType == Q(KX_TYPE_MUSIC_FILE) ? kMusicRefreshFlags : kMediaRefreshFlags;
        Kx::Result code = refreshStorageCancelable(storage.get(), flags, true, false);
        if (code != Kx::KX_OK)
            qWarning() << "DeviceChangeEnumerator::enumerateNewContent: refresh of" << storage->getStorageName()
                       << "answered:" << codeText(code);
        // A refresh that failed ends the run with its code: the log of a
        // storage the engine could not read again would be stale.
        if (Kx::Succeeded(code))
            code = Kx::KX_OK;
        QSet<QUuid> ids;
        if (code == Kx::KX_OK) {
            ids = enumerateChangelog(storage.get(), rule, code);
            if (code != Kx::KX_OK)
                qWarning() << "DeviceChangeEnumerator::enumerateNewContent: change log of"
                           << storage->getStorageName() << "failed:" << codeText(code);
        }
        if (code == Kx::KX_OK && !ids.isEmpty()) {
            code = enumerateChangesAsync(storage.get(), ids, result->items);
            if (code == Kx::KX_OK)
                result->anchor = m_anchor;
            else
                qWarning() << "enumerateChangesAsync" << storage->getStorageName() << "failed:" << codeText(code);
        }
        result->status = code;
    }
    if (isCanceled())
        result->status = Kx::EKX_CANCELLED;
    if (result->status != Kx::KX_OK) {
        // A failed run reports no partial list and no anchor.
        result->items = TransferItem();
        result->anchor = 0;
    }
    return result;
}

QSet<QUuid> DeviceChangeEnumerator::enumerateChangelog(QKxStorage* storage, const FromDeviceRule& rule,
                                                       Kx::Result& code)
{
    QSet<QUuid> ids;
    QKxChangeLogContext context;
    QUuid container;
    QKxObjectList children;
    if (rule.libraryType() == Q(KX_TYPE_IMAGE_FILE) || rule.libraryType() == Q(KX_TYPE_VIDEO_FILE)) {
        if (!enumerateObject(storage, children, 0, QUuid(), false)) {
            // The camera library cannot be told apart from the rest: the
            // listing's failure ends the run rather than reading the whole
            // storage's log in its place.
            code = lastEngineResultOr(Kx::EKX_FAILED);
            advanceProgress();
            return ids;
        }
        for (QKxObject* child : std::as_const(children)) {
            if (child && child->getFormat() == Q(KX_FORMAT_CAMERA_LIBRARY))
                container = child->getOid();
        }
    }
    m_anchor = rule.anchor();
    code = container.isNull() ? storage->enumChangelog(m_anchor, context)
                              : storage->enumChangelog(m_anchor, container, context);
    quint32 count = 0;
    if (code == Kx::KX_OK)
        code = context.getCount(count); // a log that cannot be counted is no empty log
    if (code == Kx::KX_OK) {
        quint32 added = 0, removed = 0;
        for (quint32 i = 0; i < count; ++i) {
            QKxLogItem item;
            const Kx::Result read = context.getNext(item);
            if (read != Kx::KX_OK) {
                // A log that ends before its count is a failed read: the
                // entries after it would be lost with the new anchor.
                code = read;
                break;
            }
            if (item.getChangeType() == kChangeAdded) {
                ids.insert(item.getOid());
                ++added;
            } else if (item.getChangeType() == kChangeDeleted) {
                ids.remove(item.getOid());
                ++removed;
            }
            emit progress(progressOffset() + static_cast<quint32>((quint64(i) + 1) * kProgressStep / count),
                          progressMaximum());
            if (isCanceled()) {
                code = Kx::EKX_CANCELLED;
                break;
            }
        }
        qDebug() << QStringLiteral("DeviceChangeLog %1 items count:%2, found:%3 added:%4, removed:%5, anchor "
                                   "before:%6, anchor after:%7")
                        .arg(storage->getStorageName())
                        .arg(count)
                        .arg(ids.size())
                        .arg(added)
                        .arg(removed)
                        .arg(rule.anchor())
                        .arg(context.getLastAnchor());
        // Only a log read to its end moves the anchor: after a failed read
        // or a cancel the entries not read must be read again next time.
        if (code == Kx::KX_OK)
            m_anchor = context.getLastAnchor();
    }
    advanceProgress();
    return ids;
}

Kx::Result DeviceChangeEnumerator::enumerateChangesAsync(QKxStorage* storage, const QSet<QUuid>& ids,
                                                         TransferItem& items)
{
    if (!storage)
        return Kx::EKX_NOT_FOUND;
    items.m_lstItemIDs.reserve(ids.size());
    items.m_lstItemSizes.reserve(ids.size());
    setProgressMaximum(progressOffset() + static_cast<quint32>(ids.size()));
    const QUuid mediaLibrary = Q(KX_TYPE_MEDIA_LIBRARY), folder = Q(KX_TYPE_FOLDER), playlist = Q(KX_TYPE_PLAYLIST);
    for (const QUuid& id : ids) {
        QKxObject* fetched = nullptr;
        if (storage->getStorageObject(id, &fetched) == Kx::KX_OK && fetched) {
            const QUuid type = fetched->getType();
            quint64 size = 0;
            if (type != mediaLibrary && type != folder && type != playlist
                && KxCommonAccess::readUInt64(fetched, KxCommonAccess::fileSizeKey(), size) == Kx::KX_OK) {
                items.m_lstItemIDs.append(id);
                items.m_lstItemSizes.append(size);
            }
        }
        delete fetched;
        advanceProgress(1);
        emit progress(progressOffset(), progressMaximum());
        if (isCanceled()) {
            items = TransferItem();
            return Kx::EKX_CANCELLED;
        }
    }
    return Kx::KX_OK;
}

} // namespace Kx::App
