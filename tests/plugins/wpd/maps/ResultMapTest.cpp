/*
 * Checks how a phone status becomes a framework result code, first by the direct mapping and then
 * by way of an exception. The table pins the number for each status: both successes give 0, and
 * failures with no code of their own share 0x80100010. The second test throws inside Kx::Guard,
 * where the code has to come out as the return value.
 */
#include "KxWpdResult.h"

#include <gtest/gtest.h>

#include <new>

namespace pd = Kx::Platform::pd;
using Kx::Wpd::MapWpdError;
using Kx::Wpd::ThrowIfWpdFailed;
using S = pd::Status;

TEST(WpdResultMap, EveryStatusMapsToItsCode)
{
    const struct {
        S status;
        uint32_t code;
    } rows[] = {
        {S::Ok, 0},
        {S::False, 0},
        {S::InvalidPointer, 0x80100003},
        {S::InvalidObjectHandle, 0x80100005},
        {S::InvalidObjectFormat, 0x80100018},
        {S::InvalidParentObject, 0x8010000E},
        {S::NoLicense, 0x80100601},
        {S::InvalidDataset, 0x80100004},
        {S::FileNotFound, 0x80100404},
        {S::AccessDenied, 0x80100403},
        {S::InvalidData, 0x80100006},
        {S::WriteProtected, 0x8010040D},
        {S::DeviceGone, 0x80100303},
        {S::NotSupported, 0x80100014},
        {S::InvalidArgument, 0x80100004},
        {S::DiskFull, 0x80100401},
        {S::Busy, 0x80100011},
        {S::AlreadyExists, 0x8010000E},
        {S::NotFound, 0x8010000D},
        {S::NoResources, 0x80100011},
        {S::DeviceNotOpen, 0x80100303},
        {S::DeviceHung, 0x80100202},
        {S::MediaNoLicense, 0x80100601},
        {S::MediaLicenseRefused, 0x80100601},
        // Failures without a row of their own.
        {S::Cancelled, 0x80100010},
        {S::Unexpected, 0x80100010},
        {S::Other, 0x80100010},
        {static_cast<S>(200), 0x80100010},
    };
    // The extra row is the cast value 200, which is no named status. Only rows are counted, so a
    // new status needs exactly one row here.
    static_assert(sizeof rows / sizeof rows[0] == pd::kStatusCount + 1, "one row per status");
    for (const auto& row : rows)
        EXPECT_EQ(row.code, static_cast<uint32_t>(MapWpdError(row.status))) << pd::StatusName(row.status);
}

TEST(WpdResultMap, ThrownCodeReachesTheBoundaryUnchanged)
{
    // False counts as a success, and it comes back as itself, not as Ok.
    EXPECT_EQ(S::False, ThrowIfWpdFailed(S::False));
    const auto body = [](S s) {
        return Kx::Guard([s] {
            Kx::Wpd::pd::IgnoreStatus(ThrowIfWpdFailed(s)); // the status is the subject of the test
        });
    };
    EXPECT_EQ(Kx::KX_OK, body(S::Ok));
    EXPECT_EQ(Kx::EKX_CONNECTION_LOST, body(S::DeviceGone));
    EXPECT_EQ(Kx::EKX_FAILED, body(S::Cancelled));
    // The other two boundary answers: an allocation failure and anything else.
    EXPECT_EQ(Kx::EKX_NOT_ENOUGH_MEMORY, Kx::Guard([] { throw std::bad_alloc(); }));
    // An int belongs to no exception class, so only a handler for everything can turn it into a
    // code.
    EXPECT_EQ(Kx::EKX_UNKNOWN_ERROR, Kx::Guard([] { throw 42; }));
}
