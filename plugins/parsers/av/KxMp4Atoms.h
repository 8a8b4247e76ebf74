#pragma once
// Atoms (boxes) of ISO base media and QuickTime files held in memory.
//
// An atom is a 32-bit big-endian size (header included) and a four-byte
// type; size 1 means a 64-bit size follows the type, size 0 that the atom
// runs to the end of what holds it. A walk over the children of a span
// clips a child that reaches past the span to what is there, and stops at
// a size smaller than its header. Nothing is read outside the span.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kx::Parsers {

// The largest movie atom read into memory. Far above what the tracks and
// tags of any ordinary file need (a long video's sample tables run to a
// few megabytes); the size field is never trusted beyond it.
inline constexpr uint64_t kMaxMoovSize = 64ull << 20;

// A four-character type as the number its bytes spell big-endian.
constexpr uint32_t AtomType(std::string_view fourcc)
{
    return fourcc.size() == 4 ? (uint32_t(uint8_t(fourcc[0])) << 24) | (uint32_t(uint8_t(fourcc[1])) << 16)
                                    | (uint32_t(uint8_t(fourcc[2])) << 8) | uint32_t(uint8_t(fourcc[3]))
                              : 0;
}

struct Mp4Atom {
    uint32_t type = 0;
    const uint8_t* data = nullptr; // the atom's first byte (its header)
    size_t size = 0;               // header included, clipped to the span
    size_t header = 0;             // 8, or 16 with a 64-bit size
    const uint8_t* Body() const { return data + header; }
    size_t BodySize() const { return size - header; }
};

// The children of a span, one by one.
class Mp4AtomWalk {
public:
    Mp4AtomWalk(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // The next child; false at the end of the span or at a malformed header.
    bool Next(Mp4Atom* out);

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The first child of the given type in the span; false when there is none.
bool FindAtom(const uint8_t* data, size_t size, uint32_t type, Mp4Atom* out);
// Follows a path of types down from the span (each step a child of the
// one before); false when a step is missing.
bool FindAtomPath(const uint8_t* data, size_t size, std::initializer_list<uint32_t> path, Mp4Atom* out);

// A big-endian number of `width` bytes (1 to 8) at `offset` of an atom
// (header included); false when the atom is too short.
bool AtomNumber(const Mp4Atom& atom, size_t offset, unsigned width, uint64_t* out);

} // namespace Kx::Parsers
