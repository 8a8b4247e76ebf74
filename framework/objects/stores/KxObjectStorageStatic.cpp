#include "KxObjectStorageStatic.h"
#include "KxHeaderIds.h"

#include "CKxAutoLock.h"
#include "KxGuidList.h"
#include "KxStorageSession.h"

#include <algorithm>
#include <typeinfo>

using Kx::OidOf;

namespace {


} // namespace

CKxObjectStorageStatic::CKxObjectStorageStatic() = default;

CKxObjectStorageStatic::~CKxObjectStorageStatic()
{
    m_set.clear();
}

std::optional<size_t> CKxObjectStorageStatic::SizeForTest()
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return std::nullopt;
    return CountLocked();
}

std::optional<size_t> CKxObjectStorageStatic::CapacityForTest()
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return std::nullopt;
    return m_set.capacity();
}

void CKxObjectStorageStatic::RebuildIndexLocked()
{
    m_index.clear();
    m_index.reserve(CountLocked());
    for (size_t i = 0; i < m_set.size(); ++i)
        if (m_set[i])
            ++m_index.try_emplace(OidOf(m_set[i]), Slot{i, 0}).first->count;
}

void CKxObjectStorageStatic::TakeOutLocked(size_t at, const Kx::Guid& id)
{
    m_set[at].Release();
    ++m_holes;
    Slot* slot = m_index.find(id);
    if (slot && slot->first == at) {
        if (--slot->count == 0) {
            m_index.erase(id);
        } else {
            // The next object of the same id becomes the first.
            size_t next = at + 1;
            while (next < m_set.size() && !(m_set[next] && OidOf(m_set[next]) == id))
                ++next;
            if (next < m_set.size())
                slot->first = next;
            else
                m_index.erase(id);
        }
    }
    // Compacting renumbers every slot: done once the holes are half the
    // set, which keeps the cost per removal constant on average.
    if (m_holes * 2 > m_set.size())
        CompactLocked();
}

void CKxObjectStorageStatic::CompactLocked()
{
    if (m_holes == 0)
        return;
    std::erase_if(m_set, [](const CKxPtr<IKxObject>& p) { return !p.IsValid(); });
    m_holes = 0;
    RebuildIndexLocked();
}

size_t CKxObjectStorageStatic::FindLocked(const Kx::Guid& id)
{
    // A walk over the children in the store's own order (an enumeration
    // reads them so) asks for the object after the one found last: looking
    // there first spares a look-up in a table that, at 100,000 children, no
    // processor cache holds. Only while each id is held once (then the object
    // there is the only one of its id) and while the last look-ups went that
    // way, so that other callers pay nothing for it.
    if (m_walking && !m_keepObjectStorageIds) {
        const size_t next = m_lastFound + 1;
        if (next < m_set.size() && m_set[next] && OidOf(m_set[next]) == id) {
            m_lastFound = next;
            // The walk will read the objects a few places on: fetch the
            // start of one now (where its id is read).
            if (next + Kx::kPrefetchAhead < m_set.size())
                Kx::PrefetchLine(m_set[next + Kx::kPrefetchAhead].Get());
            return next;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        const Slot* slot = m_index.find(id);
        if (!slot)
            return npos;
        const size_t at = slot->first;
        if (at < m_set.size() && m_set[at] && OidOf(m_set[at]) == id) {
            m_walking = at == m_lastFound + 1;
            m_lastFound = at;
            return at;
        }
        // An object's id changed behind the store's back: re-read them all.
        RebuildIndexLocked();
    }
    return npos;
}

void CKxObjectStorageStatic::PrefetchStoredLocked(const Kx::Guid& id) const
{
    const Slot* slot = m_index.find(id);
    if (!slot || slot->first >= m_set.size() || !m_set[slot->first])
        return;
    // Taking an object down reads most of it: ask for its first lines.
    const char* object = reinterpret_cast<const char*>(m_set[slot->first].Get());
    for (size_t line = 0; line < kObjectLinesAhead; ++line)
        Kx::PrefetchLine(object + 64 * line);
}

std::vector<Kx::Guid> CKxObjectStorageStatic::ChildIdsLocked(const Kx::Guid& parentId)
{
    std::vector<Kx::Guid> ids;
    ids.reserve(m_set.size());
    for (const auto& object : m_set) {
        if (!object)
            continue;
        if (!m_allChildren) {
            Kx::Guid pid;
            pid = Kx::PidOf(object);
            if (pid != parentId)
                continue;
        }
        ids.push_back(OidOf(object));
    }
    return ids;
}

uint32_t CKxObjectStorageStatic::GetChildCount(Kx::Guid parentId)
{
    CKxAutoLock guard(&m_storeLock);
    if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
        return 0;
    if (m_allChildren)
        return static_cast<uint32_t>(CountLocked());
    return static_cast<uint32_t>(ChildIdsLocked(parentId).size());
}

Kx::Result CKxObjectStorageStatic::GetChildIds(Kx::Guid parentId, IKxGuidList** out, IKxParamList*)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        {
            CKxAutoLock guard(&m_storeLock);
            const Kx::WaitResult locked = guard.Lock(Kx::kStoreLockTimeoutMs);
            if (Kx::Failed(locked))
                return locked.Code();
            for (const Kx::Guid& id : ChildIdsLocked(parentId))
                Kx::CheckResult(list->Add(id));
        }
        return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxObjectStorageStatic::GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList*)
{
    CKxPtr<IKxObject> found;
    {
        CKxAutoLock guard(&m_storeLock);
        const Kx::WaitResult locked = guard.Lock(Kx::kStoreLockTimeoutMs);
        if (Kx::Failed(locked))
            return locked.Code();
        const Kx::Result r = Kx::Guard([&] {
            const size_t at = FindLocked(id);
            if (at == npos)
                return Kx::EKX_NOT_FOUND;
            found = m_set[at];
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            return r;
    }
    if (!out)
        return Kx::KX_OK;
    return found->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}

Kx::Result CKxObjectStorageStatic::LoadObject(Kx::Guid id, IKxObject** out)
{
    return GetObject(id, out, nullptr);
}

Kx::Result CKxObjectStorageStatic::Close()
{
    // Workers see the flag before the set goes, so that none starts work on
    // it; they are joined after the store lock is let go, since a refresh
    // in progress may be waiting for that lock.
    std::vector<CKxPtr<IKxObject>> taken;
    Kx::Result answer;
    {
        // A refresh that holds the set past the limit keeps it: it is let go
        // with the store, and this close answers Kx::EKX_BUSY.
        CKxAutoLock guard(&m_storeLock);
        answer = Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)) ? Kx::EKX_BUSY : Kx::KX_OK;
        if (Kx::Succeeded(answer)) {
            taken.swap(m_set);
            m_holes = 0;
            m_index.clear();
        }
    }
    const Kx::Result stopped = StopAll();
    if (Kx::Succeeded(answer))
        answer = stopped;
    for (auto& object : taken)
        if (object)
            Kx::IgnoreResult(object->Uninitialize()); // the store is closing: each object is let go in any case
    taken.clear();
    return answer;
}

Kx::Result CKxObjectStorageStatic::OpenSessionImpl(const Kx::Guid& parentId, IKxObjectEnumeratorNtf* sink,
                                                   bool withChildren, IKxStorageSession** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    // A store that is closing opens nothing more: a refresh that got past
    // the stop would otherwise work on a session nobody cancels.
    if (IsStopping())
        return Kx::EKX_CANCELLED;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxStorageSession> session(new CKxStorageSession());
        session->SetStorage(this);
        // This store hands out the live objects it holds; a derived store may
        // hand out copies, which the session must then keep for its
        // lifetime.
        session->SetStoreHoldsObjects(typeid(*this) == typeid(CKxObjectStorageStatic));
        if (sink) {
            CKxPtr<IKxObjectEnumeratorNtf> receiver;
            if (Kx::Succeeded(receiver.QueryFrom(sink)))
                session->SetEnumeratorNtf(receiver);
        }
        if (withChildren) {
            CKxAutoLock guard(&m_storeLock);
            const Kx::WaitResult locked = guard.Lock(Kx::kStoreLockTimeoutMs);
            if (Kx::Failed(locked))
                return locked.Code();
            // Each id is held once unless the store keeps the objects' own
            // storage ids.
            if (m_keepObjectStorageIds)
                session->AddStoredChildren(ChildIdsLocked(parentId));
            else
                session->AddDistinctStoredChildren(ChildIdsLocked(parentId));
        }
        Kx::CheckResult(session->QueryInterface(IID_IKxStorageSession, reinterpret_cast<void**>(out)));
        return RegisterSession(out);
    });
}

Kx::Result CKxObjectStorageStatic::OpenSession(uint32_t, Kx::Guid parentId, IKxObjectEnumeratorNtf* sink,
                                               IKxParamList*, IKxStorageSession** out)
{
    return OpenSessionImpl(parentId, sink, true, out);
}

Kx::Result CKxObjectStorageStatic::OpenManageSession(Kx::Guid, IKxStorageSession** out)
{
    return OpenSessionImpl(Kx::Guid(), nullptr, false, out);
}

Kx::Result CKxObjectStorageStatic::CommitSession(IKxStorageSession* session, bool)
{
    if (IsStopping())
        return Kx::EKX_CANCELLED;
    CKxStorageSession* inner = nullptr;
    const Kx::Result found = InnerSession(session, &inner);
    if (Kx::Failed(found))
        return found;
    CKxAutoLock guard(&m_storeLock);
    const Kx::WaitResult locked = guard.Lock(Kx::kStoreLockTimeoutMs);
    if (Kx::Failed(locked))
        return locked.Code();
    return Kx::Guard([&] {
        const auto& operations = inner->Operations();
        // Room for every add at once, rather than regrowing the set and
        // its index (each regrowth moves every entry) along the way. The set
        // still grows by doubling: room for just these adds would move every
        // held object again on each of many small commits.
        size_t adds = 0;
        for (const auto& item : operations)
            adds += item->Kind() == Kx::kOperAdd ? 1 : 0;
        if (m_set.size() + adds > m_set.capacity())
            m_set.reserve(std::max(m_set.size() + adds, 2 * m_set.capacity()));
        m_index.reserve(m_index.size() + adds);
        for (size_t i = 0; i < operations.size(); ++i) {
            // What the operations a few places on will read is fetched
            // while this one is applied: their index entries, and, once an
            // entry has arrived, the stored object a removal takes down.
            if (i + Kx::kPrefetchAhead < operations.size()) {
                const CKxOperItem& ahead = *operations[i + Kx::kPrefetchAhead];
                m_index.prefetch(ahead.ObjectId());
                Kx::PrefetchLine(ahead.CurrentObject());
            }
            if (i + Kx::kPrefetchAhead / 2 < operations.size()) {
                const CKxOperItem& near = *operations[i + Kx::kPrefetchAhead / 2];
                if (near.Kind() == Kx::kOperDelete)
                    PrefetchStoredLocked(near.ObjectId());
            }
            const auto& item = operations[i];
            switch (item->Kind()) {
            case Kx::kOperAdd:
                if (IKxObject* object = item->CurrentObject())
                    // The in-memory set cannot refuse; a sink's cancel has nothing left to stop.
                    Kx::IgnoreResult(AddStaticObject(object));
                break;
            case Kx::kOperUpdate:
                if (item->Object())
                    // The in-memory set cannot refuse; a sink's cancel has nothing left to stop.
                    Kx::IgnoreResult(UpdateStaticObject(item->Object()));
                break;
            case Kx::kOperDelete:
                Kx::IgnoreResult(RemoveStaticObject(item->ObjectId())); // an object already gone is as good as removed
                break;
            default:
                break;
            }
        }
        inner->ClearOperations();
        return Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageStatic::CommitResources(IKxStorageSession*, bool)
{
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageStatic::ReleaseSessionObjects(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_PARAMETER;
    CKxAutoLock guard(&m_storeLock);
    const Kx::WaitResult locked = guard.Lock(Kx::kStoreLockTimeoutMs);
    if (Kx::Failed(locked))
        return locked.Code();
    CKxStorageSession* inner = nullptr;
    const Kx::Result r = InnerSession(session, &inner);
    if (Kx::Failed(r))
        return r;
    return Kx::Guard([&] {
        // Children listed at open that the population did not report again.
        const std::set<Kx::Guid> unseen = inner->UnseenIds();
        RemoveManyLocked(unseen);
        inner->RemoveKnownIds(unseen);
        inner->ClearUnseenIds();
        return r;
    });
}

Kx::Result CKxObjectStorageStatic::CloseSession(IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    // Out of the register first: a session the register keeps (its lock not
    // had in time) is left as it was, for a close to be tried again.
    const Kx::Result unregistered = UnregisterSession(session);
    if (Kx::Failed(unregistered))
        return unregistered;
    return session->Clear();
}

Kx::Result CKxObjectStorageStatic::SetAllocator(IKxObjectAllocator*)
{
    return Kx::KX_OK;
}

Kx::Result CKxObjectStorageStatic::GetAllocator(IKxObjectAllocator**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxObjectStorageStatic::RegisterAllocator(uint32_t, Kx::Guid, Kx::Guid, IKxObjectAllocator*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxObjectStorageStatic::FindAllocator(uint32_t, Kx::Guid, Kx::Guid, IKxObjectAllocator**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxObjectStorageStatic::AddObject(IKxObject*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxObjectStorageStatic::AddStaticObject(IKxObject* object)
{
    return Kx::Guard([&] {
        const Kx::Guid id = OidOf(object);
        if (!m_keepObjectStorageIds) {
            if (FindLocked(id) != npos)
                return UpdateStaticObject(object);
            Kx::PutSid(object, m_storageId);
        }
        m_set.emplace_back(object);
        ++m_index.try_emplace(id, Slot{m_set.size() - 1, 0}).first->count;
        return NotifyObjectAdded(object) == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageStatic::UpdateStaticObject(IKxObject* object)
{
    return Kx::Guard([&] {
        const size_t at = FindLocked(OidOf(object));
        if (at == npos)
            return Kx::KX_OK;
        if (m_set[at].Get() != object)
            m_set[at] = object;
        return NotifyObjectUpdated(object) == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : Kx::KX_OK;
    });
}

Kx::Result CKxObjectStorageStatic::RemoveStaticObject(const Kx::Guid& id)
{
    return Kx::Guard([&] {
        const size_t at = FindLocked(id);
        if (at == npos)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<IKxObject> object = m_set[at];
        const Kx::Result told = NotifyObjectDeleted(object);
        Kx::IgnoreResult(object->Uninitialize()); // the object leaves the set in any case
        TakeOutLocked(at, id);
        return told == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : Kx::KX_OK;
    });
}

void CKxObjectStorageStatic::RemoveManyLocked(const std::set<Kx::Guid>& ids)
{
    for (const Kx::Guid& id : ids) {
        const size_t at = FindLocked(id);
        if (at == npos)
            continue;
        CKxPtr<IKxObject> object = m_set[at];
        // The object leaves the set in any case; its sinks' answer changes nothing.
        Kx::IgnoreResult(NotifyObjectDeleted(object));
        Kx::IgnoreResult(object->Uninitialize()); // the object leaves the set in any case
        TakeOutLocked(at, id);
    }
}
