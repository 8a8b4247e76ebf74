#include "KxGuid.h"

#include <bit>
#include <cstdio>
#include <cerrno>
#include <random>
#include <sys/random.h>

namespace Kx {

namespace {

struct HashTableHolder {
    uint32_t t[256];
    HashTableHolder()
    {
        uint32_t crc[256];
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i;
            for (int k = 0; k < 8; ++k)
                r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
            crc[i] = r;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t from = i;
            if (i >= 128 && i < 160)
                from = i + 32;
            else if (i >= 160 && i < 192)
                from = i - 32;
            t[i] = crc[from];
        }
    }
};

const HashTableHolder& Table()
{
    static const HashTableHolder table;
    return table;
}

} // namespace

const uint32_t* HashTable() { return Table().t; }

uint64_t HashBytes64(const void* data, size_t count)
{
    const uint32_t* t = Table().t;
    const auto* b = static_cast<const uint8_t*>(data);
    uint32_t a = 0, lb = 0;
    // Lanes alternate: even positions update B, odd positions update A. Two
    // bytes per round keep the loop free of the parity test.
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        lb = t[(lb & 0xFF) ^ b[i]] ^ (a >> 8);
        a = t[(a & 0xFF) ^ b[i + 1]] ^ (lb >> 8);
    }
    if (i < count)
        lb = t[(lb & 0xFF) ^ b[i]] ^ (a >> 8);
    return static_cast<uint64_t>(a) << 32 | lb;
}

Result HashBytes64(const void* data, uint32_t count, void* out)
{
    if (!data)
        return Kx::EKX_INVALID_POINTER;
    const uint64_t h = HashBytes64(data, static_cast<size_t>(count));
    auto* o = static_cast<uint8_t*>(out);
    for (int i = 0; i < 8; ++i)
        o[i] = static_cast<uint8_t>(h >> (8 * i));
    return Kx::KX_OK;
}

namespace {
// The units' bytes, low byte first: on a little-endian machine that is
// how they already lie in memory, and every listed child is named by one of
// these, so no copy is made there.
uint64_t HashUnits(const char16_t* units, size_t n)
{
    if constexpr (std::endian::native == std::endian::little)
        return HashBytes64(units, 2 * n);
    std::string bytes;
    bytes.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>(units[i] & 0xFF));
        bytes.push_back(static_cast<char>(units[i] >> 8));
    }
    return HashBytes64(bytes.data(), bytes.size());
}

void Store64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

Result MakeNameId(const char16_t* text, Guid* out)
{
    if (!text)
        return Kx::EKX_INVALID_POINTER;
    size_t n = 0;
    while (text[n])
        ++n;
    if (n == 0)
        return Kx::EKX_INVALID_PARAMETER;
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (n == 1) {
        const uint64_t h = HashUnits(text, 1);
        Store64(out->bytes.data(), h);
        Store64(out->bytes.data() + 8, h);
        return Kx::KX_OK;
    }
    const size_t k = n / 2;
    Store64(out->bytes.data(), HashUnits(text, k));
    Store64(out->bytes.data() + 8, HashUnits(text + k, n - k));
    return Kx::KX_OK;
}

Guid& operator^=(Guid& a, const Guid& b)
{
    for (size_t i = 0; i < 16; ++i)
        a.bytes[i] ^= b.bytes[i];
    return a;
}

std::string FormatObjectIdUtf8(const Guid& id)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-%016llx", static_cast<unsigned long long>(id.Low()),
                  static_cast<unsigned long long>(id.High()));
    return buf;
}

std::u16string FormatObjectId(const Guid& id)
{
    const std::string s = FormatObjectIdUtf8(id);
    return std::u16string(s.begin(), s.end());
}

std::string Guid::ToString() const
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", Word(0),
                  bytes[4] | bytes[5] << 8, bytes[6] | bytes[7] << 8, bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
}

Guid NewGuid()
{
    Guid g;
    bool filled = false;
    // The kernel's generator directly: no file to open per GUID. 16 bytes
    // come whole once the pool is ready; an interrupted call tries again.
    ssize_t n = -1;
    do
        n = ::getrandom(g.bytes.data(), 16, 0);
    while (n < 0 && errno == EINTR);
    filled = n == 16;
    if (!filled) {
        std::random_device rd;
        for (auto& b : g.bytes)
            b = static_cast<uint8_t>(rd());
    }
    g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40); // version 4 (high byte of the third field)
    g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80); // variant
    return g;
}

} // namespace Kx
