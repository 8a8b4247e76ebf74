/*
 * Steps through size-prefixed atoms in a memory span and reads numbers out of them. Both searches
 * run on the walk, and the atoms they fill point into the caller's bytes, which must outlive them.
 */
#include "KxMp4Atoms.h"

#include <initializer_list>

namespace Kx::Parsers {

namespace {

uint64_t BigEndian(const uint8_t* p, unsigned width)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool Mp4AtomWalk::Next(Mp4Atom* out)
{
    // Cannot wrap, since a step advances by at most what is left.
    const size_t left = m_size - m_pos;
    if (left < 8)
        return false;
    const uint8_t* p = m_data + m_pos;
    uint64_t size = BigEndian(p, 4);
    size_t header = 8;
    if (size == 1) {
        if (left < 16)
            return false;
        size = BigEndian(p + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = left;
    }
    // Keeps BodySize() from wrapping and makes every successful step advance, so a walk ends.
    if (size < header)
        return false;
    if (size > left)
        size = left;
    out->type = uint32_t(BigEndian(p + 4, 4));
    out->data = p;
    out->size = size_t(size);
    out->header = header;
    m_pos += size_t(size);
    return true;
}

bool FindAtom(const uint8_t* data, size_t size, uint32_t type, Mp4Atom* out)
{
    Mp4AtomWalk walk(data, size);
    Mp4Atom atom;
    while (walk.Next(&atom)) {
        if (atom.type == type) {
            *out = atom;
            return true;
        }
    }
    return false;
}

bool FindAtomPath(const uint8_t* data, size_t size, std::initializer_list<uint32_t> path, Mp4Atom* out)
{
    Mp4Atom atom;
    for (uint32_t type : path) {
        if (!FindAtom(data, size, type, &atom))
            return false;
        // Only the first match of each type is entered; a later sibling of the same type is not
        // tried.
        data = atom.Body();
        size = atom.BodySize();
    }
    *out = atom;
    return true;
}

bool AtomNumber(const Mp4Atom& atom, size_t offset, unsigned width, uint64_t* out)
{
    // Checking offset first keeps the subtraction from wrapping: in a 20-byte atom, offset 16
    // leaves 4, so width 8 fails.
    if (width == 0 || width > 8 || offset > atom.size || atom.size - offset < width)
        return false;
    *out = BigEndian(atom.data + offset, width);
    return true;
}

} // namespace Kx::Parsers
