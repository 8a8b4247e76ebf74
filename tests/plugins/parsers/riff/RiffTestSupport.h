#pragma once
// Building RIFF files and MPEG packets byte by byte for the reader tests.
#include "Mp3TestSupport.h"

#include <string>

namespace RiffTest {

using Bytes = std::string;
using Mp3Test::StreamOf;

inline Bytes Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
inline Bytes Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// A chunk: id, size, body, and a pad byte after an odd body.
inline Bytes Chunk(const Bytes& id, const Bytes& body, bool pad = true)
{
    return id + Le32(uint32_t(body.size())) + body + ((pad && (body.size() & 1)) ? Bytes(1, '\0') : Bytes());
}
// A chunk whose size field says `size`, whatever its body.
inline Bytes ChunkSized(const Bytes& id, uint32_t size, const Bytes& body) { return id + Le32(size) + body; }
inline Bytes List(const Bytes& type, const Bytes& chunks) { return Chunk("LIST", type + chunks); }
inline Bytes Riff(const Bytes& form, const Bytes& chunks)
{
    return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + form + chunks;
}
// A PCM format body: tag, channels, rate, bytes per second, block align, bits.
inline Bytes Fmt(uint32_t rate, uint32_t bytesPerSecond, uint16_t channels = 2, uint16_t bits = 16, uint16_t tag = 1)
{
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(bytesPerSecond) + Le16(uint16_t(channels * bits / 8)) + Le16(bits);
}
inline Bytes ItemChunk(const Bytes& id, const Bytes& text) { return Chunk(id, text + Bytes(1, '\0')); }

} // namespace RiffTest
