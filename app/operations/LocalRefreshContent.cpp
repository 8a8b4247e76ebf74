/*
 * Rescans the media-player storages of the PC, one request at a time. refreshStorages packs the
 * library types and rules into a request, and runNextOperation takes it from the queue and runs
 * refreshStoragesPrivate while the receiver is set. That method first works out which storage
 * formats the rules use, then walks the PC's storages and refreshes those that pass the filters.
 */
#include "LocalRefreshContent.h"

#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "LocalContentEnumerator.h"
#include "OperationLogging.h"

#include "QKxStorages.h"

#include <QDebug>
#include <QThread>

namespace Kx::App {

namespace {
const auto Q = KxCommonAccess::qid;
} // namespace

LocalRefreshContent::LocalRefreshContent()
{
    qDebug() << "LocalRefreshContent::LocalRefreshContent";
}

LocalRefreshContent::~LocalRefreshContent()
{
    qDebug() << "LocalRefreshContent::~LocalRefreshContent";
}

void LocalRefreshContent::refreshStorages(const QList<QUuid>& libraryTypes, const QList<ToDeviceRule>& rules,
                                          bool activeRulesOnly, ProgressInterface* receiver)
{
    qDebug() << "LocalRefreshContent::refreshStorages";
    LocalChangelogQueueOp op;
    op.receiver = receiver;
    op.ids = libraryTypes;
    op.rules = rules;
    op.activeRulesOnly = activeRulesOnly;
    enqueue(op);
}

void LocalRefreshContent::runNextOperation(QKxApi* api)
{
    LocalChangelogQueueOp op;
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("LocalRefreshContent::runNextOperation"), kOperationCode);
    resetProgressRange();
    // A request without a receiver ends here, already removed from the queue and with nothing
    // refreshed.
    if (!op.receiver)
        return;
    setReceiver(op.receiver);
    runRequest(op.receiver, [&]() -> AbstractOperationResult* { return refreshStoragesPrivate(api, op); });
    setReceiver(nullptr);
}

LocalRefreshContentResult* LocalRefreshContent::refreshStoragesPrivate(QKxApi* api, const LocalChangelogQueueOp& op)
{
    const QString line = QStringLiteral("LocalRefreshContent::refreshStoragesPrivate, thread: %1")
                             .arg(QThread::currentThread()->objectName());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new LocalRefreshContentResult;

    QSet<QUuid> active;
    bool firstPlaylistOrAlbumOnly = false;
    for (const QUuid& libraryType : op.ids) {
        // The rules are handed over one library type at a time, while `active` gathers over the
        // types: a format used by a rule of the first type is still in the set when the storages
        // are checked.
        QList<ToDeviceRule> ofType;
        for (const ToDeviceRule& rule : op.rules) {
            if (rule.libraryType() == libraryType)
                ofType.append(rule);
        }
        firstPlaylistOrAlbumOnly = false;
        collectRuleLibraries(LocalContent::rulePointers(ofType), active, firstPlaylistOrAlbumOnly);
    }
    if (op.activeRulesOnly)
        firstPlaylistOrAlbumOnly = true;

    QKxStorageList storages;
    if (!getStorages(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages)) {
        result->status = lastEngineResult();
        return result;
    }
    // Storages of a format outside this list are skipped in both modes, even when a rule uses
    // them.
    const QList<QUuid> refreshed = {Q(KX_FORMAT_WMP_STORAGE), Q(KX_FORMAT_WLPG_STORAGE), Q(KX_FORMAT_ITUNES_STORAGE),
                                    Q(KX_FORMAT_IPHOTO_STORAGE), Q(KX_FORMAT_ZUNE_STORAGE)};
    // Both start as KX_OK, so a run in which no storage passes the filters succeeds. If the first
    // storage fails and the second is refreshed, `last` is a success but `firstFailure` still
    // holds the first code, and that one is reported.
    Kx::Result last = Kx::KX_OK, firstFailure = Kx::KX_OK;
    for (QKxStorage* storage : std::as_const(storages)) {
        if (isCanceled())
            break;
        if (!storage)
            continue;
        const QUuid format = storage->getFormat();
        if (!refreshed.contains(format))
            continue;
        // The rules limit the storages only in this mode; otherwise `active` is not consulted and
        // each listed format is refreshed.
        if (op.activeRulesOnly && !active.contains(format))
            continue;
        const quint32 flags = op.activeRulesOnly ? (kEnumRefresh | kEnumNoMetadataUpdate) : kEnumRefresh;
        last = refreshStorageCancelable(storage, flags, false, firstPlaylistOrAlbumOnly);
        if (Kx::Failed(last) && Kx::Succeeded(firstFailure))
            firstFailure = last;
        if (Kx::Failed(last))
            qWarning() << "LocalRefreshContent::refreshStoragesPrivate:" << storage->getName()
                       << "was not refreshed:" << KxCommonAccess::codeText(last);
    }
    // A storage that could not be refreshed is not hidden by one refreshed
    // after it.
    result->status = isCanceled() ? Kx::EKX_CANCELLED : Kx::Failed(firstFailure) ? firstFailure : last;
    return result;
}

} // namespace Kx::App
