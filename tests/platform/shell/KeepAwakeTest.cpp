// The process's keep-awake: a test's own replaces the system's and gives
// it back; the system's gives a hold whether or not a system bus answers.

#include "KxKeepAwake.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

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

TEST(KeepAwake, SystemBusThatNeverAnswersDoesNotHoldTheCaller)
{
    // Run in a child that leaves without running the static destructors: the
    // bus library's connection thread, still stuck on the silent bus, may
    // otherwise wake while the process tears down what it uses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            [] {
                // A system bus that takes the connection and never says a word.
                const char* base = std::getenv("TMPDIR");
                std::string pattern = std::string(base && *base ? base : "/tmp") + "/kx-keepawake-XXXXXX";
                ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
                const std::string path = pattern + "/bus";
                const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_GE(silent, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof address.sun_path);
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ASSERT_EQ(::listen(silent, 8), 0);
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
                Kx::Shell::SetKeepAwake(nullptr);

                // Twice: a second hold does not wait on the first one's stuck bus.
                for (int i = 0; i < 2; ++i) {
                    auto got = std::make_shared<std::promise<bool>>();
                    std::future<bool> answered = got->get_future();
                    std::thread([got] {
                        got->set_value(static_cast<bool>(Kx::Shell::CurrentKeepAwake()->Acquire("test")));
                    }).detach();
                    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hold " << i;
                    EXPECT_TRUE(answered.get());
                }
                ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
                ::close(silent);
                ::unlink(path.c_str());
                ::rmdir(pattern.c_str());
            }();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
