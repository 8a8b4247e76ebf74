#pragma once
// An mp3 with its own ID3v2.3 tag (title, artist, album) in front of the
// audio frames of a fixture, repeated up to the size asked for: files that
// the engine files by their tags, each one new to a phone.

#include <algorithm>
#include <cstdint>
#include <string>

namespace KxTest {

// An ID3v2.3 text frame (ISO-8859-1).
inline std::string Id3TextFrame(const char* id, const std::string& text)
{
    std::string f(id, 4);
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8)
        f.push_back(static_cast<char>((size >> shift) & 0xFF));
    f.append(2, '\0');
    f.push_back('\0'); // ISO-8859-1
    return f + text;
}

inline std::string TaggedMp3(const std::string& title, const std::string& artist, const std::string& album,
                             const std::string& audio, uint64_t size)
{
    const std::string frames =
        Id3TextFrame("TIT2", title) + Id3TextFrame("TPE1", artist) + Id3TextFrame("TALB", album);
    std::string out = "ID3";
    out.push_back('\x03');
    out.append(2, '\0');
    const auto n = static_cast<uint32_t>(frames.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<char>((n >> shift) & 0x7F)); // a synchsafe size
    out += frames;
    while (out.size() < size && !audio.empty())
        out.append(audio, 0, std::min<uint64_t>(audio.size(), size - out.size()));
    return out;
}

} // namespace KxTest
