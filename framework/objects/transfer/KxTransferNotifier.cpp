#include "KxTransferNotifier.h"

#include "KxString.h"
#include "KxStorageSessionItf.h"
#include "KxTransfer.h"

#include "KxContentStream.h"

CKxConversionNotifier::CKxConversionNotifier(IKxUnknown* session, IKxObject* item)
{
    m_ref.StartCounted();
    if (session && Kx::Failed(m_session.QueryFrom(session)))
        m_session.Release();
    // The name only labels the reports: an item without one is reported
    // under none.
    if (item && Kx::Failed(item->GetName(m_name.ResetForOutput())))
        m_name.Release();
    // A constructor cannot answer; a cancel of the start is kept for the
    // transcoder's first progress call.
    m_cancelled = Report(Kx::Transfer::kConversionStart, 0) == Kx::EKX_CANCELLED;
}

CKxConversionNotifier::~CKxConversionNotifier()
{
    End();
}

Kx::Result CKxConversionNotifier::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (iid == IID_IKxUnknown || iid == IID_IKxTranscodingNtf)
        *out = static_cast<IKxTranscodingNtf*>(this);
    else if (iid == IID_IKxTransferNotify)
        *out = static_cast<IKxTransferNotify*>(this);
    else
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    m_ref.Add();
    return Kx::KX_OK;
}

uint32_t CKxConversionNotifier::InnerRelease()
{
    const uint32_t n = m_ref.Drop();
    if (n == 0)
        delete this;
    return n;
}

Kx::Result CKxConversionNotifier::OnTranscodingProgress(uint64_t done, uint64_t total)
{
    if (!m_session)
        return Kx::KX_OK;
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    uint32_t percent = 0;
    if (total != 0) {
        const double ratio = static_cast<double>(done) / static_cast<double>(total) * 100.0;
        // A transcoder that reports more than it said it would cannot push
        // the value past the whole (nor out of the 32-bit range).
        percent = ratio >= 100.0 ? 100u : static_cast<uint32_t>(ratio);
    }
    return Report(Kx::Transfer::kConversionProgress, percent);
}

Kx::Result CKxConversionNotifier::OnDataTransferred(uint32_t, uint32_t value, uint64_t, uint64_t)
{
    if (!m_session)
        return Kx::KX_OK;
    if (m_cancelled)
        return Kx::EKX_CANCELLED;
    return Report(Kx::Content::kItemProgress, value);
}

void CKxConversionNotifier::End()
{
    if (!m_session)
        return;
    // The conversion is over: the end report's answer cannot change it.
    Kx::IgnoreResult(Report(Kx::Transfer::kConversionEnd, 100));
    m_session.Release();
    m_name.Release();
}

Kx::Result CKxConversionNotifier::Report(uint32_t kind, uint32_t value)
{
    if (!m_session)
        return Kx::KX_OK;
    return m_session->ReportItemProgress(kind, value, m_name);
}
