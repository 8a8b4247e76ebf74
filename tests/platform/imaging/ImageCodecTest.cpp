// The picture codec against pictures made by ImageMagick: sizes and
// resolutions as identify reports them, the thumbnail size rule, the JPEG
// quality written, and what it does with bytes that are no picture.
#include "KxImageCodec.h"
#include "KxMediaFixtures.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kx::Imaging;

TEST(ImageThumbnailSize, LongestSideBecomesTheEdgeAndNoSideVanishes)
{
    struct Case {
        uint32_t w, h, tw, th;
    } const cases[] = {
        {4000, 3000, 128, 96}, {3000, 4000, 96, 128}, {64, 32, 128, 64}, {100, 1, 128, 1}, {1, 1000, 1, 128},
        {300, 200, 128, 85},   {500, 500, 128, 128},  {0, 10, 0, 0},     {10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QSize s = ThumbnailSize(c.w, c.h, 128);
        EXPECT_EQ(s, QSize(int(c.tw), int(c.th))) << c.w << "x" << c.h;
    }
}

TEST(ImageCodecMeasure, SizeAndWholeDotsPerInchAsTheFileStates)
{
    KxTest::TempDir dir;
    struct Case {
        const char* name;
        int w, h;
        double dpi;
        int32_t expectDpi;
    } const cases[] = {
        {"a.jpg", 300, 200, 72, 72},
        {"b.png", 64, 32, 299.9, 299}, // pHYs holds 11807 dots per metre
        {"c.bmp", 17, 5, 96, 96},
        {"d.gif", 40, 30, 0, 96},      // GIF states none: the usual screen's
    };
    for (const Case& c : cases) {
        const auto bytes = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), c.name, c.w, c.h, c.dpi));
        ImageInfo info;
        EXPECT_EQ(ImageCodec::Measure(bytes.data(), bytes.size(), &info), CodecStatus::Ok) << c.name;
        EXPECT_EQ(info.width, uint32_t(c.w)) << c.name;
        EXPECT_EQ(info.height, uint32_t(c.h)) << c.name;
        EXPECT_EQ(info.dpiX, c.expectDpi) << c.name;
        EXPECT_EQ(info.dpiY, c.expectDpi) << c.name;
    }
}

TEST(ImageCodecMeasure, BytesThatAreNoPictureMeasureZero)
{
    std::mt19937 random(7);
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    const std::vector<std::vector<uint8_t>> inputs{noise, {}, {0xFF, 0xD8, 0xFF}, {0x89, 'P', 'N'}};
    for (const auto& bytes : inputs) {
        ImageInfo info{1, 1, 1, 1};
        EXPECT_EQ(ImageCodec::Measure(bytes.data(), bytes.size(), &info), CodecStatus::Undecodable);
        EXPECT_EQ(info.width + info.height + uint32_t(info.dpiX) + uint32_t(info.dpiY), 0u);
        CodecStatus status = CodecStatus::Ok;
        EXPECT_TRUE(ImageCodec::DecodeScaled(bytes.data(), bytes.size(), QSize(128, 96), &status).isNull());
        EXPECT_EQ(status, CodecStatus::Undecodable);
    }
}

TEST(ImageCodecDecode, AHugeHeaderIsRefusedBeforeItsPixelsExist)
{
    const auto png = KxTest::PngHeaderOnly(65535, 65535);
    CodecStatus status = CodecStatus::Ok;
    EXPECT_TRUE(ImageCodec::Decode(png.data(), png.size(), &status).isNull());
    EXPECT_EQ(status, CodecStatus::TooLarge);
    ImageInfo info;
    EXPECT_EQ(ImageCodec::Measure(png.data(), png.size(), &info), CodecStatus::TooLarge);
    EXPECT_EQ(info.width, 0u);
}

TEST(ImageCodecEncode, ScaledDecodeAndJpegAtTheAskedQuality)
{
    KxTest::TempDir dir;
    const auto bytes = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "big.jpg", 1600, 1200));
    CodecStatus status = CodecStatus::Undecodable;
    const QImage small = ImageCodec::DecodeScaled(bytes.data(), bytes.size(), QSize(128, 96), &status);
    ASSERT_EQ(status, CodecStatus::Ok);
    EXPECT_EQ(small.size(), QSize(128, 96));

    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(ImageCodec::EncodeJpeg(small, 80, &jpeg));
    const std::string out = dir.Path().string() + "/out.jpg";
    KxTest::WriteFile(out, jpeg);
    EXPECT_EQ(KxTest::RunTool("identify", {"-format", "%Q %wx%h", out}), "80 128x96");

    // The scaled picture matches the full decode stretched the same way.
    const QImage full = ImageCodec::Decode(bytes.data(), bytes.size(), &status);
    EXPECT_LT(KxTest::MeanPixelDifference(small, ImageCodec::Scale(full, QSize(128, 96))), 4.0);
}
