#include "KxTransferNotifier.h"

#include "KxString.h"
#include "KxStorageSessionItf.h"
#include "KxTransfer.h"

#include "KxContentStream.h"

CKxConversionNotifier::CKxConversionNotifier(IKxUnknown* session, IKxObject* item)
{
    StartCounted();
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
