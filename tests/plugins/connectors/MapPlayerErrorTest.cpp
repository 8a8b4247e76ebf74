// The table from the media player's codes to results.
#include "KxWMPPlayerError.h"

#include <gtest/gtest.h>

using Kx::WMP::MapPlayerError;
namespace Player = Kx::MediaPlayer;

// Runs each code through MapPlayerError and compares the exact result. The rows pin both sides of
// the sign bit: 0x7FFFFFFF still gives KX_OK, while 0x80000000, the next value up, is already a
// failure. A failure code without a row of its own must come out as EKX_FAILED.
TEST(MapPlayerError, EveryRowOfTheTable)
{
    // Codes are held unsigned because values such as 0xC00D0FBA do not fit a signed 32-bit
    // integer; the cast to the player's type happens at the call.
    const struct {
        uint32_t code;
        Kx::Result result;
    } rows[] = {
        {0, Kx::KX_OK},
        {1, Kx::KX_OK},
        {0x7FFFFFFF, Kx::KX_OK},
        {0xC00D0FBA, Kx::EKX_ALREADY_EXIST},
        {0xC00D0FBE, Kx::EKX_NOT_AVAILABLE},
        {0xC00D0FBF, Kx::EKX_NOT_FOUND},
        {0xC00D0FC0, Kx::EKX_NOT_SUPPORTED_VERSION},
        {0xC00D0FC1, Kx::EKX_NOT_SUPPORTED},
        {0xC00D0FC2, Kx::EKX_NOT_SUPPORTED},
        {0xC00D1072, Kx::EKX_NOT_SUPPORTED},
        {0xC00D0FC7, Kx::EKX_NOT_ALLOWED},
        {0xC00D0FC8, Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {0xC00D0FC9, Kx::EKX_NO_PERMISSION},
        {0xC00D0FCE, Kx::EKX_NO_PERMISSION},
        {0xC00D0FCA, Kx::EKX_NOT_SUPPORTED_DEVICE},
        {0xC00D0FCB, Kx::EKX_FILE_OPENING_FAILED},
        {0xC00D0FCD, Kx::EKX_FILE_WRITING_FAILED},
        {0xC00D0FD8, Kx::EKX_FILE_WRITING_FAILED},
        {0xC00D0FCF, Kx::EKX_FILE_BUSY},
        {0xC00D0FD0, Kx::EKX_UNKNOWN_ERROR},
        {0xC00D0FD7, Kx::EKX_INVALID_FOLDER_NAME},
        // Unlisted failures, the neighbours of listed ones among them.
        {0x80004005, Kx::EKX_FAILED},
        {0xC00D0FBB, Kx::EKX_FAILED},
        {0xC00D0FD9, Kx::EKX_FAILED},
        {0x80000000, Kx::EKX_FAILED},
        {0xFFFFFFFF, Kx::EKX_FAILED},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the hex output matches the way the
    // table is written.
    for (const auto& row : rows)
        EXPECT_EQ(MapPlayerError(static_cast<Player::Code>(row.code)), row.result) << std::hex << row.code;
}

// Goes through the named constants instead of raw numbers and asks only for some failure, so it
// holds even if a code moves to a different error.
TEST(MapPlayerError, NoFailureOfThePlayerIsAnsweredAsSuccess)
{
    // The list is kept by hand: a new failure constant is covered only once it is added here.
    for (Player::Code code : {Player::kAlreadyInLibrary, Player::kNotAvailable, Player::kNotFound, Player::kStoreVersion,
                              Player::kNotSupported, Player::kBadPlaylist, Player::kNoPermission,
                              Player::kFileOpenFailed, Player::kFileWriteFailed, Player::kFileBusy, Player::kBadFolder,
                              Player::kFailed, Player::kBadArgument, Player::kOutOfMemory})
        EXPECT_TRUE(Kx::Failed(MapPlayerError(code))) << std::hex << code;
}
