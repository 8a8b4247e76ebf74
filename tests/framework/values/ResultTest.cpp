#include "KxResult.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(Result, CheckResultPassesNonFailures)
{
    EXPECT_NO_THROW(Kx::CheckResult(KX_FALSE));
    EXPECT_NO_THROW(Kx::CheckResult(KX_OK));
    EXPECT_THROW(Kx::CheckResult(EKX_NOT_FOUND), Kx::Result);
}

TEST(Result, GuardMapsExceptionsToCodes)
{
    EXPECT_EQ(Kx::Guard([] { throw EKX_BUSY; }), EKX_BUSY);
    EXPECT_EQ(Kx::Guard([] { throw std::bad_alloc(); }), EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Kx::Guard([] { throw std::runtime_error("x"); }), EKX_UNKNOWN_ERROR);
    EXPECT_EQ(Kx::Guard([] {}), KX_OK);
    EXPECT_EQ(Kx::Guard([] { return KX_FALSE; }), KX_FALSE);
}

TEST(Result, CodesFollowTheirGroups)
{
    struct Case {
        Kx::Result code;
        uint32_t value;
        const char* name;
    } cases[] = {
        {EKX_UNKNOWN_ERROR, 0x80100001u, "EKX_UNKNOWN_ERROR"},
        {EKX_CANCELLED, 0x8010000Bu, "EKX_CANCELLED"},
        {EKX_FAILED_TIMEOUT, 0x8010000Cu, "EKX_FAILED_TIMEOUT"},
        {EKX_SESSION_NOT_FOUND, 0x80100025u, "EKX_SESSION_NOT_FOUND"},
        {EKX_TRANSCODER_DRM_PROTECTED_INPUT_FILE, 0x8010002Du, "EKX_TRANSCODER_DRM_PROTECTED_INPUT_FILE"},
        {EKX_DATABASE_BUSY, 0x80100104u, "EKX_DATABASE_BUSY"},
        {EKX_DATABASE_NOTADB, 0x80100117u, "EKX_DATABASE_NOTADB"},
        {EKX_PROP_ID_NOT_FOUND, 0x80100202u, "EKX_PROP_ID_NOT_FOUND"},
        {EKX_DEVICE_LOCKED, 0x80100305u, "EKX_DEVICE_LOCKED"},
        {EKX_FILE_NOT_FOUND, 0x80100404u, "EKX_FILE_NOT_FOUND"},
        {EKX_TRACK_TOO_SHORT, 0x80100A02u, "EKX_TRACK_TOO_SHORT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(c.code), c.value) << c.name;
        EXPECT_STREQ(Kx::ResultName(c.code), c.name);
        EXPECT_TRUE(Kx::Failed(c.code));
    }
    EXPECT_EQ(Kx::ResultName(static_cast<Kx::Result>(0x801000FF)), nullptr);
}
