#include "KxMemStream.h"

#include <cstring>

// ---- what the memory streams share ----

Kx::Result CKxMemoryStreamBase::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (iid == IID_IKxUnknown || iid == IID_IKxResStream) {
        *out = static_cast<IKxResStream*>(this);
        m_ref.Add();
        return Kx::KX_OK;
    }
    return Kx::EKX_NOT_SUPPORTED_INTERFACE;
}

Kx::Result CKxMemoryStreamBase::Read(uint32_t* len, void* dst, uint32_t)
{
    return Kx::Guard([&] {
        if (!len)
            return Kx::EKX_INVALID_POINTER;
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        const Kx::Result readable = Readable(&bytes, &length);
        if (Kx::Failed(readable))
            return readable;
        if (m_position >= length || !bytes) {
            *len = 0;
            return Kx::EKX_NO_DATA;
        }
        if (*len > length - m_position)
            *len = length - m_position;
        if (dst && *len)
            std::memcpy(dst, bytes + m_position, *len);
        m_position += *len;
        return Kx::KX_OK;
    });
}

Kx::Result CKxMemoryStreamBase::Flush(uint32_t) { return Kx::KX_OK; }

Kx::Result CKxMemoryStreamBase::GetStreamInfo(uint32_t, IKxVariant*) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxMemoryStreamBase::SetTransferNotifications(IKxUnknown*) { return Kx::KX_OK; }

// ---- CKxStream ----

Kx::Result CKxStream::Readable(const uint8_t** bytes, uint32_t* size)
{
    *bytes = static_cast<const uint8_t*>(m_data.GetData());
    *size = m_data.GetLength();
    return Kx::KX_OK;
}

Kx::Result CKxStream::GetSize(uint64_t* size)
{
    return Kx::Guard([&] {
        if (!size)
            return Kx::EKX_INVALID_POINTER;
        *size = m_data.GetLength();
        return Kx::KX_OK;
    });
}

Kx::Result CKxStream::SetSize(uint64_t size)
{
    // The content is 32-bit sized: only the low half of the size counts.
    return Kx::Guard([&] { return m_data.Reserve(static_cast<uint32_t>(size)); });
}

Kx::Result CKxStream::Write(uint32_t* len, const void* src)
{
    return Kx::Guard([&] {
        // A count without bytes would append whatever the grown buffer
        // happens to hold.
        if (!len || (*len && !src))
            return Kx::EKX_INVALID_POINTER;
        const Kx::Result r = m_data.AppendData(*len, src);
        if (Kx::Failed(r))
            return r;
        m_position += *len;
        return Kx::KX_OK;
    });
}

Kx::Result CKxStream::Seek(uint64_t pos)
{
    return Kx::Guard([&] {
        if (pos > m_data.GetLength())
            return Kx::EKX_OUT_OF_RANGE;
        m_position = static_cast<uint32_t>(pos);
        return Kx::KX_OK;
    });
}

Kx::Result CKxStream::Close() { return Kx::KX_OK; }
