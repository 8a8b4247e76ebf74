#include "QKxResStream.h"

#include "CKxAPI.h"

QKxResStream::~QKxResStream() { reset(); }

IKxResStream* QKxResStream::engineStream() const
{
    if (m_load != Kx::CKxAPI::instance().currentLoad())
        return nullptr;
    return m_stream.Get();
}

void QKxResStream::reset()
{
    if (m_stream.IsValid() && m_load != Kx::CKxAPI::instance().currentLoad())
        m_stream.Detach(); // its library has been freed: nothing of it may be called
    m_stream.Release();
    m_load = 0;
}

IKxResStream** QKxResStream::resetForOutput()
{
    reset();
    m_load = Kx::CKxAPI::instance().currentLoad();
    return m_stream.ResetForOutput();
}
