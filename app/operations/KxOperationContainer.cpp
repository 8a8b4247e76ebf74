/*
 * Carries one request through to its final answer on the receiver. runRequest connects the
 * signals, runs the work, stores the result in the receiver and announces the end, while
 * failRequest gives the same ending to a request that never ran. Both finish by disconnecting,
 * clearing the cancel flag and releasing the request's reference, so the receiver must not be used
 * after that.
 */
#include "KxOperationContainer.h"

#include "OperationResults.h"
#include "ProgressInterface.h"

#include <QDebug>

namespace Kx::App {

KxOperationContainer::KxOperationContainer() : m_id(QUuid::createUuid()) {}

KxOperationContainer::~KxOperationContainer() = default;

bool KxOperationContainer::connectSignals(QObject* receiver)
{
    qDebug() << "KxOperationContainer::connectSignals";
    // The cast gives null for a null receiver and for any other kind of QObject, so both return
    // false with nothing connected.
    auto* pi = qobject_cast<ProgressInterface*>(receiver);
    if (!pi)
        return false;
    bool ok = true;
    // connect stands before "&& ok" so that it still runs after an earlier one failed; the other
    // way round, one failure would skip the rest.
    ok = connect(this, &KxOperationContainer::failed, pi, &ProgressInterface::failed) && ok;
    ok = connect(this, &KxOperationContainer::finished, pi, &ProgressInterface::finished) && ok;
    ok = connect(this, &KxOperationContainer::operationStarted, pi, &ProgressInterface::operationStarted) && ok;
    ok = connect(this, &KxOperationContainer::progress, pi, &ProgressInterface::operationProgress) && ok;
    ok = connect(this, &KxOperationContainer::storageRefreshed, pi, &ProgressInterface::storageRefreshed) && ok;
    ok = connect(this, &KxOperationContainer::cancel, pi, &ProgressInterface::onCancel) && ok;
    return ok;
}

void KxOperationContainer::disconnectSignals(QObject* receiver)
{
    qDebug() << "KxOperationContainer::disconnectSignals";
    if (!receiver)
        return;
    // Null signal and slot match every connection between the two objects, in this direction and
    // then in the other.
    disconnect(this, nullptr, receiver, nullptr);
    disconnect(receiver, nullptr, this, nullptr);
}

void KxOperationContainer::runRequest(ProgressInterface* receiver,
                                      const std::function<AbstractOperationResult*()>& work)
{
    if (!receiver)
        return;
    if (!connectSignals(receiver))
        qWarning() << "KxOperationContainer::runRequest: not every signal reaches the receiver";
    emit operationStarted();
    AbstractOperationResult* result = work();
    // Work that returns null counts as EKX_UNKNOWN_ERROR. Only negative codes go out through
    // failed().
    const Kx::Result status = result ? result->status : Kx::EKX_UNKNOWN_ERROR;
    if (status < 0)
        emit failed(status);
    const quint32 maximum = progressMaximum();
    emit progress(maximum, maximum);
    receiver->finishWith(result);
    emit finished();
    disconnectSignals(receiver);
    receiver->onResetCancelFlag();
    receiver->release();
}

void KxOperationContainer::failRequest(ProgressInterface* receiver, Kx::Result code)
{
    if (!receiver)
        return;
    if (!connectSignals(receiver))
        qWarning() << "KxOperationContainer::failRequest: not every signal reaches the receiver";
    emit failed(code);
    // The failure is the whole answer: no result is sent, or the view
    // would hear of a second, unknown failure.
    receiver->setResult(nullptr);
    emit finished();
    disconnectSignals(receiver);
    receiver->onResetCancelFlag();
    receiver->release();
}

} // namespace Kx::App
