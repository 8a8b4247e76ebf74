#include "KxSystemVolumes.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

// Unmounts what a test mounted, also when an assertion ends the test early
// (before its folder is removed).
struct Mounted {
    std::string point;
    ~Mounted()
    {
        if (!point.empty())
            ::umount2(point.c_str(), MNT_DETACH);
    }
};

// The mounts of the table at `point`, by their type and read-only state.
std::vector<P::Volume> MountsAt(const std::string& table, const std::string& point)
{
    std::vector<P::Volume> found;
    for (P::Volume& v : P::ParseMountInfo(table))
        if (v.mountPoint == point)
            found.push_back(std::move(v));
    return found;
}

std::string Table(P::VolumeBackend& backend)
{
    std::string table;
    EXPECT_EQ(backend.ReadMountTable(&table), Kx::KX_OK);
    return table;
}

class MountTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* named = std::getenv(P::kMountInfoEnv))
            m_saved = named;
        ::unsetenv(P::kMountInfoEnv);
    }
    void TearDown() override
    {
        if (!m_saved.empty())
            ::setenv(P::kMountInfoEnv, m_saved.c_str(), 1);
    }

private:
    std::string m_saved;
};

// The system's table is kept between reads, so every change of the mounts
// made after it was read must still be seen: a new mount, a remount that
// makes it read-only, a bind mount that becomes the drive of the paths below
// it, an unmount. Needs the right to mount (root); skipped without it.
TEST_F(MountTable, SeesEveryMountChangeAfterItWasRead)
{
    KxTest::TempDir dir;
    const std::string point = (dir.Path() / "t").string();
    fs::create_directories(point);
    auto backend = std::make_shared<P::SystemVolumeBackend>();
    ASSERT_TRUE(MountsAt(Table(*backend), point).empty());
    ASSERT_TRUE(MountsAt(Table(*backend), point).empty()); // kept now

    Mounted tmpfs;
    if (::mount("kx-test", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    tmpfs.point = point;
    std::vector<P::Volume> seen = MountsAt(Table(*backend), point);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fsType, "tmpfs");
    EXPECT_FALSE(P::ReadOnly(seen[0]));

    ASSERT_EQ(::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
    seen = MountsAt(Table(*backend), point);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(P::ReadOnly(seen[0]));

    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    tmpfs.point.clear();
    EXPECT_TRUE(MountsAt(Table(*backend), point).empty());

    // Through the drive look-ups: a folder of a drive bind-mounted below
    // the test's folder becomes the drive of what lies below it.
    const std::string source = (dir.Path() / "source").string();
    fs::create_directories(source);
    P::Volume before;
    ASSERT_EQ(P::VolumeOf(source, &before), Kx::KX_OK);
    if (before.fsType == "tmpfs")
        return; // the test's folder is on no drive: a bind mount of it would be none either
    struct Restore {
        std::shared_ptr<P::VolumeBackend> previous;
        ~Restore() { P::SetVolumeBackend(previous); }
    } restore{P::SetVolumeBackend(backend)};
    P::Volume of;
    ASSERT_EQ(P::VolumeOf(point + "/a", &of), Kx::KX_OK);
    EXPECT_EQ(of.mountPoint, before.mountPoint);
    Mounted bind;
    ASSERT_EQ(::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    bind.point = point;
    ASSERT_EQ(P::VolumeOf(point + "/a", &of), Kx::KX_OK);
    EXPECT_EQ(of.mountPoint, point);
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    bind.point.clear();
    ASSERT_EQ(P::VolumeOf(point + "/a", &of), Kx::KX_OK);
    EXPECT_EQ(of.mountPoint, before.mountPoint);
}

// A table that is a plain file gives no change marks: it is read by its
// name on every call, so a file written again or replaced is seen at once.
TEST_F(MountTable, PlainFileIsReadEveryTime)
{
    KxTest::TempDir dir;
    const std::string path = (dir.Path() / "mountinfo").string();
    const auto write = [&](const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::trunc) << text;
    };
    const std::string first = "1 0 254:0 / / rw - ext4 /dev/vda rw\n";
    const std::string second = first + "2 1 8:17 / /mnt/stick rw - vfat /dev/sdb1 rw\n";
    write(path, first);

    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named by the environment" : "a table of its own");
        std::unique_ptr<P::KernelMountTable> own;
        std::shared_ptr<P::SystemVolumeBackend> system;
        if (named) {
            ::setenv(P::kMountInfoEnv, path.c_str(), 1);
            system = std::make_shared<P::SystemVolumeBackend>();
        } else {
            own = std::make_unique<P::KernelMountTable>(path);
        }
        const auto read = [&] {
            std::string text;
            EXPECT_EQ(own ? own->Read(&text) : system->ReadMountTable(&text), Kx::KX_OK);
            return text;
        };
        write(path, first);
        EXPECT_EQ(read(), first);
        write(path, second); // the same file written again
        EXPECT_EQ(read(), second);
        write(path + ".new", first); // another file put in its place
        fs::rename(path + ".new", path);
        EXPECT_EQ(read(), first);
        fs::remove(path);
        std::string gone;
        EXPECT_NE(own ? own->Read(&gone) : system->ReadMountTable(&gone), Kx::KX_OK);
        write(path, second);
        EXPECT_EQ(read(), second);
        ::unsetenv(P::kMountInfoEnv);
    }
}

// Readers on several threads share one kept table while another thread
// mounts and unmounts: a read that starts after a mount or an unmount has
// returned sees it, whichever thread's poll took the kernel's mark.
TEST_F(MountTable, ReadersOnManyThreadsSeeEachChangeMadeBeforeTheirRead)
{
    KxTest::TempDir dir;
    const std::string point = (dir.Path() / "t").string();
    fs::create_directories(point);
    auto backend = std::make_shared<P::SystemVolumeBackend>();
    ASSERT_TRUE(MountsAt(Table(*backend), point).empty());
    Mounted tmpfs;
    if (::mount("kx-test", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    tmpfs.point = point;
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    tmpfs.point.clear();

    // Round r is mounted when r is odd. The phase is 2r once round r's
    // change has returned, and odd while a change is under way.
    std::atomic<int> phase{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const int before = phase.load();
                std::string table;
                if (backend->ReadMountTable(&table) != Kx::KX_OK) {
                    ++wrong;
                    continue;
                }
                const int after = phase.load();
                const bool mounted = !MountsAt(table, point).empty();
                // Only a read wholly between two changes has one right answer.
                if (before == after && before % 2 == 0 && mounted != (before / 2 % 2 == 1))
                    ++wrong;
            }
        });
    for (int r = 1; r <= 200; ++r) {
        phase = 2 * r - 1;
        if (r % 2 == 1) {
            ASSERT_EQ(::mount("kx-test", point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
            tmpfs.point = point;
        } else {
            ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
            tmpfs.point.clear();
        }
        phase = 2 * r;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
