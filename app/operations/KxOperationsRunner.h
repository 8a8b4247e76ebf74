#pragma once
// A worker thread with its own engine session that runs its operations'
// requests one at a time: it sleeps until an operation announces a request
// (onWakeUp with the operation's id), then calls that operation's
// runNextOperation on this thread. Requests announced while one runs are
// kept in the wake list and run back to back, in announcement order.
//
// Locks: the runner mutex guards the wake list, the operations and the stop
// flag and is never held while an operation runs or while this runner
// emits; an operation's queue mutex may be taken under it, never the other
// way round.

#include "KxResult.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <functional>

namespace Kx::App {

class KxOperationContainer;
class QKxApi;

class KxOperationsRunner : public QThread {
    Q_OBJECT
public:
    // How the runner opens its session and pauses between attempts; tests
    // replace them.
    struct SessionHooks {
        std::function<Kx::Result(QKxApi&)> initialize;
        std::function<void(int ms)> sleep;

        // The real ones: QKxApi::Initialize and a plain pause.
        static SessionHooks defaults();
        // Takes each hook `other` has; keeps the present one where it has none.
        void replaceWith(SessionHooks other);
    };
    static constexpr int kInitAttempts = 5;
    static constexpr int kInitPauseMs = 400;

    explicit KxOperationsRunner(QObject* parent = nullptr);
    ~KxOperationsRunner() override;

    void setSessionHooks(SessionHooks hooks);

    // The runner owns the operation from now on (a null one changes nothing).
    void addOperation(KxOperationContainer* op);
    // Asks the thread to end: cancels a running request and wakes the
    // thread; does not wait.
    void stop();
    // Up to five attempts to open the session, 400 ms apart (also after the
    // last failure); the last failure, or success once the session is open.
    Kx::Result initKx(QKxApi* api);
    // The engine the session belongs to has ended: the thread closes its
    // session as soon as no request runs, and opens a new one (which
    // reaches the engine started meanwhile) for the next request. Closing
    // at once matters: the client library is reset only once every session
    // of the process is closed. Thread-safe.
    void dropSession();

public slots:
    void onWakeUp(QUuid id);

signals:
    void cancel();
    void operationToSleep();
    void operationToWake();

protected:
    void run() override;

private:
    // The operation the next wake-list id names, with a request pending;
    // consumes ids that name none. Null when the list runs dry. Called with
    // the mutex held.
    KxOperationContainer* takeRunnable();

    QMutex m_mutex;
    QWaitCondition m_wake;
    QList<QUuid> m_wakeList;
    QList<KxOperationContainer*> m_operations;
    bool m_stop = false;
    bool m_dropSession = false;
    SessionHooks m_hooks;
};

} // namespace Kx::App
