#include "QKxManageContext.h"

#include "KxObjectItf.h"
#include "QKxBatchSessions.h"
#include "QKxGuid.h"
#include "QKxNotifyHandlers.h"

#include <QMutexLocker>

#include <functional>
#include <new>
#include <utility>

namespace Kx::App {

namespace {

IKxObject* ArgumentObject(QKxObject* wrapper)
{
    return wrapper != nullptr && wrapper->isValid() ? wrapper->engineObject() : nullptr;
}

// Containers of references: what a batch on them adds lives elsewhere, so
// no parent is recorded for them.
bool RecordsNoParent(const Kx::Guid& type) { return type == Kx::kTypePlaylist || type == Kx::kTypeAlbum; }

// The context whose notification the calling thread delivers now (a slot
// connected directly runs there, and the engine waits for it).
thread_local const QKxManageContext* t_delivering = nullptr;

} // namespace

QKxManageContext::QKxManageContext()
{
    qRegisterMetaType<QUuid>("QUuid");
    qRegisterMetaType<QKxObject>("QKxObject");
    qRegisterMetaType<Kx::Result>("Kx::Result");
    auto* made = new (std::nothrow) QKxOperNotifierInt(static_cast<QKxManageNotifier*>(this));
    if (made == nullptr)
        return; // no sink: commits run without notifications
    CKxPtr<QKxOperNotifierInt> held(made);
    if (Kx::Succeeded(m_sink.QueryFrom(held.Get())))
        m_sinkHandler = made;
}

QKxManageContext::~QKxManageContext()
{
    release();
    if (m_sinkHandler != nullptr)
        m_sinkHandler->detach();
    m_sink.Release(); // our own object: releasing it never calls into the library
}

IKxObjectManager* QKxManageContext::openManager() const
{
    // A batch released from a slot of its commit is gone for its caller.
    return m_batch != nullptr && !m_releasePending.load() ? m_manager.Get() : nullptr;
}

bool QKxManageContext::commitWaitsHere() const
{
    return QThread::currentThread() == this || t_delivering == this;
}

Kx::Result QKxManageContext::queueingRefused() const
{
    if (openManager() == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // The batch's session carries the commit: a command now would wait for it.
    return isRunning() ? Kx::EKX_BUSY : Kx::KX_OK;
}

Kx::Result QKxManageContext::open(IKxObject* container)
{
    Kx::Guid type;
    Kx::Guid oid;
    if (Kx::Succeeded(container->GetType(&type)) && RecordsNoParent(type))
        m_parentId = QUuid();
    else if (Kx::Succeeded(container->GetOid(&oid)))
        m_parentId = guidToQUuid(oid);
    else
        m_parentId = QUuid();
    // Begun on the batch's own thread: the engine object it opens, and so
    // every command of the batch, belongs to that thread's session.
    CKxPtr<IKxObject> held(container);
    CKxPtr<IKxObjectManager> manager;
    CKxManageContext* batch = nullptr;
    const auto begin = [&]() -> Kx::Result {
        Kx::Result asked = manager.QueryFrom(held.Get());
        if (Kx::Succeeded(asked))
            asked = manager.IsValid() ? manager->ManageObjectsBegin(0, &batch) : Kx::EKX_NOT_SUPPORTED_INTERFACE;
        if (Kx::Failed(asked))
            manager.Release(); // on the session it belongs to
        return asked;
    };
    QKxBatchSessions& sessions = QKxBatchSessions::instance();
    std::shared_ptr<QKxSessionThread> session;
    bool reused = false;
    Kx::Result r = sessions.take(&session, &reused, &m_owner);
    if (Kx::Succeeded(r)) {
        r = session->call(begin);
        if (Kx::Failed(r) && reused) {
            // The kept session's engine may have ended while it waited:
            // once more on a new session.
            QKxBatchSessions::close(session, kReleaseWaitMs);
            session.reset();
            r = sessions.take(&session, &reused, &m_owner);
            if (Kx::Succeeded(r))
                r = session->call(begin);
        }
    }
    if (Kx::Failed(r)) {
        QKxBatchSessions::close(session, kReleaseWaitMs);
        return r;
    }
    m_session = std::move(session);
    m_container = std::move(held);
    m_manager = std::move(manager);
    m_batch = batch;
    return r;
}

void QKxManageContext::release()
{
    cancel();
    // From the context's own thread, or from a slot of a notification (both
    // connected directly), the commit waits for the caller: the cancel ends
    // it, and the batch is released once it has ended, by the synchronous
    // commit itself or by the next release from the owner. The flags stay:
    // the commit's next notification must still answer the cancel.
    if (commitWaitsHere()) {
        m_releasePending = true;
        return;
    }
    m_releasePending = false;
    // The mutex is free while we wait: the commit's next notification takes
    // it, answers the cancel, and the engine ends the commit.
    bool givenUp = false;
    if (!wait(kReleaseWaitMs)) {
        // The engine does not answer: the commit is given up, and nothing
        // here may wait for that engine again.
        std::shared_ptr<QKxDetachedRun> running;
        {
            QMutexLocker lock(&m_mutex);
            running = m_run;
        }
        if (running)
            running->abandon();
        wait();
        givenUp = true;
    }
    {
        // The results' objects go while the batch's session keeps the
        // library loaded.
        QMutexLocker lock(&m_mutex);
        m_run.reset();
        m_results.clear();
        m_subResults.clear();
        m_cancelled = false;
        m_cancelAnswered = false;
    }
    if (!m_session)
        return;
    // Ending the batch and letting go of its pointers are commands to the
    // engine: the batch's own thread sends them after a commit it still
    // runs, then closes its session. A commit given up (an engine that does
    // not answer) is not waited for again.
    std::shared_ptr<QKxSessionThread> session = std::move(m_session);
    CKxManageContext* batch = std::exchange(m_batch, nullptr);
    // The context's references go with the work: none is let go of here,
    // where the library may be unloaded by the time it would be.
    auto end = [manager = std::move(m_manager), container = std::move(m_container), batch]() mutable {
        const Kx::Result ended = batch != nullptr ? manager->ManageObjectsEnd(batch) : Kx::KX_OK;
        manager.Release();
        container.Release();
        return ended;
    };
    if (givenUp) {
        session->beginClose([end = std::move(end)]() mutable { Kx::IgnoreResult(end()); }); // its session goes next
        return;
    }
    // A batch that ended well leaves its session to the owner's next batch;
    // one that did not (an engine gone or not answering) closes it.
    Kx::Result ended = Kx::EKX_FAILED;
    if (!session->callWithin(std::move(end), kReleaseWaitMs, &ended))
        QKxBatchSessions::close(session, 0);
    else if (Kx::Failed(ended))
        QKxBatchSessions::close(session, kReleaseWaitMs);
    else
        QKxBatchSessions::instance().giveBack(m_owner, std::move(session), kReleaseWaitMs);
}

void QKxManageContext::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

// --- queueing --------------------------------------------------------------

Kx::Result QKxManageContext::addObject(QKxObject* object, quint32 options)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    IKxObject* child = ArgumentObject(object);
    if (child == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    return m_manager->AddObject(m_batch, child, options);
}

Kx::Result QKxManageContext::addObject(QKxObject* object) { return addObject(object, 0); }

Kx::Result QKxManageContext::updateObject(QKxObject* object)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    IKxObject* child = ArgumentObject(object);
    if (child == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    return m_manager->UpdateObject(m_batch, child);
}

Kx::Result QKxManageContext::deleteObject(const QUuid& id, quint32 options)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    return m_manager->DeleteObject(m_batch, quuidToGuid(id), options);
}

Kx::Result QKxManageContext::recoverObject(const QUuid& id)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    return m_manager->RecoverObject(m_batch, quuidToGuid(id));
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target, quint32 options)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    IKxObject* destination = ArgumentObject(target);
    if (destination == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    // The new id comes with the result.
    return m_manager->CopyObject(m_batch, quuidToGuid(id), destination, options, nullptr);
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target) { return copyObject(id, target, 0); }

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target, quint32 options)
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    IKxObject* destination = ArgumentObject(target);
    if (destination == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    return m_manager->MoveObject(m_batch, quuidToGuid(id), destination, options, nullptr);
}

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target) { return moveObject(id, target, 0); }

Kx::Result QKxManageContext::reset()
{
    if (const Kx::Result refused = queueingRefused(); Kx::Failed(refused))
        return refused;
    return m_manager->ResetChanges(m_batch);
}

// --- commits ---------------------------------------------------------------

void QKxManageContext::startCommit()
{
    QMutexLocker lock(&m_mutex);
    m_results.clear();
    m_cancelled = false;
    m_cancelAnswered = false;
}

Kx::Result QKxManageContext::finishCommit(Kx::Result result)
{
    QMutexLocker lock(&m_mutex);
    return m_cancelAnswered && Kx::Succeeded(result) ? Kx::EKX_CANCELLED : result;
}

Kx::Result QKxManageContext::commit(QKxResultList* results)
{
    if (isRunning())
        return Kx::EKX_BUSY;
    if (results != nullptr)
        results->clear();
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    startCommit();
    emit onCommitStarted();
    const Kx::Result r =
        finishCommit(manager->CommitChanges(m_batch, m_notifications ? m_sink.Get() : nullptr));
    if (results != nullptr) {
        QMutexLocker lock(&m_mutex);
        results->appendCopies(m_results);
    }
    emit onCommitEnded(r);
    // Released from a slot while it ran: that release happens now.
    if (m_releasePending.load())
        release();
    return r;
}

Kx::Result QKxManageContext::commit() { return commit(nullptr); }

Kx::Result QKxManageContext::commitAsync()
{
    if (isRunning())
        return Kx::EKX_BUSY;
    startCommit();
    {
        QMutexLocker lock(&m_mutex);
        m_run = openManager() != nullptr ? std::make_shared<QKxDetachedRun>() : nullptr;
    }
    start();
    return Kx::KX_OK;
}

void QKxManageContext::run()
{
    std::shared_ptr<QKxDetachedRun> running;
    bool cancelled = false;
    {
        QMutexLocker lock(&m_mutex);
        running = m_run;
        cancelled = m_cancelled;
    }
    if (!running)
        return;
    emit onCommitStarted();
    // The commit runs on the batch's own thread and takes what it uses with
    // it: a context that gave it up (release, the destructor) may be gone
    // while it still runs. A cancel that came before it began keeps it from
    // beginning.
    CKxManageContext* batch = m_batch;
    const std::shared_ptr<QKxSessionThread> session = m_session;
    const Kx::Result r = QKxDetachedRun::runOn(
        running,
        [manager = CKxPtr<IKxObjectManager>(m_manager), sink = CKxPtr<IKxObjectManagerNtf>(m_sink), batch,
         cancelled]() mutable {
            return cancelled ? Kx::EKX_CANCELLED : manager->CommitChanges(batch, sink.Get());
        },
        [&session](std::function<void()> task) { return session->post(std::move(task)); });
    emit onCommitEnded(finishCommit(r));
}

Kx::Result QKxManageContext::getResults(QKxResultList* list)
{
    if (list == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    QMutexLocker lock(&m_mutex);
    list->appendCopies(m_results);
    return Kx::KX_OK;
}

Kx::Result QKxManageContext::getSubResults(QKxResultList* list)
{
    if (list == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    QMutexLocker lock(&m_mutex);
    list->appendCopies(m_subResults);
    return Kx::KX_OK;
}

// --- notifications ---------------------------------------------------------

template <class Record>
Kx::Result QKxManageContext::answer(Record recordIt)
{
    std::function<void()> emitIt;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled) {
            m_cancelAnswered = true;
            return Kx::EKX_CANCELLED;
        }
        emitIt = recordIt();
    }
    // Emitted without the mutex: a slow receiver never holds up a cancel.
    const QKxManageContext* outer = std::exchange(t_delivering, this);
    emitIt();
    t_delivering = outer;
    return Kx::KX_OK;
}

Kx::Result QKxManageContext::commitProgress(quint32 value)
{
    return answer([&] { return std::function<void()>([&] { emit onCommitProgress(value); }); });
}

Kx::Result QKxManageContext::commitItemProgress(quint32 value, const QString& itemName)
{
    return answer([&] { return std::function<void()>([&] { emit onCommitItemProgress(value, itemName); }); });
}

Kx::Result QKxManageContext::commitItemConversion(quint32 value, const QString& itemName)
{
    return answer([&] { return std::function<void()>([&] { emit onCommitItemConversion(value, itemName); }); });
}

Kx::Result QKxManageContext::objectResult(QKxObject* object, Kx::Result result, quint8 operation, bool byParent)
{
    return answer([&] {
        auto* made = new QKxResult(result, object->engineObject(), operation);
        const bool sub = byParent && !m_parentId.isNull() && object->getPid() != m_parentId;
        (sub ? m_subResults : m_results).append(made);
        return std::function<void()>([&] {
            const QKxObject shared(object);
            switch (operation) {
            case QKxResult::Added:
                emit onCommitAdded(shared, result);
                break;
            case QKxResult::Updated:
                emit onCommitUpdated(shared, result);
                break;
            case QKxResult::Deleted:
                emit onCommitDeleted(shared, result);
                break;
            default:
                emit onCommitRecovered(shared, result);
                break;
            }
        });
    });
}

Kx::Result QKxManageContext::objectAdded(QKxObject* object, Kx::Result result)
{
    return objectResult(object, result, QKxResult::Added, true);
}

Kx::Result QKxManageContext::objectUpdated(QKxObject* object, Kx::Result result)
{
    return objectResult(object, result, QKxResult::Updated, false);
}

Kx::Result QKxManageContext::objectDeleted(QKxObject* object, Kx::Result result)
{
    return objectResult(object, result, QKxResult::Deleted, true);
}

Kx::Result QKxManageContext::objectRecovered(QKxObject* object, Kx::Result result)
{
    return objectResult(object, result, QKxResult::Recovered, false);
}

Kx::Result QKxManageContext::objectCopied(const QUuid& sourceId, Kx::Result result, const QUuid& copyId)
{
    return answer([&] {
        m_results.append(new QKxResult(result, QKxResult::Copied, sourceId, copyId, sourceId, QString()));
        return std::function<void()>([&] { emit onCommitCopied(sourceId, result, copyId); });
    });
}

Kx::Result QKxManageContext::objectMoved(const QUuid& sourceId, Kx::Result result, const QUuid& newId)
{
    return answer([&] {
        m_results.append(new QKxResult(result, QKxResult::Moved, sourceId, newId, sourceId, QString()));
        return std::function<void()>([&] { emit onCommitMoved(sourceId, result, newId); });
    });
}

} // namespace Kx::App
