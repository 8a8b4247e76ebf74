#pragma once
// The system's volume back end (KxVolumes.h):
//
//   mount table  /proc/self/mountinfo, or the file named by $KX_VOLUMES_MOUNTINFO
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
};

} // namespace Kx::Platform
