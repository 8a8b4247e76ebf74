#include "QKxManageContext.h"

#include "CKxAPI.h"
#include "KxObjectItf.h"
#include "QKxGuid.h"
#include "QKxNotifyHandlers.h"

#include <QMutexLocker>

#include <functional>
#include <thread>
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
    forgetQueued();
    m_container.share(container);
    m_containerSid = Kx::Guid();
    m_containerOid = Kx::Guid();
    Kx::IgnoreResult(container->GetSid(&m_containerSid)); // without ids an asynchronous commit finds no container
    Kx::IgnoreResult(container->GetOid(&m_containerOid)); // and answers that failure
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
    std::shared_ptr<QKxAsyncCommit> givenUp;
    if (!wait(kReleaseWaitMs)) {
        // The engine does not answer: the commit is given up, and nothing
        // here may wait for that engine again.
        {
            QMutexLocker lock(&m_mutex);
            givenUp = m_job;
        }
        if (givenUp)
            givenUp->abandon();
        wait();
    }
    if (givenUp) {
        // Ending the batch and letting go of the container's proxies are
        // commands to that engine: the commit given up lets go of them when
        // it ends (when it has ended already meanwhile, they go here).
        // With the commit's own references the context's below only count
        // down, and nothing reaches the engine.
        std::vector<CKxPtr<IKxUnknown>> leftovers;
        leftovers.emplace_back(m_manager.get());
        leftovers.emplace_back(m_container.get());
        if (givenUp->adopt(leftovers, m_manager.get(), m_batch))
            m_batch = nullptr; // ended by the commit given up, once the engine answers
        // What it did not take (it has ended meanwhile) is let go of here.
        leftovers.clear();
    }
    // Null once its library has been freed: then nothing of it may be called.
    if (IKxObjectManager* manager = openManager()) {
        // The batch is given up either way; the engine frees it with the session otherwise.
        Kx::IgnoreResult(manager->ManageObjectsEnd(m_batch));
    }
    m_batch = nullptr;
    m_manager.drop();
    m_container.drop();
    forgetQueued();
    QMutexLocker lock(&m_mutex);
    m_job.reset();
    m_results.clear();
    m_subResults.clear();
    m_cancelled = false;
    m_cancelAnswered = false;
}

void QKxManageContext::forgetQueued()
{
    const bool stale = m_queuedLoad != Kx::CKxAPI::instance().currentLoad();
    for (QKxQueuedOperation& operation : m_queued) {
        if (stale)
            operation.object.Detach(); // its library has been freed: nothing of it may be called
    }
    m_queued.clear();
    m_queuedContent = false;
}

void QKxManageContext::remember(QKxQueuedOperation operation)
{
    if (m_queued.empty())
        m_queuedLoad = Kx::CKxAPI::instance().currentLoad();
    m_queued.push_back(std::move(operation));
}

bool QKxManageContext::carriesContent(IKxObject* object)
{
    CKxPtr<IKxObjectInternal> inner;
    if (Kx::Failed(inner.QueryFrom(object)) || !inner.IsValid())
        return false;
    CKxPtr<IKxResourceManager> resources;
    return Kx::Succeeded(inner->GetResourceManager(resources.ResetForOutput(), false)) && resources.IsValid();
}

void QKxManageContext::reopen()
{
    if (IKxObjectManager* manager = openManager())
        Kx::IgnoreResult(manager->ManageObjectsEnd(m_batch)); // what it held is committed elsewhere
    m_batch = nullptr;
    m_manager.drop();
    IKxObject* container = m_container.get();
    if (container == nullptr)
        return;
    // Kept by open; a failure leaves no batch open (queueing then answers
    // Kx::EKX_NOT_INITIALIZED).
    CKxPtr<IKxObject> held(container);
    Kx::IgnoreResult(open(held.Get()));
}

void QKxManageContext::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    if (m_job)
        m_job->cancel();
}

// --- queueing --------------------------------------------------------------
//
// Each operation the engine takes is also kept, for an asynchronous commit.

Kx::Result QKxManageContext::addObject(QKxObject* object, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* child = ArgumentObject(object);
    if (child == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    // Asked before the add: queueing hands the content to the engine.
    const bool content = carriesContent(child);
    const Kx::Result r = manager->AddObject(m_batch, child, options);
    if (Kx::Succeeded(r)) {
        m_queuedContent = m_queuedContent || content;
        remember({QKxQueuedOperation::Add, CKxPtr<IKxObject>(child), Kx::Guid(), options});
    }
    return r;
}

Kx::Result QKxManageContext::addObject(QKxObject* object) { return addObject(object, 0); }

Kx::Result QKxManageContext::updateObject(QKxObject* object)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* child = ArgumentObject(object);
    if (child == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    const bool content = carriesContent(child);
    const Kx::Result r = manager->UpdateObject(m_batch, child);
    if (Kx::Succeeded(r)) {
        m_queuedContent = m_queuedContent || content;
        remember({QKxQueuedOperation::Update, CKxPtr<IKxObject>(child), Kx::Guid(), 0});
    }
    return r;
}

Kx::Result QKxManageContext::deleteObject(const QUuid& id, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    const Kx::Result r = manager->DeleteObject(m_batch, quuidToGuid(id), options);
    if (Kx::Succeeded(r))
        remember({QKxQueuedOperation::Delete, CKxPtr<IKxObject>(), quuidToGuid(id), options});
    return r;
}

Kx::Result QKxManageContext::recoverObject(const QUuid& id)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    const Kx::Result r = manager->RecoverObject(m_batch, quuidToGuid(id));
    if (Kx::Succeeded(r))
        remember({QKxQueuedOperation::Recover, CKxPtr<IKxObject>(), quuidToGuid(id), 0});
    return r;
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* destination = ArgumentObject(target);
    if (destination == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    // The new id comes with the result.
    const Kx::Result r = manager->CopyObject(m_batch, quuidToGuid(id), destination, options, nullptr);
    if (Kx::Succeeded(r))
        remember({QKxQueuedOperation::Copy, CKxPtr<IKxObject>(destination), quuidToGuid(id), options});
    return r;
}

Kx::Result QKxManageContext::copyObject(const QUuid& id, QKxObject* target) { return copyObject(id, target, 0); }

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target, quint32 options)
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObject* destination = ArgumentObject(target);
    if (destination == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = manager->MoveObject(m_batch, quuidToGuid(id), destination, options, nullptr);
    if (Kx::Succeeded(r))
        remember({QKxQueuedOperation::Move, CKxPtr<IKxObject>(destination), quuidToGuid(id), options});
    return r;
}

Kx::Result QKxManageContext::moveObject(const QUuid& id, QKxObject* target) { return moveObject(id, target, 0); }

Kx::Result QKxManageContext::reset()
{
    IKxObjectManager* manager = openManager();
    if (manager == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    const Kx::Result r = manager->ResetChanges(m_batch);
    // The engine has discarded the batch: an asynchronous commit, which
    // queues what was kept again, must not bring it back.
    if (Kx::Succeeded(r))
        forgetQueued();
    return r;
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
    forgetQueued(); // committed: the engine has emptied the batch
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
    std::shared_ptr<QKxAsyncCommit> job;
    if (IKxObjectManager* manager = openManager()) {
        job = std::make_shared<QKxAsyncCommit>(m_sink.Get());
        if (m_queuedContent) {
            job->commitBatchOf(manager, m_batch);
            forgetQueued();
        } else {
            job->replay(m_containerSid, m_containerOid, std::move(m_queued));
            m_queued.clear();
            // The commit has taken the operations: this batch lets them go.
            reopen();
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        m_job = job;
    }
    start();
    return Kx::KX_OK;
}

void QKxManageContext::run()
{
    std::shared_ptr<QKxAsyncCommit> job;
    {
        QMutexLocker lock(&m_mutex);
        job = m_job;
    }
    if (!job)
        return;
    emit onCommitStarted();
    {
        // A cancel that came before the commit began keeps it from beginning.
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            job->cancel();
    }
    // The commit runs on a thread of its own, which a commit that must be
    // given up (release, the destructor) leaves running unwatched.
    std::thread([job] { job->run(); }).detach();
    emit onCommitEnded(finishCommit(job->waitForEnd()));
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
