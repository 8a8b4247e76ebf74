#include "KxSystemVolumes.h"

#include "KxFolders.h"
#include "KxTextParts.h"
#include "KxUdisks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Kx::Platform {

namespace {

// The device manager's record of one device is a few kilobytes.
constexpr size_t kMaxUdevRecord = 64 * 1024;
// A /sys attribute is at most one page.
constexpr size_t kMaxAttribute = 4096;
// Links looked at in one /dev/disk/by-* folder.
constexpr int kMaxLinks = 10000;

std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A kernel device name that is safe to put after "/dev/".
bool IsDeviceName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
           && name.find('\0') == std::string_view::npos;
}

// The canonical path of `path`, "" when it does not resolve.
std::string Resolved(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// One /sys attribute without its line break; "" when it cannot be read.
std::string Attribute(const std::string& path)
{
    std::string text;
    if (ReadSmallFile(path, kMaxAttribute, &text) != Kx::KX_OK)
        return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The name of the link in `folder` that points at the device `name`
// ("../../sdb1"), decoded; "" when there is none.
std::string LinkNameFor(const std::string& folder, std::string_view name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return {};
    std::string found;
    int looked = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++looked > kMaxLinks)
            break;
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            continue;
        if (BaseName(std::string_view(target, static_cast<size_t>(n))) == name) {
            found = DecodeUdevName(entryName);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string DeviceNumber(uint32_t major, uint32_t minor)
{
    return std::to_string(major) + ":" + std::to_string(minor);
}

Result EjectWithIoctl(const std::string& devicePath)
{
    const int fd = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Kx::EKX_FAILED;
    struct stat st {};
    int ejected = -1;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        // A drive whose door has no lock refuses the unlock; the eject
        // itself tells whether the medium came out.
        (void)::ioctl(fd, CDROM_LOCKDOOR, 0);
        ejected = ::ioctl(fd, CDROMEJECT, 0);
    }
    ::close(fd);
    return ejected == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}

} // namespace

std::map<std::string, std::string> ParseUdevProperties(std::string_view text)
{
    std::map<std::string, std::string> out;
    ForEachPart(text, '\n', [&](std::string_view line) {
        if (line.size() < 3 || line[0] != 'E' || line[1] != ':')
            return;
        const size_t equals = line.find('=', 2);
        if (equals != std::string_view::npos && equals != 2)
            out.insert_or_assign(std::string(line.substr(2, equals - 2)), std::string(line.substr(equals + 1)));
    });
    return out;
}

std::string DecodeUdevName(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
            && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
            const char byte = static_cast<char>((HexDigit(text[i + 2]) << 4) | HexDigit(text[i + 3]));
            if (byte != '\0') {
                out.push_back(byte);
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

KernelMountTable::KernelMountTable(std::string path)
    : m_path(std::move(path))
{
}

KernelMountTable::~KernelMountTable()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result KernelMountTable::Read(std::string* out)
{
    std::lock_guard lock(m_lock);
    if (m_fd < 0 && !m_plainFile) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return ReadSmallFile(m_path, kMaxMountTableSize, out);
        // Only the kernel's table gives change marks. It is opened before
        // its first read, so a change between the two is marked too.
        struct statfs fs {};
        if (::fstatfs(m_fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
            ::close(m_fd);
            m_fd = -1;
            m_plainFile = true;
        }
        m_kept = false;
    }
    // A plain file is opened by its name each time: it may have been
    // replaced by another since.
    if (m_plainFile)
        return ReadSmallFile(m_path, kMaxMountTableSize, out);
    if (m_kept) {
        pollfd watch{m_fd, POLLPRI, 0};
        int n = 0;
        do
            n = ::poll(&watch, 1, 0);
        while (n < 0 && errno == EINTR);
        // No event at all: nothing changed since the table was read. Any
        // other answer (a mark, an error) reads it again.
        if (n == 0) {
            *out = m_text;
            return Kx::KX_OK;
        }
    }
    m_kept = false;
    const Result r = ReadOpen(out);
    if (r != Kx::KX_OK) {
        // A descriptor that failed is not trusted again: the next call
        // opens the table afresh.
        ::close(m_fd);
        m_fd = -1;
        return r;
    }
    m_text = *out;
    m_kept = true;
    return Kx::KX_OK;
}

// The whole table from its start, through the kept descriptor.
Result KernelMountTable::ReadOpen(std::string* out)
{
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Kx::EKX_FILE_OPENING_FAILED;
        if (n == 0)
            break;
        if (text.size() + static_cast<size_t>(n) > kMaxMountTableSize)
            return Kx::EKX_FILE_OPENING_FAILED;
        text.append(buffer, static_cast<size_t>(n));
    }
    *out = std::move(text);
    return Kx::KX_OK;
}

SystemVolumeBackend::SystemVolumeBackend()
    : m_mounts(std::make_shared<KernelMountTable>())
{
}

SystemVolumeBackend::SystemVolumeBackend(Options options)
    : m_options(std::move(options)),
      m_mounts(std::make_shared<KernelMountTable>())
{
}

Result SystemVolumeBackend::ReadMountTable(std::string* out)
{
    return Guard([&]() -> Result {
        // A table named for a test is read every time: it is a plain file,
        // which says nothing of its changes.
        const char* overridden = std::getenv(kMountInfoEnv);
        if (overridden != nullptr && overridden[0] == '/')
            return ReadSmallFile(overridden, kMaxMountTableSize, out);
        return m_mounts->Read(out);
    });
}

bool SystemVolumeBackend::IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result SystemVolumeBackend::FindBlockDevice(const Volume& volume, BlockDevice* out)
{
    return Guard([&]() -> Result {
        const std::string& root = m_options.deviceRoot;
        const std::string sysBlock = root + "/sys/dev/block/";
        uint32_t major = volume.major;
        uint32_t minor = volume.minor;
        std::string device = major != 0 ? Resolved(sysBlock + DeviceNumber(major, minor)) : std::string();
        if (device.empty() && volume.source.compare(0, 5, "/dev/") == 0) {
            // btrfs and the like show an anonymous number: the device node
            // named as the source has the real one.
            struct stat st {};
            if (::stat((root + volume.source).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
                major = ::major(st.st_rdev);
                minor = ::minor(st.st_rdev);
                device = Resolved(sysBlock + DeviceNumber(major, minor));
            }
        }
        const std::string_view name = BaseName(device);
        if (device.empty() || !IsDeviceName(name))
            return Kx::EKX_NOT_FOUND;

        BlockDevice found;
        found.name = name;
        // A partition sits in the folder of its disk.
        const bool partition = ::access((device + "/partition").c_str(), F_OK) == 0;
        const std::string disk = partition ? device.substr(0, device.size() - name.size() - 1) : device;
        found.disk = BaseName(disk);
        if (!IsDeviceName(found.disk))
            return Kx::EKX_NOT_FOUND;
        found.removable = Attribute(disk + "/removable") == "1";
        found.hasMedium = Attribute(device + "/size") != "0";

        std::string record;
        if (ReadSmallFile(root + "/run/udev/data/b" + DeviceNumber(major, minor), kMaxUdevRecord, &record) == Kx::KX_OK)
            found.properties = ParseUdevProperties(record);
        const auto property = [&](const char* key) {
            const auto it = found.properties.find(key);
            return it == found.properties.end() ? std::string() : it->second;
        };
        found.label = DecodeUdevName(property("ID_FS_LABEL_ENC"));
        if (found.label.empty())
            found.label = property("ID_FS_LABEL");
        if (found.label.empty())
            found.label = LinkNameFor(root + "/dev/disk/by-label", found.name);
        found.uuid = property("ID_FS_UUID");
        if (found.uuid.empty())
            found.uuid = LinkNameFor(root + "/dev/disk/by-uuid", found.name);
        *out = std::move(found);
        return Kx::KX_OK;
    });
}

Result SystemVolumeBackend::FileSystemSpace(const std::string& path, VolumeSpace* out)
{
    return Guard([&]() -> Result {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Kx::EKX_FILE_NOT_FOUND : Kx::EKX_FAILED;
        VolumeSpace space;
        // A file system in user space may report anything: sizes that do
        // not fit 64 bits are no sizes.
        if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_blocks), static_cast<uint64_t>(st.f_frsize), &space.total)
            || __builtin_mul_overflow(static_cast<uint64_t>(st.f_bfree), static_cast<uint64_t>(st.f_frsize), &space.free))
            return Kx::EKX_FAILED;
        *out = space;
        return Kx::KX_OK;
    });
}

Result SystemVolumeBackend::EjectMedium(const Volume&, const BlockDevice& device)
{
    return Guard([&]() -> Result {
        if (!IsDeviceName(device.name) || !IsDeviceName(device.disk))
            return Kx::EKX_FAILED;
        switch (EjectThroughUdisks(device.name, m_options.busAddress, m_options.busTimeoutMs)) {
        case UdisksOutcome::Ejected:
            return Kx::KX_OK;
        case UdisksOutcome::Refused:
            return Kx::EKX_FAILED;
        case UdisksOutcome::Unavailable:
            break;
        }
        return EjectWithIoctl(m_options.deviceRoot + "/dev/" + device.disk);
    });
}

} // namespace Kx::Platform
