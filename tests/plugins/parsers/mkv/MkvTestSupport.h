#pragma once
// Matroska files built element by element for the reader and writer suites.
#include "KxMatroska.h"
#include "Mp3TestSupport.h"

#include <bit>
#include <initializer_list>

namespace MkvTest {

using Mp3Test::Bytes;

// An ID with its marker, as it stands in a file.
inline Bytes Id(uint32_t id)
{
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0)
            out += char(id >> shift);
    return out;
}
// A size field of `length` bytes (0: the shortest).
inline Bytes Size(uint64_t size, unsigned length = 0)
{
    if (length == 0)
        length = Kx::Parsers::VintLengthFor(size);
    uint8_t field[8] = {};
    EXPECT_TRUE(Kx::Parsers::EncodeVint(size, length, field));
    return Bytes(reinterpret_cast<const char*>(field), length);
}
inline Bytes El(uint32_t id, const Bytes& data, unsigned sizeLength = 0) { return Id(id) + Size(data.size(), sizeLength) + data; }
inline Bytes UInt(uint32_t id, uint64_t v)
{
    Bytes data;
    for (int shift = 56; shift >= 0; shift -= 8)
        if ((v >> shift) != 0 || !data.empty() || shift == 0)
            data += char(v >> shift);
    return El(id, data);
}
inline Bytes Float8(uint32_t id, double v)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    Bytes data;
    for (int shift = 56; shift >= 0; shift -= 8)
        data += char(bits >> shift);
    return El(id, data);
}
inline Bytes Float4(uint32_t id, float v)
{
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return El(id, Bytes{char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)});
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out += p;
    return out;
}
inline Bytes Void(size_t total) { auto v = Kx::Parsers::EbmlVoid(total); return Bytes(v.begin(), v.end()); }

inline const Bytes kEbmlHeader = El(Kx::Parsers::kEbmlMagic, El(0x4282, "matroska"));
// A file: the EBML header and one Segment (8-byte size field) holding `body`.
inline Bytes File(const Bytes& body) { return kEbmlHeader + El(Kx::Parsers::kMkvSegment, body, 8); }
// Where the Segment's data starts in a File.
inline size_t SegmentData() { return kEbmlHeader.size() + 4 + 8; }

// A seek head with one entry: Info at `position` (relative to the
// Segment's data) in a field of `width` bytes.
inline Bytes SeekHead(uint64_t position, unsigned width = 2)
{
    Bytes field;
    for (unsigned i = width; i-- > 0;)
        field += char(position >> (8 * i));
    return El(Kx::Parsers::kMkvSeekHead,
              El(Kx::Parsers::kMkvSeek, El(Kx::Parsers::kMkvSeekId, Id(Kx::Parsers::kMkvInfo))
                                            + El(Kx::Parsers::kMkvSeekPosition, field)));
}

} // namespace MkvTest
