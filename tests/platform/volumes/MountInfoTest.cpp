/*
 * Gives literal mountinfo text to the parser and compares the volumes that come back, so nothing
 * here depends on the machine's own mounts. The first test reads a well-formed table and checks
 * row order, field positions and decoded escapes. The second puts one malformed line at a time
 * between two good ones, to show that a bad line costs nothing but itself. It ends at the limits:
 * a mount point of exactly the longest length, and input that holds no mounts.
 */
#include "KxMountInfo.h"

#include <gtest/gtest.h>

namespace P = Kx::Platform;
using namespace std::string_literals;

namespace {

// A desktop's table: nested mounts, a USB stick whose label has a space, a
// bind mount of a sub-folder, optional fields of every count, and a line of
// an old kernel without the file system's own options.
constexpr std::string_view kDesktop =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 259:3 / /srv rw,relatime shared:30 - xfs /dev/nvme0n1p3 rw,attr2\n"
    "41 40 259:4 / /srv/data rw,relatime shared:31 master:2 - xfs /dev/nvme0n1p4 rw\n"
    "42 22 259:3 /www /var/www rw,relatime - xfs /dev/nvme0n1p3 rw,attr2\n"
    "90 22 8:17 / /media/ann/My\\040Stick rw,nosuid,nodev,relatime shared:80 - vfat /dev/sdb1 rw,fmask=0022\n"
    "91 22 11:0 / /media/ann/tab\\011back\\134slash ro,nosuid - iso9660 /dev/sr0\n";

} // namespace

TEST(MountInfo, ReadsEveryFieldOfEveryLine)
{
    const std::vector<P::Volume> v = P::ParseMountInfo(kDesktop);
    ASSERT_EQ(v.size(), 7u);

    EXPECT_EQ(v[0].mountPoint, "/");
    EXPECT_EQ(v[0].root, "/");
    EXPECT_EQ(v[0].source, "/dev/nvme0n1p2");
    EXPECT_EQ(v[0].fsType, "ext4");
    EXPECT_EQ(v[0].options, "rw,relatime");
    // The two option lists stand on either side of the lone dash: rw,relatime before it belongs to
    // the mount, this one after the source to the file system.
    EXPECT_EQ(v[0].superOptions, "rw,errors=remount-ro");
    EXPECT_EQ(v[0].major, 259u);
    EXPECT_EQ(v[0].minor, 2u);

    EXPECT_EQ(v[2].mountPoint, "/srv");
    EXPECT_EQ(v[3].mountPoint, "/srv/data");
    // Two optional fields precede the dash here and none in the next row, so the source cannot be
    // found by counting columns from the left.
    EXPECT_EQ(v[3].source, "/dev/nvme0n1p4");

    // The bind mount shows a sub-folder of the file system at /var/www.
    EXPECT_EQ(v[4].mountPoint, "/var/www");
    EXPECT_EQ(v[4].root, "/www");
    EXPECT_EQ(v[4].source, "/dev/nvme0n1p3");

    EXPECT_EQ(v[5].mountPoint, "/media/ann/My Stick");
    EXPECT_EQ(v[5].fsType, "vfat");
    EXPECT_EQ(v[5].major, 8u);
    EXPECT_EQ(v[5].minor, 17u);

    // In the table \011 is octal for 9, a tab, and \134 is octal for 92, a backslash.
    EXPECT_EQ(v[6].mountPoint, "/media/ann/tab\tback\\slash");
    EXPECT_EQ(v[6].options, "ro,nosuid");
    EXPECT_EQ(v[6].superOptions, "");
}

TEST(MountInfo, SkipsMalformedLinesAndKeepsTheOthers)
{
    const std::string good = "50 22 8:1 / /good rw - ext4 /dev/sda1 rw";
    // One short of the limit, because the leading slash of the mount point counts too.
    const std::string longest(P::kMaxMountField - 1, 'a');
    std::string manyFields;
    for (int i = 0; i < 100; ++i)
        manyFields += "shared:1 ";
    // Some cases sit one step past a limit: 4294967296 is 2^32, \400 is octal for 256, and the
    // longest mount point plus \040 decodes to one character too many. The raw NUL needs the s
    // suffix, since a plain literal would end at it.
    const struct {
        const char* why;
        std::string line;
    } kBad[] = {
        {"too few fields", "50 22 8:1 / /x rw - ext4"},
        {"no separator", "50 22 8:1 / /x rw shared:1 ext4 /dev/sda1 rw"},
        {"fields after the options", "50 22 8:1 / /x rw - ext4 /dev/sda1 rw extra"},
        {"id not a number", "5x 22 8:1 / /x rw - ext4 /dev/sda1 rw"},
        {"id past 32 bits", "50 22 4294967296:1 / /x rw - ext4 /dev/sda1 rw"},
        {"device number without colon", "50 22 81 / /x rw - ext4 /dev/sda1 rw"},
        {"empty minor", "50 22 8: / /x rw - ext4 /dev/sda1 rw"},
        {"relative mount point", "50 22 8:1 / mnt/x rw - ext4 /dev/sda1 rw"},
        {"empty mount point", "50 22 8:1 /  rw - ext4 /dev/sda1 rw"},
        {"escape cut short", "50 22 8:1 / /x\\04 rw - ext4 /dev/sda1 rw"},
        {"escape at the end", "50 22 8:1 / /x\\ rw - ext4 /dev/sda1 rw"},
        {"escape not octal", "50 22 8:1 / /x\\08a rw - ext4 /dev/sda1 rw"},
        {"escape past a byte", "50 22 8:1 / /x\\400 rw - ext4 /dev/sda1 rw"},
        {"escape of NUL", "50 22 8:1 / /x\\000y rw - ext4 /dev/sda1 rw"},
        {"bad escape in the source", "50 22 8:1 / /x rw - ext4 /dev/sd\\9 rw"},
        {"raw NUL", "50 22 8:1 / /x\0y rw - ext4 /dev/sda1 rw"s},
        {"overlong mount point", "50 22 8:1 / /" + std::string(P::kMaxMountField, 'a') + " rw - ext4 /dev/sda1 rw"},
        {"overlong once decoded", "50 22 8:1 / /" + longest + "\\040 rw - ext4 /dev/sda1 rw"},
        {"a hundred optional fields", "50 22 8:1 / /x rw " + manyFields + "- ext4 /dev/sda1 rw"},
    };
    for (const auto& c : kBad) {
        // The good line after the bad one proves that parsing goes on, and also that a last line
        // needs no newline.
        const std::vector<P::Volume> v = P::ParseMountInfo(good + "\n" + c.line + "\n" + good);
        ASSERT_EQ(v.size(), 2u) << c.why;
        EXPECT_EQ(v[0].mountPoint, "/good");
        EXPECT_EQ(v[1].mountPoint, "/good");
    }

    // A field of exactly the longest length passes.
    const std::vector<P::Volume> v = P::ParseMountInfo("50 22 8:1 / /" + longest + " rw - ext4 /dev/sda1 rw");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].mountPoint.size(), P::kMaxMountField);

    EXPECT_TRUE(P::ParseMountInfo("").empty());
    EXPECT_TRUE(P::ParseMountInfo("\n\n").empty());
}
