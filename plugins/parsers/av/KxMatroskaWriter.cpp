// The Matroska title writer. The title lives in the Segment's Info element.
// A new Info is written in place, into the room the old one and the Void
// elements right around it take, and what room is left becomes a Void
// again: nothing after that room moves, so the positions the seek head and
// the cues hold stay right and the Segment's size never changes. When the
// new Info starts earlier than the old one (it grew into the Void before
// it), the seek head's entry for it is moved along in the same write. A
// title that finds no room there moves the Info further away
// (KxMatroskaGrow.h); when that is not possible either, the title is
// refused and the file is left as it is.
#include "KxAVReaders.h"
#include "KxMatroska.h"
#include "KxMatroskaGrow.h"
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

// Writes `bytes` over as many bytes at `offset`.
bool PatchRun(MkvStreamWalk* walk, IKxResStream* stream, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> original;
    if (!walk->ReadBytes(offset, bytes.size(), &original))
        return Refused("the bytes to replace cannot be read");
    KxSafeRewrite rewrite(stream);
    if (Failed(rewrite.Patch(offset, bytes, original)))
        return Refused(rewrite.Reason());
    return true;
}

// The most bytes between the seek head and the Info that the write below
// rewrites as they are (in files as muxers write them, a Void or nothing).
constexpr uint64_t kMaxBetween = 1u << 20;

// The new Info from the start of the Voids before the old one, with the
// seek head before it moved along, as one run of bytes from the seek head
// on (so that one write makes the change). 0 when it does not fit, the
// seek head is far or cannot follow (the Info then moves further away);
// *why is set only for a damaged or unreadable seek head.
uint64_t IntoVoidBefore(MkvStreamWalk* walk, const InfoLayout& layout, const std::vector<uint8_t>& data,
                        std::vector<uint8_t>* bytes, std::string* why)
{
    const MkvElement& info = *layout.info;
    const uint64_t start = layout.roomStart;
    std::vector<uint8_t> placed;
    if (start == info.position || !layout.seekHead || layout.seekHead->End() > start
        || start - layout.seekHead->End() > kMaxBetween
        || !PlaceEbmlElement(kMkvInfo, data, layout.roomEnd - start, false, &placed))
        return 0;
    // A reader that finds Info through the seek head must find it where it
    // now is; an Info the seek head does not list is not moved here (a seek
    // head further on might list it).
    const MkvElement& head = *layout.seekHead;
    std::vector<uint8_t> entries, moved, between, headBytes;
    if (!walk->ReadData(head, &entries) || !walk->ReadBytes(head.End(), start - head.End(), &between)
        || !walk->ReadBytes(head.position, head.headerLength, &headBytes)) {
        *why = "the seek head cannot be read";
        return 0;
    }
    const uint64_t base = layout.segment.DataStart();
    const int n = RepointInfoEntries(entries, info.position - base, start - base, false, &moved);
    if (n < 0) {
        *why = "the seek head is damaged";
        return 0;
    }
    if (n == 0 || moved.size() != entries.size())
        return 0;
    *bytes = std::move(headBytes);
    bytes->insert(bytes->end(), moved.begin(), moved.end());
    bytes->insert(bytes->end(), between.begin(), between.end());
    bytes->insert(bytes->end(), placed.begin(), placed.end());
    return head.position;
}

// Whether the seek head before Info lists Info somewhere else than where
// it is (a seek head that cannot be read says nothing here: an edit in
// place does not need it).
bool SeekHeadListsInfoElsewhere(MkvStreamWalk* walk, const InfoLayout& layout)
{
    std::vector<uint8_t> entries, repointed;
    if (!layout.seekHead || !walk->ReadData(*layout.seekHead, &entries))
        return false;
    const uint64_t at = layout.info->position - layout.segment.DataStart();
    // Entries for Info in all, against those that hold its position.
    return RepointInfoEntries(entries, std::nullopt, at, false, &repointed)
           > RepointInfoEntries(entries, at, at, false, &repointed);
}

// The title written from the Info `layout` found: in place, into the Void
// before it, or moved further away; false (the file as it was) when none
// of these can take it.
bool WriteTitle(IKxObject* object, IKxResStream* stream, uint64_t size, KxTagChanges::Change change,
                MkvStreamWalk* walkPtr, const InfoLayout& layout)
{
    MkvStreamWalk& walk = *walkPtr;
    std::string reason;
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

    // In place first; else from the start of the Void before it, the seek
    // head's entry following; else the Info moves further away.
    std::vector<uint8_t> placed;
    if (PlaceEbmlElement(kMkvInfo, data, layout.roomEnd - info.position, false, &placed))
        return PatchRun(&walk, stream, info.position, placed);
    std::string why;
    std::vector<uint8_t> bytes;
    const uint64_t patchStart = IntoVoidBefore(&walk, layout, data, &bytes, &why);
    if (patchStart != 0)
        return PatchRun(&walk, stream, patchStart, bytes);
    if (!why.empty())
        return Refused(why);
    if (!MoveMatroskaInfo(stream, size, layout.segment, info, data, &reason))
        return Refused("no room for the new title (" + std::to_string(data.size()) + " bytes of Info data): " + reason);
    return true;
}

} // namespace

std::vector<Kx::PropKey> Kx::Parsers::MatroskaUnwrittenTags(IKxObject* object)
{
    // What the writers of the other formats take.
    static const Kx::PropKey kTagKeys[] = {kKeyArtist,    kKeyAlbum,     kKeyAlbumArtist, kKeyYear,
                                       kKeyGenre,     kKeyComment,   kKeyComposer,    kKeyCopyright,
                                       kKeyDescription, kKeyUrl,     kKeyTrack,       kKeyLyrics};
    const KxTagChanges changes = KxTagChanges::Collect(object);
    std::vector<Kx::PropKey> left;
    for (const Kx::PropKey& key : kTagKeys)
        if (changes.Of(key) != KxTagChanges::Change::None)
            left.push_back(key);
    if (changes.OfCover() != KxTagChanges::Change::None)
        left.push_back(CoverChangeKey());
    return left;
}

namespace {

// The title written into `stream` itself, in the steps above.
bool WriteInto(IKxObject* object, IKxResStream* stream)
{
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
    // A move cut short may have left the seek head pointing at another
    // Info than the one readers that walk the file take: set that right
    // first, then look again. A title refused after that puts the seek
    // head back too, so that a refusal leaves the file as it was.
    std::vector<MkvPatch> repaired;
    if (SeekHeadListsInfoElsewhere(&walk, layout)) {
        if (!RepairMatroskaInfoEntries(stream, size, layout.segment, *layout.info, &repaired, &reason))
            return Refused("the seek head lists another Info, and cannot be set right: " + reason);
        layout = {};
        if (!FindInfo(&walk, &layout, &reason) || !layout.info) {
            UndoMatroskaPatches(stream, repaired);
            return Refused(reason);
        }
    }
    if (WriteTitle(object, stream, size, change, &walk, layout))
        return true;
    UndoMatroskaPatches(stream, repaired);
    return false;
}

} // namespace

bool MKAVParser::Write(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream)
        return Refused("no object or no stream");
    // Readers that walk a file and readers that follow its seek head would
    // take a file stopped between two of the steps above differently.
    return KxSafeRewrite(stream).InOneStep("MKAVParser::Write", [&](IKxResStream* s) { return WriteInto(object, s); });
}
