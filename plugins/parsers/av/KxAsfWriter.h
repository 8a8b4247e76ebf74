#pragma once
// The tag writer of ASF files behind ASFParser::Write: the edits an object's
// changes give, the rebuild of the Header Object's children with them, and
// the whole write through KxSafeRewrite.
//
// Only two header objects change: the Content Description (five fields)
// and the Extended Content Description (named attributes). Each is created
// when a value must go into it and the file has none; every other byte of
// the file is kept. Descriptors are found by walking them, names compared
// without regard to ASCII case; a set replaces the first descriptor of its
// name and drops later ones, so that no older value shadows the new one;
// for the same reason a write of the title or the author removes extended
// attributes of that name.
// Every length field written is 16 bits wide: a value that does not fit
// refuses the whole write and leaves the file as it was.

#include "KxObjectItf.h"
#include "KxSafeRewrite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Parsers::Asf {

// One change of a tag write.
struct TagEdit {
    std::u16string name; // a Content Description field or an attribute name
    bool remove = false;
    std::u16string text;          // the new value as text
    std::vector<uint8_t> picture; // "WM/Picture": the picture's bytes
    std::u16string mime;          // and its MIME type
};

// The edits of an object: its added, changed and removed properties of the
// writer's table, and the cover when a change list names it (its bytes
// from the album-art resource, or a removal when the object has none).
std::vector<TagEdit> TagEditsFor(IKxObject* object);

struct Rebuilt {
    bool ok = false;
    std::string reason; // why not, when !ok
    std::vector<uint8_t> children;
    uint32_t inserted = 0; // objects added at the front
};
// The children of a Header Object with the edits applied.
Rebuilt RebuildChildren(const uint8_t* children, size_t size, const std::vector<TagEdit>& edits);

// Reads the file behind `stream`, applies the edits and writes the result
// through `files`. False with a reason when nothing was written.
bool WriteTags(IKxResStream* stream, const std::vector<TagEdit>& edits, KxFileLayer& files, std::string* reason);

} // namespace Kx::Parsers::Asf
