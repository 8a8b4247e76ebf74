#pragma once
// Queues the large images and videos of a storage session for parsing on a
// worker of the parser engine, so that a connector that copied them into a
// storage need not wait for their metadata. Only when the flags ask for it.

#include "KxObjectItf.h"

class IKxStorageSession;

namespace Kx::Transfer {

// The flag that asks for background parsing.
inline constexpr uint32_t kFlagBackgroundParse = 0x100;
// Images and videos of this size or smaller are parsed at once by whoever
// reads them; only larger ones are queued.
inline constexpr uint64_t kBackgroundParseMinSize = 1000;

// Without kFlagBackgroundParse: Kx::KX_OK, nothing touched. Otherwise the
// session's known objects that are images or videos with a file size above
// kBackgroundParseMinSize go, in order, to the parser engine's
// StartBackgroundParse with the storage object's store. No such object:
// Kx::KX_OK.
Result QueueBackgroundParse(IKxObject* storageObject, IKxStorageSession* session, uint32_t flags);

} // namespace Kx::Transfer
