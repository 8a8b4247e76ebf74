#pragma once
// The computer's drives: the mounted file systems a user would call drives,
// what kind of drive each is, its sizes, label and identity, and ejecting its
// medium.
//
// A drive is a mount of /proc/self/mountinfo (KxMountInfo.h) that holds user
// files: pseudo file systems (proc, sysfs, cgroup, devtmpfs, devpts, mqueue,
// tmpfs, overlay and the like) are left out, and so are mounts whose mount
// point is not a folder (a single file bind-mounted into place, such as a
// container's /etc/hosts). The root "/" is always a drive, whatever its type,
// so that a container whose root is an overlay lists one drive. When two
// mounts share a mount point, the later one hides the earlier. Mount points
// of network file systems are not looked at (a share that stopped answering
// would hang the listing); they are taken to be folders.
//
// Paths are compared exactly, byte for byte, as the file systems do.
//
// What the functions know of the system comes from a VolumeBackend, which
// tests replace to fake a removable stick, an empty disc drive, a network
// share or an eject that is refused. The system's own back end is in
// KxSystemVolumes.h.

#include "KxMountInfo.h"
#include "KxResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kx::Platform {

enum class DriveKind {
    Unknown,   // a user-space (FUSE) file system of no known kind
    Fixed,     // a disk built into the computer, or a container's root
    Removable, // a medium the user can pull out: a removable disk, a USB drive
    Disc,      // an optical drive (CD, DVD, BD)
    Network,   // a network share (NFS, SMB, sshfs, ...)
};

struct VolumeSpace {
    uint64_t total = 0; // size of the file system in bytes
    uint64_t free = 0;  // free bytes, counting those kept for the administrator
};

// The block device under a mount, as the back end found it.
struct BlockDevice {
    std::string name;      // kernel name of the device ("sdb1", "sr0", "nvme0n1p2")
    std::string disk;      // kernel name of its whole disk ("sdb"; `name` itself for a whole disk)
    bool removable = false; // the disk says its medium can be removed
    bool hasMedium = true;  // the device has a medium (a size above zero)
    std::string label;     // the file system's label, "" when it has none
    std::string uuid;      // the file system's UUID, "" when unknown
    std::map<std::string, std::string> properties; // the device manager's (udev) properties
};

class VolumeBackend {
public:
    virtual ~VolumeBackend() = default;

    // The mount table, in the form of /proc/self/mountinfo.
    virtual Result ReadMountTable(std::string* out) = 0;

    // Whether path names a folder (links followed).
    virtual bool IsFolder(const std::string& path) = 0;

    // The block device `volume` is mounted from. Kx::EKX_NOT_FOUND when there is
    // none (a network share, an overlay).
    virtual Result FindBlockDevice(const Volume& volume, BlockDevice* out) = 0;

    // Sizes of the file system that holds path.
    virtual Result FileSystemSpace(const std::string& path, VolumeSpace* out) = 0;

    // Ejects the medium under `volume`: Kx::KX_OK once it is out, Kx::EKX_FAILED when
    // nothing was ejected. Never waits without bound.
    virtual Result EjectMedium(const Volume& volume, const BlockDevice& device) = 0;
};

// The back end the functions below use: the system's unless a test has
// installed another.
std::shared_ptr<VolumeBackend> CurrentVolumeBackend();

// Installs `backend` for every later call (nullptr: the system's again) and
// returns the one it replaces.
std::shared_ptr<VolumeBackend> SetVolumeBackend(std::shared_ptr<VolumeBackend> backend);

// The drives, in mount-table order. The failure of the mount-table read when
// it cannot be read.
Result ListVolumes(std::vector<Volume>* out);

// The drive that holds `path`: the one whose mount point is the longest
// prefix of it, level by level ("/srv" holds "/srv/a" but not "/srvx"). The
// path is cleaned first ("//", "." and ".." levels, by their text; links are
// not followed). Kx::EKX_INVALID_PARAMETER for a path that is not absolute,
// Kx::EKX_NOT_FOUND when no drive holds it.
Result VolumeOf(const std::string& path, Volume* out);

// The kind of drive, from the file system type (network types; iso9660 and
// udf for discs), the device manager's properties (ID_CDROM, ID_BUS of usb
// or ieee1394) and the kernel's (an "sr" disk, the disk's removable flag).
// Each of these asks the back end for the block device: a look-up that
// fails (other than "none") is their answer, never a plausible default.
Result GetDriveKind(const Volume& volume, DriveKind* out);

// Whether the drive has its medium: false for a disc drive or card reader
// whose device reports no size. A drive without a block device (a share) has.
Result MediaPresent(const Volume& volume, bool* out);

// Sizes of the file system that holds `path` (statvfs: total is the block
// count, free the free block count, each times the fragment size).
Result Space(const std::string& path, VolumeSpace* out);

// The file system's label; "" when it has none or there is no block device.
Result Label(const Volume& volume, std::string* out);

// Whether the drive is mounted read-only ("ro" in the mount's options or in
// the file system's).
bool ReadOnly(const Volume& volume);

// The drive's mount identity, "Device=<source>;SymbolicLink=<mount point>;
// UniqueId=<file system UUID>;" (the UUID is empty when there is no block
// device or it has none).
Result MountIdentity(const Volume& volume, std::string* out);

// Ejects the drive's medium. Kx::KX_OK once it is out; Kx::EKX_FAILED when nothing
// was ejected (no block device, the system refused, no way to ask). What to
// answer a user is the caller's choice.
Result Eject(const Volume& volume);

} // namespace Kx::Platform
