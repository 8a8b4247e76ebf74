#pragma once
// A small file system of the test's own (a tmpfs mounted on a fresh
// folder), for what a full disk does to a write. Only a process allowed to
// mount (root) gets one; elsewhere Mounted() is false and the test skips.
// The mount goes with the object.

#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace KxTest {

class SmallDisk {
public:
    explicit SmallDisk(uint64_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_dir.String().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted && ::umount2(m_dir.String().c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << m_dir.Path();
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::filesystem::path& Path() const { return m_dir.Path(); }

    // The bytes still free for files.
    uint64_t Free() const
    {
        struct statvfs st {};
        if (::statvfs(m_dir.String().c_str(), &st) != 0)
            return 0;
        return uint64_t(st.f_bavail) * st.f_frsize;
    }

    // Fills the disk with a file of its own until at most `free` bytes
    // (whole pages) are left for others; false when that cannot be done.
    bool LeaveFree(uint64_t free)
    {
        const auto path = Path() / ".filler";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        off_t size = ::lseek(fd, 0, SEEK_END);
        const off_t give = off_t(free / 4096 * 4096);
        const bool cut = full && size >= give && ::ftruncate(fd, size - give) == 0;
        ::close(fd);
        return cut && Free() <= free;
    }

private:
    TempDir m_dir;
    bool m_mounted = false;
};

} // namespace KxTest
