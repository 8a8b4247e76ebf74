#pragma once
// The answers of the media player's operations. The player has a code set
// of its own (a success is 0 or more, a failure negative); the connector
// turns each into a Kx::Result through one table.

#include <cstdint>

namespace Kx::MediaPlayer {

using Code = int32_t;

inline constexpr bool Failed(Code c) { return c < 0; }

inline constexpr Code kOk = 0;
// The operation found nothing to do (a query without results).
inline constexpr Code kNothing = 1;
// Failures.
inline constexpr Code kAlreadyInLibrary = static_cast<Code>(0xC00D0FBAu);
inline constexpr Code kNotAvailable = static_cast<Code>(0xC00D0FBEu);   // no player folder is configured
inline constexpr Code kNotFound = static_cast<Code>(0xC00D0FBFu);       // no such item or file
inline constexpr Code kStoreVersion = static_cast<Code>(0xC00D0FC0u);   // library file of another version
inline constexpr Code kNotSupported = static_cast<Code>(0xC00D0FC1u);   // a file that is no WPL playlist
inline constexpr Code kBadPlaylist = static_cast<Code>(0xC00D0FC2u);    // a WPL file that is not well-formed
inline constexpr Code kNoPermission = static_cast<Code>(0xC00D0FC9u);   // a file the user may not delete
inline constexpr Code kFileOpenFailed = static_cast<Code>(0xC00D0FCBu); // unreadable, truncated or malformed file
inline constexpr Code kFileWriteFailed = static_cast<Code>(0xC00D0FCDu);
inline constexpr Code kFileBusy = static_cast<Code>(0xC00D0FCFu);
inline constexpr Code kBadFolder = static_cast<Code>(0xC00D0FD7u);      // the named folder is not a folder
inline constexpr Code kFailed = static_cast<Code>(0x80004005u);         // any other failure
inline constexpr Code kBadArgument = static_cast<Code>(0x80070057u);    // an index out of range, an empty text
inline constexpr Code kOutOfMemory = static_cast<Code>(0x8007000Eu);

} // namespace Kx::MediaPlayer
