#include "KxFrameReader.h"

#include "KxPipe.h"

#include <algorithm>
#include <cstring>

using namespace Kx;

Result CKxFrameReader::Check() const
{
    if (m_held < kFrameHeaderBytes)
        return Kx::KX_OK;
    return GetFrameHeader(m_bytes.data()) > CKxPipe::kMaxRecordBytes ? Kx::EKX_OUT_OF_RANGE : Kx::KX_OK;
}

size_t CKxFrameReader::FrameBytes() const
{
    if (m_held < kFrameHeaderBytes)
        return 0;
    return size_t{kFrameHeaderBytes} + GetFrameHeader(m_bytes.data());
}

Result CKxFrameReader::Append(const uint8_t* data, size_t len)
{
    std::memcpy(Reserve(len), data, len);
    return Commit(len);
}

uint8_t* CKxFrameReader::Reserve(size_t len)
{
    const size_t need = m_held + len;
    if (need > m_bytes.size()) {
        // Doubling keeps the cost of growth in proportion to the bytes
        // received, however small the pieces; the frame, once known and
        // big enough, caps it, so that a record never costs more than itself.
        size_t size = std::max(need, 2 * m_bytes.size());
        const size_t frame = Failed(Check()) ? 0 : FrameBytes();
        if (frame >= need)
            size = std::min(size, frame);
        m_bytes.reserve(size); // exactly this much, where resize alone may take more
        m_bytes.resize(size);
    }
    m_reserved = len;
    return m_bytes.data() + m_held;
}

Result CKxFrameReader::Commit(size_t got)
{
    if (got > m_reserved)
        return Kx::EKX_INVALID_PARAMETER;
    m_held += got;
    m_reserved = 0;
    return Check();
}

bool CKxFrameReader::HasRecord() const
{
    if (m_held < kFrameHeaderBytes || Failed(Check()))
        return false;
    return m_held >= FrameBytes();
}

bool CKxFrameReader::TakeRecord(std::vector<uint8_t>* frame)
{
    size_t size = 0;
    if (!TakeRecord(frame, &size))
        return false;
    frame->resize(size);
    return true;
}

bool CKxFrameReader::TakeRecord(std::vector<uint8_t>* storage, size_t* frameBytes)
{
    if (m_reserved != 0 || !HasRecord())
        return false;
    const size_t size = FrameBytes();
    const size_t rest = m_held - size;
    // The storage the caller brings (a frame it is done with) receives what
    // comes next, so that a steady flow of records reuses two buffers rather
    // than growing a fresh one for each. Only its room is reused: every byte
    // handed out later is one that arrived after this.
    std::vector<uint8_t> next = std::move(*storage);
    if (next.capacity() > kKeptRoomBytes && next.capacity() > size)
        std::vector<uint8_t>().swap(next);
    if (next.size() < rest)
        next.resize(rest);
    if (rest != 0)
        std::memcpy(next.data(), m_bytes.data() + size, rest);
    // The room stays as large as it is (no zero-filling when it is used
    // again); the record is its first `size` bytes.
    *storage = std::move(m_bytes);
    *frameBytes = size;
    m_bytes = std::move(next);
    m_held = rest;
    return true;
}
