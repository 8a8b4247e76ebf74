#pragma once
// Searching a storage by property rules.
//
// QKxSearchRules builds the engine's rule list from Qt values. A storage
// (QKxStorage::searchObjects, QKxStorage::searchObjectsAsync) runs it and
// hands the search to a QKxSearchContext, which its owner walks, or to a
// QKxAsyncSearchContext, whose thread reports every hit as a signal.
//
// The async context's thread opens a client-library session of its own and
// opens the storage again in it: a session's pipe belongs to the thread that
// opened it, so nothing made on the caller's thread is called from the
// search thread. Stopping the context sets a flag that the thread reads
// between two calls and waits for the running call to return, at most
// QKxDetachedRun::kStopWaitMs: the search runs on a detached thread
// (QKxDetachedRun), and one held by an engine that answers nothing is given
// up, reports nothing more and runs on unwatched until the engine lets it
// go; no thread is ever terminated. The hits it reports belong to its session, which ends
// with the search: a receiver that wants to work on a hit looks it up again
// by id in its own session.
//
// While the client library is unloaded, everything held here is forgotten
// instead of released (its code is gone).

#include "CKxAPI.h"
#include "KxPropertyItf.h"
#include "KxStorageObjectItf.h"
#include "KxUnknown.h"
#include "QKxDetachedRun.h"
#include "QKxLoadBound.h"
#include "QKxObject.h"
#include "QKxPropId.h"

#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>

namespace Kx::App {

class QKxStorage;

class QKxSearchRules : public QObject {
    Q_OBJECT
public:
    // The condition the application uses: the value equals the property's.
    static constexpr quint32 kEqual = 1;

    // Makes the engine rule list (joined by operator 1). A constructor has
    // no result to give: what the creation answered is kept
    // (creationResult). A creation that fails (Kx::EKX_NOT_INITIALIZED
    // without a loaded client library) leaves the rules empty, and every
    // slot that needs them answers the creation's failure.
    QKxSearchRules();
    ~QKxSearchRules() override;

    // The engine rule list (no reference added); null without one.
    IKxRuleList* ruleList() const { return m_rules.get(); }
    // What making the rule list answered.
    Kx::Result creationResult() const { return m_created; }

public slots:
    // 1 (all rules) or 2 (any rule); anything else is
    // Kx::EKX_INVALID_PARAMETER and keeps the operator.
    Kx::Result setOperator(quint8 op);
    // A rule on the null property key.
    Kx::Result addRule(quint32 condition, const QVariant& value);
    // The value is a QString, an int (stored signed 64-bit), a uint or an
    // unsigned 64-bit number (both stored unsigned 64-bit); any other type,
    // a signed 64-bit number among them, is Kx::EKX_INVALID_PARAMETER and
    // adds nothing.
    Kx::Result addRule(quint32 condition, const QKxPropId& id, const QVariant& value);
    // Deletes every rule; the operator stays.
    void reset();

private:
    Kx::Result add(quint32 condition, const Kx::PropKey& key, const QVariant& value);

    QKxLoadBound<IKxRuleList> m_rules;
    Kx::Result m_created = Kx::KX_OK;
};

class QKxSearchContext : public QObject {
    Q_OBJECT
public:
    QKxSearchContext() = default;
    // Ends the open search.
    ~QKxSearchContext() override;

    // The engine search interface (no reference added); null without one.
    IKxObjectSearch* engineSearch() const { return m_search.get(); }

public slots:
    // The number of hits; 0 without a search or when the engine fails.
    quint32 getCount();
    // The next hit as a new wrapper owned by the caller.
    // Kx::EKX_NOT_INITIALIZED without a search, Kx::EKX_INVALID_POINTER for
    // a null `object`; past the last hit the engine's failure.
    Kx::Result getNext(QKxObject** object);
    // Back to the first hit; Kx::EKX_NOT_INITIALIZED without a search.
    Kx::Result reset();

private:
    friend class QKxStorage;

    // Ends the open search (the engine's end call) and lets go of the
    // interface.
    void end();
    // Ends what was open, asks `storage` for its search and begins one
    // with `rules`.
    Kx::Result begin(IKxObject* storage, IKxRuleList* rules);

    QKxLoadBound<IKxObjectSearch> m_search;
    // The engine's search handle; the client library keeps its own and
    // leaves it null, so whether a search is open is kept apart.
    CKxSearchContext* m_handle = nullptr;
    bool m_open = false;
};

class QKxAsyncSearchContext : public QThread {
    Q_OBJECT
public:
    QKxAsyncSearchContext();
    // Stops the search (see stop).
    ~QKxAsyncSearchContext() override;

    // Asks the running search to end after the engine call it is in and
    // waits for its thread, at most QKxDetachedRun::kStopWaitMs before the
    // search is given up; the search then ends with Kx::EKX_CANCELLED.
    // From a slot running on the search's own thread it only asks.
    void stop();

signals:
    void onSearchStarted();
    void onSearchResult(QKxObject object);
    void onSearchEnded(Kx::Result result);

protected:
    void run() override;

private:
    friend class QKxStorage;

    // Stops what runs, then checks that `storage` searches (asked on the
    // caller's session) and keeps what the thread needs to open it again:
    // its storage and object id, and its own copy of `rules`.
    Kx::Result prepare(IKxObject* storage, IKxRuleList* rules);
    // Whether the calling thread is the search's own (a slot it reaches
    // directly), where the search can neither be waited for nor replaced.
    bool runsHere();
    // The search of the storage with these ids by `rules`, on `session`,
    // until `stop`; every hit reaches `context` through `running` (nothing
    // once the search has been given up). It never touches the context
    // otherwise.
    static Kx::Result search(uint32_t session, const Kx::Guid& storageId, const Kx::Guid& objectId,
                             IKxRuleList* rules, const std::atomic<bool>& stop, QKxDetachedRun& running,
                             QKxAsyncSearchContext* context);

    Kx::Guid m_storageId;
    Kx::Guid m_objectId;
    QKxLoadBound<IKxRuleList> m_rules;
    // A flag of each search's own: one given up keeps the one it reads.
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    // The search started last.
    std::mutex m_runLock;
    std::shared_ptr<QKxDetachedRun> m_run;
};

} // namespace Kx::App
