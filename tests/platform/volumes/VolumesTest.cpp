/*
 * Checks volume listing, path look-up, drive facts, eject and free space against a fake back end
 * instead of the machine's own mounts. The fixture puts the fake in place before each test and the
 * former back end after it. A test first fills the fake's mount table, device map or result codes,
 * then calls the platform functions, which answer from what the fake holds at that moment.
 * Changing a field halfway through a test therefore changes the next answer. The fake also records
 * folder checks and ejected devices, so a test can tell what was not asked.
 */
#include "DriveFacts.h"
#include "FakeVolumeBackend.h"
#include "KxVolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace P = Kx::Platform;

namespace {

// Installs a fake back end for one test and puts the previous one back.
class Volumes : public ::testing::Test {
protected:
    void SetUp() override { m_previous = P::SetVolumeBackend(m_fake); }
    void TearDown() override { P::SetVolumeBackend(m_previous); }

    // Keeps the order of the listing, so a comparison with the result checks order as well as
    // content. The check inside is EXPECT_EQ because a fatal assertion cannot be used in a
    // function that returns a value.
    std::vector<std::string> MountPoints()
    {
        std::vector<P::Volume> volumes;
        EXPECT_EQ(P::ListVolumes(&volumes), Kx::KX_OK);
        std::vector<std::string> out;
        for (const P::Volume& v : volumes)
            out.push_back(v.mountPoint);
        return out;
    }

    // The test keeps this pointer after handing the fake over in SetUp, so it can alter the fake
    // between calls. GoogleTest builds a new fixture for each test, so no table or record carries
    // over.
    std::shared_ptr<FakeVolumeBackend> m_fake = std::make_shared<FakeVolumeBackend>();
    std::shared_ptr<P::VolumeBackend> m_previous;
};

// Builds a volume directly, for questions about a drive that need no mount table. The root "/"
// stands for a whole file system being mounted, not a folder of one.
P::Volume Mount(const std::string& mountPoint, const std::string& fsType, const std::string& source,
                const std::string& options = "rw", const std::string& superOptions = "rw")
{
    P::Volume v;
    v.mountPoint = mountPoint;
    v.root = "/";
    v.fsType = fsType;
    v.source = source;
    v.options = options;
    v.superOptions = superOptions;
    return v;
}

// Label, uuid, properties and hasMedium keep their defaults unless a test sets them afterwards.
// The drive cases that expect a medium without setting hasMedium rely on that default.
P::BlockDevice Device(const std::string& name, const std::string& disk, bool removable = false)
{
    P::BlockDevice d;
    d.name = name;
    d.disk = disk;
    d.removable = removable;
    return d;
}

} // namespace

TEST_F(Volumes, AContainerListsItsRootAndItsFolderMounts)
{
    // Each line has the layout of Linux's mountinfo: mount id, parent id, device number, root,
    // mount point and options, then after the dash the file system type, source and super options.
    // Of the thirteen mounts three are listed; the kernel's own file systems, the tmpfs mounts,
    // the autofs trigger and the single bound files drop out.
    m_fake->mountTable =
        "600 550 0:52 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
        "601 600 0:55 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
        "602 600 0:56 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k,mode=755\n"
        "603 602 0:57 / /dev/pts rw,nosuid,noexec,relatime - devpts devpts rw,gid=5,mode=620\n"
        "604 600 0:58 / /sys ro,nosuid,nodev,noexec,relatime - sysfs sysfs ro\n"
        "605 604 0:29 / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup rw\n"
        "606 602 0:54 / /dev/mqueue rw,nosuid,nodev,noexec,relatime - mqueue mqueue rw\n"
        "607 602 0:59 / /dev/shm rw,nosuid,nodev,noexec,relatime - tmpfs shm rw,size=65536k\n"
        "608 600 259:2 /var/lib/docker/containers/abc/hosts /etc/hosts rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
        "609 600 259:2 /home/ann/project /work rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
        "610 601 0:6 /null /proc/kcore rw,nosuid - devtmpfs udev rw,size=8000000k\n"
        "611 600 0:60 / /mnt/auto rw,relatime - autofs systemd-1 rw,fd=44\n"
        "612 600 0:61 / /mnt/share rw,relatime - nfs4 server:/export rw,vers=4.2\n";
    // A table line does not say whether a mount point is a file or a folder, so the fake has to be
    // told. This is what separates /etc/hosts from /work, which have the same device, type and
    // source.
    m_fake->files = {"/etc/hosts", "/proc/kcore"};

    EXPECT_EQ(MountPoints(), (std::vector<std::string>{"/", "/work", "/mnt/share"}));
    // The share's mount point is never looked at: a share that stopped
    // answering would hang the look.
    EXPECT_EQ(std::count(m_fake->folderChecks.begin(), m_fake->folderChecks.end(), "/mnt/share"), 0);
}

TEST_F(Volumes, TheLaterOfTwoMountsOnOnePointHidesTheEarlier)
{
    // Hiding has to be settled before unwanted types are dropped. /data ends as a tmpfs and so
    // vanishes from the list; dropping the tmpfs first would bring back /dev/sda2, which nobody
    // can reach there. /cache is the reverse case, where the later mount is the real drive.
    m_fake->mountTable = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "2 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
                         "3 1 0:40 / /data rw - tmpfs tmpfs rw\n" // hides /dev/sda2
                         "4 1 0:41 / /cache rw - tmpfs tmpfs rw\n"
                         "5 1 8:3 / /cache rw - xfs /dev/sda3 rw\n" // hides the tmpfs
                         "6 1 8:4 / /a rw - ext4 /dev/sda4 rw\n"
                         "7 1 8:5 / /a rw - ext4 /dev/sda5 rw\n";
    std::vector<P::Volume> volumes;
    ASSERT_EQ(P::ListVolumes(&volumes), Kx::KX_OK);
    // Fatal, because the indexing below would run past the end of a shorter list. With /cache
    // ahead of /a the expected order is that of the table, not of the names.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_EQ(volumes[1].mountPoint, "/cache");
    EXPECT_EQ(volumes[1].source, "/dev/sda3");
    EXPECT_EQ(volumes[2].mountPoint, "/a");
    EXPECT_EQ(volumes[2].source, "/dev/sda5");
}

TEST_F(Volumes, VolumeOfIsTheLongestMountPointThatHoldsThePath)
{
    // The table writes a space in a mount point as the octal escape \040, and the look-up below
    // has to find it as a plain space.
    m_fake->mountTable = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "2 1 8:2 / /srv rw - ext4 /dev/sda2 rw\n"
                         "3 2 8:3 / /srv/a/deep rw - ext4 /dev/sda3 rw\n"
                         "4 1 8:17 / /media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n";
    // Paths are compared by whole components after tidying: "//srv/./a//b" counts as /srv/a/b, and
    // "/srv/../etc" as /etc, which only "/" holds although its text begins with /srv. For the same
    // reason /srv/a/deeper falls back to /srv rather than matching /srv/a/deep. A path that does
    // not start at the root, the empty one included, is refused.
    const struct {
        const char* path;
        const char* volume; // nullptr: the failure below
        Kx::Result result;
    } kCases[] = {
        {"/srv/a/b", "/srv", Kx::KX_OK},
        {"/srv", "/srv", Kx::KX_OK},
        {"/srv/", "/srv", Kx::KX_OK},
        {"/srvx/a", "/", Kx::KX_OK},                 // a longer name is not inside /srv
        {"/SRV/a", "/", Kx::KX_OK},                  // names compare exactly
        {"/srv/a/deep/x", "/srv/a/deep", Kx::KX_OK},
        {"/srv/a/deeper", "/srv", Kx::KX_OK},
        {"//srv/./a//b", "/srv", Kx::KX_OK},
        {"/srv/../etc", "/", Kx::KX_OK},
        {"/media/ann/My Stick/song.mp3", "/media/ann/My Stick", Kx::KX_OK},
        {"/", "/", Kx::KX_OK},
        {"srv/a", nullptr, Kx::EKX_INVALID_PARAMETER},
        {"", nullptr, Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        // Made anew for each case, so a volume left over from the previous path cannot pass for an
        // answer.
        P::Volume v;
        EXPECT_EQ(P::VolumeOf(c.path, &v), c.result) << c.path;
        if (c.volume != nullptr) {
            EXPECT_EQ(v.mountPoint, c.volume) << c.path;
        }
    }

    // Without a root mount a path outside every drive is held by none.
    m_fake->mountTable = "2 1 8:2 / /srv rw - ext4 /dev/sda2 rw\n";
    P::Volume v;
    EXPECT_EQ(P::VolumeOf("/etc", &v), Kx::EKX_NOT_FOUND);
}

TEST_F(Volumes, DriveFactsFollowTheDeviceAndTheFileSystem)
{
    // The devices differ in the one trait that should decide their kind. The USB disk is not
    // flagged removable, so its Removable kind can only come from the ID_BUS property.
    P::BlockDevice stick = Device("sdb1", "sdb", true);
    stick.label = "My Stick";
    stick.uuid = "1234-ABCD";
    P::BlockDevice usbDisk = Device("sdc1", "sdc");
    usbDisk.properties["ID_BUS"] = "usb";
    P::BlockDevice emptyDisc = Device("sr0", "sr0", true);
    emptyDisc.hasMedium = false;
    // sr10 and srx mark the limits of the name rule: "sr" followed by a number is a disc, two
    // digits included, while srx stays a fixed drive. Both are mounted as ext2, so the file system
    // type cannot be what makes the difference.
    P::BlockDevice secondDrive = Device("sr10", "sr10");
    P::BlockDevice cdromByUdev = Device("vdc", "vdc");
    cdromByUdev.properties["ID_CDROM"] = "1";
    P::BlockDevice notADisc = Device("srx", "srx");
    m_fake->devices = {{"/dev/sdb1", stick},           {"/dev/sdc1", usbDisk},  {"/dev/sr0", emptyDisc},
                       {"/dev/sr10", secondDrive},      {"/dev/vdc", cdromByUdev}, {"/dev/srx", notADisc},
                       {"/dev/nvme0n1p2", Device("nvme0n1p2", "nvme0n1")}, {"/dev/loop3", Device("loop3", "loop3")}};

    // Mounts without a device entry still count as having a medium; only the empty sr0 does not.
    // The loop device becomes a disc through its iso9660 type alone. An overlay is Fixed, but a
    // type that says nothing, with no device behind it, is Unknown.
    const struct {
        P::Volume volume;
        P::DriveKind kind;
        bool media;
        const char* label;
        const char* uniqueId;
    } kCases[] = {
        {Mount("/", "ext4", "/dev/nvme0n1p2"), P::DriveKind::Fixed, true, "", ""},
        {Mount("/", "overlay", "overlay"), P::DriveKind::Fixed, true, "", ""},
        {Mount("/media/s", "vfat", "/dev/sdb1"), P::DriveKind::Removable, true, "My Stick", "1234-ABCD"},
        {Mount("/media/u", "ext4", "/dev/sdc1"), P::DriveKind::Removable, true, "", ""},
        {Mount("/media/cd", "udf", "/dev/sr0"), P::DriveKind::Disc, false, "", ""},
        {Mount("/media/cd2", "ext2", "/dev/sr10"), P::DriveKind::Disc, true, "", ""},
        {Mount("/media/cd3", "ext2", "/dev/vdc"), P::DriveKind::Disc, true, "", ""},
        {Mount("/media/x", "ext2", "/dev/srx"), P::DriveKind::Fixed, true, "", ""},
        {Mount("/mnt/iso", "iso9660", "/dev/loop3"), P::DriveKind::Disc, true, "", ""},
        {Mount("/mnt/nfs", "nfs4", "server:/export"), P::DriveKind::Network, true, "", ""},
        {Mount("/mnt/smb", "cifs", "//server/share"), P::DriveKind::Network, true, "", ""},
        {Mount("/mnt/ssh", "fuse.sshfs", "ann@host:"), P::DriveKind::Network, true, "", ""},
        {Mount("/mnt/odd", "fuse.mystery", "mystery"), P::DriveKind::Unknown, true, "", ""},
    };
    for (const auto& c : kCases) {
        const std::string& where = c.volume.mountPoint;
        const DriveFacts facts = FactsOf(c.volume);
        EXPECT_EQ(facts.kind, c.kind) << where;
        EXPECT_EQ(facts.media, c.media) << where;
        EXPECT_EQ(facts.label, c.label) << where;
        // For the stick this gives "Device=/dev/sdb1;SymbolicLink=/media/s;UniqueId=1234-ABCD;". A
        // drive without an id keeps the UniqueId field and leaves it empty.
        EXPECT_EQ(facts.identity,
                  "Device=" + c.volume.source + ";SymbolicLink=" + where + ";UniqueId=" + c.uniqueId + ";")
            << where;
    }

    // Either list makes the drive read-only, but only through an entry that is exactly "ro".
    // "errors=ro", "xro" and "rox" contain the letters and do not count, and an empty super option
    // list adds nothing.
    const struct {
        const char* options;
        const char* superOptions;
        bool readOnly;
    } kReadOnly[] = {
        {"rw,relatime", "rw", false}, {"ro,relatime", "rw", true}, {"rw", "ro,errors=continue", true},
        {"rw,nosuid", "", false},     {"rw,errors=ro", "rw", false}, {"rw,xro", "rox", false},
    };
    for (const auto& c : kReadOnly)
        EXPECT_EQ(P::ReadOnly(Mount("/x", "ext4", "/dev/x", c.options, c.superOptions)), c.readOnly) << c.options;
}

// A device look-up that fails is no answer about the drive: each function
// answers the failure rather than a kind, a medium, a label or an identity
// that a drive without a device would have.
TEST_F(Volumes, AFailedDeviceLookUpIsAnsweredNotTakenForNoDevice)
{
    const P::Volume stick = Mount("/media/s", "vfat", "/dev/sdb1");
    // The device is on record, so findResult alone makes the look-ups fail. Three different codes
    // show that the code itself is handed on, not one general failure.
    m_fake->devices["/dev/sdb1"] = Device("sdb1", "sdb", true);
    for (const Kx::Result failure : {Kx::EKX_FAILED, Kx::EKX_NO_PERMISSION, Kx::EKX_FAILED_TIMEOUT}) {
        m_fake->findResult = failure;
        P::DriveKind kind = P::DriveKind::Unknown;
        bool media = false;
        std::string label, identity;
        EXPECT_EQ(P::GetDriveKind(stick, &kind), failure);
        EXPECT_EQ(P::MediaPresent(stick, &media), failure);
        EXPECT_EQ(P::Label(stick, &label), failure);
        EXPECT_EQ(P::MountIdentity(stick, &identity), failure);
    }
    // A share has no device to look up: its kind needs none.
    P::DriveKind kind = P::DriveKind::Unknown;
    // findResult still holds the last failure here, so success shows that the kind did not depend
    // on a look-up.
    EXPECT_EQ(P::GetDriveKind(Mount("/mnt/nfs", "nfs4", "server:/export"), &kind), Kx::KX_OK);
    EXPECT_EQ(kind, P::DriveKind::Network);
}

TEST_F(Volumes, EjectTellsWhetherTheMediumCameOut)
{
    m_fake->devices["/dev/sdb1"] = Device("sdb1", "sdb", true);
    const P::Volume stick = Mount("/media/s", "vfat", "/dev/sdb1");

    EXPECT_EQ(P::Eject(stick), Kx::KX_OK);
    m_fake->ejectResult = Kx::EKX_FAILED;
    EXPECT_EQ(P::Eject(stick), Kx::EKX_FAILED);
    // However the back end failed, the medium is still in.
    m_fake->ejectResult = Kx::EKX_FAILED_TIMEOUT;
    EXPECT_EQ(P::Eject(stick), Kx::EKX_FAILED);
    // The back end gets the device's name, not the mount's source path, and gets it once for each
    // call: a failed eject is not tried again.
    EXPECT_EQ(m_fake->ejected, (std::vector<std::string>{"sdb1", "sdb1", "sdb1"}));

    // A share has no medium to eject; the back end is not asked.
    EXPECT_EQ(P::Eject(Mount("/mnt/nfs", "nfs4", "server:/export")), Kx::EKX_FAILED);
    EXPECT_EQ(m_fake->ejected.size(), 3u);
}

TEST_F(Volumes, SpaceAndAnUnreadableTableGiveTheBackEndsAnswer)
{
    // The folder lies below a mount point and no mount table is set, so the question goes by the
    // path itself. The total is beyond 32 bits (4294967295), so a narrowed size would show.
    m_fake->spaces["/media/s/Music"] = {8000000000ull, 123456789ull};
    P::VolumeSpace space;
    ASSERT_EQ(P::Space("/media/s/Music", &space), Kx::KX_OK);
    EXPECT_EQ(space.total, 8000000000ull);
    EXPECT_EQ(space.free, 123456789ull);
    EXPECT_EQ(P::Space("/gone", &space), Kx::EKX_FILE_NOT_FOUND);
    EXPECT_EQ(P::Space("", &space), Kx::EKX_INVALID_PARAMETER);

    m_fake->readResult = Kx::EKX_FILE_OPENING_FAILED;
    // Starts with one entry, because an empty list could not show whether a failed call had
    // cleared it.
    std::vector<P::Volume> volumes{P::Volume{}};
    EXPECT_EQ(P::ListVolumes(&volumes), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(volumes.size(), 1u); // left as it was
    P::Volume v;
    // An unreadable table must not look like a path that no drive holds, which would be
    // EKX_NOT_FOUND.
    EXPECT_EQ(P::VolumeOf("/a", &v), Kx::EKX_FILE_OPENING_FAILED);
}
