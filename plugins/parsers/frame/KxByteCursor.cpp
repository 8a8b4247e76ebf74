/*
 * Takes numbers, blocks, strings and views out of a byte buffer that the cursor points into but
 * does not own. Apart from Seek, which tests its target itself, the moves and reads ask Has for
 * room first and advance m_pos only afterwards. The fixed-width readers share ReadNumber, which
 * puts the value together byte by byte, so neither the host's byte order nor alignment matters.
 */
#include "KxByteCursor.h"

#include <cstring>

namespace Kx::Parsers {

bool AddOffsets(uint64_t a, uint64_t b, uint64_t* out)
{
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return false;
    *out = sum;
    return true;
}

// Leaves m_pos alone; with 8 bytes and position 6, a count of 2 fits, while 3 would end at 9 and
// fails the cursor.
bool KxByteCursor::Has(uint64_t count)
{
    uint64_t end = 0;
    if (m_ok && AddOffsets(m_pos, count, &end) && end <= m_size)
        return true;
    m_ok = false;
    return false;
}

bool KxByteCursor::Seek(uint64_t position)
{
    // The size itself is a valid position, with nothing left to read.
    if (!m_ok || position > m_size) {
        m_ok = false;
        return false;
    }
    m_pos = position;
    return true;
}

bool KxByteCursor::Skip(uint64_t count)
{
    if (!Has(count))
        return false;
    m_pos += count;
    return true;
}

KxByteCursor KxByteCursor::Sub(uint64_t count)
{
    if (!Has(count)) {
        KxByteCursor failed;
        failed.m_ok = false;
        return failed;
    }
    // The new cursor counts from 0 over the same bytes; a failure inside it does not reach this
    // one, which already stands behind the block.
    KxByteCursor sub(m_data + m_pos, static_cast<size_t>(count));
    m_pos += count;
    return sub;
}

template <class T, bool BigEndian>
bool KxByteCursor::ReadNumber(T* out, unsigned width)
{
    if (!Has(width))
        return false;
    T value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Bytes 12 34 (hex) give 0x1234 big-endian, with shifts 8 and 0, and 0x3412 little-endian,
        // with shifts 0 and 8.
        const unsigned shift = BigEndian ? 8 * (width - 1 - i) : 8 * i;
        value |= static_cast<T>(static_cast<T>(m_data[m_pos + i]) << shift);
    }
    m_pos += width;
    *out = value;
    return true;
}

bool KxByteCursor::ReadU8(uint8_t* out) { return ReadNumber<uint8_t, false>(out, 1); }
bool KxByteCursor::ReadU16LE(uint16_t* out) { return ReadNumber<uint16_t, false>(out, 2); }
bool KxByteCursor::ReadU16BE(uint16_t* out) { return ReadNumber<uint16_t, true>(out, 2); }
bool KxByteCursor::ReadU24BE(uint32_t* out) { return ReadNumber<uint32_t, true>(out, 3); }
bool KxByteCursor::ReadU32LE(uint32_t* out) { return ReadNumber<uint32_t, false>(out, 4); }
bool KxByteCursor::ReadU32BE(uint32_t* out) { return ReadNumber<uint32_t, true>(out, 4); }
bool KxByteCursor::ReadU64LE(uint64_t* out) { return ReadNumber<uint64_t, false>(out, 8); }
bool KxByteCursor::ReadU64BE(uint64_t* out) { return ReadNumber<uint64_t, true>(out, 8); }

bool KxByteCursor::ReadBytes(void* dst, uint64_t count)
{
    if (!Has(count))
        return false;
    if (count)
        std::memcpy(dst, m_data + m_pos, static_cast<size_t>(count));
    m_pos += count;
    return true;
}

bool KxByteCursor::ReadBlock(uint64_t count, std::vector<uint8_t>* out, uint64_t cap)
{
    // Too large a count fails the cursor even when the bytes are there.
    if (count > cap) {
        m_ok = false;
        return false;
    }
    if (!Has(count))
        return false;
    out->assign(m_data + m_pos, m_data + m_pos + count);
    m_pos += count;
    return true;
}

bool KxByteCursor::ReadString(uint64_t count, std::string* out, uint64_t cap)
{
    if (count > cap) {
        m_ok = false;
        return false;
    }
    if (!Has(count))
        return false;
    out->assign(reinterpret_cast<const char*>(m_data + m_pos), static_cast<size_t>(count));
    m_pos += count;
    return true;
}

// The pointer lasts only as long as the buffer under the cursor.
bool KxByteCursor::View(uint64_t count, const uint8_t** out)
{
    if (!Has(count))
        return false;
    *out = m_data + m_pos;
    m_pos += count;
    return true;
}

} // namespace Kx::Parsers
