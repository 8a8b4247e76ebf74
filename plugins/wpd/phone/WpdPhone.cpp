/*
 * Stateless helpers for phone objects: deriving ids, checking names and checking the device lock.
 * None of them calls another.
 */
#include "WpdPhone.h"

#include "KxEngineAccess.h"
#include "KxWpdManagerItf.h"

#include <QString>

namespace Kx::Wpd {

Guid XorIds(const Guid& a, const Guid& b)
{
    Guid out;
    // Applying the same mask again gives the first id back: 0x07 ^ 0xDA is 0xDD, and 0xDD ^ 0xDA
    // is 0x07.
    for (size_t i = 0; i < out.bytes.size(); ++i)
        out.bytes[i] = static_cast<uint8_t>(a.bytes[i] ^ b.bytes[i]);
    return out;
}

Kx::Result ValidateObjectName(uint32_t cls, const std::u16string& name)
{
    const Result blank = cls == kClassContainer ? EKX_INVALID_FOLDER_NAME : EKX_INVALID_FILE_NAME;
    if (!name.empty() && name.front() == u' ')
        return blank;
    // Catches the empty name too, which the test above lets through so that front() is not called
    // on it.
    if (QStringView(name).trimmed().isEmpty())
        return blank;
    // A control character is no part of a name the phone shows.
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7f)
            return blank;
    if (name.find_first_of(u"\\/?:*<>\"|") != std::u16string::npos)
        return EKX_INVALID_PARAMETER;
    return KX_OK;
}

Kx::Result CheckDeviceLock(IKxObject* object, const PropKey& command)
{
    if (!object)
        return EKX_INVALID_POINTER;
    // Answered before the lock is looked at, since the operation to be cancelled may itself hold
    // it.
    if (command == kKxBackupCancelCommand)
        return KX_OK;
    CKxPtr<IKxDeviceAccess> access;
    if (Failed(object->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput()))) ||
        !access)
        return KX_OK;
    return access->IsLocked() ? EKX_DEVICE_LOCKED : KX_OK;
}

} // namespace Kx::Wpd
