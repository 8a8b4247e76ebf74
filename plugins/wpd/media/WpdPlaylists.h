#pragma once
// WpdPlaylists: the phone's playlist library (below "MyMusic"). Its children
// are the playlists found below its search locations (WpdLibraryWalk.h).
//
// A new playlist is made on the phone (format abstract audio/video
// playlist, file name with ".pla" on a Tirra phone, else ".vir", and ".pla"
// again when the phone refuses ".vir"), and the source playlist's tracks
// are added to the music library and referenced. A name taken by a
// playlist of this library is refused (Kx::EKX_ALREADY_EXIST), merged into
// (flag 0x1: the existing playlist keeps its tracks and gains the new
// ones) or numbered "Name(2)" (flag 0x2; up to 99). An update renames the
// playlist on the phone.

#include "KxContainer.h"
#include "WpdContainer.h"

namespace Kx::Wpd {

class WpdPlaylists : public WpdContainerT<CKxContainerObjectImpl> {
public:
    WpdPlaylists() = default;

    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result DeleteChildTree(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result AddChild(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result UpdateChild(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // Adds the tracks of `source` to the music library and makes them the
    // references of `target` (with `merge`, besides those it has).
    Kx::Result CopyPlaylistContent(IKxObject* source, IKxObject* target, uint32_t flags, IKxStorageSession* session,
                                   bool merge);

protected:
    ~WpdPlaylists() override = default;

private:
    // The stored playlists of this library named `name` (ignoring ASCII case).
    std::vector<Guid> PlaylistsNamed(const std::u16string& name);
};

} // namespace Kx::Wpd
