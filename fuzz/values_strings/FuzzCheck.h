#pragma once
// Shared by the value fuzz targets: a failed invariant stops the run.

#include "KxStream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#define KX_FUZZ_CHECK(cond)                                                     \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

namespace KxFuzz {

using Bytes = std::basic_string<uint8_t>;

inline Bytes SaveOf(IKxSerialization* value)
{
    Bytes out;
    KX_FUZZ_CHECK(Kx::Succeeded(Kx::SaveToBytes(value, &out)));
    return out;
}

inline Kx::Result LoadOf(IKxSerialization* value, Bytes bytes)
{
    CKxBufferStreamer s(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const Kx::Result r = value->Load(&s);
    // A successful load never reads past what it was given.
    KX_FUZZ_CHECK(s.Position() <= bytes.size());
    return r;
}

} // namespace KxFuzz
