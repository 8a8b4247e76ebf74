// EXIFParser: the JPEG segments up to the start of the scan, the JFIF and
// JFXX thumbnails, and the EXIF tags.
#include "KxByteCursor.h"
#include "KxImageReaderSupport.h"
#include "KxExifInput.h"
#include "KxImageReaders.h"

#include <cstring>

using namespace Kx::Parsers;

namespace {

// Markers the walk handles.
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp1 = 0xE1;
bool IsFrameHeader(uint8_t marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9; }

// Bytes per value by TIFF type 1-12.
constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

} // namespace

// Null when no pointer to that IFD was followed. A pointer to an IFD that could not be read still
// gives a table, an empty one.
const EXIFParser::Table* EXIFParser::SubIfd(uint16_t pointerTag) const
{
    const auto found = m_subIfds.find(pointerTag);
    return found == m_subIfds.end() ? nullptr : &found->second;
}

int32_t EXIFParser::Parse(IKxResStream* stream)
{
    if (!stream)
        return kImageStreamFailed;
    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)) || Kx::Failed(stream->Seek(0)))
        return kImageStreamFailed;
    Input in(stream, size);
    const int32_t state = Walk(in);
    if (state == kImageDone || state == kImageTruncated) {
        // Runs only after the whole walk, since the tags may be spread over several segments. It
        // can read the stream again for an EXIF thumbnail outside its segment, hence the second
        // look at Failed().
        SetTagProperties(in);
        if (in.Failed())
            return kImageStreamFailed;
    }
    m_bytesRead = in.BytesRead();
    return state;
}

int32_t EXIFParser::Walk(Input& in)
{
    uint8_t a = 0, b = 0;
    if (!in.Byte(&a) || !in.Byte(&b) || a != 0xFF || b != 0xD8)
        return kImageStreamFailed;
    std::vector<uint8_t> payload;
    for (;;) {
        // Up to and past the next FF, then past any fill bytes.
        uint8_t c = 0;
        do {
            if (!in.Byte(&c))
                return kImageStreamFailed;
        } while (c != 0xFF);
        do {
            if (!in.Byte(&c))
                return kImageStreamFailed;
        } while (c == 0xFF);
        const uint8_t marker = c;
        // Compressed image data follows this marker, so nothing after it is walked.
        if (marker == kStartOfScan)
            return kImageDone;

        const uint64_t lengthAt = in.Tell();
        uint8_t hi = 0, lo = 0;
        if (!in.Byte(&hi) || !in.Byte(&lo))
            return in.Failed() ? kImageStreamFailed : kImageTruncated;
        const uint32_t length = (uint32_t(hi) << 8) | lo;
        if (length < 2)
            return kImageMalformed; // a segment shorter than its own length field
        // The length counts its own two bytes but not the marker. With the field at 4 and a length
        // of 16, the payload is 14 bytes and the next segment starts at 20.
        const uint64_t next = lengthAt + length;

        if (IsFrameHeader(marker) || marker == kApp0 || marker == kApp1) {
            // Take also succeeds when the data ends early, so the payload may be shorter than
            // declared. The readers below check their own bounds, and the test against Size() then
            // reports the truncation.
            if (!in.Take(length - 2u, &payload))
                return kImageStreamFailed;
            if (IsFrameHeader(marker)) {
                ReadFrameHeader(payload);
            } else if (marker == kApp0) {
                ReadApp0(payload);
            } else {
                bool cycle = false;
                // EXIF data that is merely unusable does not stop the walk; only an IFD met twice
                // does.
                if (!ReadExif(std::move(payload), lengthAt, &cycle) && cycle)
                    return kImageMalformed;
                payload = {};
            }
        }
        if (next >= in.Size())
            return kImageTruncated; // the data ends before the start of the scan
        // Needed for the segments not read above; after a payload read in full the position is
        // already here.
        in.MoveTo(next);
    }
}

// A header too short for all four fields sets nothing. A zero field leaves its property unset.
void EXIFParser::ReadFrameHeader(const std::vector<uint8_t>& payload)
{
    KxByteCursor c(payload);
    uint8_t precision = 0, components = 0;
    uint16_t lines = 0, samples = 0;
    if (!c.ReadU8(&precision) || !c.ReadU16BE(&lines) || !c.ReadU16BE(&samples) || !c.ReadU8(&components))
        return;
    // Bits per pixel, not per component: 8 bits in 3 components give 24.
    if (precision != 0 && components != 0)
        SetImageU32(Target(), kKeyBitDepth, uint32_t(precision) * components);
    if (lines != 0)
        SetImageU32(Target(), kKeyMediaHeight, lines);
    if (samples != 0)
        SetImageU32(Target(), kKeyMediaWidth, samples);
}

void EXIFParser::ReadApp0(const std::vector<uint8_t>& payload)
{
    static constexpr uint8_t kJfif[5] = {'J', 'F', 'I', 'F', 0};
    static constexpr uint8_t kJfxx[5] = {'J', 'F', 'X', 'X', 0};
    KxByteCursor c(payload);
    uint8_t id[5] = {};
    if (!c.ReadBytes(id, sizeof id))
        return;
    uint8_t width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    if (std::memcmp(id, kJfif, sizeof id) == 0) {
        // Version, density units and densities, then the thumbnail size.
        if (!c.Skip(7) || !c.ReadU8(&width) || !c.ReadU8(&height) || width == 0)
            return;
    } else if (std::memcmp(id, kJfxx, sizeof id) == 0) {
        uint8_t code = 0;
        if (!c.ReadU8(&code))
            return;
        // Code 0x10 holds an encoded thumbnail, kept byte for byte. Code 0x13 holds a width, a
        // height and raw RGB pixels, which go through the BMP conversion below.
        if (code == 0x10) {
            if (c.Remaining() > 0 && c.ReadBlock(c.Remaining(), &Thumbnail))
                Flag = true;
            return;
        }
        if (code != 0x13 || !c.ReadU8(&width) || !c.ReadU8(&height) || width == 0)
            return;
    } else {
        return;
    }
    // The pixels must fill the rest of the segment exactly: a size that does
    // not fit its segment is refused, never read past.
    const uint64_t count = c.Remaining();
    // This takes whatever remains; RgbToBmp does the size check and returns an empty array on a
    // mismatch. A 2 x 2 thumbnail needs exactly 12 bytes.
    if (!c.View(count, &pixels))
        return;
    std::vector<uint8_t> bmp = RgbToBmp(width, height, pixels, count);
    if (!bmp.empty()) {
        // Replaces a thumbnail from an earlier segment, and is itself replaced if
        // TakeExifThumbnail finds one after the walk.
        Thumbnail = std::move(bmp);
        Flag = true;
    }
}

namespace {

// Numbers of the TIFF structure in its byte order.
struct Order {
    bool big = false;
    bool U16(KxByteCursor& c, uint16_t* v) const { return big ? c.ReadU16BE(v) : c.ReadU16LE(v); }
    bool U32(KxByteCursor& c, uint32_t* v) const { return big ? c.ReadU32BE(v) : c.ReadU32LE(v); }
};

} // namespace

// Expects "Exif" and two more bytes, then the TIFF header: byte order, the number 42 and the
// offset of IFD0. `position` is where the segment's length field lies in the stream, kept for
// resolving the thumbnail offset later.
bool EXIFParser::ReadExif(std::vector<uint8_t>&& payload, uint64_t position, bool* cycle)
{
    *cycle = false;
    if (payload.size() <= 7 || std::memcmp(payload.data(), "Exif", 4) != 0)
        return false;
    KxByteCursor c(payload);
    uint8_t mark[2] = {};
    if (!c.Seek(6) || !c.ReadBytes(mark, 2))
        return false;
    Order order;
    if (mark[0] == 'I' && mark[1] == 'I')
        order.big = false;
    else if (mark[0] == 'M' && mark[1] == 'M')
        order.big = true;
    else
        return false;
    uint16_t magic = 0;
    uint32_t first = 0;
    // The TIFF header takes 8 bytes, so no IFD can start before offset 8. The signed cast also
    // refuses offsets from 2^31 up, which turn negative.
    if (!order.U16(c, &magic) || magic != 42 || !order.U32(c, &first) || static_cast<int32_t>(first) <= 7)
        return false;

    // The tables point into the segment's bytes, which the reader keeps.
    m_segments.push_back(std::move(payload));
    m_segmentPositions.push_back(position);
    const std::vector<uint8_t>& kept = m_segments.back();
    m_bigEndian = order.big;
    // Offsets count from each segment's own TIFF header, so the same number in another segment
    // means a different IFD.
    m_seenIfds.clear();
    const uint8_t* tiff = kept.data() + 6;
    const uint64_t tiffSize = kept.size() - 6;
    uint32_t next = 0;
    if (!ReadIfd(tiff, tiffSize, static_cast<int32_t>(first), m_ifd0, IfdKind::Ifd0, &next)) {
        *cycle = true;
        return false;
    }
    uint32_t ignored = 0;
    // IFD1 shares the set of seen offsets, so a link back to IFD0 or to a sub-IFD already read
    // counts as a cycle.
    if (next != 0 && !ReadIfd(tiff, tiffSize, static_cast<int32_t>(next), m_ifd1, IfdKind::Ifd1, &ignored)) {
        *cycle = true;
        return false;
    }
    return true;
}

// Returns false only for an IFD met twice, here or in a nested call. Damaged or cut-off data
// returns true and keeps the entries read so far.
bool EXIFParser::ReadIfd(const uint8_t* tiff, uint64_t tiffSize, int64_t offset, Table& table, IfdKind kind,
                         uint32_t* next)
{
    *next = 0;
    if (offset < 0)
        return true;
    // An IFD met a second time would be read again and again: such a
    // structure is malformed. (The sub-IFDs nest at most three deep, so
    // this is the only way the walk could go round.)
    if (!m_seenIfds.insert(offset).second)
        return false;
    const Order order{m_bigEndian};
    KxByteCursor c(tiff, static_cast<size_t>(tiffSize));
    uint16_t count = 0;
    if (!c.Seek(static_cast<uint64_t>(offset)) || !order.U16(c, &count))
        return true;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t tag = 0, type = 0;
        uint32_t n = 0;
        if (!order.U16(c, &tag) || !order.U16(c, &type) || !order.U32(c, &n))
            return true;
        // Skipping the 4-byte value field now leaves the cursor at the next 12-byte entry, so each
        // `continue` below resumes in the right place.
        const uint64_t field = c.Position();
        if (!c.Skip(4) || type < 1 || type > 12)
            return true; // an unknown type ends the IFD; what was read stays
        // At most 2^32 x 8: no overflow in 64 bits.
        const uint64_t size = uint64_t(n) * kTypeSize[type];
        uint64_t at = field;
        // Values of up to 4 bytes sit in the field itself; larger ones leave an offset there. Two
        // 16-bit numbers (4 bytes) are inline, one rational (8 bytes) is not.
        if (size >= 5) {
            KxByteCursor f(tiff, static_cast<size_t>(tiffSize));
            uint32_t valueOffset = 0;
            if (!f.Seek(field) || !order.U32(f, &valueOffset))
                return true;
            at = valueOffset;
        }
        uint64_t end = 0;
        // An empty value, or one reaching outside the TIFF data, is dropped alone; the remaining
        // entries are still read.
        if (size == 0 || !AddOffsets(at, size, &end) || end > tiffSize)
            continue;
        const Value value{type, n, tiff + at, size, m_bigEndian, m_segments.size() - 1};
        // The first value of a tag wins, also across segments, since the tables are not cleared
        // between them. A repeated pointer tag is therefore not followed.
        const bool added = table.emplace(tag, value).second;
        const bool pointer = (kind == IfdKind::Ifd0 && (tag == kTagExifIfd || tag == kTagGpsIfd))
                             || (kind == IfdKind::Exif && tag == kTagInteropIfd);
        if (pointer && added && size >= 4) {
            KxByteCursor v(value.bytes, 4);
            uint32_t subOffset = 0;
            if (!order.U32(v, &subOffset))
                continue;
            const IfdKind subKind = tag == kTagExifIfd ? IfdKind::Exif : tag == kTagGpsIfd ? IfdKind::Gps : IfdKind::Interop;
            uint32_t ignored = 0;
            if (!ReadIfd(tiff, tiffSize, static_cast<int32_t>(subOffset), m_subIfds.emplace(tag, Table{}).first->second, subKind, &ignored))
                return false;
        }
    }
    // Reached only when the entry loop ran to its end. After an early return *next stays 0, so no
    // IFD1 is looked for.
    uint32_t following = 0;
    if (order.U32(c, &following))
        *next = following;
    return true;
}
