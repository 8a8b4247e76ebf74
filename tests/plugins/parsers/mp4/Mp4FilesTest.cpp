// The MP4, QuickTime and AAC parser classes over files made by ffmpeg and
// mutagen (tests/fixtures/mp4) and over outside test files: tags compared
// with what mutagen reads, duration, sample rate and picture size with what
// ffprobe measures, both at test time. The outside files' table lists where
// this reader answers otherwise and why.
#include "../KxCompletionSupport.h"
#include "../KxToolBatch.h"
#include "KxAVParsers.h"
#include "KxParserIds.h"
#include "KxToolOutput.h"
#include "Mp4TestSupport.h"

#include <algorithm>
#include <map>
#include <sstream>

using namespace Kx::Parsers;
using namespace Mp4Test;
using Mp3Test::FileBytes;
using Mp3Test::NumberOf;
using Mp3Test::StreamOf;
using Mp3Test::TextOf;

namespace {

const std::string kDir = KX_MP4_FIXTURES;

// Splits text into lines and each line at its first '=': "a=b=c" gives a with the value b=c. A
// line without '=' is skipped, and of two lines with one key the first is kept, since emplace does
// not overwrite.
std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// An absent name gives nullopt and a present empty value gives an empty string, so the result
// compares directly with what TextOf returns.
std::optional<std::string> ValueOf(const std::map<std::string, std::string>& values, const std::string& name)
{
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// mutagen's reading of the tag list of each file, one key=value per line,
// from one interpreter.
std::vector<std::map<std::string, std::string>> Mutagen(const std::vector<std::string>& paths)
{
    // A file mutagen cannot open prints only an error line, a key that is not compared, so it
    // reads as a file without tags. Free-form values come as bytes and are decoded; trkn and disk
    // come as pairs, of which the number and not the total is printed.
    static const char* kScript = "import sys\n"
                                 "from mutagen.mp4 import MP4\n"
                                 "try:\n"
                                 "    t = MP4(sys.argv[1]).tags or {}\n"
                                 "except Exception as e:\n"
                                 "    print('error=' + type(e).__name__); sys.exit(0)\n"
                                 "names = {'\\xa9nam': 'title', '\\xa9ART': 'artist', '\\xa9alb': 'album',\n"
                                 "         '\\xa9gen': 'genre', '\\xa9day': 'date', 'cprt': 'copyright',\n"
                                 "         '----:com.apple.iTunes:copyright': 'freecopyright'}\n"
                                 "for k, n in names.items():\n"
                                 "    v = t.get(k)\n"
                                 "    if v: print(n + '=' + (v[0].decode() if isinstance(v[0], bytes) else str(v[0])))\n"
                                 "for k, n in (('trkn', 'track'), ('disk', 'disc')):\n"
                                 "    v = t.get(k)\n"
                                 "    if v: print(n + '=' + str(v[0][0]))\n";
    std::vector<std::map<std::string, std::string>> out;
    // The results have to keep the order of the paths, since the caller pairs them with its table
    // by index.
    for (const std::string& text : KxTest::PythonEach(kScript, paths))
        out.push_back(KeyValues(text));
    return out;
}

// ffprobe in one run: the file's duration, the first audio stream's sample
// rate, the first video stream's size (cover pictures are not video).
std::map<std::string, std::string> Probe(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::istringstream in(KxTest::ToolOutput(
        "ffprobe -v error -show_entries format=duration:stream=codec_type,sample_rate,width,height"
        ":stream_disposition=attached_pic -of compact '"
        + path + "' 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        // The compact form puts a section on one line, as in
        // stream|codec_type=audio|sample_rate=44100. With line breaks for the bars KeyValues can
        // split it, and the leading section word, having no '=', drops out.
        std::replace(line.begin(), line.end(), '|', '\n');
        auto fields = KeyValues(line);
        // Later streams of a kind do not replace the first, because emplace keeps what is there.
        // Looking up a missing field with [] gives an empty string, so a line without a codec type
        // matches neither stream branch.
        if (line.rfind("format", 0) == 0 && fields.count("duration"))
            out.emplace("duration", fields["duration"]);
        else if (fields["codec_type"] == "audio" && fields.count("sample_rate"))
            out.emplace("sample_rate", fields["sample_rate"]);
        else if (fields["codec_type"] == "video" && fields["disposition:attached_pic"] != "1") {
            out.emplace("width", fields["width"]);
            out.emplace("height", fields["height"]);
        }
    }
    return out;
}

// AtomicParsley's listing of the tag list: the first value of each atom
// name (UTF-8, "©" as two bytes), free-form atoms under their own name.
std::map<std::string, std::string> AtomicParsley(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::istringstream in(KxTest::ToolOutput("AtomicParsley '" + path + "' -t 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find("Atom \"");
        const size_t contains = line.find(" contains: ");
        if (open == std::string::npos || contains == std::string::npos)
            continue;
        // Takes the text between the quotes: 6 is the length of the word Atom, a space and the
        // opening quote.
        std::string name = line.substr(open + 6, line.find('"', open + 6) - open - 6);
        const size_t bracket = line.find(" [");
        if (name == "----" && bracket < contains)
            name = line.substr(bracket + 2, contains - bracket - 3);
        // The 11 is the length of " contains: " with both its spaces.
        out.emplace(name, line.substr(contains + 11));
    }
    return out;
}

// MediaInfo's duration of the whole file in milliseconds and the first
// audio stream's sample rate, as a second opinion next to ffprobe.
std::map<std::string, std::string> MediaInfo(const std::string& path)
{
    // Each run prints key=value lines in the form KeyValues reads. A file with several audio
    // streams can repeat sample_rate, and then the first is kept.
    return KeyValues(KxTest::ToolOutput("mediainfo --Inform='General;duration=%Duration%\\n' '" + path
                                        + "' 2>/dev/null; mediainfo --Inform='Audio;sample_rate=%SamplingRate%\\n' '"
                                        + path + "' 2>/dev/null"));
}

bool HaveTool(const std::string& name)
{
    // Kept for the whole run, so the shell is asked once for each tool. command -v prints nothing
    // for a tool that is not found.
    static std::map<std::string, bool> known;
    const auto it = known.find(name);
    if (it != known.end())
        return it->second;
    return known[name] = KxTest::ToolOutput("command -v " + name) != "";
}

// The result starts as a failure, and object owns the parsed values: it has to outlive the raw
// pointers taken from it.
struct ClassParse {
    Kx::Result result = Kx::EKX_FAILED;
    CKxPtr<CKxGenObject> object;
};

ClassParse ParseWithClass(const Kx::Guid& classId, const std::string& path)
{
    ClassParse out;
    CKxPtr<IParserPlugin> parser;
    EXPECT_EQ(LoadModuleObject(AVParserModule(), classId, IID_IParserPlugin,
                               reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    out.object = KxTest::TargetObject();
    CKxPtr<CKxStream> stream = StreamOf(FileBytes(path));
    // Parse takes the address of an object pointer. The slot is a plain pointer to the object that
    // out.object holds, and the tests read the values back from out.object.
    IKxObject* slot = out.object.Get();
    out.result = parser->Parse(stream, nullptr, &slot);
    return out;
}

// Bits that can be joined: kNoGenre | kNoAtomicParsley is 16 | 32 = 48. kNoTags also turns off the
// AtomicParsley comparison, and kRefused ends the comparison after the result.
enum Deviation : unsigned {
    kNone = 0,
    kRefused = 1,     // Parse answers EKX_FAILED
    kNoTags = 2,      // mutagen's values are not compared
    kNoDuration = 4,  // the tools' durations are not compared
    kNoSampleRate = 8, // the tools' sample rates are not compared
    kNoGenre = 16,    // mutagen's genre is not compared
    kNoAtomicParsley = 32, // AtomicParsley's listing is not compared
};

// One row of a comparison table: the file, the parser class to load for it, the bits for what is
// left out, and the reason, which is printed when Parse gives another result than expected.
struct MediaFile {
    const char* file;
    Kx::Guid classId;
    unsigned deviation;
    const char* why;
};

// Parses the file through its class, then compares the object with what the tools report. Tags
// must agree both ways: a title that mutagen lacks must be absent from the object too.
// AtomicParsley and mediainfo are used only when installed.
void CompareWithReferenceReaders(const MediaFile& f, const std::string& path,
                                 const std::map<std::string, std::string>& tags)
{
    SCOPED_TRACE(f.file);
    const ClassParse run = ParseWithClass(f.classId, path);
    if (f.deviation & kRefused) {
        EXPECT_EQ(run.result, Kx::EKX_FAILED) << f.why;
        return;
    }
    // Without a successful parse the later checks would only repeat the failure. ASSERT returns
    // from this function alone, so the other files of the table are still compared.
    ASSERT_EQ(run.result, Kx::KX_OK) << f.why;
    IKxObject* object = run.object;

    if (!(f.deviation & kNoTags)) {
        auto tag = [&](const char* name) { return ValueOf(tags, name); };
        EXPECT_EQ(TextOf(object, kKeyTitle), tag("title"));
        EXPECT_EQ(TextOf(object, kKeyArtist), tag("artist"));
        EXPECT_EQ(TextOf(object, kKeyAlbum), tag("album"));
        if (!(f.deviation & kNoGenre)) {
            EXPECT_EQ(TextOf(object, kKeyGenre), tag("genre")); // mutagen shows "gnre" as its name too
        }
        // The plain atom goes before the free-form one, whichever order the file has them in.
        EXPECT_EQ(TextOf(object, kKeyCopyright), tag("copyright") ? tag("copyright") : tag("freecopyright"));
        // stoull reads the leading digits, so a date of "2011-10-13" is compared as 2011.
        if (tag("date")) {
            EXPECT_EQ(NumberOf(object, kKeyYear), std::stoull(*tag("date")));
        }
        // A track number of 0 stands for none given, so nothing is asked of the property then.
        if (tag("track") && *tag("track") != "0") {
            EXPECT_EQ(NumberOf(object, kKeyTrack), std::stoull(*tag("track")));
        }
        if (tag("disc") && *tag("disc") != "0") {
            EXPECT_EQ(NumberOf(object, Kx::PropKey{kSetAudio, 176}), std::stoull(*tag("disc")));
        }
    }
    if (!(f.deviation & (kNoTags | kNoAtomicParsley)) && HaveTool("AtomicParsley")) {
        // Every text the tag table knows, the numbers and the genre in either form.
        const auto atoms = AtomicParsley(path);
        auto atom = [&](const std::string& name) { return ValueOf(atoms, name); };
        const std::pair<const char*, Kx::PropKey> texts[] = {
            {"\u00A9nam", kKeyTitle},   {"\u00A9ART", kKeyArtist},  {"\u00A9alb", kKeyAlbum},
            {"\u00A9wrt", kKeyComposer}, {"\u00A9cmt", kKeyComment}, {"\u00A9too", kKeyEncoder},
            {"desc", kKeyDescription},   {"\u00A9lyr", kKeyLyrics},
        };
        for (const auto& [name, key] : texts) {
            SCOPED_TRACE(name);
            EXPECT_EQ(TextOf(object, key), atom(name));
        }
        // AtomicParsley writes the free-form name with ';' between its parts where mutagen has
        // ':'.
        const auto copyright = atom("cprt") ? atom("cprt") : atom("com.apple.iTunes;copyright");
        EXPECT_EQ(TextOf(object, kKeyCopyright), copyright);
        if (!(f.deviation & kNoGenre)) {
            const auto genre = atom("\u00A9gen") ? atom("\u00A9gen") : atom("gnre");
            EXPECT_EQ(TextOf(object, kKeyGenre), genre);
        }
        // "5 of 12", or "5" alone.
        for (const auto& [name, key] : {std::pair<const char*, Kx::PropKey>{"trkn", kKeyTrack},
                                        std::pair<const char*, Kx::PropKey>{"disk", Kx::PropKey{kSetAudio, 176}}}) {
            const auto value = atom(name);
            // stoull stops at the space, so "5 of 12" gives 5.
            if (value && std::stoull(*value) != 0) {
                EXPECT_EQ(NumberOf(object, key), std::stoull(*value)) << name;
            }
        }
    }
    const auto probe = Probe(path);
    if (HaveTool("mediainfo")) {
        const auto info = MediaInfo(path);
        // The key can be there with nothing after its '=', so the value is tested for being empty
        // before stod, which would throw on it.
        if (!(f.deviation & kNoDuration) && info.count("duration") && !info.at("duration").empty()) {
            const double measured = std::stod(info.at("duration"));
            const auto ms = NumberOf(object, kKeyDuration);
            ASSERT_TRUE(ms);
            // The tolerance is 1% plus 100 ms: a file of 5000 ms may be off by 150.
            EXPECT_NEAR(double(*ms), measured, measured / 100 + 100) << "mediainfo";
        }
        if (!(f.deviation & kNoSampleRate) && info.count("sample_rate") && !info.at("sample_rate").empty()) {
            EXPECT_EQ(NumberOf(object, kKeySampleRate), std::stoull(info.at("sample_rate"))) << "mediainfo";
        }
    }
    if (!(f.deviation & kNoDuration) && probe.count("duration") && probe.at("duration") != "N/A") {
        // ffprobe gives seconds while the property holds milliseconds.
        const double probed = std::stod(probe.at("duration")) * 1000;
        const auto ms = NumberOf(object, kKeyDuration);
        // Ends the function when the duration is missing, since *ms below needs a value.
        ASSERT_TRUE(ms);
        // The media header's duration counts the encoder's priming samples,
        // which an edit list trims and ffprobe leaves out: up to a few AAC
        // frames (23 ms at 44.1 kHz, 64 ms at 16 kHz) on top of the 1%.
        EXPECT_NEAR(double(*ms), probed, probed / 100 + 100);
    }
    if (!(f.deviation & kNoSampleRate) && probe.count("sample_rate")) {
        EXPECT_EQ(NumberOf(object, kKeySampleRate), std::stoull(probe.at("sample_rate")));
    }
    // Probe stores a size only for a video stream that is not a cover picture, so audio files skip
    // this check.
    if (probe.count("width")) {
        EXPECT_EQ(NumberOf(object, kKeyMediaWidth), std::stoull(probe.at("width")));
        EXPECT_EQ(NumberOf(object, kKeyMediaHeight), std::stoull(probe.at("height")));
    }
}

// Each file of the table in `dir` against the reference readers; mutagen
// reads the whole table first, in one run.
template <size_t N>
void CompareTableWithReferenceReaders(const MediaFile (&files)[N], const std::string& dir)
{
    std::vector<std::string> paths;
    for (const MediaFile& f : files)
        paths.push_back(dir + "/" + f.file);
    // Rows, paths and tag maps share one index in the loop below, so the three must stay in the
    // table's order.
    const auto tags = Mutagen(paths);
    for (size_t i = 0; i < N; ++i)
        CompareWithReferenceReaders(files[i], paths[i], tags[i]);
}

TEST(Mp4Files, FixturesReadAsTheReferenceReadersReadThem)
{
    // Each row has kNone, so no comparison is left out. The class in a row, not the file's
    // extension, decides which parser reads it.
    const MediaFile files[] = {
        {"tags.m4a", kClassM4a, kNone, ""},
        {"moov-first.m4a", kClassM4a, kNone, ""},
        {"itunes.m4a", kClassM4a, kNone, ""},
        {"covr-jpg.m4a", kClassM4a, kNone, ""},
        {"covr-png.m4a", kClassM4a, kNone, ""},
        {"atomicparsley.m4a", kClassM4a, kNone, ""},
        {"rate-96000.m4a", kClassM4a, kNone, ""},
        {"video.mp4", kClassMp4, kNone, ""},
        {"mdhd-v1.mp4", kClassMp4, kNone, ""},
        {"video.m4v", kClassMp4, kNone, ""},
        {"video.3gp", kClass3gp, kNone, ""},
        {"movie.mov", kClassMov, kNone, ""},
        {"rate-96000.mov", kClassMov, kNone, ""},
        {"mp4-named.aac", kClassAac, kNone, ""},
    };
    CompareTableWithReferenceReaders(files, kDir);
}

TEST(Mp4Files, TagsTheToolsWrote)
{
    // Composer, comment and rating are not in the mutagen script, so their values are written out
    // here, and they are checked also where AtomicParsley is not installed.
    const ClassParse tags = ParseWithClass(kClassM4a, kDir + "/tags.m4a");
    ASSERT_EQ(tags.result, Kx::KX_OK);
    EXPECT_EQ(TextOf(tags.object, kKeyComposer), "A Composer");
    EXPECT_EQ(TextOf(tags.object, kKeyComment), "A comment");
    EXPECT_EQ(NumberOf(tags.object, kKeyTrack), 5u);
    EXPECT_EQ(NumberOf(tags.object, kKeyYear), 2011u);
    EXPECT_EQ(TextOf(tags.object, kKeyCopyright), "(c) Tone");

    const ClassParse itunes = ParseWithClass(kClassM4a, kDir + "/itunes.m4a");
    ASSERT_EQ(itunes.result, Kx::KX_OK);
    EXPECT_EQ(TextOf(itunes.object, kKeyCopyright), "Free Copyright");
    EXPECT_EQ(UInt8Of(itunes.object, Kx::PropKey{kSetRating, 80}), 4u);

    // AtomicParsley writes a listed genre as its number and the rating as one byte.
    const ClassParse ap = ParseWithClass(kClassM4a, kDir + "/atomicparsley.m4a");
    ASSERT_EQ(ap.result, Kx::KX_OK);
    EXPECT_EQ(TextOf(ap.object, kKeyGenre), "Rock");
    EXPECT_EQ(UInt8Of(ap.object, Kx::PropKey{kSetRating, 80}), 4u);
}

TEST(Mp4Files, CoverPicturesReachTheReader)
{
    for (const auto& [file, magic] : {std::pair<const char*, Bytes>{"covr-jpg.m4a", "\xFF\xD8\xFF"},
                                      std::pair<const char*, Bytes>{"covr-png.m4a", "\x89PNG"},
                                      std::pair<const char*, Bytes>{"atomicparsley.m4a", "\xFF\xD8\xFF"}}) {
        SCOPED_TRACE(file);
        CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
        // GetPicture belongs to the reader, so the test drives MPG4Parser itself rather than the
        // plugin class.
        MPG4Parser reader(object);
        ASSERT_TRUE(reader.Parse(StreamOf(FileBytes(kDir + "/" + file))));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(reader.GetPicture(&data, &length));
        // Compares only the leading signature: FF D8 FF for JPEG, 89 and the letters PNG for PNG.
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data), magic.size()), magic);
    }
}

TEST(Mp4Files, AdtsFilesMatchFfprobe)
{
    for (const char* file : {"adts-8000.aac", "adts-22050.aac", "adts-44100.aac", "adts-48000.aac", "id3-adts.aac",
                             "thirdparty/empty1s.aac"}) {
        SCOPED_TRACE(file);
        const std::string path = kDir + "/" + file;
        const ClassParse run = ParseWithClass(kClassAac, path);
        ASSERT_EQ(run.result, Kx::KX_OK);
        const auto probe = Probe(path);
        // at throws when ffprobe gave no value, so a missing tool or an unreadable file fails the
        // test instead of passing unnoticed.
        EXPECT_EQ(NumberOf(run.object, kKeySampleRate), std::stoull(probe.at("sample_rate")));
        // Whole seconds: ffprobe's duration with its fraction dropped.
        EXPECT_EQ(NumberOf(run.object, kKeyDuration), uint64_t(std::stod(probe.at("duration"))) * 1000);
        // Only presence is checked, as Probe does not ask ffprobe for a bit rate.
        EXPECT_TRUE(NumberOf(run.object, kKeyBitRate));
    }
    // The tag pass and the stream pass both leave their values.
    const ClassParse tagged = ParseWithClass(kClassAac, kDir + "/id3-adts.aac");
    EXPECT_EQ(TextOf(tagged.object, kKeyTitle), "Tagged ADTS");
    EXPECT_EQ(NumberOf(tagged.object, kKeySampleRate), 44100u);
}

TEST(Mp4Files, OutsideFilesReadOrRefusedCleanly)
{
    // A row with a deviation bit still goes through the comparisons the bit does not name:
    // zero-length-mdat.m4a leaves out the sample rate but not its tags and duration. The two
    // refused rows stop after the result.
    const MediaFile files[] = {
        {"has-tags.m4a", kClassM4a, kNone, ""},
        {"no-tags.m4a", kClassM4a, kNone, ""},
        {"covr-junk.m4a", kClassM4a, kNone, ""},
        {"gnre.m4a", kClassM4a, kNone, ""},
        {"non-full-meta.m4a", kClassM4a, kNoTags,
         "mutagen skips a meta atom without its version word; ffprobe reads its artist \"Test Artist!!!!\" as this "
         "reader does"},
        {"ilst-is-last.m4a", kClassM4a, kNone, ""},
        {"zero-length-mdat.m4a", kClassM4a, kNoSampleRate,
         "HE-AAC: the sample entry holds the core rate, 22050 Hz; ffprobe reports the doubled output rate"},
        {"nonprintable-atom-type.m4a", kClassM4a, kNone, ""},
        {"infloop.m4a", kClassM4a, kNoGenre | kNoAtomicParsley,
         "ffprobe refuses its sample table (mediainfo measures it); the tags are read. Its gnre item's data atom has size 0 (to the end "
         "of the item): read as genre 14, \"Pop\"; mutagen drops the item, AtomicParsley ends its listing there"},
        {"blank_video.m4v", kClassMp4, kNone, ""},
        {"64bit.mp4", kClassMp4, kRefused, "no file-type atom: the file begins with its movie atom"},
        {"no-tags.3g2", kClass3gp, kRefused, "major brand \"kddi\" is not among the admitted brands"},
        {"empty1s.aac", kClassAac, kNoDuration, "whole seconds (compared in AdtsFilesMatchFfprobe)"},
    };
    CompareTableWithReferenceReaders(files, kDir + "/thirdparty");
}

} // namespace
