#include "QKxManageContext.h"

#include "CKxAPI.h"
#include "QKxGuid.h"
#include "QKxNotifyHandlers.h"

#include <QMutexLocker>

#include <functional>
#include <new>

namespace {

IKxObject* ArgumentObject(QKxObject* wrapper)
{
    return wrapper != nullptr && wrapper->isValid() ? wrapper->engineObject() : nullptr;
}

// Containers of references: what a batch on them adds lives elsewhere, so
// no parent is recorded for them.
bool RecordsNoParent(const Kx::Guid& type) { return type == Kx::kTypePlaylist || type == Kx::kTypeAlbum; }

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
    return m_batch != nullptr ? m_manager.get() : nullptr;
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
    Kx::Result r = m_manager.queryFrom(container);
    if (Kx::Failed(r))
        return r;
    CKxManageContext* batch = nullptr;
    r = m_manager.get()->ManageObjectsBegin(0, &batch);
    if (Kx::Succeeded(r))
        m_batch = batch;
    return r;
}

void QKxManageContext::release()
{
    cancel();
    // From the context's own thread (a slot connected directly) the thread
    // cannot wait for itself: the cancel ends the commit, and the batch is
    // released by the next release from its owner.
    if (QThread::currentThread() == this)
        return;
    // The mutex is free while we wait: the commit's next notification takes
    // it, answers the cancel, and the engine ends the commit.
    wait();
    // Null once its library has been freed: then nothing of it may be called.
    if (IKxObjectManager* manager = openManager()) {
        // The batch is given up either way; the engine frees it with the session otherwise.
        Kx::IgnoreResult(manager->ManageObjectsEnd(m_batch));
    }
    m_batch = nullptr;
    m_manager.drop();
    QMutexLocker lock(&m_mutex);
    m_results.clear();
    m_subResults.clear();
    m_cancelled = false;
    m_cancelAnswered = false;
}

void QKxManageContext::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

// --- queueing --------------------------------------------------------------

Kx::Result QKxManageContext::addObject(QKxObject* object, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* child = ArgumentObject(object);
    return child == nullptr ? Kx::EKX_INVALID_PARAMETER : manager->AddObject(m_batch, child, options);
}

Kx::Result QKxManageContext::addObject(QKxObject* object) { return addObject(object, 0); }

Kx::Result QKxManageContext::updateObject(QKxObject* object)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* child = ArgumentObject(object);
    return child == nullptr ? Kx::EKX_INVALID_PARAMETER : manager->UpdateObject(m_batch, child);
}

Kx::Result QKxManageContext::deleteObject(const QUuid& id, quint32 options)
{
    IKxObjectManager* manager = openManager();
    return manager == nullptr ? Kx::EKX_NOT_INITIALIZED : manager->DeleteObject(m_batch, quuidToGuid(id), options);
}

Kx::Result QKxManageContext::recoverObject(const QUuid& id)
{
    IKxObjectManager* manager = openManager();
    return manager == nullptr ? Kx::EKX_NOT_INITIALIZED : manager->RecoverObject(m_batch, quuidToGuid(id));
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* destination = ArgumentObject(target);
    // The new id comes with the result.
    return destination == nullptr ? Kx::EKX_INVALID_PARAMETER
                                  : manager->CopyObject(m_batch, quuidToGuid(id), destination, options, nullptr);
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target) { return copyObject(id, target, 0); }

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* destination = ArgumentObject(target);
    return destination == nullptr ? Kx::EKX_INVALID_PARAMETER
                                  : manager->MoveObject(m_batch, quuidToGuid(id), destination, options, nullptr);
}

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target) { return moveObject(id, target, 0); }

Kx::Result QKxManageContext::reset()
{
    IKxObjectManager* manager = openManager();
    return manager == nullptr ? Kx::EKX_NOT_INITIALIZED : manager->ResetChanges(m_batch);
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
    Kx::Result r = manager->CommitChanges(m_batch, m_notifications ? m_sink.Get() : nullptr);
    r = finishCommit(r);
    if (results != nullptr) {
        QMutexLocker lock(&m_mutex);
        results->appendCopies(m_results);
    }
    emit onCommitEnded(r);
    return r;
}

Kx::Result QKxManageContext::commit() { return commit(nullptr); }

Kx::Result QKxManageContext::commitAsync()
{
    if (isRunning())
        return Kx::EKX_BUSY;
    startCommit();
    start();
    return Kx::KX_OK;
}

void QKxManageContext::run()
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return;
    emit onCommitStarted();
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    uint32_t session = 0;
    Kx::Result r = api.Initialize(&session);
    if (Kx::Succeeded(r)) {
        r = manager->CommitChanges(m_batch, m_sink.Get());
        const Kx::Result closed = api.Terminate(session, 0);
        if (Kx::Succeeded(r) && Kx::Failed(closed))
            r = closed;
    }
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
    emitIt();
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
