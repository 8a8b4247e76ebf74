#pragma once
// CKxObjectStorageBase: what every object store shares. Identity and count,
// the owner and the three ids, the sinks told about changed objects, the
// background refresh workers, the register of open sessions, the property
// descriptions of each (type, format) pair, and stopping.
//
// Locks (each recursive per thread): the store lock guards the concrete
// store's objects; the notifier lock, the session lock and the worker lock
// guard their own maps. Sinks are called over a snapshot taken under the
// notifier lock, never with it held. Background workers are joined by the
// store (when a new one starts and when the store closes); a worker never
// frees itself.

#include "CKxThreadWin.h"
#include "CKxWaitObjectWin.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageItf.h"
#include "KxSharedCount.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class CKxStorageSession;
class IKxObjectEnumerator;

namespace Kx {
// Waits of the store's locks.
inline constexpr uint32_t kStoreLockTimeoutMs = 30000;
inline constexpr uint32_t kNotifierLockTimeoutMs = 1000;
inline constexpr uint32_t kSessionLockTimeoutMs = 1000;
inline constexpr uint32_t kWorkerLockTimeoutMs = 1000;
// How long closing waits for each refresh worker.
inline constexpr uint32_t kWorkerStopTimeoutMs = 10000;

// Closes a session for a caller with no one to give the close's answer to: a
// clean-up, or a path whose own answer is already settled. A close the store
// refuses (its register not had in time) leaves the session registered until
// the store stops; that is said in the log with `who`, not lost.
void CloseSessionAfterUse(IKxObjectStorage* store, IKxStorageSession* session, const char* who);
} // namespace Kx

// The sinks of a store, by parent id (the null id: every object).
class CKxStorageNotifier {
public:
    CKxStorageNotifier();
    virtual ~CKxStorageNotifier();
    CKxStorageNotifier(const CKxStorageNotifier&) = delete;
    CKxStorageNotifier& operator=(const CKxStorageNotifier&) = delete;

    Kx::Result Add(const Kx::Guid& parentId, IKxObjectNotify* sink);
    Kx::Result Remove(const Kx::Guid& parentId, IKxObjectNotify* sink);
    // The sinks to call for an object under parentId: those of the parent,
    // then those of the null id (a sink under both is called twice).
    Kx::Result Snapshot(const Kx::Guid& parentId, std::vector<CKxPtr<IKxObjectNotify>>* out);
    // Releases every sink and drops every entry; a lock wait that expires
    // leaves them as they are and answers Kx::EKX_BUSY.
    Kx::Result Clear();
    // False only when the notifier knows that no sink was ever registered
    // under any parent id (an entry stays after its last sink is removed).
    // A lock wait that runs out answers true: a commit then prepares its
    // reports, and their delivery takes the lock again and answers its own
    // wait, whereas a false answer would lose them for good.
    bool MayHaveEntries();
    CKxWaitObjectWin& LockForTest() { return m_lock; }

private:
    CKxWaitObjectWin m_lock;
    std::map<Kx::Guid, std::set<IKxObjectNotify*>> m_sinks;
};

// Identity: IKxUnknown and IKxObjectStorage on one count (atomic, with the
// marker word); the last release deletes the store.
class CKxObjectStorageBase : public CKxCountedT<Kx::SharedRefCount, Kx::NoBase, IKxObjectStorage>,
                             public CKxThreadNtf {
public:
    CKxObjectStorageBase(const CKxObjectStorageBase&) = delete;
    CKxObjectStorageBase& operator=(const CKxObjectStorageBase&) = delete;

    Kx::Result Initialize(IKxUnknown* owner, Kx::Guid storageId, bool allChildren, bool keepObjectStorageIds,
                          bool weakOwner) override;
    Kx::Result GetIds(Kx::Guid* storageId, Kx::Guid* ownerId, Kx::Guid* ownerType) override;
    void GetSid(Kx::Guid* storageId) override;
    Kx::Result GetStorageObject(IKxObject** out) override;
    bool IsDatabaseBacked() override { return m_databaseBacked; }
    bool IsWeakOwner() override { return m_weakOwner; }
    Kx::Result AddNotify(Kx::Guid parentId, IKxObjectNotify* sink) override;
    Kx::Result RemoveNotify(Kx::Guid parentId, IKxObjectNotify* sink) override;
    Kx::Result StartAsyncUpdate(IKxGuidList* formats) override;
    Kx::Result SetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList* list) override;
    Kx::Result GetPropInfoList(Kx::Guid type, Kx::Guid format, IKxPropInfoList** out) override;

    // CKxThreadNtf: the body of a background refresh.
    Kx::Result OnThreadStart(uint32_t threadId, uintptr_t argument) override;
    Kx::Result OnThreadStop(uint32_t threadId, uintptr_t argument) override;
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override;
    Kx::Result OnSignal(uint32_t threadId, uint32_t signalId) override;
    Kx::Result OnTimeout(uint32_t threadId) override;

    // Re-reads the object's children from the source and, when deep, the
    // children of every child of a listed format (all without formats).
    Kx::Result RefreshTree(IKxObject* object, IKxGuidList* formats, bool deep);

    bool IsStopping() const { return m_stopping.load(); }
    // Number of refresh workers the store still holds (finished ones
    // included until they are joined); none when the worker lock's wait
    // runs out.
    std::optional<size_t> WorkerCountForTest();
    CKxWaitObjectWin& WorkerLockForTest() { return m_workerLock; }
    CKxWaitObjectWin& SessionLockForTest() { return m_sessionLock; }
    CKxStorageNotifier& NotifierForTest() { return m_notifier; }

protected:
    CKxObjectStorageBase();
    ~CKxObjectStorageBase() override;

    // Tell the sinks of the object's parent and the sinks of every object;
    // the answer of the last sink called (Kx::KX_OK when none).
    Kx::Result NotifyObjectAdded(IKxObject* object);
    Kx::Result NotifyObjectUpdated(IKxObject* object);
    Kx::Result NotifyObjectDeleted(IKxObject* object);
    bool MayHaveNotifyEntries() { return m_notifier.MayHaveEntries(); }

    // Adds a session to the register of open sessions (with a reference);
    // a session registered while the store stops is cancelled at once. One
    // that cannot be registered (the register's lock is not had in time)
    // would be missed by a stop: it is let go of, *session set null, and
    // Kx::EKX_BUSY answered.
    [[nodiscard]] Kx::Result RegisterSession(IKxStorageSession** session);
    // Takes a session out of the register (and lets go of its reference).
    // When the register's lock is not had in time, the session stays
    // registered, so a stop still cancels it, and Kx::EKX_BUSY is answered.
    [[nodiscard]] Kx::Result UnregisterSession(IKxStorageSession* session);

    // Sets stopping, cancels and drops the open sessions, joins the refresh
    // workers, drops the description registrations, the sinks and the owner.
    // A register whose lock cannot be had is left as it is (the destructor
    // lets it go) and the first such failure is answered.
    Kx::Result StopAll();

    // The store's inner session object (no reference), or the failure.
    static Kx::Result InnerSession(IKxStorageSession* session, CKxStorageSession** out);

    CKxWaitObjectWin m_storeLock;
    CKxPtr<IKxObject> m_owner;
    Kx::Guid m_storageId;
    Kx::Guid m_ownerId;
    Kx::Guid m_ownerType;
    bool m_allChildren = false;
    bool m_keepObjectStorageIds = false;
    bool m_weakOwner = false;
    bool m_databaseBacked = false;

private:
    struct Worker;
    struct AsyncUpdateData;
    struct PropItem {
        Kx::Guid type;
        Kx::Guid format;
        CKxPtr<IKxPropInfoList> list;
    };
    using NotifyTarget = Kx::Result (IKxObjectNotify::*)(IKxObject*);
    Kx::Result Notify(IKxObject* object, NotifyTarget target);
    // Takes the finished workers out of the list (worker lock held).
    std::vector<std::unique_ptr<Worker>> TakeFinishedWorkers();

    CKxStorageNotifier m_notifier;
    CKxWaitObjectWin m_sessionLock;
    std::set<IKxStorageSession*> m_sessions;
    CKxWaitObjectWin m_workerLock;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_stopping{false};
    std::mutex m_propLock;
    std::vector<PropItem> m_propItems;
};
