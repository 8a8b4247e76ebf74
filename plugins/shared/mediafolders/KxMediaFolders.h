#pragma once
// The user's music, video and picture folders, the playlist folder, and the
// folder lists of the Zune settings. What is not there is an empty text or
// list; what cannot be told (no home folder, a settings file that is there
// but cannot be read) is a failure, which a caller reports as it would a
// folder it cannot reach, never taking another folder (or none) in its
// place.

#include "KxGuid.h"
#include "KxResult.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Kx::FileSystem {

// The user's own folders (KxFolders.h UserMediaFolder, whose failures they
// answer), with "/" separators and no trailing "/"; "" when there is none.
Result MusicFolder(QString* out);
Result VideoFolder(QString* out);
Result PictureFolder(QString* out);

// The music folder's "Playlists" sub-folder when it has one, else its "My
// Playlists", else the music folder itself; "" without a music folder.
Result PlaylistFolder(QString* out);

// The folders of one media kind (the audio, video or image type id) in
// the user's Zune settings (organisation "Microsoft", application "Zune",
// group "Groveler"; the file Microsoft/Zune.conf of the user's config folder,
// KxFolders.h UserConfigFolder, read anew each call): the monitored folders,
// then the kind's own folder ("RipDirectory" for audio), as stored,
// duplicates kept. Any other kind, or no settings file, gives an empty list.
Result ZuneSettingFolders(const Guid& kind, QStringList* out);

// The value `name` of the same Zune settings, as stored (invalid when the
// file or the value is absent). Kx::EKX_FAILED when the file is there but
// cannot be read or is not INI.
Result ZuneSetting(const char* name, QVariant* out);

// The same folders, each "" (or an empty list) also when it cannot be told.
QString GetMusicFolder();
QString GetVideoFolder();
QString GetPictureFolder();
QString GetPlaylistFolder();
QStringList GetZuneFolders(const Guid& kind);

} // namespace Kx::FileSystem
