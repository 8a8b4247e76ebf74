#pragma once
// The folder names of an item's target path in a place that keeps files (a
// folder or a media library of the PC), made from a folder rule of the
// target: a property-id list whose keys name, in order, the values of the
// item that become the folders ("Artist", "Album" ...).
//
// Every name that ends up in the list is one clean path component: the
// characters that file systems of the PC refuse become "_", control
// characters are removed, a single leading dot goes (no hidden folders),
// trailing dots become "_", so no name is empty, ".", ".." or holds a
// separator. The pieces of a relative-path value (a path that came with the
// item, from a phone for example) are cleaned the same way, and a relative
// path with a piece that would climb out of the target or has no name (".",
// "..", "a//b", "/abs", a backslash) is refused as a whole. JoinTargetPath
// builds the path under a root and checks that it stays inside.

#include "KxObjectItf.h"

#include <QString>
#include <QStringList>

namespace Kx::Transfer {

// The longest sum of folder-name lengths (UTF-16 units) of one target path.
inline constexpr qsizetype kMaxFolderPathLength = 250;

// One folder name cleaned as above; an empty result means the value gives
// no folder.
QString CleanFolderName(const QString& part);

// The folder names of the item's target path, outermost first, into out
// (emptied first). The rule is read from the target under ruleKey; the null
// key and the folder-rule key /80 read /80 and, when the target has none,
// the rule for the item's type (music, images, videos). The walk over the
// rule's keys stops at the first value that is missing or gives no name.
//
// Kx::KX_OK also for a partial or empty list. Failures: a null item
// (Kx::EKX_INVALID_POINTER), a rule that is no property-id list, a failed
// refresh of the item, names longer than kMaxFolderPathLength in all
// (Kx::EKX_FOLDER_PATH_TOO_LONG; the names before stay in the list) and a
// relative path that is refused (Kx::EKX_INVALID_FOLDER_NAME; none of its pieces
// is added).
Result BuildTargetFolders(IKxObject* target, IKxObject* item, QStringList& out, PropKey ruleKey);

// root + "/" + the folders joined by "/", in *out. The root must be an
// absolute path; every folder must be one component (not empty, ".", "..",
// without separators or control characters): Kx::EKX_INVALID_FOLDER_NAME
// otherwise. The cleaned result always lies inside the root.
Result JoinTargetPath(const QString& root, const QStringList& folders, QString* out);

} // namespace Kx::Transfer
