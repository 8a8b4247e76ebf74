#pragma once
// The user's music, video and picture folders, the playlist folder, and the
// folder lists of the Zune settings. None of them fails: what cannot be
// found is an empty text or list, and a caller that needs a folder reports
// its own failure rather than fall back to another folder.

#include "KxGuid.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Kx::FileSystem {

// The user's own folders (platform/folders UserMediaFolder), with "/"
// separators and no trailing "/"; "" when there is none.
QString GetMusicFolder();
QString GetVideoFolder();
QString GetPictureFolder();

// The music folder's "Playlists" sub-folder when it has one, else its "My
// Playlists", else the music folder itself; "" without a music folder.
QString GetPlaylistFolder();

// The folders of one media kind (the audio, video or image type id) in
// the user's Zune settings (organisation "Microsoft", application "Zune",
// group "Groveler"; the file Microsoft/Zune.conf of the user's config folder,
// KxFolders.h UserConfigFolder, read anew each call): the monitored folders, then the kind's own folder
// ("RipDirectory" for audio), as stored, duplicates kept. Any other kind,
// or no settings, gives an empty list.
QStringList GetZuneFolders(const Guid& kind);

// The value `name` of the same Zune settings, as stored (invalid when
// absent or unreadable).
QVariant ZuneSetting(const char* name);

} // namespace Kx::FileSystem
