#pragma once
// The walk of a Matroska stream that the reader and the title writer share:
// the top level (the EBML header, then one or more Segments) is read
// header by header, each Segment is entered, and every element inside it
// is handed to a visitor, which says whether to skip it, stop or fail.
// Elements are never read whole here: a visitor reads the few it wants.
//
// Every size is checked against what holds the element. A Segment that
// runs past the end of the stream (a file cut short, as a download that
// stopped) is walked up to that end, and in it, or in a Segment of unknown
// size, an element that runs past the end of the stream ends the walk
// there: what came before is still read; so does an element after a
// Segment that the stream ends inside (an Info whose addition at the end
// was cut short). An unknown size is
// taken for a Segment (it runs to the end of the stream) and for elements
// inside one (they are entered, their children coming next in the same
// walk); anywhere else it is refused, as is an ID or size field without a
// valid length.

#include "KxObjectItf.h"
#include "KxResStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kx::Parsers {

struct MkvElement {
    uint32_t id = 0;
    uint64_t position = 0; // of its ID
    unsigned headerLength = 0;
    unsigned sizeLength = 0;
    uint64_t size = 0; // for an unknown size: to the end of what holds it
    bool unknownSize = false;
    uint64_t DataStart() const { return position + headerLength; }
    uint64_t End() const { return DataStart() + size; }
};

enum class MkvVisit { Skip, Stop, Fail };

// The largest element a visitor reads whole.
inline constexpr uint64_t kMkvMaxElementRead = 16u << 20;

class MkvStreamWalk {
public:
    MkvStreamWalk(IKxResStream* stream, uint64_t streamSize) : m_stream(stream), m_streamSize(streamSize) {}

    // True when the walk reached the end of the stream or a visitor stopped
    // it; false when the stream does not begin with the EBML header ID, a
    // header is damaged or runs past its parent, a read fails, a visitor
    // fails, or the element count passes a cap (Reason() says which).
    bool Run(const std::function<MkvVisit(const MkvElement&)>& visit);

    // An element's data, when its size is known and at most kMkvMaxElementRead.
    bool ReadData(const MkvElement& element, std::vector<uint8_t>* out);
    bool ReadBytes(uint64_t position, uint64_t count, std::vector<uint8_t>* out);

    // The Segment being walked, and whether an element of unknown size was
    // entered in it before the current one.
    const MkvElement& Segment() const { return m_segment; }
    bool EnteredUnknown() const { return m_enteredUnknown; }
    // Where the element starts that the stream ends inside, when the walk
    // ended there (0 otherwise).
    uint64_t CutAt() const { return m_cutAt; }
    const std::string& Reason() const { return m_reason; }

private:
    // With `cut`, a size past `limit` is cut to it and *cut set instead
    // of failing.
    bool HeaderAt(uint64_t position, uint64_t limit, MkvElement* out, bool* cut = nullptr);
    bool Fail(std::string reason);

    IKxResStream* m_stream;
    uint64_t m_streamSize;
    MkvElement m_segment;
    bool m_enteredUnknown = false;
    uint64_t m_cutAt = 0;
    std::string m_reason;
};

// Sets the properties one Info or Tracks element's data gives; the time
// scale carries from an Info to the Duration after it.
void ParseMatroskaElements(IKxObject* target, uint64_t streamSize, uint64_t* timecodeScale, const uint8_t* data,
                           size_t n);

} // namespace Kx::Parsers
