#pragma once
// KxByteCursor: the one way the readers take fields out of file bytes.
//
// Every read is checked against the bytes that are left; a read that does
// not fit takes nothing, leaves the position where it was and marks the
// cursor failed. A failed cursor stays failed: every later read, seek or
// skip takes nothing too, so the fields after a short one are never read
// from the wrong place, and a reader may read a run of fields and look at
// Ok() once.
// Offsets and lengths are 64-bit and every sum is checked for overflow
// before it is compared with the size. A block copied out is also checked
// against a cap, so that a length field from a file can never ask for more
// memory than the caller allows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Parsers {

// The largest block a reader copies out of a file in one go unless it
// names a smaller cap: far above any tag or picture a media file carries.
inline constexpr uint64_t kMaxBlock = 64ull << 20;

// a + b into *out; false (and *out untouched) when the sum does not fit.
bool AddOffsets(uint64_t a, uint64_t b, uint64_t* out);

class KxByteCursor {
public:
    KxByteCursor() = default;
    KxByteCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit KxByteCursor(const std::vector<uint8_t>& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

    uint64_t Size() const { return m_size; }
    uint64_t Position() const { return m_pos; }
    uint64_t Remaining() const { return m_size - m_pos; }
    // False once any read, seek or skip did not fit; from then on nothing is read.
    bool Ok() const { return m_ok; }

    // Moves to an absolute position (at most the size).
    bool Seek(uint64_t position);
    // Moves forward by count bytes.
    bool Skip(uint64_t count);
    // A cursor over the next count bytes, which this cursor steps over; an
    // empty, failed cursor when they are not all there.
    KxByteCursor Sub(uint64_t count);

    bool ReadU8(uint8_t* out);
    bool ReadU16LE(uint16_t* out);
    bool ReadU16BE(uint16_t* out);
    bool ReadU24BE(uint32_t* out);
    bool ReadU32LE(uint32_t* out);
    bool ReadU32BE(uint32_t* out);
    bool ReadU64LE(uint64_t* out);
    bool ReadU64BE(uint64_t* out);
    // Copies count bytes into dst.
    bool ReadBytes(void* dst, uint64_t count);
    // Copies count bytes into *out (replacing it); fails without allocating
    // when count is above cap or above what is left.
    bool ReadBlock(uint64_t count, std::vector<uint8_t>* out, uint64_t cap = kMaxBlock);
    // count bytes as a string (Latin-1/UTF-8 bytes as they are), capped as ReadBlock.
    bool ReadString(uint64_t count, std::string* out, uint64_t cap = kMaxBlock);
    // Points *out at the next count bytes in place and steps over them.
    bool View(uint64_t count, const uint8_t** out);

private:
    // True when count bytes are left; otherwise marks the cursor failed.
    bool Has(uint64_t count);
    template <class T, bool BigEndian>
    bool ReadNumber(T* out, unsigned width);

    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

} // namespace Kx::Parsers
