#pragma once
// WpdPlaylist: a playlist on the phone, a container of references to the
// tracks of the phone's music library. The phone keeps the references in
// the playlist object's WPD_OBJECT_REFERENCES; they are read from there and
// written back whenever the list changes. A track added to the playlist is
// first added to the music library (only audio items are taken). A
// reference the phone cannot name (no persistent id) is passed over when
// read; one whose object is gone when written. A failed write is answered
// as the failure it is.

#include "KxPdValues.h"
#include "KxPropInfo.h"
#include "KxVirtualContainer.h"

class IWpdManager;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Writes values of the phone object `wpdId`; a value the phone refuses
// throws its mapped result.
void WritePhoneValues(IWpdManager* gateway, const std::u16string& wpdId, const pd::Values& values);

// The phone's music library, found through the multimedia view in the
// object's interface map. Throws the look-up's failure.
CKxPtr<IKxObject> MusicLibraryOf(IKxObject* object);

// A playlist child of a media library (a WpdPlaylist, not yet initialised);
// the library walk hands it to the folder listing (PlaylistMaker,
// WpdContainer.h).
CKxPtr<IKxObject> NewPhonePlaylist();

class WpdPlaylist : public CKxVirtualContainerImpl {
public:
    WpdPlaylist() = default;

    // The descriptions of phone playlists: title, file name and size.
    static IKxPropInfoList* GetSharedPropInfoList();

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Reads the playlist's file name, size, times, format and attributes
    // from the phone.
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result LoadExternalReferences(IKxGuidList* list) override;
    Kx::Result SaveExternalReferences(IKxGuidList* list) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;

protected:
    ~WpdPlaylist() override = default;
};

} // namespace Kx::Wpd
