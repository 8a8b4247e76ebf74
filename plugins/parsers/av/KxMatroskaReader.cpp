// The Matroska reader: the walk of the file's top level and Segment, with
// the Info element (time scale, duration, title) and the Tracks element
// (picture size, frame rate, sample rate) read into memory and walked there.
#include "KxAVReaders.h"
#include "KxClampU32.h"
#include "KxMatroska.h"
#include "KxMatroskaWalk.h"
#include "KxParserIds.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace Kx::Parsers;
using Kx::PropKey;

namespace {

constexpr PropKey kKeyAverageBitRate{kSetCommon, 480};
constexpr PropKey kKeyObjectName{Kx::kObjectCategory, 96};

// Master elements inside Info or Tracks nest no deeper than this.
constexpr unsigned kMaxDepth = 8;

// What the walk of one Info or Tracks element keeps between its elements.
struct ElementWalk {
    IKxObject* target;
    uint64_t streamSize;
    uint64_t* timecodeScale;

    // The TrackEntry being read.
    bool trackIsVideo = false;
    bool trackHasFrameRate = false;
    uint64_t trackDefaultDuration = 0;

    void StartTrack()
    {
        trackIsVideo = false;
        trackHasFrameRate = false;
        trackDefaultDuration = 0;
    }
    // A video track without a frame rate of its own gives one from the
    // duration of its frames (nanoseconds).
    void EndTrack()
    {
        if (trackIsVideo && !trackHasFrameRate && trackDefaultDuration != 0)
            SetUInt32Property(target, kKeyFrameRate, ClampU32(uint64_t(1000000000) / trackDefaultDuration));
        StartTrack();
    }

    void Leaf(uint32_t id, const uint8_t* p, size_t n)
    {
        switch (id) {
        case kMkvTimecodeScale:
            if (const uint64_t scale = ReadEbmlUInt(p, n))
                *timecodeScale = scale; // 0 is no scale at all: the default stays
            break;
        case kMkvDuration: {
            const double ms = double(ReadEbmlFloat(p, n)) * double(*timecodeScale) / 1e6;
            const uint64_t whole = ms > 0 && ms < 18446744073709549568.0 ? uint64_t(ms) : 0;
            SetUInt64Property(target, kKeyDuration, whole);
            // Bits per second, as the other readers give it.
            if (whole != 0)
                SetUInt32Property(target, kKeyAverageBitRate, ClampU32(double(streamSize) * 8000.0 / double(whole)));
            break;
        }
        case kMkvTitle: {
            size_t length = 0;
            while (length < n && p[length] != 0) // the data may be padded with zeros
                ++length;
            SetTextProperty(target, kKeyTitle,
                            Kx::FromUtf8String(std::string_view(reinterpret_cast<const char*>(p), length)));
            break;
        }
        case kMkvPixelWidth:
            SetUInt32Property(target, kKeyMediaWidth, ClampU32(ReadEbmlUInt(p, n)));
            break;
        case kMkvPixelHeight:
            SetUInt32Property(target, kKeyMediaHeight, ClampU32(ReadEbmlUInt(p, n)));
            break;
        case kMkvFrameRate:
            trackHasFrameRate = true;
            SetUInt32Property(target, kKeyFrameRate, ClampU32(double(ReadEbmlFloat(p, n))));
            break;
        case kMkvSamplingFrequency:
            SetUInt32Property(target, kKeySampleRate, ClampU32(double(ReadEbmlFloat(p, n))));
            break;
        case kMkvTrackType:
            if (ReadEbmlUInt(p, n) == 1)
                trackIsVideo = true;
            break;
        case kMkvDefaultDuration:
            trackDefaultDuration = ReadEbmlUInt(p, n);
            break;
        default:
            break;
        }
    }
};

} // namespace

namespace Kx::Parsers {

void ParseMatroskaElements(IKxObject* target, uint64_t streamSize, uint64_t* timecodeScale, const uint8_t* data,
                           size_t n)
{
    ElementWalk walk{target, streamSize, timecodeScale};
    struct Open {
        size_t end;
        uint32_t id;
    } open[kMaxDepth];
    unsigned depth = 0;
    size_t pos = 0;
    while (pos < n) {
        while (depth > 0 && open[depth - 1].end <= pos) {
            if (open[--depth].id == kMkvTrackEntry)
                walk.EndTrack();
        }
        const size_t limit = depth > 0 ? open[depth - 1].end : n;
        EbmlHeader h;
        if (!ReadEbmlHeader(data + pos, limit - pos, &h))
            break;
        const size_t start = pos + h.Length();
        // An unknown size runs to the end of what holds the element.
        const uint64_t size = h.unknownSize ? limit - start : h.size;
        if (size > limit - start)
            break; // past its parent: the rest cannot be trusted
        if (h.id == kMkvTrackEntry || h.id == kMkvVideo || h.id == kMkvAudio) {
            if (depth == kMaxDepth)
                break;
            if (h.id == kMkvTrackEntry)
                walk.StartTrack();
            else if (h.id == kMkvVideo)
                walk.trackIsVideo = true;
            open[depth++] = {start + size_t(size), h.id};
            pos = start;
            continue;
        }
        walk.Leaf(h.id, data + start, size_t(size));
        pos = start + size_t(size);
    }
    while (depth > 0)
        if (open[--depth].id == kMkvTrackEntry)
            walk.EndTrack();
}

} // namespace Kx::Parsers

bool MKAVParser::Parse(IKxResStream* stream)
{
    if (!stream)
        return false;
    uint64_t timecodeScale = 1000000;
    uint64_t streamSize = 0;
    if (Kx::Failed(stream->GetSize(&streamSize)))
        return false;
    MkvStreamWalk walk(stream, streamSize);
    IKxObject* target = Target();
    // The first Info of a Segment is its Info, as other readers take it; a
    // second one is what a title write cut short left behind.
    std::optional<uint64_t> infoRead; // in the Segment at this position
    const bool complete = walk.Run([&](const MkvElement& e) {
        if (e.id != kMkvInfo && e.id != kMkvTracks)
            return MkvVisit::Skip;
        if (e.size == 0)
            return MkvVisit::Skip;
        if (e.id == kMkvInfo) {
            if (infoRead == walk.Segment().position)
                return MkvVisit::Skip;
            infoRead = walk.Segment().position;
        }
        std::vector<uint8_t> data;
        if (!walk.ReadData(e, &data))
            return MkvVisit::Fail;
        ParseMatroskaElements(target, streamSize, &timecodeScale, data.data(), data.size());
        return MkvVisit::Skip;
    });
    if (!complete)
        return false;
    if (target) {
        CKxPtr<IKxVariant> title;
        if (Kx::Failed(target->GetProperty(kKeyTitle, title.ResetForOutput()))) {
            CKxPtr<IKxVariant> name;
            if (Kx::Succeeded(target->GetProperty(kKeyObjectName, name.ResetForOutput())) && name)
                Kx::CheckResult(target->SetProperty(kKeyTitle, name));
        }
    }
    return true;
}
