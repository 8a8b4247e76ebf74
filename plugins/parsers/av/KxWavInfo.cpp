/*
 * Reads the text items of a WAVE LIST INFO chunk and rewrites the chunk from an object's property
 * changes. For writing, CollectInfoEdits turns changed keys into edits, and BuildInfoChunk or
 * UpdateInfoChunk applies them and packs the items into a new list. Reading and updating both find
 * items through ScanItems, but reading keeps the items before a damaged one, while updating
 * refuses the whole chunk. The InfoFields table links ids to property keys, so keys outside it
 * produce no edits.
 */
#include "KxWavInfo.h"

#include "KxPropertyItf.h"
#include "KxRiffChunks.h"
#include "KxString.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <cstring>

namespace Kx::Parsers {

namespace {

// Text a variant gives for an INFO item: a text as UTF-8, a small number as
// its decimal digits, anything else nothing.
std::string ItemText(IKxVariant* value)
{
    if (!value)
        return {};
    CKxPtr<IKxString> text;
    // Text is asked for first, then the 16-bit and 8-bit numbers, so a track number held as a
    // number 7 is written as "7".
    if (Succeeded(value->GetString(text.ResetForOutput())) && text) {
        const char16_t* p = text->GetBuffer();
        return p ? ToUtf8String(std::u16string_view(p)) : std::string();
    }
    uint16_t n16 = 0;
    if (Succeeded(value->GetUInt16(&n16)))
        return std::to_string(n16);
    uint8_t n8 = 0;
    if (Succeeded(value->GetUInt8(&n8)))
        return std::to_string(n8);
    return {};
}

bool SameId(std::string_view a, std::string_view b)
{
    // The length checks come first because IsFourCC gets a bare pointer from a, with no length.
    return a.size() == 4 && b.size() == 4 && IsFourCC(reinterpret_cast<const uint8_t*>(a.data()), b, true);
}

// Appends one edit per key found in InfoFields, in the order of keys. Apply runs edits in that
// same order, so the order decides the item order of new entries.
void AddEdits(IKxObject* object, const std::vector<PropKey>& keys, InfoEditKind kind, std::vector<InfoEdit>* out)
{
    for (const PropKey& key : keys) {
        for (const InfoField& f : InfoFields()) {
            if (!(f.key == key))
                continue;
            std::string text;
            // A deleted key needs no value. For the other kinds, a value that cannot be fetched or
            // has no text form still gives an edit, with empty text.
            if (kind != InfoEditKind::Deleted) {
                CKxPtr<IKxVariant> value;
                if (Succeeded(object->GetProperty(key, value.ResetForOutput())))
                    text = ItemText(value);
            }
            out->push_back({kind, f.id, std::move(text)});
        }
    }
}

// Where each item of a list body stands: its offset and the size its
// header gives. A zero byte where an item would start is the pad byte of
// the one before (some writers leave it out, others add it uncounted).
// False when an item runs past the end; the items before it are kept.
struct RawItem {
    size_t offset;
    uint32_t size;
};
// Offsets in *out count from body, and size leaves out the 8-byte header and any pad byte. An item
// of size 5 at offset 0 ends at 13; a zero byte there is skipped and the next item starts at 14.
bool ScanItems(const uint8_t* body, size_t length, std::vector<RawItem>* out)
{
    size_t pos = 0;
    while (pos < length) {
        if (body[pos] == 0) {
            ++pos;
            continue;
        }
        if (length - pos < 8)
            return false;
        const uint32_t size = U32LE(body + pos + 4);
        // Compared by subtraction, which cannot wrap because at least 8 bytes are known to remain;
        // adding a huge size to pos could.
        if (size > length - pos - 8)
            return false;
        out->push_back({pos, size});
        pos += 8 + size_t(size);
    }
    return true;
}

} // namespace

const std::vector<InfoField>& InfoFields()
{
    static const std::vector<InfoField> fields = {
        {"INAM", kKeyTitle, false}, {"IART", kKeyArtist, false}, {"IPRD", kKeyAlbum, false},
        {"IGNR", kKeyGenre, false}, {"ICRD", kKeyYear, true},    {"ICMT", kKeyComment, false},
        {"ITRK", kKeyTrack, true},
    };
    return fields;
}

const InfoField* InfoFieldOf(const uint8_t id[4])
{
    // Iterates by reference so that the returned pointer leads into the static table and stays
    // valid after the call.
    for (const InfoField& f : InfoFields())
        if (IsFourCC(id, f.id, true))
            return &f;
    return nullptr;
}

std::vector<InfoItem> ReadInfoItems(const uint8_t* items, size_t length, bool* complete)
{
    std::vector<RawItem> raw;
    const bool whole = ScanItems(items, length, &raw);
    if (complete)
        *complete = whole;
    std::vector<InfoItem> out;
    for (const RawItem& r : raw) {
        const uint8_t* text = items + r.offset + 8;
        // The search stops at the item's size, so a text without a terminator is taken whole and
        // never runs into the next item.
        const void* nul = std::memchr(text, 0, r.size);
        const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - text) : r.size;
        out.push_back({std::string(reinterpret_cast<const char*>(items + r.offset), 4),
                       std::string(reinterpret_cast<const char*>(text), n)});
    }
    return out;
}

std::vector<InfoEdit> CollectInfoEdits(IKxObject* object)
{
    std::vector<InfoEdit> out;
    if (!object)
        return out;
    const KxTagChanges changes = KxTagChanges::Collect(object);
    // In this case the added list alone supplies the keys, and each of its edits is marked
    // WriteAll. Apply treats that kind like Added and Changed.
    if (changes.TakesAllValues()) {
        AddEdits(object, changes.Added(), InfoEditKind::WriteAll, &out);
        return out;
    }
    // Removals are queued last, so they win if an id also appears in an earlier list.
    AddEdits(object, changes.Added(), InfoEditKind::Added, &out);
    AddEdits(object, changes.Changed(), InfoEditKind::Changed, &out);
    AddEdits(object, changes.Removed(), InfoEditKind::Deleted, &out);
    return out;
}

// Writes the lowest byte first, so 18 with width 4 becomes 12 00 00 00. A width above 8 would
// shift beyond the 64-bit value.
void PutLittleEndian(uint64_t value, unsigned width, uint8_t* out)
{
    for (unsigned i = 0; i < width; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* bytes, unsigned width)
{
    uint64_t v = 0;
    // Starts at the highest byte, the last in memory, so that each shift makes room for the next
    // lower one.
    for (unsigned i = width; i-- > 0;)
        v = (v << 8) | bytes[i];
    return v;
}

std::vector<uint8_t> MakeInfoItem(std::string_view id, std::string_view text)
{
    // A text never holds its own terminator.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    const uint32_t size = uint32_t(text.size() + 1);
    // The zero fill supplies both terminator and pad byte. "Rock" has size 5 and takes 8 + 5 + 1 =
    // 14 bytes; the pad is not counted in the size field.
    std::vector<uint8_t> out(8 + size + (size & 1), 0);
    std::memcpy(out.data(), id.data(), std::min<size_t>(id.size(), 4));
    PutLittleEndian(size, 4, out.data() + 4);
    std::memcpy(out.data() + 8, text.data(), text.size());
    return out;
}

namespace {

// A list chunk of the given items.
std::vector<uint8_t> ListOf(const std::vector<std::vector<uint8_t>>& items)
{
    std::vector<uint8_t> out = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
    for (const auto& item : items)
        out.insert(out.end(), item.begin(), item.end());
    // The size can be set only once all items are in, and it leaves out the first 8 bytes. With
    // one 14-byte item the chunk has 26 bytes and its size field says 18.
    PutLittleEndian(out.size() - 8, 4, out.data() + 4);
    return out;
}

// The items of a list after the edits, each as its bytes.
std::vector<std::vector<uint8_t>> Apply(std::vector<std::pair<std::string, std::vector<uint8_t>>> items,
                                        const std::vector<InfoEdit>& edits)
{
    // Edits run one after another on the same list, so a later edit of an id acts on the result of
    // an earlier one.
    for (const InfoEdit& e : edits) {
        auto first = std::find_if(items.begin(), items.end(), [&](const auto& it) { return SameId(it.first, e.id); });
        if (e.kind == InfoEditKind::Deleted) {
            std::erase_if(items, [&](const auto& it) { return SameId(it.first, e.id); });
            continue;
        }
        // Added, changed or written anew: one item of the id, with the new text.
        std::vector<uint8_t> bytes = MakeInfoItem(e.id, e.text);
        if (first == items.end()) {
            items.emplace_back(e.id, std::move(bytes));
            continue;
        }
        // Replacing the bytes in place keeps the item's position in the list. The id is rewritten
        // too, in the spelling of the edit.
        first->second = std::move(bytes);
        const size_t keep = size_t(first - items.begin());
        size_t index = 0;
        // The position test comes first so that index advances for each item; otherwise the kept
        // item could not be told from its later duplicates.
        std::erase_if(items, [&](const auto& it) { return index++ > keep && SameId(it.first, e.id); });
    }
    std::vector<std::vector<uint8_t>> out;
    for (auto& it : items)
        out.push_back(std::move(it.second));
    return out;
}

} // namespace

std::vector<uint8_t> BuildInfoChunk(const std::vector<InfoEdit>& edits)
{
    return ListOf(Apply({}, edits));
}

bool UpdateInfoChunk(const uint8_t* chunk, size_t length, const std::vector<InfoEdit>& edits, std::vector<uint8_t>* out)
{
    if (length < 12 || !IsFourCC(chunk, "LIST") || !IsFourCC(chunk + 8, "INFO", true))
        return false;
    const uint32_t size = U32LE(chunk + 4);
    // The size field counts "INFO" as well, so 4 means an empty list, and size - 4 is the length
    // of the item area. Bytes beyond the stated size are ignored.
    if (size < 4 || size > length - 8)
        return false;
    // The items as they stand, each with its bytes and its pad byte.
    const uint8_t* body = chunk + 12;
    std::vector<RawItem> raw;
    if (!ScanItems(body, size - 4, &raw))
        return false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> items;
    for (const RawItem& r : raw) {
        std::vector<uint8_t> bytes(body + r.offset, body + r.offset + 8 + r.size);
        // The pad byte is added here rather than copied, since the source may lack it. This keeps
        // every item at an even length, and stray zero bytes between items are not carried over.
        if (r.size & 1)
            bytes.push_back(0);
        items.emplace_back(std::string(reinterpret_cast<const char*>(body + r.offset), 4), std::move(bytes));
    }
    *out = ListOf(Apply(std::move(items), edits));
    return true;
}

} // namespace Kx::Parsers
