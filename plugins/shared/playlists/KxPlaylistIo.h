#pragma once
// What the playlist readers and writers share: bounded reads of a playlist
// file, replacement of its whole content, and the XML load and save that the
// WPL and ZPL formats go through.

#include "KxResult.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>

class QDomDocument;
class QIODevice;
class QXmlStreamReader;

namespace Kx::FileSystem {

// Largest playlist file read: far beyond any real list, and small enough
// that a file nobody checked cannot make the reader allocate without bound.
inline constexpr qint64 kMaxPlaylistFileSize = 16 * 1024 * 1024;

// Most entries read from one playlist file. The readers stop there: what
// follows is neither read nor checked, so a list of any size within
// kMaxPlaylistFileSize costs the same bounded time and memory.
inline constexpr qsizetype kMaxPlaylistEntries = 20000;

// Most nodes (elements, attributes, texts, comments, instructions) of an
// XML playlist built in memory for a rewrite: room for kMaxPlaylistEntries
// entries of a dozen attributes each and a head. The document builder
// takes hundreds of bytes per node, so a file of tiny elements within
// kMaxPlaylistFileSize would otherwise take gigabytes.
inline constexpr qsizetype kMaxPlaylistXmlNodes = 16 * kMaxPlaylistEntries;

// Deepest element nesting accepted in an XML playlist. The formats nest four
// or five levels; the XML library's document builder slows down and its
// serialiser recurses with depth, so a deeper document is refused.
inline constexpr int kMaxPlaylistXmlDepth = 256;

// Reads the whole file. Kx::EKX_FAILED when it is missing (then *absent is set,
// when given), is not a regular file (a folder, a pipe or a device is never
// opened), is larger than kMaxPlaylistFileSize or cannot be read.
Result ReadPlaylistBytes(const QString& path, QByteArray* out, bool* absent = nullptr);

// Replaces the file's content with `bytes` through a new file beside it that
// is synced and renamed over the old one: a failure leaves the old file as
// it was. Kx::EKX_FAILED when the file is read-only for this user, when `bytes`
// are more than the readers accept or the new file cannot be made,
// Kx::EKX_FILE_WRITING_FAILED when writing, syncing or renaming it fails.
Result ReplacePlaylistFile(const QString& path, const QByteArray& bytes);

// Reads the file and hands its bytes to `parse`; Kx::EKX_FAILED when it cannot
// be read. Runs at the interface boundary (Kx::Guard).
Result ReadPlaylistFile(const QString& path, const std::function<Result(const QByteArray& bytes)>& parse);

// Reads the file (it must exist), lets `edit` make its new content and
// replaces the file with it. A failure of either step leaves the file as it
// was; an empty new content leaves it too. Runs at the interface boundary.
Result RewritePlaylistFile(const QString& path,
                           const std::function<Result(const QByteArray& old, QByteArray* content)>& edit);

// Reads an XML playlist token by token without building it, without
// namespace processing. `visit` sees each token with its level: for a start
// or end tag the depth of its element (the root is 1), for any other token
// the depth a node there would have. It answers false to stop the reading:
// what follows is not read, nor checked. Kx::EKX_FAILED for a document that
// is not well-formed as far as it was read, nested deeper than
// kMaxPlaylistXmlDepth or naming an element, attribute or instruction with
// a control character; otherwise what `visit` last recorded stands.
Result StreamPlaylistXml(const QByteArray& bytes, const std::function<bool(QXmlStreamReader& xml, int level)>& visit);
// The same on a device open for reading, read a block at a time.
Result StreamPlaylistXml(QIODevice* device, const std::function<bool(QXmlStreamReader& xml, int level)>& visit);

// Whether the token is a node the XML library's document builder keeps: a
// text that is not only white space (a CDATA section always), an element,
// a comment, an instruction or an unresolved entity reference.
bool IsPlaylistXmlNode(const QXmlStreamReader& xml);

// Parses an XML playlist without namespace processing. Kx::EKX_FAILED for a
// document that is not well-formed, too large (in bytes or in
// kMaxPlaylistXmlNodes) or nested too deep. External
// entities are never fetched.
Result LoadPlaylistXml(const QByteArray& bytes, QDomDocument* doc);

// Loads the document (as LoadPlaylistXml) and lets `use` work on it, at the
// interface boundary.
Result WithPlaylistXml(const QByteArray& bytes, const std::function<Result(QDomDocument& doc)>& use);

// The document as the XML library serialises it with an indentation of one
// space, in UTF-8 without a byte-order mark. The library reads a few forms
// it cannot write back (a processing instruction whose target is no XML
// name, for one): Kx::EKX_FAILED when the result would not load again, so that
// no rewrite turns a file that could be read into one that cannot.
Result SavePlaylistXml(const QDomDocument& doc, QByteArray* out);

// True when every character of `text` may stand in an XML 1.0 document.
// Other control characters, lone surrogates, U+FFFE and U+FFFF would be
// written as they are and make the file unreadable.
bool IsXmlText(QStringView text);

} // namespace Kx::FileSystem
