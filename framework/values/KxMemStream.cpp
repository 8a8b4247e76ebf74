/*
 * Serves reads and writes on bytes held in memory, with one read routine for all such streams.
 * Read takes leave from BeginRead, the limit from ReadableLength, the bytes from CopyOut and its
 * final answer from EndRead, so a derived stream replaces only the steps that differ. CKxStream
 * supplies its owned block through Readable, which the default ReadableLength and CopyOut both
 * call. The position lasts from call to call and decides where the next read starts.
 */
#include "KxMemStream.h"

#include <algorithm>
#include <cstring>

// ---- what the memory streams share ----

template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::Read(uint32_t* len, void* dst, uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!len)
            return Kx::EKX_INVALID_POINTER;
        const Kx::Result begun = BeginRead();
        if (Kx::Failed(begun))
            return begun;
        uint64_t length = 0;
        const Kx::Result sized = ReadableLength(&length);
        if (Kx::Failed(sized))
            return sized;
        if (m_position >= length) {
            *len = 0;
            return Kx::EKX_NO_DATA;
        }
        // The end test above keeps this unsigned subtraction from wrapping. With 10 readable
        // bytes, position 8 and *len 5, n is 2 and the answer is EndRead's; the next read finds
        // position 10 and gets 0 with EKX_NO_DATA.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*len, length - m_position));
        if (dst && n)
            CopyOut(m_position, n, static_cast<uint8_t*>(dst));
        *len = n;
        m_position += n;
        return EndRead();
    });
}

template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::ReadableLength(uint64_t* length)
{
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const Kx::Result r = Readable(&bytes, &size);
    if (Kx::Failed(r))
        return r;
    *length = bytes ? size : 0;
    return Kx::KX_OK;
}

template <class... Extra>
void CKxMemoryStreamBaseT<Extra...>::CopyOut(uint64_t from, uint32_t n, uint8_t* dst)
{
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    // ReadableLength has just answered the same bytes.
    if (Kx::Succeeded(Readable(&bytes, &size)) && bytes && from + n <= size)
        std::memcpy(dst, bytes + from, n);
}

// Default for a stream without a single block: unless ReadableLength is overridden too, its reads
// fail with this code and the position stays put.
template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::Readable(const uint8_t**, uint32_t*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}

template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::Flush(uint32_t)
{
    return Kx::KX_OK;
}

template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::GetStreamInfo(uint32_t, IKxVariant*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

template <class... Extra>
Kx::Result CKxMemoryStreamBaseT<Extra...>::SetTransferNotifications(IKxUnknown*)
{
    return Kx::KX_OK;
}

// The template's out-of-line bodies exist only in this file, so a stream with another Extra needs
// its own instantiation here to link.
template class CKxMemoryStreamBaseT<>;
template class CKxMemoryStreamBaseT<IKxResourceStreamInt>;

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
        // A position equal to the length is accepted; the next read then answers EKX_NO_DATA.
        if (pos > m_data.GetLength())
            return Kx::EKX_OUT_OF_RANGE;
        m_position = pos;
        return Kx::KX_OK;
    });
}

Kx::Result CKxStream::Close() { return Kx::KX_OK; }
