#pragma once
// WpdContainerT<Base>: a framework container whose children live on the
// phone (a phone folder or storage). When a client lists it, LoadChildren
// reads one level of children from the phone: in one bulk request when the
// phone has a bulk reader, else object by object. Each child takes the
// name-based id of its persistent unique id; a child without one is not
// listed. A new child is made and queued as added; a known child is read
// again and queued as updated only when its modification time differs from
// the one the engine database holds (a folder also when its name does: a
// phone may rename one and keep its time), or when option bit 0x08 asks for
// every child. The gateway's id cache learns every listed child.
//
// A lost listing (the phone went away) answers EKX_CONNECTION_LOST; a
// cancelled session EKX_CANCELLED. What the session received before a
// failure stays queued; the framework decides whether it is applied.
//
// Child operations (WpdContainerOps.cpp) carry each change to the phone
// through the gateway: an add makes a WpdFolder or WpdFile for the new phone
// object and queues the cover art or video images of a new media file; a
// plain delete asks the phone for a flat deletion, a subtree delete for a
// recursive one of a folder; a copy or move with flags 0 is the phone's own
// copy or move of a file, with flags 1 or 2 an add into the target through
// its object manager (then, for a move, a delete at the old place once the
// copy is confirmed whole). A child the phone does not let delete (no 0x04)
// is refused with EKX_FILE_NO_PERMISSION.

#include "KxContainer.h"
#include "KxGuidMap.h"
#include "KxPdValues.h"
#include "KxResult.h"
#include "KxStorageSession.h"
#include "KxStorageSessionItf.h"
#include "WpdBulkEnumerator.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IWpdManager;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Enumeration option bit: read every known child again.
inline constexpr uint32_t kEnumRefreshAll = 0x08;

// The keys read of each child.
const pd::KeyCollection& ChildKeys();

// Makes the object a playlist file stands for in a media library's listing:
// the multimedia view's playlist class (media/WpdPlaylist.h; a container of
// references, not a file), which the library's walk hands down, since the
// multimedia view is built on this folder and not this folder on it.
using PlaylistMaker = CKxPtr<IKxObject> (*)();

// The children of the phone object `parentId` into the session of
// `container` (the object the new children are initialised below). A
// container of the media-library type lists a playlist file as the object
// `newPlaylist` makes (EKX_NOT_SUPPORTED when the caller gave none); any
// other container lists it as a file. `counter` (may be null) is increased
// for every accepted child, also in the levels below; `recurse` walks child
// folders too, each after the level that lists it.
Kx::Result EnumFolderTree(IKxObject* container, IWpdManager* gateway, const std::u16string& parentId,
                          uint32_t options, IKxStorageSession* session, const std::set<Guid>& accepted,
                          PlaylistMaker newPlaylist, uint64_t* counter = nullptr, bool recurse = false);

// The "Modified time" the engine database holds for the stored children of
// a container: all of them in one query, made when the first is asked for.
// 0 for a child without one; without that query, one look-up per child.
// The stored names likewise, in a query of their own made only when a name
// is first asked for (a phone may rename a folder without a new time, so a
// known folder's name is compared; a folder of files never asks).
class StoredChildTimes {
public:
    explicit StoredChildTimes(IKxObject* container) : m_container(container) {}
    int64_t Of(const Guid& id);
    // Whether the stored name of the child is `name` (false when none is
    // stored).
    bool NameIs(const Guid& id, std::u16string_view name);

private:
    template <class T, class Convert>
    bool LoadAll(Kx::PropKey key, GuidMap<T>* into, Convert convert);

    IKxObject* m_container;
    bool m_loaded = false;
    bool m_whole = false;
    GuidMap<int64_t> m_times; // one flat table: no node per child
    bool m_namesLoaded = false;
    bool m_namesWhole = false;
    GuidMap<std::u16string> m_names;
};

// One child from its values: true when it is listed (new or known).
// `newPlaylist` as for EnumFolderTree. *persistentId is read in place from
// `values` (good while they are unchanged; a NUL follows it). `foundNew`:
// the caller has asked the session already, which does not know the child.
// Throws Kx::Result.
bool AddChildFromValues(IKxObject* container, IKxStorageSession* session, uint32_t options, const pd::Values& values,
                        const std::set<Guid>& accepted, PlaylistMaker newPlaylist, StoredChildTimes& stored,
                        Guid* type, std::u16string_view* persistentId, bool foundNew = false);

// What a child's values and the store say of it, without the session: its
// id and type, and whether it is unchanged should the session know it.
// Empty when it is not listed. Throws Kx::Result.
struct ChildLook {
    Guid id;
    Guid type;
    bool unchangedIfKnown = false;
};
std::optional<ChildLook> LookAtChild(uint32_t options, const pd::Values& values, const std::set<Guid>& accepted,
                                     StoredChildTimes& stored);

// The phone's values of `object` itself (every key), with the gateway and
// the object's phone id.
Kx::Result ReadOwnPhoneValues(IKxObject* object, CKxPtr<IWpdManager>* gateway, std::u16string* id,
                              pd::Values* values);

// The framework hooks, shared by every phone container.
Kx::Result LoadPhoneChildren(IKxObject* container, uint32_t options, IKxStorageSession* session);
// `session` (may be null) is the listing's: a file it touched and that kept
// its listed phone id needs no second read.
Kx::Result LoadChildDetails(IKxObject* child, const Guid& id = Guid(), IKxStorageSession* session = nullptr);

// The child operations of a phone container (the container is `container`).
Kx::Result AddPhoneChild(IKxObject* container, CKxOperItem* item, IKxStorageSession* session);
Kx::Result UpdatePhoneChild(IKxObject* container, CKxOperItem* item);
// `recursive`: folders are deleted with everything in them.
Kx::Result DeletePhoneChild(IKxObject* container, CKxOperItem* item, bool recursive);
Kx::Result CopyOrMovePhoneChild(IKxObject* container, CKxOperItem* item, IKxStorageSession* session, bool move);

// The resources a new media file of the type gets copied from its source.
std::vector<Guid> NewMediaResources(const Guid& type);
// Stamps the item with the time it joined its library ("Added to
// library", now). Throws Kx::Result.
void StampAddedToLibrary(IKxObject* item);
// Files the object's persistent id under its id in the session, so that the
// object rebuilt from the store finds its phone object again.
void FilePersistentId(IKxStorageSession* session, IKxObject* object);

// A folder name from outside text (a client's path, a default name): one
// plain name the phone can hold, never "." or "..", no control character,
// at most kMaxFolderNameUnits long.
inline constexpr size_t kMaxFolderNameUnits = 255;
Kx::Result CheckFolderName(const std::u16string& name);

// Default folders of a media library on the phone.
struct DefaultFolderQuery {
    IWpdManager* gateway = nullptr;
    IKxObject* fileSystem = nullptr; // the phone's "MyFiles"
    Guid libraryFormat;
    bool inVideoStorage = false; // the library's parent is a video storage
};
// The storage default folders are looked for in: the last mass memory, else
// the last removable storage, else the last other storage listed.
Kx::Result SelectDefaultStorage(IKxObject* fileSystem, IKxObject** out);
// The library's default folder on the phone by family and format, made
// where the family's table allows (camera folders never are).
Kx::Result ResolveDefaultFolder(const DefaultFolderQuery& query, IKxObject** out);
// A folder child of `container` named `name` (compared without regard to
// case); made when missing and `create`. `fresh` lists from the phone.
Kx::Result FindChildFolder(IKxObject* container, const std::u16string& name, IKxObject** out, bool create,
                           bool fresh);
// Makes the folder `name` below `container`; a folder of that name already
// on the phone is taken when the phone confirms it, and a file of that name
// answers EKX_FOLDER_NOT_FOUND.
Kx::Result CreateChildFolder(IKxObject* container, const std::u16string& name, IKxObject** out);
// The library's default save folder: the one its "Default save location"
// names while the phone still has it, else the freshly resolved one (then
// recorded).
Kx::Result GetLinkedFolder(IKxObject* library, IKxObject** out);

template <class Base>
class WpdContainerT : public Base {
public:
    using Base::UpdateChild;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override
    {
        return LoadPhoneChildren(static_cast<IKxObject*>(this), options, session);
    }
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override
    {
        return LoadChildDetails(child, id, session);
    }

    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override
    {
        if (!item)
            return Kx::EKX_INVALID_PARAMETER;
        switch (item->Kind()) {
        case Kx::kOperAdd:
            return AddChild(handle, item, session);
        case Kx::kOperUpdate:
            return UpdateChild(handle, item, session);
        case Kx::kOperDelete:
            return DeletePhoneChild(static_cast<IKxObject*>(this), item, false);
        case Kx::kOperCopy:
        case Kx::kOperMove:
            return CopyOrMovePhoneChild(static_cast<IKxObject*>(this), item, session,
                                        item->Kind() == Kx::kOperMove);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    }
    // A subtree delete: one recursive deletion on the phone. One that keeps
    // every folder (items only) walks the tree and deletes item by item.
    Kx::Result DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session) override
    {
        if (item && (item->Flags() & Kx::kOperFlagItemsOnly))
            return Base::DeleteChildTree(handle, item, session);
        return DeletePhoneChild(static_cast<IKxObject*>(this), item, true);
    }
    virtual Kx::Result AddChild(void*, CKxOperItem* item, IKxStorageSession* session)
    {
        return AddPhoneChild(static_cast<IKxObject*>(this), item, session);
    }
    virtual Kx::Result UpdateChild(void*, CKxOperItem* item, IKxStorageSession*)
    {
        return UpdatePhoneChild(static_cast<IKxObject*>(this), item);
    }
    Kx::Result GetLinkedFolder(IKxObject** out) { return Wpd::GetLinkedFolder(static_cast<IKxObject*>(this), out); }

protected:
    WpdContainerT() = default;
    ~WpdContainerT() override = default;
};

} // namespace Kx::Wpd
