// The header-by-header walk of a Matroska stream.
#include "KxMatroskaWalk.h"

#include "KxMatroska.h"
#include "KxTagCommon.h"

namespace Kx::Parsers {

namespace {

// Past this many elements a stream is not walked further (each costs a
// seek and a small read).
constexpr uint64_t kMaxElements = 1u << 22;

} // namespace

bool MkvStreamWalk::Fail(std::string reason)
{
    m_reason = std::move(reason);
    return false;
}

bool MkvStreamWalk::ReadBytes(uint64_t position, uint64_t count, std::vector<uint8_t>* out)
{
    if (count > kMkvMaxElementRead || position > m_streamSize || count > m_streamSize - position)
        return false;
    return ReadAt(m_stream, position, uint32_t(count), out) && out->size() == count;
}

bool MkvStreamWalk::ReadData(const MkvElement& element, std::vector<uint8_t>* out)
{
    if (element.unknownSize)
        return false;
    return ReadBytes(element.DataStart(), element.size, out);
}

bool MkvStreamWalk::HeaderAt(uint64_t position, uint64_t limit, MkvElement* out, bool* cut)
{
    if (cut)
        *cut = false;
    std::vector<uint8_t> head;
    const uint64_t want = std::min<uint64_t>(kEbmlMaxIdLength + kEbmlMaxSizeLength, limit - position);
    if (!ReadAt(m_stream, position, uint32_t(want), &head))
        return Fail("a read failed");
    EbmlHeader h;
    const bool parsed = ReadEbmlHeader(head.data(), head.size(), &h);
    if (!parsed && cut && want < kEbmlMaxIdLength + kEbmlMaxSizeLength) {
        *cut = true; // the stream ends inside this header
        return true;
    }
    if (!parsed)
        return Fail("a damaged element header at " + std::to_string(position));
    out->id = h.id;
    out->position = position;
    out->headerLength = unsigned(h.Length());
    out->sizeLength = h.sizeLength;
    out->unknownSize = h.unknownSize;
    const uint64_t room = limit - position - h.Length();
    if (h.unknownSize)
        out->size = room;
    else if (h.size > room && cut) {
        *cut = true;
        out->size = room;
    } else if (h.size > room)
        return Fail("an element at " + std::to_string(position) + " runs past what holds it");
    else
        out->size = h.size;
    return true;
}

bool MkvStreamWalk::Run(const std::function<MkvVisit(const MkvElement&)>& visit)
{
    m_reason.clear();
    m_enteredUnknown = false;
    m_cutAt = 0;
    std::vector<uint8_t> magic;
    if (!m_stream || !ReadAt(m_stream, 0, 4, &magic))
        return Fail("the stream cannot be read");
    if (magic.size() != 4 || U32BE(magic.data()) != kEbmlMagic)
        return Fail("not an EBML stream");
    uint64_t count = 0;
    uint64_t pos = 0;
    bool walkedSegment = false;
    while (pos < m_streamSize) {
        MkvElement top;
        if (++count > kMaxElements)
            return Fail("too many elements");
        bool segmentCut = false;
        if (!HeaderAt(pos, m_streamSize, &top, &segmentCut))
            return false;
        // After a Segment, an element the stream ends inside is one whose
        // write was cut short (an Info being added at the end): the
        // Segment before it stands whole.
        if (segmentCut && top.id != kMkvSegment && walkedSegment) {
            m_cutAt = pos;
            return true;
        }
        if (segmentCut && top.id != kMkvSegment)
            return Fail("an element at " + std::to_string(pos) + " runs past the end of the stream");
        if (top.id != kMkvSegment) {
            if (top.unknownSize)
                return Fail("an element of unknown size outside a Segment");
            pos = top.End();
            continue;
        }
        m_segment = top;
        m_enteredUnknown = false;
        walkedSegment = true;
        const uint64_t end = top.End();
        // Only a Segment that reaches the end of the stream can have been cut there.
        const bool openEnded = (segmentCut || top.unknownSize) && end == m_streamSize;
        pos = top.DataStart();
        while (pos < end) {
            MkvElement e;
            if (++count > kMaxElements)
                return Fail("too many elements");
            bool cut = false;
            if (!HeaderAt(pos, end, &e, openEnded ? &cut : nullptr))
                return false;
            if (cut) {
                m_cutAt = pos;
                return true; // the stream was cut inside this element
            }
            switch (visit(e)) {
            case MkvVisit::Stop:
                return true;
            case MkvVisit::Fail:
                return Fail(m_reason.empty() ? "the element at " + std::to_string(pos) + " cannot be used" : m_reason);
            case MkvVisit::Skip:
                break;
            }
            if (e.unknownSize) {
                m_enteredUnknown = true;
                pos = e.DataStart(); // its children follow in the same walk
            } else {
                pos = e.End();
            }
        }
    }
    return true;
}

} // namespace Kx::Parsers
