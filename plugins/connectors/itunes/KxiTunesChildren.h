#pragma once
// The containers below the iTunes storage: the multimedia library (the
// library's tracks), the playlist library and one playlist. Each re-reads
// the library file whenever it is enumerated and keeps no copy of it.

#include "KxiTunesMultiMediaLibrary.h"
#include "KxiTunesMusicPlaylists.h"
#include "KxiTunesPlaylist.h"
