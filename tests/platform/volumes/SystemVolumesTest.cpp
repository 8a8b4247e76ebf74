/*
 * Runs the system volume back end against a small device tree and mount table built in a temporary
 * folder, then against the machine itself. The fixture writes the tree, names its table through
 * the environment and installs a back end rooted there, so the drive functions called without a
 * back end argument answer from it until TearDown restores the previous one. Two tests check drive
 * facts and failing ejects on that tree. Another checks the parsing of udev text without any
 * fixture. The last compares the live answers with findmnt and stat, and is skipped when findmnt
 * gives no result.
 */
#include "DriveFacts.h"
#include "KxSystemVolumes.h"
#include "KxTestTempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace fs = std::filesystem;
namespace P = Kx::Platform;

namespace {

// A device tree of the test's own (what /sys, /dev and the device manager's
// database show of a USB stick, an empty disc drive and a second disk) and a
// mount table naming folders under it.
class SystemVolumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string usb = "sys/devices/pci0000:00/usb1/1-1/host6/block/sdb";
        Write(usb + "/removable", "1\n");
        Write(usb + "/sdb1/partition", "1\n");
        Write(usb + "/sdb1/size", "7812500\n");
        // The target is relative to the link's own folder: from sys/dev/block, ../../ leads to
        // sys, and the rest down to the partition's folder. The name 8:17 is the device number in
        // the second row of the mount table.
        Link("sys/dev/block/8:17", "../../devices/pci0000:00/usb1/1-1/host6/block/sdb/sdb1");
        // The plain label has an underscore where the encoded one has \x20. The test expects "My
        // Stick", so the label must come from the encoded property.
        Write("run/udev/data/b8:17", "S:disk/by-label/My\\x20Stick\nE:ID_FS_LABEL=My_Stick\n"
                                     "E:ID_FS_LABEL_ENC=My\\x20Stick\nE:ID_FS_UUID=1234-ABCD\nE:ID_BUS=usb\nG:systemd\n");

        const std::string disc = "sys/devices/pci0000:00/ata2/host1/block/sr0";
        Write(disc + "/removable", "1\n");
        // A size of zero is how the drive shows that it holds no disc; the test expects no media
        // for it.
        Write(disc + "/size", "0\n");
        Link("sys/dev/block/11:0", "../../devices/pci0000:00/ata2/host1/block/sr0");

        const std::string sata = "sys/devices/pci0000:00/ata1/host0/block/sdc";
        Write(sata + "/removable", "0\n");
        Write(sata + "/sdc1/partition", "1\n");
        Write(sata + "/sdc1/size", "1000\n");
        Link("sys/dev/block/8:33", "../../devices/pci0000:00/ata1/host0/block/sdc/sdc1");
        // A link to the neighbouring partition: a look-up that took the first label it met,
        // without comparing targets, could name sdc1 "Other".
        Link("dev/disk/by-label/Other", "../../sdc2");
        // No udev record is written for 8:33, so the label and the unique id of sdc1 can come only
        // from these links. The \x20 in the link's name has to be decoded.
        Link("dev/disk/by-label/Backup\\x20Disk", "../../sdc1");
        Link("dev/disk/by-uuid/0f3a-77", "../../sdc1");
        Write("dev/sdc", ""); // not a device: the eject request is never sent to it
        Write("dev/sdd2", "");

        for (const char* folder : {"mnt/My Stick", "mnt/disc", "mnt/backup", "mnt/share", "mnt/pool"})
            fs::create_directories(m_root / folder);
        Write("hosts-file", "127.0.0.1 localhost\n");
        const std::string r = m_root.string();
        // The root folder goes into the table unescaped, so its path must hold no space or
        // backslash. The fifth row mounts a plain file and must be missing from the listed drives.
        Write("mountinfo", "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                           "2 1 8:17 / " + r + "/mnt/My\\040Stick rw,nosuid - vfat /dev/sdb1 rw\n"
                           "3 1 11:0 / " + r + "/mnt/disc ro - iso9660 /dev/sr0 ro\n"
                           "4 1 8:33 / " + r + "/mnt/backup rw - ext4 /dev/sdc1 rw\n"
                           "5 1 8:33 /hosts " + r + "/hosts-file rw - ext4 /dev/sdc1 rw\n"
                           "6 1 0:77 / " + r + "/mnt/share rw - nfs4 server:/x rw\n"
                           "7 1 0:45 / " + r + "/mnt/pool rw - btrfs /dev/sdd2 rw\n");
        ::setenv(P::kMountInfoEnv, (m_root / "mountinfo").c_str(), 1);

        P::SystemVolumeBackend::Options options;
        options.deviceRoot = r;
        // Nothing listens at this path, so the tests never reach a real udisks2 on the machine.
        options.busAddress = "unix:path=" + r + "/no-bus";
        // The back end is shared by the whole process; the one it replaces is kept so that
        // TearDown can put it back.
        m_previous = P::SetVolumeBackend(std::make_shared<P::SystemVolumeBackend>(options));
    }
    void TearDown() override
    {
        P::SetVolumeBackend(m_previous);
        ::unsetenv(P::kMountInfoEnv);
    }

    void Write(const std::string& relative, const std::string& text)
    {
        fs::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative) << text;
    }
    void Link(const std::string& relative, const std::string& target)
    {
        // Parent folders are made on demand, so entries can be written in any order.
        fs::create_directories((m_root / relative).parent_path());
        // A symbolic link may point at nothing: dev/sdc1 and dev/sdc2 are never created, and their
        // names alone serve the look-up.
        fs::create_symlink(target, m_root / relative);
    }

    KxTest::TempDir m_dir;
    // Initialised from m_dir, which must therefore stay declared before it.
    const fs::path m_root = m_dir.Path();
    std::shared_ptr<P::VolumeBackend> m_previous;
};

} // namespace

TEST_F(SystemVolumes, ReadsDrivesFromTheDeviceTree)
{
    std::vector<P::Volume> volumes;
    ASSERT_EQ(P::ListVolumes(&volumes), Kx::KX_OK);
    std::vector<std::string> points;
    for (const P::Volume& v : volumes)
        points.push_back(v.mountPoint);
    const std::string r = m_root.string();
    // The drives come in the order of the mount table, which the indexes below rely on. The row
    // for hosts-file is left out because its mount point is no folder.
    ASSERT_EQ(points, (std::vector<std::string>{"/", r + "/mnt/My Stick", r + "/mnt/disc", r + "/mnt/backup",
                                                r + "/mnt/share", r + "/mnt/pool"}));

    const struct {
        size_t index;
        P::DriveKind kind;
        bool media;
        const char* label;
        const char* uniqueId;
    } kCases[] = {
        {0, P::DriveKind::Fixed, true, "", ""},                   // no such device in this tree
        {1, P::DriveKind::Removable, true, "My Stick", "1234-ABCD"}, // from the device manager
        {2, P::DriveKind::Disc, false, "", ""},
        {3, P::DriveKind::Fixed, true, "Backup Disk", "0f3a-77"}, // from the /dev/disk links
        {4, P::DriveKind::Network, true, "", ""},
        {5, P::DriveKind::Fixed, true, "", ""},                   // its source is no device node
    };
    for (const auto& c : kCases) {
        const P::Volume& v = volumes[c.index];
        const DriveFacts facts = FactsOf(v);
        EXPECT_EQ(facts.kind, c.kind) << v.mountPoint;
        EXPECT_EQ(facts.media, c.media) << v.mountPoint;
        EXPECT_EQ(facts.label, c.label) << v.mountPoint;
        // For the stick this reads Device=/dev/sdb1, then SymbolicLink with its decoded mount
        // point, then UniqueId=1234-ABCD. An unknown id leaves the last value empty but keeps its
        // key.
        EXPECT_EQ(facts.identity, "Device=" + v.source + ";SymbolicLink=" + v.mountPoint + ";UniqueId=" + c.uniqueId + ";");
    }
    EXPECT_TRUE(P::ReadOnly(volumes[2]));
    EXPECT_FALSE(P::ReadOnly(volumes[1]));

    P::BlockDevice stick;
    ASSERT_EQ(P::CurrentVolumeBackend()->FindBlockDevice(volumes[1], &stick), Kx::KX_OK);
    EXPECT_EQ(stick.name, "sdb1");
    EXPECT_EQ(stick.disk, "sdb");
    // The removable file exists only in the folder of the disk sdb, so the partition has to take
    // the flag from its parent.
    EXPECT_TRUE(stick.removable);
    // The properties keep the record's raw value; choosing and decoding the label happens
    // elsewhere.
    EXPECT_EQ(stick.properties.at("ID_FS_LABEL"), "My_Stick");

    P::VolumeSpace space;
    // The sizes are those of the real file system under the temporary folder, so only their
    // relation can be checked, not fixed numbers.
    ASSERT_EQ(P::Space(volumes[3].mountPoint, &space), Kx::KX_OK);
    EXPECT_GT(space.total, 0u);
    EXPECT_LE(space.free, space.total);
    EXPECT_EQ(P::Space(r + "/mnt/none", &space), Kx::EKX_FILE_NOT_FOUND);
}

TEST_F(SystemVolumes, EjectWithoutUdisksOrADeviceNodeFails)
{
    std::vector<P::Volume> volumes;
    ASSERT_EQ(P::ListVolumes(&volumes), Kx::KX_OK);
    ASSERT_GE(volumes.size(), 4u);
    // No bus at the address, and the tree's disks are no device nodes: the
    // kernel is not asked either.
    EXPECT_EQ(P::Eject(volumes[1]), Kx::EKX_FAILED);
    EXPECT_EQ(P::Eject(volumes[3]), Kx::EKX_FAILED);
    // A network share, with server:/x as its source and no disk behind it, gives the same failure.
    EXPECT_EQ(P::Eject(volumes[4]), Kx::EKX_FAILED);
}

TEST(UdevRecords, PropertiesAndEncodedNames)
{
    // Only E: lines count, split at the first equals sign, so a\x20b=c keeps its second one. A
    // line without a key or without an equals sign is dropped, an empty value is kept, and the
    // later ID_BUS, ata, replaces usb.
    const auto properties = P::ParseUdevProperties("S:disk/by-id/usb-x\nE:ID_BUS=usb\nE:ID_FS_LABEL_ENC=a\\x20b=c\n"
                                                   "E:=nokey\nE:NOEQUALS\nI:123\nE:ID_BUS=ata\nE:EMPTY=");
    EXPECT_EQ(properties, (std::map<std::string, std::string>{
                              {"ID_BUS", "ata"}, {"ID_FS_LABEL_ENC", "a\\x20b=c"}, {"EMPTY", ""}}));

    // An escape is decoded only when \x is followed by two hex digits. Cut short, with a wrong
    // digit or standing for NUL, it stays as written.
    const struct {
        const char* encoded;
        const char* decoded;
    } kNames[] = {
        {"My\\x20Stick", "My Stick"}, {"\\x2fslash", "/slash"}, {"caf\\xc3\\xa9", "caf\xc3\xa9"},
        {"a\\x2", "a\\x2"},           {"a\\x2g", "a\\x2g"},      {"\\x00nul", "\\x00nul"},
        {"back\\slash", "back\\slash"}, {"end\\", "end\\"},
    };
    for (const auto& c : kNames)
        EXPECT_EQ(P::DecodeUdevName(c.encoded), c.decoded) << c.encoded;
}

namespace {

// Runs a program and returns what it printed, or nullopt when it is missing
// or fails.
std::optional<QString> RunProgram(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(path, arguments);
    // The wait also returns false when the program could not start or ran past a minute, so those
    // cases end as nullopt too.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

void CollectTargets(const QJsonArray& filesystems, std::set<std::string>* out)
{
    for (const QJsonValue& entry : filesystems) {
        const QJsonObject fsObject = entry.toObject();
        const QString target = fsObject.value("target").toString();
        if (QFileInfo(target).isDir())
            out->insert(target.toStdString());
        // findmnt nests the mounts below a mount as its children. An entry without any yields an
        // empty array, which ends the recursion.
        CollectTargets(fsObject.value("children").toArray(), out);
    }
}

} // namespace

// This machine's drives as findmnt, stat and the kernel see them.
TEST(ThisMachine, DrivesSizesAndReadOnlyMatchFindmntAndStat)
{
    ::unsetenv(P::kMountInfoEnv);
    const auto real = RunProgram("findmnt", {"--real", "-J", "-b"});
    if (!real)
        GTEST_SKIP() << "findmnt is not installed";
    // findmnt's real file systems whose mount point is a folder, and the
    // root, which findmnt counts as pseudo when it is a container's overlay.
    std::set<std::string> expected{"/"};
    CollectTargets(QJsonDocument::fromJson(real->toUtf8()).object().value("filesystems").toArray(), &expected);

    std::vector<P::Volume> volumes;
    ASSERT_EQ(P::ListVolumes(&volumes), Kx::KX_OK);
    std::set<std::string> listed;
    for (const P::Volume& v : volumes)
        listed.insert(v.mountPoint);
    // Compared as sets, so neither the order nor several mounts on one folder matter.
    EXPECT_EQ(listed, expected);

    for (const P::Volume& v : volumes) {
        const QString mountPoint = QString::fromStdString(v.mountPoint);
        const auto options = RunProgram("findmnt", {"-no", "OPTIONS", "--mountpoint", mountPoint});
        ASSERT_TRUE(options) << v.mountPoint;
        const QStringList lines = options->trimmed().split('\n');
        // Mounts stacked on one folder print a line each, and the last is taken. Splitting at
        // commas matches ro as a whole option, so errors=remount-ro does not count.
        EXPECT_EQ(P::ReadOnly(v), lines.last().trimmed().split(',').contains("ro")) << v.mountPoint;

        // Other programs write to this disk while the test runs: the free
        // count stat reports must lie between two of ours taken around it.
        bool matched = false;
        for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
            P::VolumeSpace before, after;
            ASSERT_EQ(P::Space(v.mountPoint, &before), Kx::KX_OK) << v.mountPoint;
            // Prints the total blocks, the free blocks and the block size they are counted in,
            // hence the multiplications below.
            const auto stat = RunProgram("stat", {"-f", "-c", "%b %f %S", mountPoint});
            ASSERT_EQ(P::Space(v.mountPoint, &after), Kx::KX_OK) << v.mountPoint;
            ASSERT_TRUE(stat) << v.mountPoint;
            const QStringList fields = stat->trimmed().split(' ');
            ASSERT_EQ(fields.size(), 3);
            const uint64_t blockSize = fields[2].toULongLong();
            const uint64_t total = fields[0].toULongLong() * blockSize;
            const uint64_t free = fields[1].toULongLong() * blockSize;
            EXPECT_EQ(before.total, total) << v.mountPoint;
            // Free space may rise or fall between the two readings, so they are ordered first:
            // with 500 before and 400 after, 450 from stat matches. A short burst of writes can
            // still fall outside the pair, so another attempt follows.
            matched = std::min(before.free, after.free) <= free && free <= std::max(before.free, after.free);
        }
        EXPECT_TRUE(matched) << "free bytes of " << v.mountPoint << " never matched stat's";
    }
}
