#include "KxWMPChildren.h"

#include "KxWMPPlayerError.h"

using namespace Kx::MediaPlayer;

Kx::Result UseWMPPlayer(const WMPPlayerLink& link, const std::function<Code(Player&)>& body)
{
    return Kx::Guard([&] {
        if (!link)
            return Kx::EKX_INVALID_POINTER;
        const std::shared_ptr<Player> player = link->Get();
        if (!player)
            return Kx::EKX_INIT_FAILED;
        return Kx::WMP::MapPlayerError(body(*player));
    });
}

// What the playlist library and a playlist list is read from the player on
// every enumeration; here each checks that its part of the player answers.
Kx::Result CKxWMPMusicPlaylists::LoadChildren(uint32_t, IKxStorageSession*)
{
    return UsePlayer([](Player& player) {
        std::shared_ptr<PlaylistCollection> playlists;
        return player.GetPlaylistCollection(&playlists);
    });
}

Kx::Result CKxWMPPlaylist::LoadChildren(uint32_t, IKxStorageSession*)
{
    return UsePlayer([](Player& player) {
        std::shared_ptr<MediaCollection> media;
        return player.GetMediaCollection(&media);
    });
}
