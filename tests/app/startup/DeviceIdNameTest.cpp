/*
 * Checks how device serials become file names: short plain ones stay unchanged, others get a
 * leading ~ with hex or a hash.
 */
#include "KxDeviceIdName.h"

#include <gtest/gtest.h>

using namespace Kx::App;

TEST(DeviceIdName, PlainSerialsStandOthersAreHexOrHashed)
{
    EXPECT_EQ(deviceIdToSafeName("354000000000001"), "354000000000001");
    EXPECT_EQ(deviceIdToSafeName("AB_cd-09"), "AB_cd-09");
    EXPECT_EQ(deviceIdToSafeName(QString(64, 'x')), QString(64, 'x'));
    EXPECT_EQ(deviceIdToSafeName(""), "~");
    EXPECT_EQ(deviceIdToSafeName("../x"), "~2e2e2f78");
    EXPECT_EQ(deviceIdToSafeName("a b"), "~612062");
    EXPECT_EQ(deviceIdToSafeName(QString::fromUtf8("«")), "~c2ab");  // never the plain serial "c2ab"
    // Length counts in UTF-8 bytes: 32 two-byte characters make 64, still hex.
    EXPECT_EQ(deviceIdToSafeName(QString(32, QChar(0x00e9))), "~" + QByteArray(32, '\0').replace('\0', "\xc3\xa9").toHex());
    // Past 64 bytes a fixed-length hash keeps file names short.
    const QString longSerial = QString(65, 'x');
    const QString safe = deviceIdToSafeName(longSerial);
    EXPECT_TRUE(safe.startsWith("~s"));
    // "~s" plus 64 characters.
    EXPECT_EQ(safe.size(), 66);
    EXPECT_NE(safe, deviceIdToSafeName(QString(66, 'x')));
}
