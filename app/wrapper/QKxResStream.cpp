#include "QKxResStream.h"

#include "CKxAPI.h"
#include "QKxNotifyHandlers.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Kx::App {

QKxResStream::~QKxResStream() { reset(); }

IKxResStream* QKxResStream::engineStream() const
{
    if (m_load != Kx::CKxAPI::instance().currentLoad())
        return nullptr;
    return m_stream.Get();
}

void QKxResStream::dropSink()
{
    if (m_sinkHandler != nullptr)
        m_sinkHandler->detach();
    m_sinkHandler = nullptr;
    m_sink.Release(); // our own object: releasing it never calls into the library
}

void QKxResStream::reset()
{
    if (m_stream.IsValid() && m_load != Kx::CKxAPI::instance().currentLoad()) {
        m_stream.Detach(); // its library has been freed: nothing of it may be called
    } else if (m_stream.IsValid()) {
        if (m_sink.IsValid())
            Kx::IgnoreResult(m_stream->SetTransferNotifications(nullptr)); // the close below ends them as well
        Kx::IgnoreResult(m_stream->Close()); // let go of either way; a caller who needs the answer calls close()
    }
    dropSink();
    m_stream.Release();
    m_load = 0;
}

IKxResStream** QKxResStream::resetForOutput()
{
    reset();
    m_load = Kx::CKxAPI::instance().currentLoad();
    return m_stream.ResetForOutput();
}

quint64 QKxResStream::getSize()
{
    IKxResStream* stream = engineStream();
    uint64_t size = 0;
    if (stream == nullptr || Kx::Failed(stream->GetSize(&size)))
        return 0;
    return size;
}

Kx::Result QKxResStream::setSize(quint64 size)
{
    IKxResStream* stream = engineStream();
    return stream == nullptr ? Kx::EKX_INVALID_POINTER : stream->SetSize(size);
}

Kx::Result QKxResStream::read(quint64 amount, QByteArray& output, Kx::KxReadOpType optype)
{
    IKxResStream* stream = engineStream();
    if (stream == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (amount > static_cast<quint64>(std::numeric_limits<int>::max()))
        return Kx::EKX_INVALID_PARAMETER;
    output.resize(static_cast<qsizetype>(amount));
    uint32_t count = static_cast<uint32_t>(amount);
    const Kx::Result r = stream->Read(&count, output.data(), optype);
    // Only what the stream delivered: past it the array would hold stale
    // bytes the caller cannot tell from content (nothing at the end).
    output.resize(Kx::Failed(r) ? 0 : static_cast<qsizetype>(std::min<uint64_t>(count, amount)));
    return r;
}

Kx::Result QKxResStream::read(quint64& amount, quint8* output, Kx::KxReadOpType optype)
{
    IKxResStream* stream = engineStream();
    if (stream == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (amount > std::numeric_limits<uint32_t>::max())
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t count = static_cast<uint32_t>(amount);
    const Kx::Result r = stream->Read(&count, output, optype);
    amount = count;
    return r;
}

Kx::Result QKxResStream::write(quint64 amount, const QByteArray& input)
{
    if (engineStream() == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // Past the end of `input` would send whatever memory follows it.
    if (amount > static_cast<quint64>(input.size()))
        return Kx::EKX_INVALID_PARAMETER;
    return write(amount, reinterpret_cast<const quint8*>(input.constData()));
}

Kx::Result QKxResStream::write(quint64 amount, const quint8* input)
{
    IKxResStream* stream = engineStream();
    if (stream == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (amount > std::numeric_limits<uint32_t>::max())
        return Kx::EKX_INVALID_PARAMETER;
    uint32_t count = static_cast<uint32_t>(amount);
    const Kx::Result r = stream->Write(&count, input);
    // A stream that took less than it was given has not stored the rest:
    // answering success would lose it without a word.
    if (Kx::Succeeded(r) && count < amount)
        return Kx::EKX_FILE_WRITING_FAILED;
    return r;
}

Kx::Result QKxResStream::seek(quint64 index)
{
    IKxResStream* stream = engineStream();
    return stream == nullptr ? Kx::EKX_INVALID_POINTER : stream->Seek(index);
}

Kx::Result QKxResStream::flush()
{
    IKxResStream* stream = engineStream();
    return stream == nullptr ? Kx::EKX_INVALID_POINTER : stream->Flush(kFlushTimeoutMs);
}

Kx::Result QKxResStream::close()
{
    IKxResStream* stream = engineStream();
    if (stream == nullptr)
        return Kx::EKX_INVALID_POINTER;
    const Kx::Result r = stream->Close();
    m_stream.Release();
    m_load = 0;
    return r;
}

Kx::Result QKxResStream::enableTransferNotifications()
{
    m_cancel.store(false);
    IKxResStream* stream = engineStream();
    if (stream == nullptr)
        return Kx::EKX_INVALID_POINTER;
    if (!m_sink.IsValid()) {
        auto* made = new (std::nothrow) QKxStreamNotifyHandlerInt(static_cast<QKxStreamNotifier*>(this));
        if (made == nullptr)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        CKxPtr<QKxStreamNotifyHandlerInt> held(made);
        if (Kx::Succeeded(m_sink.QueryFrom(held.Get())))
            m_sinkHandler = made;
    }
    return m_sink.IsValid() ? stream->SetTransferNotifications(m_sink.Get()) : Kx::EKX_INVALID_POINTER;
}

Kx::Result QKxResStream::disableTransferNotifications()
{
    IKxResStream* stream = engineStream();
    if (stream == nullptr || !m_sink.IsValid())
        return Kx::EKX_INVALID_POINTER;
    Kx::IgnoreResult(stream->SetTransferNotifications(nullptr)); // the sink is cut off below either way
    dropSink();
    return Kx::KX_OK;
}

Kx::Result QKxResStream::dataTransferred(quint32 operation, quint32 progress, quint64 totalSize, quint64 bytesMoved)
{
    if (m_cancel.exchange(false))
        return Kx::EKX_CANCELLED;
    emit onDataTransferred(operation, progress, totalSize, bytesMoved);
    return Kx::KX_OK;
}

} // namespace Kx::App
