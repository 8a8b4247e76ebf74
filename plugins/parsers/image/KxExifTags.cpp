// EXIFParser, after the walk: the tags it found turned into properties, the
// EXIF thumbnail; and the two conversions it shares with its tests.
#include "KxByteCursor.h"
#include "KxExifInput.h"
#include "KxImageReaderSupport.h"
#include "KxImageReaders.h"
#include "KxString.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

using namespace Kx::Parsers;

namespace {

// Reads numbers of a value in the EXIF byte order.
class ValueReader {
public:
    explicit ValueReader(const EXIFParser::Value& value)
        : m_cursor(value.bytes, static_cast<size_t>(value.size)), m_big(value.bigEndian)
    {
    }
    bool U16(uint16_t* v) { return m_big ? m_cursor.ReadU16BE(v) : m_cursor.ReadU16LE(v); }
    bool U32(uint32_t* v) { return m_big ? m_cursor.ReadU32BE(v) : m_cursor.ReadU32LE(v); }
    bool Rational(uint32_t* num, uint32_t* den) { return U32(num) && U32(den); }

private:
    KxByteCursor m_cursor;
    bool m_big;
};

const EXIFParser::Value* Find(const EXIFParser::Table* table, uint16_t tag)
{
    if (!table)
        return nullptr;
    const auto found = table->find(tag);
    return found == table->end() ? nullptr : &found->second;
}

// The bytes up to the first zero byte.
std::string Text(const EXIFParser::Value& value)
{
    const auto* begin = reinterpret_cast<const char*>(value.bytes);
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(value.size)));
    return std::string(begin, end ? end : begin + value.size);
}

// The first number of a value as its type stores it (16 or 32 bits).
std::optional<uint32_t> FirstNumber(const EXIFParser::Value& value)
{
    ValueReader r(value);
    if (value.type == 3 || value.type == 8) {
        uint16_t v = 0;
        return r.U16(&v) ? std::optional<uint32_t>(v) : std::nullopt;
    }
    uint32_t v = 0;
    return r.U32(&v) ? std::optional<uint32_t>(v) : std::nullopt;
}

// Degrees, minutes and seconds; nothing when a part is missing or has a
// zero denominator (a part of unknown size gives no position at all).
std::optional<float> Degrees(const EXIFParser::Value& value)
{
    ValueReader r(value);
    float parts[3] = {};
    for (float& part : parts) {
        uint32_t num = 0, den = 0;
        if (!r.Rational(&num, &den) || den == 0)
            return std::nullopt;
        part = static_cast<float>(num) / static_cast<float>(den);
    }
    return parts[0] + parts[1] / 60.0f + parts[2] / 3600.0f;
}

// A reference tag ("N"/"S", "E"/"W") says the value is negative.
bool Negative(const EXIFParser::Table* gps, uint16_t refTag, char negative)
{
    const EXIFParser::Value* ref = Find(gps, refTag);
    return ref && ref->size > 0 && ref->bytes[0] == static_cast<uint8_t>(negative);
}

// The user comment: an 8-byte character code, then the text. ASCII and
// undefined codes are read as text up to the first zero byte, UNICODE as
// UTF-16 in the EXIF byte order; trailing blanks (cameras pad the field
// with them) are dropped.
std::u16string UserComment(const EXIFParser::Value& value)
{
    std::u16string text;
    if (value.size < 8)
        return text;
    const uint8_t* body = value.bytes + 8;
    const size_t length = static_cast<size_t>(value.size - 8);
    if (std::memcmp(value.bytes, "UNICODE\0", 8) == 0) {
        for (size_t i = 0; i + 1 < length; i += 2) {
            const char16_t unit = value.bigEndian ? char16_t((body[i] << 8) | body[i + 1]) : char16_t((body[i + 1] << 8) | body[i]);
            if (unit == 0)
                break;
            text.push_back(unit);
        }
    } else if (std::memcmp(value.bytes, "ASCII\0\0\0", 8) == 0 || std::memcmp(value.bytes, "\0\0\0\0\0\0\0\0", 8) == 0) {
        const auto* begin = reinterpret_cast<const char*>(body);
        const auto* end = static_cast<const char*>(std::memchr(begin, 0, length));
        text = Kx::FromUtf8String(std::string_view(begin, end ? static_cast<size_t>(end - begin) : length));
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\0'))
        text.pop_back();
    return text;
}

} // namespace

void EXIFParser::SetTagProperties(Input& in)
{
    IKxObject* object = Target();
    const Table* exif = SubIfd(kTagExifIfd);
    const Table* gps = SubIfd(kTagGpsIfd);

    const auto text = [&](const Table* table, uint16_t tag, const Kx::PropKey& key) {
        if (const Value* v = Find(table, tag))
            SetImageText(object, key, Kx::FromUtf8String(Text(*v)));
    };
    const auto resolution = [&](uint16_t tag, const Kx::PropKey& key) {
        const Value* v = Find(&m_ifd0, tag);
        ValueReader r(v ? *v : Value{});
        uint32_t num = 0, den = 0;
        if (v && r.Rational(&num, &den) && den != 0)
            SetImageU32(object, key, num / den);
    };
    const auto date = [&](const Table* table, uint16_t tag, const Kx::PropKey& key) {
        int64_t seconds = 0;
        if (const Value* v = Find(table, tag); v && ExifDateToSeconds(Text(*v), &seconds))
            SetImageDateTime(object, key, seconds);
    };
    const auto number16 = [&](uint16_t tag, const Kx::PropKey& key) {
        const Value* v = Find(&m_ifd0, tag);
        ValueReader r(v ? *v : Value{});
        uint16_t n = 0;
        if (v && r.U16(&n))
            SetImageU16(object, key, n);
    };

    text(&m_ifd0, 271, kKeyCameraMake);
    text(&m_ifd0, 272, kKeyCameraModel);
    resolution(282, kKeyXResolution);
    resolution(283, kKeyYResolution);
    date(&m_ifd0, 306, kKeyMediaDateTime);
    number16(274, kKeyOrientation);
    number16(296, kKeyResolutionUnit);
    text(&m_ifd0, 315, kKeyArtist);
    text(&m_ifd0, 33432, kKeyCopyright);
    text(&m_ifd0, 270, kKeyDescription);
    // The comment lives in the EXIF IFD; IFD1 is looked at too.
    const Value* comment = Find(exif, kTagUserComment);
    if (!comment)
        comment = Find(&m_ifd1, kTagUserComment);
    if (comment) {
        const std::u16string c = UserComment(*comment);
        if (!c.empty())
            SetImageText(object, kKeyComment, c);
    }
    date(exif, 36867, kKeyDateTimeOriginal);
    if (const Value* v = Find(gps, 2)) {
        if (const auto d = Degrees(*v))
            SetImageReal(object, kKeyGpsLatitude, Negative(gps, 1, 'S') ? -*d : *d);
    }
    if (const Value* v = Find(gps, 4)) {
        if (const auto d = Degrees(*v))
            SetImageReal(object, kKeyGpsLongitude, Negative(gps, 3, 'W') ? -*d : *d);
    }
    if (const Value* v = Find(gps, 6)) {
        ValueReader r(*v);
        uint32_t num = 0, den = 0;
        if (r.Rational(&num, &den) && den != 0) {
            const float metres = static_cast<float>(num) / static_cast<float>(den);
            // Reference 1: below sea level.
            const Value* ref = Find(gps, 5);
            SetImageReal(object, kKeyGpsAltitude, ref && ref->size > 0 && ref->bytes[0] == 1 ? -metres : metres);
        }
    }
    TakeExifThumbnail(in);
}

void EXIFParser::TakeExifThumbnail(Input& in)
{
    const Value* offsetValue = Find(&m_ifd1, kTagThumbnailOffset);
    const Value* lengthValue = Find(&m_ifd1, kTagThumbnailLength);
    if (!offsetValue || !lengthValue)
        return;
    const auto offset = FirstNumber(*offsetValue);
    const auto length = FirstNumber(*lengthValue);
    if (!offset || !length || *length == 0)
        return;
    // Offsets count from the TIFF header of the segment the offset came
    // from: 8 bytes after its length field. Usually the thumbnail lies
    // inside that segment.
    const std::vector<uint8_t>& payload = m_segments[offsetValue->segment];
    const uint64_t position = m_segmentPositions[offsetValue->segment];
    const uint64_t start = position + 8 + *offset;
    const uint64_t payloadStart = position + 2;
    const uint64_t payloadEnd = payloadStart + payload.size();
    std::vector<uint8_t> bytes;
    if (start + *length <= payloadEnd) {
        const auto* from = payload.data() + (start - payloadStart);
        bytes.assign(from, from + *length);
    } else {
        // Past the segment: as much of it as the file holds.
        if (start >= in.Size())
            return;
        in.MoveTo(start);
        if (!in.Take(std::min<uint64_t>({*length, in.Size() - start, kMaxBlock}), &bytes))
            return;
    }
    if (bytes.empty())
        return;
    Thumbnail = std::move(bytes);
    Flag = true;
}

namespace Kx::Parsers {

std::vector<uint8_t> RgbToBmp(uint32_t width, uint32_t height, const uint8_t* rgb, uint64_t size)
{
    std::vector<uint8_t> bmp;
    const uint64_t rowPixels = 3ull * width;
    if (rowPixels * height != size || width == 0 || width > 0xFFFF || height > 0xFFFF)
        return bmp;
    const uint32_t pad = static_cast<uint32_t>((4 - rowPixels % 4) % 4);
    const uint64_t fileSize = 54 + uint64_t(height) * (rowPixels + pad);
    const auto put16 = [&bmp](uint32_t v) {
        bmp.push_back(uint8_t(v));
        bmp.push_back(uint8_t(v >> 8));
    };
    const auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    bmp.reserve(static_cast<size_t>(fileSize));
    bmp.push_back('B');
    bmp.push_back('M');
    put32(static_cast<uint32_t>(fileSize));
    put16(0);
    put16(0);
    put32(54);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(24);
    for (int i = 0; i < 6; ++i)
        put32(0); // compression none, then image size, resolutions and colour counts
    for (uint32_t row = height; row-- > 0;) {
        const uint8_t* p = rgb + row * rowPixels;
        for (uint32_t x = 0; x < width; ++x, p += 3) {
            bmp.push_back(p[2]);
            bmp.push_back(p[1]);
            bmp.push_back(p[0]);
        }
        bmp.insert(bmp.end(), pad, 0);
    }
    return bmp;
}

bool ExifDateToSeconds(const std::string& text, int64_t* seconds)
{
    if (text.size() < 19)
        return false;
    const auto number = [&text](size_t at, size_t digits, int* out) {
        int v = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            v = v * 10 + (text[i] - '0');
        }
        *out = v;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(0, 4, &year) || !number(5, 2, &month) || !number(8, 2, &day) || !number(11, 2, &hour)
        || !number(14, 2, &minute) || !number(17, 2, &second))
        return false;
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // A day the month does not have (30 February) comes back as another day.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1)
        return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

} // namespace Kx::Parsers
