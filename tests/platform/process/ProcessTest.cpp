#include "KxInstanceLock.h"
#include "KxProcess.h"
#include "KxTestProgram.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

// Waiting for a process's end and for a file lock answer the wait's own type,
// which Kx::IgnoreResult refuses: a wait that ran out is never taken for done.
static_assert(std::is_same_v<decltype(P::WaitForProcessEnd(0, 0)), Kx::WaitResult>);
static_assert(std::is_same_v<decltype(P::LockFileExclusive({}, 0, nullptr)), Kx::WaitResult>);

class Process : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_root.empty()); }
    void TearDown() override
    {
        // Children a test left running; those that ended are not found, nor
        // is another program that took over an ended child's id.
        const std::string program = fs::canonical(KX_TEST_CHILD).string();
        for (uint32_t pid : m_children) {
            if (P::EndProcess(pid, program) == Kx::KX_OK) {
                EXPECT_EQ(P::WaitForProcessEnd(pid, kDeadlineMs), Kx::KX_OK) << "child " << pid << " did not end";
            }
        }
    }

    uint32_t StartChild(const char* mode, const std::string& out = {})
    {
        ::setenv("KX_TEST_CHILD_MODE", mode, 1);
        ::setenv("KX_TEST_CHILD_OUT", out.c_str(), 1);
        uint32_t pid = 0;
        EXPECT_EQ(P::StartProcess(KX_TEST_CHILD, &pid), Kx::KX_OK);
        if (pid != 0)
            m_children.push_back(pid);
        return pid;
    }

    static constexpr uint32_t kDeadlineMs = static_cast<uint32_t>(KxTest::kEventDeadline.count());

    // The children get a runtime folder and home of this test's own.
    KxTest::ScratchHome m_home;
    const fs::path& m_root = m_home.Root();
    std::vector<uint32_t> m_children;
};

} // namespace

TEST_F(Process, ListingFindsOwnChildByProgramName)
{
    const uint32_t pid = StartChild("idle");
    ASSERT_NE(pid, 0u);
    // Until the child has run exec its program is still this test's.
    ASSERT_TRUE(KxTest::WaitUntil("the child listed under its program", [&] {
        std::vector<P::ProcessInfo> list;
        EXPECT_EQ(P::ListProcesses(&list), Kx::KX_OK);
        for (const auto& p : list) {
            if (p.pid == pid && p.name == "KxTestChild") {
                EXPECT_EQ(p.program, fs::canonical(KX_TEST_CHILD).string());
                return true;
            }
        }
        return false;
    }));

    std::vector<P::ProcessInfo> list;
    ASSERT_EQ(P::ListProcesses(&list), Kx::KX_OK);
    bool self = false;
    for (const auto& p : list) {
        self = self || p.pid == static_cast<uint32_t>(::getpid());
        // Only this user's processes: pid 1 belongs to root here.
        if (::geteuid() != 0) {
            EXPECT_NE(p.pid, 1u);
        }
    }
    EXPECT_TRUE(self);
}

TEST_F(Process, EndingChecksTheProgramAndEnds)
{
    const uint32_t pid = StartChild("idle");
    std::string program;
    ASSERT_TRUE(KxTest::WaitUntil("the child to run its program", [&] {
        return P::ProcessProgram(pid, &program) == Kx::KX_OK && program.ends_with("KxTestChild");
    }));
    EXPECT_EQ(P::EndProcess(pid, "/usr/bin/other"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(P::WaitForProcessEnd(pid, 50), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(P::EndProcess(pid, program), Kx::KX_OK);
    EXPECT_EQ(P::WaitForProcessEnd(pid, kDeadlineMs), Kx::KX_OK);
    EXPECT_EQ(P::ProcessProgram(pid, &program), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(P::EndProcess(pid), Kx::EKX_NOT_FOUND);
}

TEST_F(Process, EndingRefusesMissingAndSpecialIds)
{
    // 0 would be the process group, all-ones -1: every process of the user.
    for (uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFF0u})
        EXPECT_EQ(P::EndProcess(pid), Kx::EKX_NOT_FOUND) << pid;
    if (::geteuid() != 0) {
        EXPECT_EQ(P::EndProcess(1), Kx::EKX_NOT_FOUND);
    }
}

TEST_F(Process, StartNeedsAnAbsolutePathAndPassesNoDescriptors)
{
    uint32_t pid = 0;
    EXPECT_EQ(P::StartProcess("", &pid), Kx::EKX_UNKNOWN_ERROR);
    EXPECT_EQ(P::StartProcess("KxTestChild", &pid), Kx::EKX_UNKNOWN_ERROR);
    EXPECT_EQ(P::StartProcess("/nonexistent/program", &pid), Kx::EKX_UNKNOWN_ERROR);

    // A descriptor this process holds open without close-on-exec.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const std::string out = (m_root / "fds").string();
    pid = StartChild("fds", out);
    ASSERT_EQ(P::WaitForProcessEnd(pid, kDeadlineMs), Kx::KX_OK);
    std::ifstream in(out);
    std::string fds((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(fds, "0 1 2 ");
    ::close(leaky);
}

TEST_F(Process, InstanceLockNamesItsHolder)
{
    const std::string path = (m_root / "Engine.lock").string();
    P::LockHolder holder;
    EXPECT_EQ(P::FindLockHolder(path, &holder), Kx::EKX_NOT_FOUND);

    const uint32_t pid = StartChild("lock", path);
    ASSERT_TRUE(KxTest::WaitUntil("the child to hold the lock", [&] { return P::FindLockHolder(path, &holder) == Kx::KX_OK; }));
    EXPECT_EQ(holder.pid, pid);
    EXPECT_EQ(holder.program, fs::canonical(KX_TEST_CHILD).string());

    P::InstanceLock second;
    EXPECT_EQ(second.Acquire(path), Kx::EKX_ALREADY_EXIST);

    // Once the holder is gone the file no longer counts and can be taken.
    ASSERT_EQ(P::EndProcess(pid), Kx::KX_OK);
    ASSERT_EQ(P::WaitForProcessEnd(pid, kDeadlineMs), Kx::KX_OK);
    EXPECT_EQ(P::FindLockHolder(path, &holder), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(second.Acquire(path), Kx::KX_OK);
}

TEST_F(Process, InstanceLockFileThatLiesIsNotTrusted)
{
    const std::string path = (m_root / "Engine.lock").string();
    const uint32_t pid = StartChild("lock", path);
    P::LockHolder holder;
    ASSERT_TRUE(KxTest::WaitUntil("the child to hold the lock", [&] { return P::FindLockHolder(path, &holder) == Kx::KX_OK; }));

    // The file now names another process than the one holding the lock.
    const std::string forged[] = {
        "1\n" + holder.program + "\n",
        std::to_string(pid) + "\n/usr/bin/other\n",
        std::to_string(pid) + "\n",
        "",
    };
    for (const std::string& content : forged) {
        { std::ofstream(path, std::ios::trunc) << content; }
        EXPECT_EQ(P::FindLockHolder(path, &holder), Kx::EKX_FAILED) << content;
    }

    // A link in place of the file is not followed.
    const std::string link = (m_root / "link.lock").string();
    fs::create_symlink(path, link);
    EXPECT_EQ(P::FindLockHolder(link, &holder), Kx::EKX_FAILED);
    P::InstanceLock other;
    EXPECT_EQ(other.Acquire(link), Kx::EKX_FAILED);
}

TEST_F(Process, ExclusiveFileLockWaitsAndTimesOut)
{
    const std::string path = (m_root / "start.lock").string();
    int first = -1;
    int second = -1;
    ASSERT_EQ(P::LockFileExclusive(path, 0, &first), Kx::KX_OK);
    EXPECT_EQ(P::LockFileExclusive(path, 100, &second), Kx::EKX_FAILED_TIMEOUT);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(first);
    });
    EXPECT_EQ(P::LockFileExclusive(path, kDeadlineMs, &second), Kx::KX_OK);
    release.join();
    ::close(second);
}
