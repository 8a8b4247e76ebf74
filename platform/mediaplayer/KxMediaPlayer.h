#pragma once
// A media player of our own, for the media-player connector: a library of
// media files (music, pictures, videos and playlist files) kept in one file
// in the player's folder (KxMediaPlayerStore.h), with the operations the
// connector makes and nothing more. Every operation answers a player code
// (KxMediaPlayerCodes.h); results come back through out-parameters.
//
// The player is there only when its folder is named: by the environment
// variable kFolderEnv, else by the text value kFolderSetting of the user's,
// then the machine's settings. Without one, Player::Create answers
// kNotAvailable, as on a machine where the player is not installed.
//
// Objects are shared: a media item, a playlist or a collection keeps the
// library it came from alive, and every operation on the library takes the
// library's lock, so the player may be called from any thread.

#include "KxMediaPlayerCodes.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace Kx::MediaPlayer {

inline constexpr char kFolderEnv[] = "KX_MEDIAPLAYER_DIR";
inline constexpr char16_t kFolderSetting[] = u"MediaPlayerFolder";

class Library;

// One media item: a file of the library, or one named by newMedia or found
// in a playlist file.
class Media {
public:
    Media(QString url, QString name, QString type) : m_url(std::move(url)), m_name(std::move(name)), m_type(std::move(type)) {}
    // The file's path, as the library or the playlist file holds it.
    Code GetSourceUrl(QString* out) const;
    Code GetName(QString* out) const;
    // "MediaType": "audio", "video", "photo", "playlist" or "other". Any other
    // attribute name: kBadArgument.
    Code GetItemInfo(const QString& attribute, QString* out) const;

private:
    QString m_url, m_name, m_type;
};

// A list of media items: the answer of a query of the media collection, a
// playlist file read by newPlaylist, or a playlist of the library (a
// playlist file it holds, whose items are read from the file when first
// asked for).
class Playlist {
public:
    Code GetCount(int32_t* out);
    Code GetItem(int32_t index, std::shared_ptr<Media>* out);
    Code GetName(QString* out) const;
    // For a playlist of the library the new name is kept in the library file
    // (kBadArgument for one longer than the file holds).
    Code PutName(const QString& name);

private:
    friend class Library;
    friend class Player;
    friend class PlaylistCollection;
    // Reads the file once, under m_lock.
    Code Load();

    std::shared_ptr<Library> m_library; // set for a playlist of the library
    QString m_url;                      // its file, when it has one
    // The name and the items may be asked from several threads at once.
    mutable std::mutex m_lock;
    QString m_name;
    bool m_loaded = true;
    std::vector<std::shared_ptr<Media>> m_items;
};

class PlaylistArray {
public:
    Code GetCount(int32_t* out) const;
    Code Item(int32_t index, std::shared_ptr<Playlist>* out) const;

private:
    friend class Library;
    std::vector<std::shared_ptr<Playlist>> m_items;
};

class MediaCollection {
public:
    explicit MediaCollection(std::shared_ptr<Library> library) : m_library(std::move(library)) {}
    // The file (an absolute path to an existing regular file) joins the
    // library; a file already there answers its item.
    Code Add(const QString& url, std::shared_ptr<Media>* out);
    // Every item of the library, in the order they were added.
    Code GetAll(std::shared_ptr<Playlist>* out);
    // The items whose name is `name` (exactly).
    Code GetByName(const QString& name, std::shared_ptr<Playlist>* out);
    // The item leaves the library; with deleteFile its file is deleted too.
    // The library is saved first: a file that cannot be deleted then answers
    // kNoPermission or kFileBusy and stays where it is.
    Code Remove(const Media& item, bool deleteFile);

private:
    std::shared_ptr<Library> m_library;
};

class PlaylistCollection {
public:
    explicit PlaylistCollection(std::shared_ptr<Library> library) : m_library(std::move(library)) {}
    // The playlist files of the library, as playlists.
    Code GetAll(std::shared_ptr<PlaylistArray>* out);
    Code GetByName(const QString& name, std::shared_ptr<PlaylistArray>* out);
    // A playlist of the library leaves it; its file stays.
    Code Remove(const Playlist& playlist);

private:
    std::shared_ptr<Library> m_library;
};

class Player {
public:
    // The folder the environment or the settings name; kNotAvailable when
    // none does.
    static Code FindFolder(QString* out);
    // The player of the configured folder: kNotAvailable without one,
    // kBadFolder when it is not a folder, the library file's refusal
    // (*why says why) when that file is damaged.
    static Code Create(std::shared_ptr<Player>* out, QString* why = nullptr);
    // The player of `folder` (which must exist).
    static Code Open(const QString& folder, std::shared_ptr<Player>* out, QString* why = nullptr);

    Code GetMediaCollection(std::shared_ptr<MediaCollection>* out) const;
    Code GetPlaylistCollection(std::shared_ptr<PlaylistCollection>* out) const;
    // A media item for a file (the library's item when it holds the file).
    Code NewMedia(const QString& url, std::shared_ptr<Media>* out) const;
    // The playlist a WPL file holds (KxMediaPlayerWpl.h), with its items.
    Code NewPlaylist(const QString& name, const QString& url, std::shared_ptr<Playlist>* out) const;

private:
    explicit Player(std::shared_ptr<Library> library) : m_library(std::move(library)) {}
    std::shared_ptr<Library> m_library;
};

} // namespace Kx::MediaPlayer
