/*
 * Runs a caller's function on the shared player, if reachable.
 */
#include "KxWMPChildren.h"

#include "KxWMPPlayerError.h"

using namespace Kx::MediaPlayer;

Kx::Result UseWMPPlayer(const WMPPlayerLink& link, const std::function<Code(Player&)>& body)
{
    return Kx::Guard([&] {
        if (!link)
            return Kx::EKX_INVALID_POINTER;
        // The link's lock is free again before body runs, so Release never waits for it.
        const std::shared_ptr<Player> player = link->Get();
        if (!player)
            return Kx::EKX_INIT_FAILED;
        return Kx::WMP::MapPlayerError(body(*player));
    });
}
