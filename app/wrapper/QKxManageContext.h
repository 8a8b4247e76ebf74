#pragma once
// A batch of child operations on one container: a container wrapper opens it
// (QKxContainerObject::manageObjects), the caller queues operations and
// commits them synchronously (commit) or on the context's own thread
// (commitAsync). The batch stays open after a commit and can be committed
// again.
//
// The batch lives on a client-library session of its own, held by a thread
// of its own (QKxSessionThread) from the open to the release: the engine
// object the batch is made on, each queued operation (with any content it
// carries) and every commit travel on that session, never on the caller's,
// so the caller's thread lists and looks up while an asynchronous commit
// runs. The asynchronous commit runs on that thread. The batch's session
// keeps the client library loaded until the batch is released. A released
// batch that ended well leaves its session to the next batch of the thread
// that opened it (QKxBatchSessions), so a run of batches opens one session,
// not one each; no two batches alive at once share one.
//
// Every object the engine reports becomes a QKxResult: into the results
// list, or, for an added or deleted object whose parent is not the batch's
// container (a child of an added folder), into the sub-results list. The
// results list is emptied by every commit and by release; the sub-results
// gather over every commit made with the context and are freed by release.
// A batch on a playlist or an album records no parent: all its results go
// to the results list.
//
// Cancel: the flag is set under the context's mutex; the engine's next
// progress or result notification is answered with Kx::EKX_CANCELLED and
// emits nothing. A commit that was stopped so answers Kx::EKX_CANCELLED.
//
// No thread is ever terminated: release and the destructor set the cancel
// flag, let go of the mutex and wait for the commit to take it, at most
// kReleaseWaitMs. A commit that has not ended by then (an engine that does not
// answer) is given up: it ends as cancelled for the context, runs on unwatched
// on a thread of its own until the engine lets it go, and no engine call is
// made for the batch here: the batch's own thread ends it and closes its
// session once the engine lets the commit go. Signals are
// emitted without the mutex; a slot connected directly runs on a
// notification thread the engine waits for: it may cancel.

#include "KxObjectManagerItf.h"
#include "KxResult.h"
#include "QKxBatchSessions.h"
#include "QKxDetachedRun.h"
#include "QKxNotifiers.h"
#include "QKxObject.h"
#include "QKxResult.h"

#include <QMutex>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>

namespace Kx::App {

class QKxContainerObject;
class QKxOperNotifierInt;

class QKxManageContext : public QThread, public QKxManageNotifier {
    Q_OBJECT
public:
    // How long release and the destructor wait for a running asynchronous
    // commit to take the cancel before they give it up.
    static constexpr unsigned long kReleaseWaitMs = 10000;

    QKxManageContext();
    // Releases the batch (see release), then cuts the sink off.
    ~QKxManageContext() override;

    // QKxManageNotifier (a notification thread).
    Kx::Result commitProgress(quint32 value) override;
    Kx::Result commitItemProgress(quint32 value, const QString& itemName) override;
    Kx::Result commitItemConversion(quint32 value, const QString& itemName) override;
    Kx::Result objectAdded(QKxObject* object, Kx::Result result) override;
    Kx::Result objectUpdated(QKxObject* object, Kx::Result result) override;
    Kx::Result objectDeleted(QKxObject* object, Kx::Result result) override;
    Kx::Result objectRecovered(QKxObject* object, Kx::Result result) override;
    Kx::Result objectCopied(const QUuid& sourceId, Kx::Result result, const QUuid& copyId) override;
    Kx::Result objectMoved(const QUuid& sourceId, Kx::Result result, const QUuid& newId) override;

    // The id of the container whose batch this is; null for a playlist or
    // album batch and before the first batch.
    QUuid parentId() const { return m_parentId; }
    // The container's object manager and the open batch (no reference
    // added); null without one.
    IKxObjectManager* engineManager() const { return m_manager.Get(); }
    CKxManageContext* engineBatch() const { return m_batch; }

public slots:
    // Queueing: Kx::EKX_NOT_INITIALIZED without an open batch,
    // Kx::EKX_BUSY while an asynchronous commit runs (the batch's session
    // carries the commit), Kx::EKX_INVALID_PARAMETER for a null or empty
    // wrapper; else the engine's answer.
    Kx::Result addObject(QKxObject* object, quint32 options);
    Kx::Result addObject(QKxObject* object);
    Kx::Result updateObject(QKxObject* object);
    Kx::Result deleteObject(const QUuid& id, quint32 options);
    Kx::Result recoverObject(const QUuid& id);
    Kx::Result copyObject(const QUuid& id, QKxObject* target, quint32 options);
    Kx::Result copyObject(const QUuid& id, QKxObject* target);
    Kx::Result moveObject(const QUuid& id, QKxObject* target, quint32 options);
    Kx::Result moveObject(const QUuid& id, QKxObject* target);
    // Drops what is queued (Kx::EKX_BUSY while an asynchronous commit runs).
    Kx::Result reset();

    // Commits on the caller's thread. Kx::EKX_BUSY while an asynchronous
    // commit runs (`results` untouched); otherwise `results` (when given) is
    // emptied and receives a copy of every result of this commit.
    Kx::Result commit(QKxResultList* results);
    Kx::Result commit();
    // Commits on the context's thread, always with notifications: 0 when it
    // started (a context without batch ends at once, silently),
    // Kx::EKX_BUSY while one runs.
    Kx::Result commitAsync();
    bool isAsyncCommitCompleted() const { return !isRunning(); }
    // Append copies (owned by the caller) of the results or sub-results.
    // Kx::EKX_INVALID_PARAMETER for a null list.
    Kx::Result getResults(QKxResultList* list);
    Kx::Result getSubResults(QKxResultList* list);

    // Read by the synchronous commit only.
    void enableNotifications() { m_notifications = true; }
    void disableNotifications() { m_notifications = false; }
    void cancel();
    // Stops a running commit (cancel, then wait), empties both lists, then
    // has the batch's own thread end the batch and let go of the manager
    // (waiting for that within the same bound), and gives the session back
    // to the owner's next batch, or closes it when the end failed or its
    // owners are gone. From a slot of the commit (connected directly: the
    // commit waits for it) it cancels and the batch is gone for the caller
    // at once (queueing and commits answer Kx::EKX_NOT_INITIALIZED); the
    // rest follows when the commit has ended: at the end of a synchronous
    // commit, else at the owner's next release or the destructor.
    void release();

signals:
    void onCommitStarted();
    void onCommitProgress(quint32 value);
    void onCommitItemProgress(quint32 value, QString itemName);
    void onCommitItemConversion(quint32 value, QString itemName);
    void onCommitAdded(QKxObject object, Kx::Result result);
    void onCommitUpdated(QKxObject object, Kx::Result result);
    void onCommitDeleted(QKxObject object, Kx::Result result);
    void onCommitRecovered(QKxObject object, Kx::Result result);
    void onCommitCopied(QUuid sourceId, Kx::Result result, QUuid copyId);
    void onCommitMoved(QUuid sourceId, Kx::Result result, QUuid newId);
    void onCommitEnded(Kx::Result result);

protected:
    void run() override;

private:
    friend class QKxContainerObject;

    // Opens a batch on `container`'s engine object (the context released).
    Kx::Result open(IKxObject* container);
    // The open batch's manager, null without one.
    IKxObjectManager* openManager() const;
    // Whether the calling thread is one the running commit waits for (the
    // context's own, or one delivering its notification to a slot).
    bool commitWaitsHere() const;
    // What queueing answers when it cannot queue now (0 when it can).
    Kx::Result queueingRefused() const;
    // Empties the results list and clears the cancel flags.
    void startCommit();
    // The commit's answer, Kx::EKX_CANCELLED when a notification answered a cancel.
    Kx::Result finishCommit(Kx::Result result);
    // The cancel answer; else 0 once `recordIt` has run under the mutex and
    // the emission it gives back has run without it.
    template <class Record>
    Kx::Result answer(Record recordIt);
    // Records one reported object and answers.
    Kx::Result objectResult(QKxObject* object, Kx::Result result, quint8 operation, bool byParent);

    QUuid m_parentId;
    // The batch's own session and what was made on it (let go of there),
    // and the thread it goes back to when the batch is released.
    std::shared_ptr<QKxSessionThread> m_session;
    QKxBatchSessions::Owner m_owner;
    CKxPtr<IKxObject> m_container;
    CKxPtr<IKxObjectManager> m_manager;
    CKxManageContext* m_batch = nullptr;
    QKxOperNotifierInt* m_sinkHandler = nullptr;
    CKxPtr<IKxObjectManagerNtf> m_sink;
    QKxResultList m_results;
    QKxResultList m_subResults;
    bool m_notifications = true;
    bool m_cancelled = false;
    // A notification of the current commit was answered with the cancel.
    bool m_cancelAnswered = false;
    // Released from a slot of the running commit, not yet carried out.
    std::atomic<bool> m_releasePending{false};
    // The asynchronous commit started last (guarded by the mutex).
    std::shared_ptr<QKxDetachedRun> m_run;
    // Recursive; a standard one, whose hand-overs the thread checker sees
    // (Qt's own is taken inside the uninstrumented Qt library).
    mutable std::recursive_mutex m_mutex;
};

} // namespace Kx::App
