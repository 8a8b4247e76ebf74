#pragma once
// The media player's library file: every media item the library holds, in
// the order it was added.
//
// Form (little-endian, no padding):
//   "KXMP"            4 bytes
//   version           uint32, 1
//   count             uint32, at most kMaxItems
//   count records     url, name, media type: each a uint32 byte count and
//                     that many bytes of UTF-8
// and nothing after the last record. The url is an absolute path, unique
// in the file; the media type is one of kMediaTypes.
//
// A file that breaks any rule (too large, truncated, a count or length past
// what is left, invalid UTF-8, a duplicate or relative url, an unknown type,
// bytes after the end) is refused whole: nothing of it is loaded. Saving
// goes through a new file beside the old one that is renamed over it, so a
// failed save leaves the old file as it was.

#include "KxMediaPlayerCodes.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Kx::MediaPlayer {

struct MediaRecord {
    QString url;  // absolute path of the file
    QString name; // display name
    QString type; // one of kMediaTypes
    bool operator==(const MediaRecord&) const = default;
};

inline constexpr const char* kMediaTypes[] = {"audio", "video", "photo", "playlist", "other"};
inline constexpr char kStoreFileName[] = "library.kxmp";
inline constexpr uint32_t kStoreVersion1 = 1;
// Bounds far beyond any real library that keep a hostile file from making
// the loader allocate without limit.
inline constexpr qsizetype kMaxStoreFileSize = 256 * 1024 * 1024;
inline constexpr uint32_t kMaxItems = 2'000'000;
inline constexpr uint32_t kMaxTextBytes = 4 * 32767;

bool IsMediaType(const QString& type);

// Parses a library file's bytes. On failure *out is untouched and *why (when
// given) says what was wrong and where:
//   kStoreVersion    a library file of another version
//   kFileOpenFailed  anything else malformed
Code ParseStore(const QByteArray& bytes, std::vector<MediaRecord>* out, QString* why = nullptr);
// The bytes of a library holding `records` (which must keep the rules above).
QByteArray SerializeStore(const std::vector<MediaRecord>& records);

// Reads and parses the file; a missing file is an empty library. Refused as
// ParseStore; kFileOpenFailed also for an unreadable or oversized file or
// one that is no regular file.
Code LoadStoreFile(const QString& path, std::vector<MediaRecord>* out, QString* why = nullptr);
// Replaces the file by a new one holding `records`; kFileWriteFailed (and
// the old file unchanged) when any step fails, kBadArgument (nothing
// written) when they are more than kMaxItems or a text is longer than
// kMaxTextBytes.
Code SaveStoreFile(const QString& path, const std::vector<MediaRecord>& records, QString* why = nullptr);

} // namespace Kx::MediaPlayer
