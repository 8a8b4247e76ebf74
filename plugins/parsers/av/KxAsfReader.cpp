// ASFParser::Parse: the Header Object at the start of the file, read whole
// (up to a cap) and walked object by object. The Data Object and the index
// objects after it are never read.
#include "KxAVReaders.h"
#include "KxAsfObjects.h"
#include "KxTagCommon.h"
#include "KxVariant.h"
#include "KxVideoKeys.h"

#include <algorithm>
#include <cmath>

using namespace Kx::Parsers;
using namespace Kx::Parsers::Asf;
using Kx::Guid;
using Kx::PropKey;

namespace {

// Chooses the conversion that SetAttribute applies to a descriptor's value.
enum class Kind { Text, Track, Year, Mcdi, Vbr, Picture };
struct Attribute {
    const char* name;
    PropKey key;
    Kind kind;
};
// Names are matched without regard to case, and the first matching row wins. Several names may
// share one property, in which case the descriptor that comes later in the file is set last. The
// picture row has an empty key because TakePicture stores its bytes in the reader and sets no
// property.
const Attribute kAttributes[] = {
    {"WM/AlbumTitle", kKeyAlbum, Kind::Text},
    {"WM/AlbumArtist", kKeyArtist, Kind::Text},
    {"WM/Genre", kKeyGenre, Kind::Text},
    {"WM/TrackNumber", kKeyTrack, Kind::Track},
    {"WM/ContentGroupDescription", kKeyDescription, Kind::Text},
    {"WM/EncodedBy", kKeyEncoder, Kind::Text},
    {"WM/Provider", kKeyProvider, Kind::Text},
    {"WM/Mood", kKeyMood, Kind::Text},
    {"WM/Publisher", kKeyPublisher, Kind::Text},
    {"WM/Category", kKeyCategory, Kind::Text},
    {"WM/Lyrics", kKeyLyrics, Kind::Text},
    {"WM/Year", kKeyYear, Kind::Year},
    {"WM/Composer", kKeyComposer, Kind::Text},
    {"WM/AudioFileURL", kKeyUrl, Kind::Text},
    {"WM/MCDI", kKeyMcdi, Kind::Mcdi},
    {"Qilo/AlbumId", kKeyAlbumId, Kind::Text},
    {"Halvern/AlbumId", kKeyAlbumId, Kind::Text},
    {"Qilo/ArtistId", kKeyArtistId, Kind::Text},
    {"Halvern/ArtistId", kKeyArtistId, Kind::Text},
    {"Qilo/EntityId", kKeyEntityId, Kind::Text},
    {"Halvern/EntityId", kKeyEntityId, Kind::Text},
    {"Qilo/GenreId", kKeyGenreId, Kind::Text},
    {"Halvern/GenreId", kKeyGenreId, Kind::Text},
    {"SHOPTRACKID", kKeyShopTrackId, Kind::Text},
    {"SfOriginalFPS", kKeyFrameRate, Kind::Text},
    {"IsVBR", kKeyVbr, Kind::Vbr},
    {"WM/Picture", {}, Kind::Picture},
};

void SetBoolProperty(IKxObject* target, const PropKey& key, bool b)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    if (target && Kx::Succeeded(v->SetBool(b)))
        Kx::IgnoreResult(target->SetProperty(key, v)); // a property the object refuses is simply not shown
}

void SetUInt8Property(IKxObject* target, const PropKey& key, uint8_t n)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    if (target && Kx::Succeeded(v->SetUInt8(n)))
        Kx::IgnoreResult(target->SetProperty(key, v)); // as above
}

// Saturates where a plain cast would wrap: 5000000000 becomes 4294967295.
uint32_t ClampTo32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); }

// A decimal number with an optional sign, white space at both ends
// ignored; false when the text is not one or does not fit 64 bits.
bool SignedDecimal(std::u16string_view text, int64_t* out)
{
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    bool negative = false;
    // One sign at most, directly before the digits: "-5" is read, "- 5" is refused because the
    // space is not a digit.
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Eighteen digits stay below 10^18, which int64_t holds, so the loop needs no overflow check.
    // Leading zeros count towards the limit. On any failure *out is left as it was.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    *out = negative ? -v : v;
    return true;
}

// A typed descriptor value.
struct Value {
    uint16_t type = 0;
    // Filled for kString values; otherwise empty.
    std::u16string text;
    // Filled for the numeric types; otherwise 0.
    uint64_t number = 0;
    // The raw value, set for every type. It points into the header bytes, so a Value must not
    // outlive them.
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Numbers of up to `width` bytes; bytes missing from a shorter value count as zero.
uint64_t ShortNumber(const uint8_t* p, size_t length, unsigned width)
{
    uint64_t v = 0;
    // Starts at the highest byte present and shifts down to the first: the two bytes 34 12 give
    // 0x1234, and an empty value gives 0. Bytes beyond the width are ignored.
    for (size_t i = std::min<size_t>(length, width); i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// Decodes a descriptor according to its declared type. False means an unknown type, which makes
// the caller skip the descriptor.
bool ReadValue(const Descriptor& d, Value* out)
{
    out->type = d.type;
    out->bytes = d.value;
    out->length = d.valueLength;
    switch (d.type) {
    case kString:
        out->text = Utf16Text(d.value, d.valueLength);
        return true;
    case kByteArray:
        return true;
    case kBool:
    case kDword:
        // In this object a kBool value is read over four bytes, just like a kDword.
        out->number = ShortNumber(d.value, d.valueLength, 4);
        return true;
    case kQword:
        out->number = ShortNumber(d.value, d.valueLength, 8);
        return true;
    case kWord:
        // Only the low 16 bits are kept.
        out->number = uint16_t(ShortNumber(d.value, d.valueLength, 4));
        return true;
    default:
        return false;
    }
}

// A value set with the type it was read as; a byte array gives nothing.
void SetAsRead(IKxObject* target, const PropKey& key, const Value& v)
{
    // The type stored in the file decides the property's type, so one key can be set as text for
    // one file and as a number for another. A kBool is set as a 32-bit number here; Kind::Vbr is
    // the case that yields a real boolean.
    switch (v.type) {
    case kString:
        SetTextProperty(target, key, v.text);
        break;
    case kBool:
    case kDword:
        SetUInt32Property(target, key, uint32_t(v.number));
        break;
    case kQword:
        SetUInt64Property(target, key, v.number);
        break;
    case kWord:
        SetUInt16Property(target, key, uint16_t(v.number));
        break;
    default:
        break;
    }
}

// The walk over the header's children and what each object sets.
class KxAsfHeaderReader {
public:
    KxAsfHeaderReader(IParserAV* reader, std::vector<uint8_t>* picture, uint64_t fileSize);
    // False when an object's size is below its own head or a picture does
    // not fit its value; what was set before stays set.
    bool Walk(const uint8_t* children, size_t size);

private:
    void Handle(const Object& o);
    void FileProperties(const uint8_t* body, size_t size);
    void StreamProperties(const uint8_t* body, size_t size);
    void ExtendedStreamProperties(const uint8_t* body, size_t size);
    void StreamBitrate(const uint8_t* body, size_t size);
    void ContentDescription(const uint8_t* body, size_t size);
    void ExtendedContentDescription(const uint8_t* body, size_t size);
    void SetAttribute(const PropKey& key, int kind, const Value& v);
    void TakePicture(const Value& v);
    void CodecList(const uint8_t* body, size_t size);
    void MetadataLibrary(const uint8_t* body, size_t size);
    uint64_t DurationMs() const;

    IParserAV* m_reader;
    std::vector<uint8_t>* m_picture; // the reader's, so that its bytes live as long as it
    uint64_t m_fileSize;
    // Kept from FileProperties because the stream objects need the duration as well.
    uint64_t m_playDuration = 0; // 100-ns units
    uint64_t m_preroll = 0;      // milliseconds
    bool m_haveFileProperties = false;
    // Set by handlers, which have no return value through which to report a broken file; Walk
    // reads it at the end.
    bool m_failed = false;
};


// Drops the picture of an earlier parse. ASFParser::Parse builds this object before it reads the
// header, so a header that can't be read leaves no old picture behind.
KxAsfHeaderReader::KxAsfHeaderReader(IParserAV* reader, std::vector<uint8_t>* picture, uint64_t fileSize)
    : m_reader(reader), m_picture(picture), m_fileSize(fileSize)
{
    m_picture->clear();
    reader->PictureData = nullptr;
    reader->PictureLength = 0;
}

bool KxAsfHeaderReader::Walk(const uint8_t* children, size_t size)
{
    // A last object that runs past the bytes is tolerated; just a malformed size or m_failed makes
    // the result false. Setting m_failed doesn't stop the walk, so later objects still set their
    // properties.
    const WalkEnd end = WalkObjects(children, size, [&](const Object& o) { Handle(o); });
    return end != WalkEnd::Malformed && !m_failed;
}

// Sends an object to its handler by id and ignores unknown ids. Objects are handled in file order,
// which matters in two ways: StreamProperties uses what FileProperties stored, and when two
// objects set the same key, the later one is set last.
void KxAsfHeaderReader::Handle(const Object& o)
{
    if (o.id == kContentDescription)
        ContentDescription(o.body, o.bodySize);
    else if (o.id == kExtendedContentDescription)
        ExtendedContentDescription(o.body, o.bodySize);
    else if (o.id == kFileProperties)
        FileProperties(o.body, o.bodySize);
    else if (o.id == kCodecList)
        CodecList(o.body, o.bodySize);
    else if (o.id == kContentEncryption) {
        // The presence of the object is what counts; its content is not read. Without it the
        // property is left unset rather than set to false.
        if (o.bodySize >= 16)
            SetBoolProperty(m_reader->Target(), kKeyDrm, true);
    } else if (o.id == kHeaderExtension) {
        // Reserved GUID, reserved WORD and the data size before the children;
        // the children are bounded by the body itself.
        if (o.bodySize >= 22) {
            // The 22 bytes are 16 for the GUID, 2 for the WORD and 4 for the data size.
            const WalkEnd end = WalkObjects(o.body + 22, o.bodySize - 22, [&](const Object& child) {
                if (child.id == kMetadataLibrary)
                    MetadataLibrary(child.body, child.bodySize);
            });
            // The outer walk can't see how this inner one ended, so the failure is passed on
            // through the member.
            if (end == WalkEnd::Malformed)
                m_failed = true;
        }
    } else if (o.id == kStreamProperties)
        StreamProperties(o.body, o.bodySize);
    else if (o.id == kExtendedStreamProperties)
        ExtendedStreamProperties(o.body, o.bodySize);
    else if (o.id == kStreamBitrateProperties)
        StreamBitrate(o.body, o.bodySize);
}

// The body is a fixed layout of 80 bytes, with the play duration at 40 and the preroll at 56. Both
// must be stored before DurationMs is called.
void KxAsfHeaderReader::FileProperties(const uint8_t* body, size_t size)
{
    if (size < 80)
        return;
    m_playDuration = Le64(body + 40);
    m_preroll = Le64(body + 56);
    m_haveFileProperties = true;
    SetUInt64Property(m_reader->Target(), kKeyDuration, DurationMs());
}

// A play duration of 2035000000 units is 203500 ms; with a preroll of 3000 ms the result is 200500
// ms.
uint64_t KxAsfHeaderReader::DurationMs() const
{
    // The play duration counts the preroll (milliseconds) before the first
    // sample is shown; what a listener hears starts after it.
    const uint64_t ms = m_playDuration / 10000;
    // A preroll as long as the whole duration gives 0; without the test the unsigned subtraction
    // would wrap to a huge number.
    return ms > m_preroll ? ms - m_preroll : 0;
}

// The type-specific data starts after 54 fixed bytes: the stream type is at 0 and the length of
// that data at 40. The length is checked against the body before any of the data is read.
void KxAsfHeaderReader::StreamProperties(const uint8_t* body, size_t size)
{
    if (size < 54)
        return;
    const Guid type = GuidAt(body);
    const uint32_t dataLength = Le32(body + 40);
    if (dataLength > size - 54)
        return;
    const uint8_t* data = body + 54;
    IKxObject* target = m_reader->Target();
    // The data is a wave format structure: samples per second at 4 and average bytes per second at
    // 8, hence the minimum of 12 bytes.
    if (type == kAudioMedia && dataLength >= 12) {
        const uint32_t bytesPerSecond = Le32(data + 8);
        SetUInt32Property(target, kKeySampleRate, Le32(data + 4));
        // Multiplied in 64 bits, since a 32-bit product could wrap before the clamp sees it.
        SetUInt32Property(target, kKeyBitRate, ClampTo32(uint64_t(bytesPerSecond) * 8));
        // What the file holds beyond this audio stream, per second: never
        // below zero and never past 32 bits.
        uint32_t rest = 0;
        const double seconds = double(DurationMs()) / 1000.0;
        // The rest can be worked out only if the file properties came earlier in the header and
        // gave a duration above zero; otherwise it stays 0. The test also prevents a division by
        // zero.
        if (m_haveFileProperties && seconds > 0) {
            // A file of 10000000 bytes lasting 100 s with audio at 16000 bytes per second leaves
            // (10000000 - 1600000) / 100 = 84000 bytes per second, which is set as 672000 bits.
            const double perSecond = (double(m_fileSize) - seconds * double(bytesPerSecond)) / seconds;
            if (perSecond > 0)
                rest = ClampTo32(uint64_t(std::min(std::trunc(perSecond) * 8, double(UINT32_MAX))));
        }
        SetUInt32Property(target, kKeyVideoBitRate, rest);
    } else if (type == kVideoMedia && dataLength >= 8) {
        // Width and height are the first two 32-bit numbers of the video data.
        SetUInt32Property(target, kKeyMediaWidth, Le32(data));
        SetUInt32Property(target, kKeyMediaHeight, Le32(data + 4));
    }
}

// Needs the 64 fixed bytes of the body, with the data bit rate at 16 and the time per frame at 52.
// The bit rate goes to the same key that StreamProperties sets for an audio stream.
void KxAsfHeaderReader::ExtendedStreamProperties(const uint8_t* body, size_t size)
{
    if (size < 64)
        return;
    IKxObject* target = m_reader->Target();
    SetUInt32Property(target, kKeyVideoBitRate, Le32(body + 16));
    // Average time per frame, 100-ns units, as whole frames per second.
    const uint64_t perFrame = Le64(body + 52);
    // Adding half the divisor rounds to the nearest whole rate: 400000 units give 25, and 333667
    // give 30. Zero would divide by zero, and a frame time above 60 seconds is ignored.
    if (perFrame > 0 && perFrame <= 10000000ull * 60)
        SetUInt32Property(target, kKeyFrameRate, uint32_t((10000000ull + perFrame / 2) / perFrame));
}

void KxAsfHeaderReader::StreamBitrate(const uint8_t* body, size_t size)
{
    // Only the second record counts (the first is the audio stream's in
    // the files this system meets).
    if (size < 2 || Le16(body) < 2 || size < 2 + 12)
        return;
    // The offset is the 2-byte count, the first 6-byte record and the 2-byte stream number of the
    // second record, so the rate is read at 10 and ends at 14, the minimum size checked above.
    SetUInt32Property(m_reader->Target(), kKeyVideoBitRate, Le32(body + 2 + 6 + 2));
}

// The body starts with five 16-bit lengths, followed by the strings in the same order. A body of
// ten bytes or fewer holds no text, and then nothing is set. Unlike ReadDescriptionFields, this
// method goes on after a string that doesn't fit and still sets all five properties.
void KxAsfHeaderReader::ContentDescription(const uint8_t* body, size_t size)
{
    if (size <= 10)
        return;
    IKxObject* target = m_reader->Target();
    const PropKey keys[4] = {kKeyTitle, kKeyAuthor, kKeyCopyright, kKeyComment};
    size_t pos = 10;
    for (size_t i = 0; i < kDescriptionFields; ++i) {
        const size_t n = Le16(body + 2 * i);
        // A string that runs past the body is an empty text.
        const std::u16string text = n <= size - std::min(pos, size) ? Utf16Text(body + pos, n) : std::u16string();
        // pos moves on even when the string didn't fit, so every later string comes out empty too.
        // In a body of 20 bytes with lengths 6 and 8, the title is read from 10 to 16, the author
        // would need 8 of the 4 bytes left, and pos becomes 24.
        pos += n;
        if (i < 4) {
            SetTextProperty(target, keys[i], text);
        } else {
            // The rating is stored as text. Empty text, or text that is no number, gives 0.
            int64_t rating = 0;
            if (!SignedDecimal(text, &rating))
                rating = 0;
            SetUInt8Property(target, kKeyRating, uint8_t(rating));
        }
    }
}

void KxAsfHeaderReader::ExtendedContentDescription(const uint8_t* body, size_t size)
{
    // The flag is required by ReadDescriptors but not used here: when the list is cut short, the
    // whole descriptors before the cut still count.
    bool complete = false;
    for (const Descriptor& d : ReadDescriptors(body, size, &complete)) {
        Value v;
        if (!ReadValue(d, &v))
            continue;
        const Attribute* a = nullptr;
        for (const Attribute& row : kAttributes) {
            if (EqualsNoCase(d.name, row.name)) {
                a = &row;
                break;
            }
        }
        if (a)
            SetAttribute(a->key, int(a->kind), v);
    }
}

// Converts a value by the kind of its table row. The declared type of the value is checked in each
// kind that needs a certain form, because a file may store the same name with different types.
void KxAsfHeaderReader::SetAttribute(const PropKey& key, int kindNumber, const Value& v)
{
    IKxObject* target = m_reader->Target();
    switch (Kind(kindNumber)) {
    case Kind::Text:
        SetAsRead(target, key, v);
        break;
    case Kind::Track:
        if (v.type == kString) {
            // Keeps the part before the slash, so "7/12" gives "7". Without a slash, find returns
            // npos and substr keeps the whole text.
            const std::u16string_view text = std::u16string_view(v.text).substr(0, v.text.find(u'/'));
            if (text.empty()) {
                // Text that is empty or starts with the slash sets an empty text instead of track
                // 0.
                SetTextProperty(target, key, u"");
            } else {
                int64_t n = 0;
                // Text that is no number, or a number outside the int16_t range, gives 0.
                SetUInt16Property(target, key, uint16_t(SignedDecimal(text, &n) && n >= INT16_MIN && n <= INT16_MAX ? n : 0));
            }
        } else if (v.type == kBool || v.type == kDword || v.type == kWord) {
            SetUInt16Property(target, key, uint16_t(v.number));
        } else {
            // Reached by kQword, which is set as a 64-bit number, and by kByteArray, which sets
            // nothing.
            SetAsRead(target, key, v);
        }
        break;
    case Kind::Year:
        // Only text can give a year; other types set 0. Text with a hyphen is treated as a date
        // and goes to YearOf, other text is parsed as a plain number.
        if (v.type != kString)
            SetUInt16Property(target, key, 0);
        else if (v.text.find(u'-') != std::u16string::npos)
            SetUInt16Property(target, key, YearOf(v.text));
        else
            SetUInt16Property(target, key, DecimalOrZero(v.text));
        break;
    case Kind::Mcdi:
        // A byte array is read here as UTF-16 text, since SetAsRead would drop it.
        if (v.type == kByteArray)
            SetTextProperty(target, key, Utf16Text(v.bytes, v.length));
        else
            SetAsRead(target, key, v);
        break;
    case Kind::Vbr:
        // The property is set in every case: a type other than kBool or kDword counts as false.
        SetBoolProperty(target, key, (v.type == kBool || v.type == kDword) && v.number != 0);
        break;
    case Kind::Picture:
        TakePicture(v);
        break;
    }
}

// The value starts with one byte and a 32-bit picture length, and the picture is its last part.
// Taking the bytes from the end avoids parsing what lies between. A value that is too short or of
// another type is ignored and doesn't fail the file.
void KxAsfHeaderReader::TakePicture(const Value& v)
{
    if (v.type != kByteArray || v.length < 5)
        return;
    const uint32_t n = Le32(v.bytes + 1);
    // The length is at least 5 here, so the subtraction can't wrap.
    if (n > v.length - 5) {
        // The declared picture does not fit its value: a broken file.
        m_failed = true;
        return;
    }
    // In a value of 1005 bytes with a picture length of 900, the copy starts at byte 105. A later
    // picture replaces an earlier one.
    m_picture->assign(v.bytes + v.length - n, v.bytes + v.length);
    // Taken after assign, which may move the storage. The pointer stays valid only while the
    // vector is left unchanged.
    m_reader->PictureData = m_picture->data();
    m_reader->PictureLength = n;
}

// Reads the entries after a 16-byte GUID and a 32-bit count. Each length is checked before use,
// and an entry that doesn't fit ends the list; what earlier entries set stays, and the file
// doesn't fail.
void KxAsfHeaderReader::CodecList(const uint8_t* body, size_t size)
{
    if (size < 20)
        return;
    IKxObject* target = m_reader->Target();
    const uint32_t count = Le32(body + 16);
    size_t pos = 20;
    // The count comes from the file and may be far too high, so the end of the body stops the loop
    // as well.
    for (uint32_t i = 0; i < count && pos < size; ++i) {
        // Type, then name and description in characters, information in bytes.
        if (size - pos < 4)
            return;
        const uint16_t type = Le16(body + pos);
        // Doubled because the length counts UTF-16 characters: a name of 3 characters takes 6
        // bytes.
        size_t n = 2 * size_t(Le16(body + pos + 2));
        pos += 4;
        // The 2 extra bytes are the length field that follows the string, so the read after the
        // skip stays inside the body.
        if (size - pos < n + 2)
            return;
        pos += n;
        n = 2 * size_t(Le16(body + pos));
        pos += 2;
        if (size - pos < n + 2)
            return;
        const std::u16string description = Utf16Text(body + pos, n);
        pos += n;
        n = Le16(body + pos);
        pos += 2;
        if (size - pos < n)
            return;
        pos += n;

        // Reached only once the entry has proved whole, so a cut entry says nothing about the
        // media kind. A video entry, type 1, sets IsVideo, and later audio entries don't clear it.
        m_reader->MediaKindKnown = true;
        if (type == 1)
            m_reader->IsVideo = true;
        // From here on only audio entries with a description are of use.
        if (type != 2 || description.empty())
            continue;
        // "128 kbps, 44 kHz, stereo 1-pass CBR": words split at single spaces.
        std::vector<std::u16string_view> words;
        // The words are views into description, which must stay alive and unchanged while they are
        // used. Two spaces in a row give an empty word and shift the positions tested below.
        std::u16string_view rest(description);
        for (size_t at; (at = rest.find(u' ')) != std::u16string_view::npos; rest.remove_prefix(at + 1))
            words.push_back(rest.substr(0, at));
        words.push_back(rest);
        int64_t n64 = 0;
        // The first two words give the bit rate: "128 kbps," sets 128000. The comma is part of the
        // word, so a unit without it matches nothing.
        if (words.size() >= 2 && SignedDecimal(words[0], &n64) && n64 >= 0) {
            if (EqualsNoCase(words[1], "kbps,"))
                SetUInt32Property(target, kKeyBitRate, ClampTo32(uint64_t(n64) * 1000));
            else if (EqualsNoCase(words[1], "mbps,"))
                SetUInt32Property(target, kKeyBitRate, ClampTo32(uint64_t(n64) * 1000000));
        }
        // The sample rate is tested on its own, even when the first two words gave no bit rate:
        // "44 kHz," sets 44000.
        if (words.size() > 3 && SignedDecimal(words[2], &n64) && n64 >= 0) {
            if (EqualsNoCase(words[3], "khz,"))
                SetUInt32Property(target, kKeySampleRate, ClampTo32(uint64_t(n64) * 1000));
            else if (EqualsNoCase(words[3], "mhz,"))
                SetUInt32Property(target, kKeySampleRate, ClampTo32(uint64_t(n64) * 1000000));
        }
    }
}

// Starts after the 2-byte record count, which is not used; the records are read until fewer than
// 12 bytes are left. Testing size first keeps size - 12 from wrapping.
void KxAsfHeaderReader::MetadataLibrary(const uint8_t* body, size_t size)
{
    size_t pos = 2;
    while (size >= 12 && pos <= size - 12) {
        const size_t nameLength = Le16(body + pos + 4);
        const uint16_t type = Le16(body + pos + 6);
        const uint64_t dataLength = Le32(body + pos + 8);
        pos += 12;
        // The name is checked first, so that the second subtraction can't wrap.
        if (nameLength > size - pos || dataLength > size - pos - nameLength)
            return;
        const std::u16string name = Utf16Text(body + pos, nameLength);
        const uint8_t* data = body + pos + nameLength;
        pos += nameLength + size_t(dataLength);
        // Only GUID values, type 6, of at least 16 bytes are used. pos already points to the next
        // record, so skipping one is just a continue.
        if (type != 6 || dataLength < 16)
            continue;
        const std::string text = GuidAt(data).ToString();
        // The text of a GUID is plain ASCII, so each char can be widened to one char16_t. The
        // names below must match exactly, letter case included, unlike those in kAttributes.
        const std::u16string id(text.begin(), text.end());
        if (name == u"WM/WMContentID")
            m_reader->ContentId = id;
        else if (name == u"WM/WMCollectionID")
            m_reader->CollectionId = id;
        else if (name == u"WM/WMCollectionGroupID")
            m_reader->CollectionGroupId = id;
    }
}

} // namespace

namespace Kx::Parsers::Asf {

// Reads the 30-byte preamble, then the children in a second read. On false, *reason is set and
// *out may be partly filled, so it must not be used.
bool ReadHeader(IKxResStream* stream, uint64_t fileSize, Header* out, std::string* reason)
{
    std::vector<uint8_t> preamble;
    if (!ReadAt(stream, 0, uint32_t(kPreambleBytes), &preamble) || preamble.size() != kPreambleBytes) {
        *reason = "the file is shorter than a header";
        return false;
    }
    if (!(GuidAt(preamble.data()) == kHeaderObject)) {
        *reason = "not an ASF file";
        return false;
    }
    // The size follows the 16-byte id, the child count is at 24 and the two reserved bytes end the
    // preamble.
    out->size = Le64(preamble.data() + 16);
    out->count = Le32(preamble.data() + 24);
    out->reserved[0] = preamble[28];
    out->reserved[1] = preamble[29];
    // The header's size is checked against the file and a cap before its
    // bytes are read.
    if (out->size < kPreambleBytes || out->size > fileSize || out->size > kMaxHeaderBytes) {
        *reason = "the header's size does not fit the file";
        return false;
    }
    // The cap of 64 MiB makes the cast to 32 bits lossless. The number of bytes received is
    // checked too, so that a short read is not walked as a whole header.
    if (!ReadAt(stream, kPreambleBytes, uint32_t(out->size - kPreambleBytes), &out->children)
        || out->children.size() != out->size - kPreambleBytes) {
        *reason = "the header cannot be read";
        return false;
    }
    return true;
}

} // namespace Kx::Parsers::Asf

// The result is false when the size or the header can't be read, or when the walk finds a broken
// object; properties set before that remain.
bool ASFParser::Parse(IKxResStream* stream)
{
    uint64_t size = 0;
    if (!stream || Kx::Failed(stream->GetSize(&size)))
        return false;
    KxAsfHeaderReader reader(this, &m_picture, size);
    Header header;
    std::string reason;
    if (!ReadHeader(stream, size, &header, &reason))
        return false;
    // The values seen during the walk point into header.children, which lives until this method
    // returns. The picture outlasts it because TakePicture copies it into m_picture.
    return reader.Walk(header.children.data(), header.children.size());
}
