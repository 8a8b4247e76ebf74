#pragma once
// Reading helpers the tag writers share: a run of a stream read whole, and
// the object's album-art resource read into memory.

#include "KxObjectItf.h"
#include "KxResStream.h"

#include <cstdint>
#include <vector>

namespace Kx::Parsers {

// Reads `count` bytes at `position` whole; false on a failure or a short read.
bool ReadWhole(IKxResStream* stream, uint64_t position, uint64_t count, std::vector<uint8_t>* out);

enum class CoverLoad { LeftAlone, Loaded };

// The album-art resource's bytes (none when the object has no such
// resource: the file's picture is to go). LeftAlone when the object has no
// resource manager, or the resource cannot be read or is larger than
// `maxBytes`: the file's picture is then left as it is. `manager`, when
// given, receives the object's resource manager on Loaded.
CoverLoad ReadCoverResource(IKxObject* object, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                            CKxPtr<IKxResourceManager>* manager = nullptr);

} // namespace Kx::Parsers
