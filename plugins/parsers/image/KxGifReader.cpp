// GIFParser: the signature and the logical screen descriptor after it.
#include "KxByteCursor.h"
#include "KxImageReaderSupport.h"
#include "KxImageReaders.h"

using namespace Kx::Parsers;

namespace {

constexpr uint8_t kGif87a[6] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr uint8_t kGif89a[6] = {'G', 'I', 'F', '8', '9', 'a'};
// Signature and logical screen descriptor.
constexpr size_t kHeaderBytes = 13;

} // namespace

int32_t GIFParser::Parse(IKxResStream* stream)
{
    if (!stream)
        return kImageMalformed;
    if (m_state == kImageMalformed || m_state == kImageDone)
        m_state = kImageNoSignature;

    // A stream that cannot say its size is read as an empty one.
    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)))
        size = 0;
    const uint32_t want = size < kImageHeadBytes ? static_cast<uint32_t>(size) : kImageHeadBytes;
    uint32_t delivered = 0;
    if (Kx::Failed(ReadHead(stream, want, &Buffer, &delivered))) {
        m_state = kImageMalformed;
    } else if (m_state == kImageNoSignature && Buffer.size() >= kHeaderBytes) {
        size_t at = FindBytes(Buffer, kGif87a, sizeof kGif87a);
        if (at == std::string::npos)
            at = FindBytes(Buffer, kGif89a, sizeof kGif89a);
        if (at == std::string::npos) {
            KeepTail(&Buffer, 7);
        } else {
            Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(at));
            KxByteCursor header(Buffer);
            uint16_t width = 0, height = 0;
            uint8_t flags = 0;
            if (header.Skip(sizeof kGif87a) && header.ReadU16LE(&width) && header.ReadU16LE(&height)
                && header.ReadU8(&flags) && header.Skip(2)) {
                // With a global colour table (or its size bits set) the depth
                // is the bits per table entry, else the colour resolution.
                const uint32_t depth = (flags & 0x87) ? (flags & 7u) + 1 : ((flags >> 4) & 7u) + 1;
                SetImageU32(Target(), kKeyMediaWidth, width);
                SetImageU32(Target(), kKeyMediaHeight, height);
                SetImageU32(Target(), kKeyBitDepth, depth);
                m_state = kImageDone;
            }
        }
    }
    if (m_state == kImageDone) {
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes));
    } else if (m_state == kImageMalformed) {
        Buffer.clear();
    }
    Position = 0;
    return m_state;
}
