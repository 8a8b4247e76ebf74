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
    if (m_truncated || m_failed || m_pos > m_end || m_end - m_pos < 8 || m_count >= kMaxRiffChunks)
        return false;
    std::vector<uint8_t> header;
    if (!ReadAt(m_stream, m_pos, 8, &header)) {
        m_failed = true;
        return false;
    }
    if (header.size() < 8)
        return false;
    ++m_count;
    std::copy(header.begin(), header.begin() + 4, out->id);
    out->offset = m_pos;
    out->size = U32LE(header.data() + 4);
    if (out->size > m_end - out->Body())
        m_truncated = true;
    m_pos = out->Next();
    return true;
}

bool ReadChunkBody(IKxResStream* stream, const RiffChunk& chunk, uint64_t fileEnd, uint32_t cap, std::vector<uint8_t>* out)
{
    uint64_t want = std::min<uint64_t>(chunk.size, cap);
    want = chunk.Body() < fileEnd ? std::min(want, fileEnd - chunk.Body()) : 0;
    return ReadAt(stream, chunk.Body(), static_cast<uint32_t>(want), out);
}

} // namespace Kx::Parsers
