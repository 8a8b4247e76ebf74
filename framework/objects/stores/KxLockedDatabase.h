#pragma once
// CKxLockedDatabase: an engine database as several threads share it (the
// file repository's worker and its callers; a storage's store, the objects
// it makes and the streams handed to clients).
//
// The engine's database is one SQLite connection whose statements and
// transactions belong to the connection, not to a thread: a call from one
// thread while another has a transaction open would land inside that
// transaction (and be undone with it), and a Close while another thread is
// inside frees the statements it runs. So every call goes through one
// recursive lock here, and a transaction holds the lock from its begin to
// its commit or rollback; a commit that fails keeps it for the rollback, as
// the transaction may still be open. A caller that cannot have the lock
// within the wait gets the wait's answer, Kx::EKX_FAILED_TIMEOUT
// (ObjectExists: false; Kx::Db::LookUpObject, which the view answers after
// one wait, tells it from absence), and the database is not touched.
//
// A rollback that fails is tried once more. When that fails too, the view
// gives the connection up rather than keep the lock for good with a thread
// that may end (a session's worker): it closes the inner database, which
// rolls back the transaction left open (SQLite does at close), gives the
// lock back and answers Kx::EKX_NOT_INITIALIZED from then on, as after a
// Close; the rollback itself answers its failure. The storage that holds
// the view then answers as one whose database is closed until it is made
// anew: a phone's storages when the phone comes back, a drive's when it is
// mounted again, any storage when the engine starts again. Only a rollback
// made from within a call of its thread that is inside the database keeps
// the connection and the lock, as that call would go on in a freed
// connection.
//
// A close refuses from its start every call that is not inside already
// (Kx::EKX_NOT_INITIALIZED, ObjectExists: false), so that calls coming after
// it cannot keep it waiting, and waits for the calls and transactions
// inside. Inside are the calls of the thread that holds the lock: those of
// its open transaction, and those made back into the view from within a
// call. When they outlast the wait it answers the wait's failure
// (Kx::EKX_FAILED_TIMEOUT), leaves the connection open to them and goes on
// refusing the rest; the connection closes with a later Close, or with the
// view once its last reference goes. A close made on that thread from within
// one of its calls (an object's method, called back under the lock, that
// closes its storage) cannot wait for the call it runs in: it answers
// Kx::EKX_BUSY and leaves the connection open in the same way, so that the
// call goes on in it. A close the inner database refuses answers its
// failure and leaves the view open, serving every call. Once closed, every
// call but Open and Close answers Kx::EKX_NOT_INITIALIZED. The resource
// streams it hands out take the same lock whenever they reach the database
// (the load before the first read, each flush) and are refused in the same
// way; a stream handed out before a close stays refused after an Open, as it
// belongs to the connection that closed. What a stream holds in memory stays
// readable and writable.
//
// What runs under the lock, and in which order the locks are taken: a store
// takes this lock inside its own store lock, never the other way round.
// Under this lock runs the inner database, and with it whatever it calls
// back: the object a call reads into or writes (its property and resource
// methods). A transaction keeps the lock from its begin to its end, and with
// it everything its owner does in between: a store's commit makes objects
// there through the allocators (a deleted object's report) and writes the
// queued resources, the file repository's worker looks records up. So a
// call from another thread (a child's own read or write, a client's stream)
// waits for a whole commit, and one that cannot have the lock within the
// wait (a storage's: the store lock's 30 s) answers Kx::EKX_FAILED_TIMEOUT
// without touching the database, never a made-up answer.
//
// The store's callbacks under this lock (allocators, the initialisation of
// the objects made) run on the thread that holds the store lock already,
// and calls made back into this view run on the thread that holds this
// lock; both locks are recursive per thread, so neither waits. Only code
// called back under this lock that takes a store lock its thread does not
// hold takes the two in the reverse order (an object's method that calls
// into its store from within a child's direct call), and it may meet a
// commit that holds that store lock and waits for this one. The two then
// wait for each other until the wait of the side that began first runs out
// (a storage's: 30 s on either lock): nothing hangs, but both stall that
// long. Then either the commit answers Kx::EKX_FAILED_TIMEOUT, writes
// nothing and keeps its session for another try, or the store call answers
// Kx::EKX_BUSY; the other side goes on. Code called back under this lock
// should therefore not call into a store. A stream's progress sink is called
// without the lock, except the first read of a stream that lacks
// IKxResourceStreamInt, which loads its content under the lock (the engine
// database's streams all have it).

#include "IKxDatabaseChildValues.h"
#include "IKxDatabaseKeys.h"
#include "IKxDatabaseRecords.h"
#include "IKxDatabaseMemory.h"
#include "IKxDatabaseStamp.h"
#include "KxDatabaseIf.h"
#include "KxDatabaseLookup.h"
#include "KxIdentity.h"

#include <atomic>
#include <memory>
#include <thread>

namespace Kx {
// The interfaces the locked view has only when the database it wraps has
// them too: answered through ExtraInterface, not listed.
struct LockedDatabaseOptional : CKxInterface<IKxDatabaseKeys>, CKxInterface<IKxDatabaseChildValues>,
                                CKxInterface<IKxDatabaseRecords>, CKxInterface<IKxDatabaseStamp>,
                                CKxInterface<IKxDatabaseMemory> {};
} // namespace Kx

class CKxLockedDatabase
    : public CKxCountedT<Kx::AtomicCount, Kx::LockedDatabaseOptional, IKxDatabase, IKxDatabaseLookup> {
public:
    CKxLockedDatabase(IKxDatabase* inner, uint32_t waitMs);

    IKxDatabase* Inner() const { return m_inner.Get(); }
    // The lock and the closed state, shared with the streams handed out,
    // which may outlive this view.
    struct Shared;

    Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) override;
    Kx::Result Close(uint32_t reserved) override;
    Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) override;
    Kx::Result GetDeletedObjects(IKxGuidList** out) override;
    bool ObjectExists(Kx::Guid id) override;
    Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) override;
    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override;
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override;
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override;
    Kx::Result Reserved() override;
    Kx::Result DeleteObject(uint32_t flags, Kx::Guid id) override;
    Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) override;
    Kx::Result CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent) override;
    Kx::Result MoveObject(Kx::Guid id, Kx::Guid newParent) override;
    Kx::Result RecoverObject(Kx::Guid id) override;
    Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) override;
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) override;
    Kx::Result BeginTransaction() override;
    Kx::Result CommitTransaction() override;
    Kx::Result RollbackTransaction() override;
    Kx::Result SetObjectKey(const char16_t* key, Kx::Guid id) override;
    Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out) override;
    Kx::Result GetObjectKey(Kx::Guid id, IKxString** out) override;
    Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) override;
    Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                   IKxGuidList** out) override;
    Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                 IKxVariantList** out) override;
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                 const uint64_t* addedSince, IKxVariantList** out) override;
    Kx::Result GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out) override;
    Kx::Result ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out) override;
    Kx::Result GetResourceIds(Kx::Guid id, IKxGuidList** out) override;
    Kx::Result GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out) override;
    Kx::Result SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties) override;
    Kx::Result CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                              IKxResStream** out) override;
    Kx::Result OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out) override;
    Kx::Result DeleteResource(Kx::Guid id, Kx::Guid resource) override;
    Kx::Result WriteResources(IKxObject* object) override;
    Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) override;
    Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) override;
    // IKxDatabaseKeys, answered only when the inner database answers it.
    Kx::Result LoadKeysUnder(const char16_t* prefix) override;
    Kx::Result FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                 Kx::Result* results) override;
    // IKxDatabaseChildValues, answered only when the inner database answers it.
    Kx::Result GetChildValues(Kx::Guid parent, Kx::PropKey key, IKxGuidList** ids, IKxVariantList** values) override;
    // IKxDatabaseRecords, answered only when the inner database answers it:
    // the records under one wait for the lock.
    Kx::Result ReadObjectRecords(uint32_t count, const Kx::Guid* ids, IKxObject* const* targets,
                                 Kx::Result* results) override;
    // IKxDatabaseStamp, answered only when the inner database answers it:
    // the stamp under the lock, so that it never falls inside another
    // thread's transaction.
    Kx::Result GetChangeStamp(Stamp* out) override;
    Kx::Result ReleaseCachedPages() override;
    // IKxDatabaseLookup: the inner database's answer to Kx::Db::LookUpObject,
    // both of its questions under one wait for the lock.
    Kx::Result LookUpObject(Kx::Guid id) override;

    // True from the start of a close until an Open succeeds, or until the
    // inner database refuses the close.
    bool ClosingForTest() const;
    // The wait of the calls that come from now on (those waiting keep
    // theirs), so that a test need not wait out a storage's 30 s.
    void SetWaitForTest(uint32_t waitMs);
    // The calls that wait for the lock now, and the waits for it that ran
    // out so far.
    uint32_t WaitingForTest() const;
    uint64_t TimeoutsForTest() const;

protected:
    ~CKxLockedDatabase() override = default;
    // Whether the calling thread has a transaction of this view open (a
    // further begin of its own would not nest).
    bool TransactionOpenHere() const;
    // IKxDatabaseKeys, IKxDatabaseChildValues, IKxDatabaseRecords and IKxDatabaseStamp, counted, when the wrapped
    // database answers them; null otherwise.
    void* ExtraInterface(const Kx::Guid& iid, bool* counted) override;

private:
    // Runs `call` under the lock: the wait's answer when the lock cannot be
    // had in time; unless `evenClosed`, Kx::EKX_NOT_INITIALIZED when closed,
    // or when a close has begun and this thread is not inside.
    template <class F>
    Kx::Result Locked(F&& call, bool evenClosed = false);
    // Gives back the lock level a transaction's begin kept.
    void EndTransaction();
    // Closes the connection after its transaction could not be rolled back,
    // and gives back the levels the transactions kept.
    void GiveUp();
    // The stream handed out for `inner` (held by the caller); `loaded`: its
    // content was read in already.
    void HandOutStream(IKxResStream* inner, bool loaded, IKxResStream** out);

    CKxPtr<IKxDatabase> m_inner;
    std::shared_ptr<Shared> m_shared;
    // Levels of the lock kept by open transactions (the owner's alone).
    int m_transactions = 0;
    std::thread::id m_owner;
};
