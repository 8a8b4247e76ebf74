// The process's keep-awake: a test's own replaces the system's and gives
// it back; the system's gives a hold whether or not a system bus answers.

#include "KxKeepAwake.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Counting : public Kx::Shell::KeepAwake {
public:
    std::unique_ptr<Kx::Shell::KeepAwakeHold> Acquire(const std::string&) override
    {
        ++taken;
        return std::make_unique<Kx::Shell::KeepAwakeHold>();
    }
    int taken = 0;
};

} // namespace

TEST(KeepAwake, ReplacedAndGivenBack)
{
    const std::shared_ptr<Kx::Shell::KeepAwake> system = Kx::Shell::CurrentKeepAwake();
    ASSERT_TRUE(system);
    auto counting = std::make_shared<Counting>();
    Kx::Shell::SetKeepAwake(counting);
    EXPECT_EQ(Kx::Shell::CurrentKeepAwake(), counting);
    EXPECT_TRUE(Kx::Shell::CurrentKeepAwake()->Acquire("test"));
    EXPECT_EQ(counting->taken, 1);
    Kx::Shell::SetKeepAwake(nullptr);
    EXPECT_NE(Kx::Shell::CurrentKeepAwake(), counting);
}

TEST(KeepAwake, SystemHoldWithoutASystemBusDoesNothingAndDoesNotWait)
{
    // A bus address nobody listens at: the hold is made all the same.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-test-bus", 1);
    Kx::Shell::SetKeepAwake(nullptr);
    auto hold = Kx::Shell::CurrentKeepAwake()->Acquire("test");
    EXPECT_TRUE(hold);
    hold.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
