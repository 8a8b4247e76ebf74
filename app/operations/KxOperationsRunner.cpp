#include "KxOperationsRunner.h"

#include "KxAppUtilities.h"
#include "KxOperationContainer.h"
#include "QKxApi.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>
#include <utility>

namespace Kx::App {

KxOperationsRunner::SessionHooks KxOperationsRunner::SessionHooks::defaults()
{
    return {[](QKxApi& api) { return api.Initialize(); }, [](int ms) { sleepMilliseconds(ms); }};
}

void KxOperationsRunner::SessionHooks::replaceWith(SessionHooks other)
{
    if (other.initialize)
        initialize = std::move(other.initialize);
    if (other.sleep)
        sleep = std::move(other.sleep);
}

KxOperationsRunner::KxOperationsRunner(QObject* parent) : QThread(parent), m_hooks(SessionHooks::defaults()) {}

KxOperationsRunner::~KxOperationsRunner()
{
    // A runner that never ran still owns what it was given.
    qDeleteAll(m_operations);
    m_operations.clear();
}

void KxOperationsRunner::setSessionHooks(SessionHooks hooks)
{
    m_hooks.replaceWith(std::move(hooks));
}

void KxOperationsRunner::addOperation(KxOperationContainer* op)
{
    qDebug() << "KxOperationsRunner::addOperation";
    if (!op)
        return;
    {
        QMutexLocker lock(&m_mutex);
        connect(op, &KxOperationContainer::wakeUp, this, &KxOperationsRunner::onWakeUp);
        connect(this, &KxOperationsRunner::cancel, op, &KxOperationContainer::cancel);
        m_operations.append(op);
    }
    m_wake.wakeAll();
}

void KxOperationsRunner::onWakeUp(QUuid id)
{
    qDebug() << "KxOperationsRunner::onWakeUp";
    {
        QMutexLocker lock(&m_mutex);
        if (!id.isNull())
            m_wakeList.append(id);
    }
    m_wake.wakeAll();
}

void KxOperationsRunner::dropSession()
{
    qDebug() << "KxOperationsRunner::dropSession";
    {
        QMutexLocker lock(&m_mutex);
        m_dropSession = true;
    }
    m_wake.wakeAll();
}

void KxOperationsRunner::stop()
{
    qDebug() << "KxOperationsRunner::stop";
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    // Emitted unlocked: a receiver may call back into the runner.
    emit cancel();
    m_wake.wakeAll();
}

Kx::Result KxOperationsRunner::initKx(QKxApi* api)
{
    qDebug() << "KxOperationsRunner::initKx";
    if (!api)
        return Kx::EKX_INVALID_POINTER;
    Kx::Result r = Kx::EKX_FAILED;
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        r = m_hooks.initialize(*api);
        if (Kx::Succeeded(r))
            break;
        m_hooks.sleep(kInitPauseMs);
    }
    if (Kx::Failed(r))
        return r;
    QString version;
    const Kx::Result versionRead = api->getKxVersion(version);
    qDebug() << "KxOperationsRunner::initKx" << "Kx version:" << version << resultCodeName(versionRead);
    return r;
}

KxOperationContainer* KxOperationsRunner::takeRunnable()
{
    // An id whose operation has nothing pending (or that names no operation
    // of this runner) is consumed, and the next one is looked at: a request
    // announced behind it does not wait for another wake-up.
    while (!m_wakeList.isEmpty()) {
        const QUuid id = m_wakeList.takeFirst();
        for (KxOperationContainer* op : std::as_const(m_operations)) {
            if (op->id() == id) {
                if (op->pendingOperations() > 0)
                    return op;
                break;
            }
        }
    }
    return nullptr;
}

void KxOperationsRunner::run()
{
    qDebug() << "KxOperationsRunner::run";
    auto api = std::make_unique<QKxApi>();
    const Kx::Result init = initKx(api.get());
    bool open = Kx::Succeeded(init);
    if (!open)
        qWarning() << "KxOperationsRunner::run" << "Kx initialization failed: " << resultCodeName(init);
    // Set while there is no session (none opened at start, or the session
    // was dropped): the next request tries to open one, so that a runner
    // that started before the engine could be reached follows it later.
    bool reopen = !open;

    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (std::exchange(m_dropSession, false) && open) {
            lock.unlock();
            // The engine is gone; the library forgets the session whatever
            // it answers.
            Kx::IgnoreResult(api->Terminate());
            qDebug() << "KxOperationsRunner::run" << "session dropped";
            open = false;
            reopen = true;
            lock.relock();
            continue;
        }
        if (m_stop) {
            qDebug() << "KxOperationsRunner::run" << "Stopped!";
            if (open)
                Kx::IgnoreResult(api->Terminate()); // the runner ends either way; the library logs a failed close
            break;
        }
        if (KxOperationContainer* op = takeRunnable()) {
            const QString id = op->id().toString();
            lock.unlock();
            if (reopen) {
                // A session the library hands out as this thread's earlier
                // one (no new handle) still belongs to the ended engine.
                const Kx::Result again = initKx(api.get());
                open = Kx::Succeeded(again) && api->session() != 0;
                reopen = !open;
                qDebug() << "KxOperationsRunner::run" << "session opened again:" << resultCodeName(again) << open;
            }
            if (open) {
                qDebug() << "KxOperationsRunner::run" << "Running operation" << id;
                op->runNextOperation(api.get());
                qDebug() << "KxOperationsRunner::run" << "Finished operation" << id;
            } else {
                // Without a session every request is answered as failed
                // rather than left without an answer.
                op->failNextOperation(Kx::EKX_FAILED);
            }
            lock.relock();
            continue;
        }
        lock.unlock();
        qDebug() << "KxOperationsRunner::run::operationToSleep";
        emit operationToSleep();
        lock.relock();
        // A wake-up that came while the signal went out left its id, the
        // stop flag or a session drop behind: only wait when none is there.
        if (!m_stop && !m_dropSession && m_wakeList.isEmpty())
            m_wake.wait(&m_mutex);
        lock.unlock();
        qDebug() << "KxOperationsRunner::run::operationToWake";
        emit operationToWake();
        lock.relock();
    }
    qDeleteAll(m_operations);
    m_operations.clear();
    m_stop = false;
    lock.unlock();
    qDebug() << "KxOperationsRunner::run() ended!";
}

} // namespace Kx::App
