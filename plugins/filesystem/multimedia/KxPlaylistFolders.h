#pragma once
// What the playlist and album libraries and the playlists share: a media
// library's folders (its "Search folders" and "Default save location",
// resolved through the computer's file-system service) and whether a file
// lies inside them, adding a search folder, and the title rules of a
// container's own children.

#include "KxObjectItf.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class IKxFileSystemService;
class IKxStorageSession;

namespace Kx::MultiMedia {

// The file-system service ("MyFiles") of the computer `holder` lies below,
// reached through its interface map.
Result FileSystemServiceOf(IKxObject* holder, CKxPtr<IKxFileSystemService>& out);

// The ids of `library`'s search folders in order, then its save location
// unless it is one of them. A setting that is missing adds nothing.
std::vector<Guid> LibraryFolderIds(IKxObject* library);

// The "Folder Path" of the folder `id` of the service; "" when the folder
// cannot be found or has no path.
QString FolderPathOf(IKxFileSystemService* service, const Guid& id);

// The existing folders `library`'s settings name (canonical, each once),
// in the order above; empty when none resolves.
QStringList LibraryFolders(IKxObject* library);

// True when the file `path` (links resolved) lies inside one of `folders`
// (canonical paths). A path that does not exist lies nowhere.
bool IsInsideFolders(const QString& path, const QStringList& folders);

// Makes the existing folder at `path` one of `library`'s search folders
// (its "MyFiles" id appended unless present; the setting is stored).
// Kx::EKX_FOLDER_NOT_FOUND when no folder is at the path.
Result AppendSearchFolder(IKxObject* library, const QString& path);

// The ids of `container`'s own children whose title is `title` (compared
// as the engine database compares texts, ignoring ASCII case), leaving out
// those the commit of `session` deletes. An object of the same title
// elsewhere is no child here.
std::vector<Guid> ChildrenTitled(IKxObject* container, const QString& title, IKxStorageSession* session);

// The title a new child of `container` takes when `title` may be in use
// among its own children: the title itself when free; with flag 0x1 the
// title, the first child of that title queued for removal in `session`;
// else with flag 0x2 the first free "title(n)" for n = 1 .. 99 (the title
// trimmed, no space before the parenthesis). Kx::EKX_ALREADY_EXIST with
// neither flag or when no number is free.
Result ResolveTitle(IKxObject* container, const QString& title, uint32_t flags, IKxStorageSession* session,
                    QString* chosen);

// Marks present every child the session knows whose format `keep` takes
// (the children kept in the database rather than found anew).
Result KeepStoredChildren(IKxStorageSession* session, const std::function<bool(const Guid& format)>& keep);

// The title of an object a client adds as a new `type` child:
// Kx::EKX_NOT_SUPPORTED for another type, Kx::EKX_INVALID_PARAMETER when it
// has no title or one of white space only.
Result TitleOfNewChild(IKxObject* source, const Guid& type, QString* title);

} // namespace Kx::MultiMedia
