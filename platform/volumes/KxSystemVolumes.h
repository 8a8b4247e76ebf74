#pragma once
// The system's volume back end (KxVolumes.h):
//
//   mount table  /proc/self/mountinfo, or the file named by $KX_VOLUMES_MOUNTINFO;
//                the kernel's is read again only when the kernel reports a
//                change of this process's mounts since the last read (see
//                KernelMountTable), a named file on every call
//   devices      /sys/dev/block/<major>:<minor> (a btrfs mount's anonymous number is
//                replaced by that of its /dev source), the disk's "removable"
//                flag and the device's "size"
//   properties   the device manager's database, /run/udev/data/b<major>:<minor>
//   label, UUID  ID_FS_LABEL_ENC / ID_FS_LABEL and ID_FS_UUID there, else the
//                /dev/disk/by-label and /dev/disk/by-uuid links to the device
//   sizes        statvfs
//   eject        udisks2 on the system bus (unmount the file system, then eject
//                its drive), each call waiting at most the bus time-out; when
//                udisks2 cannot be reached, the CDROMEJECT request on the disk
//
// Nothing here starts a program.

#include "KxVolumes.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Kx::Platform {

// Environment variable naming a mount table to read in place of the
// kernel's (tests).
inline constexpr const char* kMountInfoEnv = "KX_VOLUMES_MOUNTINFO";

// Largest mount table read: a machine with tens of thousands of mounts
// stays well below it.
inline constexpr size_t kMaxMountTableSize = 16u << 20;

// The properties of one device in the device manager's database: its "E:"
// lines, KEY=VALUE. Other lines, and lines without '=', are passed over.
std::map<std::string, std::string> ParseUdevProperties(std::string_view text);

// A name as the device manager writes labels into ID_FS_LABEL_ENC and the
// /dev/disk/by-label link names: "\xNN" is the byte NN. A backslash not
// followed by 'x' and two hex digits stays as it is.
std::string DecodeUdevName(std::string_view text);

// The kernel's mount table of this process, read once and kept until the
// kernel reports a mount, unmount or remount in the process's mount
// namespace. The kernel marks an open mount table with a priority event
// (POLLPRI) whenever the namespace's mounts change after that open file was
// opened or last polled; the poll takes the mark away, so the poll and the
// read after it are one step under a lock, and a change during the read
// leaves a mark for the next call. A poll that fails reads the table again;
// a path that is not the kernel's table (no marks) is read on every call.
class KernelMountTable {
public:
    explicit KernelMountTable(std::string path = "/proc/self/mountinfo");
    ~KernelMountTable();
    KernelMountTable(const KernelMountTable&) = delete;
    KernelMountTable& operator=(const KernelMountTable&) = delete;

    // The table as it is now.
    Result Read(std::string* out);

private:
    Result ReadOpen(std::string* out);

    const std::string m_path;
    std::mutex m_lock;
    int m_fd = -1;           // guarded by m_lock; open while the table is kept
    bool m_plainFile = false; // the path is no kernel table: read by name every time
    bool m_kept = false;     // m_text is the table as of the last mark
    std::string m_text;
};

class SystemVolumeBackend : public VolumeBackend {
public:
    struct Options {
        // Put before /sys, /dev and /run/udev ("" for the real ones), so
        // that tests can lay out a device tree of their own.
        std::string deviceRoot;
        // The bus udisks2 is asked on; "" for the system bus.
        std::string busAddress;
        // Longest wait for each udisks2 call.
        int busTimeoutMs = 5000;
    };

    SystemVolumeBackend();
    explicit SystemVolumeBackend(Options options);

    Result ReadMountTable(std::string* out) override;
    bool IsFolder(const std::string& path) override;
    Result FindBlockDevice(const Volume& volume, BlockDevice* out) override;
    Result FileSystemSpace(const std::string& path, VolumeSpace* out) override;
    Result EjectMedium(const Volume& volume, const BlockDevice& device) override;

private:
    Options m_options;
    std::shared_ptr<KernelMountTable> m_mounts;
};

} // namespace Kx::Platform
