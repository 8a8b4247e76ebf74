#pragma once
// The ID3v2 tag rebuild behind ID3v2Parser::Write, apart from objects and
// streams: the frames an object's changes make, and the new tag for the
// first bytes of a file.
//
// Tags written: a file without a tag gets a version-3 tag of 2048 bytes
// (header and zero padding included); an existing tag keeps its version
// (2, 3 or 4). The size field counts the bytes after the 10-byte header;
// frame sizes are 24-bit in version 2, plain 32-bit in version 3 and
// sync-safe in version 4. A tag that grows past its old room is padded to
// the next multiple of 2048 bytes. Frames are never unsynchronised; an
// extended header and a footer are not kept.

#include "KxObjectItf.h"
#include "KxTagChanges.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kx::Parsers {

inline constexpr size_t kId3NewTagBytes = 2048;
inline constexpr size_t kId3GrowthStep = 2048;
// A rebuilt tag above this is not written.
inline constexpr uint64_t kId3MaxTagBytes = 268435456;

// One change to the frames of a tag.
struct Id3FrameEdit {
    std::string id;            // the frame id in the tag's version
    std::vector<uint8_t> body; // the new body; empty removes the frame
    // The value lives in the first frame of the id (comments); otherwise
    // it lives in every frame of the id, the readers showing the last.
    bool firstOnly = false;
    // Frames of another id that carry the same value and go when this one
    // is written or removed (the year's frame of the other tag version).
    std::string sibling;
};

// Makes the edits for a tag of `version`; `tagHasFrames` tells whether the
// existing tag holds at least one frame.
using Id3EditMaker = std::function<std::vector<Id3FrameEdit>(uint8_t version, bool tagHasFrames)>;

struct Id3TagRebuild {
    enum class Outcome {
        Refused,   // nothing to write; `reason` says why
        Unchanged, // the tag would come out as it is
        InPlace,   // `tag` replaces the first `oldExtent` bytes, as long as they
        Grown,     // `tag` replaces the first `oldExtent` bytes (0: a new tag) and is longer
    };
    Outcome outcome = Outcome::Refused;
    std::string reason;
    std::vector<uint8_t> tag;
    uint64_t oldExtent = 0;
};

// Rebuilds the tag at the start of a file of `fileSize` bytes whose first
// bytes are `head` (the whole old tag when there is one, at least 10 bytes
// otherwise).
Id3TagRebuild RebuildId3v2Tag(const std::vector<uint8_t>& head, uint64_t fileSize, const Id3EditMaker& edits);

// How many first bytes of a file RebuildId3v2Tag needs, from its first 10;
// 0 when the bytes do not hold a tag it can rebuild (`reason` says why).
uint64_t Id3TagExtent(const uint8_t* first10, size_t n, uint64_t fileSize, std::string* reason);

// The picture an object's cover resource holds.
struct Id3Cover {
    std::vector<uint8_t> bytes;
    std::u16string description;
    Guid format;
};

// The edits for an object's changes: its text and number properties, and
// the cover when the changes name it (`cover` null: the cover is left
// alone; empty bytes: it is removed).
std::vector<Id3FrameEdit> Id3EditsFor(IKxObject* object, const KxTagChanges& changes, const Id3Cover* cover,
                                      uint8_t version, bool tagHasFrames);

// The body of one frame: encoding byte and value (see the cpp for forms).
std::vector<uint8_t> Id3TextBody(const std::u16string& text);

} // namespace Kx::Parsers
