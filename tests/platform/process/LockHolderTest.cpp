// Who holds the instance lock is answered only when the kernel's lock holder
// and the file agree, and only for a regular file; the exclusive file lock's
// wait ends after its time-out.
#include "KxEndsWithin.h"
#include "KxInstanceLock.h"
#include "KxProcess.h"
#include "KxTestTempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Kx::Platform;
using namespace std::chrono_literals;

namespace {

// Fixture whose children hold locks or stand by as other processes while the test asks about the
// lock file. TearDown runs before the members are destroyed, so the children are ended while m_tmp
// still exists.
class LockHolder : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (uint32_t pid : m_children) {
            // A child may already be gone, since an idle one sleeps 60 s at most, so not-found is
            // as good as ended here.
            const Kx::Result ended = P::EndProcess(pid);
            EXPECT_TRUE(Kx::Succeeded(ended) || ended == Kx::EKX_NOT_FOUND);
            EXPECT_NE(P::WaitForProcessEnd(pid, 5000), Kx::EKX_FAILED_TIMEOUT);
        }
    }
    // The child inherits mode and path through this process's environment, so each call overwrites
    // what the last one set. Returns 0 when the start failed.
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
    template <class F>
    static bool WaitUntil(F condition)
    {
        // Up to 1000 tries with 10 ms between them, so it gives up after about 10 s plus the time
        // the condition itself takes.
        for (int i = 0; i < 1000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    KxTest::TempDir m_tmp;
    // Built from m_tmp, so it has to stay declared after it.
    const fs::path m_root = m_tmp.Path();
    std::vector<uint32_t> m_children;
};

} // namespace

TEST_F(LockHolder, FileNamingAnotherLiveCopyOfTheProgramIsRefused)
{
    const std::string path = (m_root / "Engine.lock").string();
    const uint32_t holderPid = StartChild("lock", path);
    const uint32_t bystander = StartChild("idle");
    P::LockHolder holder;
    ASSERT_TRUE(WaitUntil([&] { return P::FindLockHolder(path, &holder) == Kx::KX_OK; }));
    ASSERT_EQ(holder.pid, holderPid);
    std::string program;
    // Until its exec the bystander does not yet run the child program; the forged file below needs
    // both processes on the same one.
    ASSERT_TRUE(WaitUntil([&] { return P::ProcessProgram(bystander, &program) == Kx::KX_OK && program == holder.program; }));

    // Pid and program both name a running copy of the program, but not the
    // one the kernel sees holding the lock: ending it would end a bystander.
    { std::ofstream(path, std::ios::trunc) << bystander << "\n" << holder.program << "\n"; }
    // A fresh object, because holder still carries the pid from the first lookup.
    P::LockHolder named;
    EXPECT_EQ(P::FindLockHolder(path, &named), Kx::EKX_FAILED);
    EXPECT_EQ(named.pid, 0u);
}

TEST_F(LockHolder, OnlyARegularFileCounts)
{
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"fifo", S_IFIFO | 0600}, {"device", S_IFCHR | 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (m_root / c.name).string();
        if (::mknod(path.c_str(), c.mode, S_ISCHR(c.mode) ? ::makedev(1, 3) : 0) != 0) {
            // Making a device node needs a privilege, so that case may be skipped; a FIFO that
            // fails is a real failure.
            ASSERT_FALSE(S_ISFIFO(c.mode)) << "a FIFO can always be made";
            continue; // no right to make a device here
        }
        // A FIFO nobody writes to would hold an opening reader forever.
        auto result = std::make_shared<Kx::Result>(Kx::KX_OK);
        // Path and result are captured by value, so a lookup still running after 10 s uses nothing
        // from this stack frame.
        const auto took = KxTest::EndsWithin(10s, [result, path] {
            P::LockHolder holder;
            *result = P::FindLockHolder(path, &holder);
        });
        ASSERT_TRUE(took.has_value()) << "looking for the holder did not end";
        EXPECT_EQ(*result, Kx::EKX_FAILED);
        P::InstanceLock lock;
        EXPECT_EQ(lock.Acquire(path), Kx::EKX_FAILED);
        int fd = -1;
        EXPECT_EQ(P::LockFileExclusive(path, 0, &fd), Kx::EKX_FAILED);
        EXPECT_EQ(fd, -1);
    }
}

TEST_F(LockHolder, ExclusiveLockWaitEndsAfterItsTimeOut)
{
    const std::string path = (m_root / "start.lock").string();
    int first = -1;
    ASSERT_EQ(P::LockFileExclusive(path, 0, &first), Kx::KX_OK);
    constexpr uint32_t kTimeoutMs = 200;
    auto result = std::make_shared<Kx::Result>(Kx::KX_OK);
    // The limit is 200 ms + 5 s = 5200 ms. The second lock comes from this same process, so it
    // must conflict per opened file, not per process.
    const auto took = KxTest::EndsWithin(std::chrono::milliseconds(kTimeoutMs) + 5s, [result, path] {
        int second = -1;
        *result = P::LockFileExclusive(path, kTimeoutMs, &second).Code();
        if (second >= 0)
            ::close(second);
    });
    ASSERT_TRUE(took.has_value()) << "the wait did not end within its time-out and the margin";
    EXPECT_EQ(*result, Kx::EKX_FAILED_TIMEOUT);
    // Giving up before the 200 ms are over would be wrong too.
    EXPECT_GE(took->count(), kTimeoutMs);
    ::close(first);
}
