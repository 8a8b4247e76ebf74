#pragma once
// The media kinds of file extensions as the media player sorts them: which
// extensions are pictures, music, videos and playlists. "wm" is both music
// and video.

#include "KxGuid.h"

#include <QString>

class WMPExtensionTable {
public:
    // The kind of `extension` (without the dot, any letter case). With the
    // null id as `wanted`: the picture, music, video or playlist kind, in
    // that order of preference, else the null id. With one of those four
    // kinds: that kind when the extension is in its list, else the null id.
    // Any other `wanted` gives the null id.
    static Kx::Guid KindOfExtension(const QString& extension, const Kx::Guid& wanted);
};
