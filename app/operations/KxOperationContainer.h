#pragma once
// The base of every long-lived operation: a QObject on the GUI thread that
// takes requests, announces each with wakeUp(id()), and runs one whenever
// its runner (KxOperationsRunner) calls runNextOperation on the runner's
// thread with the runner's engine session. Results and progress reach the
// request's ProgressInterface through the signals connectSignals makes.

#include "ELibraryType.h"
#include "KxResult.h"

#include <QObject>
#include <QUuid>

#include <functional>

namespace Kx::App {

class AbstractOperationResult;
class ProgressInterface;
class QKxApi;

// The part every request record shares: the progress receiver, with the
// one reference the caller took for this request (null for none).
struct QueuedRequest {
    ProgressInterface* receiver = nullptr;
};

class KxOperationContainer : public QObject {
    Q_OBJECT
public:
    KxOperationContainer();
    ~KxOperationContainer() override;

    QUuid id() const { return m_id; }

    // Takes the first queued request and runs it with the runner's session.
    virtual void runNextOperation(QKxApi* api) = 0;
    virtual int pendingOperations() = 0;
    // Connects this operation's signals to the receiver (a ProgressInterface)
    // and its cancel() to the receiver's onCancel(); true when all held.
    [[nodiscard]] virtual bool connectSignals(QObject* receiver);
    void disconnectSignals(QObject* receiver);

    // Takes the first queued request and answers it with failed(code) and
    // finished() without running it (its runner has no engine session).
    virtual void failNextOperation(Kx::Result code) = 0;

signals:
    void wakeUp(QUuid id);
    void finished();
    void failed(qint32 code);
    void progress(quint32 value, quint32 maximum);
    void operationStarted();
    void storageRefreshed(ELibraryType type);
    void cancel();

protected:
    // The run of one request with a receiver: connect, operationStarted(),
    // the work's result into the receiver, failed(status) for a failure,
    // progress(max, max), finished(), then disconnect, clear the receiver's
    // cancel flag and release the request's reference. Without a receiver
    // nothing runs.
    void runRequest(ProgressInterface* receiver, const std::function<AbstractOperationResult*()>& work);
    // The answer to a request that cannot run: failed(code), finished(),
    // with no result stored, and the request's reference released.
    void failRequest(ProgressInterface* receiver, Kx::Result code);
    // The progress maximum a finished run reports.
    virtual quint32 progressMaximum() const { return 300; }

private:
    const QUuid m_id;
};

} // namespace Kx::App
