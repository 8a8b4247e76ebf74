#include "KxLockedDatabase.h"

#include "KxLogger.h"
#include "KxResStream.h"
#include "KxResStreamInt.h"
#include "KxWaitResult.h"

#include <chrono>
#include <mutex>

struct CKxLockedDatabase::Shared {
    explicit Shared(uint32_t wait) : waitMs(wait) {}
    std::recursive_timed_mutex lock;
    std::atomic<uint32_t> waitMs;
    // What a test watches: the calls that wait for `lock` now (counted once
    // they have read their wait) and the waits that ran out so far.
    std::atomic<uint32_t> waiting{0};
    std::atomic<uint64_t> timeouts{0};
    // The thread that holds `lock` (a default id when none does) and how
    // many levels it holds. Only that thread changes them, with the lock
    // held, so a thread that reads its own id here holds the lock: its call
    // is one already inside.
    std::atomic<std::thread::id> holder{};
    uint32_t levels = 0;
    // Set when a close begins and kept until an Open succeeds: a call that
    // is not inside already is refused from then on instead of queueing for
    // the lock ahead of the close, which waits for the calls inside alone.
    std::atomic<bool> closing{false};
    // Set by a close that went through, cleared by an Open that succeeded;
    // read and written under `lock`.
    bool closed = false;
    // The closes that went through, under `lock`: a stream handed out before
    // the last one stays closed after the view is opened again.
    uint64_t closes = 0;
};

namespace {

bool HeldHere(const CKxLockedDatabase::Shared& shared)
{
    return shared.holder.load() == std::this_thread::get_id();
}

// Takes one level of the shared lock: at once for the thread that holds it
// already, within the wait for any other.
Kx::WaitResult TakeLevel(CKxLockedDatabase::Shared& shared)
{
    if (HeldHere(shared)) {
        // A further level of the holder's own never waits; only a recursion
        // deeper than the mutex counts is refused.
        if (!shared.lock.try_lock())
            return Kx::EKX_BUSY;
        ++shared.levels;
        return Kx::KX_OK;
    }
    const std::chrono::milliseconds wait(shared.waitMs.load());
    ++shared.waiting;
    const bool taken = shared.lock.try_lock_for(wait);
    --shared.waiting;
    if (!taken) {
        ++shared.timeouts;
        return Kx::EKX_FAILED_TIMEOUT;
    }
    shared.holder.store(std::this_thread::get_id());
    shared.levels = 1;
    return Kx::KX_OK;
}

// Gives back one level the calling thread took.
void GiveLevel(CKxLockedDatabase::Shared& shared)
{
    if (--shared.levels == 0)
        shared.holder.store(std::thread::id());
    shared.lock.unlock();
}

// Gives back, when it goes, the level of the shared lock its thread took.
class HeldLevel {
public:
    explicit HeldLevel(CKxLockedDatabase::Shared& shared) : m_shared(shared) {}
    ~HeldLevel() { GiveLevel(m_shared); }
    HeldLevel(const HeldLevel&) = delete;
    HeldLevel& operator=(const HeldLevel&) = delete;

private:
    CKxLockedDatabase::Shared& m_shared;
};

// Runs `call` under one level of the shared lock. Unless `evenClosed`, it is
// refused with Kx::EKX_NOT_INITIALIZED once the view is closed, and, from
// the moment a close begins, when its thread is not inside already.
template <class F>
Kx::Result WhileOpen(CKxLockedDatabase::Shared& shared, bool evenClosed, F&& call)
{
    const bool inside = HeldHere(shared);
    // Refused before it queues for the lock: a close waiting for the calls
    // inside must not be kept waiting by calls that come after it.
    if (!evenClosed && !inside && shared.closing.load())
        return Kx::EKX_NOT_INITIALIZED;
    const Kx::WaitResult entered = TakeLevel(shared);
    if (Kx::Failed(entered))
        return entered.Code();
    const HeldLevel held(shared);
    // A close that began while this call waited for the lock goes first.
    if (!evenClosed && (shared.closed || (!inside && shared.closing.load())))
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard(call);
}

// A resource stream of the database: the calls that reach the database (the
// content's load before the first read, a flush, a commit) take the view's
// lock and are refused once the view is closed or closing, and for good once
// it was closed after the stream was handed out, even if it was opened
// again; the rest work on what the stream holds in memory and pass straight
// on, so that a progress sink is not called with the lock held (but for the
// first read of a stream that cannot be loaded on its own, see Read).
// IKxResourceStreamInt only when the wrapped stream has it: answered
// through ExtraInterface, not listed.
struct LockedStreamOptional : CKxInterface<IKxResourceStreamInt> {};

class CKxLockedResStream : public CKxCountedT<Kx::AtomicCount, LockedStreamOptional, IKxResStream> {
public:
    // `closes`: the view's closes when the stream was handed out (read under
    // the lock).
    CKxLockedResStream(std::shared_ptr<CKxLockedDatabase::Shared> shared, uint64_t closes, IKxResStream* inner,
                       bool loaded)
        : m_shared(std::move(shared)), m_closes(closes), m_inner(inner), m_loaded(loaded)
    {
        if (Kx::Failed(m_internal.QueryFrom(inner)))
            m_internal.Release(); // a stream without it is loaded by its first read
    }

    void* ExtraInterface(const Kx::Guid& iid, bool* /*counted*/) override
    {
        if (iid == IID_IKxResourceStreamInt && m_internal)
            return static_cast<IKxResourceStreamInt*>(this);
        return nullptr;
    }

    Kx::Result GetSize(uint64_t* size) override { return m_inner->GetSize(size); }
    Kx::Result SetSize(uint64_t size) override { return m_inner->SetSize(size); }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override
    {
        if (!m_loaded) {
            // The first read loads the content from the database. A stream
            // that cannot be loaded on its own reads under the lock, and
            // reports that read's progress with it held.
            if (!m_internal)
                return Reaching([&] { return m_inner->Read(len, dst, reserved); });
            const Kx::Result loaded = Commit();
            if (Kx::Failed(loaded))
                return loaded;
        }
        return m_inner->Read(len, dst, reserved);
    }
    Kx::Result Write(uint32_t* len, const void* src) override { return m_inner->Write(len, src); }
    Kx::Result Seek(uint64_t pos) override { return m_inner->Seek(pos); }
    Kx::Result Flush(uint32_t timeoutMs) override
    {
        return Reaching([&] { return m_inner->Flush(timeoutMs); });
    }
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override { return m_inner->GetStreamInfo(id, out); }
    Kx::Result Close() override { return m_inner->Close(); }
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override { return m_inner->SetTransferNotifications(sink); }

    Kx::Result GetFilePath(IKxString** out) override { return m_internal->GetFilePath(out); }
    Kx::Result Commit() override
    {
        const Kx::Result r = Reaching([&] { return m_internal->Commit(); });
        if (Kx::Succeeded(r))
            m_loaded = true;
        return r;
    }

protected:
    ~CKxLockedResStream() override = default;

private:
    // Runs `call`, which reaches the database, under the view's lock while
    // the view is open and was not closed since the stream was handed out.
    template <class F>
    Kx::Result Reaching(F&& call)
    {
        return WhileOpen(*m_shared, false, [&]() -> Kx::Result {
            if (m_shared->closes != m_closes)
                return Kx::EKX_NOT_INITIALIZED;
            return call();
        });
    }

    std::shared_ptr<CKxLockedDatabase::Shared> m_shared;
    const uint64_t m_closes;
    CKxPtr<IKxResStream> m_inner;
    CKxPtr<IKxResourceStreamInt> m_internal;
    bool m_loaded;
};

} // namespace

CKxLockedDatabase::CKxLockedDatabase(IKxDatabase* inner, uint32_t waitMs)
    : m_inner(inner), m_shared(std::make_shared<Shared>(waitMs))
{
}

void* CKxLockedDatabase::ExtraInterface(const Kx::Guid& iid, bool* /*counted*/)
{
    if (!m_inner)
        return nullptr;
    if (iid == IID_IKxDatabaseKeys) {
        CKxPtr<IKxDatabaseKeys> keys;
        if (Kx::Failed(keys.QueryFrom(m_inner.Get())))
            return nullptr;
        return static_cast<IKxDatabaseKeys*>(this);
    }
    if (iid == IID_IKxDatabaseChildValues) {
        CKxPtr<IKxDatabaseChildValues> children;
        if (Kx::Failed(children.QueryFrom(m_inner.Get())))
            return nullptr;
        return static_cast<IKxDatabaseChildValues*>(this);
    }
    if (iid == IID_IKxDatabaseRecords) {
        CKxPtr<IKxDatabaseRecords> records;
        if (Kx::Failed(records.QueryFrom(m_inner.Get())))
            return nullptr;
        return static_cast<IKxDatabaseRecords*>(this);
    }
    if (iid == IID_IKxDatabaseStamp) {
        CKxPtr<IKxDatabaseStamp> stamp;
        if (Kx::Failed(stamp.QueryFrom(m_inner.Get())))
            return nullptr;
        return static_cast<IKxDatabaseStamp*>(this);
    }
    if (iid == IID_IKxDatabaseMemory) {
        CKxPtr<IKxDatabaseMemory> memory;
        if (Kx::Failed(memory.QueryFrom(m_inner.Get())))
            return nullptr;
        return static_cast<IKxDatabaseMemory*>(this);
    }
    return nullptr;
}

template <class F>
Kx::Result CKxLockedDatabase::Locked(F&& call, bool evenClosed)
{
    if (!m_inner)
        return Kx::EKX_NOT_INITIALIZED;
    return WhileOpen(*m_shared, evenClosed, call);
}

// Called under the lock, so that the stream notes the closes so far.
void CKxLockedDatabase::HandOutStream(IKxResStream* inner, bool loaded, IKxResStream** out)
{
    CKxPtr<IKxResStream> stream(new CKxLockedResStream(m_shared, m_shared->closes, inner, loaded));
    *out = stream.Detach();
}

bool CKxLockedDatabase::ObjectExists(Kx::Guid id)
{
    bool exists = false;
    const Kx::Result r = Locked([&] {
        exists = m_inner->ObjectExists(id);
        return Kx::KX_OK;
    });
    return Kx::Succeeded(r) && exists;
}

bool CKxLockedDatabase::ClosingForTest() const
{
    return m_shared->closing.load();
}

void CKxLockedDatabase::SetWaitForTest(uint32_t waitMs)
{
    m_shared->waitMs.store(waitMs);
}

uint32_t CKxLockedDatabase::WaitingForTest() const
{
    return m_shared->waiting.load();
}

uint64_t CKxLockedDatabase::TimeoutsForTest() const
{
    return m_shared->timeouts.load();
}

// Only the thread that holds the lock changes the count and the owner: once
// the lock is known to be this thread's, both read safely.
bool CKxLockedDatabase::TransactionOpenHere() const
{
    return HeldHere(*m_shared) && m_transactions > 0 && m_owner == std::this_thread::get_id();
}

// A begun transaction keeps one level of the lock until it ends, so no other
// thread's call lands inside it.
Kx::Result CKxLockedDatabase::BeginTransaction()
{
    return Locked([&]() -> Kx::Result {
        const Kx::Result r = m_inner->BeginTransaction();
        if (Kx::Failed(r))
            return r;
        // This thread holds the lock here: the level is taken at once.
        const Kx::WaitResult kept = TakeLevel(*m_shared);
        if (Kx::Failed(kept)) {
            // A transaction the lock does not guard would take in the calls
            // of other threads: it is not begun.
            Kx::IgnoreResult(m_inner->RollbackTransaction()); // the lock that could not be kept is the answer
            return kept.Code();
        }
        ++m_transactions;
        m_owner = std::this_thread::get_id();
        return r;
    });
}

void CKxLockedDatabase::EndTransaction()
{
    if (m_transactions > 0 && m_owner == std::this_thread::get_id()) {
        --m_transactions;
        GiveLevel(*m_shared);
    }
}

// A commit that fails keeps the transaction (and the lock) for a rollback.
Kx::Result CKxLockedDatabase::CommitTransaction()
{
    return Locked([&]() -> Kx::Result {
        const Kx::Result r = m_inner->CommitTransaction();
        if (Kx::Succeeded(r))
            EndTransaction();
        return r;
    });
}

// A rollback that fails is tried once more. When that fails too, the
// transaction may still be open in the connection, where another thread's
// call would land, and keeping the lock for it would keep every other
// thread out for as long as the connection lives, held by a thread that
// may end: the view gives the connection up instead (GiveUp). The engine
// database answers success when nothing is left to undo (SQLite undid the
// transaction itself).
Kx::Result CKxLockedDatabase::RollbackTransaction()
{
    return Locked([&]() -> Kx::Result {
        Kx::Result r = m_inner->RollbackTransaction();
        const bool owned = m_transactions > 0 && m_owner == std::this_thread::get_id();
        if (Kx::Failed(r) && owned)
            r = m_inner->RollbackTransaction();
        if (Kx::Succeeded(r)) {
            EndTransaction();
            return r;
        }
        if (owned)
            GiveUp();
        return r;
    });
}

// Called under the lock by the owner of the open transactions. Closing the
// connection ends what it left open (SQLite rolls back a transaction open at
// close); from then on the view is closed as after a Close, and the levels
// the transactions kept go back, so that no thread waits for them. Calls of
// this thread further up its stack that are inside the database (a rollback
// made from within a call back under the lock) would go on in a freed
// connection: the connection and the lock are then kept, as before the
// rollback, for that call's thread to end.
void CKxLockedDatabase::GiveUp()
{
    if (m_shared->levels > 1 + static_cast<uint32_t>(m_transactions))
        return;
    m_shared->closing.store(true);
    const Kx::Result closed = m_inner->Close(0);
    if (Kx::Failed(closed)) {
        // No call reaches the connection any more: it closes with the view.
        Kx::Logger().AppendText("LockedDatabase: connection not closed after a failed rollback:").AppendHex(
            static_cast<uint32_t>(closed));
    }
    m_shared->closed = true;
    ++m_shared->closes;
    while (m_transactions > 0)
        EndTransaction();
}

// The streams handed out before a close stay closed: they answer for the
// connection that was closed.
Kx::Result CKxLockedDatabase::Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink)
{
    return Locked(
        [&] {
            const Kx::Result r = m_inner->Open(id, name, flags, sink);
            if (Kx::Succeeded(r)) {
                m_shared->closed = false;
                m_shared->closing.store(false);
            }
            return r;
        },
        true);
}

// From its start every call not inside already, and every stream handed out,
// is refused; the close waits for the calls and transactions inside, so that
// none is in the database while it closes. When they outlast the wait the
// close answers the wait's failure and leaves the connection open to them;
// the view goes on refusing the rest, and the connection closes with a later
// Close or with the view. A close made from within a call of its own thread
// cannot wait for that call, which would go on in a freed connection once
// the close returned to it: it answers Kx::EKX_BUSY and leaves the
// connection open in the same way. A transaction this thread left open ends
// with the connection and gives back the lock levels it kept. A close the
// inner database refuses changes nothing but its answer.
Kx::Result CKxLockedDatabase::Close(uint32_t reserved)
{
    m_shared->closing.store(true);
    return Locked(
        [&]() -> Kx::Result {
            // This thread holds the lock here: the levels beyond this close's
            // own and those its transactions keep are calls of this thread
            // still inside the database, further up its stack.
            const int kept = m_owner == std::this_thread::get_id() ? m_transactions : 0;
            if (m_shared->levels > 1 + static_cast<uint32_t>(kept))
                return Kx::EKX_BUSY;
            const Kx::Result r = m_inner->Close(reserved);
            if (Kx::Failed(r)) {
                // The connection is still open, with any transaction in it,
                // and so is the view: it serves every call again.
                m_shared->closing.store(false);
                return r;
            }
            m_shared->closed = true;
            ++m_shared->closes;
            while (m_transactions > 0 && m_owner == std::this_thread::get_id())
                EndTransaction();
            return r;
        },
        true);
}

Kx::Result CKxLockedDatabase::FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options)
{
    return Locked([&] { return m_inner->FindObjects(flags, parent, out, options); });
}

Kx::Result CKxLockedDatabase::GetDeletedObjects(IKxGuidList** out)
{
    return Locked([&] { return m_inner->GetDeletedObjects(out); });
}

Kx::Result CKxLockedDatabase::ReadObjectHeader(Kx::Guid id, IKxObject* target)
{
    return Locked([&] { return m_inner->ReadObjectHeader(id, target); });
}

Kx::Result CKxLockedDatabase::ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys)
{
    return Locked([&] { return m_inner->ReadObject(id, target, keys); });
}

Kx::Result CKxLockedDatabase::ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter)
{
    return Locked([&] { return m_inner->ReadProperties(id, target, filter); });
}

Kx::Result CKxLockedDatabase::WriteObject(IKxObject* object, uint32_t flags)
{
    return Locked([&] { return m_inner->WriteObject(object, flags); });
}

Kx::Result CKxLockedDatabase::Reserved()
{
    return Locked([&] { return m_inner->Reserved(); });
}

Kx::Result CKxLockedDatabase::DeleteObject(uint32_t flags, Kx::Guid id)
{
    return Locked([&] { return m_inner->DeleteObject(flags, id); });
}

Kx::Result CKxLockedDatabase::ChangeObjectId(Kx::Guid oldId, Kx::Guid newId)
{
    return Locked([&] { return m_inner->ChangeObjectId(oldId, newId); });
}

Kx::Result CKxLockedDatabase::CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent)
{
    return Locked([&] { return m_inner->CopyObject(source, newId, newParent); });
}

Kx::Result CKxLockedDatabase::MoveObject(Kx::Guid id, Kx::Guid newParent)
{
    return Locked([&] { return m_inner->MoveObject(id, newParent); });
}

Kx::Result CKxLockedDatabase::RecoverObject(Kx::Guid id)
{
    return Locked([&] { return m_inner->RecoverObject(id); });
}

Kx::Result CKxLockedDatabase::GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out)
{
    return Locked([&] { return m_inner->GetProperty(id, key, out); });
}

Kx::Result CKxLockedDatabase::SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    return Locked([&] { return m_inner->SetProperty(id, key, value, flags); });
}

Kx::Result CKxLockedDatabase::DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags)
{
    return Locked([&] { return m_inner->DeleteProperty(id, key, flags); });
}

Kx::Result CKxLockedDatabase::SetObjectKey(const char16_t* key, Kx::Guid id)
{
    return Locked([&] { return m_inner->SetObjectKey(key, id); });
}

Kx::Result CKxLockedDatabase::FindObjectByKey(const char16_t* key, Kx::Guid* out)
{
    return Locked([&] { return m_inner->FindObjectByKey(key, out); });
}

Kx::Result CKxLockedDatabase::GetObjectKey(Kx::Guid id, IKxString** out)
{
    return Locked([&] { return m_inner->GetObjectKey(id, out); });
}

Kx::Result CKxLockedDatabase::SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out)
{
    return Locked([&] { return m_inner->SelectObjects(rules, classCode, out); });
}

Kx::Result CKxLockedDatabase::SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode, IKxGuidList** out)
{
    return Locked([&] { return m_inner->SelectObjectsSorted(key, start, ascending, classCode, out); });
}

Kx::Result CKxLockedDatabase::GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct, IKxVariantList** out)
{
    return Locked([&] { return m_inner->GetDistinctValues(key, filter, ids, distinct, out); });
}

Kx::Result CKxLockedDatabase::GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct, const uint64_t* addedSince, IKxVariantList** out)
{
    return Locked([&] { return m_inner->GetPropertyValues(key, filter, classCode, distinct, addedSince, out); });
}

Kx::Result CKxLockedDatabase::GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out)
{
    return Locked([&] { return m_inner->GetChangeLogIds(anchor, parent, out); });
}

Kx::Result CKxLockedDatabase::ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out)
{
    return Locked([&] { return m_inner->ReadChangeLogEntry(entry, kind, timestamp, out); });
}

Kx::Result CKxLockedDatabase::GetResourceIds(Kx::Guid id, IKxGuidList** out)
{
    return Locked([&] { return m_inner->GetResourceIds(id, out); });
}

Kx::Result CKxLockedDatabase::GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out)
{
    return Locked([&] { return m_inner->GetResourceProperties(id, resource, out); });
}

Kx::Result CKxLockedDatabase::SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties)
{
    return Locked([&] { return m_inner->SetResourceProperties(id, resource, properties); });
}

// The stream handed out takes the lock itself whenever it reaches the
// database.
Kx::Result CKxLockedDatabase::CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties, IKxResStream** out)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxResStream> stream;
        const Kx::Result r = m_inner->CreateResource(id, resource, size, properties, out ? stream.ResetForOutput() : nullptr);
        if (Kx::Succeeded(r) && out) {
            if (!stream)
                return Kx::EKX_INVALID_POINTER;
            HandOutStream(stream, false, out);
        }
        return r;
    });
}

// A stream opened for reading has its content loaded already.
Kx::Result CKxLockedDatabase::OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxResStream> stream;
        const Kx::Result r = m_inner->OpenResourceStream(id, resource, mode, stream.ResetForOutput());
        if (Kx::Succeeded(r)) {
            if (!stream)
                return Kx::EKX_INVALID_POINTER;
            HandOutStream(stream, (mode & 1) != 0, out);
        }
        return r;
    });
}

Kx::Result CKxLockedDatabase::DeleteResource(Kx::Guid id, Kx::Guid resource)
{
    return Locked([&] { return m_inner->DeleteResource(id, resource); });
}

Kx::Result CKxLockedDatabase::WriteResources(IKxObject* object)
{
    return Locked([&] { return m_inner->WriteResources(object); });
}

Kx::Result CKxLockedDatabase::GetRecentPhoneNumbers(IKxVariantList** out)
{
    return Locked([&] { return m_inner->GetRecentPhoneNumbers(out); });
}

Kx::Result CKxLockedDatabase::FindByPhoneNumber(IKxVariant* number, IKxGuidList** out)
{
    return Locked([&] { return m_inner->FindByPhoneNumber(number, out); });
}

Kx::Result CKxLockedDatabase::LoadKeysUnder(const char16_t* prefix)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseKeys> keys;
        const Kx::Result r = m_inner->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput()));
        return Kx::Failed(r) ? r : keys->LoadKeysUnder(prefix);
    });
}

Kx::Result CKxLockedDatabase::FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                                    Kx::Result* results)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseKeys> inner;
        const Kx::Result r = m_inner->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(inner.ResetForOutput()));
        return Kx::Failed(r) ? r : inner->FindObjectsByKeys(count, keys, ids, results);
    });
}

Kx::Result CKxLockedDatabase::GetChildValues(Kx::Guid parent, Kx::PropKey key, IKxGuidList** ids,
                                             IKxVariantList** values)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseChildValues> children;
        const Kx::Result r = children.QueryFrom(m_inner.Get());
        return Kx::Failed(r) ? r : children->GetChildValues(parent, key, ids, values);
    });
}

Kx::Result CKxLockedDatabase::ReadObjectRecords(uint32_t count, const Kx::Guid* ids, IKxObject* const* targets,
                                                Kx::Result* results)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseRecords> records;
        const Kx::Result r = records.QueryFrom(m_inner.Get());
        return Kx::Failed(r) ? r : records->ReadObjectRecords(count, ids, targets, results);
    });
}

Kx::Result CKxLockedDatabase::GetChangeStamp(Stamp* out)
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseStamp> stamp;
        const Kx::Result r = stamp.QueryFrom(m_inner.Get());
        return Kx::Failed(r) ? r : stamp->GetChangeStamp(out);
    });
}

Kx::Result CKxLockedDatabase::ReleaseCachedPages()
{
    return Locked([&]() -> Kx::Result {
        CKxPtr<IKxDatabaseMemory> memory;
        const Kx::Result r = memory.QueryFrom(m_inner.Get());
        return Kx::Failed(r) ? r : memory->ReleaseCachedPages();
    });
}

// One wait for the lock, and the look-up's two questions under it.
Kx::Result CKxLockedDatabase::LookUpObject(Kx::Guid id)
{
    return Locked([&] { return Kx::Db::LookUpObject(m_inner.Get(), id); });
}
