#pragma once
// ZPL playlist files: XML in the SMIL vocabulary with a head (id, title and
// named values) and a body holding one sequence of media entries.
//
//   <?zpl version="2.0"?>
//   <smil>
//    <head>
//     <guid>{id text}</guid>
//     <meta name="autoRefreshInterval" content="5"/> ... <title>...</title>
//    </head>
//    <body><seq><media src="path"/>...</seq></body>
//   </smil>
//
// A new file holds kZplTemplate and one LF; every later rewrite is the whole
// document as the XML library serialises it with an indentation of one
// space, in UTF-8 without a byte-order mark. Files are read as XML without
// an encoding declaration, so they are UTF-8 unless a byte-order mark says
// otherwise. Every operation fails with Kx::EKX_FAILED when the file cannot be
// read or is not well-formed XML, and a rewrite also when its result would
// not read again. Every rewrite replaces the file (new file, sync, rename),
// so a failure leaves the old bytes.

#include "KxGuid.h"
#include "KxResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace Kx::FileSystem {

inline constexpr char kZplTemplate[] = "<?zpl version=\"2.0\"?><smil><head></head><body><seq></seq></body></smil>";

// The Zune "Playlist Library", named as the creator of every new list.
inline constexpr Guid kZunePlaylistLibraryId = Guid::FromString("{b50d4ab8-4bf1-3e73-f416-283f92ea8bad}");

// The id text of ZPL files: the 16 bytes in their stored order as lower-case
// hexadecimal in groups of 8-4-4-4-12 within braces. Unlike the registry
// form, the first three groups are not byte-swapped: the bytes 00 11 .. ff
// read {00112233-4455-6677-8899-aabbccddeeff}.
QString ZplGuidText(const Guid& id);
// The inverse: a UUID text (braces optional, either letter case) back to its
// bytes in the same order. Text that is not a UUID gives the null id.
Guid ZplGuidFromText(QStringView text);

// "Kx -- " and the platform version: the machine-wide settings value
// "Version" (nothing after the dash when there is none).
QString ZplGenerator();

struct ZplHead {
    Guid id;               // from "guid"; null when absent or not a UUID
    QString title;         // from "title"
    QString totalDuration; // the "totalDuration" meta value, as written
    bool smart = false;    // the head holds "playlistRules"
};

// Writes a new file: the template and one LF.
Result WriteEmptyZplFile(const QString& path);

// Appends to every head below the root, after what it holds: guid (the id
// text of `id`), the metas autoRefreshInterval 5, autoRefresh FALSE,
// creatorId (the Playlist Library), averageRating 0, totalDuration 0,
// itemCount 0, generator (ZplGenerator()), and title. Kx::EKX_INVALID_PARAMETER
// for a title that XML cannot hold.
Result WriteZplPlaylist(const QString& path, const Guid& id, const QString& title);
Result AddZplHead(const QByteArray& document, const Guid& id, const QString& title, const QString& generator,
                  QByteArray* out);

// Reads the first head below the root; a file without one answers Kx::KX_OK and
// an empty ZplHead. The document is streamed and the reading ends with that
// head: the entries after it are not read. A meta's two attribute values are taken in either order:
// the one beside "totalDuration" is the duration.
Result ReadZplHead(const QString& path, ZplHead* out);
Result ParseZplHead(const QByteArray& document, ZplHead* out);

// Gives every "title" among the root's children and the children of the
// head a new text. The title text becomes the element's first child, so a
// title that had no text gets one.
Result SetZplTitle(const QString& path, const QString& title);
Result ReplaceZplTitle(const QByteArray& document, const QString& title, QByteArray* out);

// Appends the media paths of the file to *out: the attributes named "src"
// (in any letter case) of the children of the sequence, each "\" turned into
// "/". The sequence is the first child of the element that follows the
// root's first child, and that element must be "body"; otherwise (no head,
// for one) there are no entries. Relative paths are not resolved. The
// document is streamed, not built, and at most kMaxPlaylistEntries entries
// are taken: the reading stops there (what follows is not checked) and *cut
// (when given) tells whether entries were left out.
Result ReadZplEntries(const QString& path, QStringList* out, bool* cut = nullptr);
Result ParseZplEntries(const QByteArray& document, QStringList* out, bool* cut = nullptr);

struct ZplEntry {
    QString path;                       // empty: the item has no recorded path, no media element
    std::optional<uint64_t> durationMs; // counted in the total when known
};

// Rewrites the entries. In each head, the metas named itemCount or
// totalDuration are removed; when an itemCount was among them, a new one
// holds the number of entries. In each body whose first child is "seq", the
// seq's children are replaced by one media element per entry with a path,
// and a totalDuration meta (the summed durations in whole seconds, rounded
// down) is appended to the head before it. *totalSeconds (when given)
// receives that total, or stays empty when no seq was written. The caller
// never passes a smart list: its entries are not the plug-in's to write.
// Kx::EKX_INVALID_PARAMETER for a path that XML cannot hold.
Result WriteZplEntries(const QString& path, const QList<ZplEntry>& entries,
                       std::optional<uint64_t>* totalSeconds = nullptr);
Result ReplaceZplEntries(const QByteArray& document, const QList<ZplEntry>& entries, QByteArray* out,
                         std::optional<uint64_t>* totalSeconds = nullptr);

} // namespace Kx::FileSystem
