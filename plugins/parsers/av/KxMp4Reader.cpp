// The MP4 and QuickTime readers: the top-level walk to the movie atom, the
// movie's tracks (duration, bit rate, sample rate, picture size, frame rate)
// and its iTunes-style tag list (texts, numbers, genre, cover).
#include "KxAVReaders.h"
#include "KxClampU32.h"
#include "KxMp4Atoms.h"
#include "KxParserIds.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <bit>
#include <limits>

using namespace Kx::Parsers;
using Kx::PropKey;

namespace {

constexpr uint32_t kFtyp = AtomType("ftyp");
constexpr uint32_t kMoov = AtomType("moov");
constexpr uint32_t kMvhd = AtomType("mvhd");
constexpr uint32_t kTrak = AtomType("trak");
constexpr uint32_t kUdta = AtomType("udta");
constexpr uint32_t kMeta = AtomType("meta");
constexpr uint32_t kIlst = AtomType("ilst");
constexpr uint32_t kMdia = AtomType("mdia");
constexpr uint32_t kHdlr = AtomType("hdlr");
constexpr uint32_t kMdhd = AtomType("mdhd");
constexpr uint32_t kMinf = AtomType("minf");
constexpr uint32_t kStbl = AtomType("stbl");
constexpr uint32_t kStsd = AtomType("stsd");
constexpr uint32_t kStts = AtomType("stts");
constexpr uint32_t kData = AtomType("data");
constexpr uint32_t kName = AtomType("name");
constexpr uint32_t kVide = AtomType("vide");
constexpr uint32_t kSoun = AtomType("soun");

constexpr PropKey kKeyAverageBitRate{kSetCommon, 480};
constexpr PropKey kKeyRating{kSetRating, 80};
constexpr PropKey kKeyDisc{kSetAudio, 176};

// A file may pad its top level with many small atoms; past this many before
// the movie atom it is not read (each costs a seek and a read).
constexpr unsigned kMaxTopLevelAtoms = 4096;

// Major brands that admit a file: the ISO, MPEG-4 and 3GPP brands, the
// iTunes audio, video, protected and audio-book brands, and QuickTime's
// (which ordinary .mp4 and .m4a files from some tools carry).
constexpr std::string_view kBrands[] = {"M4A ", "mp42", "3gp6", "3gp4", "3g2a", "3gp5", "avc1",
                                        "isom", "iso2", "mp41", "M4V ", "M4P ", "M4B ", "qt  "};

// Values read from a field of a known width in a body (the atom's header
// not counted); 0 when the body is too short.
uint64_t BodyNumber(const Mp4Atom& atom, size_t offset, unsigned width)
{
    uint64_t v = 0;
    return AtomNumber(atom, atom.header + offset, width, &v) ? v : 0;
}

// duration ÷ timescale as seconds and whole milliseconds; false when the
// timescale is 0 or the milliseconds do not fit.
bool Milliseconds(uint64_t duration, uint64_t timescale, double* seconds, uint64_t* ms)
{
    if (timescale == 0)
        return false;
    *seconds = double(duration) / double(timescale);
    const double m = *seconds * 1000;
    if (!(m < 18446744073709549568.0)) // the largest double below 2^64
        return false;
    *ms = uint64_t(m);
    return true;
}

// A header (duration version 0 or 1): version byte, then for version 0 four
// bytes each of creation and change time, a 32-bit timescale and duration;
// for version 1 eight-byte times and duration.
bool HeaderDuration(const Mp4Atom& header, double* seconds, uint64_t* ms)
{
    const bool v1 = BodyNumber(header, 0, 1) == 1;
    const uint64_t timescale = BodyNumber(header, v1 ? 20 : 12, 4);
    const uint64_t duration = BodyNumber(header, v1 ? 24 : 16, v1 ? 8 : 4);
    return Milliseconds(duration, timescale, seconds, ms);
}

void SetUInt8Property(IKxObject* target, const PropKey& key, uint8_t n)
{
    if (!target)
        return;
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetUInt8(n));
    Kx::CheckResult(target->SetProperty(key, v));
}

std::u16string Utf8Text(const uint8_t* p, size_t n)
{
    return Kx::FromUtf8String(std::string_view(reinterpret_cast<const char*>(p), n));
}

// A payload as a big-endian number: the first four bytes of a six- or
// eight-byte pair (track or disc number and count), else all of it when it
// fits 64 bits; false for an empty or longer payload.
bool PayloadNumber(const uint8_t* p, size_t n, uint64_t* out)
{
    if (n == 6 || n == 8)
        n = 4;
    if (n == 0 || n > 8)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    *out = v;
    return true;
}

} // namespace

bool MPG4Parser::CheckFileType(const uint8_t head[12], uint32_t* ftypSize)
{
    *ftypSize = U32BE(head);
    if (U32BE(head + 4) != kFtyp)
        return false;
    const std::string_view brand(reinterpret_cast<const char*>(head + 8), 4);
    return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
}

bool CKxAtomReader::ParseFile(IKxResStream* stream, bool ftypFirst, std::initializer_list<std::string_view> accepted)
{
    StreamSize = 0;
    if (!stream || Kx::Failed(stream->GetSize(&StreamSize)) || StreamSize == 0)
        return false;
    uint64_t p = 0;
    std::vector<uint8_t> head;
    for (unsigned n = 0; n < kMaxTopLevelAtoms && p < StreamSize; ++n) {
        if (!ReadAt(stream, p, 16, &head) || head.size() < 8)
            return false;
        uint64_t size = U32BE(head.data());
        const uint32_t type = U32BE(head.data() + 4);
        uint64_t header = 8;
        if (size == 1) {
            if (head.size() < 16)
                return false;
            size = (uint64_t(U32BE(head.data() + 8)) << 32) | U32BE(head.data() + 12);
            header = 16;
        } else if (size == 0) {
            size = StreamSize - p; // runs to the end of the file
        }
        if (size < header)
            return false;
        if (n == 0 && ftypFirst) {
            uint32_t ftypSize = 0;
            if (head.size() < 12 || header != 8 || !MPG4Parser::CheckFileType(head.data(), &ftypSize))
                return false;
        } else {
            const bool listed = std::any_of(accepted.begin(), accepted.end(),
                                            [&](std::string_view t) { return AtomType(t) == type; });
            if (!listed)
                return false;
        }
        if (size > StreamSize - p)
            return false; // cut short: nothing can follow it
        if (type == kMoov) {
            const uint64_t bodySize = size - header;
            // The size is the file's word: never allocate beyond the cap.
            if (bodySize > kMaxMoovSize)
                return false;
            std::vector<uint8_t> body;
            if (!ReadAt(stream, p + header, uint32_t(bodySize), &body) || body.size() != bodySize)
                return false;
            ParseMoov(body.data(), body.size());
            return true;
        }
        p += size;
    }
    return false;
}

void CKxAtomReader::ParseMoov(const uint8_t* body, size_t size)
{
    m_movieMs = 0;
    m_bitRate = 0;
    IKxObject* target = Target();
    Mp4AtomWalk walk(body, size);
    Mp4Atom atom;
    while (walk.Next(&atom)) {
        if (atom.type == kMvhd && IsQuickTime()) {
            double seconds = 0;
            uint64_t ms = 0;
            if (!HeaderDuration(atom, &seconds, &ms))
                continue;
            m_movieMs = ms;
            SetUInt64Property(target, kKeyDuration, ms);
            if (ms != 0)
                SetUInt32Property(target, kKeyAverageBitRate, ClampU32(double(StreamSize) * 8 / seconds));
        } else if (atom.type == kTrak) {
            ParseTrack(atom.Body(), atom.BodySize());
        } else if (atom.type == kUdta) {
            Mp4Atom meta;
            if (FindAtom(atom.Body(), atom.BodySize(), kMeta, &meta))
                ParseIlst(meta.data, meta.size); // a udta without a tag list has no tags
        }
    }
    if (!IsQuickTime() && m_bitRate != 0)
        SetUInt32Property(target, IsVideo ? kKeyAverageBitRate : kKeyBitRate, m_bitRate);
}

void CKxAtomReader::ParseTrack(const uint8_t* trak, size_t size)
{
    Mp4Atom hdlr;
    if (!FindAtomPath(trak, size, {kMdia, kHdlr}, &hdlr))
        return;
    // The handler: version and flags, a reserved word, then the type.
    const uint32_t handler = uint32_t(BodyNumber(hdlr, 8, 4));
    if (handler != kVide && handler != kSoun)
        return;
    IKxObject* target = Target();

    uint64_t ms = 0;
    if (IsQuickTime()) {
        ms = m_movieMs;
    } else {
        Mp4Atom mdhd;
        double seconds = 0;
        if (FindAtomPath(trak, size, {kMdia, kMdhd}, &mdhd) && HeaderDuration(mdhd, &seconds, &ms)) {
            SetUInt64Property(target, kKeyDuration, ms);
            if (ms != 0)
                m_bitRate = ClampU32(double(StreamSize) * 8 / seconds);
        }
    }

    Mp4Atom stsd;
    const bool haveStsd = FindAtomPath(trak, size, {kMdia, kMinf, kStbl, kStsd}, &stsd);
    // The first sample entry starts after the version, flags and count; its
    // own header, reserved bytes and reference index take 16 bytes, and the
    // sample rate's integer part (sound) or the width and height (video)
    // stand 16 bytes into what follows.
    constexpr size_t kEntryField = 8 + 16 + 16;
    if (handler == kSoun) {
        if (haveStsd) {
            uint32_t rate = uint32_t(BodyNumber(stsd, kEntryField, 2));
            // QuickTime's sound description of version 2 keeps 1 in that
            // field and the rate as a 64-bit float 8 bytes further on.
            constexpr size_t kEntryVersion = 8 + 16;
            if (BodyNumber(stsd, kEntryVersion, 2) == 2) {
                const uint64_t bits = BodyNumber(stsd, kEntryField + 8, 8);
                rate = ClampU32(std::bit_cast<double>(bits));
            }
            // A rate above 65535 Hz does not fit the entry's field, which then
            // holds 0; the sound media's time scale is its sample rate.
            Mp4Atom mdhd;
            if (rate == 0 && FindAtomPath(trak, size, {kMdia, kMdhd}, &mdhd))
                rate = uint32_t(BodyNumber(mdhd, BodyNumber(mdhd, 0, 1) == 1 ? 20 : 12, 4));
            SetUInt32Property(target, kKeySampleRate, rate);
        }
        return;
    }
    IsVideo = true;
    MediaKindKnown = true;
    if (haveStsd) {
        SetUInt32Property(target, kKeyMediaWidth, uint32_t(BodyNumber(stsd, kEntryField, 2)));
        SetUInt32Property(target, kKeyMediaHeight, uint32_t(BodyNumber(stsd, kEntryField + 2, 2)));
    }
    Mp4Atom stts;
    if (FindAtomPath(trak, size, {kMdia, kMinf, kStbl, kStts}, &stts)) {
        // Entries of a sample count and a sample delta, never more than the atom holds.
        const uint64_t stated = BodyNumber(stts, 4, 4);
        const size_t bodySize = stts.BodySize();
        const uint64_t fits = bodySize > 8 ? (bodySize - 8) / 8 : 0;
        const uint64_t count = std::min(stated, fits);
        uint64_t total = 0;
        for (uint64_t e = 0; e < count; ++e)
            total += BodyNumber(stts, size_t(8 + e * 8), 4);
        const uint32_t rate = ms != 0 ? ClampU32(double(total) / (double(ms) / 1000)) : 0;
        SetUInt32Property(target, kKeyFrameRate, rate);
    }
}

bool CKxAtomReader::ParseIlst(const uint8_t* data, size_t size)
{
    Mp4Atom meta;
    Mp4AtomWalk outer(data, size);
    if (!outer.Next(&meta))
        return false;
    // A full meta atom starts with its version and flags (zero); QuickTime's
    // has none and starts with its first child's size.
    const uint8_t* children = meta.Body();
    size_t childrenSize = meta.BodySize();
    if (childrenSize >= 4 && U32BE(children) == 0) {
        children += 4;
        childrenSize -= 4;
    }
    Mp4Atom ilst;
    if (!FindAtom(children, childrenSize, kIlst, &ilst))
        return false;
    Mp4AtomWalk walk(ilst.Body(), ilst.BodySize());
    Mp4Atom item;
    while (walk.Next(&item))
        ParseTag(item.type, item.data, item.size);
    return true;
}

void CKxAtomReader::ParseTag(uint32_t name, const uint8_t* bytes, size_t size)
{
    IKxObject* target = Target();
    Mp4Atom item;
    Mp4AtomWalk self(bytes, size);
    if (!self.Next(&item))
        return;

    if (name == AtomType("----")) {
        // A free-form tag: "mean", "name" and "data" children. Only a
        // copyright, and only when no other tag gave one.
        if (IsQuickTime() || !target)
            return;
        CKxPtr<IKxVariant> existing;
        if (Kx::Succeeded(target->GetProperty(kKeyCopyright, existing.ResetForOutput())))
            return;
        Mp4Atom label;
        Mp4Atom data;
        if (!FindAtom(item.Body(), item.BodySize(), kName, &label) || label.BodySize() < 4
            || !FindAtom(item.Body(), item.BodySize(), kData, &data) || data.BodySize() < 8)
            return;
        const std::string_view text(reinterpret_cast<const char*>(label.Body() + 4), label.BodySize() - 4);
        if (text.find("copyright") == std::string_view::npos)
            return;
        SetTextProperty(target, kKeyCopyright, Utf8Text(data.Body() + 8, data.BodySize() - 8));
        return;
    }

    // The value is the first "data" child after its type and locale words.
    Mp4Atom data;
    if (!FindAtom(item.Body(), item.BodySize(), kData, &data) || data.BodySize() < 8)
        return;
    const uint8_t* payload = data.Body() + 8;
    const size_t length = data.BodySize() - 8;

    static constexpr struct {
        const char* name;
        PropKey key;
    } kTexts[] = {
        {"\xA9nam", kKeyTitle},    {"\xA9" "ART", kKeyArtist},    {"\xA9" "alb", kKeyAlbum},
        {"\xA9gen", kKeyGenre},    {"\xA9wrt", kKeyComposer},     {"\xA9" "cpy", kKeyCopyright},
        {"cprt", kKeyCopyright},   {"\xA9" "cmt", kKeyComment},   {"\xA9url", kKeyUrl},
        {"\xA9too", kKeyEncoder},  {"desc", kKeyDescription},     {"\xA9lyr", kKeyLyrics},
    };
    for (const auto& t : kTexts) {
        if (AtomType(t.name) == name) {
            SetTextProperty(target, t.key, Utf8Text(payload, length));
            return;
        }
    }

    uint64_t n = 0;
    if (name == AtomType("gnre")) {
        // The atom counts from 1: 1 is ID3 genre 0, 148 is ID3 genre 147.
        if (PayloadNumber(payload, length, &n) && n >= 1 && n <= kId3GenreCount)
            SetTextProperty(target, kKeyGenre, Id3GenreNames[size_t(n - 1)]);
    } else if (name == AtomType("\xA9" "day")) {
        SetUInt16Property(target, kKeyYear, YearOf(Utf8Text(payload, length)));
    } else if (name == AtomType("trkn") || name == AtomType("disk")) {
        if (PayloadNumber(payload, length, &n) && uint16_t(n) != 0)
            SetUInt16Property(target, name == AtomType("trkn") ? kKeyTrack : kKeyDisc, uint16_t(n));
    } else if (name == AtomType("rtng")) {
        if (PayloadNumber(payload, length, &n))
            SetUInt8Property(target, kKeyRating, uint8_t(n));
    } else if (name == AtomType("covr")) {
        // The first picture: later ones would only follow it as more data atoms.
        m_picture.assign(payload, payload + length);
        PictureLength = uint32_t(m_picture.size());
        PictureData = m_picture.empty() ? nullptr : m_picture.data();
    }
}

bool MPG4Parser::Parse(IKxResStream* stream) { return ParseFile(stream, true, {"moov", "mdat", "free"}); }

bool MOVParser::Parse(IKxResStream* stream)
{
    return ParseFile(stream, false, {"moov", "mdat", "free", "skip", "pnot", "wide", "ftyp"});
}

bool MOVParser::Write(IKxObject*, IKxResStream*) { return false; }
