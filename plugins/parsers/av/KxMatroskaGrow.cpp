// Moving an Info element that outgrew its room: into a large-enough run of
// Voids in its Segment or to the Segment's end, with the seek heads
// following it and the old Info turned into a Void last.
#include "KxMatroskaGrow.h"

#include "KxMatroska.h"
#include "KxSafeRewrite.h"
#include "KxTagCommon.h"

#include <algorithm>
#include <optional>

namespace Kx::Parsers {

namespace {

constexpr uint32_t kFlushTimeoutMs = 10000;

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t Length() const { return end - start; }
};

struct SeekHeadAt {
    MkvElement element;
    bool atSegmentLevel = false; // no element of unknown size was entered before it
};

// What the walk of the Info's Segment found.
struct SegmentMap {
    std::vector<MkvElement> infos; // the first is the one being moved; others are left-overs
    bool infoOfUnknownSize = false;
    std::vector<SeekHeadAt> seekHeads;
    std::vector<ByteRange> voidRuns; // runs of Voids at the Segment's own level
    std::optional<uint64_t> firstCluster;
    uint64_t lastEnd = 0; // where the last whole element ends
    uint64_t cutAt = 0;   // where an element the stream ends inside starts (0: none)
};

bool MapSegment(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment, SegmentMap* map,
                std::string* reason)
{
    MkvStreamWalk walk(stream, streamSize);
    bool inSegment = false;
    bool voidRunOpen = false;
    const bool ok = walk.Run([&](const MkvElement& e) {
        if (walk.Segment().position != segment.position)
            return inSegment ? MkvVisit::Stop : MkvVisit::Skip;
        inSegment = true;
        const bool atLevel = !walk.EnteredUnknown();
        map->lastEnd = std::max(map->lastEnd, e.unknownSize ? e.DataStart() : e.End());
        // A second Info is what a write cut short left: it goes, so its
        // place is room like a Void's.
        const bool leftOver = e.id == kMkvInfo && !map->infos.empty();
        if (e.id == kMkvInfo && !e.unknownSize)
            map->infos.push_back(e);
        if ((e.id == kMkvVoid || leftOver) && atLevel && !e.unknownSize) {
            if (voidRunOpen)
                map->voidRuns.back().end = e.End();
            else
                map->voidRuns.push_back({e.position, e.End()});
            voidRunOpen = true;
            return MkvVisit::Skip;
        }
        voidRunOpen = false;
        if (e.id == kMkvInfo) {
            if (e.unknownSize)
                map->infoOfUnknownSize = true;
        } else if (e.id == kMkvSeekHead && !e.unknownSize) {
            map->seekHeads.push_back({e, atLevel});
        } else if (e.id == kMkvCluster && !map->firstCluster) {
            map->firstCluster = e.position;
        }
        return MkvVisit::Skip;
    });
    if (!ok)
        *reason = walk.Reason();
    map->cutAt = walk.CutAt();
    return ok;
}

using Patch = MkvPatch;

// Turns an element into a Void of the same length: only its header is
// written, the data left as it is (readers skip a Void's data).
Patch VoidOver(const MkvElement& e)
{
    std::vector<uint8_t> v = EbmlVoid(e.End() - e.position);
    EbmlHeader h;
    if (ReadEbmlHeader(v.data(), v.size(), &h))
        v.resize(h.Length());
    return {e.position, std::move(v)};
}

// One way to move the Info: the writes, in the order they are made.
struct MovePlan {
    std::optional<Patch> append;      // the new Info past the stream's end
    std::vector<Patch> patches;       // the new Info (or the Segment's size), the seek heads, the Voids
    bool oldInfoTaken = false;        // a seek head grew over the old Info
};

// The writes, each undone when a later one fails.
class EditSteps {
public:
    explicit EditSteps(IKxResStream* stream) : m_stream(stream) {}

    // Writes `p` from its offset to the new end of the stream; what stood
    // from there on (the remains of a write cut short) is kept for Undo.
    bool Append(const Patch& p)
    {
        uint64_t size = 0;
        if (Failed(m_stream->GetSize(&size)) || size < p.offset)
            return Fail("the stream's size changed");
        if (!ReadBack(p.offset, size_t(size - p.offset), &m_cutRemains))
            return Fail("the end of the stream cannot be read");
        m_appendedAt = p.offset;
        const uint64_t end = p.offset + p.bytes.size();
        uint32_t n = uint32_t(p.bytes.size());
        if (Failed(m_stream->Seek(p.offset)) || Failed(m_stream->Write(&n, p.bytes.data())) || n != p.bytes.size())
            return Fail("writing the new Info at the end failed");
        if (size > end && Failed(m_stream->SetSize(end)))
            return Fail("cutting the stream after the new Info failed");
        if (Failed(m_stream->Flush(kFlushTimeoutMs)))
            return Fail("flushing the new Info failed");
        if (Failed(m_stream->GetSize(&size)) || size != end)
            return Fail("the stream did not end after the new Info");
        return true;
    }

    bool Write(const Patch& p)
    {
        std::vector<uint8_t> original;
        if (!ReadBack(p.offset, p.bytes.size(), &original))
            return Fail("the bytes to replace cannot be read");
        KxSafeRewrite rewrite(m_stream);
        if (Failed(rewrite.Patch(p.offset, p.bytes, original)))
            return Fail(rewrite.Reason());
        m_done.push_back({p.offset, std::move(original)});
        return true;
    }

    // Puts back what the steps wrote, last first.
    void Undo()
    {
        UndoMatroskaPatches(m_stream, m_done);
        m_done.clear();
        if (m_appendedAt) {
            uint32_t n = uint32_t(m_cutRemains.size());
            if (Succeeded(m_stream->SetSize(*m_appendedAt))
                && (n == 0 || (Succeeded(m_stream->Seek(*m_appendedAt)) && Succeeded(m_stream->Write(&n, m_cutRemains.data())))))
                Kx::IgnoreResult(m_stream->Flush(kFlushTimeoutMs)); // best effort, as above
            m_appendedAt.reset();
        }
    }

    const std::string& Reason() const { return m_reason; }
    // What the patches replaced (an append is not among them).
    std::vector<Patch> TakeDone() { return std::move(m_done); }

private:
    bool ReadBack(uint64_t offset, size_t count, std::vector<uint8_t>* out)
    {
        return ReadAt(m_stream, offset, uint32_t(count), out) && out->size() == count;
    }
    bool Fail(std::string reason)
    {
        m_reason = std::move(reason);
        return false;
    }

    IKxResStream* m_stream;
    std::vector<Patch> m_done; // what each patch replaced
    std::optional<uint64_t> m_appendedAt;
    std::vector<uint8_t> m_cutRemains;
    std::string m_reason;
};

struct MoveContext {
    MkvStreamWalk* walk;
    uint64_t streamSize;
    const MkvElement& segment;
    const SegmentMap& map;
    const std::vector<uint8_t>& data;
};

// The end of the run of Voids right after `head`, or its own end.
uint64_t RoomEnd(const SegmentMap& map, const SeekHeadAt& head)
{
    if (!head.atSegmentLevel)
        return head.element.End();
    for (const ByteRange& run : map.voidRuns)
        if (run.start == head.element.End())
            return run.end;
    return head.element.End();
}

// The seek heads pointed at an Info that starts at `infoAt`; `sharedRun`
// is the run the Info takes the end of: a seek head right before it is
// rewritten with a Void up to `infoAt`, so that the run's old Voids no
// longer cover the Info. With `mayTakeOldInfo`, a seek head that the old
// Info follows (Voids between) and that needs more room grows over it: one
// write then points readers at the new Info and turns the old one into a
// Void.
bool PlanSeekHeads(const MoveContext& c, uint64_t infoAt, const std::optional<ByteRange>& sharedRun,
                   bool mayTakeOldInfo, MovePlan* plan, std::string* reason)
{
    const MkvElement& oldInfo = c.map.infos.front();
    // Where the room of a seek head that ends at the old Info ends when it
    // takes the old Info too (0: it cannot).
    const auto pastOldInfo = [&](uint64_t roomEnd) -> uint64_t {
        if (!mayTakeOldInfo || roomEnd != oldInfo.position)
            return 0;
        for (const ByteRange& run : c.map.voidRuns)
            if (run.start == oldInfo.End() && (!sharedRun || run.start != sharedRun->start))
                return run.end;
        return oldInfo.End();
    };
    const uint64_t to = infoAt - c.segment.DataStart();
    struct Rebuilt {
        const SeekHeadAt* head;
        std::vector<uint8_t> old;
        std::vector<uint8_t> data;
        uint64_t roomEnd;
        bool clipped;
        uint64_t widerEnd; // past the old Info (0: none)
    };
    std::vector<Rebuilt> heads;
    int listing = 0;
    for (const SeekHeadAt& head : c.map.seekHeads) {
        Rebuilt r{&head, {}, {}, RoomEnd(c.map, head), false, 0};
        if (sharedRun && head.atSegmentLevel && head.element.End() == sharedRun->start) {
            r.roomEnd = infoAt;
            r.clipped = true;
        }
        if (head.atSegmentLevel && !r.clipped)
            r.widerEnd = pastOldInfo(r.roomEnd);
        if (!c.walk->ReadData(head.element, &r.old)) {
            *reason = "a seek head cannot be read";
            return false;
        }
        const int n = RepointInfoEntries(r.old, std::nullopt, to, false, &r.data);
        if (n < 0) {
            *reason = "a seek head is damaged";
            return false;
        }
        listing += n;
        heads.push_back(std::move(r));
    }
    const bool readersMeetIt = !c.map.firstCluster || infoAt < *c.map.firstCluster;
    if (listing == 0) {
        // The first seek head with room for an entry gets one.
        bool added = false;
        for (Rebuilt& r : heads) {
            std::vector<uint8_t> with;
            std::vector<uint8_t> placed;
            const uint64_t end = std::max(r.roomEnd, r.widerEnd);
            if (RepointInfoEntries(r.old, std::nullopt, to, true, &with) == 1
                && PlaceEbmlElement(kMkvSeekHead, with, end - r.head->element.position, false, &placed)) {
                r.data = std::move(with);
                added = true;
                break;
            }
        }
        if (!added && !readersMeetIt) {
            *reason = heads.empty() ? "there is no seek head to point readers at the moved Info"
                                    : "no seek head lists Info or has room for an entry";
            return false;
        }
    }
    for (const Rebuilt& r : heads) {
        if (r.data == r.old && !r.clipped)
            continue;
        Patch p{r.head->element.position, {}};
        if (!PlaceEbmlElement(kMkvSeekHead, r.data, r.roomEnd - p.offset, false, &p.bytes)) {
            if (r.widerEnd == 0 || plan->oldInfoTaken
                || !PlaceEbmlElement(kMkvSeekHead, r.data, r.widerEnd - p.offset, false, &p.bytes)) {
                *reason = "a seek head has no room for the wider position of the moved Info";
                return false;
            }
            plan->oldInfoTaken = true;
        }
        plan->patches.push_back(std::move(p));
    }
    return true;
}

// The left-over Infos become Voids (but for one in the run the new Info
// took) before the seek heads change: the old Info stays the first a
// reader meets until the last step.
void PlanLeftOvers(const SegmentMap& map, const std::optional<ByteRange>& taken, MovePlan* plan)
{
    for (size_t i = 1; i < map.infos.size(); ++i) {
        const MkvElement& info = map.infos[i];
        if (!taken || info.position < taken->start || info.position >= taken->end)
            plan->patches.push_back(VoidOver(info));
    }
}

// The left-over Infos turned into Voids, the seek heads, then the old Info
// turned into a Void (unless a seek head grew over it or the new Info took
// its place).
bool PlanPointersAndOldInfo(const MoveContext& c, uint64_t infoAt, const std::optional<ByteRange>& sharedRun,
                            MovePlan* plan, std::string* reason)
{
    PlanLeftOvers(c.map, sharedRun, plan);
    if (!PlanSeekHeads(c, infoAt, sharedRun, true, plan, reason))
        return false;
    const MkvElement& old = c.map.infos.front();
    const bool inRun = sharedRun && old.position >= sharedRun->start && old.position < sharedRun->end;
    if (!plan->oldInfoTaken && !inRun)
        plan->patches.push_back(VoidOver(old));
    return true;
}

// The Info at the end of a run of Voids, the run's front a Void.
bool PlanIntoRun(const MoveContext& c, const ByteRange& run, MovePlan* plan, std::string* reason)
{
    std::vector<uint8_t> placed;
    uint64_t at = 0;
    if (!PlaceEbmlElement(kMkvInfo, c.data, run.Length(), true, &placed, &at))
        return false;
    const uint64_t infoAt = run.start + at;
    // A seek head that grows into this run writes its front; the Info is
    // written alone first, inside what the Void still covers.
    const bool shared = std::any_of(c.map.seekHeads.begin(), c.map.seekHeads.end(), [&](const SeekHeadAt& h) {
        return h.atSegmentLevel && h.element.End() == run.start;
    });
    if (shared)
        plan->patches.push_back({infoAt, std::vector<uint8_t>(placed.begin() + std::ptrdiff_t(at), placed.end())});
    else
        plan->patches.push_back({run.start, std::move(placed)});
    return PlanPointersAndOldInfo(c, infoAt, run, plan, reason);
}

// The Info after the Segment's last element, the Segment's size grown.
bool PlanAppend(const MoveContext& c, uint64_t at, MovePlan* plan, std::string* reason)
{
    Patch info{at, {}};
    AppendEbmlHeader(&info.bytes, kMkvInfo, c.data.size());
    info.bytes.insert(info.bytes.end(), c.data.begin(), c.data.end());
    plan->append = info;
    if (!c.segment.unknownSize) {
        uint8_t field[kEbmlMaxSizeLength] = {};
        if (!EncodeVint(c.segment.size + info.bytes.size(), c.segment.sizeLength, field)) {
            *reason = "the Segment's size field cannot hold the grown size";
            return false;
        }
        plan->patches.push_back({c.segment.DataStart() - c.segment.sizeLength,
                                 std::vector<uint8_t>(field, field + c.segment.sizeLength)});
    }
    return PlanPointersAndOldInfo(c, at, std::nullopt, plan, reason);
}

// Whether the bytes from `at` to the end of the stream are what an Info
// added at the end by a write cut short left: an Info element that reaches
// the end of the stream or runs past it, or a header the stream ends
// inside. Anything else the stream ends inside (a cluster of a recording
// cut short) is kept.
bool LeftByACutWrite(const MoveContext& c, uint64_t at)
{
    std::vector<uint8_t> head;
    EbmlHeader h;
    const uint64_t n = std::min<uint64_t>(kEbmlMaxIdLength + kEbmlMaxSizeLength, c.streamSize - at);
    if (!c.walk->ReadBytes(at, n, &head))
        return false;
    if (!ReadEbmlHeader(head.data(), head.size(), &h))
        return c.map.cutAt == at && n < kEbmlMaxIdLength + kEbmlMaxSizeLength;
    return h.id == kMkvInfo && !h.unknownSize && h.size >= c.streamSize - at - h.Length();
}

// Where an element can be added at the Segment's end: the Segment must
// end where the stream does, or where what a write cut short left starts
// (overwritten now); 0 when it cannot.
uint64_t AppendPoint(const MoveContext& c)
{
    if (c.segment.unknownSize)
        return c.map.lastEnd == c.streamSize || (c.map.cutAt == c.map.lastEnd && LeftByACutWrite(c, c.map.lastEnd))
                   ? c.map.lastEnd
                   : 0;
    std::vector<uint8_t> head;
    EbmlHeader h;
    if (!c.walk->ReadBytes(c.segment.position, c.segment.headerLength, &head)
        || !ReadEbmlHeader(head.data(), head.size(), &h) || h.size != c.segment.size)
        return 0; // the Segment itself was cut short
    const uint64_t end = c.segment.End();
    return end == c.streamSize || LeftByACutWrite(c, end) ? end : 0;
}

bool MapForMove(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment, const MkvElement& info,
                SegmentMap* map, std::string* reason)
{
    if (!MapSegment(stream, streamSize, segment, map, reason))
        return false;
    if (map->infoOfUnknownSize || map->infos.empty() || map->infos.front().position != info.position) {
        *reason = "the Segment's Info elements cannot be placed";
        return false;
    }
    return true;
}

bool Execute(IKxResStream* stream, const MovePlan& plan, std::string* reason, std::vector<MkvPatch>* replaced = nullptr)
{
    EditSteps steps(stream);
    bool ok = !plan.append || steps.Append(*plan.append);
    for (size_t i = 0; ok && i < plan.patches.size(); ++i)
        ok = steps.Write(plan.patches[i]);
    if (!ok) {
        *reason = steps.Reason();
        steps.Undo();
        return false;
    }
    if (replaced)
        *replaced = steps.TakeDone();
    return true;
}

} // namespace

void UndoMatroskaPatches(IKxResStream* stream, const std::vector<MkvPatch>& replaced)
{
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        std::vector<uint8_t> now;
        if (ReadAt(stream, it->offset, uint32_t(it->bytes.size()), &now) && now.size() == it->bytes.size())
            Kx::IgnoreResult(KxSafeRewrite(stream).Patch(it->offset, it->bytes, now)); // best effort: the
                                                                                     // failure is answered
    }
}

bool RepairMatroskaInfoEntries(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment,
                               const MkvElement& info, std::vector<MkvPatch>* replaced, std::string* reason)
{
    SegmentMap map;
    if (!MapForMove(stream, streamSize, segment, info, &map, reason))
        return false;
    MkvStreamWalk reads(stream, streamSize);
    const std::vector<uint8_t> none;
    const MoveContext c{&reads, streamSize, segment, map, none};
    MovePlan plan;
    if (!PlanSeekHeads(c, info.position, std::nullopt, false, &plan, reason))
        return false;
    for (size_t i = 1; i < map.infos.size(); ++i)
        plan.patches.push_back(VoidOver(map.infos[i]));
    return Execute(stream, plan, reason, replaced);
}

bool MoveMatroskaInfo(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment, const MkvElement& info,
                      const std::vector<uint8_t>& data, std::string* reason)
{
    SegmentMap map;
    if (!MapForMove(stream, streamSize, segment, info, &map, reason))
        return false;
    MkvStreamWalk reads(stream, streamSize);
    const MoveContext c{&reads, streamSize, segment, map, data};

    // A run of Voids first (the file keeps its length), then the end.
    // Without seek heads, readers meet the Info by walking the Segment, and
    // it may also take the Voids before it (nothing points at it to follow).
    MovePlan plan;
    std::string why;
    const auto into = [&](const ByteRange& run) {
        plan = {};
        return PlanIntoRun(c, run, &plan, &why);
    };
    bool planned = false;
    if (map.seekHeads.empty()) {
        ByteRange around{info.position, info.End()};
        for (const ByteRange& run : map.voidRuns) {
            if (run.end == info.position)
                around.start = run.start;
            if (run.start == info.End())
                around.end = run.end;
        }
        planned = into(around);
    }
    for (size_t i = 0; !planned && i < map.voidRuns.size(); ++i)
        planned = into(map.voidRuns[i]);
    if (!planned) {
        plan = {};
        const uint64_t at = AppendPoint(c);
        if (at == 0) {
            *reason = why.empty() ? "no room for the new Info: no Void is large enough, and the Segment does not end "
                                    "where the file does"
                                  : why;
            return false;
        }
        if (!PlanAppend(c, at, &plan, reason))
            return false;
    }

    return Execute(stream, plan, reason);
}

} // namespace Kx::Parsers
