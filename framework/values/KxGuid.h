#pragma once
// 16-byte identifiers, property keys, the two-lane byte hash and the
// identifiers derived from it.
//
// A GUID is kept as its 16 bytes in memory order (the order in which it is
// saved). It compares and orders as two unsigned little-endian 64-bit halves:
// bytes 0-7 first, then bytes 8-15. That order fixes the iteration and save
// order of every keyed map, so it must never change.

#include "KxResult.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace Kx {

struct Guid {
    std::array<uint8_t, 16> bytes{};

    constexpr Guid() = default;

    // From 32 hexadecimal digits giving the bytes in memory order.
    static constexpr Guid FromHex(std::string_view hex32)
    {
        Guid g;
        for (size_t i = 0; i < 16 && 2 * i + 1 < hex32.size(); ++i)
            g.bytes[i] = static_cast<uint8_t>(HexDigit(hex32[2 * i]) << 4 | HexDigit(hex32[2 * i + 1]));
        return g;
    }

    // From the registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces
    // optional): the first three groups are little-endian fields, the last
    // two are bytes in order. Malformed text gives the null GUID.
    static constexpr Guid FromString(std::string_view text)
    {
        if (!text.empty() && text.front() == '{')
            text.remove_prefix(1);
        if (!text.empty() && text.back() == '}')
            text.remove_suffix(1);
        if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
            return Guid();
        char digits[32] = {};
        size_t n = 0;
        for (char c : text) {
            if (c == '-')
                continue;
            if (HexDigit(c) < 0)
                return Guid();
            digits[n++] = c;
        }
        auto byteAt = [&](size_t i) { return static_cast<uint8_t>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1])); };
        Guid g;
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (size_t i = 0; i < 16; ++i)
            g.bytes[i] = byteAt(static_cast<size_t>(order[i]));
        return g;
    }

    uint64_t Low() const { return Load64(0); }
    uint64_t High() const { return Load64(8); }
    uint32_t Word(int i) const
    {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + 4 * i, 4);
        return w;
    }
    bool IsNull() const { return Low() == 0 && High() == 0; }

    // Registry form in lower case with braces.
    std::string ToString() const;

private:
    static constexpr int HexDigit(char c)
    {
        return (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    }
    // One load of the little-endian half, not eight: ids are compared and
    // ordered in every look-up and interface query.
    uint64_t Load64(size_t at) const
    {
        uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap64(v);
        return v;
    }
};

static_assert(sizeof(Guid) == 16);

// Two words compared, not a byte compare through memcmp: ids are compared
// in every hashed look-up.
[[gnu::always_inline]] inline bool operator==(const Guid& a, const Guid& b) { return ((a.Low() ^ b.Low()) | (a.High() ^ b.High())) == 0; }
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
inline bool operator<(const Guid& a, const Guid& b)
{
    const uint64_t al = a.Low(), bl = b.Low();
    if (al != bl)
        return al < bl;
    return a.High() < b.High();
}
inline bool operator>(const Guid& a, const Guid& b) { return b < a; }
Guid& operator^=(Guid& a, const Guid& b);

constexpr Guid GUID_NULL{};

// Property key: a category GUID and a 32-bit property number.
struct PropKey {
    Guid category;
    uint32_t number = 0;

    constexpr PropKey() = default;
    constexpr PropKey(const Guid& cat, uint32_t num) : category(cat), number(num) {}
};

inline bool operator==(const PropKey& a, const PropKey& b) { return a.category == b.category && a.number == b.number; }
inline bool operator!=(const PropKey& a, const PropKey& b) { return !(a == b); }
// Category, then number; each half of the category is read once, as sorted
// value sets compare a key per step of every search.
inline bool operator<(const PropKey& a, const PropKey& b)
{
    const uint64_t al = a.category.Low(), bl = b.category.Low();
    if (al != bl)
        return al < bl;
    const uint64_t ah = a.category.High(), bh = b.category.High();
    if (ah != bh)
        return ah < bh;
    return a.number < b.number;
}

// The hash table: the reflected CRC-32 table (polynomial 0xEDB88320) with the
// blocks of entries 128-159 and 160-191 exchanged.
const uint32_t* HashTable();

// Two-lane 64-bit hash of `count` bytes, stored little-endian into out[8].
Result HashBytes64(const void* data, uint32_t count, void* out);
// Same hash as a number (low word lane B, high word lane A).
uint64_t HashBytes64(const void* data, size_t count);

// Name-based id of a NUL-terminated UTF-16 text.
Result MakeNameId(const char16_t* text, Guid* out);

// "0123456789abcdef-0123456789abcdef": the low and the high half in hex.
std::u16string FormatObjectId(const Guid& id);
std::string FormatObjectIdUtf8(const Guid& id);

// A fresh random (version 4) identifier.
Guid NewGuid();

// Hash for unordered containers keyed by GUID. Each half is mixed on its own
// before they are combined, so that ids whose halves are related (name-based
// ids, made-up test ids) do not all land in one bucket.
struct GuidHash {
    static uint64_t Mix(uint64_t x)
    {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    size_t operator()(const Guid& g) const noexcept
    {
        const uint64_t high = Mix(g.High());
        return static_cast<size_t>(Mix(g.Low()) ^ ((high << 1) | (high >> 63)));
    }
};

} // namespace Kx
