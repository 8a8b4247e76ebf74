#pragma once
// The ID3v2 helpers the reader and the writer share: sync-safe numbers,
// undoing unsynchronisation, and the size of a frame in a tag's frame area.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kx::Parsers {

// A byte a frame id may hold: A-Z or 0-9.
inline bool Id3IsFrameIdByte(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The four 7-bit bytes of a sync-safe number; false when a byte has its
// high bit set.
bool Id3SyncSafe(const uint8_t* p, uint32_t* out);
// The four bytes of a sync-safe number (v below 2^28).
void Id3PutSyncSafe(uint32_t v, uint8_t* out);
// The bytes with every 0xFF 0x00 turned back into 0xFF.
std::vector<uint8_t> Id3Resynchronised(const uint8_t* p, size_t n);
// The body size of the frame whose header starts at `p` in the frame area
// `a` of `n` bytes (p + header length <= n): 24-bit in version 2, plain in
// version 3, sync-safe in version 4 unless the plain reading is the one that
// lands on a frame boundary (some writers put plain sizes there).
uint64_t Id3FrameSize(const uint8_t* a, size_t n, size_t p, uint8_t version);

} // namespace Kx::Parsers
