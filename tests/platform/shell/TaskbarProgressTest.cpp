// The taskbar button progress: Linux desktops offer none, so callers get no
// object and make no taskbar calls.
#include "TaskbarProgress.h"

#include <gtest/gtest.h>

TEST(TaskbarProgress, NoLinuxDesktopOffersOne)
{
    for (std::uintptr_t window : {std::uintptr_t{0}, std::uintptr_t{0x2a00007}})
        EXPECT_EQ(Kx::Shell::TaskbarProgress::forWindow(window), nullptr);
}
