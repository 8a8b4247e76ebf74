#pragma once
// What the Zune storage reads of the machine and of the user's Zune
// settings (organisation "Microsoft", application "Zune", group "Groveler").
//
// Folder values are taken only when they name an absolute folder other than
// "/" (nor a link to it) with no "." or ".." component and no control
// character; any other value is left out with a
// logged warning, so that a hand-edited setting can never make the
// libraries walk, copy into or delete below the whole file system or the
// engine's working folder. A "\" in a value is read as "/".

#include "KxGuid.h"
#include "KxResult.h"

#include <QString>
#include <QStringList>

namespace Kx::Zune {

// KX_OK while the Zune software is installed (its uninstall key is in the
// machine-wide settings), else Kx::EKX_NOT_INITIALIZED. The key is only
// looked for; nothing in it is read.
Result IsZuneInstalled();

// Each of the three below answers Kx::EKX_FAILED when the settings file is
// there but cannot be read (KxMediaFolders.h ZuneSetting): the folders it
// names are then unknown, which is not the same as none.

// The folders of one media type (audio, video or image): its monitored
// folders, then its own folder, as the settings list them. Any other type,
// or no settings, gives none.
Result ZuneFolders(const Guid& type, QStringList* out);

// The one folder of a media type new files go to: "RipDirectory" (audio),
// "PhotoMediaFolder" (image), "VideoMediaFolder" (video), read as one text;
// "" when unset, not usable or of another type.
Result ZuneFolder(const Guid& type, QString* out);

// Every folder of the three types, canonical, each once (existing ones only).
Result AllZuneFolders(QStringList* out);

// True when the entry at `path` lies below one of `folders` (canonical
// paths). Judged by the canonical folder the entry is in, so a file that is
// gone still counts where it was; "." and ".." entries lie nowhere.
bool IsInsideZuneFolders(const QString& path, const QStringList& folders);

// The form of a folder value the libraries use ("/" separators), or "" for
// a value that is not usable (see above). Exposed for the tests.
QString CleanZuneFolder(const QString& value);

} // namespace Kx::Zune
