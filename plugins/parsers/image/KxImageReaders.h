#pragma once
// The image readers of KxImageParser.
//
//   PNGParser   finds the PNG signature in the first 64000 bytes, walks the
//               chunks read and sets size and bit depth from the header.
//   GIFParser   finds the GIF signature in the first 64000 bytes and sets
//               size and bit depth from the logical screen descriptor.
//   EXIFParser  walks the JPEG segments up to the start of the scan: size
//               and bit depth from the frame header, a JFIF or JFXX
//               thumbnail, and the EXIF tags (camera, texts, dates, GPS and
//               the EXIF thumbnail). It reads the segments it walks and no
//               further; the compressed picture is never read.
//
// Every field is taken out of the bytes through KxByteCursor.

#include "KxParserReaders.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class PNGParser : public IParserImage {
public:
    using IParserImage::IParserImage;
    int32_t Parse(IKxResStream* stream) override;

    // A chunk of the walk: its data length, its type (the four letters read
    // big-endian) and its data.
    struct Chunk {
        uint32_t length = 0;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    const std::vector<Chunk>& Chunks() const { return m_chunks; }
    int32_t State() const { return m_state; }

private:
    void WalkChunks();
    void SetHeaderProperties();

    int32_t m_state = Kx::Parsers::kImageNoSignature;
    std::vector<Chunk> m_chunks;
};

class GIFParser : public IParserImage {
public:
    using IParserImage::IParserImage;
    int32_t Parse(IKxResStream* stream) override;
    int32_t State() const { return m_state; }

private:
    int32_t m_state = Kx::Parsers::kImageNoSignature;
};

class EXIFParser : public IParserImage {
public:
    using IParserImage::IParserImage;
    int32_t Parse(IKxResStream* stream) override;

    // One IFD entry as kept: its type, count and value bytes (held by the
    // reader's copy of the segment they came from), with that segment's
    // byte order and its number among the EXIF segments read.
    struct Value {
        uint16_t type = 0;
        uint32_t count = 0;
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        bool bigEndian = false;
        size_t segment = 0;
    };
    // Tag -> the tag's first entry in its IFD (a later entry of the same
    // tag changes nothing).
    using Table = std::map<uint16_t, Value>;

    const Table& Ifd0() const { return m_ifd0; }
    const Table& Ifd1() const { return m_ifd1; }
    // The EXIF (34665), GPS (34853) and interoperability (40965) IFDs, by
    // the tag that points to them.
    const Table* SubIfd(uint16_t pointerTag) const;
    // Bytes the last Parse read from the stream.
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    class Input;
    enum class IfdKind { Ifd0, Ifd1, Exif, Gps, Interop };

    int32_t Walk(Input& in);
    void ReadFrameHeader(const std::vector<uint8_t>& payload);
    void ReadApp0(const std::vector<uint8_t>& payload);
    // False when the segment is no EXIF data; *cycle when an IFD offset came
    // round again. `position`: the file offset of its length field.
    bool ReadExif(std::vector<uint8_t>&& payload, uint64_t position, bool* cycle);
    // Reads the IFD at `offset` of the TIFF structure into `table`; false
    // when its offset was met before in the same structure.
    bool ReadIfd(const uint8_t* tiff, uint64_t tiffSize, int64_t offset, Table& table, IfdKind kind,
                 uint32_t* next);
    void SetTagProperties(Input& in);
    void TakeExifThumbnail(Input& in);

    // Byte order of the EXIF segment being read.
    bool m_bigEndian = false;
    Table m_ifd0, m_ifd1;
    std::map<uint16_t, Table> m_subIfds;
    std::set<int64_t> m_seenIfds;
    uint64_t m_bytesRead = 0;
    // The EXIF segments read, which the tables point into (a deque: its
    // elements stay where they are as it grows), and the file offset of
    // each one's length field.
    std::deque<std::vector<uint8_t>> m_segments;
    std::vector<uint64_t> m_segmentPositions;
};

namespace Kx::Parsers {

// The 24-bit BMP file of X x Y RGB pixels (R G B per pixel, rows top to
// bottom): empty unless there are exactly 3 x X x Y of them.
std::vector<uint8_t> RgbToBmp(uint32_t width, uint32_t height, const uint8_t* rgb, uint64_t size);

// Seconds since 1970 UTC of an EXIF date text ("YYYY:MM:DD HH:MM:SS", the
// numbers at their fixed places whatever the separators), read as local
// time; false for a text that is no valid date (a blank date among them).
bool ExifDateToSeconds(const std::string& text, int64_t* seconds);

} // namespace Kx::Parsers
