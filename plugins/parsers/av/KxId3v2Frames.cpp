/*
 * Converts sync-safe numbers both ways, drops the zero stuffed after 0xFF, and sizes frames, which
 * in version 4 can take a look at the bytes after the body. Callers must guarantee that the header
 * bytes read here exist.
 */
#include "KxId3v2Frames.h"

#include "KxTagCommon.h"

namespace Kx::Parsers {

namespace {

bool IsFrameIdByte(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

bool Id3SyncSafe(const uint8_t* p, uint32_t* out)
{
    // On failure *out stays untouched.
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return false;
    *out = (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3];
    return true;
}

void Id3PutSyncSafe(uint32_t v, uint8_t* out)
{
    out[0] = uint8_t((v >> 21) & 0x7F);
    out[1] = uint8_t((v >> 14) & 0x7F);
    out[2] = uint8_t((v >> 7) & 0x7F);
    out[3] = uint8_t(v & 0x7F);
}

std::vector<uint8_t> Id3Resynchronised(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // One zero goes per 0xFF, so FF 00 00 becomes FF 00.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00)
            ++i;
    }
    return out;
}

uint64_t Id3FrameSize(const uint8_t* a, size_t n, size_t p, uint8_t version)
{
    const uint8_t* h = a + p;
    if (version <= 2)
        return (uint32_t(h[3]) << 16) | (uint32_t(h[4]) << 8) | h[5];
    const uint32_t plain = U32BE(h + 4);
    if (version == 3)
        return plain;
    uint32_t safe = 0;
    if (!Id3SyncSafe(h + 4, &safe))
        return plain;
    const size_t headerLength = 10;
    auto boundary = [&](uint64_t size) {
        const uint64_t next = p + headerLength + size;
        if (next == n)
            return true;
        // Keeps a[next] below from reading past the area when a size is too large.
        if (next > n)
            return false;
        if (a[next] == 0)
            return true;
        return next + 4 <= n && IsFrameIdByte(a[next]) && IsFrameIdByte(a[next + 1]) && IsFrameIdByte(a[next + 2])
               && IsFrameIdByte(a[next + 3]);
    };
    // Bytes 00 00 01 00 give 128 sync-safe but 256 plain; plain wins only when it alone lands on a
    // boundary.
    if (safe != plain && !boundary(safe) && boundary(plain))
        return plain;
    return safe;
}

} // namespace Kx::Parsers
