#pragma once
// Runs one parser's Parse over bytes held in a memory stream, into a fresh
// in-memory object: what the fuzz target and the hostile-bytes tests share.

#include "KxParserPluginItf.h"

#include <cstddef>
#include <cstdint>

namespace Kx::Parsers {

// Parse's answer; the object and the stream are released before return.
Result ParseBytes(IParserPlugin* parser, const uint8_t* data, size_t size);

} // namespace Kx::Parsers
