// The AVI reader: picture size from the main header, and frame rate,
// duration, audio rates and an estimated video bit rate from the stream
// headers of the header list. Only the header list is read.
#include "KxAVReaders.h"
#include "KxRiffChunks.h"
#include "KxTagCommon.h"
#include "KxVideoKeys.h"

#include <cmath>

using namespace Kx::Parsers;

namespace {

// The header list holds a few headers and at most a stream index of a few
// kilobytes per stream; a larger one is read this far.
constexpr uint32_t kMaxHeaderList = 1u << 20;

// The chunks of a list body held in memory, each checked against the body.
// Calls f(id, data, size) for each; a chunk that runs past the end is
// handed out cut to what is there and ends the walk.
template <class F>
void ForEachChunk(const uint8_t* body, size_t length, F&& f)
{
    size_t pos = 0;
    for (uint32_t count = 0; length - pos >= 8 && count < kMaxRiffChunks; ++count) {
        const uint8_t* id = body + pos;
        const uint64_t size = U32LE(body + pos + 4);
        const uint64_t left = length - pos - 8;
        f(id, body + pos + 8, size_t(std::min(size, left)));
        if (size >= left)
            break;
        pos += 8 + size_t(size) + (size & 1);
        if (pos > length)
            break;
    }
}

struct StreamInfo {
    bool haveVideo = false, haveAudio = false;
    uint32_t frameRate = 0;
    uint64_t durationMs = 0;
    uint32_t sampleRate = 0, audioBitRate = 0;
    uint32_t width = 0, height = 0;
    bool haveMain = false;
};

// One "strl" list: the stream header and, for audio, its format.
void ReadStreamList(const uint8_t* body, size_t length, StreamInfo* info)
{
    const uint8_t* strh = nullptr;
    size_t strhSize = 0;
    const uint8_t* strf = nullptr;
    size_t strfSize = 0;
    ForEachChunk(body, length, [&](const uint8_t* id, const uint8_t* data, size_t size) {
        if (!strh && IsFourCC(id, "strh")) {
            strh = data;
            strhSize = size;
        } else if (!strf && IsFourCC(id, "strf")) {
            strf = data;
            strfSize = size;
        }
    });
    if (!strh || strhSize < 36)
        return;
    if (IsFourCC(strh, "vids") && !info->haveVideo) {
        const uint32_t scale = U32LE(strh + 20), rate = U32LE(strh + 24), frames = U32LE(strh + 32);
        if (scale == 0 || rate == 0)
            return;
        info->haveVideo = true;
        info->frameRate = rate / scale;
        // The exact length (frames x scale / rate seconds), not one of the
        // whole frame rate: 29.97 frames per second counts as 29.97.
        info->durationMs = uint64_t((unsigned __int128)frames * scale * 1000 / rate);
    } else if (IsFourCC(strh, "auds") && !info->haveAudio && strf && strfSize >= 12) {
        info->haveAudio = true;
        info->sampleRate = U32LE(strf + 4);
        info->audioBitRate = uint32_t(std::min<uint64_t>(uint64_t(U32LE(strf + 8)) * 8, UINT32_MAX));
    }
}

} // namespace

bool AVIParser::Parse(IKxResStream* stream)
{
    uint64_t size = 0;
    std::vector<uint8_t> header;
    if (!stream || Kx::Failed(stream->GetSize(&size)) || !ReadAt(stream, 0, 12, &header) || header.size() < 12
        || !IsFourCC(header.data(), "RIFF") || !IsFourCC(header.data() + 8, "AVI "))
        return false;

    // The header list: the first LIST hdrl of the file.
    std::vector<uint8_t> list;
    KxRiffWalk walk(stream, 12, size);
    RiffChunk c;
    bool found = false;
    while (!found && walk.Next(&c)) {
        if (!IsFourCC(c.id, "LIST") || c.size < 4)
            continue;
        if (!walk.ReadBody(c, kMaxHeaderList, &list))
            return false;
        found = list.size() >= 4 && IsFourCC(list.data(), "hdrl");
    }
    if (!found)
        return false;

    StreamInfo info;
    ForEachChunk(list.data() + 4, list.size() - 4, [&](const uint8_t* id, const uint8_t* data, size_t length) {
        if (IsFourCC(id, "avih") && length >= 40 && !info.haveMain) {
            info.haveMain = true;
            info.width = U32LE(data + 32);
            info.height = U32LE(data + 36);
        } else if (IsFourCC(id, "LIST") && length >= 4 && IsFourCC(data, "strl")) {
            ReadStreamList(data + 4, length - 4, &info);
        }
    });
    if (!info.haveMain)
        return false;

    IKxObject* target = Target();
    SetUInt32Property(target, kKeyMediaWidth, info.width);
    SetUInt32Property(target, kKeyMediaHeight, info.height);
    if (info.durationMs > 0) {
        // The bits of the whole file over its length, less the audio's.
        const double total = double(size - 8) * 8.0 / (double(info.durationMs) / 1000.0);
        const double video = std::max(0.0, std::trunc(total - double(info.audioBitRate)));
        SetUInt32Property(target, kKeyVideoBitRate, uint32_t(std::min(video, double(UINT32_MAX))));
        SetUInt64Property(target, kKeyDuration, info.durationMs);
    }
    SetUInt32Property(target, kKeyFrameRate, info.frameRate);
    SetUInt32Property(target, kKeySampleRate, info.sampleRate);
    SetUInt32Property(target, kKeyBitRate, info.audioBitRate);
    IsVideo = true;
    MediaKindKnown = true;
    return true;
}

bool AVIParser::Write(IKxObject*, IKxResStream*) { return false; }
