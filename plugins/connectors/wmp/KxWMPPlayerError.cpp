/*
 * Looks the player's code up in a constant table, row by row, and the first matching row decides.
 * Several codes share one result, so a result cannot be turned back into its code.
 */
#include "KxWMPPlayerError.h"

#include <cstddef>

namespace Kx::WMP {

namespace {

struct Row {
    uint32_t code;
    Result result;
};

constexpr Row kRows[] = {
    {0xC00D0FBA, EKX_ALREADY_EXIST},
    {0xC00D0FBE, EKX_NOT_AVAILABLE},
    {0xC00D0FBF, EKX_NOT_FOUND},
    {0xC00D0FC0, EKX_NOT_SUPPORTED_VERSION},
    {0xC00D0FC1, EKX_NOT_SUPPORTED},
    {0xC00D0FC2, EKX_NOT_SUPPORTED},
    {0xC00D1072, EKX_NOT_SUPPORTED},
    {0xC00D0FC7, EKX_NOT_ALLOWED},
    {0xC00D0FC8, EKX_NOT_SUPPORTED_INTERFACE},
    {0xC00D0FC9, EKX_NO_PERMISSION},
    {0xC00D0FCE, EKX_NO_PERMISSION},
    {0xC00D0FCA, EKX_NOT_SUPPORTED_DEVICE},
    {0xC00D0FCB, EKX_FILE_OPENING_FAILED},
    {0xC00D0FCD, EKX_FILE_WRITING_FAILED},
    {0xC00D0FD8, EKX_FILE_WRITING_FAILED},
    {0xC00D0FCF, EKX_FILE_BUSY},
    {0xC00D0FD0, EKX_UNKNOWN_ERROR},
    {0xC00D0FD7, EKX_INVALID_FOLDER_NAME},
};

} // namespace

Result MapPlayerError(MediaPlayer::Code code)
{
    // The table's codes have the top bit set, so as signed values they are negative and get past
    // this test.
    if (code >= 0)
        return KX_OK;
    // The cast restores the unsigned form the table uses: -1072885830 becomes 0xC00D0FBA and gives
    // EKX_ALREADY_EXIST.
    for (const Row& row : kRows)
        if (row.code == static_cast<uint32_t>(code))
            return row.result;
    return EKX_FAILED;
}

} // namespace Kx::WMP
