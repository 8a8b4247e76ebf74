// The picture utility and the image and audio completions against pictures
// made by ImageMagick: thumbnail sizes and quality, the image size, where
// the thumbnail goes, cover art (re-encoded, kept, replaced) and the
// sidecar search.
#include "KxCompletionSupport.h"
#include "KxImageParsers.h"
#include "KxMediaFixtures.h"
#include "KxMemStream.h"
#include "KxStorageSession.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace Kx::Parsers;
using KxTest::Completer;
using KxTest::TargetObject;

namespace {

// The write leaves the stream at its end, so it is rewound for the completion to read from the
// first byte. Empty input gives an empty stream without a write.
CKxPtr<CKxStream> StreamOf(const std::vector<uint8_t>& bytes)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(bytes.size());
    if (n) {
        EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    }
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return stream;
}

// The fixed seed gives the same bytes on every run, so a test that relies on them not being a
// picture cannot change its result by chance.
std::vector<uint8_t> Noise(size_t n)
{
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

} // namespace

TEST(ImageUtility, ThumbnailLongestSideIs128AtQuality80)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    struct Case {
        const char* name;
        int w, h;
        // The longer side becomes 128 whether the picture shrinks or grows, and the other side
        // follows with its fraction dropped but never below 1. 300x200 gives 200*128/300 = 85.3,
        // so 85; 64x32 grows to 128x64; 1x1000 would give a width of 0.128 and gets 1.
        QSize thumb;
    } const cases[] = {
        {"land.jpg", 4000, 3000, {128, 96}}, {"port.jpg", 3000, 4000, {96, 128}}, {"small.png", 64, 32, {128, 64}},
        {"line.png", 100, 1, {128, 1}},      {"tall.png", 1, 1000, {1, 128}},     {"odd.gif", 300, 200, {128, 85}},
    };
    Completer utility;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = KxTest::ReadBytes(KxTest::MakePicture(folder, c.name, c.w, c.h, 72));
        // The thumbnail replaces the source bytes in the same vector, so what is written below is
        // already the JPEG.
        ASSERT_TRUE(utility.ScaleToThumbnail(bytes));
        const std::string out = folder + "/thumb.jpg";
        KxTest::WriteFile(out, bytes);
        // ImageMagick reads format, size and quality back, so the result is judged by a tool other
        // than the code under test.
        EXPECT_EQ(KxTest::RunTool("identify", {"-format", "%m %wx%h %Q", out}),
                  "JPEG " + std::to_string(c.thumb.width()) + "x" + std::to_string(c.thumb.height()) + " 80");
    }
}

TEST(ImageUtility, MeasuresWhatTheFileSaysAndZeroForNoise)
{
    KxTest::TempDir dir;
    Completer utility;
    // None of the expected values is 9, so an output the call did not write would show.
    uint32_t w = 9, h = 9;
    int32_t x = 9, y = 9;
    const auto jpeg = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "a.jpg", 40, 30, 72));
    ASSERT_TRUE(utility.GetImageInfo(jpeg, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int64_t>({w, h, x, y}), std::vector<int64_t>({40, 30, 72, 72}));
    // PNG keeps its resolution in whole pixels per metre: 299.9 per inch is about 11807, which
    // reads back as 299.898. The expected 299 shows that the fraction is dropped, not rounded up
    // to 300.
    const auto png = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "b.png", 40, 30, 299.9));
    ASSERT_TRUE(utility.GetImageInfo(png, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int64_t>({w, h, x, y}), std::vector<int64_t>({40, 30, 299, 299}));

    auto noise = Noise(3000);
    const auto kept = noise;
    // Measuring unreadable bytes counts as success with four zeros, while scaling them fails.
    // Callers must therefore look at the size, not only at the result.
    EXPECT_TRUE(utility.GetImageInfo(noise, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int64_t>({w, h, x, y}), std::vector<int64_t>({0, 0, 0, 0}));
    EXPECT_FALSE(utility.ScaleToThumbnail(noise));
    // Scaling works in place, so a failed call must hand the input back unchanged.
    EXPECT_EQ(noise, kept);
}

TEST(ImageCompletion, ThumbnailPassSetsAMissingSizeAndStoresTheThumbnail)
{
    KxTest::TempDir dir;
    const auto png = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "s.png", 64, 32));
    Completer completer;

    // No size: both set. Only a width: both set from the picture. Both there:
    // left alone.
    struct Case {
        bool width, height;
        uint32_t expectW, expectH;
    } const cases[] = {{false, false, 64, 32}, {true, false, 64, 32}, {true, true, 7, 7}};
    for (const Case& c : cases) {
        CKxPtr<CKxGenObject> target = TargetObject();
        CKxPtr<CKxVariant> seven(new CKxVariant());
        // The picture is 64x32, so a 7 found afterwards can only be the value set here.
        ASSERT_EQ(seven->SetUInt32(7), Kx::KX_OK);
        if (c.width) {
            ASSERT_EQ(target->SetProperty(kKeyMediaWidth, seven), Kx::KX_OK);
        }
        if (c.height) {
            ASSERT_EQ(target->SetProperty(kKeyMediaHeight, seven), Kx::KX_OK);
        }
        // With no reader and the last argument false, the completion takes both the size and the
        // thumbnail from the stream.
        EXPECT_EQ(completer.FinishImageParse(StreamOf(png), nullptr, target, false), Kx::KX_OK);
        EXPECT_EQ(KxTest::UIntProperty(target, kKeyMediaWidth), c.expectW);
        EXPECT_EQ(KxTest::UIntProperty(target, kKeyMediaHeight), c.expectH);
        // The thumbnail is made in all three cases, even where the size properties were already
        // there and stay as they are.
        EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kThumbnailResourceId)).size(), QSize(128, 64));
    }
}

TEST(ImageCompletion, TheImageClassesSecondPassMakesTheThumbnail)
{
    KxTest::TempDir dir;
    const auto jpeg = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "p.jpg", 400, 300));
    // Loads the JPEG class through its module and calls ParseInto, not a completion on Completer,
    // so this covers the way from the plugin interface down to the stored thumbnail.
    CKxPtr<IParserPlugin> parser;
    ASSERT_EQ(LoadModuleObject(ImageParserModule(), kClassJpeg, IID_IParserPlugin,
                               reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<CKxGenObject> target = TargetObject();
    EXPECT_EQ(parser->ParseInto(StreamOf(jpeg), target), Kx::KX_OK);
    EXPECT_EQ(KxTest::UIntProperty(target, kKeyMediaWidth), 400u);
    // 400x300 scales to 128 by 300*128/400 = 96.
    EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kThumbnailResourceId)).size(), QSize(128, 96));
}

TEST(ImageCompletion, PicturesThatDoNotDecodeGetSizeZeroAndNoThumbnail)
{
    Completer completer;
    CKxPtr<CKxGenObject> target = TargetObject();
    // A picture that cannot be decoded is no error: the completion still returns KX_OK and records
    // the size as 0 by 0.
    EXPECT_EQ(completer.FinishImageParse(StreamOf(Noise(5000)), nullptr, target, false), Kx::KX_OK);
    bool present = false;
    // UIntProperty returns 0 for a missing property too, so `present` is what proves that the zero
    // was stored.
    EXPECT_EQ(KxTest::UIntProperty(target, kKeyMediaWidth, &present), 0u);
    EXPECT_TRUE(present);
    EXPECT_EQ(KxTest::UIntProperty(target, kKeyMediaHeight, &present), 0u);
    EXPECT_TRUE(present);
    EXPECT_FALSE(KxTest::HasResource(target, kThumbnailResourceId));

    // A header claiming 65535 x 65535 is refused before decoding, and said so.
    CKxPtr<CKxGenObject> huge = TargetObject();
    // 65535 x 65535 is about 4.3 billion pixels, some 17 GB at four bytes each, so the refusal has
    // to come from the header alone. Unlike noise, this reaches the caller as an error.
    EXPECT_EQ(completer.FinishImageParse(StreamOf(KxTest::PngHeaderOnly(65535, 65535)), nullptr, huge, false),
              Kx::EKX_OUT_OF_RANGE);
    EXPECT_FALSE(KxTest::HasResource(huge, kThumbnailResourceId));
}

TEST(ImageCompletion, AnEmbeddedThumbnailIsScaledAndTheFileIsNotMeasured)
{
    KxTest::TempDir dir;
    Completer completer;
    CKxPtr<CKxGenObject> target = TargetObject();
    KxTest::ScriptedImageReader reader(target);
    reader.Thumbnail = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "exif.jpg", 160, 120));
    // The stream holds noise, which would store a width of 0 if it were measured. The missing
    // width below therefore shows that only the reader's 160x120 thumbnail was used; it scales to
    // 128x96.
    EXPECT_EQ(completer.FinishImageParse(StreamOf(Noise(100)), &reader, target, true), Kx::KX_OK);
    EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kThumbnailResourceId)).size(), QSize(128, 96));
    // Starts as true so that the false below must come from the lookup.
    bool present = true;
    KxTest::UIntProperty(target, kKeyMediaWidth, &present);
    EXPECT_FALSE(present);

    // From Parse without an embedded thumbnail nothing is read or stored.
    CKxPtr<CKxGenObject> plain = TargetObject();
    KxTest::ScriptedImageReader none(plain);
    // The stream is a picture that would decode, so the missing thumbnail shows that this pass
    // left it alone and did not merely fail on it.
    EXPECT_EQ(completer.FinishImageParse(StreamOf(reader.Thumbnail), &none, plain, true), Kx::KX_OK);
    EXPECT_FALSE(KxTest::HasResource(plain, kThumbnailResourceId));
}

TEST(ImageCompletion, AnObjectInAStorageSessionQueuesItsThumbnail)
{
    KxTest::TempDir dir;
    const auto png = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "q.png", 50, 100));
    Completer completer;
    CKxPtr<CKxGenObject> target = TargetObject();
    const Kx::Guid oid = Kx::Guid::FromString("{11111111-2222-3333-4444-555555555555}");
    ASSERT_EQ(target->SetOid(oid), Kx::KX_OK);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    // With a session on the object the completion hands the thumbnail to it instead of writing to
    // the resource manager, hence one pending entry and no resource yet.
    ASSERT_EQ(target->SetInterface(IID_IKxStorageSession, static_cast<IKxStorageSession*>(session.Get())), Kx::KX_OK);
    EXPECT_EQ(completer.FinishImageParse(StreamOf(png), nullptr, target, false), Kx::KX_OK);
    EXPECT_EQ(session->GetPendingCount(true), 1u);
    EXPECT_FALSE(KxTest::HasResource(target, kThumbnailResourceId)); // the session writes it on commit
    // Takes the session off the object before the test's own pointers go; the session's goes
    // first, as it was declared last.
    ASSERT_EQ(target->SetInterface(IID_IKxStorageSession, nullptr), Kx::KX_OK);
}

TEST(CoverCompletion, PngAndBmpCoversBecomeJpegOthersKeepTheirBytesAndSayWhatTheyAre)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    const auto png = KxTest::ReadBytes(KxTest::MakePicture(folder, "c.png", 90, 60));
    const auto bmp = KxTest::ReadBytes(KxTest::MakePicture(folder, "c.bmp", 90, 60));
    const auto gif = KxTest::ReadBytes(KxTest::MakePicture(folder, "c.gif", 90, 60));
    const auto jpg = KxTest::ReadBytes(KxTest::MakePicture(folder, "c.jpg", 90, 60));
    // The full eight-byte PNG signature with junk after it: enough to be named PNG, not enough to
    // decode. Such a cover keeps its bytes and its PNG format instead of being dropped.
    std::vector<uint8_t> brokenPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
    struct Case {
        const char* name;
        std::vector<uint8_t> cover;
        bool reencoded;
        // The format the stored resource must name. A re-encoded cover says JPEG; the others are
        // named by their leading bytes, where "BM" is enough for BMP. A single byte matches no
        // signature and falls back to JPEG.
        Kx::Guid format;
    } const cases[] = {
        {"png", png, true, kJpegFormatId},        {"bmp", bmp, true, kJpegFormatId},
        {"jpg", jpg, false, kJpegFormatId},       {"gif", gif, false, kFormatGif},
        {"broken png", brokenPng, false, kFormatPng}, {"three bytes", {'B', 'M', 0}, false, kFormatBmp},
        {"one byte", {'P'}, false, kJpegFormatId},
    };
    Completer completer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxGenObject> target = TargetObject();
        KxTest::ScriptedAVReader reader(target);
        reader.MediaKindKnown = true;
        reader.SetPicture(c.cover);
        reader.PictureDescription = u"Front";
        // The cover comes from the reader's picture fields, so no stream is needed.
        EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        Kx::Guid type;
        EXPECT_EQ(target->GetType(&type), Kx::KX_OK);
        EXPECT_EQ(type, kTypeAudio);
        const auto stored = KxTest::ResourceBytes(target, kAlbumArtResourceId);
        if (c.reencoded) {
            // FF D8 opens every JPEG. The bytes cannot be compared with the source after encoding,
            // so the marker and the size stand in for that. The size stays 90x60: covers are not
            // scaled to 128 as thumbnails are.
            EXPECT_EQ(stored[0], 0xFF);
            EXPECT_EQ(stored[1], 0xD8);
            EXPECT_EQ(KxTest::ImageOf(stored).size(), QSize(90, 60));
        } else {
            EXPECT_EQ(stored, c.cover);
        }
        EXPECT_EQ(KxTest::ResourceFormat(target, kAlbumArtResourceId), c.format);
        EXPECT_EQ(KxTest::ResourceText(target, kAlbumArtResourceId, kKeyResourceDescription), "Front");
    }
}

// One parser object over the tracks of a library: a cover that comes again
// is stored as the same JPEG as before, and a new cover never gets the one
// of the track before.
TEST(CoverCompletion, EachTrackGetsItsOwnCoverWhenCoversRepeat)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    const auto a = KxTest::ReadBytes(KxTest::MakePicture(folder, "a.png", 90, 60));
    const auto b = KxTest::ReadBytes(KxTest::MakePicture(folder, "b.png", 40, 30));
    const auto c = KxTest::ReadBytes(KxTest::MakePicture(folder, "c.bmp", 20, 10));
    const auto jpg = KxTest::ReadBytes(KxTest::MakePicture(folder, "d.jpg", 30, 30));
    Completer completer;
    // What the first track with cover `a` stored; later tracks with `a` must match it byte for
    // byte.
    std::vector<uint8_t> firstA;
    const struct {
        const std::vector<uint8_t>* cover;
        QSize size;
    } tracks[] = {{&a, {90, 60}}, {&a, {90, 60}}, {&b, {40, 30}}, {&jpg, {30, 30}}, {&a, {90, 60}}, {&c, {20, 10}}};
    // Cover `a` comes twice in a row and again after another PNG and a JPEG that is not
    // re-encoded, so a result remembered from an earlier track is tried both right away and after
    // a change. The four covers differ in size, so one stored for the wrong track shows up in the
    // size check.
    for (const auto& t : tracks) {
        CKxPtr<CKxGenObject> target = TargetObject();
        KxTest::ScriptedAVReader reader(target);
        reader.SetPicture(*t.cover);
        ASSERT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        const auto stored = KxTest::ResourceBytes(target, kAlbumArtResourceId);
        EXPECT_EQ(KxTest::ImageOf(stored).size(), t.size);
        if (t.cover == &a && firstA.empty()) {
            firstA = stored;
        } else if (t.cover == &a) {
            EXPECT_EQ(stored, firstA);
        } else if (t.cover == &jpg) {
            EXPECT_EQ(stored, jpg);
        }
    }
}

TEST(CoverCompletion, AHugePngCoverIsRefusedAndNothingIsStored)
{
    Completer completer;
    CKxPtr<CKxGenObject> target = TargetObject();
    KxTest::ScriptedAVReader reader(target);
    reader.SetPicture(KxTest::PngHeaderOnly(65535, 65535));
    // A PNG cover has to be decoded to become a JPEG, so the claimed size is refused with an
    // error. This differs from the broken PNG above, whose bytes are kept and whose completion
    // succeeds.
    EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::EKX_OUT_OF_RANGE);
    EXPECT_FALSE(KxTest::HasResource(target, kAlbumArtResourceId));
}

TEST(CoverCompletion, AnExistingCoverIsReplaced)
{
    KxTest::TempDir dir;
    Completer completer;
    CKxPtr<CKxGenObject> target = TargetObject();
    const auto first = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "1.jpg", 30, 30));
    const auto second = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "2.jpg", 300, 200));
    // Both covers go to the same target, each with a new reader. JPEG bytes are stored as they
    // are, so a plain comparison shows that nothing of the first is left.
    for (const auto* cover : {&first, &second}) {
        KxTest::ScriptedAVReader reader(target);
        reader.SetPicture(*cover);
        EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        EXPECT_EQ(KxTest::ResourceBytes(target, kAlbumArtResourceId), *cover);
    }
}

TEST(CoverCompletion, SidecarPicturesAreFoundInTheirOrderAndOnlyNamed)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    // Only the start and end markers of a JPEG, with no image between them. The search accepts
    // such a file, so it goes by name and does not decode.
    const std::vector<uint8_t> picture{0xFF, 0xD8, 0xFF, 0xD9};
    struct Case {
        const char* fileName;
        std::vector<std::string> present;
        // The search tries AlbumArt_<id>_Large.jpg with the content, collection and group id in
        // that order, then Folder.jpg, then Cover.jpg. An empty content id still forms a name,
        // AlbumArt__Large.jpg. The cases find covers for .mp3 and for .WMA in capitals, but none
        // for .m4a.
        std::u16string contentId, collectionId, groupId;
        const char* expect; // "" for no cover
    } const cases[] = {
        {"a.mp3", {"Folder.jpg", "Cover.jpg", "AlbumArt_C1_Large.jpg"}, u"C1", u"", u"", "AlbumArt_C1_Large.jpg"},
        {"a.mp3", {"AlbumArt_L1_Large.jpg", "AlbumArt_G1_Large.jpg"}, u"C1", u"L1", u"G1", "AlbumArt_L1_Large.jpg"},
        {"a.mp3", {"AlbumArt_G1_Large.jpg", "Folder.jpg"}, u"C1", u"L1", u"G1", "AlbumArt_G1_Large.jpg"},
        {"a.mp3", {"AlbumArt__Large.jpg", "Folder.jpg"}, u"", u"L1", u"G1", "AlbumArt__Large.jpg"},
        {"a.mp3", {"Folder.jpg", "Cover.jpg"}, u"C1", u"", u"", "Folder.jpg"},
        {"X.WMA", {"Cover.jpg"}, u"", u"", u"", "Cover.jpg"},
        {"a.m4a", {"Folder.jpg", "Cover.jpg"}, u"", u"", u"", ""},
        {"a.mp3", {}, u"", u"", u"", ""},
        // A tag cannot lead the search out of the folder.
        {"a.mp3", {"Cover.jpg"}, u"/../../x", u"..", u"", "Cover.jpg"},
    };
    Completer completer;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets a folder of its own, so files left by one cannot be found by the next.
        const std::string sub = folder + "/" + std::to_string(n++);
        std::filesystem::create_directory(sub);
        for (const std::string& name : c.present)
            KxTest::WriteFile(sub + "/" + name, picture);
        // The root served is the parent of all case folders, which lets the resource name a file
        // in any of them.
        CKxPtr<CKxGenObject> target = TargetObject(folder);
        KxTest::SetTextProperty(target, kKeyFileName, c.fileName);
        KxTest::SetTextProperty(target, kKeyFilePath, sub); // no "/" at its end
        KxTest::ScriptedAVReader reader(target);
        reader.ContentId = c.contentId;
        reader.CollectionId = c.collectionId;
        reader.CollectionGroupId = c.groupId;
        EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        if (*c.expect == '\0') {
            EXPECT_FALSE(KxTest::HasResource(target, kAlbumArtResourceId));
            // Cases without a cover end here; the second search below would not hold for the .m4a
            // file, which gets none even with Cover.jpg beside it.
            continue;
        }
        EXPECT_EQ(KxTest::ResourceText(target, kAlbumArtResourceId, kKeyResourceUrl), sub + "/" + c.expect);
        EXPECT_EQ(KxTest::ResourceFormat(target, kAlbumArtResourceId), kJpegFormatId);
        // Starts at 1 so that the 0 expected below must have been read from the property.
        uint64_t size = 1;
        CKxPtr<IKxVariant> sizeValue = KxTest::ResourceProperty(target, kAlbumArtResourceId, {kSetResource, 16});
        ASSERT_TRUE(sizeValue.IsValid());
        EXPECT_EQ(sizeValue->GetUInt64(&size), Kx::KX_OK);
        EXPECT_EQ(size, 0u); // the resource names the file; it holds no bytes

        // Found again: the resource's properties are replaced.
        for (const std::string& name : c.present)
            std::filesystem::remove(sub + "/" + name);
        // Cover.jpg is last in the search order, so it wins only because the other files are gone.
        // The ids in the reader are unchanged, so a URL left over from the first search would show
        // here.
        KxTest::WriteFile(sub + "/Cover.jpg", picture);
        EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        EXPECT_EQ(KxTest::ResourceText(target, kAlbumArtResourceId, kKeyResourceUrl), sub + "/Cover.jpg");
    }
}
