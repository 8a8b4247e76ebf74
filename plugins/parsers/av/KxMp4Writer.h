#pragma once
// The tag rebuild behind MPG4Parser::Write, apart from objects and streams.
//
// The movie atom is parsed into a tree of the atoms the writer touches
// (moov > udta > meta > ilst for the tags; moov > trak > mdia > minf > stbl
// for the chunk-offset tables); every other atom is kept byte for byte.
// Sizes are recomputed from the tree when it is written out, so no size
// field is patched by hand.
//
// Where the new movie atom goes (Mp4PlanWrite):
//   InPlace   it fits the old movie atom's room together with the "free" or
//             "skip" atoms right after it (and a later movie atom an
//             interrupted append left); the rest becomes a "free" atom.
//             Nothing else in the file moves.
//   Append    the movie atom is the file's last real atom: the new one is
//             added at the end and the old one is then turned into "free".
//             Until that 4-byte change the file still reads with the old
//             movie atom (a reader takes the first one).
//   Rewrite   anything else: the whole file goes through a new file, and
//             every chunk offset that points past the old movie atom moves
//             by the change in its size (32-bit "stco" and 64-bit "co64").

#include "KxMp4Atoms.h"
#include "KxObjectItf.h"
#include "KxSafeRewrite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Parsers {

using Mp4Bytes = std::vector<uint8_t>;

// One tag to set or remove. `name` is the atom type ("\xA9gen" stands for
// the genre, written as "gnre" or "\xA9gen"); numbers travel as decimal text.
struct Mp4TagEdit {
    uint32_t name = 0;
    Mp4Bytes value;
    bool remove = false;
};

// A tag atom with one data atom: "trkn" 32 bytes (number, then 4 zero
// bytes), "disk" 30 (number, then 2 zero bytes), "rtng" 26 (a 2-byte
// number), others the value's length + 24. The 4-byte number of "trkn" and
// "disk" holds the track or disc in its low 16 bits. The type word is 0 for
// the three numbers, 13 or 14 for a JPEG or PNG "covr", 1 otherwise.
Mp4Bytes BuildTagAtom(uint32_t name, const Mp4Bytes& value);
// A "udta" holding a full "meta" (handler "mdirappl") and an "ilst" with one
// tag atom per edit that sets a value.
Mp4Bytes BuildUdtaAtom(const std::vector<Mp4TagEdit>& edits);
// The type word of a picture's data atom: 13 JPEG, 14 PNG, 27 BMP, 0 unknown.
uint32_t CoverDataType(const Mp4Bytes& picture);

// An atom of the tree: a container with its children, or a leaf with its body.
struct Mp4Node {
    uint32_t type = 0;
    bool wide = false;  // written with a 64-bit size
    bool container = false;
    Mp4Bytes lead;      // a container's bytes before its children (meta's version and flags)
    Mp4Bytes body;      // a leaf's body
    Mp4Bytes tail;      // a container's bytes after its last child (a QuickTime terminator)
    std::vector<Mp4Node> kids;

    uint64_t Size() const;
    void AppendTo(Mp4Bytes* out) const;
};

// Parses a whole movie atom (header included); false with `reason` when an
// atom on the writer's paths is malformed.
bool ParseMoovTree(const uint8_t* data, size_t size, Mp4Node* out, std::string* reason);

// Applies the edits to the tree's tag list, adding udta, meta and ilst
// where they are missing (only when an edit sets a value).
void ApplyTagEdits(Mp4Node* moov, const std::vector<Mp4TagEdit>& edits);

// Adds `delta` to every chunk offset at or past `from` in the tree's "stco"
// and "co64" tables; false with `reason` when a table is malformed or an
// offset would leave its field's range (nothing is changed then).
bool ShiftChunkOffsets(Mp4Node* moov, uint64_t from, int64_t delta, std::string* reason);

// A top-level atom of the file.
struct Mp4TopAtom {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Walks the top-level atoms from headers read through `readHeader` (up to 16
// bytes at an offset; fewer at the end). False with `reason` when the file
// does not start with an accepted file type, has a malformed or cut-short
// atom, or no movie atom. `moovIndex` is the movie atom's place in `out`.
template <typename ReadHeader>
bool WalkTopLevel(uint64_t fileSize, ReadHeader readHeader, std::vector<Mp4TopAtom>* out, size_t* moovIndex,
                  std::string* reason);

// The same walk over a file held in memory.
bool WalkTopLevelBytes(const uint8_t* data, size_t size, std::vector<Mp4TopAtom>* out, size_t* moovIndex,
                       std::string* reason);

struct Mp4WritePlan {
    enum class Kind { Refused, Unchanged, InPlace, Append, Rewrite };
    Kind kind = Kind::Refused;
    std::string reason;
    Mp4Bytes moov;          // the new movie atom (its chunk offsets already moved for Rewrite)
    uint64_t offset = 0;    // InPlace: where `patch` goes; Append: the old file size
    Mp4Bytes patch;         // InPlace: the new movie atom and the header of the free atom after it
    Mp4Bytes retire;        // Append: the new first bytes of the old movie atom (a free atom of its size)
    uint64_t oldMoovOffset = 0;
    uint64_t oldMoovSize = 0;
};

// Plans the write of the movie atom at `atoms[moovIndex]`, whose bytes are
// `oldMoov`, with the edits.
Mp4WritePlan Mp4PlanWrite(const std::vector<Mp4TopAtom>& atoms, size_t moovIndex, const Mp4Bytes& oldMoov,
                          uint64_t fileSize, const std::vector<Mp4TagEdit>& edits);

// MPG4Parser::Write, with the file calls of a full rewrite made through
// `files`; true when the file holds the changes (or needed none).
bool WriteMp4Tags(IKxObject* object, IKxResStream* stream, KxFileLayer& files);

// The largest number of top-level atoms walked.
inline constexpr size_t kMaxTopLevelWalk = 4096;

bool CheckMp4TopLevelStart(const uint8_t* head, size_t n, std::string* reason);

template <typename ReadHeader>
bool WalkTopLevel(uint64_t fileSize, ReadHeader readHeader, std::vector<Mp4TopAtom>* out, size_t* moovIndex,
                  std::string* reason)
{
    out->clear();
    bool haveMoov = false;
    uint64_t p = 0;
    uint8_t head[16];
    while (p < fileSize) {
        if (out->size() >= kMaxTopLevelWalk) {
            *reason = "too many top-level atoms";
            return false;
        }
        const size_t n = readHeader(p, head);
        if (n < 8) {
            *reason = "a top-level atom header is cut short";
            return false;
        }
        if (p == 0 && !CheckMp4TopLevelStart(head, n, reason))
            return false;
        uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        uint64_t header = 8;
        if (size == 1) {
            if (n < 16) {
                *reason = "a top-level atom header is cut short";
                return false;
            }
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
            header = 16;
        } else if (size == 0) {
            size = fileSize - p;
        }
        if (size < header || size > fileSize - p) {
            *reason = "a top-level atom's size does not fit the file";
            return false;
        }
        const uint32_t type = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
        if (type == AtomType("moov") && !haveMoov) {
            haveMoov = true;
            *moovIndex = out->size();
        }
        out->push_back({type, p, size});
        p += size;
    }
    if (!haveMoov) {
        *reason = "the file has no movie atom";
        return false;
    }
    return true;
}

} // namespace Kx::Parsers
