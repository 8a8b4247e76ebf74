// The MP3 parser class over outside test files (TagLib's test data, see
// tests/fixtures/thirdparty/taglib/SOURCES), many of them cut short or
// broken on purpose. Tags are compared with what mutagen reads, audio with
// what ffprobe measures, both at test time; the table below lists where
// this reader answers otherwise and why.
#include "../KxCompletionSupport.h"
#include "../KxToolBatch.h"
#include "KxAVParsers.h"
#include "KxParserIds.h"
#include "KxToolOutput.h"
#include "Mp3TestSupport.h"

#include <map>
#include <sstream>

using namespace Kx::Parsers;
using namespace Mp3Test;

namespace {

const std::string kDir = KX_TAGLIB_FIXTURES;

// Shared by both tools' output. Only the first '=' splits, so "TIT2=a=b" keeps "a=b" as its value.
// A title with a line break loses its later lines unless they contain '=' themselves, in which
// case they become keys of their own.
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

// mutagen's reading of the ID3 tags (version 2, else version 1) of each
// file, from one interpreter.
std::vector<std::map<std::string, std::string>> Mutagen(const std::vector<std::string>& paths)
{
    // When mutagen raises an exception the script prints an error key and exits with 0. That
    // file's map then has no frame ids, so no tag is compared for it. For the others only the
    // first value of a frame is printed, cut at its first zero character.
    static const char* kScript = "import sys\n"
                                 "from mutagen.id3 import ID3\n"
                                 "try:\n"
                                 "    t = ID3(sys.argv[1])\n"
                                 "except Exception as e:\n"
                                 "    print('error=' + type(e).__name__); sys.exit(0)\n"
                                 "for k in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TDRC'):\n"
                                 "    f = t.get(k)\n"
                                 "    if f is not None and f.text:\n"
                                 "        print(k + '=' + str(f.text[0]).split(chr(0))[0])\n";
    std::vector<std::map<std::string, std::string>> out;
    // The test looks results up by row number, so this list must keep one entry per path in the
    // order of the paths.
    for (const std::string& text : KxTest::PythonEach(kScript, paths))
        out.push_back(KeyValues(text));
    return out;
}

std::map<std::string, std::string> Probe(const std::string& path)
{
    // Empty output gives an empty map. The test checks for each key before using it, so whatever
    // ffprobe can't measure is left uncompared.
    return KeyValues(KxTest::ToolOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=sample_rate,bit_rate,duration -of default=nw=1 '"
                                        + path + "' 2>/dev/null"));
}

// Reduces tag text to the number it starts with: "3/12" gives 3 and "2004-05-01" gives 2004. Text
// that is empty or starts with another character gives 0.
uint64_t Leading(const std::string& text)
{
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

// Each value is a bit of its own, so a row can combine several with '|'. That is why CorpusFile
// stores a plain unsigned.
enum Deviation : unsigned {
    kNone = 0,
    kRefused = 1,  // Parse answers EKX_FAILED
    kNoTags = 2,   // mutagen's tag values are not compared
    kNoDuration = 4, // ffprobe's duration is not compared
};

struct CorpusFile {
    const char* file;
    unsigned deviation;
    // Printed when the parse result is not the expected one.
    const char* why;
};

// Row order matters only in that paths and mutagen's results share its index. A row with
// kNoDuration still has its tags, sample rate and bit rate compared.
const CorpusFile kFiles[] = {
    {"extended-header.mp3", kNone, ""},
    {"unsynch.id3", kNone, ""},
    {"unsynch24.id3", kNone, ""},
    {"compressed_id3_frame.mp3", kRefused, "the tag's size runs past the end of the file (the file was cut short): no tag; mutagen refuses it too"},
    {"compressed_id3_frame_invalid.mp3", kRefused, "the tag's size runs past the end of the file (the file was cut short): no tag; mutagen refuses it too"},
    {"invalid-frames1.mp3", kNone, ""},
    {"invalid-frames2.mp3", kNone, ""},
    {"invalid-frames3.mp3", kNone, ""},
    {"garbage.mp3", kNoDuration,
     "the length comes from the frame count of its Info frame (1887 s, as mutagen reads it); the file holds "
     "only its first frames, which is what ffprobe measures"},
    {"excessive_alloc.mp3", kRefused, "the tag's size runs past the end of the file (the file was cut short): no tag; mutagen refuses it too"},
    {"duplicate_id3v2.mp3", kNone, ""},
    {"ape.mp3", kNone, ""},
    {"ape-id3v1.mp3", kNone, ""},
    {"ape-id3v2.mp3", kNone, ""},
    {"id3v22-tda.mp3", kNone, ""},
    {"itunes10.mp3", kNone, ""},
    {"lame_cbr.mp3", kNone, ""},
    {"lame_vbr.mp3", kNone, ""},
    {"mpeg2.mp3", kNone, ""},
    {"rare_frames.mp3", kNone, ""},
    {"toc_many_children.mp3", kNone, ""},
    {"005411.id3", kNone, ""},
    {"broken-tenc.id3", kNone, ""},
};

TEST(TaglibCorpus, ReadsWhatTheReferenceReadersRead)
{
    std::vector<std::string> paths;
    for (const CorpusFile& f : kFiles)
        paths.push_back(kDir + "/" + f.file);
    // Runs once for all rows ahead of the loop, whereas ffprobe is started anew for each file that
    // parses.
    const auto mutagen = Mutagen(paths);
    for (size_t i = 0; i < std::size(kFiles); ++i) {
        const CorpusFile& f = kFiles[i];
        SCOPED_TRACE(f.file);
        const std::string& path = paths[i];
        CKxPtr<IParserPlugin> parser;
        ASSERT_EQ(LoadModuleObject(AVParserModule(), kClassMp3, IID_IParserPlugin,
                                   reinterpret_cast<void**>(parser.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<CKxGenObject> object = KxTest::TargetObject();
        CKxPtr<CKxStream> stream = StreamOf(FileBytes(path));
        IKxObject* slot = object.Get();
        const Kx::Result r = parser->Parse(stream, nullptr, &slot);
        // A refused file must fail with exactly EKX_FAILED. There are no properties to compare
        // after that, so the row ends here.
        if (f.deviation & kRefused) {
            EXPECT_EQ(r, Kx::EKX_FAILED) << f.why;
            continue;
        }
        EXPECT_EQ(r, Kx::KX_OK) << f.why;
        // The failure is already recorded. Going on to the next row lets one run report every file
        // that differs.
        if (r != Kx::KX_OK)
            continue;

        if (!(f.deviation & kNoTags)) {
            const auto& tags = mutagen[i];
            // Returns nullopt for a frame mutagen did not report, and the comparison is then
            // skipped. The check runs one way: a value this reader finds and mutagen lacks is not
            // flagged.
            auto text = [&](const char* id) -> std::optional<std::string> {
                const auto it = tags.find(id);
                return it == tags.end() ? std::nullopt : std::optional<std::string>(it->second);
            };
            if (text("TIT2")) {
                EXPECT_EQ(TextOf(object, kKeyTitle), text("TIT2"));
            }
            if (text("TPE1")) {
                EXPECT_EQ(TextOf(object, kKeyArtist), text("TPE1"));
            }
            if (text("TALB")) {
                EXPECT_EQ(TextOf(object, kKeyAlbum), text("TALB"));
            }
            if (text("TRCK")) {
                // The reader stores a number while mutagen gives text, so "3/12" must match a
                // stored 3. Text without a leading digit expects a stored 0, not an absent
                // property.
                EXPECT_EQ(NumberOf(object, kKeyTrack), Leading(*text("TRCK")));
            }
            // mutagen converts the year and date frames of older tag versions to TDRC when it
            // loads them, so this one id covers those versions too. Only the year in front is
            // compared.
            if (text("TDRC")) {
                EXPECT_EQ(NumberOf(object, kKeyYear), Leading(*text("TDRC")));
            }
        }
        {
            const auto probe = Probe(path);
            if (probe.count("sample_rate")) {
                EXPECT_EQ(NumberOf(object, kKeySampleRate), std::stoull(probe.at("sample_rate")));
            }
            // ffprobe writes "N/A" for a value it can't tell, and stoull would throw on it.
            if (probe.count("bit_rate") && probe.at("bit_rate") != "N/A") {
                EXPECT_EQ(NumberOf(object, kKeyBitRate), std::stoull(probe.at("bit_rate")));
            }
            if (!(f.deviation & kNoDuration) && probe.count("duration") && probe.at("duration") != "N/A") {
                const double probed = std::stod(probe.at("duration")) * 1000;
                const auto duration = NumberOf(object, kKeyDuration);
                EXPECT_TRUE(duration);
                // EXPECT with a separate test, not ASSERT, keeps a missing duration from ending
                // the loop before the remaining files.
                if (duration) {
                    // The extra millisecond covers rounding in very short files: at 50 ms one
                    // percent is only 0.5 ms, so the limit becomes 1.5 ms.
                    EXPECT_NEAR(double(*duration), probed, probed / 100 + 1);
                }
            }
        }
    }
}

// An ID3v1 block whose fields but the title are blank (zeros, genre 255):
// the title as mutagen reads it, and nothing for the blank fields, which
// would otherwise stand over values a library holds (an empty artist, year
// 0).
TEST(TaglibCorpus, BlankId3v1FieldsSetNothing)
{
    const std::string path = kDir + "/ape-id3v1.mp3";
    CKxPtr<IParserPlugin> parser;
    ASSERT_EQ(LoadModuleObject(AVParserModule(), kClassMp3, IID_IParserPlugin, reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<CKxGenObject> object = KxTest::TargetObject();
    IKxObject* slot = object.Get();
    ASSERT_EQ(parser->Parse(StreamOf(FileBytes(path)), nullptr, &slot), Kx::KX_OK);
    // The copy is needed, since the vector that Mutagen returns is gone at the end of this
    // statement.
    const auto tags = Mutagen({path}).at(0);
    // Makes sure that mutagen read a title, because at() below throws without one.
    ASSERT_EQ(tags.count("TIT2"), 1u);
    EXPECT_EQ(TextOf(object, kKeyTitle), tags.at("TIT2"));
    for (const char* id : {"TPE1", "TALB", "TDRC", "COMM", "TCON"})
        EXPECT_EQ(tags.count(id), 0u) << id;
    // TextOf returns "" for a string object without text and nullopt when the property is absent,
    // so an artist stored as an empty string fails here. In the same way a year stored as 0 fails
    // the last check.
    EXPECT_EQ(TextOf(object, kKeyArtist), std::nullopt);
    EXPECT_EQ(TextOf(object, kKeyAlbum), std::nullopt);
    EXPECT_EQ(TextOf(object, kKeyComment), std::nullopt);
    EXPECT_EQ(NumberOf(object, kKeyYear), std::nullopt);
}

} // namespace
