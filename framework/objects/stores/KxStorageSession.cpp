// The session's identity and lifetime: its operation items, how it is made,
// counted and emptied, and what it still has queued.
#include "KxStorageSession.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"
#include "KxObjectList.h"

// --- CKxOperItem -------------------------------------------------------------

Kx::Result CKxOperItem::HoldObject(IKxObject* object)
{
    if (!object) {
        m_object.Release();
        return Kx::KX_OK;
    }
    return m_object.QueryFrom(object);
}

Kx::Result CKxOperItem::HoldReplacement(IKxObject* object)
{
    if (!object) {
        m_replacement.Release();
        return Kx::KX_OK;
    }
    return m_replacement.QueryFrom(object);
}

Kx::Result CKxOperItem::GetObject(IKxObject** out)
{
    IKxObject* object = CurrentObject();
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(object, out);
}

void CKxOperItem::SetTargetId(const Kx::Guid& id)
{
    m_targetId = id;
    if (m_replacement)
        Kx::PutOid(m_replacement, id);
    else if (m_kind == Kx::kOperAdd && m_object)
        Kx::PutOid(m_object, id);
}

// --- CKxStorageSession ---------------------------------------------------------

CKxStorageSession::CKxStorageSession()
    : m_outsideObjects(new CKxObjectMap()), m_known(new CKxGuidList())
{
    static_assert(sizeof(Records::Entry) <= 32, "a record grew: two entries no longer share a cache line");
}

CKxStorageSession::~CKxStorageSession()
{
    Kx::IgnoreResult(Clear()); // emptying the queues cannot fail
    m_storage.Release();
}

void* CKxStorageSession::ExtraInterface(const Kx::Guid& iid, bool* counted)
{
    if (iid == IID_CKxStorageSession) {
        *counted = false;
        return this;
    }
    if (iid == IID_IKxSessionQueue) {
        *counted = false;
        return static_cast<IKxSessionQueue*>(this);
    }
    return nullptr;
}

Kx::Result CKxStorageSession::Clear()
{
    m_outsideOperations.clear();
    ClearOperations();
    ClearPaths();
    m_resources.clear();
    m_knownSetPending = false;
    m_unseenPending = false;
    m_unseen.clear();
    m_deleted.clear();
    m_walkAt = 0;
    DropReadAhead();
    m_readAheadAt = 0;
    m_readAheadSize = kReadAheadFirst;
    m_knownDistinct = false;
    Kx::IgnoreResult(m_known->Clear()); // emptying a list cannot fail
    // The objects go only once the session holds none: one that looks at
    // the session while it goes finds nothing. The emptied table is kept
    // for the next walk unless that added records meanwhile.
    Records gone;
    gone.swap(m_records);
    m_knownMarks = 0;
    gone.clear();
    if (m_records.empty())
        m_records.swap(gone);
    Kx::IgnoreResult(m_outsideObjects->Clear()); // emptying a map cannot fail
    m_enumNtf.Release();
    m_managerNtf.Release();
    return Kx::KX_OK;
}

uint32_t CKxStorageSession::GetPendingCount(bool resourcesOnly)
{
    const size_t resources = m_resources.size();
    if (resourcesOnly)
        return static_cast<uint32_t>(resources);
    return static_cast<uint32_t>(m_operations.size() + m_outsideOperations.size() + resources);
}
