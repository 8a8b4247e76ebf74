// The ID3v1 reader: the 128-byte block at the end of a stream, or at its
// start where a file has it there, and the measure of the audio beside it.
#include "KxAVReaders.h"
#include "KxSafeRewrite.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"
#include "KxString.h"

#include <algorithm>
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
    // A blank field is a value the block does not have: it sets nothing,
    // so that it never stands over a value from elsewhere.
    const auto setText = [&](const Kx::PropKey& key, const std::u16string& text) {
        if (!text.empty())
            SetTextProperty(target, key, text);
    };
    setText(kKeyTitle, FieldText(block + 3, 30));
    setText(kKeyArtist, FieldText(block + 33, 30));
    setText(kKeyAlbum, FieldText(block + 63, 30));
    // The year: four digits before a zero byte, or none.
    std::u16string year;
    for (size_t i = 93; i < 97 && block[i] != 0; ++i)
        year.push_back(static_cast<char16_t>(block[i]));
    if (const std::optional<uint16_t> y = LeadingYear(year))
        SetUInt16Property(target, kKeyYear, *y);
    // ID3v1.1: a zero at 125 and a track number at 126 shorten the comment.
    const bool hasTrack = block[125] == 0 && block[126] != 0;
    if (hasTrack)
        SetUInt16Property(target, kKeyTrack, block[126]);
    setText(kKeyComment, FieldText(block + 97, hasTrack ? 28 : 30));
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

namespace {

// A field's bytes: the UTF-8 text cut to the field at a character boundary
// (a cut character would turn the whole field into other letters on the
// way back), zero bytes after it.
void PutField(uint8_t* field, size_t width, const std::string& utf8)
{
    size_t n = std::min(utf8.size(), width);
    if (n < utf8.size())
        while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80)
            --n;
    std::memset(field, 0, width);
    std::memcpy(field, utf8.data(), n);
}

std::string TextField(IKxObject* object, const Kx::PropKey& key)
{
    std::u16string text;
    if (!ReadTextValue(object, key, &text))
        return {};
    return Kx::ToUtf8String(text);
}

std::string NumberField(IKxObject* object, const Kx::PropKey& key)
{
    bool present = false;
    const uint16_t v = ReadUInt16Value(object, key, &present);
    return present ? std::to_string(v) : std::string();
}

} // namespace

void ID3v1Parser::UpdateTagBlock(IKxObject* object, const KxTagChanges& changes, uint8_t block[128])
{
    const auto named = [&](const Kx::PropKey& key) {
        return changes.TakesAllValues() || changes.Of(key) != KxTagChanges::Change::None;
    };
    if (named(kKeyTitle))
        PutField(block + 3, 30, TextField(object, kKeyTitle));
    if (named(kKeyArtist))
        PutField(block + 33, 30, TextField(object, kKeyArtist));
    if (named(kKeyAlbum))
        PutField(block + 63, 30, TextField(object, kKeyAlbum));
    if (named(kKeyYear))
        PutField(block + 93, 4, NumberField(object, kKeyYear));
    const bool hadTrack = block[125] == 0 && block[126] != 0;
    if (named(kKeyTrack)) {
        const std::string track = NumberField(object, kKeyTrack);
        const uint16_t number = track.empty() ? 0 : ReadUInt16Value(object, kKeyTrack);
        if (number != 0 && number <= 255) {
            block[125] = 0;
            block[126] = uint8_t(number);
        } else if (hadTrack) {
            block[126] = 0; // no track: the comment's last bytes stay zero
        }
    }
    if (named(kKeyComment)) {
        const bool hasTrack = block[125] == 0 && block[126] != 0;
        const uint8_t track = block[126];
        PutField(block + 97, hasTrack ? 28 : 30, TextField(object, kKeyComment));
        if (hasTrack) {
            block[125] = 0;
            block[126] = track;
        }
    }
    if (named(kKeyGenre)) {
        std::u16string genre;
        block[127] = ReadTextValue(object, kKeyGenre, &genre) ? GenreNumber(genre) : kId3NoGenre;
    }
}

bool ID3v1Parser::Write(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream || Kx::Failed(stream->GetSize(&m_fileSize)))
        return false;
    // The block at the start where a file has it there, else at the end;
    // a file without one does not get one.
    std::vector<uint8_t> block;
    uint64_t at = 0;
    if (!ReadAt(stream, 0, kBlock, &block))
        return false;
    if (block.size() != kBlock || std::memcmp(block.data(), "TAG", 3) != 0) {
        at = m_fileSize >= kBlock ? m_fileSize - kBlock : 0;
        if (m_fileSize < kBlock || !ReadAt(stream, at, kBlock, &block) || block.size() != kBlock
            || std::memcmp(block.data(), "TAG", 3) != 0) {
            LogTagWriteFailure("ID3v1Parser::Write", "the file has no ID3v1 block");
            return false;
        }
    }
    const std::vector<uint8_t> original = block;
    uint8_t* b = block.data();
    const std::string track = NumberField(object, kKeyTrack);
    const uint16_t trackNumber = track.empty() ? 0 : ReadUInt16Value(object, kKeyTrack);
    PutField(b + 3, 30, TextField(object, kKeyTitle));
    PutField(b + 33, 30, TextField(object, kKeyArtist));
    PutField(b + 63, 30, TextField(object, kKeyAlbum));
    PutField(b + 93, 4, NumberField(object, kKeyYear));
    // ID3v1.1: with a track the comment has 28 bytes, then a zero and the track.
    PutField(b + 97, track.empty() ? 30 : 28, TextField(object, kKeyComment));
    if (!track.empty()) {
        b[125] = 0;
        b[126] = trackNumber <= 255 ? uint8_t(trackNumber) : 0; // one byte: a larger number is no track
    }
    std::u16string genre;
    b[127] = ReadTextValue(object, kKeyGenre, &genre) ? GenreNumber(genre) : kId3NoGenre;
    if (block == original)
        return true;
    // A block torn by a writer killed in the middle of its write holds
    // fields of the old tag and of the new: a file takes it in one step.
    return KxSafeRewrite(stream).PatchInOneStep("ID3v1Parser::Write", at, block, original);
}
