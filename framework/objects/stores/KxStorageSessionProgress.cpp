// The receivers of a session: the walk's progress (and the cancel answered
// to it), per-item progress and the results of a commit.
#include "KxStorageSession.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"

#include <algorithm>

void CKxStorageSession::TickWalkProgress()
{
    // Every phase adds ten percent and lasts twice as many calls as the one
    // before: 10 calls reach 10, 30 reach 20, 70 reach 30 ...
    if (!m_ticking)
        return;
    --m_stepsLeft;
    m_walkProgress += m_step;
    if (m_stepsLeft == 0) {
        m_step *= 0.5f;
        m_stepsLeft = static_cast<uint32_t>(10.0f / m_step);
    }
    if (ReportProgress(static_cast<uint32_t>(m_walkProgress)) == Kx::EKX_CANCELLED)
        m_cancelled = true;
}

Kx::Result CKxStorageSession::ReportProgress(uint32_t percent)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_enumNtf)
        return Kx::KX_OK;
    // The walk owns the first half of an enumeration's progress.
    return m_enumNtf->OnEnumProgress(std::min<uint32_t>(percent, 100) / 2);
}

Kx::Result CKxStorageSession::ReportItemProgress(uint32_t kind, uint32_t value, IKxString* name)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_managerNtf)
        return Kx::KX_OK;
    return m_managerNtf->OnCommitItemProgress(kind, value, name);
}

Kx::Result CKxStorageSession::ReportResult(uint32_t kind, int32_t result, IKxObject* object)
{
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    if (!m_managerNtf)
        return Kx::KX_OK;
    switch (kind) {
    case Kx::kOperAdd:
        return m_managerNtf->OnCommitAdded(result, object);
    case Kx::kOperUpdate:
        return m_managerNtf->OnCommitUpdated(result, object);
    case Kx::kOperDelete:
        return m_managerNtf->OnCommitDeleted(result, object);
    default:
        return Kx::KX_OK;
    }
}

Kx::Result CKxStorageSession::ResetProgress()
{
    m_cancelled = false;
    m_ticking = false;
    return Kx::KX_OK;
}

Kx::Result CKxStorageSession::GetEnumeratorNtf(IKxObjectEnumeratorNtf** out)
{
    if (!m_enumNtf)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(m_enumNtf.Get(), out);
}

Kx::Result CKxStorageSession::GetManagerNtf(IKxObjectManagerNtf** out)
{
    if (!m_managerNtf)
        return Kx::EKX_INVALID_POINTER;
    return KxHandOut(m_managerNtf.Get(), out);
}
