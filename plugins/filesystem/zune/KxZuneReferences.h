#pragma once
// What the Zune playlists and albums share when they read their references:
// the media files they name, turned into ids of the Zune "Multimedia
// Library" in the order given.

#include "KxResult.h"

#include <QStringList>

class CKxVirtualContainer;
class IKxGuidList;

namespace Kx::Zune {

// Appends to `list` the id of every file of `paths` that the common file
// repository takes as a media file: the id recorded for its path, or, for a
// file the engine does not know yet that lies inside the Zune folders, the
// id it gets when it is taken into the Zune "Multimedia Library" where it
// lies (all such files in one change set). Entries are kept in the order
// given, known and new alike. A relative path, a missing file and a file
// outside the Zune folders that the engine does not know are left out (and
// logged). Fails when the repository or, with files to take in, the library
// cannot be reached.
Result ReadFileReferences(CKxVirtualContainer* container, const QStringList& paths, IKxGuidList* list);

} // namespace Kx::Zune
