#pragma once
// What the ID3v2, ID3v1 and APE readers share: the genre list, the 8-bit
// text decoding, the number forms of tag values, setting a property on a
// target that may be absent, reading a run of bytes from a stream, and the
// MPEG audio frame scan.

#include "KxGuid.h"
#include "KxObjectItf.h"
#include "KxResStream.h"
#include "KxString.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Parsers {

// The ID3v1 genre list with its extensions, numbers 0 to 147, in the forms
// this system has always shown (133, 144, 146 and 147 differ from other lists).
inline constexpr size_t kId3GenreCount = 148;
extern const std::array<const char16_t*, kId3GenreCount> Id3GenreNames;
// The ID3v1 genre byte "no genre".
inline constexpr uint8_t kId3NoGenre = 255;
// The number of a genre name in the list (exact match); kId3NoGenre for a
// name that is not there, the empty one included.
uint8_t GenreNumber(std::u16string_view name);

// The keys the tag readers set.
inline constexpr PropKey kKeyTitle{Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}"), 128};
inline constexpr PropKey kKeyDescription{kKeyTitle.category, 304};
inline constexpr PropKey kKeyComposer{kKeyTitle.category, 64};
inline constexpr PropKey kKeyUrl{kKeyTitle.category, 368};
inline constexpr PropKey kKeyYear{kKeyTitle.category, 96};
inline constexpr PropKey kKeyAlbum{kKeyTitle.category, 240};
inline constexpr PropKey kKeyAlbumArtist{kKeyTitle.category, 256};
inline constexpr PropKey kKeyMcdi{kKeyTitle.category, 464};
inline constexpr PropKey kKeyGenre{kKeyTitle.category, 48};
inline constexpr PropKey kKeyArtist{kKeyTitle.category, 224};
inline constexpr PropKey kKeyComment{kKeyTitle.category, 336};
inline constexpr PropKey kKeyCopyright{kKeyTitle.category, 160};
inline constexpr PropKey kKeyAlbumId{kKeyTitle.category, 960};
inline constexpr PropKey kKeyGenreId{kKeyTitle.category, 976};
inline constexpr PropKey kKeyEntityId{kKeyTitle.category, 992};
inline constexpr PropKey kKeyShopTrackId{kKeyTitle.category, 1008};
inline constexpr PropKey kKeyArtistId{kKeyTitle.category, 1024};
inline constexpr PropKey kKeyDuration{kKeyTitle.category, 144};
inline constexpr PropKey kKeyTagVersion{Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}"), 96};
inline constexpr PropKey kKeyLyrics{kKeyTagVersion.category, 112};
inline constexpr PropKey kKeyEncoder{kKeyTagVersion.category, 192};
inline constexpr PropKey kKeyTrack{kKeyTagVersion.category, 80};
inline constexpr PropKey kKeySampleRate{kKeyTagVersion.category, 64};
inline constexpr PropKey kKeyBitRate{kKeyTagVersion.category, 16};

// Windows-1252 bytes as text (the 32 codes 0x80-0x9F through their table,
// the five unassigned ones as U+FFFD, the rest as Latin-1).
std::u16string DecodeWindows1252(const uint8_t* bytes, size_t length);
// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
std::u16string DecodeUtf8Or1252(const uint8_t* bytes, size_t length);
// The text up to its first NUL.
std::u16string_view UpToNul(std::u16string_view text);
// The whole text (white space at both ends ignored) as a decimal number
// that fits 16 bits; 0 when it is not one.
uint16_t DecimalOrZero(std::u16string_view text);
// The year of a date text: its first four characters when they are digits
// and no digit follows (2004, 2004-05-06, 2004-05-06T10:00); a plain
// number as it stands; otherwise 0.
uint16_t YearOf(std::u16string_view text);
// The year a free-form date text starts with (1999, 1999-01-30, "2003-01-30
// 03:28:45 UTC"): its first four characters, white space ignored, when they
// are digits and not all zero; none otherwise, so that a text that holds no
// year never stands in for one.
std::optional<uint16_t> LeadingYear(std::u16string_view text);
// Compares ASCII letters without regard to case.
bool EqualsNoCase(std::u16string_view a, std::string_view b);

// Setting a property on the target (nothing when there is none); a failure
// of the object throws its result to the parser class.
void SetTextProperty(IKxObject* target, const PropKey& key, std::u16string_view text);
void SetUInt16Property(IKxObject* target, const PropKey& key, uint16_t v);
void SetUInt32Property(IKxObject* target, const PropKey& key, uint32_t v);
void SetUInt64Property(IKxObject* target, const PropKey& key, uint64_t v);

// Reads up to `count` bytes at `position` into *out (resized to what was
// read); false on a failed seek or read.
bool ReadAt(IKxResStream* stream, uint64_t position, uint32_t count, std::vector<uint8_t>* out);

// What one MPEG audio frame header (and a Xing header after it) tells.
struct MpegAudioInfo {
    uint64_t durationMs = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0; // bit/s
    size_t syncOffset = 0; // where the header stands in the bytes
    bool confirmed = false; // the next frame was found where the header's length says
};
// Finds the first usable frame header in the bytes and measures `audioSize`
// bytes of audio that begin with them. Headers with reserved fields (layer
// 00, version 01, bit-rate index 0 or 15, sample-rate index 3) are passed
// over, and so is a header whose next frame is not where its length says
// while a later one's is. False when no usable header is found.
bool MeasureMpegAudio(const uint8_t* data, size_t length, uint64_t audioSize, MpegAudioInfo* out);
// How far past the audio start the frame scan looks for a first header
// before it gives up.
inline constexpr uint32_t kMpegSyncWindow = 4096;
inline constexpr uint32_t kMpegSyncSearchLimit = 64 * 1024;
// Reads from `position` and runs the scan; on success sets the three
// properties on the target. The stream position afterwards is undefined.
bool ScanMpegAudioAt(IKxResStream* stream, uint64_t position, uint64_t audioSize, IKxObject* target);
// A big-endian 32-bit number from four bytes.
uint32_t U32BE(const uint8_t* p);
// Sets the three properties of a measured stream.
void SetMpegAudioProperties(IKxObject* target, const MpegAudioInfo& info);

} // namespace Kx::Parsers
