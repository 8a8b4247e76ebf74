#pragma once
// The player's reading of WPL playlist files: the title in the head and the
// "src" of each "media" element of the body's "seq". A relative source is
// taken from the playlist's folder ("\" read as "/"); an absolute one stays
// as written. External entities are never fetched.

#include "KxMediaPlayerCodes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Kx::MediaPlayer {

// Largest playlist file read, and the deepest nesting of elements below its
// root (a playlist has four levels).
inline constexpr qsizetype kMaxPlaylistFileSize = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxPlaylistDepth = 64;

struct WplContent {
    QString title;       // empty when the head holds none
    QStringList sources; // in document order, empty sources left out
};

// kBadPlaylist when the bytes are not a well-formed document with a "smil"
// root, or nest deeper than kMaxPlaylistDepth.
Code ParseWpl(const QByteArray& bytes, const QString& playlistPath, WplContent* out);
// kNotFound for a missing file, kFileOpenFailed for one that cannot be read,
// is no regular file or is over the limit, else as ParseWpl.
Code ReadWplFile(const QString& path, WplContent* out);

} // namespace Kx::MediaPlayer
