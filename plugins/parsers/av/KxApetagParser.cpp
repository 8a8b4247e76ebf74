// The APEv2 tag reader: a footer in the last 32 bytes of the stream, the
// items before it.
#include "KxAVReaders.h"
#include "KxByteCursor.h"
#include "KxTagCommon.h"

#include <algorithm>
#include <cstring>

using namespace Kx::Parsers;
using Kx::PropKey;

namespace {

// Length of the footer. The tag size in the footer counts these bytes too, so Parse takes them off
// the end before it walks the items.
constexpr uint32_t kFooter = 32;

enum class ValueForm { Text, Year, Number };

// Ties one tag key to a property; the form tells SetItem how to decode the value bytes.
struct ApeKey {
    const char* name;
    PropKey key;
    ValueForm form;
};

const ApeKey kApeKeys[] = {
    {"title", kKeyTitle, ValueForm::Text},         {"artist", kKeyArtist, ValueForm::Text},
    {"album", kKeyAlbum, ValueForm::Text},         {"comment", kKeyComment, ValueForm::Text},
    {"genre", kKeyGenre, ValueForm::Text},         {"year", kKeyYear, ValueForm::Year},
    {"track", kKeyTrack, ValueForm::Number},       {"composer", kKeyComposer, ValueForm::Text},
    {"copyright", kKeyCopyright, ValueForm::Text},
};

// Sets the property for one item. Letter case in the key doesn't matter, and a key missing from
// the table is ignored. Text is taken as UTF-8, while years and numbers are decoded as
// Windows-1252 before parsing.
void SetItem(IKxObject* target, const std::u16string& key, const uint8_t* value, size_t length)
{
    for (const ApeKey& k : kApeKeys) {
        if (!EqualsNoCase(key, k.name))
            continue;
        switch (k.form) {
        case ValueForm::Text:
            SetTextProperty(target, k.key,
                            Kx::FromUtf8String(std::string_view(reinterpret_cast<const char*>(value), length)));
            break;
        case ValueForm::Year:
            // At most four bytes are parsed, so "2004-05-01" is read as "2004".
            SetUInt16Property(target, k.key, DecimalOrZero(DecodeWindows1252(value, std::min<size_t>(length, 4))));
            break;
        case ValueForm::Number:
            SetUInt16Property(target, k.key, DecimalOrZero(DecodeWindows1252(value, length)));
            break;
        }
        return;
    }
}

} // namespace

// True means that a footer was found, not that every item was read: a bad tag size or a broken
// item just ends the reading, and what was set before stays set.
bool ApetagParser::Parse(IKxResStream* stream)
{
    uint64_t size = 0;
    if (!stream || Kx::Failed(stream->GetSize(&size)) || size < kFooter)
        return false;
    std::vector<uint8_t> footer;
    if (!ReadAt(stream, size - kFooter, kFooter, &footer) || footer.size() != kFooter)
        return false;
    if (std::memcmp(footer.data(), "APETAGEX", 8) != 0)
        return false;
    KxByteCursor f(footer);
    uint32_t tagSize = 0;
    uint32_t count = 0;
    // Past the 8 bytes already compared and 4 more that are not looked at, the tag size is at
    // offset 12 and the item count at 16.
    if (!f.Skip(12) || !f.ReadU32LE(&tagSize) || !f.ReadU32LE(&count))
        return false;
    // The tag size must cover the footer and stay inside the stream and a
    // sane block; otherwise the footer names no tag to read.
    std::vector<uint8_t> tag;
    // The tag is located backwards from the end of the stream. Checking tagSize against size first
    // keeps the subtraction from wrapping.
    if (tagSize >= kFooter && tagSize <= size && tagSize <= kMaxBlock
        && ReadAt(stream, size - tagSize, tagSize, &tag) && tag.size() == tagSize) {
        // The cursor stops before the footer, so a count that is too high ends in a failed read.
        KxByteCursor items(tag.data(), tag.size() - kFooter);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t valueLength = 0;
            if (!items.ReadU32LE(&valueLength) || !items.Skip(4))
                break;
            const uint64_t left = items.Remaining();
            const void* nul = std::memchr(tag.data() + items.Position(), 0, static_cast<size_t>(left));
            if (!nul)
                break;
            // The key has no length field; it runs up to the NUL. For "Title" the length is 5, and
            // 6 bytes are skipped to reach the value.
            const size_t keyLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (tag.data() + items.Position()));
            const std::u16string key = DecodeWindows1252(tag.data() + items.Position(), keyLength);
            const uint8_t* value = nullptr;
            if (!items.Skip(keyLength + 1) || !items.View(valueLength, &value))
                break;
            SetItem(Target(), key, value, valueLength);
        }
    }
    Kx::IgnoreResult(stream->Seek(0)); // the next reader starts from the top either way
    return true;
}

bool ApetagParser::Write(IKxObject*, IKxResStream*) { return false; }
