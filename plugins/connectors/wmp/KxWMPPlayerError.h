#pragma once
// The one table from the media player's codes to Kx::Result.

#include "KxMediaPlayerCodes.h"
#include "KxResult.h"

namespace Kx::WMP {

// A success (0 or more) gives KX_OK; a listed failure its result; every
// other failure EKX_FAILED. No failure is ever answered as KX_OK.
Result MapPlayerError(MediaPlayer::Code code);

} // namespace Kx::WMP
