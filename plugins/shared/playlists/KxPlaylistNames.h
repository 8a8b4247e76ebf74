#pragma once
// Playlist files as names in a folder: the checks that turn a playlist
// title into a file name inside its folder, the numbered names taken when a
// name is in use, making and renaming a file without ever replacing another
// one, and the test for a smart WPL playlist (one whose entries a player
// works out, which no list of paths can stand for).

#include "KxResult.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace Kx::FileSystem {

// Longest title taken, in UTF-8 bytes: with "(99)" and an extension the
// file name stays well below the 255 bytes a file system allows.
inline constexpr qsizetype kMaxPlaylistTitleBytes = 200;
// Numbered names tried when a playlist of the name exists: "T(1)" .. "T(99)".
inline constexpr int kMaxPlaylistNumber = 99;

// Kx::EKX_INVALID_PARAMETER for a title that cannot become a file name in
// the playlist folder: empty, ">", "<" or a double quote, a separator,
// "." or "..", a control character (NUL among them), any other character a
// file name of the user's folders may not hold, or longer than
// kMaxPlaylistTitleBytes.
Result CheckPlaylistTitle(QStringView title);

// `folder` + "/" + `fileName` when that path names an entry directly in the
// folder: the name holds no separator and the joined path's canonical
// parent is the folder's canonical path. Kx::EKX_INVALID_PARAMETER
// otherwise, Kx::EKX_INVALID_FOLDER_NAME when the folder does not exist.
Result PlaylistPathIn(const QString& folder, const QString& fileName, QString* out);

// Creates the file with `bytes`, failing when anything is at the path
// already (Kx::EKX_ALREADY_EXIST) and never following a link there. The
// bytes are written and synced to a hidden work file beside it first
// (".<name>.kx-<random>", as a rewrite makes), which takes the name only
// when whole. A write that fails removes the work file:
// Kx::EKX_FILE_WRITING_FAILED. More bytes than the readers accept
// (kMaxPlaylistFileSize) are refused: Kx::EKX_FAILED.
Result CreatePlaylistFile(const QString& path, const QByteArray& bytes);

// Renames `from` to `to` without replacing anything at `to`:
// Kx::EKX_ALREADY_EXIST when something is there, Kx::EKX_FAILED for any
// other refusal.
Result RenamePlaylistFile(const QString& from, const QString& to);

// The first free "base(n).ext" in `folder` for n = 1 .. kMaxPlaylistNumber
// (no space before the parenthesis); Kx::EKX_ALREADY_EXIST when all are taken.
Result NumberedPlaylistPath(const QString& folder, const QString& base, const QString& extension, QString* out);

// True when the bytes are an XML document holding an element
// "smartPlaylist": a playlist whose entries a player works out. Bytes that
// are not well-formed are no smart playlist.
bool IsSmartPlaylistDocument(const QByteArray& bytes);
bool IsSmartPlaylistFile(const QString& path);

} // namespace Kx::FileSystem
