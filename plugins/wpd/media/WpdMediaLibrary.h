#pragma once
// WpdMediaLibrary: a media library of the phone ("MusicLibrary",
// "ImageLibrary", "VideoLibrary", "CameraLibrary"). It has no phone object:
// its children are the items of its kind found below its search locations
// (WpdLibraryWalk.h), and what a client adds to it goes into its default
// save folder on the phone, below sub-folders named from the item's
// properties ("Auto generate folders", made when missing).
//
// Adds: a music library takes audio items, an image library images, a
// video library videos, a camera library nothing; a PC folder is made again
// below the default folder with the items that fit (a music folder keeps
// its cover pictures) to any depth. An item the library holds already is
// Kx::EKX_ALREADY_EXIST unless the add may replace or number it (flags
// 0x01, 0x02). Updates and deletes go to the phone; a child the phone does
// not let delete is Kx::EKX_FILE_NO_PERMISSION; a copy or move is
// Kx::EKX_NOT_SUPPORTED.
//
// Auto folders: a batch of adds (one commit) looks up each auto folder's
// name once. The look-up asks the gateway for the name (answered from its
// kept list of the folder's children, flat in the folder's size) and takes
// the engine's object of the folder by its id, so a drop of many songs of a
// few artists neither lists the save folder nor stores its children, onto
// a phone of a hundred artists as onto an empty one. Only a name the phone
// has but the engine holds no folder of lists that parent from the phone.
// What the batch found and made answers the items after it; the next batch
// looks afresh; within a batch, an add that fails under a folder that the
// phone no longer has forgets what the batch knew and is tried once more.
//
// Commands 0x20 (supported formats of a media type) and 0x30 (a conversion
// profile) answer from the phone model's conversion profiles.

#include "KxContainer.h"
#include "WpdContainer.h"

#include <QString>

#include <map>

namespace Kx::Wpd {

class WpdMediaLibrary : public WpdContainerT<CKxContainerObjectImpl> {
public:
    WpdMediaLibrary() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result BeginCommit(void** handle) override;
    Kx::Result EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // Makes the PC folder `source`'s content again below the phone folder
    // `target`; the items and folders made join this library.
    Kx::Result AddFolderContent(IKxObject* source, IKxObject* target, uint32_t flags, IKxStorageSession* session);
    // The folder below `start` that the item goes into by the library's
    // "Auto generate folders"; made where missing. *known (when given) is
    // set when the answer rests on what this batch looked at earlier.
    Kx::Result MakeAutoFolderPath(IKxObject* start, IKxObject* item, IKxObject** out, bool* known = nullptr);

protected:
    ~WpdMediaLibrary() override = default;

private:
    Kx::Result AddItemOrFolder(CKxOperItem* item, IKxStorageSession* session);
    // Whether a PC item of the type fits (inFolder: the content of a folder).
    bool Takes(const Guid& type, bool inFolder);

    // Makes the item's source (an item or a folder) on the phone below
    // `target` (createFlags: the gateway's create flags).
    Kx::Result AddBelow(CKxOperItem* item, IKxStorageSession* session, uint32_t cls, const Guid& type,
                        IKxObject* target, uint32_t createFlags);
    // The folder child `name` of `parent` as this batch knows it, made when
    // the phone has none; *known is set when the batch had found or made it
    // before.
    void AutoFolderChild(IKxObject* parent, const std::u16string& name, IKxObject** out, bool* known);
    // Whether the folder is still on the phone.
    static bool StillOnPhone(IKxObject* folder);

    CKxPtr<IKxObject> m_defaultFolder;
    Kx::Result m_defaultFolderResult = Kx::EKX_NOT_INITIALIZED;
    // The sub-folders of each folder this batch found or made, by folded
    // name (the first of a name wins, as in a look-up on the phone).
    struct KnownFolder {
        Guid id;
        CKxPtr<IKxObject> object; // fetched from its parent when first used
    };
    std::map<Guid, std::map<QString, KnownFolder>> m_autoFolders;
    // The engine's folder object of that id below `parent`; null when the
    // engine holds none, or holds no folder of that id.
    static CKxPtr<IKxObject> StoredFolderChild(IKxObject* parent, const Guid& id);
    // The folder `name` from a listing of `parent` on the phone, made when
    // the listing holds none; what the listing found joins `folders`.
    static std::map<QString, KnownFolder>::iterator FolderFromListing(IKxObject* parent, const std::u16string& name,
                                                                      const QString& key,
                                                                      std::map<QString, KnownFolder>& folders);
};

} // namespace Kx::Wpd
