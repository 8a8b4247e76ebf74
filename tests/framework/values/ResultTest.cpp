/*
 * Pins down how result codes, exceptions and code names convert into one another. CheckResult
 * turns a failing code into a thrown Kx::Result, and Guard goes the other way, turning whatever
 * its callable throws back into a code. The last test fixes the numeric values and names, so that
 * a renumbered code shows up here.
 */
#include "KxResult.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(Result, CheckResultPassesNonFailures)
{
    // KX_FALSE is a success code, so it must not throw even though it differs from KX_OK.
    EXPECT_NO_THROW(Kx::CheckResult(Kx::KX_FALSE));
    EXPECT_NO_THROW(Kx::CheckResult(Kx::KX_OK));
    EXPECT_THROW(Kx::CheckResult(Kx::EKX_NOT_FOUND), Kx::Result);
}

TEST(Result, GuardMapsExceptionsToCodes)
{
    EXPECT_EQ(Kx::Guard([] { throw Kx::EKX_BUSY; }), Kx::EKX_BUSY);
    EXPECT_EQ(Kx::Guard([] { throw std::bad_alloc(); }), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Kx::Guard([] { throw std::runtime_error("x"); }), Kx::EKX_UNKNOWN_ERROR);
    // A callable that returns nothing counts as KX_OK, while a returned code passes through
    // unchanged.
    EXPECT_EQ(Kx::Guard([] {}), Kx::KX_OK);
    EXPECT_EQ(Kx::Guard([] { return Kx::KX_FALSE; }), Kx::KX_FALSE);
}

TEST(Result, CodesFollowTheirGroups)
{
    // Bits 8 to 15 hold the group and the low byte the entry: 0x80100104 is entry 4 of group 1.
    struct Case {
        Kx::Result code;
        uint32_t value;
        const char* name;
    } cases[] = {
        {Kx::EKX_UNKNOWN_ERROR, 0x80100001u, "EKX_UNKNOWN_ERROR"},
        {Kx::EKX_CANCELLED, 0x8010000Bu, "EKX_CANCELLED"},
        {Kx::EKX_FAILED_TIMEOUT, 0x8010000Cu, "EKX_FAILED_TIMEOUT"},
        {Kx::EKX_SESSION_NOT_FOUND, 0x80100025u, "EKX_SESSION_NOT_FOUND"},
        {Kx::EKX_TRANSCODER_DRM_PROTECTED_INPUT_FILE, 0x8010002Du, "EKX_TRANSCODER_DRM_PROTECTED_INPUT_FILE"},
        {Kx::EKX_DATABASE_BUSY, 0x80100104u, "EKX_DATABASE_BUSY"},
        {Kx::EKX_DATABASE_NOTADB, 0x80100117u, "EKX_DATABASE_NOTADB"},
        {Kx::EKX_PROP_ID_NOT_FOUND, 0x80100202u, "EKX_PROP_ID_NOT_FOUND"},
        {Kx::EKX_DEVICE_LOCKED, 0x80100305u, "EKX_DEVICE_LOCKED"},
        {Kx::EKX_FILE_NOT_FOUND, 0x80100404u, "EKX_FILE_NOT_FOUND"},
        {Kx::EKX_TRACK_TOO_SHORT, 0x80100A02u, "EKX_TRACK_TOO_SHORT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(c.code), c.value) << c.name;
        EXPECT_STREQ(Kx::ResultName(c.code), c.name);
        EXPECT_TRUE(Kx::Failed(c.code));
    }
    // A failure value without a name gives a null pointer, so callers must check before printing
    // it.
    EXPECT_EQ(Kx::ResultName(static_cast<Kx::Result>(0x801000FF)), nullptr);
}
