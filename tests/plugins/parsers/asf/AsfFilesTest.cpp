// The ASF reader over real files (ffmpeg's, mutagen's and TagLib's),
// compared at test time with what ffprobe, exiftool and mediainfo read.
#include "AsfTestSupport.h"
#include "KxAVReaders.h"
#include "KxVideoKeys.h"

#include <cmath>

using namespace AsfTest;
using namespace Kx::Parsers;
using Mp3Test::NumberOf;
using Mp3Test::TextOf;

namespace {

const std::string kDir = KX_ASF_FIXTURES;

enum Skip : unsigned {
    kNone = 0,
    kNoRates = 1,    // bit and sample rate differ from ffprobe's (reason given)
    kNoDuration = 2, // ffprobe's duration is not compared (reason given)
};

struct FileCase {
    const char* name;
    unsigned skip;
    const char* why;
};
// What differs from the outside tools, and why.
const FileCase kFiles[] = {
    {"tags.wma", kNone, ""},
    {"plain.wma", kNone, ""},
    {"cover.wma", kNoDuration, "ffprobe takes the cover for a video stream with a length of its own"},
    {"video.wmv", kNone, ""},
    {"drm.wma", kNone, ""},
    {"ids.wma", kNone, ""},
    {"bitrate-1.wmv", kNone, ""},
    {"bitrate-2.wmv", kNone, ""},
    {"codecs.wma", kNoRates, "the codec description (128 kbps, 48 kHz) wins over the stream's format, as it comes later"},
    {"thirdparty/silence-1.wma", kNone, ""}, // its codec description begins with a space: no rates from it
    {"thirdparty/lossless.wma", kNone, ""},
    {"thirdparty/real_example.wma", kNoRates | kNoDuration,
     "the codec description's rounded rates win; the file is cut short, so ffprobe finds no duration"},
};

std::string Probe(const std::string& path, const std::string& entries, const std::string& select = "")
{
    return Tool("ffprobe -v error " + select + " -show_entries " + entries + " -of default=nw=1:nk=1 '" + path + "'");
}

uint64_t Ms(const std::string& seconds) { return uint64_t(std::llround(std::stod(seconds) * 1000)); }

TEST(AsfFiles, AgreeWithTheOutsideTools)
{
    if (!ToolsPresent())
        GTEST_SKIP() << "ffprobe, exiftool or mediainfo is missing";
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(std::string(c.name) + " " + c.why);
        const std::string path = kDir + "/" + c.name;
        CKxPtr<CKxGenObject> o = Mp3Test::NewObject();
        ASFParser reader(o);
        ASSERT_TRUE(reader.Parse(Mp3Test::StreamOf(Mp3Test::FileBytes(path))));

        // The header's play time less the preroll, as exiftool gives both;
        // ffprobe measures the streams, which may run a frame longer.
        const double duration = double(NumberOf(o, kKeyDuration).value_or(0));
        EXPECT_NEAR(duration, double(Ms(Exif(path, "Duration")) - std::stoull(Exif(path, "Preroll"))), 1.0);
        if (!(c.skip & kNoDuration)) {
            EXPECT_NEAR(duration, double(Ms(Probe(path, "format=duration"))), 50.0);
        }
        if (!(c.skip & kNoRates)) {
            EXPECT_EQ(std::to_string(NumberOf(o, kKeySampleRate).value_or(0)),
                      Probe(path, "stream=sample_rate", "-select_streams a:0"));
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyBitRate).value_or(0)),
                      Probe(path, "stream=bit_rate", "-select_streams a:0"));
        }
        const std::string width = Probe(path, "stream=width", "-select_streams V:0");
        if (!width.empty()) {
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyMediaWidth).value_or(0)), width);
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyMediaHeight).value_or(0)),
                      Probe(path, "stream=height", "-select_streams V:0"));
        }
        EXPECT_EQ(TextOf(o, kKeyTitle).value_or(""), Exif(path, "Title"));
        EXPECT_EQ(TextOf(o, Asf::kKeyAuthor).value_or(""), Exif(path, "Author"));
        EXPECT_EQ(TextOf(o, kKeyAlbum).value_or(""), Exif(path, "AlbumTitle"));
        EXPECT_EQ(TextOf(o, kKeyGenre).value_or(""), Exif(path, "Genre"));
        EXPECT_EQ(TextOf(o, kKeyTitle).value_or(""), Tool("mediainfo --Inform='General;%Title%' '" + path + "'"));
        const std::string pictureLength = Tool("exiftool -b -Picture '" + path + "' | wc -c");
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(std::to_string(reader.GetPicture(&data, &n) ? n : 0), pictureLength);
    }
}

TEST(AsfFiles, ObjectsFfmpegDoesNotWrite)
{
    auto read = [](const char* name, auto check) {
        SCOPED_TRACE(name);
        CKxPtr<CKxGenObject> o = Mp3Test::NewObject();
        ASFParser reader(o);
        ASSERT_TRUE(reader.Parse(Mp3Test::StreamOf(Mp3Test::FileBytes(kDir + "/" + name))));
        check(reader, o.Get());
    };
    read("codecs.wma", [](ASFParser& r, IKxObject* o) {
        bool video = true;
        EXPECT_TRUE(r.GetMediaKind(&video));
        EXPECT_FALSE(video);
        EXPECT_EQ(NumberOf(o, kKeyBitRate), 128000u);
        EXPECT_EQ(NumberOf(o, kKeySampleRate), 48000u);
    });
    read("ids.wma", [](ASFParser& r, IKxObject*) {
        EXPECT_EQ(r.GetIdentifier(u"WM/WMContentID"), u"{01234567-89ab-cdef-0123-456789abcdef}");
        EXPECT_EQ(r.GetIdentifier(u"WM/WMCollectionID"), u"{fedcba98-7654-3210-fedc-ba9876543210}");
        EXPECT_EQ(r.GetIdentifier(u"WM/WMCollectionGroupID"), u"{00112233-4455-6677-8899-aabbccddeeff}");
    });
    read("drm.wma", [](ASFParser&, IKxObject* o) {
        CKxPtr<IKxVariant> v;
        bool drm = false;
        ASSERT_EQ(o->GetProperty(Asf::kKeyDrm, v.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(v->GetBool(&drm), Kx::KX_OK);
        EXPECT_TRUE(drm);
    });
    read("bitrate-2.wmv", [](ASFParser&, IKxObject* o) { EXPECT_EQ(NumberOf(o, kKeyVideoBitRate), 200000u); });
    read("bitrate-1.wmv", [](ASFParser&, IKxObject* o) { EXPECT_NE(NumberOf(o, kKeyVideoBitRate), 64000u); });
    read("cover.wma", [](ASFParser&, IKxObject* o) { EXPECT_EQ(NumberOf(o, kKeyYear), 2011u); });
}

} // namespace
