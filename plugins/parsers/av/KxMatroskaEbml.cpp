// EBML element headers, numbers, floats, size fields and the Info rebuild.
#include "KxMatroska.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Kx::Parsers {

// Zero needs its own case because countl_zero would count 8 bits and give 9. For example 0x1A, the
// first byte of kEbmlMagic, has three leading zeros and gives 4.
unsigned VintLength(uint8_t first) { return first == 0 ? 0 : unsigned(std::countl_zero(first)) + 1; }

bool ReadEbmlHeader(const uint8_t* p, size_t n, EbmlHeader* out)
{
    if (n == 0)
        return false;
    const unsigned idLength = VintLength(p[0]);
    // The ID must leave at least one byte, since s[0] is read next to learn the size field's
    // length.
    if (idLength == 0 || idLength > kEbmlMaxIdLength || idLength >= n)
        return false;
    uint32_t id = 0;
    for (unsigned i = 0; i < idLength; ++i)
        id = (id << 8) | p[i];
    const uint8_t* s = p + idLength;
    const unsigned sizeLength = VintLength(s[0]);
    if (sizeLength == 0 || sizeLength > n - idLength)
        return false;
    // The marker bit goes; a field of all ones means the size is unknown.
    uint64_t size = s[0] & (0xFFu >> sizeLength);
    for (unsigned i = 1; i < sizeLength; ++i)
        size = (size << 8) | s[i];
    // Each size byte carries 7 value bits, so the pattern depends on the field's length. 0xFF
    // gives 127 in one byte, equal to allOnes, and reads as unknown; 0x40 0x7F also gives 127, but
    // allOnes is 16383 there, so it is a real size. The output is filled only from here on, so a
    // failed read leaves it as it was.
    const uint64_t allOnes = (uint64_t(1) << (7 * sizeLength)) - 1;
    out->id = id;
    out->idLength = idLength;
    out->sizeLength = sizeLength;
    out->unknownSize = size == allOnes;
    out->size = size;
    return true;
}

// No bytes at all also give 0, so a result of 0 does not tell an empty field, an overlong one and
// a stored zero apart.
uint64_t ReadEbmlUInt(const uint8_t* p, size_t n)
{
    if (n > 8)
        return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

float ReadEbmlFloat(const uint8_t* p, size_t n)
{
    double v = 0;
    if (n == 8) {
        v = std::bit_cast<double>(ReadEbmlUInt(p, 8));
        // The sign bit is tested rather than v < 0, so negative zero ends here too. Four-byte
        // values skip this test and keep their sign.
        if (std::signbit(v))
            return 0;
    } else if (n == 4) {
        v = std::bit_cast<float>(uint32_t(ReadEbmlUInt(p, 4)));
    } else {
        return 0;
    }
    if (!std::isfinite(v))
        return 0;
    // At 1e12 neighbouring doubles are already more than 0.0001 apart, so there is no fifth
    // decimal left to round.
    if (std::fabs(v) < 1e12)
        v = std::round(v * 1e5) / 1e5;
    // Converting a double beyond the float range is undefined in C++, so such a value is held at
    // the largest float before the cast.
    if (std::fabs(v) > double(FLT_MAX))
        return v > 0 ? FLT_MAX : -FLT_MAX;
    return float(v);
}

unsigned VintLengthFor(uint64_t value)
{
    // The comparison is strict against the all-ones value, which would read back as an unknown
    // size: 126 takes one byte, 127 takes two. The largest value that fits at all is 2^56 - 2.
    for (unsigned length = 1; length <= kEbmlMaxSizeLength; ++length)
        if (value < (uint64_t(1) << (7 * length)) - 1)
            return length;
    return 0;
}

bool EncodeVint(uint64_t value, unsigned length, uint8_t* out)
{
    if (length == 0 || length > kEbmlMaxSizeLength || value >= (uint64_t(1) << (7 * length)) - 1)
        return false;
    for (unsigned i = 0; i < length; ++i)
        out[length - 1 - i] = uint8_t(value >> (8 * i));
    // The value fills at most 7 * length bits, so the marker's bit is still clear here. For 127 in
    // two bytes the loop leaves 0x00 0x7F and the marker makes it 0x40 0x7F.
    out[0] |= uint8_t(0x80u >> (length - 1));
    return true;
}

void AppendEbmlHeader(std::vector<uint8_t>* out, uint32_t id, uint64_t dataLength, unsigned sizeLength)
{
    // Leading zero bytes are skipped by testing everything above the shift, not the single byte,
    // so a zero byte inside an ID would still be written. 0x4DBB yields nothing at shifts 24 and
    // 16, then 4D and BB.
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0)
            out->push_back(uint8_t(id >> shift));
    if (sizeLength == 0)
        sizeLength = VintLengthFor(dataLength);
    uint8_t field[kEbmlMaxSizeLength] = {};
    if (!EncodeVint(dataLength, sizeLength, field))
        return; // callers pass lengths that fit; nothing half-written
    out->insert(out->end(), field, field + sizeLength);
}

std::vector<uint8_t> EbmlVoid(uint64_t total)
{
    std::vector<uint8_t> out;
    if (total < 2)
        return out;
    // The ID takes one byte; the shortest size field that, with the data
    // it announces, makes up the rest.
    for (unsigned length = 1; length <= kEbmlMaxSizeLength && length < total; ++length) {
        const uint64_t data = total - 1 - length;
        // The field may be longer than its data needs. For a total of 129 a one-byte field would
        // have to announce 127, which is reserved, so a two-byte field announces 126 instead.
        if (VintLengthFor(data) <= length && VintLengthFor(data) != 0) {
            out.reserve(size_t(total));
            AppendEbmlHeader(&out, kMkvVoid, data, length);
            out.resize(size_t(total), 0);
            return out;
        }
    }
    return out;
}

uint32_t EbmlCrc32(const uint8_t* p, size_t n)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Call this after the last change to the data, since the checksum covers every byte behind the
// CRC-32 element. The four bytes are overwritten in place, so the length never changes; data that
// begins with anything else is left as it is.
void RefreshEbmlCrc(std::vector<uint8_t>* data)
{
    EbmlHeader h;
    if (!ReadEbmlHeader(data->data(), data->size(), &h) || h.id != kMkvCrc32 || h.unknownSize || h.size != 4
        || data->size() < h.Length() + 4)
        return;
    const size_t at = h.Length();
    const uint32_t crc = EbmlCrc32(data->data() + at + 4, data->size() - at - 4);
    for (int i = 0; i < 4; ++i)
        (*data)[at + size_t(i)] = uint8_t(crc >> (8 * i));
}

namespace {

unsigned IdLength(uint32_t id)
{
    // The bound on n comes first because shifting a 32-bit value by 32 is undefined.
    unsigned n = 1;
    while (n < 4 && (id >> (8 * n)) != 0)
        ++n;
    return n;
}

// The fewest bytes that hold `v` as an unsigned number.
unsigned UIntWidth(uint64_t v)
{
    unsigned w = 1;
    while (w < 8 && (v >> (8 * w)) != 0)
        ++w;
    return w;
}

void AppendUInt(std::vector<uint8_t>* out, uint64_t v, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        out->push_back(uint8_t(v >> (8 * i)));
}

// A header for `dataLength` bytes that keeps the size field's old length
// when it still fits (so that an entry of the same length stays byte for
// byte the same length).
void AppendKeptHeader(std::vector<uint8_t>* out, uint32_t id, uint64_t dataLength, unsigned oldSizeLength)
{
    AppendEbmlHeader(out, id, dataLength, VintLengthFor(dataLength) <= oldSizeLength ? oldSizeLength : 0);
}

} // namespace

// On success the output holds exactly `room` bytes, so it can replace a region of that size
// without moving what follows. It is cleared before `data` is copied in, so the two must be
// different vectors. On failure neither output is touched.
bool PlaceEbmlElement(uint32_t id, const std::vector<uint8_t>& data, uint64_t room, bool fillFirst,
                      std::vector<uint8_t>* out, uint64_t* elementAt)
{
    const unsigned shortest = VintLengthFor(data.size());
    if (shortest == 0)
        return false;
    for (unsigned length = shortest; length <= kEbmlMaxSizeLength; ++length) {
        const uint64_t total = IdLength(id) + length + data.size();
        if (total > room)
            return false;
        const uint64_t gap = room - total;
        // One more size byte closes the gap. With a 4-byte ID, 100 data bytes and a room of 106, a
        // one-byte field makes 105 and leaves 1; the two-byte field makes 106 and no Void is
        // needed.
        if (gap == 1)
            continue;
        const std::vector<uint8_t> filler = EbmlVoid(gap);
        out->clear();
        out->reserve(size_t(room));
        if (fillFirst)
            out->insert(out->end(), filler.begin(), filler.end());
        if (elementAt)
            *elementAt = out->size();
        AppendEbmlHeader(out, id, data.size(), length);
        out->insert(out->end(), data.begin(), data.end());
        if (!fillFirst)
            out->insert(out->end(), filler.begin(), filler.end());
        return true;
    }
    return false;
}

// Walks the entries once, copying them or writing them anew. The output is built while `data` is
// still being read, so they must be different vectors, and after -1 it may hold a partial copy
// that has to be thrown away.
int RepointInfoEntries(const std::vector<uint8_t>& data, std::optional<uint64_t> from, uint64_t to,
                       bool addWhenMissing, std::vector<uint8_t>* out)
{
    struct Child {
        EbmlHeader h;
        size_t at;
    };
    out->clear();
    int pointing = 0;
    const uint8_t* p = data.data();
    const size_t n = data.size();
    size_t pos = 0;
    while (pos < n) {
        EbmlHeader seek;
        // A successful header read means its bytes lie inside the data, so the subtraction cannot
        // wrap.
        if (!ReadEbmlHeader(p + pos, n - pos, &seek) || seek.unknownSize || seek.size > n - pos - seek.Length())
            return -1;
        const size_t end = pos + seek.Length() + size_t(seek.size);
        std::vector<Child> children;
        bool isInfo = false;
        const Child* position = nullptr;
        if (seek.id == kMkvSeek) {
            for (size_t c = pos + seek.Length(); c < end;) {
                EbmlHeader child;
                if (!ReadEbmlHeader(p + c, end - c, &child) || child.unknownSize
                    || child.size > end - c - child.Length())
                    return -1;
                children.push_back({child, c});
                c += child.Length() + size_t(child.size);
            }
            // Runs only once the list is complete, because `position` points into the vector and a
            // later push_back could move its elements. Of several positions the first counts; of
            // several IDs the last.
            for (const Child& c : children) {
                if (c.h.id == kMkvSeekId)
                    isInfo = ReadEbmlUInt(p + c.at + c.h.Length(), size_t(c.h.size)) == kMkvInfo;
                else if (c.h.id == kMkvSeekPosition && !position)
                    position = &c;
            }
        }
        const size_t width = position ? size_t(position->h.size) : 0;
        // Elements other than Seek, such as a CRC-32 or a Void, also take this path and are copied
        // byte for byte, as isInfo stays false for them.
        if (!isInfo || width == 0 || width > 8
            || (from && ReadEbmlUInt(p + position->at + position->h.Length(), width) != *from)) {
            out->insert(out->end(), p + pos, p + end);
            pos = end;
            continue;
        }
        // Width 8 is tested first because a shift by 64 is undefined. For a 2-byte field, 70000 is
        // above 65535, so the position widens to 3 bytes and the entry grows.
        const unsigned newWidth = width == 8 || to < (uint64_t(1) << (8 * width)) ? unsigned(width) : UIntWidth(to);
        std::vector<uint8_t> entry;
        for (const Child& c : children) {
            // The chosen child is recognised by its address, so the loop must go by reference; a
            // second position in the same entry is copied unchanged.
            if (&c == position) {
                AppendKeptHeader(&entry, kMkvSeekPosition, newWidth, c.h.sizeLength);
                AppendUInt(&entry, to, newWidth);
            } else {
                entry.insert(entry.end(), p + c.at, p + c.at + c.h.Length() + size_t(c.h.size));
            }
        }
        AppendKeptHeader(out, kMkvSeek, entry.size(), seek.sizeLength);
        out->insert(out->end(), entry.begin(), entry.end());
        ++pointing;
        pos = end;
    }
    // For a position of 4096 the ID child takes 7 bytes and the position child 5, so the Seek
    // announces 12 and takes 15 in all. Empty data comes straight here and yields just this entry.
    if (pointing == 0 && addWhenMissing) {
        std::vector<uint8_t> entry;
        AppendEbmlHeader(&entry, kMkvSeekId, 4);
        AppendUInt(&entry, kMkvInfo, 4);
        AppendEbmlHeader(&entry, kMkvSeekPosition, UIntWidth(to));
        AppendUInt(&entry, to, UIntWidth(to));
        AppendEbmlHeader(out, kMkvSeek, entry.size());
        out->insert(out->end(), entry.begin(), entry.end());
        ++pointing;
    }
    RefreshEbmlCrc(out);
    return pointing;
}

// The whole data is walked before the output is touched, so a false result leaves it unchanged.
// Only the first Title goes; later ones stay, ahead of the appended one. Setting an empty string
// writes a Title of size 0 rather than removing it.
bool RebuildInfo(const std::vector<uint8_t>& data, MkvTitleEdit edit, const std::string& utf8,
                 std::vector<uint8_t>* out)
{
    size_t pos = 0;
    size_t titleAt = 0, titleLength = 0;
    bool found = false;
    while (pos < data.size()) {
        EbmlHeader h;
        if (!ReadEbmlHeader(data.data() + pos, data.size() - pos, &h) || h.unknownSize
            || h.size > data.size() - pos - h.Length())
            return false;
        const size_t length = h.Length() + size_t(h.size);
        if (h.id == kMkvTitle && !found) {
            found = true;
            titleAt = pos;
            titleLength = length;
        }
        pos += length;
    }
    out->assign(data.begin(), data.end());
    if (found)
        out->erase(out->begin() + std::ptrdiff_t(titleAt), out->begin() + std::ptrdiff_t(titleAt + titleLength));
    if (edit == MkvTitleEdit::Set) {
        AppendEbmlHeader(out, kMkvTitle, utf8.size());
        out->insert(out->end(), utf8.begin(), utf8.end());
    }
    // Has to come last, since both the erase and the append change the bytes that a leading CRC-32
    // covers.
    RefreshEbmlCrc(out);
    return true;
}

} // namespace Kx::Parsers
