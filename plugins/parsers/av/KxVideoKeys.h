#pragma once
// The keys the video stream readers (MPEG program streams, AVI) set beside
// the tag keys of KxTagCommon.h.
#include "KxParserIds.h"

namespace Kx::Parsers {
inline constexpr PropKey kKeyVideoBitRate{kSetVideo, 48};
} // namespace Kx::Parsers
