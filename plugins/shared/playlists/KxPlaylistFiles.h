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

#include <functional>
#include <optional>

#include <climits>

namespace Kx::FileSystem {

inline constexpr char kEmptyWplDocument[] = "<?wpl version=\"1.0\"?><smil><body><seq></seq></body></smil>";

enum class PlaylistFormat { M3u, Wpl };

// Longest entry, in bytes of the file, that can name a file: the longest
// path the system opens. A longer entry is skipped by the readers and kept
// as it stands by an edit, and is never decoded, so that one huge line or
// attribute costs nothing beyond the bytes of the file.
inline constexpr qsizetype kMaxPlaylistEntryBytes = PATH_MAX;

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

// Asked in file order for each entry of a playlist being edited (resolved
// as ResolvePlaylistEntry does); true removes that entry.
using PlaylistEntryFilter = std::function<bool(const QString& resolved)>;

// Edits the playlist file where it lies: the entries `remove` picks go, each
// with what belongs to it (in an M3U list the comment and directive lines
// right above it, such as "#EXTINF"; in a WPL document the "media" element
// with its own line), and `added` are appended: after the last line of an
// M3U list in its encoding (as WriteM3uPlaylist), at the end of the first
// seq of a WPL document, one "media" element each on a line of its own
// indented as the others. Every other byte stays as it was: headers,
// comments, web streams, relative entries, entries the library does not
// hold, elements and attributes it does not know, and whatever follows the
// readers' entry limit. A missing file is made (M3U: the new lines; WPL:
// kEmptyWplDocument holding them). The whole new content replaces the file
// (new file, sync, rename): any failure leaves the old bytes.
// Kx::EKX_FAILED for a file that cannot be read or replaced, a WPL document
// that is not well-formed or has no seq for added entries, or in an encoding
// that cannot be read; Kx::EKX_INVALID_PARAMETER for an added entry the
// format cannot hold. A WPL document in another encoding than UTF-8 is
// written in UTF-8 with its declaration saying so.
Result EditPlaylistFile(const QString& path, PlaylistFormat format, const QStringList& added,
                        const PlaylistEntryFilter& remove);
Result EditM3uPlaylist(const QString& path, const QStringList& added, const PlaylistEntryFilter& remove);
Result EditWplPlaylist(const QString& path, const QStringList& added, const PlaylistEntryFilter& remove);
// The same on a WPL document's bytes: *out receives the edited document.
Result EditWplDocument(const QByteArray& document, const QString& playlistPath, const QStringList& added,
                       const PlaylistEntryFilter& remove, QByteArray* out);

// Writes the playlist file anew with exactly `entries`, in the form the
// header describes, replacing whatever it held (made when missing).
Result WritePlaylistFile(const QString& path, PlaylistFormat format, const QStringList& entries);

} // namespace Kx::FileSystem
