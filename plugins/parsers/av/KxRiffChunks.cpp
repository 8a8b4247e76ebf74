/*
 * Steps through RIFF chunk headers and fetches bodies on request, both through one cached block of
 * the stream. Next moves its position past a chunk before returning it, so reading bodies in
 * between does not disturb the walk. A failed header read or a truncated chunk stops every later
 * step.
 */
#include "KxRiffChunks.h"

#include "KxTagCommon.h"

#include <algorithm>

namespace Kx::Parsers {

bool IsFourCC(const uint8_t* p, std::string_view code, bool noCase)
{
    for (size_t i = 0; i < 4; ++i) {
        uint8_t a = p[i];
        uint8_t b = static_cast<uint8_t>(code[i]);
        if (noCase) {
            a = (a >= 'a' && a <= 'z') ? uint8_t(a - 32) : a;
            b = (b >= 'a' && b <= 'z') ? uint8_t(b - 32) : b;
        }
        if (a != b)
            return false;
    }
    return true;
}

bool KxRiffWalk::Next(RiffChunk* out)
{
    // A pad byte or truncated body can leave the position past the end, so that is tested before
    // the unsigned subtraction, which would wrap.
    if (m_truncated || m_failed || m_pos > m_end || m_end - m_pos < 8 || m_count >= kMaxRiffChunks)
        return false;
    std::vector<uint8_t> header;
    if (!ReadCached(m_pos, 8, &header)) {
        m_failed = true;
        return false;
    }
    if (header.size() < 8)
        return false;
    ++m_count;
    std::copy(header.begin(), header.begin() + 4, out->id);
    out->offset = m_pos;
    out->size = U32LE(header.data() + 4);
    // With the end at 100 and a header at 80, the body starts at 88: size 12 fits, 13 is
    // truncated.
    if (out->size > m_end - out->Body())
        m_truncated = true;
    m_pos = out->Next();
    return true;
}

bool KxRiffWalk::ReadBody(const RiffChunk& chunk, uint32_t cap, std::vector<uint8_t>* out)
{
    uint64_t want = std::min<uint64_t>(chunk.size, cap);
    want = chunk.Body() < m_end ? std::min(want, m_end - chunk.Body()) : 0;
    return ReadCached(chunk.Body(), static_cast<uint32_t>(want), out);
}

bool KxRiffWalk::ReadCached(uint64_t position, uint32_t count, std::vector<uint8_t>* out)
{
    constexpr uint32_t kBlock = 4096;
    if (count == 0) {
        out->clear();
        return true;
    }
    const bool inBlock = position >= m_blockAt && position - m_blockAt <= m_block.size()
                         && m_block.size() - (position - m_blockAt) >= count;
    if (!inBlock && count <= kBlock) {
        if (!ReadAt(m_stream, position, kBlock, &m_block)) {
            // An emptied block can serve no later request, since count is above zero here.
            m_block.clear();
            return false;
        }
        m_blockAt = position;
    }
    if (inBlock || count <= kBlock) {
        const size_t from = size_t(position - m_blockAt);
        const size_t n = std::min<size_t>(count, m_block.size() - from);
        out->assign(m_block.begin() + ptrdiff_t(from), m_block.begin() + ptrdiff_t(from + n));
        return true;
    }
    return ReadAt(m_stream, position, count, out);
}

} // namespace Kx::Parsers
