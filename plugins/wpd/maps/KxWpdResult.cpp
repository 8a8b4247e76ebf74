#include "KxWpdResult.h"

#include <array>
#include <cmath>

namespace Kx::Wpd {

namespace {

// One entry per status, indexed by its number; built at compile time, so the
// table needs no first-use guard.
constexpr std::array<Result, pd::kStatusCount> MakeTable()
{
    std::array<Result, pd::kStatusCount> t{};
    for (auto& r : t)
        r = EKX_FAILED;
    auto set = [&t](pd::Status s, Result r) { t[static_cast<uint8_t>(s)] = r; };
    set(pd::Status::Ok, KX_OK);
    set(pd::Status::False, KX_OK);
    set(pd::Status::InvalidPointer, EKX_INVALID_POINTER);
    set(pd::Status::InvalidObjectHandle, EKX_INVALID_HANDLE);
    set(pd::Status::InvalidObjectFormat, EKX_NOT_SUPPORTED_FORMAT);
    set(pd::Status::InvalidParentObject, EKX_ALREADY_EXIST);
    set(pd::Status::NoLicense, EKX_DRM_NO_LICENSE);
    set(pd::Status::InvalidDataset, EKX_INVALID_PARAMETER);
    set(pd::Status::FileNotFound, EKX_FILE_NOT_FOUND);
    set(pd::Status::AccessDenied, EKX_FILE_NO_PERMISSION);
    set(pd::Status::InvalidData, EKX_INVALID_VALUE);
    set(pd::Status::WriteProtected, EKX_STORAGE_READ_ONLY);
    set(pd::Status::DeviceGone, EKX_CONNECTION_LOST);
    set(pd::Status::NotSupported, EKX_NOT_SUPPORTED);
    set(pd::Status::InvalidArgument, EKX_INVALID_PARAMETER);
    set(pd::Status::DiskFull, EKX_MEMORY_FULL);
    set(pd::Status::Busy, EKX_BUSY);
    set(pd::Status::AlreadyExists, EKX_ALREADY_EXIST);
    set(pd::Status::NotFound, EKX_NOT_FOUND);
    set(pd::Status::NoResources, EKX_BUSY);
    set(pd::Status::DeviceNotOpen, EKX_CONNECTION_LOST);
    // A hung device is reported apart from the connection group.
    set(pd::Status::DeviceHung, EKX_PROP_ID_NOT_FOUND);
    set(pd::Status::MediaNoLicense, EKX_DRM_NO_LICENSE);
    set(pd::Status::MediaLicenseRefused, EKX_DRM_NO_LICENSE);
    return t;
}

constexpr auto kTable = MakeTable();

} // namespace

Result MapWpdError(pd::Status status)
{
    const auto i = static_cast<uint8_t>(status);
    return i < kTable.size() ? kTable[i] : EKX_FAILED;
}

pd::Status ThrowIfWpdFailed(pd::Status status)
{
    if (pd::IsFailure(status))
        throw MapWpdError(status);
    return status;
}

int64_t OleDateToSeconds(double oleDate)
{
    const double seconds = (oleDate - 25569.0) * 24.0 * 60.0 * 60.0 + 1.0;
    if (std::isnan(seconds))
        return 0;
    // 2^63 is the first double past the range; the cast below is defined
    // only inside it.
    constexpr double kLimit = 9223372036854775808.0;
    if (seconds >= kLimit)
        return INT64_MAX;
    if (seconds < -kLimit)
        return INT64_MIN;
    return static_cast<int64_t>(seconds);
}

} // namespace Kx::Wpd
