#pragma once
// Building ASF files byte by byte for the reader and writer tests, and
// asking the outside tools for one value.
#include "KxAsfObjects.h"
#include "KxToolOutput.h"
#include "Mp3TestSupport.h"

#include <string>

namespace AsfTest {

using Bytes = std::string;
namespace Asf = Kx::Parsers::Asf;

inline Bytes Le(uint64_t v, unsigned width)
{
    Bytes out;
    for (unsigned i = 0; i < width; ++i)
        out.push_back(char(v >> (8 * i)));
    return out;
}
inline Bytes GuidBytes(const Kx::Guid& g) { return Bytes(g.bytes.begin(), g.bytes.end()); }
inline Bytes Obj(const Kx::Guid& id, const Bytes& body) { return GuidBytes(id) + Le(body.size() + 24, 8) + body; }
// UTF-16LE with its NUL.
inline Bytes W(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text)
        out += Le(c, 2);
    return out + Le(0, 2);
}
inline Bytes Descriptor(const std::u16string& name, uint16_t type, const Bytes& value)
{
    return Le(2 * name.size() + 2, 2) + W(name) + Le(type, 2) + Le(value.size(), 2) + value;
}
inline Bytes Text(const std::u16string& name, const std::u16string& text) { return Descriptor(name, 0, W(text)); }
inline Bytes Dword(const std::u16string& name, uint32_t v) { return Descriptor(name, 3, Le(v, 4)); }
inline Bytes Ecd(const std::vector<Bytes>& descriptors)
{
    Bytes body = Le(descriptors.size(), 2);
    for (const Bytes& d : descriptors)
        body += d;
    return Obj(Asf::kExtendedContentDescription, body);
}
inline Bytes Cd(const std::u16string& title, const std::u16string& author = u"", const std::u16string& copyright = u"",
                const std::u16string& comment = u"", const std::u16string& rating = u"")
{
    Bytes lengths, strings;
    for (const std::u16string* s : {&title, &author, &copyright, &comment, &rating}) {
        const Bytes b = s->empty() ? Bytes() : W(*s);
        lengths += Le(b.size(), 2);
        strings += b;
    }
    return Obj(Asf::kContentDescription, lengths + strings);
}
// File Properties: file size, play duration (100 ns), preroll (ms).
inline Bytes FileProps(uint64_t fileSize, uint64_t play, uint64_t prerollMs)
{
    return Obj(Asf::kFileProperties, Bytes(16, 'i') + Le(fileSize, 8) + Le(0, 8) + Le(1, 8) + Le(play, 8) + Le(play, 8)
                                         + Le(prerollMs, 8) + Le(2, 4) + Le(3200, 4) + Le(3200, 4) + Le(64000, 4));
}
inline Bytes Stream(const Kx::Guid& type, const Bytes& data)
{
    return Obj(Asf::kStreamProperties,
               GuidBytes(type) + Bytes(16, '\0') + Le(0, 8) + Le(data.size(), 4) + Le(0, 4) + Le(1, 2) + Le(0, 4) + data);
}
// WAVEFORMATEX: tag, channels, rate, bytes per second, align, bits, extra size.
inline Bytes AudioStream(uint32_t rate, uint32_t bytesPerSecond)
{
    return Stream(Asf::kAudioMedia, Le(0x161, 2) + Le(2, 2) + Le(rate, 4) + Le(bytesPerSecond, 4) + Le(4, 2) + Le(16, 2)
                                        + Le(0, 2));
}
inline Bytes VideoStream(uint32_t width, uint32_t height)
{
    return Stream(Asf::kVideoMedia, Le(width, 4) + Le(height, 4) + Bytes(43, '\0'));
}
inline Bytes Bitrates(const std::vector<uint32_t>& rates)
{
    Bytes body = Le(rates.size(), 2);
    uint16_t n = 1;
    for (uint32_t r : rates)
        body += Le(n++, 2) + Le(r, 4);
    return Obj(Asf::kStreamBitrateProperties, body);
}
// A codec list of (type, description) entries.
inline Bytes Codecs(const std::vector<std::pair<uint16_t, std::u16string>>& entries)
{
    Bytes body = Bytes(16, '\0') + Le(entries.size(), 4);
    for (const auto& [type, description] : entries) {
        const Bytes name = W(u"Codec"), d = W(description);
        body += Le(type, 2) + Le(name.size() / 2, 2) + name + Le(d.size() / 2, 2) + d + Le(2, 2) + "\x61\x01";
    }
    return Obj(Asf::kCodecList, body);
}
// A picture value: type, length, MIME type, empty description, bytes.
inline Bytes PictureValue(const Bytes& picture, const std::u16string& mime = u"image/jpeg")
{
    return Bytes(1, '\3') + Le(picture.size(), 4) + W(mime) + W(u"") + picture;
}
// A whole file: the header with these children (and this count, or the
// number of children given), then a small Data Object.
inline Bytes File(const std::vector<Bytes>& children, int64_t count = -1)
{
    Bytes body;
    for (const Bytes& c : children)
        body += c;
    const Bytes data = Obj(Kx::Guid::FromString("{75b22636-668e-11cf-a6d9-00aa0062ce6c}"), Bytes(16, 'f') + Le(0, 8)
                                                                                             + Bytes(2, '\0') + Bytes(64, 'd'));
    return GuidBytes(Asf::kHeaderObject) + Le(body.size() + 30, 8) + Le(count < 0 ? children.size() : uint64_t(count), 4)
           + "\x01\x02" + body + data;
}

// One value an outside tool gives, white space at the end dropped.
inline std::string Tool(const std::string& command)
{
    std::string out = KxTest::ToolOutput(command + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}
// True when ffprobe, exiftool and mediainfo are all installed.
inline bool ToolsPresent()
{
    return Tool("for t in ffprobe exiftool mediainfo; do command -v $t; done | wc -l") == "3";
}
inline std::string Exif(const std::string& file, const std::string& tag)
{
    return Tool("exiftool -n -s3 -" + tag + " '" + file + "'");
}

} // namespace AsfTest
