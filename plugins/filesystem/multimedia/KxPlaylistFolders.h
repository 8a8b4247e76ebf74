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

class CKxOperItem;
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

// Puts the new empty playlist file `empty` at `*path`, a file of `folder`
// named "name.suffix". When something is there already: flag 0x1 replaces it
// in one step (a failure leaves it as it was) and `session` drops the item
// `holder`'s object map records for that path; else flag 0x2 takes the
// first free "name(n).suffix" and gives `playlist` that name; else
// Kx::EKX_ALREADY_EXIST. A file that cannot be made or replaced is
// Kx::EKX_FAILED. `*replaced` tells whether an old file was replaced.
Result PlaceEmptyPlaylistFile(IKxObject* holder, IKxObject* playlist, IKxStorageSession* session,
                              const QString& folder, const QString& suffix, const QByteArray& empty, uint32_t flags,
                              QString* path, bool* replaced);

// Removes the work files that playlist creations and rewrites of an earlier
// run left in `folders` and below when it was stopped mid-write (hidden
// ".<name>.kx-<random>" files of this user, older than this run's start).
// Failures are logged: a work file left is litter, never a playlist.
void RemovePlaylistLeftovers(const QStringList& folders);

// Lists the children of `source` (none when it cannot list any; a listing
// that fails is that failure) and adds them in one change set of `session`
// to the library `findLibrary` gives, asked only when there is any; their
// ids in that order become `playlist`'s references (none for no children).
Result ImportSourceEntries(IKxObject* source, IKxObject* playlist, uint32_t flags, IKxStorageSession* session,
                           const std::function<Result(IKxObject**)>& findLibrary);

// Adds the song `item` gives to `library` (or finds it there) with `flags`,
// so that the playlist's new reference is the library's item: the item's
// target id becomes that item's id.
Result AddIntoLibrary(IKxObject* library, CKxOperItem* item, uint32_t flags, IKxStorageSession* session);

// Stamps `object`'s added-to-library time with the current UTC time.
Result StampAddedNow(IKxObject* object);

// The last steps of adding a new playlist once its initialisation as a
// child gave `initialised`: it takes the attributes of a new playlist in
// any case, then (when initialised) reads itself from its file, is stamped
// as added now and fills `item`'s result slot and target id.
Result TakeNewPlaylist(IKxObject* playlist, Result initialised, CKxOperItem* item);

} // namespace Kx::MultiMedia
