#pragma once
// IWpdBackupServiceQA: what the phone's backup service tells about the
// phone it backs up. A text getter answers EKX_NO_DATA while the phone gave
// no such text (and *out stays null).

#include "KxIids.h"
#include "KxString.h"
#include "KxUnknown.h"

class IWpdBackupServiceQA : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IWpdBackupServiceQA)
    // The family id of the phone.
    virtual Kx::Result GetDeviceFamily(Kx::Guid* out) = 0;
    // The phone's serial number.
    virtual Kx::Result GetDeviceText(IKxString** out) = 0;
    // The phone's type designator (model code).
    virtual Kx::Result GetTypeDesignator(IKxString** out) = 0;
};
