/*
 * Decodes and builds the small pieces of an ASF header in memory: little-endian numbers, ids,
 * UTF-16 strings, runs of objects, descriptors and description fields. WalkObjects cuts a run into
 * objects, and ReadDescriptors and ReadDescriptionFields take the body of one such object. Objects
 * and descriptors point into the caller's bytes, so that buffer must outlive them. No state is
 * kept between calls. The number and id readers check no bounds; their callers must do that first.
 */
#include "KxAsfObjects.h"

#include <algorithm>
#include <cstring>

namespace Kx::Parsers::Asf {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Overwrites bytes in place and drops higher bits that don't fit the width. The width must not
// exceed 8, or the shift would pass 64 bits.
void SetLe(uint8_t* at, uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void PutLe(std::vector<uint8_t>* out, uint64_t value, unsigned width)
{
    const size_t at = out->size();
    out->resize(at + width);
    // The pointer is taken after resize, which may have moved the storage.
    SetLe(out->data() + at, value, width);
}

Guid GuidAt(const uint8_t* p)
{
    Guid g;
    std::memcpy(g.bytes.data(), p, 16);
    return g;
}

WalkEnd WalkObjects(const uint8_t* data, size_t size, const std::function<void(const Object&)>& visit)
{
    size_t pos = 0;
    // pos never exceeds size, so the subtraction can't wrap.
    while (size - pos >= kObjectHeadBytes) {
        const uint64_t objectSize = Le64(data + pos + 16);
        // A size of 0 would keep the loop in place for ever, and one of 1 to 23 would make
        // bodySize wrap.
        if (objectSize < kObjectHeadBytes)
            return WalkEnd::Malformed;
        // Compared in 64 bits, before the size is narrowed to size_t.
        if (objectSize > size - pos)
            return WalkEnd::PastEnd;
        Object o;
        o.id = GuidAt(data + pos);
        o.offset = pos;
        o.size = size_t(objectSize);
        o.body = data + pos + kObjectHeadBytes;
        o.bodySize = o.size - kObjectHeadBytes;
        visit(o);
        pos += o.size;
    }
    return WalkEnd::Complete;
}

std::u16string Utf16Text(const uint8_t* bytes, size_t length)
{
    std::u16string out;
    out.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2) {
        const char16_t c = char16_t(Le16(bytes + i));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(2 * text.size() + 2);
    for (char16_t c : text)
        PutLe(&out, c, 2);
    PutLe(&out, 0, 2);
    return out;
}

std::vector<Descriptor> ReadDescriptors(const uint8_t* body, size_t size, bool* complete, size_t* end)
{
    std::vector<Descriptor> out;
    *complete = size >= 2;
    if (end)
        *end = std::min<size_t>(size, 2);
    if (size < 2)
        return out;
    const uint16_t count = Le16(body);
    size_t pos = 2;
    for (uint16_t i = 0; i < count; ++i) {
        // Name length, name, type, value length, value: each checked
        // against what is left before it is read.
        if (size - pos < 2) {
            *complete = false;
            break;
        }
        const size_t nameLength = Le16(body + pos);
        // The 4 bytes are the type and the value length that follow the name.
        if (size - pos - 2 < nameLength + 4) {
            *complete = false;
            break;
        }
        const uint8_t* name = body + pos + 2;
        const uint8_t* after = name + nameLength;
        Descriptor d;
        d.offset = pos;
        d.type = Le16(after);
        d.valueLength = Le16(after + 2);
        // With a 10-byte name the head is 2 + 10 + 4 = 16 bytes; a 4-byte value then makes the
        // descriptor 20 bytes long.
        const size_t head = 2 + nameLength + 4;
        if (size - pos - head < d.valueLength) {
            *complete = false;
            break;
        }
        d.name = Utf16Text(name, nameLength);
        d.value = body + pos + head;
        d.size = head + d.valueLength;
        pos += d.size;
        out.push_back(std::move(d));
    }
    if (end)
        *end = pos;
    return out;
}

const char16_t* const kDescriptionFieldNames[kDescriptionFields] = {u"Title", u"Author", u"Copyright", u"Description",
                                                                    u"Rating"};

// Lengths of 4, 0, 0, 0 and 2 give offsets 10, 14, 14, 14 and 14 and need a body of 16 bytes. On
// false, the fields before the bad one are already filled in.
bool ReadDescriptionFields(const uint8_t* body, size_t size, DescriptionFields* out)
{
    if (size < 2 * kDescriptionFields)
        return false;
    size_t pos = 2 * kDescriptionFields;
    for (size_t i = 0; i < kDescriptionFields; ++i) {
        const size_t n = Le16(body + 2 * i);
        if (n > size - pos)
            return false;
        out->offset[i] = pos;
        out->length[i] = n;
        pos += n;
    }
    return true;
}

} // namespace Kx::Parsers::Asf
