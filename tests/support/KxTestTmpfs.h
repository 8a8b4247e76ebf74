#pragma once
// A tmpfs mounted at a folder for a test's length: a disk or a share that
// can be unplugged (unmounted, leaving its bare mount point) and plugged in
// again, empty. Mounting needs the right to (the tests run as root); a test
// that cannot mount skips.

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/mount.h>

namespace KxTest {

class TmpfsMount {
public:
    explicit TmpfsMount(std::filesystem::path at) : m_at(std::move(at)) {}
    ~TmpfsMount() { Unplug(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Mounts a new, empty tmpfs at the folder (made when missing); the
    // mount's errno, 0 on success.
    int Plug()
    {
        if (m_mounted)
            return 0;
        std::error_code ec;
        std::filesystem::create_directories(m_at, ec);
        if (::mount("kxtest", m_at.c_str(), "tmpfs", 0, "size=32m,mode=0700") != 0)
            return errno;
        m_mounted = true;
        return 0;
    }
    // Unmounts it: what was on it is gone, the bare mount point stays.
    void Unplug()
    {
        if (m_mounted && ::umount2(m_at.c_str(), MNT_DETACH) == 0)
            m_mounted = false;
    }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
};

// Copies `from` to `to` with its modification time: the same file back.
inline void CopyAsItIs(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}

} // namespace KxTest
