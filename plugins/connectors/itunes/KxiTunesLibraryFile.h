#pragma once
// The iTunes library file "iTunes Music Library.xml": an XML property list
// that iTunes writes and this connector only reads. Everything the
// connector knows of the library comes from it, re-read on each use.
//
// Reading goes in two steps: OpenLibraryFile reads the file (bounded in
// size, without entity declarations) in one streaming pass into a
// LibraryDocument, which keeps only what the connector uses: the two
// top-level texts and the used keys of every track and playlist; the
// readers below take what they need from it. One document serves every
// reader of one enumeration: the tracks, the playlists and the members of
// every playlist come from one parse. A library of 50,000 tracks (60 MB)
// costs about the file's size while it is read, then its kept texts.

#include "KxGuid.h"
#include "KxResult.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Kx::ITunes {

// The name of the library file in LibraryFolder().
inline constexpr char16_t kLibraryFileName[] = u"iTunes Music Library.xml";

// Largest library file read (a library of 50,000 tracks is about 65 MB);
// the whole file is held while it is read.
inline constexpr qint64 kMaxLibraryFileSize = 256ll * 1024 * 1024;
// Deepest element nesting accepted; a library nests six levels.
inline constexpr int kMaxLibraryDepth = 64;
// Longest single text kept, in bytes of the file: a value (a name, a
// location of the longest path percent-escaped) is far shorter; a longer
// one is cut (UTF-8 text) or refused (other encodings).
inline constexpr qsizetype kMaxLibraryText = 64 * 1024;

// The folder that holds the library file, ending in "/"; empty until the
// storage's check has found it. Shared by every object of the module.
QString LibraryFolder();
void SetLibraryFolder(const QString& folder);

// How often and how long opening the library file is tried before it
// counts as unreadable (iTunes may hold it while it writes it).
struct LibraryOpenSchedule {
    int attempts = 5;
    std::chrono::milliseconds pause{500};
    // Waits between two attempts; null sleeps for `pause`.
    std::function<void(std::chrono::milliseconds)> wait;
    // Consulted before each attempt (1-based); true makes that attempt fail
    // as an open failure. Lets tests hold the file "busy".
    std::function<bool(int attempt)> refuse;
};
// The schedule every reader uses from now on (the default: 5 attempts,
// 500 ms apart).
void SetLibraryOpenSchedule(LibraryOpenSchedule schedule);

// Parses the bytes of a library file.
//   Kx::KX_OK                     *doc holds what was read
// A text (character data, a CDATA section, a comment) longer than
// kMaxLibraryText bytes is cut to that length, at a character boundary,
// in UTF-8 or Latin-1 text; in another encoding it fails the parse.
//   Kx::EKX_FAILED                not well-formed XML, or nested too deep
//   Kx::EKX_NOT_SUPPORTED_FORMAT  the document declares entities or
//                                 notations (an internal DTD subset); the
//                                 plain DOCTYPE line of a property list is
//                                 accepted and nothing external is fetched
//   Kx::EKX_OUT_OF_RANGE          more than kMaxLibraryFileSize bytes; a
//                                 tag or declaration longer than
//                                 kMaxLibraryText; a text over it in an
//                                 encoding other than UTF-8 or Latin-1
struct LibraryDocument;
Result ParseLibraryBytes(QByteArray bytes, LibraryDocument* doc);

// Opens LibraryFolder() + kLibraryFileName by the schedule and parses it.
//   Kx::EKX_FILE_OPENING_FAILED   it cannot be opened in any attempt, or it
//                                 is not a regular file
//   Kx::EKX_OUT_OF_RANGE          it is larger than kMaxLibraryFileSize
//   otherwise ParseLibraryBytes' answer
Result OpenLibraryFile(LibraryDocument* doc);
// The same for a file named by its full path.
Result OpenLibraryFileAt(const QString& path, LibraryDocument* doc);

// The file path of a track's "Location". A location that starts with
// "file://localhost/" (this case) names an absolute path: the prefix
// becomes "/" and every later occurrence of the prefix (any case) goes;
// "file:///" becomes "/". Then "%XX" escapes are decoded as UTF-8 bytes
// (invalid sequences give U+FFFD). Any other text is only percent-decoded;
// "/" is never rewritten.
QString DecodeLocation(const QString& location);
// The "Music Folder" the same way, ending in "/".
QString DecodeMusicFolder(const QString& location);

// The media type of a file extension (case ignored): the audio type, the
// video type or the null GUID. A null hint looks in both lists; an audio or
// video hint only in that one.
Guid MediaKindOf(const QString& extension, const Guid& hint = Guid());
// The extension of a path: the text after the last "." of its file name.
QString ExtensionOf(const QString& path);

// The 16-byte value of a "Playlist Persistent ID" (16 hexadecimal digits):
// each half of 8 digits read as an unsigned 32-bit number (0 when it is not
// one), widened by copying its bit 31 into the upper 32 bits, and stored
// little-endian, first half first.
Guid PersistentIdValue(const QString& text);
// The key text of that value: its 16 bytes in storage order as a braced
// lower-case UUID text.
QString PersistentIdKey(const Guid& value);
// True when `text` is a persistent id: exactly 16 hexadecimal digits. Any
// other text gives the value of another text (or of none), so it cannot
// tell one playlist from another.
bool IsPersistentId(QStringView text);

// Decimal text as an unsigned number of `bits` bits; 0 for anything else
// (no number, a sign, too large for the width).
uint64_t ParseNumber(const QString& text, int bits);

// One track of "Tracks": the texts of the keys the connector uses (key
// match ignores case; a key given twice keeps its last value). `has` tells
// which keys were present, for numbers that stay unset when absent.
struct Track {
    enum Field : uint32_t {
        kTrackId = 1u << 0, kName = 1u << 1, kArtist = 1u << 2, kAlbumArtist = 1u << 3, kComposer = 1u << 4,
        kAlbum = 1u << 5, kGenre = 1u << 6, kTotalTime = 1u << 7, kTrackNumber = 1u << 8, kYear = 1u << 9,
        kBitRate = 1u << 10, kSampleRate = 1u << 11, kComments = 1u << 12, kLocation = 1u << 13,
    };
    QString trackId, name, artist, albumArtist, composer, album, genre, totalTime, trackNumber, year, bitRate,
        sampleRate, comments, location;
    uint32_t has = 0;

    QString Path() const { return DecodeLocation(location); }
};

// One playlist of "Playlists".
struct Playlist {
    QString name;
    QString persistentId;   // the text as written
    bool master = false;    // "Master" followed by a <true/> element
    bool distinguished = false;
    bool smart = false;
    QStringList trackIds;   // "Track ID" of each "Playlist Items" entry
};

// What the reader keeps of a library file. A value's text is the text of
// the value element's first child when that is a text (else empty).
struct LibraryDocument {
    // The first child of the root element (the top-level dict) is searched
    // for a child whose text is "Application Version", and one whose text
    // is "Music Folder" (ignoring case; the first counts): the text of the
    // node after it, empty when absent.
    QString applicationVersion;
    QString musicFolder;
    // In each dict child of the root, the node after the first <key> of text
    // "Tracks" (exactly): each <dict> in it that follows a <key> is a track.
    // The same for "Playlists": each <dict> in it is a playlist. In file
    // order; the master playlist included.
    std::vector<Track> tracks;
    std::vector<Playlist> playlists;
};

QString ReadApplicationVersion(const LibraryDocument& doc);
QString ReadMusicFolderText(const LibraryDocument& doc);

// Every track dict of "Tracks", in file order.
void ForEachTrack(const LibraryDocument& doc, const std::function<void(const Track&)>& use);
// Every playlist dict of "Playlists", in file order, the master included.
void ForEachPlaylist(const LibraryDocument& doc, const std::function<void(const Playlist&)>& use);

// What one enumeration needs of the library, read from one document.
struct LibraryContent {
    // Tracks whose location names a file of a known media kind, with their
    // decoded paths and kinds. A location that does not decode to an
    // absolute path, or decodes to one with a NUL, names no file.
    struct MediaTrack {
        Track track;
        QString path;
        Guid kind;
    };
    std::vector<MediaTrack> tracks;
    // Every track's decoded path by its "Track ID" (a playlist names its
    // members by these).
    QHash<QString, QString> pathById;
    std::vector<Playlist> playlists; // every playlist but the master
    QString libraryName;             // the master playlist's name
};
// Takes the document's tracks and playlists (pass it moved, when it is not
// needed after, to spare a copy).
void ReadLibraryContent(LibraryDocument doc, LibraryContent* out);
// The content of the library file: the content read before, as long as
// the file is the same (device, inode, size, modification and change time
// to the nanosecond), else the file read anew by OpenLibraryFile
// (whose failures are the answer). The listings of the library and of the
// playlists and each playlist's member read thus parse one library file
// once, not once each; iTunes replaces the file or rewrites it, and either
// is seen. The last content read is kept.
Result ReadLibraryContentOfFile(std::shared_ptr<const LibraryContent>* out);
// How many library files this process has parsed (successfully or not).
uint64_t LibraryParseCount();

// The member paths of one playlist, in its order; a member whose track is
// unknown is left out.
QStringList PlaylistMemberPaths(const LibraryContent& content, const Playlist& playlist);

// Whether a version text is 7.7 or later: the text is cut at "."; the first
// part, then the second, read as decimal numbers (no number reads 0): below
// 7 fails, above 7 passes, 7 goes on. Two parts of 7 pass; a 7 with no
// second part ("7") fails.
bool VersionSupported(const QString& version);

} // namespace Kx::ITunes
