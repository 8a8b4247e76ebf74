// The JPEG reader: frame header, JFIF and JFXX thumbnails, EXIF in both
// byte orders, GPS signs, values that convert to nothing, malformed IFDs,
// and how far into the file it reads.
#include "ImageReaderSupport.h"
#include "KxImageParsers.h"
#include "KxListItf.h"

#include <cmath>

using namespace Kx::Parsers;
using namespace KxImageTest;

namespace {

const UtcZone kUtc;

// 2019-07-14 09:30:15 and 09:30:00 UTC.
constexpr int64_t kModifyDate = 1563096615;
constexpr int64_t kOriginalDate = 1563096600;

// The EXIF thumbnail of a camera fixture, as exiftool extracts it.
std::vector<uint8_t> ExifThumbnailOf(const std::string& file)
{
    const std::string out = KxTest::RunTool("exiftool", {"-b", "-ThumbnailImage", Fixture(file)});
    return std::vector<uint8_t>(out.begin(), out.end());
}

struct Parsed {
    CKxPtr<CKxGenObject> object = NewObject();
    int32_t state = 0;
    std::vector<uint8_t> thumbnail;
    uint64_t bytesRead = 0;
};

Parsed ParseJpeg(const std::vector<uint8_t>& bytes)
{
    Parsed p;
    CKxPtr<CKxStream> stream = StreamOf(bytes);
    EXIFParser reader(p.object);
    p.state = reader.Parse(stream);
    p.thumbnail = reader.Thumbnail;
    p.bytesRead = reader.BytesRead();
    return p;
}

void ExpectNear(std::optional<float> got, double want)
{
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, want, 1e-4);
}

} // namespace

TEST(ExifReader, CameraTagsReadTheSameInBothByteOrders)
{
    const auto thumbnail = ExifThumbnailOf("jpeg/camera-ii.jpg");
    ASSERT_GT(thumbnail.size(), 100u);
    for (const char* file : {"jpeg/camera-mm.jpg", "jpeg/camera-ii.jpg"}) {
        SCOPED_TRACE(file);
        const Parsed p = ParseJpeg(FixtureBytes(file));
        IKxObject* o = p.object;
        EXPECT_EQ(p.state, kImageDone);
        EXPECT_EQ(U32(o, kKeyMediaWidth), 64u);
        EXPECT_EQ(U32(o, kKeyMediaHeight), 48u);
        EXPECT_EQ(U32(o, kKeyBitDepth), 24u);
        EXPECT_EQ(Text(o, kKeyCameraMake), "Kestrel Optics");
        EXPECT_EQ(Text(o, kKeyCameraModel), "KX-100 Mark II");
        EXPECT_EQ(U32(o, kKeyXResolution), 300u);
        EXPECT_EQ(U32(o, kKeyYResolution), 300u);
        EXPECT_EQ(U16(o, kKeyOrientation), 6);
        EXPECT_EQ(U16(o, kKeyResolutionUnit), 2);
        EXPECT_EQ(Seconds(o, kKeyMediaDateTime), kModifyDate);
        EXPECT_EQ(Seconds(o, kKeyDateTimeOriginal), kOriginalDate);
        EXPECT_EQ(Text(o, kKeyArtist), "Ana Souza");
        EXPECT_EQ(Text(o, kKeyCopyright), "(c) 2019 Ana Souza");
        EXPECT_EQ(Text(o, kKeyDescription), "Harbour at dawn");
        EXPECT_EQ(Text(o, kKeyComment), "Tripod, no flash"); // from the EXIF IFD
        ExpectNear(Real(o, kKeyGpsLatitude), 52.5);
        ExpectNear(Real(o, kKeyGpsLongitude), 13.25);
        ExpectNear(Real(o, kKeyGpsAltitude), 34.5);
        EXPECT_EQ(p.thumbnail, thumbnail);
    }
}

TEST(ExifReader, SouthWestAndBelowSeaLevelAreNegative)
{
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/gps-sw.jpg"));
    ExpectNear(Real(p.object, kKeyGpsLatitude), -33.8675);
    ExpectNear(Real(p.object, kKeyGpsLongitude), -151.207);
    ExpectNear(Real(p.object, kKeyGpsAltitude), -12);
    EXPECT_EQ(U32(p.object, kKeyXResolution), 72u);
}

TEST(ExifReader, ValuesThatConvertToNothingSetNothing)
{
    // XResolution 300/0, a blank DateTimeOriginal, latitude minutes over 0.
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/odd-values.jpg"));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(U32(p.object, kKeyXResolution), std::nullopt);
    EXPECT_EQ(U32(p.object, kKeyYResolution), 300u);
    EXPECT_EQ(Seconds(p.object, kKeyDateTimeOriginal), std::nullopt);
    EXPECT_EQ(Seconds(p.object, kKeyMediaDateTime), kModifyDate);
    EXPECT_EQ(Real(p.object, kKeyGpsLatitude), std::nullopt);
    ExpectNear(Real(p.object, kKeyGpsLongitude), 13.25);
}

TEST(ExifReader, DateTextsAtFixedPlaces)
{
    const struct {
        const char* text;
        std::optional<int64_t> seconds;
    } cases[] = {
        {"2019:07:14 09:30:00", kOriginalDate},
        {"2019-07-14T09:30:00", kOriginalDate}, // separators are not looked at
        {"2019:07:14 09:30:00 extra", kOriginalDate},
        {"    :  :     :  :  ", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"2019:02:30 10:00:00", std::nullopt},
        {"2019:07:14 24:00:00", std::nullopt},
        {"2019:07:14", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t seconds = -1;
        const bool ok = ExifDateToSeconds(c.text, &seconds);
        EXPECT_EQ(ok ? std::optional<int64_t>(seconds) : std::nullopt, c.seconds);
    }
}

TEST(ExifReader, UnknownEntryTypeEndsItsIfdAndNoIfd1IsRead)
{
    // Orientation's entry in IFD0 has type 13.
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/type13.jpg"));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(Text(p.object, kKeyDescription), "Harbour at dawn");
    EXPECT_EQ(Text(p.object, kKeyCameraMake), "Kestrel Optics");
    EXPECT_EQ(Text(p.object, kKeyCameraModel), "KX-100 Mark II");
    EXPECT_EQ(U16(p.object, kKeyOrientation), std::nullopt);
    EXPECT_EQ(U32(p.object, kKeyXResolution), std::nullopt);
    EXPECT_EQ(Seconds(p.object, kKeyDateTimeOriginal), std::nullopt);
    EXPECT_EQ(Real(p.object, kKeyGpsLatitude), std::nullopt);
    EXPECT_TRUE(p.thumbnail.empty());
    EXPECT_EQ(U32(p.object, kKeyMediaWidth), 64u);
}

TEST(ExifReader, AnIfdChainThatComesRoundIsMalformed)
{
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/ifd-cycle.jpg"));
    EXPECT_EQ(p.state, kImageMalformed);
}

TEST(ExifReader, JfifRgbThumbnailBecomesABmp)
{
    // Red, green / blue, white: rows bottom up, pixels B G R, rows padded to 8.
    const std::vector<uint8_t> bmp = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                 // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,               // size, width, height, planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // five fields and compression
        255, 0, 0, 255, 255, 255, 0, 0,                                 // blue, white
        0, 0, 255, 0, 255, 0, 0, 0,                                     // red, green
    };
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/jfif-rgb2x2.jpg"));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(p.thumbnail, bmp);
    EXPECT_EQ(U32(p.object, kKeyMediaWidth), 40u);

    // A thumbnail size that does not fit its segment is refused.
    const Parsed refused = ParseJpeg(FixtureBytes("jpeg/jfif-short-thumb.jpg"));
    EXPECT_EQ(refused.state, kImageDone);
    EXPECT_TRUE(refused.thumbnail.empty());
}

TEST(ExifReader, ExifThumbnailWinsOverJfxx)
{
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/jfxx-exif.jpg"));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(p.thumbnail, ExifThumbnailOf("jpeg/camera-ii.jpg"));
    EXPECT_EQ(Text(p.object, kKeyCameraMake), "Kestrel Optics");
}

TEST(ExifReader, FrameHeaderDepthAndWhatIsNoJpeg)
{
    const Parsed grey = ParseJpeg(FixtureBytes("jpeg/grey.jpg"));
    EXPECT_EQ(U32(grey.object, kKeyBitDepth), 8u);
    EXPECT_EQ(U32(grey.object, kKeyMediaWidth), 30u);
    EXPECT_EQ(U32(grey.object, kKeyMediaHeight), 20u);

    const std::vector<std::vector<uint8_t>> notJpeg = {{}, {0xFF}, {0xFF, 0xD8}, {0xFF, 0xD9, 0xFF, 0xDA},
                                                        {0xFF, 0xD8, 0, 0, 0}, {0xFF, 0xD8, 0xFF, 0xFF, 0xFF}};
    for (const auto& bytes : notJpeg) {
        const Parsed p = ParseJpeg(bytes);
        EXPECT_EQ(p.state, kImageStreamFailed) << bytes.size();
    }
    EXIFParser reader(nullptr);
    EXPECT_EQ(reader.Parse(nullptr), kImageStreamFailed);
}

TEST(ExifReader, ReadsNoFurtherThanTheStartOfTheScan)
{
    // A camera-size scan after the segments: none of it is read.
    auto bytes = FixtureBytes("jpeg/camera-ii.jpg");
    bytes.insert(bytes.end() - 2, 8u << 20, 0x55);
    const Parsed p = ParseJpeg(bytes);
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_LE(p.bytesRead, 4096u + 2048u);
    EXPECT_EQ(Text(p.object, kKeyCameraMake), "Kestrel Optics");
}

TEST(ExifReader, TheJpegClassKeepsTheEmbeddedThumbnailAsTheObjects)
{
    CKxPtr<IParserPlugin> parser;
    ASSERT_EQ(LoadModuleObject(ImageParserModule(), kClassJpeg, IID_IParserPlugin,
                               reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    auto object = ObjectWithResources();
    IKxObject* slot = object.Get();
    ASSERT_EQ(parser->Parse(StreamOf(FixtureBytes("jpeg/camera-mm.jpg")), nullptr, &slot), Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(object->GetResourceIds(ids.ResetForOutput(), 1), Kx::KX_OK);
    EXPECT_TRUE(ids && ids->Contains(kThumbnailResourceId));
    Kx::Guid format;
    EXPECT_EQ(object->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(format, kFormatJpeg);
}

TEST(ExifReader, TheFirstExifSegmentWinsEachReadInItsOwnByteOrder)
{
    // A big-endian segment, then a little-endian one from another camera.
    const Parsed p = ParseJpeg(FixtureBytes("jpeg/two-exif.jpg"));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(Text(p.object, kKeyCameraMake), "Kestrel Optics");
    EXPECT_EQ(U32(p.object, kKeyXResolution), 300u);
    EXPECT_EQ(U16(p.object, kKeyOrientation), 6);
    ExpectNear(Real(p.object, kKeyGpsLatitude), 52.5);
    EXPECT_EQ(p.thumbnail, ExifThumbnailOf("jpeg/camera-mm.jpg"));
}

namespace {

struct Entry {
    uint16_t tag, type;
    uint32_t count, field;
};

// A JPEG whose only EXIF segment holds a little-endian IFD0 at offset 8 with
// `entries`, then a 64-byte pad of 'A's the in-range values point into, and a
// frame header after it.
std::vector<uint8_t> JpegWithIfd0(const std::vector<Entry>& entries)
{
    std::vector<uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&tiff](uint32_t v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    const auto u32 = [&u16](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u16(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count), u32(e.field);
    }
    u32(0);
    tiff.resize(tiff.size() + 64, 'A');
    const size_t length = 2 + 6 + tiff.size();
    std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), {0xFF, 0xC0, 0, 11, 8, 0, 20, 0, 30, 3, 1, 0x11, 0, 2, 0x11});
    out.insert(out.end(), {0xFF, 0xDA, 0, 2});
    return out;
}

} // namespace

TEST(ExifReader, ValuesOutsideTheSegmentAreLeftOutWhateverTheirOffsetAndCount)
{
    // Values and sub-IFDs outside the segment; the first three lie outside
    // only when offset + size is taken in 64 bits (in 32 it wraps back in).
    const uint32_t pad = 8 + 2 + 12 * 6 + 4; // the 'A's start here
    const Parsed p = ParseJpeg(JpegWithIfd0({
        {271, 2, 0x20, 0xFFFFFFF0},        // Make: offset + size wraps to 0x10
        {270, 7, 0x100000000 - pad, pad},  // ImageDescription: offset + size wraps to 0
        {272, 12, 0x20000001, pad},        // Model: 2^32 + 8 bytes, 8 in 32 bits
        {34665, 4, 1, 0xFFFFFFF8},         // EXIF IFD past the segment
        {34853, 4, 1, 0x7FFFFFFF},         // GPS IFD past the segment
        {315, 2, 5, pad},                  // Artist: in range, still read
    }));
    EXPECT_EQ(p.state, kImageDone);
    EXPECT_EQ(Text(p.object, kKeyArtist), "AAAAA");
    EXPECT_EQ(Text(p.object, kKeyCameraMake), std::nullopt);
    EXPECT_EQ(Text(p.object, kKeyDescription), std::nullopt);
    EXPECT_EQ(Text(p.object, kKeyCameraModel), std::nullopt);
    EXPECT_EQ(Seconds(p.object, kKeyDateTimeOriginal), std::nullopt);
    EXPECT_EQ(U32(p.object, kKeyMediaWidth), 30u);
}
