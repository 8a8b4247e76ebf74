#include "KxFrameReader.h"

#include "KxPipe.h"

#include <cstring>

using namespace Kx;

Result CKxFrameReader::Check() const
{
    if (m_bytes.size() < kFrameHeaderBytes)
        return KX_OK;
    return GetFrameHeader(m_bytes.data()) > CKxPipe::kMaxRecordBytes ? EKX_OUT_OF_RANGE : KX_OK;
}

Result CKxFrameReader::Append(const uint8_t* data, size_t len)
{
    std::memcpy(Reserve(len), data, len);
    return Commit(len);
}

uint8_t* CKxFrameReader::Reserve(size_t len)
{
    m_bytes.resize(m_bytes.size() - m_reserved + len);
    m_reserved = len;
    return m_bytes.data() + m_bytes.size() - len;
}

Result CKxFrameReader::Commit(size_t got)
{
    if (got > m_reserved)
        return EKX_INVALID_PARAMETER;
    m_bytes.resize(m_bytes.size() - m_reserved + got);
    m_reserved = 0;
    return Check();
}

bool CKxFrameReader::HasRecord() const
{
    const size_t held = m_bytes.size() - m_reserved;
    if (held < kFrameHeaderBytes || Failed(Check()))
        return false;
    return held - kFrameHeaderBytes >= GetFrameHeader(m_bytes.data());
}

bool CKxFrameReader::TakeRecord(std::vector<uint8_t>* frame)
{
    if (m_reserved != 0 || !HasRecord())
        return false;
    const size_t size = kFrameHeaderBytes + GetFrameHeader(m_bytes.data());
    std::vector<uint8_t> rest(m_bytes.begin() + static_cast<ptrdiff_t>(size), m_bytes.end());
    m_bytes.resize(size);
    *frame = std::move(m_bytes);
    m_bytes = std::move(rest);
    return true;
}
