#pragma once
// EBML, the element coding of Matroska files, as the Matroska reader and its
// title writer use it: element headers read from bytes with every length
// checked against what is left, numbers, floats, size fields written at a
// chosen length, and the Info rebuild that swaps the title.
//
// An element is an ID (a variable-length integer kept with its length
// marker, 1 to 4 bytes), a size (a variable-length integer of 1 to 8 bytes
// whose marker is dropped; all value bits set means "unknown size") and the
// data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kx::Parsers {

inline constexpr uint32_t kEbmlMagic = 0x1A45DFA3;
inline constexpr uint32_t kMkvSegment = 0x18538067;
inline constexpr uint32_t kMkvSeekHead = 0x114D9B74;
inline constexpr uint32_t kMkvSeek = 0x4DBB;
inline constexpr uint32_t kMkvSeekId = 0x53AB;
inline constexpr uint32_t kMkvSeekPosition = 0x53AC;
inline constexpr uint32_t kMkvInfo = 0x1549A966;
inline constexpr uint32_t kMkvTracks = 0x1654AE6B;
inline constexpr uint32_t kMkvCluster = 0x1F43B675;
inline constexpr uint32_t kMkvVoid = 0xEC;
inline constexpr uint32_t kMkvCrc32 = 0xBF;
inline constexpr uint32_t kMkvTimecodeScale = 0x2AD7B1;
inline constexpr uint32_t kMkvDuration = 0x4489;
inline constexpr uint32_t kMkvTitle = 0x7BA9;
inline constexpr uint32_t kMkvTrackEntry = 0xAE;
inline constexpr uint32_t kMkvTrackType = 0x83;
inline constexpr uint32_t kMkvDefaultDuration = 0x23E383;
inline constexpr uint32_t kMkvVideo = 0xE0;
inline constexpr uint32_t kMkvAudio = 0xE1;
inline constexpr uint32_t kMkvPixelWidth = 0xB0;
inline constexpr uint32_t kMkvPixelHeight = 0xBA;
inline constexpr uint32_t kMkvFrameRate = 0x2383E3;
inline constexpr uint32_t kMkvSamplingFrequency = 0xB5;

// The longest ID and size field EBML allows.
inline constexpr unsigned kEbmlMaxIdLength = 4;
inline constexpr unsigned kEbmlMaxSizeLength = 8;

// The length of a variable-length integer from its first byte: the number
// of leading zero bits plus one; 0 for a first byte of 0 (no valid length).
unsigned VintLength(uint8_t first);

struct EbmlHeader {
    uint32_t id = 0;
    uint64_t size = 0;      // the data's length; meaningless when unknownSize
    bool unknownSize = false;
    unsigned idLength = 0;
    unsigned sizeLength = 0;
    size_t Length() const { return idLength + sizeLength; }
};

// Reads an element header from the first `n` bytes of `p`; false when the
// bytes end inside it, a length marker is missing, or the ID is longer than
// 4 bytes. The size is not checked against anything here.
bool ReadEbmlHeader(const uint8_t* p, size_t n, EbmlHeader* out);

// An unsigned big-endian number of up to 8 bytes; 0 for a longer one.
uint64_t ReadEbmlUInt(const uint8_t* p, size_t n);

// A float element's value: 8 bytes as double and 4 as single precision,
// rounded to 5 decimal places and kept in single precision. An 8-byte value
// with its sign set, a value that is not finite and any other length read
// as 0.
float ReadEbmlFloat(const uint8_t* p, size_t n);

// The shortest size field that holds `value` (1 to 8 bytes; the all-ones
// patterns are never used); 0 when no field does.
unsigned VintLengthFor(uint64_t value);
// Writes `value` as a size field of exactly `length` bytes to `out`; false
// when it does not fit (all-ones reserved).
bool EncodeVint(uint64_t value, unsigned length, uint8_t* out);
// Appends an ID (with its marker) and a shortest size field for `dataLength`.
void AppendEbmlHeader(std::vector<uint8_t>* out, uint32_t id, uint64_t dataLength, unsigned sizeLength = 0);

// A Void element of exactly `total` bytes (header included); `total` is 0
// or at least 2. Empty for 0 or 1.
std::vector<uint8_t> EbmlVoid(uint64_t total);

// CRC-32 (the zlib polynomial), as a CRC-32 element stores it (little-endian).
uint32_t EbmlCrc32(const uint8_t* p, size_t n);
// When the data of a master element begins with a CRC-32 element, sets it
// to the checksum of what follows it.
void RefreshEbmlCrc(std::vector<uint8_t>* data);

// An element of `id` holding `data`, and a Void that fills the rest of
// `room` bytes: after the element, or before it with `fillFirst`. A rest of
// one byte (too small for a Void) goes into a longer size field. False when
// the element does not fit; *elementAt (when given) is where the element
// starts inside `out`.
bool PlaceEbmlElement(uint32_t id, const std::vector<uint8_t>& data, uint64_t room, bool fillFirst,
                      std::vector<uint8_t>* out, uint64_t* elementAt = nullptr);

// Seek head data with every entry for Info pointing at `to` (relative to
// the Segment's data); with `from`, only the entries that hold it. A
// position keeps its field's width when it fits there, else takes the
// width it needs. With `addWhenMissing` and no entry for Info, one is
// appended. Answers how many entries point at `to` now; -1 when the data
// does not walk cleanly. A leading CRC-32 is refreshed.
int RepointInfoEntries(const std::vector<uint8_t>& data, std::optional<uint64_t> from, uint64_t to,
                       bool addWhenMissing, std::vector<uint8_t>* out);

enum class MkvTitleEdit { Set, Remove };
// The Info data with its first Title removed and, for Set, a new Title
// holding `utf8` appended; false when the data's children do not walk
// cleanly to its end (a damaged Info is not rewritten).
bool RebuildInfo(const std::vector<uint8_t>& data, MkvTitleEdit edit, const std::string& utf8,
                 std::vector<uint8_t>* out);

} // namespace Kx::Parsers
