#pragma once
// M3U and WPL playlist files: the readers, the writers and the resolution of
// an entry into the path it names. The functions work on paths and text
// lists only; turning entries into objects is the playlist objects' job.
//
// M3U as written: UTF-8 without a byte-order mark, no header, each entry
// followed by CR LF (also the last); an empty list is an empty file.
// WPL as written: an empty list is kEmptyWplDocument and one LF; otherwise
// that document with one "media" element per entry (attribute "src") in its
// body's seq, re-serialised by the XML library with an indentation of one
// space, in UTF-8 without a byte-order mark.
//
// Every write builds the whole new content first and then replaces the file
// (new file, sync, rename): a failed write leaves the old bytes.

#include "KxResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kx::FileSystem {

inline constexpr char kEmptyWplDocument[] = "<?wpl version=\"1.0\"?><smil><body><seq></seq></body></smil>";

enum class PlaylistFormat { M3u, Wpl };

// The format of a playlist file by the path's extension, any letter case:
// ".m3u" or ".wpl"; none for any other path.
std::optional<PlaylistFormat> PlaylistFormatOfPath(const QString& path);

// The path an entry of the playlist at `playlistPath` stands for:
// - "../" or "..\" at the start: relative to the playlist's folder; every
//   backslash becomes "/", each leading "../" moves one folder up (the top
//   stays the top), and the rest is joined to the folder;
// - any other entry holding "/" or "\" stays exactly as written (sub/x.mp3
//   and ./x.mp3 are not resolved);
// - a bare file name is joined to the absolute path of the playlist's folder.
// Nothing else is normalised. Fails only on an exception.
Result ResolvePlaylistEntry(const QString& playlistPath, const QString& entry, QString* out);

// True when a resolved entry is an absolute path that can be opened as it
// stands. Callers treat any other entry (a relative form left as written, a
// URL, a drive-letter path of another system, a text holding NUL) as naming
// no file: it is never opened against the working folder.
bool IsAbsolutePlaylistPath(const QString& entry);

// Appends the resolved entries of an M3U file to *out. Lines end at LF (a CR
// before it is dropped); empty lines and lines starting with "#" are
// skipped; nothing is trimmed. The text is UTF-8 when it is valid UTF-8,
// else Latin-1; a ".m3u8" file is always UTF-8; a byte-order mark (UTF-8 or
// UTF-16) decides over both. Kx::EKX_FAILED when the file cannot be read (*out
// unchanged). At most kMaxPlaylistEntries entries are taken: the reading
// stops there, and *cut (when given) tells whether entries were left out.
Result ReadM3uPlaylist(const QString& path, QStringList* out, bool* cut = nullptr);
// The same on the bytes of a file at `playlistPath` (which decides the
// ".m3u8" rule and the folder of relative entries).
Result ParseM3uPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out,
                        bool* cut = nullptr);

// Appends the entries to the M3U file (made when missing), in the file's
// own encoding as the reader decides it. A list in Latin-1 that cannot
// hold a new entry is written anew as a whole in UTF-8 (no byte-order
// mark). An entry holding a line feed cannot be written as one line:
// Kx::EKX_INVALID_PARAMETER, and the file is not touched. When the file's
// last line lacks its line end, one is added first so that the old last
// entry and the first new one stay apart.
Result WriteM3uPlaylist(const QString& path, const QStringList& entries);

// Appends the resolved "src" values of the "media" children of the first
// "seq" of the first "body" below the root. A document without body or seq
// gives no entries and no error; one that is not well-formed Kx::EKX_FAILED.
// The document is streamed, not built, and at most kMaxPlaylistEntries
// entries are taken: the reading stops there (what follows is not checked)
// and *cut (when given) tells whether entries were left out.
Result ReadWplPlaylist(const QString& path, QStringList* out, bool* cut = nullptr);
Result ParseWplPlaylist(const QByteArray& bytes, const QString& playlistPath, QStringList* out,
                        bool* cut = nullptr);

// Adds one "media" element per non-empty entry to the seq of the WPL
// document in the file and rewrites it (without a seq the document is
// rewritten unchanged). Kx::EKX_FAILED when the file is missing, not
// well-formed, or holds a form that the XML library reads but cannot write
// back readably; Kx::EKX_INVALID_PARAMETER for an entry that XML cannot hold.
// Either way the file is not touched.
Result WriteWplPlaylist(const QString& path, const QStringList& entries);
// The same on a document's bytes: *out receives the re-serialised document.
Result AddWplEntries(const QByteArray& document, const QStringList& entries, QByteArray* out);

// Writes the playlist file anew with exactly `entries`, in the form the
// header describes, replacing whatever it held (made when missing).
Result WritePlaylistFile(const QString& path, PlaylistFormat format, const QStringList& entries);

} // namespace Kx::FileSystem
