/*
 * Gives tag readers their shared steps from raw bytes to object properties: decoding text, parsing
 * numbers and years, setting values and measuring MPEG audio. The longest path is ScanMpegAudioAt,
 * where ReadAt fills a buffer, MeasureMpegAudio finds a frame header and works out rate and
 * duration, and SetMpegAudioProperties stores the result through the typed setters. Parsing
 * helpers report bad input through their return value, such as 0, an empty optional or false,
 * whereas a failed property call goes to CheckResult. The functions share constant tables and no
 * changing state, so they depend on no order of calls.
 */
#include "KxTagCommon.h"

#include "KxVariant.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Kx::Parsers {

// The position of a name is its genre number, so inserting or reordering entries renumbers the
// ones after them. Removing an entry without lowering kId3GenreCount still compiles, but leaves a
// null pointer at the end for GenreNumber to read.
const std::array<const char16_t*, kId3GenreCount> Id3GenreNames = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz", u"Metal",
    u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial",
    u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental", u"Acid", u"House", u"Game",
    u"Sound Clip", u"Gospel", u"Noise", u"AlternRock", u"Bass", u"Soul", u"Punk", u"Space", u"Meditative",
    u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial",
    u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta", u"Top 40",
    u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave", u"Psychadelic", u"Rave",
    u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical",
    u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebob",
    u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock", u"Progressive Rock",
    u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic",
    u"Humour", u"Speech", u"Chanson", u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus",
    u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad",
    u"Rhythmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A capella", u"Euro-House", u"Dance Hall",
    u"Goa", u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop", u"Negerping",
    u"Polsk Punk", u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal", u"Crossover",
    u"Contemporary Christian", u"Christian Rock", u"Merengue", u"Salsa", u"Trash Metal", u"Anime", u"Jpop",
    u"Synth Pop"};

namespace {

// Code points of bytes 0x80-0x9F; U+FFFD where the code page assigns none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Walks the bytes one sequence at a time: the lead byte gives the number of continuation bytes and
// the top bits of the code point, and each continuation byte adds six bits. Empty input counts as
// valid, and so do zero bytes.
bool IsValidUtf8(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes. With E9 as the last byte, n - i is 1 and extra is 2,
        // so the text is rejected before p[i + k] can read past the end.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The smallest code point each length may carry, indexed by extra. It rejects overlong
        // forms: C0 80 decodes to 0, which is below 0x80. The test after it also drops surrogates,
        // such as ED A0 80 (0xD800).
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Returns a view into the caller's text, not a copy, so the text must outlive it. Text that is all
// white space comes back empty.
std::u16string_view Trimmed(std::u16string_view t)
{
    while (!t.empty() && IsSpace(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back()))
        t.remove_suffix(1);
    return t;
}

void SetValue(IKxObject* target, const PropKey& key, CKxVariant* value)
{
    CheckResult(target->SetProperty(key, value));
}

} // namespace

// Scans the list in order and compares case-sensitively, so "Hip-Hop" gives 7 but "hip-hop" gives
// kId3NoGenre. The cast keeps the index whole because the last one, 147, fits a byte and cannot be
// mistaken for 255.
uint8_t GenreNumber(std::u16string_view name)
{
    if (name.empty())
        return kId3NoGenre;
    for (size_t i = 0; i < kId3GenreCount; ++i)
        if (name == Id3GenreNames[i])
            return static_cast<uint8_t>(i);
    return kId3NoGenre;
}

std::u16string DecodeWindows1252(const uint8_t* bytes, size_t length)
{
    // One byte always becomes one UTF-16 unit, so the output size is known beforehand and zero
    // bytes stay in the text.
    std::u16string out(length, u'\0');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        out[i] = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

std::u16string DecodeUtf8Or1252(const uint8_t* bytes, size_t length)
{
    // The UTF-8 test has to come first, since any byte run can be read as Windows-1252. For
    // example, 43 61 66 E9 fails the test because E9 announces two more bytes, and the fallback
    // then gives "Café".
    if (IsValidUtf8(bytes, length))
        return FromUtf8String(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return DecodeWindows1252(bytes, length);
}

std::u16string_view UpToNul(std::u16string_view text)
{
    const size_t nul = text.find(u'\0');
    return nul == std::u16string_view::npos ? text : text.substr(0, nul);
}

uint16_t DecimalOrZero(std::u16string_view text)
{
    text = Trimmed(text);
    // Five digits are enough for 65535, and the limit keeps v far from overflowing 32 bits. It
    // counts characters, not value: "00007" gives 7, while "000007" gives 0.
    if (text.empty() || text.size() > 5)
        return 0;
    uint32_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        v = v * 10 + (c - u'0');
    }
    return v > UINT16_MAX ? 0 : static_cast<uint16_t>(v);
}

uint16_t YearOf(std::u16string_view text)
{
    text = Trimmed(text);
    auto digit = [&](size_t i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    // The fifth character decides whether the first four stand alone. "2004-05-06" gives 2004, but
    // "20040506" goes whole to DecimalOrZero, which returns 0 for its eight characters.
    if (text.size() > 4 && digit(0) && digit(1) && digit(2) && digit(3) && !digit(4))
        return DecimalOrZero(text.substr(0, 4));
    return DecimalOrZero(text);
}

// Unlike YearOf, this ignores whatever follows the fourth character, so "20040506" gives 2004. It
// also rejects short numbers such as "99", which YearOf would return as 99.
std::optional<uint16_t> LeadingYear(std::u16string_view text)
{
    text = Trimmed(text);
    if (text.size() < 4)
        return std::nullopt;
    uint16_t year = 0;
    for (char16_t c : text.substr(0, 4)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        year = uint16_t(year * 10 + (c - u'0'));
    }
    return year ? std::optional<uint16_t>(year) : std::nullopt;
}

bool EqualsNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        // The cast keeps a byte of 0x80 or above from turning negative where char is signed; such
        // bytes compare by their numeric value and are not case-folded.
        if (x != static_cast<unsigned char>(y))
            return false;
    }
    return true;
}

void SetTextProperty(IKxObject* target, const PropKey& key, std::u16string_view text)
{
    if (!target)
        return;
    // The variant keeps the text up to its first NUL, as a tag value ends there.
    const std::u16string value(UpToNul(text));
    // The constructor gets a bare pointer, so the text was first copied into a string that ends in
    // NUL; a view does not promise a terminator.
    CKxPtr<CKxVariant> v(new CKxVariant(value.c_str()));
    SetValue(target, key, v);
}

// The setter argument picks the variant's number type, and T must match its parameter exactly. The
// public wrappers below fix that pairing, so each property is stored with the width its function
// name states.
template <class T>
void SetNumberProperty(IKxObject* target, const PropKey& key, T n, Result (IKxVariant::*setter)(T))
{
    if (!target)
        return;
    CKxPtr<CKxVariant> v(new CKxVariant());
    CheckResult((v.Get()->*setter)(n));
    SetValue(target, key, v);
}

void SetUInt16Property(IKxObject* target, const PropKey& key, uint16_t n)
{
    SetNumberProperty(target, key, n, &IKxVariant::SetUInt16);
}

void SetUInt32Property(IKxObject* target, const PropKey& key, uint32_t n)
{
    SetNumberProperty(target, key, n, &IKxVariant::SetUInt32);
}

void SetUInt64Property(IKxObject* target, const PropKey& key, uint64_t n)
{
    SetNumberProperty(target, key, n, &IKxVariant::SetUInt64);
}

// A short read is still a success, so callers must check the size of *out rather than assume count
// bytes. After a failure the contents of *out are not meaningful.
bool ReadAt(IKxResStream* stream, uint64_t position, uint32_t count, std::vector<uint8_t>* out)
{
    out->resize(count);
    if (Failed(stream->Seek(position)))
        return false;
    // Read takes the wanted size in got and leaves the size it delivered there. The min below
    // keeps the buffer from growing beyond what was asked for.
    uint32_t got = count;
    if (count && Failed(stream->Read(&got, out->data(), 0)))
        return false;
    out->resize(std::min(got, count));
    return true;
}

// MPEG audio frame scan.
namespace {

// kbit/s by row (MPEG-2/2.5 layers I-III, then MPEG-1 layers I-III) and
// bit-rate index; indexes 0 (free format) and 15 (reserved) are never used.
constexpr uint16_t kMpegBitRates[6][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
// Hz by version (MPEG-1, MPEG-2, MPEG-2.5) and sample-rate index 0-2.
constexpr uint32_t kMpegSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

struct FrameHeader {
    int version = 0; // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer = 0;   // 1-3
    uint32_t bitRate = 0;
    uint32_t sampleRate = 0;
    uint32_t samplesPerFrame = 0;
};

// Reads h[0] to h[2], so the caller must have at least three bytes. *out is filled only after the
// reserved values are ruled out, which keeps the table lookups in range and both rates above zero.
// For example, FF FB 90 is MPEG-1 layer III with rate index 9 and sample-rate index 0: 128000
// bit/s at 44100 Hz.
bool DecodeHeader(const uint8_t* h, FrameHeader* out)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int layerBits = (h[1] >> 1) & 3;   // 3 I, 2 II, 1 III, 0 reserved
    const int rateIndex = h[2] >> 4;
    const int srIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return false;
    out->version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    out->layer = 4 - layerBits;
    // Rows 0-2 hold MPEG-2 and 2.5, rows 3-5 hold MPEG-1. MPEG-1 layer III is therefore row 2 + 3
    // = 5.
    const int row = (out->layer - 1) + (out->version == 0 ? 3 : 0);
    out->bitRate = kMpegBitRates[row][rateIndex] * 1000u;
    out->sampleRate = kMpegSampleRates[out->version][srIndex];
    out->samplesPerFrame = out->layer == 1 ? 384 : (out->layer == 3 && out->version != 0) ? 576 : 1152;
    return true;
}

// Rounds to the nearest whole number, halves upwards: 7 / 2 gives (7 + 1) / 2 = 4. The divisor
// must not be zero. The 128-bit dividend leaves room for the scaled products passed in.
uint64_t RoundedDiv(unsigned __int128 a, uint64_t b) { return static_cast<uint64_t>((a + b / 2) / b); }

// The length in bytes of the frame a header starts.
uint32_t FrameLength(const uint8_t* h, const FrameHeader& f)
{
    const uint32_t padding = (h[2] >> 1) & 1;
    if (f.layer == 1)
        return (12 * f.bitRate / f.sampleRate + padding) * 4;
    // A frame holds samplesPerFrame / 8 bytes per unit of bit rate over sample rate, hence 144 for
    // 1152 samples and 72 for 576. At 128000 bit/s and 44100 Hz this gives 417 bytes, or 418 with
    // padding.
    const uint32_t perSlot = (f.layer == 3 && f.version != 0) ? 72 : 144;
    return perSlot * f.bitRate / f.sampleRate + padding;
}

// Whether the frame at `at` is followed by a frame of the same stream
// (same version, layer and sample rate); nullopt when the bytes end before
// the next frame would begin.
std::optional<bool> FollowedByFrame(const uint8_t* data, size_t length, size_t at, const FrameHeader& f)
{
    const size_t next = at + FrameLength(data + at, f);
    if (next + 4 > length)
        return std::nullopt;
    FrameHeader g;
    // Bit rate is left out of the comparison because it may change from frame to frame in a
    // variable-rate stream.
    return DecodeHeader(data + next, &g) && g.version == f.version && g.layer == f.layer && g.sampleRate == f.sampleRate;
}

} // namespace

bool MeasureMpegAudio(const uint8_t* data, size_t length, uint64_t audioSize, MpegAudioInfo* out)
{
    // The first header whose next frame follows where its length says wins;
    // without any such pair (a lone header, the bytes end early), the first
    // header that could be one.
    FrameHeader h;
    size_t sync = 0;
    bool found = false;
    FrameHeader firstHeader;
    size_t first = 0;
    bool haveFirst = false;
    for (size_t i = 0; i + 4 <= length; ++i) {
        FrameHeader c;
        if (data[i] != 0xFF || !DecodeHeader(data + i, &c))
            continue;
        // Kept as the fallback: the earliest plausible header is used if no later one can be
        // confirmed.
        if (!haveFirst) {
            firstHeader = c;
            first = i;
            haveFirst = true;
        }
        const std::optional<bool> followed = FollowedByFrame(data, length, i, c);
        // An unknown answer (the bytes end first) counts as unconfirmed, so the search goes on,
        // and ScanMpegAudioAt can later retry with more bytes.
        if (followed.value_or(false)) {
            h = c;
            sync = i;
            found = true;
            break;
        }
    }
    out->confirmed = found;
    if (!found && haveFirst) {
        h = firstHeader;
        sync = first;
        found = true;
    }
    if (!found)
        return false;
    // A Xing (variable rate) or Info (constant rate) header sits in the
    // first frame after the side information; its counts give the exact
    // frame count and, for Xing, the average rate. Encoders of another
    // family write a VBRI header 32 bytes after the frame header.
    bool vbrTag = false;
    bool xing = false;
    uint32_t frames = 0;
    uint32_t bytes = 0;
    // The tag's place depends on version and channel count, so the scan tries each offset instead
    // of working it out. The 16 bytes required from x cover the id, the flags and both counts.
    const size_t end = std::min(length, sync + 80);
    for (size_t x = sync + 5; x + 16 <= end; ++x) {
        const bool isXing = std::memcmp(data + x, "Xing", 4) == 0;
        if (!isXing && std::memcmp(data + x, "Info", 4) != 0)
            continue;
        // Bit 0 says a frame count follows, bit 1 a byte count. The fields are packed, so the byte
        // count moves up four bytes when the frame count is absent.
        const uint32_t flags = U32BE(data + x + 4);
        size_t field = x + 8;
        if (flags & 1) {
            frames = U32BE(data + field);
            field += 4;
        }
        if ((flags & 2) && field + 4 <= length)
            bytes = U32BE(data + field);
        // A tag without a frame count cannot give a duration, so the VBRI test and then the
        // estimate from the size still get their turn.
        vbrTag = frames > 0;
        xing = isXing;
        break;
    }
    if (!vbrTag && sync + 36 + 18 <= length && std::memcmp(data + sync + 36, "VBRI", 4) == 0) {
        bytes = U32BE(data + sync + 36 + 10);
        frames = U32BE(data + sync + 36 + 14);
        vbrTag = frames > 0;
        xing = true;
    }
    uint32_t rate = h.bitRate;
    // Average rate is total bits divided by playing time. For 500000 bytes in 1000 frames of 1152
    // samples at 44100 Hz it is 153125 bit/s. An Info tag leaves the header's rate in place.
    if (xing && frames > 0 && bytes > 0) {
        const uint64_t averaged =
            RoundedDiv(static_cast<unsigned __int128>(bytes) * 8 * h.sampleRate, uint64_t(frames) * h.samplesPerFrame);
        if (averaged > 0 && averaged <= UINT32_MAX)
            rate = static_cast<uint32_t>(averaged);
    }
    uint64_t duration = 0;
    if (vbrTag) {
        // Exact length from the frame count: 1000 frames of 1152 samples at 44100 Hz last 26122
        // ms.
        duration = RoundedDiv(static_cast<unsigned __int128>(frames) * h.samplesPerFrame * 1000, h.sampleRate);
    } else {
        // Bytes before the header are not audio and are taken off first. The factor 8000 turns
        // bytes into bits and seconds into milliseconds: 160000 bytes at 128000 bit/s give 10000
        // ms.
        const uint64_t audio = audioSize > sync ? audioSize - sync : 0;
        duration = static_cast<uint64_t>(static_cast<unsigned __int128>(audio) * 8000 / rate);
    }
    out->durationMs = duration;
    out->sampleRate = h.sampleRate;
    out->bitRate = rate;
    out->syncOffset = sync;
    return true;
}

void SetMpegAudioProperties(IKxObject* target, const MpegAudioInfo& info)
{
    SetUInt64Property(target, kKeyDuration, info.durationMs);
    SetUInt32Property(target, kKeySampleRate, info.sampleRate);
    SetUInt32Property(target, kKeyBitRate, info.bitRate);
}

bool ScanMpegAudioAt(IKxResStream* stream, uint64_t position, uint64_t audioSize, IKxObject* target)
{
    std::vector<uint8_t> window;
    if (!ReadAt(stream, position, kMpegSyncWindow, &window))
        return false;
    MpegAudioInfo info;
    bool found = MeasureMpegAudio(window.data(), window.size(), audioSize, &info);
    // Junk before the first frame: look a bounded stretch further, never
    // through the whole file.
    if ((!found || !info.confirmed) && window.size() == kMpegSyncWindow) {
        if (!ReadAt(stream, position, kMpegSyncSearchLimit, &window))
            return false;
        MpegAudioInfo wider;
        if (MeasureMpegAudio(window.data(), window.size(), audioSize, &wider)) {
            info = wider;
            found = true;
        }
    }
    if (!found)
        return false;
    SetMpegAudioProperties(target, info);
    return true;
}

uint32_t U32BE(const uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to int, and a first byte of 0x80 or
    // more would not fit a signed 32-bit value once shifted by 24.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace Kx::Parsers
