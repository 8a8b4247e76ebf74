#pragma once
// Moving a Matroska Info element that has outgrown its room.
//
// The new Info goes into a run of Voids elsewhere in its Segment that is
// large enough (with no seek head in the Segment, also the Voids around the
// old Info: readers meet it by walking), or else after the Segment's last
// element at the end of the file, the Segment's size growing with it. Every
// seek head that lists Info is pointed at the new place (an entry grows
// into the Voids after its seek head, or over the old Info right after it,
// when the new position needs a wider field); where no seek head lists
// Info, the first one that has room gets an entry. Clusters, cues and every
// other element stay where they are.
//
// The steps are ordered so that a write cut short between any two of them
// leaves a file every reader takes, with the old title or the new one: the
// new Info is written first (past the Segment's end, then the Segment's
// size is grown over it), then any Info an earlier cut-short write left
// behind becomes a Void, then the seek heads follow, and only then does the
// old Info, the first one a reader meets until then, become a Void. A step
// that fails puts back what the steps before it wrote, so that the file is
// as it was.

#include "KxMatroskaWalk.h"

#include <string>
#include <vector>

namespace Kx::Parsers {

// `info` is the first Info of `segment`, as the walk of `stream` met them;
// `data` is the new Info's data. False (the file as it was, *reason saying
// why) when there is no place the readers would find it, a seek head has
// no room for its new entry, the Segment's size field cannot hold the new
// size, or a write fails.
bool MoveMatroskaInfo(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment, const MkvElement& info,
                      const std::vector<uint8_t>& data, std::string* reason);

// Bytes written at an offset, or the bytes a write replaced there.
struct MkvPatch {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// What a write cut short between its steps can leave: seek heads that
// list Info elsewhere than at `info` (the first Info of `segment`, the one
// readers that walk the Segment take), and Infos after it. Points every
// seek head at `info` and turns the others into Voids, in that order;
// *replaced receives what was there, for UndoMatroskaPatches.
bool RepairMatroskaInfoEntries(IKxResStream* stream, uint64_t streamSize, const MkvElement& segment,
                               const MkvElement& info, std::vector<MkvPatch>* replaced, std::string* reason);

// Puts back what `replaced` lists, last first (best effort).
void UndoMatroskaPatches(IKxResStream* stream, const std::vector<MkvPatch>& replaced);

} // namespace Kx::Parsers
