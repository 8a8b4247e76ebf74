#pragma once
// Walking the chunks of a RIFF file (WAVE, AVI) through a content stream:
// only chunk headers and the bodies a reader asks for are read, each with a
// bounded read, so a large file costs a few small reads and never its size
// in memory. Every size is checked against what is left of the file; odd
// bodies are followed by their pad byte; a zero-size chunk still moves the
// walk on by its header.

#include "KxResStream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Kx::Parsers {

// Four bytes equal to a four-character code; `noCase` compares ASCII
// letters without regard to case.
bool IsFourCC(const uint8_t* p, std::string_view code, bool noCase = false);
// Little-endian numbers from bytes.
inline uint16_t U16LE(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32LE(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct RiffChunk {
    uint8_t id[4] = {};
    uint64_t offset = 0;  // of the chunk header
    uint32_t size = 0;    // as the header says
    uint64_t Body() const { return offset + 8; }
    // Where the next chunk starts: after the body and its pad byte.
    uint64_t Next() const { return Body() + size + (size & 1); }
};

// More chunks than any real file has: the walk gives up there rather than
// read millions of tiny headers of a hostile file.
inline constexpr uint32_t kMaxRiffChunks = 65536;

class KxRiffWalk {
public:
    // Walks the chunks from `start` up to `end` (the stream's size, or the
    // end of a list).
    KxRiffWalk(IKxResStream* stream, uint64_t start, uint64_t end) : m_stream(stream), m_pos(start), m_end(end) {}

    // The next chunk whose header fits; false at the end. A chunk whose
    // body runs past the end is still handed out once, with Truncated()
    // set, and ends the walk.
    bool Next(RiffChunk* out);
    bool Truncated() const { return m_truncated; }
    // Up to `cap` bytes of a chunk's body (fewer when the file ends first);
    // false when the stream fails. Served from the block last read when the
    // bytes stand in it.
    bool ReadBody(const RiffChunk& chunk, uint32_t cap, std::vector<uint8_t>* out);
    // A read of the stream failed.
    bool Failed() const { return m_failed; }
    // Where the walk stands: after the last chunk handed out.
    uint64_t Position() const { return m_pos; }

private:
    // `count` bytes at `position` (fewer at the end of the file), read a
    // block at a time: the headers and small bodies at the start of a file
    // cost one read.
    bool ReadCached(uint64_t position, uint32_t count, std::vector<uint8_t>* out);

    IKxResStream* m_stream;
    std::vector<uint8_t> m_block;
    uint64_t m_blockAt = 0;
    uint64_t m_pos;
    uint64_t m_end;
    uint32_t m_count = 0;
    bool m_truncated = false;
    bool m_failed = false;
};

} // namespace Kx::Parsers
