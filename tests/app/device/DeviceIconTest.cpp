// The phone's picture: the ICO decoder against files made by icotool and
// ImageMagick, whose chosen picture must hold the pixels Python's PIL reads
// from the same file, and against damaged files it must leave as they are
// without reading past their end; and the views' image provider.
#include "CDeviceImageProvider.h"
#include "DeviceIconDecoder.h"
#include "DeviceTestApplication.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <cstring>

using namespace Kx::App;

namespace {

using DeviceTest::ensureGuiApplication;

// A file that cannot be opened fails the running test without stopping it and gives an empty
// array, so a caller that cuts or patches the bytes has to assert first that there are some.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(KX_DEVICE_FIXTURES "/icons/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A failed read gives a null image, and converting a null image gives a null image again, so the
// caller can test the result once. RGBA8888 fixes both the channel order and the size of a pixel
// at 4 bytes, whatever format the PNG was stored in.
QImage pngImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

// Every pixel of the decoded PNG equals PIL's reading.
::testing::AssertionResult samePixels(const QByteArray& decoded, const char* expectedFile)
{
    const QImage got = pngImage(decoded);
    const QImage want = QImage(QStringLiteral(KX_DEVICE_FIXTURES "/icons/") + QLatin1String(expectedFile))
                            .convertToFormat(QImage::Format_RGBA8888);
    // Two null images have equal sizes and no rows, so without this check they would pass as the
    // same picture.
    if (got.isNull() || want.isNull())
        return ::testing::AssertionFailure() << "an image did not load (got " << got.isNull() << ")";
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << " against "
                                             << want.width() << "x" << want.height();
    for (int y = 0; y < want.height(); ++y) {
        // With 4 bytes to a pixel, width times 4 covers exactly the pixels of one row. Comparing
        // row by row lets the failure name the first row that differs.
        if (std::memcmp(got.constScanLine(y), want.constScanLine(y), static_cast<size_t>(want.width()) * 4) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs from " << expectedFile;
    }
    return ::testing::AssertionSuccess();
}

// Overwrites four bytes in place, low byte first as ICO and BMP store them. There is no bounds
// check: at + 4 must lie within the data.
void put32(QByteArray& data, qsizetype at, quint32 value)
{
    qToLittleEndian(value, data.data() + at);
}

// The ICO with its two directory entries in the other order.
QByteArray swapEntries(QByteArray ico)
{
    // The header takes 6 bytes and each entry 16, so the entries start at 6 and 22. The first is
    // copied before it is overwritten. The image data stays where it is, because each entry
    // carries the absolute offset of its image.
    const QByteArray first = ico.mid(6, 16);
    ico.replace(6, 16, ico.mid(22, 16));
    ico.replace(22, 16, first);
    return ico;
}

QByteArray withCount(QByteArray ico, quint16 count)
{
    // The type of count decides how much is written: a quint16 fills bytes 4 and 5, the count
    // field of the header, and leaves the first entry at byte 6 alone.
    qToLittleEndian(count, ico.data() + 4);
    return ico;
}

QByteArray decoded(QByteArray data)
{
    // The decoder works in place on this by-value copy, so the caller still holds the original
    // bytes to compare with.
    DeviceIconDecoder().decode(data);
    return data;
}

TEST(DeviceIconDecoder, ChoosesThePreferredPictureWithThePixelsPilReads)
{
    ensureGuiApplication();
    const QByteArray pngFirst = fixture("png312-bmp156.ico");
    // swapEntries needs two whole directory entries, so a missing fixture has to end the test
    // here.
    ASSERT_FALSE(pngFirst.isEmpty());
    // An ICO bitmap states twice its height, picture plus mask: 156 rows give key 312 and 78 rows
    // give 156. The first two cases hold the same two images and differ only in the order of their
    // entries, so the expected picture changes with the order alone.
    struct Case {
        const char* what;
        QByteArray ico;
        const char* expected;
    } cases[] = {
        // Both entries have key 312 (a bitmap's key counts its mask): the
        // later directory entry wins.
        {"PNG then 156x156 bitmap", pngFirst, "expected-156.png"},
        {"156x156 bitmap then PNG", swapEntries(pngFirst), "expected-312.png"},
        {"only a 78x78 bitmap, key 156", fixture("bmp78.ico"), "expected-78.png"},
        // The directory is trusted only as far as the data goes.
        {"count 65535 over one entry", withCount(fixture("bmp78.ico"), 0xFFFF), "expected-78.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray out = decoded(c.ico);
        // The signature is checked first so that an ICO left undecoded is reported as such and not
        // as a picture that failed to load.
        ASSERT_TRUE(out.startsWith("\x89PNG")) << "the ICO was replaced by a PNG";
        EXPECT_TRUE(samePixels(out, c.expected));
    }
}

// Data that is no usable ICO stays byte for byte as it came: too short, no
// ICO, only sizes the views do not use, damaged directories and bitmaps.
TEST(DeviceIconDecoder, LeavesDataItCannotUseAsItIs)
{
    ensureGuiApplication();
    const QByteArray bmp78 = fixture("bmp78.ico");
    // 6 bytes of header, 16 of the one entry and 40 of the bitmap's own header must be there,
    // since the cases below patch fields in all of them.
    ASSERT_GT(bmp78.size(), 22 + 40);
    // Within a directory entry, byte 8 starts the length of the image and byte 12 its offset in
    // the file.
    const quint32 imageOffset = qFromLittleEndian<quint32>(bmp78.constData() + 6 + 12);
    // Every call starts from an intact copy, so each case carries exactly one kind of damage.
    auto damaged = [&](auto change) {
        QByteArray d = bmp78;
        change(d);
        return d;
    };
    // The short headers pass their length explicitly, because a C string would end at the first
    // zero byte. The patches count from the start of the bitmap header: width at 4, height at 8,
    // bits per pixel at 14, compression at 16, palette size at 32. The negative width 0xFFFFFFB2
    // is -78, the right size with the wrong sign.
    struct Case {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"6 bytes", QByteArray("\0\0\1\0\1\0", 6)},
        {"7 bytes of type 2", QByteArray("\0\0\2\0\1\0\0", 7)},
        {"reserved field set", QByteArray("\1\0\1\0\1\0\0", 7)},
        {"header only, one entry announced", QByteArray("\0\0\1\0\1\0\0", 7)},
        {"only 48x48 images", fixture("only48.ico")},
        {"not an image at all", QByteArray("plain text, not a picture")},
        {"image offset past the end", damaged([](QByteArray& d) { put32(d, 6 + 12, 0xFFFFFFF0u); })},
        {"offset plus length wraps 32 bits", damaged([](QByteArray& d) {
             // 0xFFFFFFFF + 0x10 is 0xF in 32 bits, which looks like an end inside the file. Only
             // a sum in wider arithmetic, or a check without the sum, sees that the image does not
             // fit.
             put32(d, 6 + 8, 0xFFFFFFFFu);
             put32(d, 6 + 12, 0x10u);
         })},
        {"file cut in the pixels", bmp78.left(bmp78.size() - 100)},
        {"entry length shorter than the pixels", damaged([](QByteArray& d) { put32(d, 6 + 8, 40 + 64); })},
        {"bitmap width 5000", damaged([&](QByteArray& d) { put32(d, imageOffset + 4, 5000); })},
        {"bitmap width negative", damaged([&](QByteArray& d) { put32(d, imageOffset + 4, 0xFFFFFFB2u); })},
        {"bitmap height 0", damaged([&](QByteArray& d) { put32(d, imageOffset + 8, 0); })},
        {"bitmap of 24 bits", damaged([&](QByteArray& d) { d[imageOffset + 14] = 24; })},
        {"compressed bitmap", damaged([&](QByteArray& d) { put32(d, imageOffset + 16, 3); })},
        {"bitmap with a palette", damaged([&](QByteArray& d) { put32(d, imageOffset + 32, 16); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decoded(c.data), c.data);
    }
}

TEST(DeviceIconDecoder, APngLargerThanTheLimitIsSkipped)
{
    ensureGuiApplication();
    // 1025 wide and 312 high: key 312, but refused for its width before
    // its pixels are decoded.
    QImage wide(1025, 312, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so they are set before the picture is saved.
    wide.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "png"));
    // One zeroed header and entry, 22 bytes, with type 1 and count 1 set in their low bytes; the
    // PNG follows directly at offset 22. The entry's own width and height stay 0, so the width of
    // 1025 is stated only inside the PNG.
    QByteArray ico(22, '\0');
    ico[2] = 1;
    ico[4] = 1;
    put32(ico, 6 + 8, static_cast<quint32>(png.size()));
    put32(ico, 6 + 12, 22);
    ico += png;
    EXPECT_EQ(decoded(ico), ico);
}

TEST(CDeviceImageProvider, TheUrlChangesWithEveryPictureAndWrapsAfter256)
{
    ensureGuiApplication();
    CDeviceImageProvider provider;
    EXPECT_EQ(provider.deviceIcon(), QStringLiteral("image://deviceimgprovider/dummyimg"));
    QPixmap picture(4, 4);
    picture.fill(Qt::blue);
    // The counter is the process's: read where it stands, then count on.
    provider.setDeviceIcon(picture);
    const QString prefix = QStringLiteral("image://deviceimgprovider/deviceimg");
    ASSERT_TRUE(provider.deviceIcon().startsWith(prefix));
    // Providers share the counter, so its value here depends on what ran earlier in the process.
    const int start = provider.deviceIcon().mid(prefix.size()).toInt();
    QStringList seen;
    // With start at 250, the sixth picture gives 256 % 256 = 0, and the 256th gives 250 again.
    for (int i = 1; i <= 256; ++i) {
        provider.setDeviceIcon(picture);
        seen << provider.deviceIcon();
        EXPECT_EQ(provider.deviceIcon(), prefix + QString::number((start + i) % 256));
    }
    EXPECT_EQ(seen.last(), prefix + QString::number(start)) << "after 256 pictures the URL comes round again";
    // The URL that comes round is still different from the one just before it, so two pictures in
    // a row never share a URL here.
    EXPECT_NE(seen.at(seen.size() - 2), seen.last());
}

TEST(CDeviceImageProvider, ServesThePictureOrTheDummy)
{
    ensureGuiApplication();
    // The comparison below is made on QImage, which compares pixels. The dummy must not be null,
    // or a provider that returned nothing would equal it.
    const QImage dummy = QPixmap(QString::fromLatin1(CDeviceImageProvider::kDummyResource)).toImage();
    ASSERT_FALSE(dummy.isNull()) << "the dummy phone picture is in the application's resources";
    CDeviceImageProvider provider;
    // A size no picture can have, so that any write to it would show at the end of the test.
    QSize size(-7, -7);
    EXPECT_EQ(provider.requestPixmap(QStringLiteral("deviceimg1"), &size, QSize()).toImage(), dummy)
        << "no picture yet";
    QPixmap picture(5, 3);
    picture.fill(Qt::green);
    provider.setDeviceIcon(picture);
    // The stored picture comes back at its own 5x3 although 100x100 is requested, and the number
    // in the id need not match the counter.
    EXPECT_EQ(provider.requestPixmap(QStringLiteral("deviceimg7"), &size, QSize(100, 100)).size(), QSize(5, 3));
    EXPECT_EQ(provider.requestPixmap(QStringLiteral("dummyimg"), &size, QSize()).size(), dummy.size())
        << "the dummy id gives the dummy even with a picture stored";
    EXPECT_EQ(size, QSize(-7, -7)) << "the size out-parameter is not written";
}

} // namespace
