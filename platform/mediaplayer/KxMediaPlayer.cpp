/*
 * Keeps media records in memory, mirrored to one store file, and hands callers Media and Playlist
 * objects built from them. Player::Open loads the store into a Library, which the collections and
 * the library's playlists then share through shared_ptr. A change is made to the records first,
 * then saved, and taken back when saving fails. Playlist methods take the playlist's lock and may
 * then take the library's; Library never takes a playlist's lock, and keeping that order one way
 * prevents deadlock. Guarded turns exceptions into codes for the operations wrapped in it.
 */
#include "KxMediaPlayer.h"

#include "KxConfig.h"
#include "KxMediaPlayerStore.h"
#include "KxMediaPlayerWpl.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include <unistd.h>

namespace Kx::MediaPlayer {

namespace {

// Goes by the last suffix alone, in lower case, without opening the file: "/m/Song.MP3" gives
// "mp3" and so "audio", while a name with no suffix or an unlisted one gives "other".
QString TypeOfFile(const QString& path)
{
    static const struct {
        const char* type;
        QStringList suffixes;
    } kTypes[] = {
        {"audio", {"mp3", "wma", "m4a", "m4p", "aac", "wav", "flac", "ogg", "aiff", "mka"}},
        {"video", {"mp4", "m4v", "wmv", "asf", "avi", "mov", "mkv", "mpg", "mpeg", "3gp", "3g2"}},
        {"photo", {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff"}},
        {"playlist", {"wpl", "m3u", "m3u8", "asx"}},
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& t : kTypes)
        if (t.suffixes.contains(suffix))
            return QString::fromLatin1(t.type);
    return QStringLiteral("other");
}

// Drops only the last suffix, so "/m/a.b.mp3" is named "a.b".
QString NameOfFile(const QString& path) { return QFileInfo(path).completeBaseName(); }

// Runs `body`, answering kOutOfMemory when an allocation fails: nothing
// thrown leaves the player.
template <typename F>
Code Guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kFailed;
    }
}

} // namespace

// The library's items and its file; every access under the lock.
class Library : public std::enable_shared_from_this<Library> {
public:
    explicit Library(QString file) : m_file(std::move(file)) {}

    // Takes no lock, so it must finish before the library is shared; Player::Open calls it right
    // after construction.
    Code Load(QString* why)
    {
        const Code loaded = LoadStoreFile(m_file, &m_records, why);
        Reindex();
        return loaded;
    }

    // Null when the url is unknown. The match is on the exact string, so callers must pass the url
    // in the form in which it was stored.
    std::shared_ptr<Media> Find(const QString& url)
    {
        std::lock_guard<std::mutex> g(m_lock);
        const qsizetype at = At(url);
        return at < 0 ? nullptr : Make(m_records[static_cast<size_t>(at)]);
    }
    // A url already held answers its existing record, and nothing is written. Otherwise the record
    // is appended before Save, because Save writes the whole of m_records, and popped again if
    // that fails. The index is touched only after a successful save, so it never points at a
    // record that was taken back: with three records held, the new one is indexed at position 3.
    Code Add(const QString& url, std::shared_ptr<Media>* out)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (const qsizetype at = At(url); at >= 0) {
            *out = Make(m_records[static_cast<size_t>(at)]);
            return kOk;
        }
        MediaRecord record{url, NameOfFile(url), TypeOfFile(url)};
        m_records.push_back(record);
        const Code saved = Save();
        if (Failed(saved)) {
            m_records.pop_back();
            return saved;
        }
        m_index.insert(url, static_cast<qsizetype>(m_records.size()) - 1);
        *out = Make(record);
        return kOk;
    }
    // The items whose name is `name` (all when null), as one playlist.
    std::shared_ptr<Playlist> Query(const QString* name)
    {
        // The list keeps its default m_loaded of true and gets no m_library: its items are
        // complete here, no file is read for them later, and renaming the list does not touch the
        // store.
        auto list = std::make_shared<Playlist>();
        std::lock_guard<std::mutex> g(m_lock);
        if (name)
            list->m_name = *name;
        for (const MediaRecord& r : m_records)
            if (!name || r.name == *name)
                list->m_items.push_back(Make(r));
        return list;
    }
    Code Remove(const QString& url)
    {
        std::lock_guard<std::mutex> g(m_lock);
        const qsizetype at = At(url);
        if (at < 0)
            return kNotFound;
        const auto it = m_records.begin() + at;
        const MediaRecord kept = *it;
        m_records.erase(it);
        const Code saved = Save();
        if (Failed(saved))
            m_records.insert(m_records.begin() + at, kept);
        // Erasing shifts every later record down by one, so the stored positions are rebuilt:
        // removing position 1 of four moves 2 and 3 to 1 and 2. After a failed save the record is
        // already back in its old place, and the rebuild gives the same positions as before.
        Reindex();
        return saved;
    }
    // The index is keyed by url, so a new name needs no reindexing. The old name is put back when
    // the save fails, keeping memory and file in step.
    Code Rename(const QString& url, const QString& name)
    {
        std::lock_guard<std::mutex> g(m_lock);
        const qsizetype at = At(url);
        if (at < 0)
            return kNotFound;
        MediaRecord& r = m_records[static_cast<size_t>(at)];
        const QString old = r.name;
        r.name = name;
        const Code saved = Save();
        if (Failed(saved))
            r.name = old;
        return saved;
    }
    // The playlist files of the library named `name` (all when null).
    std::shared_ptr<PlaylistArray> Playlists(const QString* name)
    {
        auto array = std::make_shared<PlaylistArray>();
        std::lock_guard<std::mutex> g(m_lock);
        for (const MediaRecord& r : m_records) {
            if (r.type != u"playlist" || (name && r.name != *name))
                continue;
            // Only the record's url and name are copied; the playlist file is not opened here.
            // Clearing m_loaded makes the first GetCount or GetItem read it, and m_library lets
            // that read reuse the library's own records. The new list is not yet visible to other
            // threads, so its fields are set without its lock.
            auto list = std::make_shared<Playlist>();
            // shared_from_this requires that a shared_ptr already owns this Library, which is why
            // Open creates it with make_shared.
            list->m_library = shared_from_this();
            list->m_url = r.url;
            list->m_name = r.name;
            list->m_loaded = false;
            array->m_items.push_back(std::move(list));
        }
        return array;
    }

private:
    // Each call builds a new Media holding copies of the strings, so an item already handed out
    // keeps its old name after a Rename, and two lookups of one url give distinct objects.
    std::shared_ptr<Media> Make(const MediaRecord& r) { return std::make_shared<Media>(r.url, r.name, r.type); }
    Code Save() { return SaveStoreFile(m_file, m_records); }
    // The position of the url's record, -1 when there is none. Playlists
    // look up every item they hold, so a lookup must not walk the library.
    qsizetype At(const QString& url) const { return m_index.value(url, -1); }
    void Reindex()
    {
        m_index.clear();
        m_index.reserve(static_cast<qsizetype>(m_records.size()));
        for (size_t i = 0; i < m_records.size(); ++i)
            m_index.insert(m_records[i].url, static_cast<qsizetype>(i));
    }

    std::mutex m_lock;
    QString m_file;
    std::vector<MediaRecord> m_records;
    QHash<QString, qsizetype> m_index; // url -> position in m_records
};

Code Media::GetSourceUrl(QString* out) const
{
    return Guarded([&] {
        *out = m_url;
        return kOk;
    });
}

Code Media::GetName(QString* out) const
{
    return Guarded([&] {
        *out = m_name;
        return kOk;
    });
}

// The attribute name is compared exactly, including case, and *out is left alone when it does not
// match.
Code Media::GetItemInfo(const QString& attribute, QString* out) const
{
    return Guarded([&] {
        if (attribute != u"MediaType")
            return kBadArgument;
        *out = m_type;
        return kOk;
    });
}

// The caller holds m_lock. Items are gathered in a local vector and moved into place only at the
// end, so a failed read leaves m_loaded false and the next call tries the file again. Sources the
// library knows get its stored name and type; for others both are derived from the path.
Code Playlist::Load()
{
    if (m_loaded)
        return kOk;
    WplContent content;
    const Code read = ReadWplFile(m_url, &content);
    if (Failed(read))
        return read;
    std::vector<std::shared_ptr<Media>> items;
    items.reserve(static_cast<size_t>(content.sources.size()));
    for (const QString& source : content.sources) {
        std::shared_ptr<Media> item = m_library ? m_library->Find(source) : nullptr;
        items.push_back(item ? item : std::make_shared<Media>(source, NameOfFile(source), TypeOfFile(source)));
    }
    m_items = std::move(items);
    m_loaded = true;
    return kOk;
}

Code Playlist::GetCount(int32_t* out)
{
    return Guarded([&] {
        std::lock_guard<std::mutex> g(m_lock);
        const Code loaded = Load();
        if (Failed(loaded))
            return loaded;
        *out = static_cast<int32_t>(m_items.size());
        return kOk;
    });
}

Code Playlist::GetItem(int32_t index, std::shared_ptr<Media>* out)
{
    return Guarded([&] {
        std::lock_guard<std::mutex> g(m_lock);
        const Code loaded = Load();
        if (Failed(loaded))
            return loaded;
        // The sign is tested first, since a negative index cast to size_t would become a huge
        // number. Valid indexes run from 0 to the count minus one.
        if (index < 0 || static_cast<size_t>(index) >= m_items.size())
            return kBadArgument;
        *out = m_items[static_cast<size_t>(index)];
        return kOk;
    });
}

Code Playlist::GetName(QString* out) const
{
    return Guarded([&] {
        std::lock_guard<std::mutex> g(m_lock);
        *out = m_name;
        return kOk;
    });
}

Code Playlist::PutName(const QString& name)
{
    return Guarded([&] {
        std::lock_guard<std::mutex> g(m_lock);
        // The library is renamed first, so a refusal, such as kNotFound once the playlist has left
        // the library, leaves this object's name unchanged. Without a library the name changes in
        // memory only.
        if (m_library) {
            const Code renamed = m_library->Rename(m_url, name);
            if (Failed(renamed))
                return renamed;
        }
        m_name = name;
        return kOk;
    });
}

// No lock is taken here or in Item: the array is filled by Library::Playlists before it is handed
// out and has no method that changes it.
Code PlaylistArray::GetCount(int32_t* out) const
{
    *out = static_cast<int32_t>(m_items.size());
    return kOk;
}

Code PlaylistArray::Item(int32_t index, std::shared_ptr<Playlist>* out) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return kBadArgument;
    *out = m_items[static_cast<size_t>(index)];
    return kOk;
}

Code MediaCollection::Add(const QString& url, std::shared_ptr<Media>* out)
{
    return Guarded([&] {
        if (!url.startsWith(u'/'))
            return kBadArgument;
        // Cleaning gives different spellings of a path one key: "/m//a.mp3" and "/m/x/../a.mp3"
        // both become "/m/a.mp3", so the second finds the first's record instead of adding a
        // duplicate.
        const QString clean = QDir::cleanPath(url);
        if (!QFileInfo(clean).isFile())
            return kNotFound;
        return m_library->Add(clean, out);
    });
}

Code MediaCollection::GetAll(std::shared_ptr<Playlist>* out)
{
    return Guarded([&] {
        *out = m_library->Query(nullptr);
        return kOk;
    });
}

Code MediaCollection::GetByName(const QString& name, std::shared_ptr<Playlist>* out)
{
    return Guarded([&] {
        *out = m_library->Query(&name);
        return kOk;
    });
}

Code MediaCollection::Remove(const Media& item, bool deleteFile)
{
    return Guarded([&] {
        QString url;
        const Code got = item.GetSourceUrl(&url);
        if (Failed(got))
            return got;
        const Code removed = m_library->Remove(url);
        if (Failed(removed) || !deleteFile)
            return removed;
        const QByteArray path = QFile::encodeName(url);
        // A file that is already gone counts as deleted. Of the other errors, those about rights
        // or a read-only file system answer kNoPermission and the rest kFileBusy; in both cases
        // the item has already left the library.
        if (::unlink(path.constData()) == 0 || errno == ENOENT)
            return kOk;
        return errno == EACCES || errno == EPERM || errno == EROFS ? kNoPermission : kFileBusy;
    });
}

Code PlaylistCollection::GetAll(std::shared_ptr<PlaylistArray>* out)
{
    return Guarded([&] {
        *out = m_library->Playlists(nullptr);
        return kOk;
    });
}

Code PlaylistCollection::GetByName(const QString& name, std::shared_ptr<PlaylistArray>* out)
{
    return Guarded([&] {
        *out = m_library->Playlists(&name);
        return kOk;
    });
}

Code PlaylistCollection::Remove(const Playlist& playlist)
{
    return Guarded([&] {
        // Query results and playlists from NewPlaylist carry no library, so they answer kNotFound
        // here, as does a playlist that belongs to another Library object, even one opened on the
        // same folder.
        if (playlist.m_library != m_library)
            return kNotFound;
        return m_library->Remove(playlist.m_url);
    });
}

Code Player::FindFolder(QString* out)
{
    return Guarded([&] {
        // A variable that is set but empty counts as unset, and an empty user setting likewise
        // falls through to the machine's. The folder is not checked here; Open does that.
        if (const char* named = std::getenv(kFolderEnv); named && *named) {
            *out = QFile::decodeName(named);
            return kOk;
        }
        for (Kx::Platform::ConfigScope scope : {Kx::Platform::ConfigScope::User, Kx::Platform::ConfigScope::Machine}) {
            std::u16string folder;
            if (Kx::Platform::ReadConfigString(scope, kFolderSetting, &folder) == Kx::KX_OK && !folder.empty()) {
                *out = QString::fromStdU16String(folder);
                return kOk;
            }
        }
        return kNotAvailable;
    });
}

Code Player::Create(std::shared_ptr<Player>* out, QString* why)
{
    QString folder;
    const Code found = FindFolder(&folder);
    if (Failed(found)) {
        if (why)
            *why = QStringLiteral("no media player folder is configured");
        return found;
    }
    return Open(folder, out, why);
}

Code Player::Open(const QString& folder, std::shared_ptr<Player>* out, QString* why)
{
    return Guarded([&] {
        if (!QFileInfo(folder).isDir()) {
            if (why)
                *why = QStringLiteral("%1 is not a folder").arg(folder);
            return kBadFolder;
        }
        auto library = std::make_shared<Library>(QDir(folder).filePath(QString::fromLatin1(kStoreFileName)));
        const Code loaded = library->Load(why);
        if (Failed(loaded))
            return loaded;
        // The Player constructor is private, so make_shared cannot reach it. *out is replaced only
        // at this point, so a failed Open leaves the caller's pointer as it was.
        out->reset(new Player(std::move(library)));
        return kOk;
    });
}

Code Player::GetMediaCollection(std::shared_ptr<MediaCollection>* out) const
{
    return Guarded([&] {
        *out = std::make_shared<MediaCollection>(m_library);
        return kOk;
    });
}

Code Player::GetPlaylistCollection(std::shared_ptr<PlaylistCollection>* out) const
{
    return Guarded([&] {
        *out = std::make_shared<PlaylistCollection>(m_library);
        return kOk;
    });
}

// The file need not exist and is not added to the library; an unknown url gets an item with name
// and type derived from its path.
Code Player::NewMedia(const QString& url, std::shared_ptr<Media>* out) const
{
    return Guarded([&] {
        if (url.isEmpty())
            return kBadArgument;
        std::shared_ptr<Media> known = m_library->Find(url);
        *out = known ? known : std::make_shared<Media>(url, NameOfFile(url), TypeOfFile(url));
        return kOk;
    });
}

Code Player::NewPlaylist(const QString& name, const QString& url, std::shared_ptr<Playlist>* out) const
{
    return Guarded([&] {
        if (url.isEmpty())
            return kBadArgument;
        // Only WPL is read here, in any letter case; the other suffixes that TypeOfFile calls
        // playlists, such as "m3u", answer kNotSupported.
        if (QFileInfo(url).suffix().toLower() != u"wpl")
            return kNotSupported;
        WplContent content;
        const Code read = ReadWplFile(url, &content);
        if (Failed(read))
            return read;
        auto list = std::make_shared<Playlist>();
        list->m_url = url;
        // The caller's name wins, then the title inside the file, then the file name without its
        // suffix. m_library stays unset, so a later PutName does not reach the store.
        list->m_name = !name.isEmpty() ? name : !content.title.isEmpty() ? content.title : NameOfFile(url);
        for (const QString& source : content.sources) {
            std::shared_ptr<Media> item = m_library->Find(source);
            list->m_items.push_back(item ? item : std::make_shared<Media>(source, NameOfFile(source), TypeOfFile(source)));
        }
        *out = std::move(list);
        return kOk;
    });
}

} // namespace Kx::MediaPlayer
