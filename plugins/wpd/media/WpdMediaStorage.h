#pragma once
// WpdMediaStorage: one media storage of the multimedia view ("MyMusic",
// "MyImages" or "MyVideos"). It has no phone object of its own: it keeps its
// libraries (and the items they list) in an engine database of its own, and
// its libraries' ids derive from its id. "MyMusic" holds "MusicLibrary" and
// the playlist library, "MyImages" "ImageLibrary" and "CameraLibrary",
// "MyVideos" "VideoLibrary" and "CameraLibrary".
//
// A client changes no child of a media storage (items reach the phone
// through the libraries): only the update of a library's settings is
// accepted; every other operation is Kx::EKX_NOT_SUPPORTED.

#include "KxPropInfo.h"
#include "KxStorageObject.h"

namespace Kx::Wpd {

// The settings of a media library, shared by every media storage.
IKxPropInfoList* GetMediaLibraryPropInfoList();

class WpdMediaStorage : public CKxStorageObjectImpl {
public:
    WpdMediaStorage() = default;

    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result CopyChild(void* handle, IKxObject* object, IKxObject* destination, uint32_t* flags, IKxObject** out,
                         IKxStorageSession* session) override;
    Kx::Result MoveChild(void* handle, IKxObject* object, IKxObject* destination, uint32_t* flags, IKxObject** out,
                         IKxStorageSession* session) override;
    // Rebuilds a stored child: a library, a folder, a playlist or a file.
    // A stored container of a type or format that is none of them is
    // Kx::EKX_NOT_SUPPORTED (no object).
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result InitializeObject(IKxObject* object) override;
    // Files and folders save as a phone storage's do; libraries and
    // playlists are made.
    Kx::Result ApplyStoredForm(IKxObject* record) override;

protected:
    ~WpdMediaStorage() override = default;

private:
    enum class Kind { None, Music, Images, Videos };
    Kind WhichStorage();
};

} // namespace Kx::Wpd
