// The ADTS reader: walks the frame headers of a raw AAC stream, reading the
// stream a window at a time, never the whole file.
#include "KxAVReaders.h"
#include "KxTagCommon.h"

#include <cmath>

using namespace Kx::Parsers;

namespace {

constexpr uint32_t kWindow = 64 * 1024;
// How far past the start the first frame may stand; a stream with no frame
// there is not ADTS (an MP4 file named .aac, for one).
constexpr uint64_t kFirstFrameSearchLimit = 64 * 1024;
constexpr uint32_t kHeaderBytes = 6;

constexpr uint32_t kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};

// Sync word, and layer 00.
bool IsSync(const uint8_t* p) { return ((uint32_t(p[0]) << 8 | p[1]) & 0xFFF6) == 0xFFF0; }
uint32_t FrameLength(const uint8_t* p) { return (uint32_t(p[3] & 0x03) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5); }
uint32_t SampleRateOf(const uint8_t* p)
{
    const unsigned index = (p[2] >> 2) & 0x0F;
    return index < 12 ? kSampleRates[index] : 0;
}

// The bytes of a stream seen through one window that moves forward.
class WindowedStream {
public:
    WindowedStream(IKxResStream* stream, uint64_t size) : m_stream(stream), m_size(size) {}
    // The `count` bytes at `position` (count at most a window), or null when
    // they are not all there or the stream fails.
    const uint8_t* At(uint64_t position, uint32_t count)
    {
        if (position > m_size || m_size - position < count)
            return nullptr;
        if (position < m_start || position + count > m_start + m_bytes.size()) {
            if (!ReadAt(m_stream, position, kWindow, &m_bytes)) {
                m_failed = true;
                return nullptr;
            }
            m_start = position;
            if (m_bytes.size() < count)
                return nullptr;
        }
        return m_bytes.data() + (position - m_start);
    }
    bool Failed() const { return m_failed; }

private:
    IKxResStream* m_stream;
    uint64_t m_size;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_bytes;
    bool m_failed = false;
};

} // namespace

bool AACParser::Parse(IKxResStream* stream)
{
    uint64_t n = 0;
    if (!stream || Kx::Failed(stream->GetSize(&n)) || n == 0)
        return false;
    WindowedStream bytes(stream, n);

    // A leading ID3v2 tag: its sync-safe size does not count its header
    // (nor the footer a flag announces).
    uint64_t p = 0;
    if (const uint8_t* tag = bytes.At(0, 10); tag && tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3') {
        const uint64_t size = (uint64_t(tag[6] & 0x7F) << 21) | (uint64_t(tag[7] & 0x7F) << 14)
                              | (uint64_t(tag[8] & 0x7F) << 7) | uint64_t(tag[9] & 0x7F);
        if (size != 0)
            p = size + 10 + ((tag[5] & 0x10) ? 10 : 0);
    }
    const uint64_t searchEnd = p + kFirstFrameSearchLimit;

    uint32_t frames = 0;
    uint64_t total = 0;
    uint32_t rate = 0;
    while (n >= kHeaderBytes && p <= n - kHeaderBytes) {
        const uint8_t* h = bytes.At(p, kHeaderBytes);
        if (!h)
            break;
        if (!IsSync(h)) {
            if (frames == 0 && p >= searchEnd)
                break;
            p += 2; // the search moves in steps of two bytes
            continue;
        }
        uint32_t length = FrameLength(h);
        if (length == 0)
            length = 2;
        const uint32_t frameRate = SampleRateOf(h);
        if (frames == 0) {
            // The first frame must be followed by another or end exactly
            // at the end: a chance sync pattern in other data is not a stream.
            const uint64_t next = p + length;
            const uint8_t* after = next + kHeaderBytes <= n ? bytes.At(next, kHeaderBytes) : nullptr;
            if (next != n && !(after && IsSync(after))) {
                if (p >= searchEnd)
                    break;
                p += 2;
                continue;
            }
            rate = frameRate;
        }
        total += length;
        ++frames;
        p += length;
    }
    Kx::IgnoreResult(stream->Seek(0)); // the next reader seeks for itself
    if (bytes.Failed() || frames == 0)
        return false;

    if (rate != 0) {
        IKxObject* target = Target();
        SetUInt32Property(target, kKeySampleRate, rate);
        // Single precision, as these figures have always been computed: the
        // duration is a whole number of seconds.
        const float perSecond = float(rate) / 1024.0f;
        const float seconds = std::floor(float(frames) / perSecond);
        const uint64_t ms = uint64_t(seconds) * 1000;
        if (ms != 0)
            SetUInt64Property(target, kKeyDuration, ms);
        const float bytesPerSecond = std::trunc((float(total) / float(frames)) * perSecond);
        SetUInt32Property(target, kKeyBitRate, uint32_t(bytesPerSecond) * 8);
    }
    return true;
}

bool AACParser::Write(IKxObject*, IKxResStream*) { return false; }
