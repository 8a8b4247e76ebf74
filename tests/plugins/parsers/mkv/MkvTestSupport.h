#pragma once
// Matroska files built element by element for the reader and writer suites.
#include "KxMatroska.h"
#include "Mp3TestSupport.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <vector>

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

namespace MkvTest {

// One element at the Segment's own level: its ID, where it starts and its
// whole length.
struct Child {
    uint32_t id;
    size_t at;
    size_t length;
};

// The first Segment's children, read with the header reader alone (no
// walk of the code under test); empty when the bytes do not walk cleanly
// to the Segment's end. An unknown-size Segment runs to the end of the
// file, where the last element may be cut short (it is left out).
inline std::vector<Child> Children(const Bytes& file)
{
    using namespace Kx::Parsers;
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    EbmlHeader ebml, segment;
    if (!ReadEbmlHeader(p, file.size(), &ebml))
        return {};
    const size_t at = ebml.Length() + size_t(ebml.size);
    if (at >= file.size() || !ReadEbmlHeader(p + at, file.size() - at, &segment) || segment.id != kMkvSegment)
        return {};
    const size_t start = at + segment.Length();
    const size_t end = segment.unknownSize ? file.size() : start + size_t(segment.size);
    if (end > file.size())
        return {};
    std::vector<Child> out;
    for (size_t pos = start; pos < end;) {
        EbmlHeader h;
        const bool whole = ReadEbmlHeader(p + pos, end - pos, &h) && !h.unknownSize;
        if (segment.unknownSize && (!whole || h.size > end - pos - h.Length()))
            break;
        if (!whole || h.size > end - pos - h.Length())
            return {};
        out.push_back({h.id, pos, h.Length() + size_t(h.size)});
        pos += h.Length() + size_t(h.size);
    }
    return out;
}

// The Info positions (from the Segment's data) the seek heads among
// `children` list.
inline std::vector<uint64_t> SeekHeadInfoEntries(const Bytes& file, const std::vector<Child>& children)
{
    using namespace Kx::Parsers;
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    std::vector<uint64_t> out;
    for (const Child& c : children) {
        if (c.id != kMkvSeekHead)
            continue;
        EbmlHeader head;
        EXPECT_TRUE(ReadEbmlHeader(p + c.at, c.length, &head));
        for (size_t pos = c.at + head.Length(); pos < c.at + c.length;) {
            EbmlHeader seek;
            EXPECT_TRUE(ReadEbmlHeader(p + pos, c.at + c.length - pos, &seek));
            if (seek.id != kMkvSeek) {
                pos += seek.Length() + size_t(seek.size);
                continue;
            }
            bool isInfo = false;
            uint64_t position = 0;
            for (size_t q = pos + seek.Length(); q < pos + seek.Length() + seek.size;) {
                EbmlHeader e;
                EXPECT_TRUE(ReadEbmlHeader(p + q, c.at + c.length - q, &e));
                if (e.id == kMkvSeekId)
                    isInfo = ReadEbmlUInt(p + q + e.Length(), size_t(e.size)) == kMkvInfo;
                if (e.id == kMkvSeekPosition)
                    position = ReadEbmlUInt(p + q + e.Length(), size_t(e.size));
                q += e.Length() + size_t(e.size);
            }
            if (isInfo)
                out.push_back(position);
            pos += seek.Length() + size_t(seek.size);
        }
    }
    return out;
}

// Whether a master element's leading CRC-32 matches what follows it; true
// for an element without one unless `required`.
inline bool ChecksumHolds(const Bytes& master, bool required = false)
{
    using namespace Kx::Parsers;
    EbmlHeader h, crc;
    const auto* p = reinterpret_cast<const uint8_t*>(master.data());
    if (!ReadEbmlHeader(p, master.size(), &h) || !ReadEbmlHeader(p + h.Length(), master.size() - h.Length(), &crc))
        return false;
    if (crc.id != kMkvCrc32)
        return !required;
    const size_t at = h.Length() + crc.Length();
    const size_t end = h.Length() + size_t(h.size);
    const uint32_t stored = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    return stored == EbmlCrc32(p + at + 4, end - at - 4);
}

// What a title write left, checked the way a reader that trusts the seek
// heads and one that walks the Segment would meet it: the Segment walks
// cleanly to its end, it holds exactly one Info (or, with `leftOvers`, the
// first of several), every seek head entry for Info points at it, every
// checksum holds, and the elements listed in `fixed` (ID and position)
// are where they were. Answers the Info's position (0 on a failure).
inline size_t CheckLayout(const Bytes& file, const std::vector<Child>& fixed, bool leftOvers = false)
{
    using namespace Kx::Parsers;
    const std::vector<Child> children = Children(file);
    EXPECT_FALSE(children.empty()) << "the Segment does not walk to its end";
    size_t info = 0;
    int infos = 0;
    for (const Child& c : children) {
        if (c.id == kMkvInfo && ++infos == 1)
            info = c.at;
        if (c.id == kMkvInfo || c.id == kMkvSeekHead) {
            EXPECT_TRUE(ChecksumHolds(file.substr(c.at, c.length))) << "at " << c.at;
        }
    }
    if (leftOvers)
        EXPECT_GE(infos, 1);
    else
        EXPECT_EQ(infos, 1);
    const size_t base = children.empty() ? 0 : children.front().at;
    for (uint64_t entry : SeekHeadInfoEntries(file, children))
        EXPECT_EQ(base + entry, info) << "a seek head entry misses the Info";
    for (const Child& f : fixed) {
        const bool there = std::any_of(children.begin(), children.end(),
                                       [&](const Child& c) { return c.id == f.id && c.at == f.at && c.length == f.length; });
        EXPECT_TRUE(there) << "element " << std::hex << f.id << " moved from " << std::dec << f.at;
    }
    return infos >= 1 ? info : 0;
}

} // namespace MkvTest
