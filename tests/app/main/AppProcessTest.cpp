// The launcher as real processes, offscreen, each run in a scratch home of
// its own with the file log on: what the application did is read from its
// log.
#include "KxEngineProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>

namespace {

const std::string kLauncher = KX_LAUNCHER_PROGRAM;
const std::string kShutDown = KX_SHUTDOWN_PROGRAM;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AppProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path config = m_home.Root() / "config" / "Halvern";
        std::filesystem::create_directories(config);
        std::ofstream(config / "Tandrel.conf") << "[General]\nTandrelLogsEnabled=true\n";
    }

    // The application started an engine of this home's own through the
    // client library. An application ended by a signal never closes its
    // session, and the engine does not idle out while a session stays open,
    // so it is asked to shut down (as the exit after an update does) and
    // must leave; only if it does not is it ended by force.
    void TearDown() override
    {
        std::string lockPath;
        Kx::Platform::LockHolder engine;
        if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK
            || Kx::Platform::FindLockHolder(lockPath, &engine) != Kx::KX_OK)
            return;
        KxTest::Program tool;
        EXPECT_TRUE(tool.Start(kShutDown));
        EXPECT_TRUE(tool.WaitForExit());
        EXPECT_EQ(Kx::Platform::WaitForProcessEnd(engine.pid, static_cast<uint32_t>(KxTest::kEventDeadline.count())),
                  Kx::KX_OK)
            << "the engine (pid " << engine.pid << ") did not leave when told to shut down";
        KxTest::EndEngineLeftRunning();
    }

    std::filesystem::path logPath() const
    {
        return m_home.Root() / "run" / "kestrix" / "Tandrel_debug_log_1.1.280.2527.txt";
    }
    std::filesystem::path output(const char* name) const { return m_home.Root() / name; }

    ::testing::AssertionResult logShows(const std::string& text)
    {
        return KxTest::WaitUntil("the log to show \"" + text + "\"",
                                 [&] { return readFile(logPath()).find(text) != std::string::npos; });
    }
    // Lets the application run on a little, so a line that should not come
    // would have come.
    static void linger() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

    // Ends the first instance (it has no other way out offscreen).
    static void end(KxTest::Program& program)
    {
        ::kill(program.Pid(), SIGTERM);
        EXPECT_TRUE(program.WaitForExit());
    }

    KxTest::ScratchHome m_home;
};

} // namespace

// "updated" in any letter case shows the tray message about the new
// version. Offscreen there is no notification area, so "--noshow" (which
// keeps the window hidden where a tray can bring it back, as the GUI core's
// tests show) is not honoured: a hidden window could never be reached.
TEST_F(AppProcess, NoShowWithoutATrayStillShowsAndUpdatedShowsTheTrayMessage)
{
    KxTest::Program first;
    ASSERT_TRUE(first.StartWithOutput(kLauncher, {"--noshow", "UPDATED"}, output("out1"), output("err1")));
    ASSERT_TRUE(logShows("GuiCore::showTrayMessage New update installed -- Tandrel has been updated to version "
                         "1.1.280.2527"));
    ASSERT_TRUE(logShows("the desktop has no notification area"));
    ASSERT_TRUE(logShows("GuiCore::onNoInitialDevices"));
    EXPECT_TRUE(logShows("GuiCore::onUiVisibleStateEntered"));
    end(first);
}

// Without the exact "--noshow" the window opens; a second start hands its
// program path and arguments, joined by ";", to the first and ends with 0
// without starting anything of its own.
TEST_F(AppProcess, SecondStartForwardsItsArgumentsAndEnds)
{
    KxTest::Program first;
    ASSERT_TRUE(first.StartWithOutput(kLauncher, {"--NOSHOW"}, output("out1"), output("err1")));
    ASSERT_TRUE(logShows("GuiCore::onNoInitialDevices"));
    ASSERT_TRUE(logShows("GuiCore::onUiVisibleStateEntered"));
    EXPECT_EQ(readFile(logPath()).find("showTrayMessage"), std::string::npos);

    KxTest::Program second;
    ASSERT_TRUE(second.StartWithOutput(kLauncher, {"alpha", "beta gamma"}, output("out2"), output("err2")));
    int code = -1;
    ASSERT_TRUE(second.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_NE(readFile(output("err2")).find("Another instance detected"), std::string::npos)
        << readFile(output("err2"));
    ASSERT_TRUE(logShows("GuiCore::onMessageFromInstance " + kLauncher + ";alpha;beta gamma"));
    // The second start wrote nothing of a start-up of its own to the log.
    const std::string log = readFile(logPath());
    size_t starts = 0;
    for (size_t at = log.find("Debug: AppRunner::runApp \n"); at != std::string::npos;
         at = log.find("Debug: AppRunner::runApp \n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << log;
    end(first);
}
