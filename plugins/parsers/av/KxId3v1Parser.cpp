// The ID3v1 reader: the 128-byte block at the end of a stream, or at its
// start where a file has it there, and the measure of the audio beside it.
#include "KxAVReaders.h"
#include "KxTagCommon.h"

#include <cstring>

using namespace Kx::Parsers;

namespace {

constexpr uint32_t kBlock = 128;

// A fixed-width field: up to its first zero byte, white space trimmed.
std::u16string FieldText(const uint8_t* p, size_t width)
{
    const void* nul = std::memchr(p, 0, width);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
    size_t b = 0;
    auto space = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (b < n && space(p[b]))
        ++b;
    while (n > b && space(p[n - 1]))
        --n;
    return DecodeUtf8Or1252(p + b, n - b);
}

} // namespace

bool ID3v1Parser::ParseTagBlock(const uint8_t block[128])
{
    if (std::memcmp(block, "TAG", 3) != 0)
        return false;
    IKxObject* target = Target();
    SetTextProperty(target, kKeyTitle, FieldText(block + 3, 30));
    SetTextProperty(target, kKeyArtist, FieldText(block + 33, 30));
    SetTextProperty(target, kKeyAlbum, FieldText(block + 63, 30));
    // The year: up to four digits before a zero byte.
    std::u16string year;
    for (size_t i = 93; i < 97 && block[i] != 0; ++i)
        year.push_back(static_cast<char16_t>(block[i]));
    SetUInt16Property(target, kKeyYear, DecimalOrZero(year));
    // ID3v1.1: a zero at 125 and a track number at 126 shorten the comment.
    const bool hasTrack = block[125] == 0 && block[126] != 0;
    if (hasTrack)
        SetUInt16Property(target, kKeyTrack, block[126]);
    SetTextProperty(target, kKeyComment, FieldText(block + 97, hasTrack ? 28 : 30));
    if (block[127] < kId3GenreCount)
        SetTextProperty(target, kKeyGenre, Id3GenreNames[block[127]]);
    SetUInt32Property(target, kKeyTagVersion, 11);
    return true;
}

bool ID3v1Parser::Parse(IKxResStream* stream)
{
    if (!stream || Kx::Failed(stream->GetSize(&m_fileSize)))
        return false;
    std::vector<uint8_t> block;
    if (!ReadAt(stream, 0, kBlock, &block))
        return false;
    uint64_t audio = 0;
    if (block.size() == kBlock && ParseTagBlock(block.data())) {
        audio = kBlock;
    } else {
        if (m_fileSize < kBlock || !ReadAt(stream, m_fileSize - kBlock, kBlock, &block) || block.size() != kBlock)
            return false;
        if (!ParseTagBlock(block.data()))
            return false;
    }
    // The whole file counts as audio, the block included. Without audio
    // that can be read and measured the block still counts.
    ScanMpegAudioAt(stream, audio, m_fileSize, Target());
    Kx::IgnoreResult(stream->Seek(audio)); // callers that read on start at the audio
    return true;
}

bool ID3v1Parser::Write(IKxObject*, IKxResStream*) { return false; }
