#pragma once
// What a phone's objects know of their phone, below all of them: how the
// ids of the device's service children derive from the device's id, the
// checks every create and rename applies to a name, the device-lock check of
// an object that takes its commands while the device is locked, and what a
// run of phone operations needs of its device (IWpdPhoneRuns). The device
// (plugins/wpd/bus) makes the objects of files/, backup/, contacts/ and
// media/; they reach it back through these and the gateway (IWpdManager)
// only, so that none of them is built on the device itself.

#include "KxGuid.h"
#include "KxObjectItf.h"
#include "KxResult.h"
#include "KxWpdIds.h"

#include <cstdint>
#include <string>

namespace Kx::Wpd {

// Children's object ids: the device's id combined byte by byte with these.
inline constexpr Guid kFileSystemIdMask = Guid::FromString("{07DA40FB-03A9-5799-F99E-8A95EF6DCA80}");
inline constexpr Guid kMultimediaIdMask = Guid::FromString("{D9C4432C-ADD1-2FF6-7C64-C694864F209F}");
inline constexpr Guid kBackupIdMask = Guid::FromString("{70A14C04-DCD3-3228-2FE9-99BC448C1B85}");

// The byte-wise exclusive or of two ids.
Guid XorIds(const Guid& a, const Guid& b);

// The checks every create and rename applies to a name (class 6: a
// folder): KX_OK, EKX_INVALID_FOLDER_NAME / EKX_INVALID_FILE_NAME for a
// name that begins with a blank, is only white space or holds a control
// character (below 0x20, or 0x7f), EKX_INVALID_PARAMETER for one of
// \/?:*<>"| .
Kx::Result ValidateObjectName(uint32_t cls, const std::u16string& name);

// The device-lock check of an object that takes its commands while the
// device is locked (the backup storage, which is lock-exempt so that its
// cancel reaches it): EKX_DEVICE_LOCKED for any other command while a
// thread other than the caller holds the lock of the object's device
// access; KX_OK otherwise (also without a device access).
Kx::Result CheckDeviceLock(IKxObject* object, const PropKey& command);

// What a run of phone operations (a backup or restore) needs of its phone,
// beside the device access every object has: the lock that names its holder
// and mode, and the scope in which a cancel that finds nothing running is
// kept for the next operation. The device implements it; a run finds it on
// the object behind its device access. Not counted: the device access holds
// the device.
class IWpdPhoneRuns {
public:
    // The device lock with its mode (1 backup, 2 restore; kept for the
    // holder) and flags (none defined); *handle identifies the holder for
    // Unlock. EKX_DEVICE_LOCKED while anybody holds it (the holder too: it
    // does not nest); Unlock of another handle: EKX_INVALID_PARAMETER.
    virtual Kx::Result Lock(uint32_t mode, uint32_t flags, uint32_t* handle) = 0;
    virtual Kx::Result Unlock(uint32_t handle) = 0;
    // A run of vendor operations opens the scope before its first look at
    // its own cancel flag and closes it after its last operation. Inside
    // the scope a Cancel that finds no operation running is kept: the next
    // vendor operation then ends as cancelled when it starts. Closing the
    // scope drops a kept cancel.
    virtual void OpenVendorCancelScope() = 0;
    virtual void CloseVendorCancelScope() = 0;

protected:
    ~IWpdPhoneRuns() = default;
};

} // namespace Kx::Wpd
