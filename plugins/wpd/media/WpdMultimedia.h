#pragma once
// WpdMultimedia: the phone's multimedia view ("MyMultimedia"), a service
// child of the device. Its children are three media storages ("MyMusic",
// "MyImages", "MyVideos", WpdMediaStorage) whose ids derive from the view's
// id, so the same phone shows the same ids at every connection. Through
// IWpdMultimediaService the objects below it find a library by its kind and
// place a PC item into the library of its type.
//
// Commands: the credentials for protected media (code 0x10, two data
// parameters) and their check (0x20) are the phone's, answered as the
// phone's "MyFiles" answers them; any other command is
// Kx::EKX_NOT_SUPPORTED.

#include "WpdMediaIds.h"
#include "WpdServiceChildren.h"

namespace Kx::Wpd {

class WpdMultimedia : public CKxObjectImplT<WpdServiceChild, IWpdMultimediaService> {
public:
    WpdMultimedia() : CKxObjectImplT(kTypeMultimediaService, u"MyMultimedia") {}

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;

    // IWpdMultimediaService
    Kx::Result GetMediaObject(Kx::Guid kind, IKxObject** out) override;
    Kx::Result FindMediaItem(IKxObject* item) override;

protected:
    ~WpdMultimedia() override = default;
};

} // namespace Kx::Wpd
