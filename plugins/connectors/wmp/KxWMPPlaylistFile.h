#pragma once
// The playlist files of the media-player connector: the empty WPL document
// a new playlist starts as, the checks that turn a playlist title into a
// file name inside the playlist folder, and reading and rewriting the
// entries of an M3U or WPL file. File and text work only; the playlist
// objects decide when to call it.
//
// A new WPL file is UTF-16 little-endian with a byte-order mark and no white
// space, in the layout the player writes itself. A rewrite of its entries is
// saved as the XML library serialises the document (UTF-8, one space of
// indentation), through a new file renamed over the old one: a failed
// rewrite leaves the old bytes.

#include "KxResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Kx::WMP {

// Longest title taken, in UTF-8 bytes: with "(99)" and an extension the
// file name stays well below the 255 bytes a file system allows.
inline constexpr qsizetype kMaxPlaylistTitleBytes = 200;
// Numbered names tried when a playlist of the name exists: "T(1)" .. "T(99)".
inline constexpr int kMaxPlaylistNumber = 99;

// The bytes of a new, empty WPL playlist titled `title` ("&" written as
// "&amp;", then "'" as "&apos;"). The title must have passed
// CheckPlaylistTitle.
QByteArray BuildWplDocument(const QString& title);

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
// already (Kx::EKX_ALREADY_EXIST) and never following a link there. A write
// that fails removes the half-made file: Kx::EKX_FILE_WRITING_FAILED.
Result CreatePlaylistFile(const QString& path, const QByteArray& bytes);

// Renames `from` to `to` without replacing anything at `to`:
// Kx::EKX_ALREADY_EXIST when something is there, Kx::EKX_FAILED for any
// other refusal.
Result RenamePlaylistFile(const QString& from, const QString& to);

// The first free "base(n).ext" in `folder` for n = 1 .. kMaxPlaylistNumber
// (no space before the parenthesis); Kx::EKX_ALREADY_EXIST when all are taken.
Result NumberedPlaylistPath(const QString& folder, const QString& base, const QString& extension, QString* out);

// True when the bytes are an XML document holding an element
// "smartPlaylist": a playlist whose entries the player works out. Bytes that
// are not well-formed are no smart playlist.
bool IsSmartPlaylistDocument(const QByteArray& bytes);
bool IsSmartPlaylistFile(const QString& path);

// The entries of an M3U file, in file order: empty lines and lines starting
// with "#" skipped, the rest resolved against the playlist's path (a leading
// "../" climbs from its folder, a bare name is joined to it, anything else
// stays as written). A file that cannot be read gives no entries and KX_OK.
Result ReadM3uEntries(const QString& path, QStringList* out);

// The content of an M3U file holding exactly `entries`, each followed by CR
// LF, in UTF-8. Kx::EKX_INVALID_PARAMETER when an entry holds CR or LF: it
// would be read back as two entries.
Result BuildM3uContent(const QStringList& entries, QByteArray* out);
// Replaces the file's entries with `entries` (new file renamed over the old
// one). Refused as BuildM3uContent, and then the file is not touched.
Result WriteM3uEntries(const QString& path, const QStringList& entries);

// The WPL document with its first "seq" emptied and given one "media"
// element (attribute "src") per non-empty entry, and the "content" of the
// first child of the first "head" whose "name" is "ItemCount" set to the
// number of entries. Everything else stays. Kx::EKX_FAILED for a document
// that is not well-formed (or that the XML library could not write back
// readably), Kx::EKX_INVALID_PARAMETER for an entry XML cannot hold.
Result SetWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out);
// The same on the file. A file that does not exist: KX_OK, nothing written.
Result WriteWplEntries(const QString& path, const QStringList& entries);

} // namespace Kx::WMP
