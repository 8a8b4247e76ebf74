#include "KxiTunesLibraryFile.h"

#include "KxiTunesIds.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <string_view>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace Kx::ITunes {

namespace {

std::mutex g_lock;
QString g_libraryFolder;
std::atomic<uint64_t> g_parses{0};
// The identity of the library file last read, and what was read from it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{}, changed{};
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};
std::mutex g_contentLock; // held through a read: two readers at once parse once
QString g_contentPath;
FileIdentity g_contentIdentity;
std::shared_ptr<const LibraryContent> g_content;

bool IdentityOf(const QString& path, FileIdentity* out)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}
LibraryOpenSchedule g_schedule;

constexpr QStringView kLocalhostPrefix = u"file://localhost/";
constexpr QStringView kEmptyHostPrefix = u"file:///";

const std::array<QStringView, 11> kAudioExtensions = {u"mp3", u"aac", u"m4a", u"aiff", u"aif", u"m4p",
                                                      u"aifc", u"mpa", u"wav", u"amr", u"wma"};
const std::array<QStringView, 33> kVideoExtensions = {
    u"mp4", u"m4v", u"3gpp", u"3gp", u"3g2", u"mov", u"avi", u"mpeg", u"mpg", u"wmv", u"asf",
    u"rm",  u"qt",  u"xvid", u"mpe", u"m1v", u"m2v", u"mpv2", u"mp2v", u"mp4v", u"3gp2", u"divx",
    u"wm",  u"dvr-ms", u"vob", u"wtv", u"m2ts", u"m2t", u"wvx", u"3gpp2", u"m75", u"m15", u"mpv"};

bool SameKey(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

template <size_t N>
bool Holds(const std::array<QStringView, N>& list, const QString& extension)
{
    for (QStringView entry : list) {
        if (SameKey(entry, extension))
            return true;
    }
    return false;
}

// Whether the DOCTYPE text has an internal subset: a "[" outside the quoted
// public and system ids.
bool HasInternalSubset(QStringView doctype)
{
    QChar quote;
    for (QChar c : doctype) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            return true;
        }
    }
    return false;
}

// The length to keep of a text of more than `cap` bytes: `cap`, less the
// bytes of a UTF-8 character or an entity or character reference the cut
// would split.
qsizetype KeptTextLength(const char* text, qsizetype cap)
{
    qsizetype n = cap;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    // A reference is "&", name or number characters (a character reference
    // may have any number of leading zeros), ";": one open at the cut goes.
    const auto inReference = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '_' ||
               c == '-' || c == '.' || c == ':' || (static_cast<unsigned char>(c) & 0x80) != 0;
    };
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (text[i] == '&') {
            n = i;
            break;
        }
        if (!inReference(text[i]))
            break;
    }
    return n;
}

// Bounds XML text in an 8-bit encoding in place before it is parsed:
// every run of character data, CDATA section and comment is cut to
// kMaxLibraryText bytes (the DOM would hold each whole, twice over as
// UTF-16), and the elements may nest at most `depthLimit` deep. Only what
// changes the nesting or holds text is read: start, end and empty tags (a
// quoted attribute value may hold ">"), comments, CDATA sections,
// processing instructions and declarations. The depth is exact for a
// well-formed document; for a broken one at least as deep as what a parser
// builds before it stops at the fault.
//   Kx::EKX_FAILED        nested too deep
//   Kx::EKX_OUT_OF_RANGE  one tag, processing instruction or declaration
//                         is longer than kMaxLibraryText: no library
//                         writes one, and it cannot be cut and stay XML
Result BoundEightBitText(QByteArray* bytes, int depthLimit)
{
    char* const base = bytes->data();
    const char* p = base;
    const char* const end = p + bytes->size();
    char* out = base;
    const auto past = [&](const char* from, std::string_view close) {
        const std::string_view rest(from, static_cast<size_t>(end - from));
        const size_t at = rest.find(close);
        return at == std::string_view::npos ? end : from + at + close.size();
    };
    const auto opens = [&](const char* at, std::string_view what) {
        return static_cast<size_t>(end - at) >= what.size() && std::string_view(at, what.size()) == what;
    };
    const auto keep = [&](const char* from, const char* to) {
        std::memmove(out, from, static_cast<size_t>(to - from));
        out += to - from;
    };
    const auto keepText = [&](const char* from, const char* to) {
        keep(from, to - from > kMaxLibraryText ? from + KeptTextLength(from, kMaxLibraryText) : to);
    };
    // A comment or CDATA section: its opening, its text cut, its closing.
    // One left open runs to the end and is kept as it is, for the parser to
    // refuse.
    const auto keepSection = [&](std::string_view open, std::string_view close) {
        const char* const body = p + 1 + open.size();
        const char* const after = past(body, close);
        if (after == end && !(end - body >= qsizetype(close.size()) && opens(end - close.size(), close))) {
            keep(p, end);
            p = end;
            return;
        }
        const char* bodyEnd = after - close.size();
        keep(p, body);
        const char* const outBody = out;
        keepText(body, bodyEnd);
        // A comment may not end in "-" ("--->" is no close).
        if (close == "-->")
            while (out > outBody && out[-1] == '-')
                --out;
        keep(bodyEnd, after);
        p = after;
    };
    int depth = 0;
    while (p < end) {
        const char* const lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (lt == nullptr) {
            keepText(p, end);
            break;
        }
        keepText(p, lt);
        p = lt;
        const char* const q = p + 1;
        const char* after = end;
        if (q == end) {
            after = end;
        } else if (*q == '/') {
            --depth;
            after = past(q, ">");
        } else if (*q == '?') {
            after = past(q, "?>");
        } else if (opens(q, "!--")) {
            keepSection("!--", "-->");
            continue;
        } else if (opens(q, "![CDATA[")) {
            keepSection("![CDATA[", "]]>");
            continue;
        } else if (*q == '!') {
            after = past(q, ">");
        } else {
            char quote = 0;
            const char* t = q;
            for (; t < end; ++t) {
                if (quote != 0) {
                    if (*t == quote)
                        quote = 0;
                } else if (*t == '"' || *t == '\'') {
                    quote = *t;
                } else if (*t == '>') {
                    break;
                }
            }
            if (t != end && t[-1] != '/' && ++depth > depthLimit)
                return Kx::EKX_FAILED;
            after = t == end ? end : t + 1;
        }
        if (after - p > kMaxLibraryText)
            return Kx::EKX_OUT_OF_RANGE;
        keep(p, after);
        p = after;
    }
    bytes->truncate(out - base);
    return Kx::KX_OK;
}

// A dict of a track or a playlist as the reader keeps it while it reads
// it: its nodes (elements, texts, comments and the like, whitespace-only
// texts left out, as a document would hold them), each element with its
// tag and its children. Only one such dict is held at a time.
struct Node {
    enum Kind : uint8_t { Element, Text, Other };
    Kind kind = Other;
    QString name; // an element's tag, a text's data
    std::vector<Node> children;
};

// The value text of a node: the data of its first child when that is a
// text (or CDATA), else the empty text.
QString FirstText(const Node& node)
{
    return !node.children.empty() && node.children.front().kind == Node::Text ? node.children.front().name : QString();
}

bool IsElement(const Node* node, QStringView tag) { return node && node->kind == Node::Element && node->name == tag; }

// Calls `use` with each (key node, value node or null) pair of a dict read
// two children at a time.
template <class Use>
void ForEachPair(const Node& dict, Use use)
{
    const size_t n = dict.children.size();
    for (size_t i = 0; i < n; i += 2)
        use(dict.children[i], i + 1 < n ? &dict.children[i + 1] : nullptr);
}

QString TextOf(const Node* node) { return node ? FirstText(*node) : QString(); }

struct TrackKey {
    QStringView name;
    QString Track::*field;
    uint32_t flag;
};

const TrackKey kTrackKeys[] = {
    {u"Track ID", &Track::trackId, Track::kTrackId},
    {u"Name", &Track::name, Track::kName},
    {u"Artist", &Track::artist, Track::kArtist},
    {u"Album Artist", &Track::albumArtist, Track::kAlbumArtist},
    {u"Composer", &Track::composer, Track::kComposer},
    {u"Album", &Track::album, Track::kAlbum},
    {u"Genre", &Track::genre, Track::kGenre},
    {u"Total Time", &Track::totalTime, Track::kTotalTime},
    {u"Track Number", &Track::trackNumber, Track::kTrackNumber},
    {u"Year", &Track::year, Track::kYear},
    {u"Bit Rate", &Track::bitRate, Track::kBitRate},
    {u"Sample Rate", &Track::sampleRate, Track::kSampleRate},
    {u"Comments", &Track::comments, Track::kComments},
    {u"Location", &Track::location, Track::kLocation},
};

Track ReadTrack(const Node& dict)
{
    Track track;
    ForEachPair(dict, [&](const Node& keyNode, const Node* valueNode) {
        const QString key = FirstText(keyNode);
        for (const TrackKey& k : kTrackKeys) {
            if (SameKey(k.name, key)) {
                track.*k.field = TextOf(valueNode);
                track.has |= k.flag;
                break;
            }
        }
    });
    return track;
}

Playlist ReadPlaylist(const Node& dict)
{
    Playlist playlist;
    ForEachPair(dict, [&](const Node& keyNode, const Node* valueNode) {
        const QString key = FirstText(keyNode);
        if (SameKey(key, u"Name")) {
            playlist.name = TextOf(valueNode);
        } else if (SameKey(key, u"Master")) {
            playlist.master = IsElement(valueNode, u"true");
        } else if (SameKey(key, u"Playlist Persistent ID")) {
            playlist.persistentId = TextOf(valueNode);
        } else if (SameKey(key, u"Distinguished Kind")) {
            playlist.distinguished = true;
        } else if (SameKey(key, u"Smart Info")) {
            playlist.smart = true;
        } else if (SameKey(key, u"Playlist Items")) {
            playlist.trackIds.clear();
            if (!valueNode)
                return;
            for (const Node& item : valueNode->children) {
                if (!IsElement(&item, u"dict"))
                    continue;
                ForEachPair(item, [&](const Node& k, const Node* v) {
                    if (SameKey(FirstText(k), u"Track ID"))
                        playlist.trackIds.append(TextOf(v));
                });
            }
        }
    });
    return playlist;
}

// Reads a library in one streaming pass and keeps only what the connector
// uses. The document is the root element (depth 1), its children (2), the
// children of those (3: the keys and values of the top-level dict), and so
// on. What is read, as a walk of the whole document tree would find it:
//   - "Application Version" and "Music Folder": in the first child of the
//     root, a child whose first text is the key (any case) gives the first
//     text of the node after it; the first such child counts;
//   - "Tracks" and "Playlists": in every dict child of the root, the node
//     after the first <key> whose first text is the key exactly;
//   - in the value of "Tracks", each <dict> that follows a <key> is a
//     track; in the value of "Playlists", each <dict> is a playlist. Only
//     these dicts are held whole, one at a time.
class LibraryStream {
public:
    explicit LibraryStream(LibraryDocument* out) : m_out(out) {}

    Result Read(QIODevice* device)
    {
        QXmlStreamReader reader(device);
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                Open(Node::Element, reader.qualifiedName());
                break;
            case QXmlStreamReader::EndElement:
                Close();
                break;
            case QXmlStreamReader::Characters:
                // A text of white space only is no node of the document.
                if (reader.isCDATA() || !reader.isWhitespace()) {
                    Open(Node::Text, reader.text());
                    Close();
                }
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::EntityReference:
                if (m_depth > 0) {
                    Open(Node::Other, QStringView());
                    Close();
                }
                break;
            default:
                break;
            }
        }
        return reader.hasError() ? Kx::EKX_FAILED : Kx::KX_OK;
    }

private:
    // What a child of a top-level node (depth 3) is the value of.
    enum Role : uint8_t { kNone = 0, kTracks = 1, kPlaylists = 2, kVersion = 4, kMusicFolder = 8 };
    struct Child {
        bool key = false;       // a <key> element
        uint8_t role = kNone;
        bool firstSeen = false; // its first child has been met
        QString firstText;
    };

    // A node begins (every node is closed, a leaf at once after). `name`:
    // an element's tag, a text's data; copied only where it is kept.
    void Open(Node::Kind kind, QStringView name)
    {
        if (m_holding != kNone) {
            Node* parent = m_held.back();
            parent->children.push_back(Node{kind, name.toString(), {}});
            m_held.push_back(&parent->children.back());
            return;
        }
        const int depth = ++m_depth;
        const bool element = kind == Node::Element;
        if (depth == 2) {
            m_inFirstTopChild = m_topChildren++ == 0;
            m_inDict = element && name == u"dict";
            m_tracksFound = m_playlistsFound = false;
            m_versionNext = m_folderNext = false;
            m_last = Child();
        } else if (depth == 3) {
            m_child = Child();
            m_child.key = element && name == u"key";
            if (m_inDict && m_last.key) {
                if (!m_tracksFound && m_last.firstText == u"Tracks") {
                    m_tracksFound = true;
                    m_child.role |= kTracks;
                }
                if (!m_playlistsFound && m_last.firstText == u"Playlists") {
                    m_playlistsFound = true;
                    m_child.role |= kPlaylists;
                }
            }
            if (m_versionNext)
                m_child.role |= kVersion;
            if (m_folderNext)
                m_child.role |= kMusicFolder;
            m_versionNext = m_folderNext = false;
            m_afterKey = false;
        } else if (depth == 4) {
            if (!m_child.firstSeen) {
                m_child.firstSeen = true;
                if (kind == Node::Text)
                    m_child.firstText = name.toString();
            }
            // A track is a <dict> right after a <key>; a playlist any <dict>.
            const bool dict = element && name == u"dict";
            uint8_t hold = kNone;
            if (m_child.role & kTracks) {
                if (m_afterKey && dict)
                    hold = kTracks;
                m_afterKey = !hold && element && name == u"key";
            }
            if ((m_child.role & kPlaylists) && dict)
                hold = kPlaylists;
            if (hold != kNone) {
                m_holding = hold;
                m_dict = Node{Node::Element, name.toString(), {}};
                m_held.push_back(&m_dict);
            }
        }
    }

    void Close()
    {
        if (m_holding != kNone) {
            m_held.pop_back();
            if (!m_held.empty())
                return;
            // The held dict is complete.
            if (m_holding == kTracks)
                m_out->tracks.push_back(ReadTrack(m_dict));
            else
                m_out->playlists.push_back(ReadPlaylist(m_dict));
            m_dict = Node();
            m_holding = kNone;
        }
        if (m_depth-- == 3)
            CloseChild();
    }

    // A child of a top-level node is complete: its first text is known.
    void CloseChild()
    {
        if (m_child.role & kVersion)
            m_out->applicationVersion = m_child.firstText;
        if (m_child.role & kMusicFolder)
            m_out->musicFolder = m_child.firstText;
        if (m_inFirstTopChild) {
            // The first child that names the key counts, even with no node after it.
            if (!m_versionDone && SameKey(m_child.firstText, u"Application Version"))
                m_versionDone = m_versionNext = true;
            if (!m_folderDone && SameKey(m_child.firstText, u"Music Folder"))
                m_folderDone = m_folderNext = true;
        }
        m_last = std::move(m_child);
        m_child = Child();
    }

    LibraryDocument* m_out;
    int m_depth = 0;
    int m_topChildren = 0;
    bool m_inFirstTopChild = false;
    bool m_inDict = false;
    bool m_tracksFound = false, m_playlistsFound = false;
    bool m_versionDone = false, m_folderDone = false;
    bool m_versionNext = false, m_folderNext = false;
    bool m_afterKey = false; // the last child of the tracks' value was a <key>
    Child m_child, m_last;
    uint8_t m_holding = kNone;
    Node m_dict;
    std::vector<Node*> m_held; // the open nodes of the held dict, from the dict down
};

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// One half of a persistent id: 1 to 8 hexadecimal digits, else 0.
uint32_t HexHalf(QStringView text)
{
    if (text.isEmpty() || text.size() > 8)
        return 0;
    uint32_t value = 0;
    for (QChar c : text) {
        const int digit = HexValue(c);
        if (digit < 0)
            return 0;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

} // namespace

QString LibraryFolder()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_libraryFolder;
}

void SetLibraryFolder(const QString& folder)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_libraryFolder = folder;
}

void SetLibraryOpenSchedule(LibraryOpenSchedule schedule)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_schedule = std::move(schedule);
}

Result ParseLibraryBytes(QByteArray bytes, LibraryDocument* doc)
{
    g_parses.fetch_add(1, std::memory_order_relaxed);
    if (bytes.size() > kMaxLibraryFileSize)
        return Kx::EKX_OUT_OF_RANGE;
    // Before the library is read: a DTD that declares entities is refused
    // before any of it is expanded, the nesting is bounded and single texts
    // are cut. The prolog alone is read for the DTD; 8-bit text is bounded
    // by a byte scan, which costs a small part of a parse. Text with NUL
    // bytes, such as UTF-16, takes a full streaming pass instead, which
    // refuses a text over the bound rather than cut it.
    // The readers read the bytes through a device, which decodes them a
    // block at a time: given the bytes themselves, a reader would decode
    // them whole, twice their size as UTF-16.
    const bool eightBit = !bytes.contains('\0');
    {
        // Its own scope: the device shares the bytes, which the bound below
        // would otherwise copy to change them.
        QBuffer device;
        device.setData(bytes);
        if (!device.open(QIODevice::ReadOnly))
            return Kx::EKX_FAILED;
        QXmlStreamReader scan(&device);
        int depth = 0;
        while (!scan.atEnd()) {
            switch (scan.readNext()) {
            case QXmlStreamReader::StartElement:
                if (eightBit)
                    break;
                if (++depth > kMaxLibraryDepth)
                    return Kx::EKX_FAILED;
                continue;
            case QXmlStreamReader::EndElement:
                --depth;
                continue;
            case QXmlStreamReader::Characters:
            case QXmlStreamReader::Comment:
                if (!eightBit && scan.text().size() > kMaxLibraryText)
                    return Kx::EKX_OUT_OF_RANGE;
                continue;
            case QXmlStreamReader::DTD:
                if (!scan.entityDeclarations().isEmpty() || !scan.notationDeclarations().isEmpty()
                    || HasInternalSubset(scan.text()))
                    return Kx::EKX_NOT_SUPPORTED_FORMAT;
                continue;
            default:
                continue;
            }
            break; // the root element of 8-bit text: the prolog is read
        }
        if (scan.hasError())
            return Kx::EKX_FAILED;
    }
    if (eightBit) {
        const Result bounded = BoundEightBitText(&bytes, kMaxLibraryDepth);
        if (Failed(bounded))
            return bounded;
    }
    QBuffer device;
    device.setData(bytes);
    bytes = QByteArray(); // the device's copy is the only one
    if (!device.open(QIODevice::ReadOnly))
        return Kx::EKX_FAILED;
    LibraryDocument read;
    const Result r = LibraryStream(&read).Read(&device);
    if (Failed(r))
        return r;
    *doc = std::move(read);
    return Kx::KX_OK;
}

Result OpenLibraryFileAt(const QString& path, LibraryDocument* doc)
{
    return Guard([&]() -> Result {
        LibraryOpenSchedule schedule;
        {
            std::lock_guard<std::mutex> g(g_lock);
            schedule = g_schedule;
        }
        QFile file(path);
        bool opened = false;
        for (int attempt = 1; attempt <= schedule.attempts; ++attempt) {
            // A folder, a pipe or a device at the name is never opened: a
            // pipe would block the read, and none of them is a library.
            const QFileInfo info(path);
            if (info.exists() && !info.isFile())
                return Kx::EKX_FILE_OPENING_FAILED;
            if (!(schedule.refuse && schedule.refuse(attempt)) && file.open(QIODevice::ReadOnly)) {
                opened = true;
                break;
            }
            if (attempt < schedule.attempts) {
                if (schedule.wait)
                    schedule.wait(schedule.pause);
                else
                    std::this_thread::sleep_for(schedule.pause);
            }
        }
        if (!opened)
            return Kx::EKX_FILE_OPENING_FAILED;
        if (file.size() > kMaxLibraryFileSize)
            return Kx::EKX_OUT_OF_RANGE;
        // Read no more than the cap allows, even if the file grows meanwhile,
        // and allocate only what is read.
        QByteArray bytes;
        bytes.reserve(file.size());
        for (;;) {
            const QByteArray chunk = file.read(1 << 20);
            if (chunk.isEmpty())
                break;
            bytes += chunk;
            if (bytes.size() > kMaxLibraryFileSize)
                return Kx::EKX_OUT_OF_RANGE;
        }
        file.close();
        return ParseLibraryBytes(std::move(bytes), doc);
    });
}

Result OpenLibraryFile(LibraryDocument* doc)
{
    return OpenLibraryFileAt(LibraryFolder() + QString::fromUtf16(kLibraryFileName), doc);
}

QString DecodeLocation(const QString& location)
{
    QString text;
    if (location.startsWith(kLocalhostPrefix)) {
        text = location.mid(kLocalhostPrefix.size());
        text.remove(kLocalhostPrefix.toString(), Qt::CaseInsensitive);
        text.prepend(u'/');
    } else if (location.startsWith(kEmptyHostPrefix)) {
        text = location.mid(kEmptyHostPrefix.size() - 1);
    } else {
        text = location;
    }
    // Only "%" and two hexadecimal digits is an escape; anything else stays.
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = i + 2 < bytes.size() ? HexValue(QChar::fromLatin1(bytes[i + 1])) : -1;
        const int low = i + 2 < bytes.size() ? HexValue(QChar::fromLatin1(bytes[i + 2])) : -1;
        if (bytes[i] == '%' && high >= 0 && low >= 0) {
            decoded.append(static_cast<char>(high << 4 | low));
            i += 2;
        } else {
            decoded.append(bytes[i]);
        }
    }
    return QString::fromUtf8(decoded);
}

QString DecodeMusicFolder(const QString& location)
{
    QString folder = DecodeLocation(location);
    if (!folder.endsWith(u'/'))
        folder.append(u'/');
    return folder;
}

QString ExtensionOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot + 1) : QString();
}

Guid MediaKindOf(const QString& extension, const Guid& hint)
{
    if (extension.isEmpty())
        return Guid();
    const bool audio = hint.IsNull() || hint == kAudioMediaClassId;
    const bool video = hint.IsNull() || hint == kVideoMediaClassId;
    if (audio && Holds(kAudioExtensions, extension))
        return kAudioMediaClassId;
    if (video && Holds(kVideoExtensions, extension))
        return kVideoMediaClassId;
    return Guid();
}

Guid PersistentIdValue(const QString& text)
{
    Guid value;
    const uint32_t halves[2] = {HexHalf(QStringView(text).left(8)), HexHalf(QStringView(text).mid(8, 8))};
    for (int h = 0; h < 2; ++h) {
        const uint64_t widened = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(halves[h])));
        for (int i = 0; i < 8; ++i)
            value.bytes[static_cast<size_t>(h * 8 + i)] = static_cast<uint8_t>(widened >> (8 * i));
    }
    return value;
}

bool IsPersistentId(QStringView text)
{
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) { return HexValue(c) >= 0; });
}

QString PersistentIdKey(const Guid& value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString key;
    key.reserve(38);
    key.append(u'{');
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            key.append(u'-');
        key.append(QChar(kDigits[value.bytes[i] >> 4]));
        key.append(QChar(kDigits[value.bytes[i] & 0xF]));
    }
    key.append(u'}');
    return key;
}

uint64_t ParseNumber(const QString& text, int bits)
{
    if (text.isEmpty() || text.size() > 20)
        return 0;
    const uint64_t max = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        const uint64_t digit = c.unicode() - u'0';
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

QString ReadApplicationVersion(const LibraryDocument& doc) { return doc.applicationVersion; }

QString ReadMusicFolderText(const LibraryDocument& doc) { return doc.musicFolder; }

void ForEachTrack(const LibraryDocument& doc, const std::function<void(const Track&)>& use)
{
    for (const Track& track : doc.tracks)
        use(track);
}

void ForEachPlaylist(const LibraryDocument& doc, const std::function<void(const Playlist&)>& use)
{
    for (const Playlist& playlist : doc.playlists)
        use(playlist);
}

void ReadLibraryContent(LibraryDocument doc, LibraryContent* out)
{
    *out = LibraryContent();
    out->tracks.reserve(doc.tracks.size());
    for (Track& track : doc.tracks) {
        // Only a location that decodes to an absolute path names a file: a
        // relative one would name a file under whatever folder the engine
        // runs in, and one with a NUL would be cut short by the file system
        // (".../secret%00.mp3" judged as an MP3, opened as ".../secret").
        // Such a track is read like one without a location.
        QString path = track.Path();
        if (!path.startsWith(u'/') || path.contains(QChar(0)))
            path.clear();
        // One file is one key however the location spells it: "." and ".."
        // parts and doubled separators are worked out ("/a/../b.mp3" is
        // "/b.mp3"; above the root stays the root).
        if (!path.isEmpty()) {
            path = QDir::cleanPath(path);
            while (path.startsWith(QStringLiteral("/../")))
                path.remove(0, 3);
            if (path == u"/..")
                path = QStringLiteral("/");
        }
        if (track.has & Track::kTrackId)
            out->pathById.insert(track.trackId, path);
        const Guid kind = MediaKindOf(ExtensionOf(path));
        if (!kind.IsNull())
            out->tracks.push_back({std::move(track), path, kind});
    }
    out->tracks.shrink_to_fit();
    bool masterSeen = false;
    for (Playlist& playlist : doc.playlists) {
        if (playlist.master) {
            if (!masterSeen)
                out->libraryName = playlist.name;
            masterSeen = true;
            continue;
        }
        out->playlists.push_back(std::move(playlist));
    }
}

Result ReadLibraryContentOfFile(std::shared_ptr<const LibraryContent>* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        const QString path = LibraryFolder() + QString::fromUtf16(kLibraryFileName);
        std::lock_guard<std::mutex> g(g_contentLock);
        // Taken before the read: a change during it makes the next read
        // see another identity and read again.
        FileIdentity identity;
        const bool known = IdentityOf(path, &identity);
        if (known && g_content && g_contentPath == path && g_contentIdentity == identity) {
            *out = g_content;
            return Kx::KX_OK;
        }
        LibraryDocument doc;
        const Result opened = OpenLibraryFileAt(path, &doc);
        if (Failed(opened))
            return opened;
        auto content = std::make_shared<LibraryContent>();
        ReadLibraryContent(std::move(doc), content.get());
        g_content = known ? content : nullptr;
        g_contentPath = path;
        g_contentIdentity = identity;
        *out = std::move(content);
        return Kx::KX_OK;
    });
}

uint64_t LibraryParseCount() { return g_parses.load(std::memory_order_relaxed); }

QStringList PlaylistMemberPaths(const LibraryContent& content, const Playlist& playlist)
{
    QStringList paths;
    paths.reserve(playlist.trackIds.size());
    for (const QString& id : playlist.trackIds) {
        const auto it = content.pathById.constFind(id);
        if (it != content.pathById.constEnd())
            paths.append(it.value());
    }
    return paths;
}

bool VersionSupported(const QString& version)
{
    const QStringList parts = version.split(u'.');
    for (int i = 0; i < 2; ++i) {
        if (i >= parts.size())
            return false;
        bool ok = false;
        int number = parts[i].toInt(&ok);
        if (!ok)
            number = 0;
        if (number < 7)
            return false;
        if (number > 7)
            return true;
    }
    return true;
}

} // namespace Kx::ITunes
