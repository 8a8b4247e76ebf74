#pragma once
// A content stream over bytes in memory that can be rewritten the way a
// file can: writes go to the position (overwriting, then growing), SetSize
// cuts or grows the bytes. It can be told to fail its writes once a number
// of bytes has been written, to show what a writer does on a short write.
#include "KxMemStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

class RiffByteStream : public CKxMemoryStreamBase {
public:
    explicit RiffByteStream(std::vector<uint8_t> bytes = {}) : m_bytes(std::move(bytes)) {}

    Kx::Result GetSize(uint64_t* size) override
    {
        if (!size)
            return Kx::EKX_INVALID_POINTER;
        *size = m_bytes.size();
        return Kx::KX_OK;
    }
    Kx::Result SetSize(uint64_t size) override
    {
        if (size > std::numeric_limits<uint32_t>::max())
            return Kx::EKX_OUT_OF_RANGE;
        m_bytes.resize(size_t(size));
        m_position = std::min<uint32_t>(m_position, uint32_t(size));
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (!len || (*len && !src))
            return Kx::EKX_INVALID_POINTER;
        uint32_t n = *len;
        if (m_written + n > m_writeLimit)
            n = uint32_t(m_writeLimit - std::min(m_written, m_writeLimit));
        if (m_position + uint64_t(n) > m_bytes.size())
            m_bytes.resize(m_position + size_t(n));
        if (n)
            std::memcpy(m_bytes.data() + m_position, src, n);
        m_position += n;
        m_written += n;
        const bool shortWrite = n < *len;
        if (shortWrite && m_failOnce)
            m_writeLimit = std::numeric_limits<uint64_t>::max();
        *len = n;
        return shortWrite ? Kx::EKX_FAILED : Kx::KX_OK;
    }
    Kx::Result Seek(uint64_t pos) override
    {
        if (pos > m_bytes.size())
            return Kx::EKX_OUT_OF_RANGE;
        m_position = uint32_t(pos);
        return Kx::KX_OK;
    }
    Kx::Result Close() override { return Kx::KX_OK; }

    // Writes fail once this many bytes have been written in all.
    void FailWritesAfter(uint64_t bytes) { m_writeLimit = bytes; }
    // Only the write that reaches the limit is cut short; later ones go
    // through (a passing fault, so that what a writer puts back shows).
    void FailOneWriteAfter(uint64_t bytes)
    {
        m_writeLimit = bytes;
        m_failOnce = true;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

protected:
    Kx::Result Readable(const uint8_t** bytes, uint32_t* size) override
    {
        *bytes = m_bytes.data();
        *size = uint32_t(m_bytes.size());
        return Kx::KX_OK;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_written = 0;
    uint64_t m_writeLimit = std::numeric_limits<uint64_t>::max();
    bool m_failOnce = false;
};
