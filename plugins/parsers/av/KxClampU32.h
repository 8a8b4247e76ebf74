#pragma once
// Numbers from a media file narrowed to the 32-bit properties the readers
// set: below 0 (and not-a-number) gives 0, above the 32-bit range gives its
// largest value, anything else is truncated toward zero.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Kx::Parsers {

inline uint32_t ClampU32(double v)
{
    if (!(v > 0))
        return 0;
    return v >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
}

inline uint32_t ClampU32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max())); }

} // namespace Kx::Parsers
