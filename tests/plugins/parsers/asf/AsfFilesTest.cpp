// The ASF reader over real files (ffmpeg's, mutagen's and TagLib's),
// compared at test time with what ffprobe, exiftool and mediainfo read.
#include "AsfTestSupport.h"
#include "KxAVReaders.h"
#include "KxVideoKeys.h"
#include "../KxToolBatch.h"

#include <cmath>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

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

// ffprobe's reading of one file, from one run: the format's duration, the
// first audio stream's sample and bit rates (as -select_streams a:0 picks
// it) and the first video stream's size that is not an attached picture
// (as V:0 picks it); a value ffprobe does not give is empty.
struct ProbeValues {
    std::string duration, sampleRate, bitRate, width, height;
};
ProbeValues Probe(const std::string& path)
{
    ProbeValues out;
    bool audio = false, video = false;
    std::istringstream in(Tool("ffprobe -v error -show_entries format=duration:stream=codec_type,sample_rate,bit_rate,"
                               "width,height:stream_disposition=attached_pic -of compact '"
                               + path + "'"));
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields = KxTest::CompactFields(line);
        if (line.rfind("format|", 0) == 0) {
            out.duration = fields["duration"];
        } else if (fields["codec_type"] == "audio" && !audio) {
            audio = true;
            out.sampleRate = fields["sample_rate"];
            out.bitRate = fields["bit_rate"];
        } else if (fields["codec_type"] == "video" && fields["disposition:attached_pic"] == "0" && !video) {
            video = true;
            out.width = fields["width"];
            out.height = fields["height"];
        }
    }
    return out;
}

uint64_t Ms(const std::string& seconds) { return uint64_t(std::llround(std::stod(seconds) * 1000)); }

// exiftool's values of these tags (-n -s3) and the length of its picture
// (-b), from one exiftool process for the whole table.
const char* const kExifTags[] = {"Duration", "Preroll", "Title", "Author", "AlbumTitle", "Genre"};
std::vector<std::map<std::string, std::string>> ExifValues(const std::vector<std::string>& paths)
{
    std::vector<std::vector<std::string>> commands;
    for (const std::string& path : paths) {
        for (const char* tag : kExifTags)
            commands.push_back({"-n", "-s3", std::string("-") + tag, path});
        commands.push_back({"-b", "-Picture", path});
    }
    const std::vector<std::string> answers = KxTest::ExiftoolEach(commands);
    std::vector<std::map<std::string, std::string>> out(paths.size());
    size_t i = 0;
    for (auto& values : out) {
        for (const char* tag : kExifTags) {
            std::string v = answers[i++];
            while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' '))
                v.pop_back();
            values[tag] = v;
        }
        values["PictureLength"] = std::to_string(answers[i++].size());
    }
    return out;
}

TEST(AsfFiles, AgreeWithTheOutsideTools)
{
    if (!ToolsPresent())
        GTEST_SKIP() << "ffprobe, exiftool or mediainfo is missing";
    std::vector<std::string> paths;
    for (const FileCase& c : kFiles)
        paths.push_back(kDir + "/" + c.name);
    const auto exif = ExifValues(paths);
    for (size_t i = 0; i < std::size(kFiles); ++i) {
        const FileCase& c = kFiles[i];
        SCOPED_TRACE(std::string(c.name) + " " + c.why);
        const std::string& path = paths[i];
        const auto Exif = [&](const char* tag) { return exif[i].at(tag); };
        CKxPtr<CKxGenObject> o = Mp3Test::NewObject();
        ASFParser reader(o);
        ASSERT_TRUE(reader.Parse(Mp3Test::StreamOf(Mp3Test::FileBytes(path))));
        const ProbeValues probe = Probe(path);

        // The header's play time less the preroll, as exiftool gives both;
        // ffprobe measures the streams, which may run a frame longer.
        const double duration = double(NumberOf(o, kKeyDuration).value_or(0));
        EXPECT_NEAR(duration, double(Ms(Exif("Duration")) - std::stoull(Exif("Preroll"))), 1.0);
        if (!(c.skip & kNoDuration)) {
            EXPECT_NEAR(duration, double(Ms(probe.duration)), 50.0);
        }
        if (!(c.skip & kNoRates)) {
            EXPECT_EQ(std::to_string(NumberOf(o, kKeySampleRate).value_or(0)), probe.sampleRate);
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyBitRate).value_or(0)), probe.bitRate);
        }
        if (!probe.width.empty()) {
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyMediaWidth).value_or(0)), probe.width);
            EXPECT_EQ(std::to_string(NumberOf(o, kKeyMediaHeight).value_or(0)), probe.height);
        }
        EXPECT_EQ(TextOf(o, kKeyTitle).value_or(""), Exif("Title"));
        EXPECT_EQ(TextOf(o, Asf::kKeyAuthor).value_or(""), Exif("Author"));
        EXPECT_EQ(TextOf(o, kKeyAlbum).value_or(""), Exif("AlbumTitle"));
        EXPECT_EQ(TextOf(o, kKeyGenre).value_or(""), Exif("Genre"));
        EXPECT_EQ(TextOf(o, kKeyTitle).value_or(""), Tool("mediainfo --Inform='General;%Title%' '" + path + "'"));
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(std::to_string(reader.GetPicture(&data, &n) ? n : 0), Exif("PictureLength"));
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
