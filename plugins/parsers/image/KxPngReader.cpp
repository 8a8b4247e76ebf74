// PNGParser: the signature, the chunks of the first 64000 bytes, the header.
#include "KxByteCursor.h"
#include "KxImageReaderSupport.h"
#include "KxImageReaders.h"

using namespace Kx::Parsers;

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kTypeIhdr = 0x49484452; // "IHDR"
constexpr uint32_t kTypeIend = 0x49454E44; // "IEND"
// Length, type and checksum around a chunk's data.
constexpr uint64_t kChunkFrame = 12;

// Bits per pixel by colour type and bit depth; 0 when the type is unknown.
uint32_t PixelBits(uint8_t depth, uint8_t colourType)
{
    switch (colourType) {
    case 0:
        return depth;
    case 2:
        return 3u * depth;
    case 3:
        return 24;
    case 4:
        return 2u * depth;
    case 6:
        return 4u * depth;
    default:
        return 0;
    }
}

} // namespace

int32_t PNGParser::Parse(IKxResStream* stream)
{
    if (!stream)
        return kImageStreamFailed;
    if (m_state == kImageMalformed || m_state == kImageDone)
        m_state = kImageNoSignature;

    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)))
        return kImageStreamFailed;
    const uint32_t want = size < kImageHeadBytes ? static_cast<uint32_t>(size) : kImageHeadBytes;
    uint32_t delivered = 0;
    if (Kx::Failed(ReadHead(stream, want, &Buffer, &delivered)) || delivered < want)
        return kImageStreamFailed;

    if (m_state == kImageNoSignature && Buffer.size() >= sizeof kSignature) {
        const size_t at = FindBytes(Buffer, kSignature, sizeof kSignature);
        if (at != std::string::npos) {
            Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(at + sizeof kSignature));
            Position = 0;
            m_state = kImageTruncated;
        } else {
            KeepTail(&Buffer, sizeof kSignature - 1);
            Position = Buffer.size();
        }
    }
    if (m_state == kImageTruncated)
        WalkChunks();
    if (m_state == kImageDone || m_state == kImageMalformed) {
        Buffer.clear();
        Position = 0;
    }
    SetHeaderProperties();
    return m_state;
}

void PNGParser::WalkChunks()
{
    m_state = kImageDone;
    KxByteCursor cursor(Buffer);
    if (!cursor.Seek(Position))
        return;
    for (;;) {
        if (cursor.Remaining() < 8) {
            // Nothing left: the data ends at a chunk boundary. Anything else
            // is a chunk cut off by the end of what was read.
            m_state = cursor.Remaining() == 0 ? kImageDone : kImageTruncated;
            return;
        }
        Chunk chunk;
        if (!cursor.ReadU32BE(&chunk.length) || !cursor.ReadU32BE(&chunk.type))
            return;
        // length + 12 cannot overflow in 64 bits, and is checked against
        // what is left before a byte is copied.
        if (cursor.Remaining() + 8 < chunk.length + kChunkFrame) {
            m_state = kImageTruncated;
            return;
        }
        if (!cursor.ReadBlock(chunk.length, &chunk.data) || !cursor.Skip(4))
            return; // cannot happen after the check; the walk ends as it is
        if (chunk.type == kTypeIend)
            return;
        m_chunks.push_back(std::move(chunk));
        Position = static_cast<size_t>(cursor.Position());
    }
}

void PNGParser::SetHeaderProperties()
{
    for (const Chunk& chunk : m_chunks) {
        if (chunk.type != kTypeIhdr)
            continue;
        KxByteCursor header(chunk.data);
        uint32_t width = 0, height = 0;
        uint8_t depth = 0, colourType = 0;
        if (header.ReadU32BE(&width))
            SetImageU32(Target(), kKeyMediaWidth, width);
        if (header.ReadU32BE(&height))
            SetImageU32(Target(), kKeyMediaHeight, height);
        if (header.ReadU8(&depth) && header.ReadU8(&colourType)) {
            const uint32_t bits = PixelBits(depth, colourType);
            if (bits != 0)
                SetImageU32(Target(), kKeyBitDepth, bits);
        }
        return;
    }
}
