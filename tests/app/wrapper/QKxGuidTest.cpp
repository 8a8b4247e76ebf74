/*
 * Checks the conversions between the engine's 16-byte Kx::Guid and Qt's QUuid: in both directions,
 * by direct comparison and by swapping raw bytes. The first three tests start from one fixed byte
 * pattern whose values give away their positions, so a misplaced byte shows in the expected text.
 * The last test runs fixed vectors through each conversion and requires them to agree. No state is
 * shared between the tests.
 */
#include "QKxGuid.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kx::App;

namespace {

// Byte i has the value i * 0x11, so index 1 holds 0x11 and index 15 holds 0xff, the largest value
// that fits a byte.
Kx::Guid sequentialBytes()
{
    Kx::Guid g;
    for (int i = 0; i < 16; ++i)
        g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 0x11);
    return g;
}

} // namespace

// The engine's bytes read big-endian in the first three fields, as
// uuid.UUID(bytes=...) reads them; the engine's registry text writes the
// same bytes little-endian (uuid.UUID(bytes_le=...)).
TEST(GuidToQUuid, ReadsTheFirstThreeFieldsBigEndian)
{
    EXPECT_EQ(guidToQUuid(sequentialBytes()), QUuid("{00112233-4455-6677-8899-aabbccddeeff}"));
    EXPECT_EQ(guidToQUuid(sequentialBytes()),
              QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(sequentialBytes().bytes.data()), 16)));
    // FromString reads the first three fields little-endian: the text de70c01a is stored as 1a c0
    // 70 de, which QUuid then shows as 1AC070DE. The last eight bytes stand in the same order in
    // both texts.
    EXPECT_EQ(guidToQUuid(Kx::Guid::FromString("{de70c01a-fa33-2d4c-bf44-8a1210204a8e}")),
              QUuid("{1AC070DE-33FA-4C2D-BF44-8A1210204A8E}"));
    EXPECT_TRUE(guidToQUuid(Kx::Guid()).isNull());
}

TEST(GuidEqualsQUuid, ComparesEverySixteenBytes)
{
    const Kx::Guid g = sequentialBytes();
    const QUuid same("{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_TRUE(guidEqualsQUuid(g, same));
    // One byte off in each field in turn, and the native-order reading.
    for (const char* other : {"{00112234-4455-6677-8899-aabbccddeeff}", "{00112233-4456-6677-8899-aabbccddeeff}",
                              "{00112233-4455-6678-8899-aabbccddeeff}", "{00112233-4455-6677-8899-aabbccddeefe}",
                              "{33221100-5544-7766-8899-aabbccddeeff}"})
        EXPECT_FALSE(guidEqualsQUuid(g, QUuid(other))) << other;
}

TEST(SwapGuidByteOrder, TurnsAQUuidImageIntoTheEngineBytesAndBack)
{
    const QUuid uuid("{00112233-4455-6677-8899-aabbccddeeff}");
    Kx::Guid engine;
    // The destination comes first. On a little-endian host QUuid keeps its first field in memory
    // as 33 22 11 00, and reversing it gives the engine's 00 11 22 33.
    swapGuidByteOrder(engine.bytes.data(), &uuid);
    EXPECT_EQ(engine, sequentialBytes());
    EXPECT_EQ(guidToQUuid(engine), uuid);

    QUuid back;
    swapGuidByteOrder(&back, engine.bytes.data());
    EXPECT_EQ(back, uuid);

    // Twice in place gives the bytes back.
    Kx::Guid inPlace = sequentialBytes();
    // Source and destination are the same memory here, so the swap must not read a byte it has
    // already overwritten. Bytes 0-3, 4-5 and 6-7 are reversed as groups; byte 8 onwards stays
    // put.
    swapGuidByteOrder(inPlace.bytes.data(), inPlace.bytes.data());
    EXPECT_EQ(inPlace.bytes[0], 0x33);
    EXPECT_EQ(inPlace.bytes[4], 0x55);
    EXPECT_EQ(inPlace.bytes[6], 0x77);
    EXPECT_EQ(inPlace.bytes[8], 0x88);
    swapGuidByteOrder(inPlace.bytes.data(), inPlace.bytes.data());
    EXPECT_EQ(inPlace, sequentialBytes());
}

// Vectors from Python's uuid module: for the 16 engine bytes, UUID(bytes=...)
// is the QUuid and UUID(bytes_le=...) the engine's registry text.
TEST(QuuidToGuid, RoundTripsAgainstPythonUuid)
{
    struct Case {
        const char* bytes;
        const char* uuidBytes;
        const char* uuidBytesLe;
    } cases[] = {
        {"b4277acf043b184eb97ca277881a7a05", "b4277acf-043b-184e-b97c-a277881a7a05",
         "cf7a27b4-3b04-4e18-b97c-a277881a7a05"},
        {"ffeeddccbbaa99887766554433221100", "ffeeddcc-bbaa-9988-7766-554433221100",
         "ccddeeff-aabb-8899-7766-554433221100"},
        {"0102030405060708090a0b0c0d0e0f10", "01020304-0506-0708-090a-0b0c0d0e0f10",
         "04030201-0605-0807-090a-0b0c0d0e0f10"},
    };
    for (const Case& c : cases) {
        const Kx::Guid engine = Kx::Guid::FromHex(c.bytes);
        const QUuid uuid(QString("{%1}").arg(c.uuidBytes));
        EXPECT_EQ(guidToQUuid(engine), uuid) << c.bytes;
        EXPECT_EQ(quuidToGuid(uuid), engine) << c.bytes;
        // The text cf7a27b4-3b04-4e18 has to parse to the stored bytes b4 27 7a cf 04 3b 18 4e.
        EXPECT_EQ(Kx::Guid::FromString(std::string("{") + c.uuidBytesLe + "}"), engine) << c.bytes;
        Kx::Guid swapped;
        swapGuidByteOrder(swapped.bytes.data(), &uuid);
        EXPECT_EQ(swapped, engine) << c.bytes;
        EXPECT_TRUE(guidEqualsQUuid(engine, uuid)) << c.bytes;
    }
}
