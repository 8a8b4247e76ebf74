#pragma once
// The two contexts of a child enumeration (QKxEnumObject).
//
// QKxEnumContext holds one open engine enumeration that its owner walks
// (getNext, getNextAt, getCount, reset) and, when notifications are enabled,
// reports the engine's progress and found objects as signals while the
// enumeration begins. QKxAsyncEnumContext lists the children on a thread of
// its own, which opens a client-library session of its own (a session
// belongs to one thread), and reports every child as a signal.
//
// Cancel: the flag is set under the context's mutex; the engine's next
// progress or result notification is answered with Kx::EKX_CANCELLED and
// emits nothing, which ends the enumeration on the engine side.
//
// No thread is ever terminated. Stopping the async context sets the cancel
// flag, lets go of the mutex and then waits for the thread: a notification
// that arrives meanwhile takes the mutex, finds the flag and answers the
// cancel, so the engine's begin returns and the thread ends. An engine that
// answers nothing cannot hold the stop: the listing runs on a detached
// thread (QKxDetachedRun), which the stop gives up after
// QKxDetachedRun::kStopWaitMs; it then ends as cancelled and runs on
// unwatched until the engine lets it go. Signals are
// emitted without the mutex. A slot connected directly runs on a
// notification thread that the engine waits for: it may cancel, but must
// not stop, release or delete the context (that wait would never end).
//
// While the client library is unloaded the contexts forget their engine
// pointers instead of releasing them (its code is gone).
//
// The lock is a recursive standard mutex rather than Qt's: the thread
// checker sees its hand-overs, which Qt's takes inside the uninstrumented Qt
// library.

#include "KxEnumeratorItf.h"
#include "KxListItf.h"
#include "KxResult.h"
#include "QKxDetachedRun.h"
#include "QKxHolders.h"
#include "QKxLoadBound.h"
#include "QKxNotifiers.h"
#include "QKxObject.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QUuid>

#include <mutex>

namespace Kx {
// Sort order of enumObjectsInOrder, as the engine takes it (parameter 1).
enum KxEnumOrdering : quint8 { KxEnumAscending = 1, KxEnumDescending = 2 };
} // namespace Kx

namespace Kx::App {

class QKxEnumObject;
class QKxOperNotifierInt;
class QKxPropId;

// The enumeration parameters a context sends (a parameter list, by id).
namespace QKxEnumParam {
inline constexpr uint32_t kOrdering = 1;   // uint8
inline constexpr uint32_t kSortKey = 2;    // property key
inline constexpr uint32_t kTypes = 3;      // GUID list
inline constexpr uint32_t kFormats = 4;    // GUID list
inline constexpr uint32_t kSortKeys = 5;   // property-id list
inline constexpr uint32_t kProperties = 6; // property-id list
inline constexpr uint32_t kBlockSize = 7;  // uint32, only when not 0
// Option bit: every child reaches the sink as it is found.
inline constexpr uint32_t kReportObjects = 0x1000;
} // namespace QKxEnumParam

class QKxEnumContext : public QObject, public QKxEnumNotifier {
    Q_OBJECT
public:
    QKxEnumContext();
    // Cuts the sink off, then ends the open enumeration and releases the
    // enumerator (forgets it while the library is unloaded).
    ~QKxEnumContext() override;

    // QKxEnumNotifier (the client library's notification thread).
    Kx::Result enumProgress(quint32 value) override;
    Kx::Result objectFound(QKxObject* object) override;

    // The engine enumerator and handle of the open enumeration (no
    // reference added); null without one.
    IKxObjectEnumerator* engineEnumerator() const { return m_enumerator.get(); }
    CKxEnumContext* engineHandle() const { return m_handle; }

public slots:
    // The engine's count of the open enumeration; 0 without one or when the
    // engine fails.
    quint32 getCount();
    // The next child (or the one at `index`) as a new wrapper owned by the
    // caller. Kx::EKX_NOT_INITIALIZED without an open enumeration,
    // Kx::EKX_INVALID_POINTER for a null `object`. getNext reads ahead
    // kReadAhead children in one command and hands them out one by one. A
    // read that fails is answered after every child read before it, and
    // brings none of its batch; the next getNext reads that batch again.
    Kx::Result getNext(QKxObject** object);
    Kx::Result getNextAt(quint32 index, QKxObject** object);
    // Back to the first child; Kx::EKX_NOT_INITIALIZED without an open
    // enumeration.
    Kx::Result reset();
    void enableNotifications() { m_notifications = true; }
    void disableNotifications() { m_notifications = false; }
    // Found objects come only with notifications: this enables both.
    void enableObjectFoundNotifications()
    {
        m_notifications = true;
        m_objectFound = true;
    }
    void disableObjectFoundNotifications() { m_objectFound = false; }
    void cancel();
    // Ends the open enumeration and releases the enumerator; clears the
    // cancel flag.
    void release();
    void addTypeFilter(const QUuid& type) { m_typeFilters.append(type); }
    void addFormatFilter(const QUuid& format) { m_formatFilters.append(format); }
    void addRequestedProperty(const QKxPropId& id);
    // Empties the three lists; the block size stays.
    void resetFilters();
    void setCommitBlockSize(quint32 size) { m_blockSize = size; }

signals:
    void onEnumProgress(quint32 value);
    void onEnumResult(QKxObject object);

public:
    // The children one read-ahead of getNext brings.
    static constexpr quint32 kReadAhead = 256;

private:
    friend class QKxEnumObject;

    // Ends the open enumeration and lets go of the enumerator.
    void endEnumeration();
    bool isCancelled();
    // The engine's enumeration handle, null for none (or a stale one).
    CKxEnumContext* openHandle() const;

    QKxLoadBound<IKxObjectEnumerator> m_enumerator;
    // The children read ahead by getNext, from m_readNext on not handed out yet.
    QKxLoadBound<IKxObjectList> m_readAhead;
    quint32 m_readNext = 0;
    QKxOperNotifierInt* m_sinkHandler = nullptr;
    CKxPtr<IKxObjectEnumeratorNtf> m_sink;
    CKxEnumContext* m_handle = nullptr;
    bool m_notifications = false;
    bool m_objectFound = false;
    bool m_cancelled = false;
    std::recursive_mutex m_mutex;
    QList<QUuid> m_typeFilters;
    QList<QUuid> m_formatFilters;
    QKxPropIdList m_properties;
    quint32 m_blockSize = 0;
};

class QKxAsyncEnumContext : public QThread, public QKxEnumNotifier {
    Q_OBJECT
public:
    QKxAsyncEnumContext();
    // Stops the context (see stop), then cuts the sink off.
    ~QKxAsyncEnumContext() override;

    // Sets the cancel flag, lets go of the mutex and waits for the thread
    // to end (it ends once the engine has taken the cancel), at most
    // QKxDetachedRun::kStopWaitMs before the listing is given up; then
    // releases the enumerator. Never terminates a thread.
    void stop();
    void cancel();

    // QKxEnumNotifier (the context's own thread's notification thread).
    Kx::Result enumProgress(quint32 value) override;
    Kx::Result objectFound(QKxObject* object) override;

signals:
    void onEnumStarted();
    void onEnumProgress(quint32 value);
    void onEnumResult(QKxObject object);
    void onEnumEnded(Kx::Result result);

protected:
    void run() override;

private:
    friend class QKxEnumObject;

    bool isCancelled();

    QKxLoadBound<IKxObjectEnumerator> m_enumerator;
    QKxOperNotifierInt* m_sinkHandler = nullptr;
    CKxPtr<IKxObjectEnumeratorNtf> m_sink;
    quint32 m_options = 0;
    bool m_cancelled = false;
    // The listing started last (guarded by the mutex).
    std::shared_ptr<QKxDetachedRun> m_run;
    std::recursive_mutex m_mutex;
};

} // namespace Kx::App
