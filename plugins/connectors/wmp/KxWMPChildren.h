#pragma once
// The player a media-player storage shares with the objects below it, and
// those objects: the media library, the playlist library and a playlist.
//
// The storage owns the player; every child holds a shared link to it. When
// the storage lets the player go (Uninitialize), the link goes empty: a
// child that outlives the storage answers EKX_INIT_FAILED and never reaches
// a player that is gone, and a call already running keeps the player alive
// until it returns.

#include "KxContainer.h"
#include "KxMediaPlayer.h"

#include <functional>
#include <memory>
#include <mutex>

class CKxWMPPlayerLink {
public:
    explicit CKxWMPPlayerLink(std::shared_ptr<Kx::MediaPlayer::Player> player) : m_player(std::move(player)) {}
    // The player while the storage holds it; null after Release.
    std::shared_ptr<Kx::MediaPlayer::Player> Get() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_player;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_player.reset();
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<Kx::MediaPlayer::Player> m_player;
};

using WMPPlayerLink = std::shared_ptr<CKxWMPPlayerLink>;

// Runs `body` on the linked player and answers its code through
// MapPlayerError: EKX_INVALID_POINTER for an object made while the storage
// had no player, EKX_INIT_FAILED once the storage has let it go.
Kx::Result UseWMPPlayer(const WMPPlayerLink& link,
                        const std::function<Kx::MediaPlayer::Code(Kx::MediaPlayer::Player&)>& body);

// What every object below the storage keeps of it.
class CKxWMPPlayerUser {
public:
    void SetPlayer(WMPPlayerLink link) { m_player = std::move(link); }
    const WMPPlayerLink& PlayerLink() const { return m_player; }

protected:
    Kx::Result UsePlayer(const std::function<Kx::MediaPlayer::Code(Kx::MediaPlayer::Player&)>& body) const
    {
        return UseWMPPlayer(m_player, body);
    }
    // KX_OK while the player can be reached, else as UsePlayer answers.
    Kx::Result CheckPlayer() const
    {
        return UsePlayer([](Kx::MediaPlayer::Player&) { return Kx::MediaPlayer::kOk; });
    }

private:
    WMPPlayerLink m_player;
};

// The "Media library" child: the player's media collection
// (KxWMPMediaLibrary.h).
class CKxWMPMultiMediaLibrary;

// The "Playlist library" child: the player's playlist files
// (KxWMPMusicPlaylists.h), and one playlist file (KxWMPPlaylist.h).
class CKxWMPMusicPlaylists;
class CKxWMPPlaylist;
