// The Matroska title writer. The title lives in the Segment's Info element.
// A new Info is written in place, into the room the old one and the Void
// elements right around it take, and what room is left becomes a Void
// again: nothing after that room moves, so the positions the seek head and
// the cues hold stay right and the Segment's size never changes. When the
// new Info starts earlier than the old one (it grew into the Void before
// it), the seek head's entry for it is moved along. A title that finds no
// room is refused and the file is left as it is.
#include "KxAVReaders.h"
#include "KxMatroska.h"
#include "KxMatroskaWalk.h"
#include "KxSafeRewrite.h"
#include "KxString.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"

#include <optional>

using namespace Kx::Parsers;

namespace {

bool Refused(const std::string& reason)
{
    LogTagWriteFailure("MKAVParser::Write", reason);
    return false;
}

// Where the Info element stands and the room around it.
struct InfoLayout {
    MkvElement segment;
    std::optional<MkvElement> info;
    std::optional<MkvElement> seekHead; // the first one before Info
    uint64_t roomStart = 0;             // where the Voids right before Info begin
    uint64_t roomEnd = 0;               // where the Voids right after Info end
};

// The walk up to the Info element and the Voids after it.
bool FindInfo(MkvStreamWalk* walk, InfoLayout* out, std::string* reason)
{
    std::optional<uint64_t> voidRun;
    uint64_t runSegment = 0;
    const bool ok = walk->Run([&](const MkvElement& e) {
        if (walk->Segment().position != runSegment) {
            runSegment = walk->Segment().position;
            voidRun.reset(); // a run never crosses into another Segment
        }
        if (out->info) {
            // Voids right after Info, in the same Segment.
            if (e.id == kMkvVoid && !e.unknownSize && e.position == out->roomEnd
                && walk->Segment().position == out->segment.position) {
                out->roomEnd = e.End();
                return MkvVisit::Skip;
            }
            return MkvVisit::Stop;
        }
        if (e.id == kMkvInfo) {
            if (e.unknownSize || walk->EnteredUnknown()) {
                *reason = "the Info element cannot be placed (unknown sizes around it)";
                return MkvVisit::Fail;
            }
            out->segment = walk->Segment();
            out->info = e;
            out->roomStart = voidRun.value_or(e.position);
            out->roomEnd = e.End();
            if (out->seekHead && out->seekHead->position < out->segment.position)
                out->seekHead.reset(); // from an earlier Segment
            return MkvVisit::Skip;
        }
        if (e.id == kMkvVoid && !e.unknownSize) {
            if (!voidRun)
                voidRun = e.position;
        } else {
            voidRun.reset();
        }
        if (e.id == kMkvSeekHead && !e.unknownSize
            && (!out->seekHead || out->seekHead->position < walk->Segment().position))
            out->seekHead = e;
        return MkvVisit::Skip;
    });
    if (!ok && reason->empty())
        *reason = walk->Reason();
    return ok;
}

// The new Info element followed by a Void that fills `room` bytes exactly;
// false when it does not fit. A gap of one byte (too small for a Void) is
// taken into a longer size field.
bool PlaceInfo(const std::vector<uint8_t>& data, uint64_t room, std::vector<uint8_t>* out)
{
    const unsigned shortest = VintLengthFor(data.size());
    if (shortest == 0)
        return false;
    for (unsigned length = shortest; length <= kEbmlMaxSizeLength; ++length) {
        const uint64_t total = kEbmlMaxIdLength + length + data.size();
        if (total > room)
            return false;
        const uint64_t gap = room - total;
        if (gap == 1)
            continue;
        out->clear();
        AppendEbmlHeader(out, kMkvInfo, data.size(), length);
        out->insert(out->end(), data.begin(), data.end());
        const std::vector<uint8_t> filler = EbmlVoid(gap);
        out->insert(out->end(), filler.begin(), filler.end());
        return true;
    }
    return false;
}

// Points the seek head's entries for Info that hold `from` to `to` (both
// relative to the Segment's data), at the width each entry has; answers
// how many it moved, -1 when the data does not walk cleanly.
int MoveInfoEntry(std::vector<uint8_t>* seekHead, uint64_t from, uint64_t to)
{
    int moved = 0;
    uint8_t* data = seekHead->data();
    const size_t n = seekHead->size();
    size_t pos = 0;
    while (pos < n) {
        EbmlHeader seek;
        if (!ReadEbmlHeader(data + pos, n - pos, &seek) || seek.unknownSize || seek.size > n - pos - seek.Length())
            return -1;
        const size_t end = pos + seek.Length() + size_t(seek.size);
        if (seek.id == kMkvSeek) {
            bool isInfo = false;
            uint8_t* position = nullptr;
            size_t width = 0;
            for (size_t c = pos + seek.Length(); c < end;) {
                EbmlHeader child;
                if (!ReadEbmlHeader(data + c, end - c, &child) || child.unknownSize
                    || child.size > end - c - child.Length())
                    return -1;
                uint8_t* body = data + c + child.Length();
                if (child.id == kMkvSeekId)
                    isInfo = ReadEbmlUInt(body, size_t(child.size)) == kMkvInfo;
                else if (child.id == kMkvSeekPosition) {
                    position = body;
                    width = size_t(child.size);
                }
                c += child.Length() + size_t(child.size);
            }
            if (isInfo && position && width >= 1 && width <= 8 && ReadEbmlUInt(position, width) == from
                && (width == 8 || to < (uint64_t(1) << (8 * width)))) {
                for (size_t i = 0; i < width; ++i)
                    position[width - 1 - i] = uint8_t(to >> (8 * i));
                ++moved;
            }
        }
        pos = end;
    }
    RefreshEbmlCrc(seekHead);
    return moved;
}

} // namespace

bool MKAVParser::Write(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream)
        return Refused("no object or no stream");
    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)))
        return Refused("the stream's size cannot be read");

    MkvStreamWalk walk(stream, size);
    InfoLayout layout;
    std::string reason;
    if (!FindInfo(&walk, &layout, &reason))
        return Refused(reason);

    const KxTagChanges::Change change = KxTagChanges::Collect(object).Of(kKeyTitle);
    if (change == KxTagChanges::Change::None || !layout.info)
        return true; // nothing to change, or nowhere a title could go
    std::u16string title;
    if (change == KxTagChanges::Change::Set && !ReadTextValue(object, kKeyTitle, &title))
        title.clear(); // a value that is not text writes an empty title

    const MkvElement& info = *layout.info;
    std::vector<uint8_t> old;
    if (!walk.ReadData(info, &old))
        return Refused("the Info element cannot be read");
    std::vector<uint8_t> data;
    if (!RebuildInfo(old, change == KxTagChanges::Change::Set ? MkvTitleEdit::Set : MkvTitleEdit::Remove,
                     Kx::ToUtf8String(title), &data))
        return Refused("the Info element is damaged");
    if (data == old)
        return true;

    // In place first; else from the start of the Void before it.
    uint64_t start = info.position;
    std::vector<uint8_t> placed;
    if (!PlaceInfo(data, layout.roomEnd - start, &placed)) {
        start = layout.roomStart;
        if (start == info.position || !PlaceInfo(data, layout.roomEnd - start, &placed))
            return Refused("no room for the new title: " + std::to_string(kEbmlMaxIdLength + VintLengthFor(data.size()) + data.size())
                           + " bytes wanted beside the Info element, " + std::to_string(layout.roomEnd - layout.roomStart)
                           + " there");
    }

    // The run that changes: the new room, and the seek head before it when
    // Info moved. A reader that finds Info through the seek head must find
    // it where it now is; an Info the seek head does not list is not moved
    // (a seek head further on might list it).
    uint64_t patchStart = start;
    std::vector<uint8_t> bytes;
    if (start != info.position) {
        if (!layout.seekHead || layout.seekHead->End() > start)
            return Refused("no room for the new title in place, and no seek head before it to follow a move");
        const MkvElement& head = *layout.seekHead;
        std::vector<uint8_t> entries;
        std::vector<uint8_t> between;
        if (!walk.ReadData(head, &entries) || !walk.ReadBytes(head.End(), start - head.End(), &between))
            return Refused("the seek head cannot be read");
        const uint64_t base = layout.segment.DataStart();
        const int moved = MoveInfoEntry(&entries, info.position - base, start - base);
        if (moved < 0)
            return Refused("the seek head is damaged");
        if (moved == 0)
            return Refused("no room for the new title in place, and the seek head does not list the Info element");
        std::vector<uint8_t> headBytes;
        if (!walk.ReadBytes(head.position, head.headerLength, &headBytes))
            return Refused("the seek head cannot be read");
        patchStart = head.position;
        bytes = std::move(headBytes);
        bytes.insert(bytes.end(), entries.begin(), entries.end());
        bytes.insert(bytes.end(), between.begin(), between.end());
    }
    bytes.insert(bytes.end(), placed.begin(), placed.end());

    std::vector<uint8_t> original;
    if (!walk.ReadBytes(patchStart, bytes.size(), &original))
        return Refused("the bytes to replace cannot be read");
    KxSafeRewrite rewrite(stream);
    if (Kx::Failed(rewrite.Patch(patchStart, bytes, original)))
        return Refused(rewrite.Reason());
    return true;
}
