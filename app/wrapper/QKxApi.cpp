#include "QKxApi.h"

#include "CKxAPI.h"
#include "KxString.h"
#include "QKxBatchSessions.h"

namespace Kx::App {

QKxApi::~QKxApi()
{
    Kx::IgnoreResult(Terminate()); // nobody is left to tell; the binder lets the session go either way
}

Kx::Result QKxApi::Initialize()
{
    if (m_session != 0)
        return Kx::KX_OK;
    quint32 session = 0;
    const Kx::Result result = Kx::CKxAPI::instance().Initialize(&session);
    if (Kx::Succeeded(result))
        m_session = session;
    return result;
}

Kx::Result QKxApi::Terminate(quint32 options)
{
    if (m_session == 0)
        return Kx::KX_OK;
    const quint32 session = m_session;
    m_session = 0;
    // The thread's owner ends: the session its batches kept goes first,
    // and its batches alive now keep none when released.
    QKxBatchSessions::ownerDone();
    return Kx::CKxAPI::instance().Terminate(session, options);
}

Kx::Result QKxApi::Terminate() { return Terminate(0); }

Kx::Result QKxApi::getKxVersion(QString& version)
{
    CKxPtr<IKxString> text;
    const Kx::Result result = Kx::CKxAPI::instance().GetKxVersion(text.ResetForOutput());
    if (Kx::Succeeded(result) && text.IsValid())
        version = QString::fromUtf16(text->GetBuffer(), text->GetLength());
    return result;
}

} // namespace Kx::App
