#pragma once
// Atoms and ADTS frames built byte by byte for the MP4, QuickTime and ADTS
// reader suites.
#include "Mp3TestSupport.h"

#include <algorithm>
#include <initializer_list>

namespace Mp4Test {

using Mp3Test::Be32;
using Mp3Test::Bytes;

inline Bytes Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline Bytes Be64(uint64_t v) { return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v)); }

inline Bytes Atom(const Bytes& type, const Bytes& body) { return Be32(uint32_t(8 + body.size())) + type + body; }
inline Bytes Atoms(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out += p;
    return out;
}
inline Bytes Ftyp(const Bytes& brand, const Bytes& compatible = "isom")
{
    return Atom("ftyp", brand + Be32(0) + compatible);
}
// A media or movie header of version 0 or 1 (same layout up to the duration).
inline Bytes Header(const Bytes& type, int version, uint32_t timescale, uint64_t duration)
{
    if (version == 0)
        return Atom(type, Be32(0) + Be32(0) + Be32(0) + Be32(timescale) + Be32(uint32_t(duration)) + Bytes(80, '\0'));
    return Atom(type, Be32(0x01000000) + Be64(0) + Be64(0) + Be32(timescale) + Be64(duration) + Bytes(80, '\0'));
}
inline Bytes Hdlr(const Bytes& handler) { return Atom("hdlr", Be32(0) + Be32(0) + handler + Bytes(12, '\0') + '\0'); }
// A sample table with one sample entry whose 16-bit fields at offset 16 of
// what follows the entry's first 16 bytes are `a` and `b` (sample rate, or
// width and height), and the time-to-sample entries given as counts.
inline Bytes Stbl(uint16_t a, uint16_t b, std::initializer_list<uint32_t> counts)
{
    const Bytes entry = Atom("mp4a", Bytes(6, '\0') + Be16(1) + Bytes(16, '\0') + Be16(a) + Be16(b) + Bytes(20, '\0'));
    Bytes stts = Be32(0) + Be32(uint32_t(counts.size()));
    for (uint32_t c : counts)
        stts += Be32(c) + Be32(1);
    return Atom("stbl", Atom("stsd", Be32(0) + Be32(1) + entry) + Atom("stts", stts));
}
inline Bytes Trak(const Bytes& handler, const Bytes& mdhd, const Bytes& stbl)
{
    return Atom("trak", Atom("tkhd", Bytes(84, '\0')) + Atom("mdia", mdhd + Hdlr(handler) + Atom("minf", stbl)));
}
// An ilst item with one data atom.
inline Bytes Item(const Bytes& name, const Bytes& payload, uint32_t dataType = 1)
{
    return Atom(name, Atom("data", Be32(dataType) + Be32(0) + payload));
}
inline Bytes FreeForm(const Bytes& label, const Bytes& text)
{
    return Atom("----", Atom("mean", Be32(0) + "com.apple.iTunes") + Atom("name", Be32(0) + label)
                           + Atom("data", Be32(1) + Be32(0) + text));
}
inline Bytes Udta(const Bytes& items)
{
    return Atom("udta", Atom("meta", Be32(0) + Hdlr("mdir") + Atom("ilst", items)));
}
// A whole file: file type, free, media data of `mdatSize` bytes, movie.
inline Bytes File(const Bytes& moovBody, const Bytes& brand = "M4A ", size_t mdatSize = 16)
{
    return Ftyp(brand) + Atom("free", "") + Atom("mdat", Bytes(mdatSize, '\0')) + Atom("moov", moovBody);
}

// One ADTS frame of `length` bytes (header included) at sampling-frequency index `index`.
inline Bytes AdtsFrame(uint32_t length, unsigned index = 4)
{
    Bytes f(length < 7 ? 7 : length, '\0');
    f[0] = char(0xFF);
    f[1] = char(0xF1);
    f[2] = char(0x40 | (index << 2));
    f[3] = char(0x80 | ((length >> 11) & 0x03));
    f[4] = char((length >> 3) & 0xFF);
    f[5] = char(((length & 0x07) << 5) | 0x1F);
    f[6] = char(0xFC);
    f.resize(length);
    return f;
}
inline Bytes AdtsFrames(size_t count, uint32_t length, unsigned index = 4)
{
    Bytes out;
    const Bytes frame = AdtsFrame(length, index);
    for (size_t i = 0; i < count; ++i)
        out += frame;
    return out;
}

// A stream that counts what is asked of it: the bytes asked for in all, the
// largest single read and the bytes it gave; with a claimed size it answers
// that size whatever it holds.
class CountingStream : public CKxStream {
public:
    Kx::Result GetSize(uint64_t* size) override
    {
        if (claimedSize == 0)
            return CKxStream::GetSize(size);
        *size = claimedSize;
        return Kx::KX_OK;
    }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override
    {
        asked += *len;
        largest = std::max(largest, uint64_t(*len));
        const Kx::Result r = CKxStream::Read(len, dst, reserved);
        got += *len;
        return r;
    }
    uint64_t claimedSize = 0;
    uint64_t asked = 0;
    uint64_t largest = 0;
    uint64_t got = 0;
};

inline CKxPtr<CountingStream> CountingStreamOf(const Bytes& bytes, uint64_t claimedSize = 0)
{
    CKxPtr<CountingStream> stream(new CountingStream());
    uint32_t n = uint32_t(bytes.size());
    EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    stream->claimedSize = claimedSize;
    return stream;
}

// An 8-bit property; nullopt when it is absent.
inline std::optional<uint8_t> UInt8Of(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    uint8_t v = 0;
    if (Kx::Failed(object->GetProperty(key, value.ResetForOutput())) || !value || Kx::Failed(value->GetUInt8(&v)))
        return std::nullopt;
    return v;
}

} // namespace Mp4Test
