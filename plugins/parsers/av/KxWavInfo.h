#pragma once
// The text items of a WAVE file's LIST INFO chunk: which item carries which
// property, reading the items of a list, and rebuilding a list with a set
// of edits (the tag writer of WAVE files).
//
// A LIST INFO chunk is "LIST", its size, "INFO" and sub-chunks: a 4-byte
// id, a 4-byte size counting the text and its terminating zero byte, the
// text, the zero byte, and one pad byte when the size is odd.

#include "KxGuid.h"
#include "KxObjectItf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Parsers {

// One INFO id and the property it carries.
struct InfoField {
    const char* id;
    PropKey key;
    bool number; // the text is a decimal number (uint16 property)
};
// The seven items this system reads and writes.
const std::vector<InfoField>& InfoFields();
// The field of an id (ASCII letters compared without regard to case);
// null for any other id.
const InfoField* InfoFieldOf(const uint8_t id[4]);

// One item of a list: its id and its text (the bytes up to the first zero).
struct InfoItem {
    std::string id;
    std::string text;
};
// The items of the body of a LIST chunk whose type is INFO (the bytes after
// "INFO"). An item that runs past the end ends the list: the items before
// it are kept and *complete is set false.
std::vector<InfoItem> ReadInfoItems(const uint8_t* items, size_t length, bool* complete = nullptr);

// What a tag write changes. Kinds: added, changed, deleted, and written
// because the object reported no changes.
enum class InfoEditKind : uint32_t { Added = 0, Changed = 1, Deleted = 2, WriteAll = 3 };
struct InfoEdit {
    InfoEditKind kind;
    std::string id;   // an INFO id of InfoFields()
    std::string text; // UTF-8
};

// The edits of an object: its added, changed and deleted key lists, or,
// when it has none of the three, every key with a value as written anew.
// Only the keys of InfoFields() give edits; comments only at value index 0.
std::vector<InfoEdit> CollectInfoEdits(IKxObject* object);

// One sub-chunk: id, size (text length + 1), text, zero byte, pad byte
// when the size is odd.
std::vector<uint8_t> MakeInfoItem(std::string_view id, std::string_view text);
// A new LIST INFO chunk with one item per edit that gives a value.
std::vector<uint8_t> BuildInfoChunk(const std::vector<InfoEdit>& edits);
// The LIST INFO chunk (header included) with the edits applied: an item
// that is there is replaced in place (later items of the same id are
// dropped), a deleted one is removed, a new one goes to the end; items no
// edit names keep their bytes. False, with *out untouched, when the bytes
// are not a LIST INFO chunk or an item runs past its end.
bool UpdateInfoChunk(const uint8_t* chunk, size_t length, const std::vector<InfoEdit>& edits, std::vector<uint8_t>* out);

// Little-endian numbers of width 2, 4 or 8 bytes.
void PutLittleEndian(uint64_t value, unsigned width, uint8_t* out);
uint64_t GetLittleEndian(const uint8_t* bytes, unsigned width);

} // namespace Kx::Parsers
