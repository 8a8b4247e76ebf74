// The MPEG program-stream reader: the first video sequence header and the
// first frame header of the first MPEG audio stream, and a duration
// estimated from the file's size and the two bit rates. Only the start of
// the file is read: the headers stand in its first packs.
#include "KxAVReaders.h"
#include "KxTagCommon.h"
#include "KxVideoKeys.h"

#include <cmath>

using namespace Kx::Parsers;

namespace {

// How far into the file the headers are looked for: a first look at the
// first packs, then wider (4 times each step) until both headers are found.
constexpr uint32_t kFirstWindow = 64u << 10;
constexpr uint32_t kScanWindow = 4u << 20;

// Whole frames per second by frame-rate code (23.976 -> 23, 29.97 -> 29).
constexpr uint32_t kFrameRates[16] = {0, 23, 24, 25, 29, 30, 50, 60, 60, 0, 0, 0, 0, 0, 0, 0};

// kbit/s: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I; layers II and III.
constexpr uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Hz by version (MPEG-1, MPEG-2, MPEG-2.5) and index.
constexpr uint32_t kSampleRates[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};

bool StartCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

// Where the start code first stands at or after `from`; `length` when nowhere.
size_t FindStartCode(const std::vector<uint8_t>& b, size_t from, uint8_t code)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (StartCode(b.data() + i, code))
            return i;
    return b.size();
}

// Where the payload of the packet at `at` (its start code) begins: after
// an MPEG-2 header, or after MPEG-1 stuffing, buffer size and time stamps.
// The packet's own end when the header runs past it.
size_t PayloadOf(const std::vector<uint8_t>& b, size_t at, size_t* end)
{
    const size_t n = b.size();
    if (at + 6 > n) {
        *end = n;
        return n;
    }
    const size_t length = (size_t(b[at + 4]) << 8) | b[at + 5];
    *end = std::min(n, at + 6 + length);
    size_t p = at + 6;
    if (p < *end && (b[p] & 0xC0) == 0x80) { // MPEG-2: flags, header length
        if (p + 3 > *end)
            return *end;
        return std::min(*end, p + 3 + b[p + 2]);
    }
    for (int stuffing = 0; p < *end && b[p] == 0xFF && stuffing < 16; ++stuffing)
        ++p;
    if (p < *end && (b[p] & 0xC0) == 0x40)
        p += 2;
    if (p < *end) {
        if ((b[p] & 0xF0) == 0x20)
            p += 5;
        else if ((b[p] & 0xF0) == 0x30)
            p += 10;
        else if (b[p] == 0x0F)
            p += 1;
    }
    return std::min(p, *end);
}

struct AudioHeader {
    uint32_t bitRate = 0;
    uint32_t sampleRate = 0;
};

// The first frame header in the first audio packet that has one: FF, then
// the sync bits with a version and layer that are not reserved.
bool FirstAudioHeader(const std::vector<uint8_t>& b, AudioHeader* out)
{
    for (size_t at = FindStartCode(b, 0, 0xC0); at < b.size(); at = FindStartCode(b, at + 4, 0xC0)) {
        size_t end = 0;
        for (size_t i = PayloadOf(b, at, &end); i + 3 <= end; ++i) {
            if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0)
                continue;
            const int version = (b[i + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
            const int layer = (b[i + 1] >> 1) & 3;   // 3 I, 2 II, 1 III
            if (version == 1 || layer == 0)
                continue;
            const int v = version == 3 ? 0 : version == 2 ? 1 : 2;
            const int row = v == 0 ? 3 - layer : (layer == 3 ? 3 : 4);
            out->bitRate = kBitRates[row][b[i + 2] >> 4] * 1000u;
            out->sampleRate = kSampleRates[v][(b[i + 2] >> 2) & 3];
            return true;
        }
    }
    return false;
}

} // namespace

bool MPEGParser::Parse(IKxResStream* stream)
{
    uint64_t size = 0;
    if (!stream || Kx::Failed(stream->GetSize(&size)))
        return false;
    std::vector<uint8_t> head;
    AudioHeader audio;
    bool haveAudio = false;
    for (uint32_t window = kFirstWindow;; window *= 4) {
        if (!ReadAt(stream, 0, uint32_t(std::min<uint64_t>(size, window)), &head))
            return false;
        haveAudio = FirstAudioHeader(head, &audio);
        if ((haveAudio && FindStartCode(head, 0, 0xB3) < head.size()) || head.size() < window || window >= kScanWindow)
            break;
    }
    // Bytes without a pack, a sequence header or an audio packet are no
    // program stream.
    const size_t seq = FindStartCode(head, 0, 0xB3);
    if (seq == head.size() && FindStartCode(head, 0, 0xBA) == head.size() && FindStartCode(head, 0, 0xC0) == head.size())
        return false;
    IKxObject* target = Target();

    uint64_t videoBitRate = 0;
    if (seq + 11 <= head.size()) {
        const uint8_t* h = head.data() + seq;
        SetUInt32Property(target, kKeyMediaWidth, (uint32_t(h[4]) << 4) | (h[5] >> 4));
        SetUInt32Property(target, kKeyMediaHeight, (uint32_t(h[5] & 0x0F) << 8) | h[6]);
        SetUInt32Property(target, kKeyFrameRate, kFrameRates[h[7] & 0x0F]);
        videoBitRate = ((uint64_t(h[8]) << 10) | (uint64_t(h[9]) << 2) | (h[10] >> 6)) * 400;
        SetUInt32Property(target, kKeyVideoBitRate, uint32_t(videoBitRate));
    }
    if (haveAudio && audio.bitRate > 0 && videoBitRate > 0) {
        const double ms = 8.0 * double(size) / double(videoBitRate + audio.bitRate) * 1000.0;
        SetUInt64Property(target, kKeyDuration, uint64_t(std::trunc(ms)));
    }
    IsVideo = true;
    MediaKindKnown = true;
    SetUInt32Property(target, kKeySampleRate, audio.sampleRate);
    SetUInt32Property(target, kKeyBitRate, audio.bitRate);
    return true;
}

bool MPEGParser::Write(IKxObject*, IKxResStream*) { return false; }
