/*
 * Answers which PC applications offer a library type: enumerateApps queues a request, and
 * runNextOperation later takes it, sets its receiver and runs enumerateAppsPrivate, whose result
 * carries the application ids together with the engine's status.
 */
#include "LocalEnumerateApps.h"

#include "OperationLogging.h"

#include <QDebug>
#include <QThread>

namespace Kx::App {

LocalEnumerateApps::LocalEnumerateApps()
{
    qDebug() << "LocalEnumerateApps::LocalEnumerateApps";
}

LocalEnumerateApps::~LocalEnumerateApps()
{
    qDebug() << "LocalEnumerateApps::~LocalEnumerateApps";
}

void LocalEnumerateApps::enumerateApps(const QUuid& libraryType, ProgressInterface* receiver)
{
    qDebug() << "LocalEnumerateApps::enumerateApps";
    LocalChangelogQueueOp op;
    op.receiver = receiver;
    op.libraryType = libraryType;
    enqueue(op);
}

void LocalEnumerateApps::runNextOperation(QKxApi* api)
{
    LocalChangelogQueueOp op;
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("LocalEnumerateApps::runNextOperation"), kOperationCode);
    resetProgressRange();
    // The request has already left the queue here, so one without a receiver is dropped: there is
    // nobody to answer.
    if (!op.receiver)
        return;
    setReceiver(op.receiver);
    runRequest(op.receiver, [&]() -> AbstractOperationResult* { return enumerateAppsPrivate(api, op); });
    setReceiver(nullptr);
}

LocalEnumerateAppsResult* LocalEnumerateApps::enumerateAppsPrivate(QKxApi* api, const LocalChangelogQueueOp& op)
{
    const QString line =
        QStringLiteral("LocalEnumerateApps::enumerateAppsPrivate, thread: %1").arg(QThread::currentThread()->objectName());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    // The last engine result becomes the request's status below, so a code left by an earlier
    // request has to go before the storages are listed.
    clearLastEngineResult();
    auto* result = new LocalEnumerateAppsResult;
    getLocalSupportedStorages(api, op.libraryType, result->lstAppIDs);
    // An empty list because the engine could not list the storages is not
    // "no application".
    result->status = lastEngineResult();
    return result;
}

} // namespace Kx::App
