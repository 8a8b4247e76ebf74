// The WAVE, MPEG and AVI parser classes over the fixtures made by ffmpeg
// and over outside WAVE files (tests/fixtures/riff/taglib, see SOURCES
// there), compared with what ffprobe reads at test time; the tables list
// where these readers answer otherwise and why.
#include "../KxCompletionSupport.h"
#include "KxAVParsers.h"
#include "KxParserIds.h"
#include "KxToolOutput.h"
#include "KxVideoKeys.h"
#include "RiffTestSupport.h"

#include <cmath>
#include <map>
#include <sstream>

using namespace Kx::Parsers;
using namespace Mp3Test;

namespace {

const std::string kDir = KX_RIFF_FIXTURES;

using Fields = std::map<std::string, std::string>;

// ffprobe's entries, one key=value a line (stream entries of the stream
// chosen, then the format's).
Fields Probe(const std::string& path, const std::string& stream, const std::string& entries)
{
    // Lines that are not key=value, and values of "N/A", are dropped, so a key in the map means
    // ffprobe gave a value. The tests rely on this: they use count() to decide whether there is
    // anything to compare.
    Fields out;
    // The path stands in single quotes for the shell, so it must not hold one itself. Error
    // messages are discarded rather than read as fields.
    std::istringstream in(KxTest::ToolOutput("ffprobe -v error -select_streams " + stream + " -show_entries " + entries
                                             + " -of default=nw=1 '" + path + "' 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        // Only the first '=' splits the line: "TAG:title=a=b" gives the key "TAG:title" and the
        // value "a=b".
        const size_t eq = line.find('=');
        // emplace keeps the first value of a repeated key, so a stream's duration would win over
        // the format's, which comes later.
        if (eq != std::string::npos && line.substr(eq + 1) != "N/A")
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

struct ClassParse {
    // Starts as a failure, so that only Parse's own answer can read as success.
    Kx::Result result = Kx::EKX_FAILED;
    CKxPtr<CKxGenObject> object;
};

// Gets the parser from the module by its class id instead of constructing it, so the lookup the
// module offers is exercised too. The result is handed back unchecked, because for some files a
// refusal is the right answer.
ClassParse ParseWithClass(const Kx::Guid& classId, const std::string& path)
{
    ClassParse out;
    CKxPtr<IParserPlugin> parser;
    EXPECT_EQ(LoadModuleObject(AVParserModule(), classId, IID_IParserPlugin, reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    out.object = KxTest::TargetObject();
    CKxPtr<CKxStream> stream = StreamOf(FileBytes(path));
    // Parse takes the address of an object pointer. It gets a plain copy, while out.object goes on
    // holding the object that the tests read the values from.
    IKxObject* slot = out.object.Get();
    out.result = parser->Parse(stream, nullptr, &slot);
    return out;
}

// Bits that a table row may combine with |, so each new one needs a value of its own: the next is
// 16.
enum Deviation : unsigned {
    kNone = 0,
    kRefused = 1,     // the class answers that it does not recognise the file
    kNoDuration = 2,  // ffprobe's duration is not compared
    kNoTags = 4,      // ffprobe's tags are not compared
    kNoTrack = 8,     // ffprobe's track is not compared
};

struct WavFile {
    const char* file;
    unsigned deviation;
    // Shown when the check of the parser's result fails.
    const char* why;
};

const WavFile kWavFiles[] = {
    {"pcm16-stereo-info.wav", kNoTrack, "ffmpeg writes the track as IPRT (a part number), which is not the track item ITRK"},
    {"pcm8-mono.wav", kNone, ""},
    {"pcm24-mono.wav", kNone, ""},
    {"pcm16-mono-1500ms.wav", kNone, ""},
    {"adtl-before-info.wav", kNoTrack, "as pcm16-stereo-info.wav"},
    {"no-info.wav", kNone, ""},
    {"taglib/alaw.wav", kNone, ""},
    {"taglib/float64.wav", kNone, ""},
    {"taglib/uint8we.wav", kNone, ""}, // its ICRD holds a date and a time: the year they start with
    {"taglib/pcm_with_fact_chunk.wav", kNone, ""},
    {"taglib/duplicate_tags.wav", kNoTags, "two INFO lists: the first is read (the one the writer edits), ffprobe shows the last"},
    {"taglib/empty.wav", kNone, ""},
    {"taglib/infloop.wav", kNone, ""},
    {"taglib/zero-size-chunk.wav", kNoDuration,
     "its data chunk says 0 bytes: duration 0, where ffprobe takes the rest of the file as audio"},
    {"taglib/invalid-chunk.wav", kRefused, "no format chunk; ffprobe refuses it too"},
    {"taglib/segfault.wav", kRefused, "30 bytes, too short for a header, a format and a data chunk; ffprobe refuses it too"},
    {"taglib/rf64.wav", kRefused, "an RF64 file, not RIFF"},
};

TEST(RiffFixtures, WavMatchesFfprobe)
{
    for (const WavFile& f : kWavFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = kDir + "/" + f.file;
        const ClassParse p = ParseWithClass(kClassWav, path);
        // A refused file ends here: its object has no values to compare, and ffprobe is not run on
        // it.
        if (f.deviation & kRefused) {
            EXPECT_EQ(p.result, kNotRecognised) << f.why;
            continue;
        }
        // Unlike the expectations below, this leaves the whole test, so the rows after a failing
        // one are not tried.
        ASSERT_EQ(p.result, Kx::KX_OK) << f.why;
        const Fields probe = Probe(path, "a:0", "stream=sample_rate,bit_rate,duration:format_tags");
        // The sample rate stands for both values: where ffprobe lists it, at() throws if the bit
        // rate is missing.
        if (probe.count("sample_rate")) {
            EXPECT_EQ(NumberOf(p.object, kKeySampleRate), std::stoull(probe.at("sample_rate")));
            EXPECT_EQ(NumberOf(p.object, kKeyBitRate), std::stoull(probe.at("bit_rate")));
        }
        if (!(f.deviation & kNoDuration) && probe.count("duration")) {
            // ffprobe gives seconds, the reader milliseconds: "1.500000" becomes 1500, and 1499 to
            // 1501 pass.
            const double probed = std::stod(probe.at("duration")) * 1000;
            const auto duration = NumberOf(p.object, kKeyDuration);
            ASSERT_TRUE(duration);
            EXPECT_NEAR(double(*duration), probed, 1.0);
        }
        // Skips the year and the track as well as the texts.
        if (f.deviation & kNoTags)
            continue;
        const std::pair<const char*, Kx::PropKey> texts[] = {{"TAG:title", kKeyTitle},   {"TAG:artist", kKeyArtist},
                                                             {"TAG:album", kKeyAlbum},   {"TAG:genre", kKeyGenre},
                                                             {"TAG:comment", kKeyComment}};
        for (const auto& [tag, key] : texts) {
            const auto it = probe.find(tag);
            // Checks both ways: a tag ffprobe does not list must be absent from the object too,
            // not merely empty.
            EXPECT_EQ(TextOf(p.object, key), it == probe.end() ? std::nullopt : std::optional<std::string>(it->second))
                << tag;
        }
        if (probe.count("TAG:date")) {
            // stoull stops at the first character that is not a digit, so a date such as
            // "2004-05-06" compares as 2004.
            EXPECT_EQ(NumberOf(p.object, kKeyYear), std::stoull(probe.at("TAG:date")));
        }
        if (!(f.deviation & kNoTrack) && probe.count("TAG:track")) {
            // As with the date, "3/9" compares as 3, without the total.
            EXPECT_EQ(NumberOf(p.object, kKeyTrack), std::stoull(probe.at("TAG:track")));
        }
    }
}

// Whole frames per second of ffprobe's "num/den".
uint64_t WholeRate(const std::string& ratio)
{
    const size_t slash = ratio.find('/');
    // Integer division drops the fraction: "30000/1001" gives 29, not 30. The text needs a slash
    // and a denominator other than zero.
    return std::stoull(ratio.substr(0, slash)) / std::stoull(ratio.substr(slash + 1));
}

struct VideoFile {
    const char* file;
    Kx::Guid classId;
    double durationTolerance; // share of ffprobe's duration
    // With 0.0 only the fixed margin of 1 in the test remains.
    double videoRateTolerance; // share of ffprobe's video bit rate
    const char* why;
};

const VideoFile kVideoFiles[] = {
    {"mpeg1-mp2.mpg", kClassMpg, 0.10, 0.0,
     "the duration is estimated from the file size and the two header bit rates; padding and pack headers add a few percent"},
    {"mpeg2-mp2.vob", kClassMpg, 0.25, 0.0,
     "as mpeg1-mp2.mpg, and its sequence header gives the maximum video rate (600 kbit/s) where the stream averages "
     "less, so the estimate comes out short"},
    {"mpeg4-pcm.avi", kClassAvi, 0.001, 0.25,
     "the video bit rate is the file's bits over its length less the audio's: headers, padding and the index count "
     "as video, a fifth more in clips this short"},
    {"mpeg4-ntsc.avi", kClassAvi, 0.001, 0.25, "as mpeg4-pcm.avi"},
    {"mjpeg.avi", kClassAvi, 0.001, 0.25, "as mpeg4-pcm.avi"},
};

TEST(RiffFixtures, VideoMatchesFfprobe)
{
    for (const VideoFile& f : kVideoFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = kDir + "/" + f.file;
        const ClassParse p = ParseWithClass(f.classId, path);
        ASSERT_EQ(p.result, Kx::KX_OK);
        // The picture size and frame rate are read with at(), so a file for which ffprobe lists
        // none fails the test instead of passing unchecked.
        const Fields video = Probe(path, "v:0", "stream=width,height,r_frame_rate,bit_rate:format=duration");
        const Fields audio = Probe(path, "a:0", "stream=sample_rate,bit_rate");
        EXPECT_EQ(NumberOf(p.object, kKeyMediaWidth), std::stoull(video.at("width")));
        EXPECT_EQ(NumberOf(p.object, kKeyMediaHeight), std::stoull(video.at("height")));
        EXPECT_EQ(NumberOf(p.object, kKeyFrameRate), WholeRate(video.at("r_frame_rate")));
        // Without an audio stream the map is empty, and the reader must then have stored a 0: a
        // missing value does not equal 0.
        EXPECT_EQ(NumberOf(p.object, kKeySampleRate), audio.count("sample_rate") ? std::stoull(audio.at("sample_rate")) : 0);
        EXPECT_EQ(NumberOf(p.object, kKeyBitRate), audio.count("bit_rate") ? std::stoull(audio.at("bit_rate")) : 0);
        const double probed = std::stod(video.at("duration")) * 1000;
        const auto duration = NumberOf(p.object, kKeyDuration);
        ASSERT_TRUE(duration) << f.why;
        // The extra 1 ms allows for rounding in very short clips. With a share of 0.10, a probed
        // 2000 ms allows 201 ms either way.
        EXPECT_NEAR(double(*duration), probed, probed * f.durationTolerance + 1) << f.why;
        // Where ffprobe knows no rate for the video stream, the reader's own figure goes
        // unchecked.
        if (video.count("bit_rate")) {
            const double rate = std::stod(video.at("bit_rate"));
            const auto ours = NumberOf(p.object, kKeyVideoBitRate);
            ASSERT_TRUE(ours);
            EXPECT_NEAR(double(*ours), rate, rate * f.videoRateTolerance + 1) << f.why;
        }
    }
}

} // namespace
