#pragma once
// The classes of the media test plug-ins, and what they register them with,
// shared by the plug-ins and the tests that drive them through the engine.
//
//   KxTestParsers      three parser classes. Each Parse and ParseInto reads
//                      one byte from the stream and appends
//                      "<name>:<hint kind>:<byte>;" to the target's kParseLog
//                      text (hint kind "none", "guid" or "text"; the target
//                      is made when the caller passes none). The mp3 parser
//                      fails after reading, the others succeed.
//   KxTestCodecs       a byte codec for kFormatTestText: it writes its input
//                      upper-cased, and fails (writing half the output first)
//                      on an input that starts with "!".
//   KxTestFfmpegCodec  a WAV codec that runs ffmpeg (no shell) to make MP3.

#include "KxGuid.h"

namespace KxTestPlugins {

// Parsers, in the order of their class ids.
inline constexpr Kx::Guid kMp3ParserClass = Kx::Guid::FromString("{01a3b2c4-0000-4d5e-8f60-718293a4b5c6}");
inline constexpr Kx::Guid kJpegParserClass = Kx::Guid::FromString("{02a3b2c4-0000-4d5e-8f60-718293a4b5c6}");
// Registered with a media type and an extension but no format.
inline constexpr Kx::Guid kNoteParserClass = Kx::Guid::FromString("{03a3b2c4-0000-4d5e-8f60-718293a4b5c6}");
// A second parser of the JPEG format, registered for the video type.
inline constexpr Kx::Guid kClipParserClass = Kx::Guid::FromString("{04a3b2c4-0000-4d5e-8f60-718293a4b5c6}");

// The text property the parsers append their calls to.
inline constexpr Kx::PropKey kParseLog{Kx::Guid::FromString("{9c5b4a7e-5d6f-4a9b-b2c3-d4e5f6071829}"), 0x10};

inline constexpr Kx::Guid kByteCodecClass = Kx::Guid::FromString("{11c4d5e6-0000-4f70-8a9b-0c1d2e3f4a5b}");
inline constexpr Kx::Guid kFfmpegCodecClass = Kx::Guid::FromString("{12c4d5e6-0000-4f70-8a9b-0c1d2e3f4a5b}");
// The source format of the byte codec (plain text).
inline constexpr Kx::Guid kFormatTestText = Kx::Guid::FromString("{5f9a8b7c-6d5e-4faa-9b3c-2d1e0f9a8b7c}");

} // namespace KxTestPlugins
