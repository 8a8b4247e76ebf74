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

#include "KxPlaylistNames.h"
#include "KxResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Kx::WMP {

// The title checks, the names inside the playlist folder and the smart
// playlist test are shared with the computer's own playlists.
using Kx::FileSystem::CheckPlaylistTitle;
using Kx::FileSystem::CreatePlaylistFile;
using Kx::FileSystem::IsSmartPlaylistDocument;
using Kx::FileSystem::IsSmartPlaylistFile;
using Kx::FileSystem::kMaxPlaylistNumber;
using Kx::FileSystem::kMaxPlaylistTitleBytes;
using Kx::FileSystem::NumberedPlaylistPath;
using Kx::FileSystem::PlaylistPathIn;
using Kx::FileSystem::RenamePlaylistFile;

// The bytes of a new, empty WPL playlist titled `title` ("&" written as
// "&amp;", then "'" as "&apos;"). The title must have passed
// CheckPlaylistTitle.
QByteArray BuildWplDocument(const QString& title);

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
