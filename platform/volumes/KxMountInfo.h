#pragma once
// Reader of the kernel's mount table in the form of /proc/self/mountinfo,
// one mount per line:
//
//   36 35 98:0 /mnt1 /mnt/my\040disk rw,noatime master:1 - ext3 /dev/sdb1 rw,errors=continue
//   (1)(2) (3)   (4)      (5)          (6)        (7)   (8) (9)    (10)       (11)
//
// mount id, parent id, device number, root of the mount within its file
// system, mount point, mount options, optional fields ended by "-", file
// system type, mount source and the file system's own options. The kernel
// writes a space, tab, line break or backslash in a field as a backslash and
// three octal digits (\040, \011, \012, \134).
//
// The text is outside input: a line that does not have this form, holds a
// bad escape, a NUL or a field longer than kMaxMountField, or whose mount
// point is not an absolute path, is skipped; the lines around it still count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform {

// Longest field (after decoding) a line may have: the length of a path.
inline constexpr size_t kMaxMountField = 4096;

// One mounted file system.
struct Volume {
    std::string mountPoint;   // absolute path where it is mounted, as the kernel wrote it
    std::string root;         // the folder of the file system shown there ("/" but for bind mounts)
    std::string source;       // "/dev/sdb1", "//server/share", "server:/export", "overlay"
    std::string fsType;       // "ext4", "vfat", "iso9660", "nfs4", "fuse.sshfs"
    std::string options;      // the mount's own options ("rw,nosuid,relatime")
    std::string superOptions; // the file system's options
    uint32_t major = 0;       // device number as the kernel gives it (anonymous for
    uint32_t minor = 0;       // btrfs, network and pseudo file systems)
};

// Every mount of the text that has the form above, in the order of the text.
std::vector<Volume> ParseMountInfo(std::string_view text);

// One field with its octal escapes decoded; false when an escape is not a
// backslash and three octal digits, decodes to NUL or above 0377, or the
// result is longer than kMaxMountField.
bool DecodeMountField(std::string_view field, std::string* out);

} // namespace Kx::Platform
