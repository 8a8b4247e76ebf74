// The ID3v2 reader: tag header, frame walk, frame values into properties,
// the attached picture, and the measure of the audio after the tag.
//
// Sizes follow the published format: the tag size counts the bytes after
// the 10-byte header (and before a version-4 footer), version-4 frame sizes
// are sync-safe, unsynchronisation is undone and an extended header is
// stepped over. Frames that are compressed or encrypted are passed over.
#include "KxAVReaders.h"
#include "KxByteCursor.h"
#include "KxId3v2Frames.h"
#include "KxTagCommon.h"

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>

using namespace Kx::Parsers;
using Kx::PropKey;

namespace {

// The largest tag read at once; a size field above it is not a tag
// this reader takes into memory.
constexpr uint64_t kMaxTagBytes = kMaxBlock;
// How many tags in a row before the audio are stepped over.
constexpr int kMaxStackedTags = 4;

// The whole size of a tag (header, frames, footer) from its 10-byte header;
// false when the size field is not sync-safe.
bool WholeTagSize(const uint8_t* header, uint64_t* out)
{
    uint32_t size = 0;
    if (!Id3SyncSafe(header + 6, &size))
        return false;
    const bool footer = header[3] == 4 && (header[5] & 0x10);
    *out = 10ull + size + (footer ? 10 : 0);
    return true;
}

struct Body {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Where a description ends under an encoding: after a single 0 for the
// 8-bit encodings, after an aligned 0 0 pair for UTF-16. npos when absent.
size_t AfterTerminator(const uint8_t* p, size_t n, size_t from, uint8_t encoding)
{
    if (encoding == 1 || encoding == 2) {
        for (size_t i = from; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0)
                return i + 2;
        return std::string::npos;
    }
    for (size_t i = from; i < n; ++i)
        if (p[i] == 0)
            return i + 1;
    return std::string::npos;
}

// What the frame walk keeps: the last frame of each id, every comment in tag
// order, and the first picture.
struct KeptFrames {
    std::map<std::string, Body> last;
    std::vector<Body> comments;
    std::optional<Body> picture;
    std::deque<std::vector<uint8_t>> owned; // bodies that had to be rewritten

    const Body* Find(const char* id) const
    {
        const auto it = last.find(id);
        return it == last.end() || it->second.size == 0 ? nullptr : &it->second;
    }
};

} // namespace

std::u16string ID3v2Parser::DecodeTagText(uint8_t encoding, const uint8_t* bytes, size_t length)
{
    switch (encoding) {
    case 1:
    case 2: {
        bool bigEndian = encoding == 2;
        size_t i = 0;
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            i = 2;
        }
        std::u16string out;
        out.reserve((length - i) / 2);
        for (; i + 1 < length; i += 2)
            out.push_back(bigEndian ? char16_t((bytes[i] << 8) | bytes[i + 1])
                                    : char16_t((bytes[i + 1] << 8) | bytes[i]));
        return out;
    }
    case 3:
        return Kx::FromUtf8String(std::string_view(reinterpret_cast<const char*>(bytes), length));
    default:
        return DecodeWindows1252(bytes, length);
    }
}

bool ID3v2Parser::ScanMpegFrames(const uint8_t* buffer, size_t length)
{
    MpegAudioInfo info;
    if (!MeasureMpegAudio(buffer, length, m_audioSize, &info))
        return false;
    SetMpegAudioProperties(Target(), info);
    return true;
}

bool ID3v2Parser::TakeAttachedPicture(const uint8_t* body, size_t length)
{
    if (length < 1)
        return false;
    const uint8_t encoding = body[0];
    if (encoding != 0 && encoding != 1 && encoding != 3)
        return false;
    size_t p = 1;
    bool accepted = false;
    if (m_tagVersion <= 2) {
        // Version 2 names the image format with three letters.
        if (length < 4)
            return true;
        const std::u16string format = DecodeWindows1252(body + 1, 3);
        accepted = EqualsNoCase(format, "png") || EqualsNoCase(format, "jpg") || EqualsNoCase(format, "bmp");
        p = 4;
    } else {
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(body + 1, 0, length - 1));
        if (!nul)
            return true;
        const std::u16string mime = DecodeWindows1252(body + 1, static_cast<size_t>(nul - body) - 1);
        accepted = EqualsNoCase(mime, "image/png") || EqualsNoCase(mime, "image/jpg")
                   || EqualsNoCase(mime, "image/jpeg") || EqualsNoCase(mime, "image/bmp");
        p = static_cast<size_t>(nul - body) + 1;
    }
    if (!accepted)
        return true;
    if (p >= length)
        return true;
    ++p; // picture type
    const size_t descriptionEnd = AfterTerminator(body, length, p, encoding);
    if (descriptionEnd == std::string::npos)
        return true;
    PictureDescription = std::u16string(UpToNul(DecodeTagText(encoding, body + p, descriptionEnd - p)));
    const size_t pictureLength = length - descriptionEnd;
    // Anything shorter is no picture worth showing.
    if (pictureLength < 100 || pictureLength > UINT32_MAX)
        return true;
    m_picture.assign(body + descriptionEnd, body + length);
    PictureData = m_picture.data();
    PictureLength = static_cast<uint32_t>(m_picture.size());
    return true;
}

namespace {

std::u16string TextOf(const Body& b)
{
    return ID3v2Parser::DecodeTagText(b.data[0], b.data + 1, b.size - 1);
}

// "TXXX": a description naming one of this system's own values, then the value.
void ReadUserText(IKxObject* target, const uint8_t* body, size_t length)
{
    if (length < 1)
        return;
    const uint8_t encoding = body[0];
    const size_t valueStart = AfterTerminator(body, length, 1, encoding);
    std::u16string description;
    std::u16string value;
    if (valueStart == std::string::npos) {
        description = ID3v2Parser::DecodeTagText(encoding, body + 1, length - 1);
        value = description;
    } else {
        description = ID3v2Parser::DecodeTagText(encoding, body + 1, valueStart - 1);
        value = ID3v2Parser::DecodeTagText(encoding, body + valueStart, length - valueStart);
    }
    description = std::u16string(UpToNul(description));
    struct UserKey {
        const char* first;
        const char* second;
        PropKey key;
    };
    static const UserKey kKeys[] = {
        {"MCDI", nullptr, kKeyMcdi},
        {"Qilo/AlbumId", "Halvern/AlbumId", kKeyAlbumId},
        {"Qilo/ArtistId", "Halvern/ArtistId", kKeyArtistId},
        {"Qilo/EntityId", "Halvern/EntityId", kKeyEntityId},
        {"Qilo/GenreId", "Halvern/GenreId", kKeyGenreId},
        {"SHOPTRACKID", nullptr, kKeyShopTrackId},
    };
    for (const UserKey& k : kKeys) {
        if (EqualsNoCase(description, k.first) || (k.second && EqualsNoCase(description, k.second))) {
            SetTextProperty(target, k.key, value);
            return;
        }
    }
}

// "USLT" and "COMM": encoding, language, a description, then the text.
std::optional<std::u16string> TextAfterDescription(const Body& b)
{
    if (b.size < 4)
        return std::nullopt;
    const uint8_t encoding = b.data[0];
    const size_t start = AfterTerminator(b.data, b.size, 4, encoding);
    if (start == std::string::npos)
        return std::nullopt;
    return ID3v2Parser::DecodeTagText(encoding, b.data + start, b.size - start);
}

// "(17)" and "(17)Rock" name genre 17; anything else is the genre's own name.
std::u16string GenreOf(const std::u16string& text)
{
    const size_t open = text.find(u'(');
    const size_t close = text.find(u')');
    if (open == std::u16string::npos || close == std::u16string::npos || close <= open + 1)
        return text;
    const std::u16string_view number = std::u16string_view(text).substr(open + 1, close - open - 1);
    for (char16_t c : number)
        if (c < u'0' || c > u'9')
            return text;
    const uint16_t n = DecimalOrZero(number);
    if (number.size() > 3 || n > 146)
        return text;
    return Id3GenreNames[n];
}

// The kept frames into properties, in a fixed order.
void ApplyFrames(ID3v2Parser& reader, const KeptFrames& kept)
{
    IKxObject* target = reader.Target();
    const bool v2 = reader.TagVersion() <= 2;
    auto frame = [&](const char* three, const char* four) { return kept.Find(v2 ? three : four); };
    auto text = [&](const char* three, const char* four, const PropKey& key) {
        if (const Body* b = frame(three, four))
            SetTextProperty(target, key, TextOf(*b));
    };
    text("TT2", "TIT2", kKeyTitle);
    text("TT1", "TIT1", kKeyDescription);
    text("TCM", "TCOM", kKeyComposer);
    if (const Body* b = frame("WXX", "WXXX")) {
        // The URL follows the description and is always Latin-1.
        size_t start = 0;
        for (size_t i = b->size; i > 0; --i) {
            if (b->data[i - 1] == 0) {
                start = i;
                break;
            }
        }
        SetTextProperty(target, kKeyUrl, DecodeWindows1252(b->data + start, b->size - start));
    }
    if (const Body* b = frame("ULT", "USLT")) {
        if (auto lyrics = TextAfterDescription(*b))
            SetTextProperty(target, kKeyLyrics, *lyrics);
    }
    text("TEN", "TENC", kKeyEncoder);
    {
        // The year: TYER in version 3, TDRC (a date) in version 4; each
        // version's other frame when its own is missing.
        const Body* b = v2 ? kept.Find("TYE")
                           : (reader.TagVersion() == 3 ? (kept.Find("TYER") ? kept.Find("TYER") : kept.Find("TDRC"))
                                                       : (kept.Find("TDRC") ? kept.Find("TDRC") : kept.Find("TYER")));
        if (b)
            SetUInt16Property(target, kKeyYear, YearOf(UpToNul(TextOf(*b))));
    }
    text("TAL", "TALB", kKeyAlbum);
    text("TP2", "TPE2", kKeyAlbumArtist);
    if (const Body* b = kept.Find("MCDI"))
        SetTextProperty(target, kKeyMcdi, TextOf(*b));
    if (const Body* b = frame("TCO", "TCON"))
        SetTextProperty(target, kKeyGenre, GenreOf(std::u16string(UpToNul(TextOf(*b)))));
    text("TP1", "TPE1", kKeyArtist);
    for (size_t k = 0; k < kept.comments.size(); ++k) {
        if (auto comment = TextAfterDescription(kept.comments[k]))
            SetTextProperty(target, PropKey(kKeyComment.category, (kKeyComment.number & ~0xFu) | (k % 16)), *comment);
    }
    text("TCR", "TCOP", kKeyCopyright);
    if (const Body* b = frame("TRK", "TRCK")) {
        const std::u16string whole = TextOf(*b);
        const std::u16string_view track = UpToNul(whole);
        const std::u16string t(track.substr(0, track.find(u'/')));
        SetUInt16Property(target, kKeyTrack, DecimalOrZero(t));
    }
    if (kept.picture && kept.picture->size > 0)
        reader.TakeAttachedPicture(kept.picture->data, kept.picture->size); // false: no picture, nothing else
}

} // namespace

bool ID3v2Parser::Parse(IKxResStream* stream)
{
    if (!stream)
        return false;
    uint64_t streamSize = 0;
    if (Kx::Failed(stream->GetSize(&streamSize)))
        return false;
    m_audioSize = streamSize;
    uint8_t header[10] = {};
    uint32_t got = sizeof header;
    if (Kx::Failed(stream->Read(&got, header, 0)))
        return false;
    if (got < 3 || std::memcmp(header, "ID3", 3) != 0) {
        if (m_tagRequired)
            return false;
        return ScanFrom(stream, 0);
    }
    if (got < sizeof header)
        return false;
    return ReadTag(stream, header, streamSize);
}

bool ID3v2Parser::ScanFrom(IKxResStream* stream, uint64_t position)
{
    return ScanMpegAudioAt(stream, position, m_audioSize, Target());
}

bool ID3v2Parser::ReadTag(IKxResStream* stream, const uint8_t header[10], uint64_t streamSize)
{
    IKxObject* target = Target();
    m_tagVersion = header[3];
    SetUInt32Property(target, kKeyTagVersion, 20u + m_tagVersion);
    if (m_tagVersion > 4)
        return false;
    const uint8_t flags = header[5];
    uint32_t size = 0;
    if (!Id3SyncSafe(header + 6, &size) || size < 1 || 10ull + size > streamSize || size > kMaxTagBytes)
        return false;
    std::vector<uint8_t> area;
    if (!ReadAt(stream, 10, size, &area) || area.size() != size)
        return false;

    const bool v2 = m_tagVersion <= 2;
    const bool tagUnsync = flags & 0x80;
    if (tagUnsync && m_tagVersion <= 3)
        area = Id3Resynchronised(area.data(), area.size());

    // Where the frames begin: past an extended header. Version 2 uses that
    // flag for a compression nobody defined: such a tag has no readable frames.
    size_t p = 0;
    bool readable = true;
    if (flags & 0x40) {
        if (v2) {
            readable = false;
        } else if (area.size() < 4) {
            readable = false;
        } else if (m_tagVersion == 3) {
            p = 4ull + U32BE(area.data()); // the size leaves out its own four bytes
        } else {
            uint32_t ext = 0;
            readable = Id3SyncSafe(area.data(), &ext);
            p = ext;
        }
        if (p > area.size())
            readable = false;
    }

    KeptFrames kept;
    const size_t headerLength = v2 ? 6 : 10;
    const size_t idLength = v2 ? 3 : 4;
    const uint8_t* a = area.data();
    const size_t n = area.size();
    while (readable && n - p >= headerLength && a[p] != 0) {
        const uint8_t* h = a + p;
        const uint64_t frameSize = Id3FrameSize(a, n, p, m_tagVersion);
        p += headerLength;
        const size_t bodySize = static_cast<size_t>(std::min<uint64_t>(frameSize, n - p));
        Body body{a + p, bodySize};
        const std::string id(reinterpret_cast<const char*>(h), idLength);

        // Frame format flags: what must be undone or skipped before the body is text.
        bool skip = false;
        if (m_tagVersion == 3) {
            const uint8_t f = h[9];
            if (f & 0xC0) // compressed or encrypted
                skip = true;
            else if ((f & 0x20) && body.size >= 1) // group id
                body = {body.data + 1, body.size - 1};
        } else if (m_tagVersion == 4) {
            const uint8_t f = h[9];
            if (f & 0x0C) { // compressed or encrypted
                skip = true;
            } else {
                if ((f & 0x40) && body.size >= 1)
                    body = {body.data + 1, body.size - 1};
                if ((f & 0x01) && body.size >= 4) // data length indicator
                    body = {body.data + 4, body.size - 4};
                if ((f & 0x02) || tagUnsync) {
                    kept.owned.push_back(Id3Resynchronised(body.data, body.size));
                    body = {kept.owned.back().data(), kept.owned.back().size()};
                }
            }
        }

        if (!skip) {
            if (!v2 && id == "TXXX") {
                ReadUserText(target, body.data, body.size);
            } else if (id == "APIC" || id == "PIC") {
                if (!kept.picture)
                    kept.picture = body;
            } else if (id == "COMM" || id == "COM") {
                kept.comments.push_back(body);
            } else {
                // (not operator[]: it would export a library symbol from this module)
                const auto placed = kept.last.insert({id, body});
                if (!placed.second)
                    placed.first->second = body;
            }
        }
        if (frameSize > n - p)
            break;
        p += static_cast<size_t>(frameSize);
    }

    ApplyFrames(*this, kept);

    // The audio: after this tag, and after any further tags stacked on it.
    uint64_t audio = 10ull + size + ((m_tagVersion == 4 && (flags & 0x10)) ? 10 : 0);
    for (int i = 0; i < kMaxStackedTags && audio < streamSize; ++i) {
        std::vector<uint8_t> next;
        if (!ReadAt(stream, audio, 10, &next))
            return false;
        if (next.size() < 10 || std::memcmp(next.data(), "ID3", 3) != 0)
            break;
        uint64_t whole = 0;
        if (!WholeTagSize(next.data(), &whole))
            return false;
        audio += whole;
    }
    m_audioSize = streamSize > audio ? streamSize - audio : 0;
    if (m_audioSize > 0)
        ScanFrom(stream, audio); // a tag without audio after it is still a tag
    Kx::IgnoreResult(stream->Seek(audio));     // callers that read on start at the audio
    return true;
}
