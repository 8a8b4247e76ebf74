/*
 * Turns the mount table into the list of drives and answers questions about a single drive.
 * ListVolumes reads and filters the table, and VolumeOf picks from that list. The functions that
 * take a Volume mostly ask the back end for its block device through FindDevice, which keeps "no
 * device" apart from a failed look-up. The state they share is the back-end pointer, and Backend
 * hands it out as a counted copy, so a call keeps its back end alive even when another is
 * installed meanwhile. Failures met by CheckResult inside a Guard become the function's Result.
 */
#include "KxVolumes.h"

#include "KxSystemVolumes.h"
#include "KxTextParts.h"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace Kx::Platform {

namespace {

// File systems that hold no user files: the kernel's views of itself,
// memory-backed scratch space, containers' layers and automount triggers
// (looking into one would mount it).
constexpr std::string_view kPseudoTypes[] = {
    "anon_inodefs", "apparmorfs", "autofs",    "bdev",         "binder",    "binfmt_misc",
    "bpf",          "cgroup",     "cgroup2",   "configfs",     "cpuset",    "debugfs",
    "devfs",        "devpts",     "devtmpfs",  "dmabuf",       "efivarfs",  "fuse",
    "fuse.gvfs-fuse-daemon",      "fuse.gvfsd-fuse",           "fuse.lxcfs", "fuse.portal",
    "fusectl",      "hugetlbfs",  "mqueue",    "nfsd",         "none",      "nsfs",
    "overlay",      "pipefs",     "proc",      "pstore",       "ramfs",     "resctrl",
    "rootfs",       "rpc_pipefs", "securityfs", "selinuxfs",   "smackfs",   "sockfs",
    "sysfs",        "tmpfs",      "tracefs",   "xenfs",
};

// A type listed here is spared the IsFolder probe in ListVolumes and is answered as Network in
// GetDriveKind without a device look-up. A network type left out would be probed, and a dead share
// could then hang the listing.
constexpr std::string_view kNetworkTypes[] = {
    "9p",   "afs",  "ceph", "cifs",  "coda",  "davfs", "fuse.curlftpfs", "fuse.glusterfs", "fuse.rclone",
    "fuse.s3fs", "fuse.sshfs", "glusterfs", "lustre", "ncp", "ncpfs", "nfs", "nfs4", "smb3", "smbfs",
};

// Compares whole names, so the bare "fuse" in the pseudo list does not catch "fuse.sshfs". The
// array length is deduced, so a list can grow without a count to maintain.
template <size_t N>
bool IsOneOf(std::string_view type, const std::string_view (&list)[N])
{
    return std::find(std::begin(list), std::end(list), type) != std::end(list);
}

bool IsNetworkType(std::string_view type)
{
    return IsOneOf(type, kNetworkTypes);
}

// Covers the pointer only, not the calls made through it: a back end can be called by several
// threads at once.
std::mutex g_backendLock;
std::shared_ptr<VolumeBackend> g_backend; // guarded by g_backendLock; null: the system's

std::shared_ptr<VolumeBackend> Backend()
{
    // The check and the creation share one lock, so two first callers cannot each make a system
    // back end.
    std::lock_guard lock(g_backendLock);
    if (!g_backend)
        g_backend = std::make_shared<SystemVolumeBackend>();
    return g_backend;
}

// Matches a whole option, not a part of one: "rw,errors=remount-ro" does not have the option "ro".
// The callback has no way to stop the walk, so a hit is carried along in `found`.
bool HasOption(std::string_view options, std::string_view wanted)
{
    bool found = false;
    ForEachPart(options, ',', [&](std::string_view option) { found = found || option == wanted; });
    return found;
}

// `path` with its levels cleaned by their text; "" when it is not absolute.
std::string CleanAbsolutePath(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return {};
    // These views point into `path`; the text is copied only when `out` is built.
    std::vector<std::string_view> levels;
    ForEachPart(path, '/', [&](std::string_view level) {
        // A ".." drops the level before it, and at the root it is ignored: "/srv//a/./../b" leaves
        // srv and b and gives "/srv/b", while "/../a" gives "/a".
        if (level == "..") {
            if (!levels.empty())
                levels.pop_back();
        } else if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
    });
    std::string out;
    for (const std::string_view level : levels) {
        out.push_back('/');
        out.append(level);
    }
    // No levels left, as for "/a/..", means the root itself and not a bad path, which is what ""
    // stands for.
    return out.empty() ? std::string("/") : out;
}

// Whether the folder `mountPoint` holds `path` (both clean and absolute).
bool Holds(std::string_view mountPoint, std::string_view path)
{
    // The root needs its own case: it already ends in the slash that the test below expects after
    // the mount point.
    if (mountPoint == "/")
        return true;
    // The character after the prefix must end a level: "/srv" against "/srvx" finds 'x' at index 4
    // and fails, against "/srv/a" it finds '/'. For a path shorter than the mount point the prefix
    // comparison fails first, so the index is not read out of range.
    return path.substr(0, mountPoint.size()) == mountPoint
           && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The block device of `volume`: *found false when it has none (a share, an
// overlay); any other failure of the look-up is answered, never taken for
// "no device".
Result FindDevice(const Volume& volume, BlockDevice* out, bool* found)
{
    const Result r = Backend()->FindBlockDevice(volume, out);
    *found = r == Kx::KX_OK;
    return r == Kx::EKX_NOT_FOUND ? Kx::KX_OK : r;
}

} // namespace

std::shared_ptr<VolumeBackend> CurrentVolumeBackend()
{
    return Backend();
}

// Passing back what this returned restores the earlier state, null included: null makes the next
// Backend call create a new system back end. Calls already running finish on the copy they hold,
// and the replaced back end is released by the caller, outside the lock.
std::shared_ptr<VolumeBackend> SetVolumeBackend(std::shared_ptr<VolumeBackend> backend)
{
    std::lock_guard lock(g_backendLock);
    std::shared_ptr<VolumeBackend> previous = std::move(g_backend);
    g_backend = std::move(backend);
    return previous;
}

Result ListVolumes(std::vector<Volume>* out)
{
    return Guard([&]() -> Result {
        const std::shared_ptr<VolumeBackend> backend = Backend();
        std::string table;
        CheckResult(backend->ReadMountTable(&table));

        // A later mount on the same point hides the earlier one: keep the
        // later one, in the place of the first.
        std::vector<Volume> mounts;
        // Maps a mount point to its index in `mounts`. With "/", "/mnt" and "/mnt" again, the
        // third entry finds index 1 and overwrites it, so the list keeps two entries in their
        // first order.
        std::map<std::string, size_t, std::less<>> seen;
        for (Volume& volume : ParseMountInfo(table)) {
            const auto [it, added] = seen.try_emplace(volume.mountPoint, mounts.size());
            if (added)
                mounts.push_back(std::move(volume));
            else
                mounts[it->second] = std::move(volume);
        }

        // Filtering has to follow the merge: were pseudo types dropped first, a tmpfs mounted over
        // "/mnt" would vanish and the disk it hides would be listed.
        std::vector<Volume> drives;
        for (Volume& volume : mounts) {
            if (volume.mountPoint != "/") {
                if (IsOneOf(volume.fsType, kPseudoTypes))
                    continue;
                // The type test must stay in front, since its short circuit is what keeps IsFolder
                // away from network mount points.
                if (!IsNetworkType(volume.fsType) && !backend->IsFolder(volume.mountPoint))
                    continue;
            }
            drives.push_back(std::move(volume));
        }
        *out = std::move(drives);
        return Kx::KX_OK;
    });
}

Result VolumeOf(const std::string& path, Volume* out)
{
    return Guard([&]() -> Result {
        const std::string clean = CleanAbsolutePath(path);
        if (clean.empty())
            return Kx::EKX_INVALID_PARAMETER;
        std::vector<Volume> drives;
        CheckResult(ListVolumes(&drives));
        // Points into `drives`, so the volume is copied to *out before the list goes away.
        const Volume* best = nullptr;
        for (const Volume& drive : drives) {
            // For "/srv/a" both "/" (length 1) and "/srv" (length 4) match, and the longer wins.
            // Ties cannot arise, because ListVolumes keeps one entry for each mount point.
            if (Holds(drive.mountPoint, clean) && (best == nullptr || drive.mountPoint.size() > best->mountPoint.size()))
                best = &drive;
        }
        // Reached only when the table has no "/" entry, since the root is listed whatever its type
        // and holds every absolute path.
        if (best == nullptr)
            return Kx::EKX_NOT_FOUND;
        *out = *best;
        return Kx::KX_OK;
    });
}

// The order of the tests decides: a disc drive that also reports removable or sits on USB is a
// Disc, and Fixed is what remains, including an overlay root that has no device.
Result GetDriveKind(const Volume& volume, DriveKind* out)
{
    return Guard([&]() -> Result {
        if (IsNetworkType(volume.fsType)) {
            *out = DriveKind::Network;
            return Kx::KX_OK;
        }
        BlockDevice device;
        bool found = false;
        CheckResult(FindDevice(volume, &device, &found));
        // Returns a view into `device.properties`, valid as long as `device` is left unchanged. An
        // absent key matches none of the values compared below.
        const auto property = [&](const char* key) {
            const auto it = device.properties.find(key);
            return it == device.properties.end() ? std::string_view() : std::string_view(it->second);
        };
        // Accepts "sr0" or "sr12". The length test is needed because all_of is true for an empty
        // range, which would let a bare "sr" through.
        const bool srDisk = device.disk.size() > 2 && device.disk.compare(0, 2, "sr") == 0
                            && std::all_of(device.disk.begin() + 2, device.disk.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
        // The file system type is enough by itself, so an iso9660 image mounted from a loop device
        // is a Disc too.
        if (volume.fsType == "iso9660" || volume.fsType == "udf" || (found && (srDisk || property("ID_CDROM") == "1")))
            *out = DriveKind::Disc;
        else if (found && (device.removable || property("ID_BUS") == "usb" || property("ID_BUS") == "ieee1394"))
            *out = DriveKind::Removable;
        else if (!found && volume.fsType.compare(0, 5, "fuse.") == 0)
            *out = DriveKind::Unknown;
        else
            *out = DriveKind::Fixed;
        return Kx::KX_OK;
    });
}

Result MediaPresent(const Volume& volume, bool* out)
{
    return Guard([&]() -> Result {
        BlockDevice device;
        bool found = false;
        // A failed look-up leaves here, before *out is written, so the caller's value stays as it
        // was.
        CheckResult(FindDevice(volume, &device, &found));
        *out = !found || device.hasMedium;
        return Kx::KX_OK;
    });
}

Result Space(const std::string& path, VolumeSpace* out)
{
    return Guard([&]() -> Result {
        if (path.empty())
            return Kx::EKX_INVALID_PARAMETER;
        // Filled locally first, so a failed query leaves *out untouched.
        VolumeSpace space;
        CheckResult(Backend()->FileSystemSpace(path, &space));
        *out = space;
        return Kx::KX_OK;
    });
}

Result Label(const Volume& volume, std::string* out)
{
    return Guard([&]() -> Result {
        BlockDevice device;
        bool found = false;
        CheckResult(FindDevice(volume, &device, &found));
        *out = found ? device.label : std::string();
        return Kx::KX_OK;
    });
}

// Either set is enough: a read-only bind mount of a writable file system has "ro" only in the
// mount's own options. Nothing is looked up, so this works without a back end.
bool ReadOnly(const Volume& volume)
{
    return HasOption(volume.options, "ro") || HasOption(volume.superOptions, "ro");
}

Result MountIdentity(const Volume& volume, std::string* out)
{
    return Guard([&]() -> Result {
        BlockDevice device;
        bool found = false;
        CheckResult(FindDevice(volume, &device, &found));
        // With no device the field stays but is empty. A stick could give
        // "Device=/dev/sdb1;SymbolicLink=/media/stick;UniqueId=1234-ABCD;". The parts are joined
        // without escaping, so a ';' in a mount point appears as it is.
        const std::string uuid = found ? device.uuid : std::string();
        *out = "Device=" + volume.source + ";SymbolicLink=" + volume.mountPoint + ";UniqueId=" + uuid + ";";
        return Kx::KX_OK;
    });
}

Result Eject(const Volume& volume)
{
    return Guard([&]() -> Result {
        // One copy serves both calls, so the device is ejected by the same back end that found it.
        const std::shared_ptr<VolumeBackend> backend = Backend();
        BlockDevice device;
        // Asks the back end directly and not through FindDevice, because here "no device" is a
        // failure like the others.
        if (backend->FindBlockDevice(volume, &device) != Kx::KX_OK)
            return Kx::EKX_FAILED;
        // Whatever went wrong on the way, the answer is the same: the
        // medium is still in.
        return backend->EjectMedium(volume, device) == Kx::KX_OK ? Kx::KX_OK : Kx::EKX_FAILED;
    });
}

} // namespace Kx::Platform
