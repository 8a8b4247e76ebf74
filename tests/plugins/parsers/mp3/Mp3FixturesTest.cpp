// The MP3 parser class over files tagged by id3v2, eyeD3 and mid3v2 and
// encoded by ffmpeg: the tag values the tools wrote, and duration, bit rate
// and sample rate as ffprobe reports them at test time.
#include "../KxCompletionSupport.h"
#include "KxAVParsers.h"
#include "KxParserIds.h"
#include "KxToolOutput.h"
#include "Mp3TestSupport.h"

#include <cmath>
#include <map>
#include <sstream>

using namespace Kx::Parsers;
using namespace Mp3Test;
using Kx::PropKey;

namespace {

const std::string kDir = KX_MP3_FIXTURES;

// The result starts as a failure, so a default ClassParse can't pass for a successful parse.
struct ClassParse {
    Kx::Result result = Kx::EKX_FAILED;
    CKxPtr<CKxGenObject> object;
};

// Loads the parser by class id through the module and gives it the whole file as a memory stream.
// The result of Parse is handed back unchecked, because callers differ: the MP3 tests insist on
// KX_OK, while the AAC check looks only at the properties.
ClassParse ParseWithClass(const Kx::Guid& classId, const std::string& path)
{
    ClassParse out;
    CKxPtr<IParserPlugin> parser;
    EXPECT_EQ(LoadModuleObject(AVParserModule(), classId, IID_IParserPlugin, reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    out.object = KxTest::TargetObject();
    CKxPtr<CKxStream> stream = StreamOf(FileBytes(path));
    // The slot borrows the pointer that out.object owns. Values are read back from out.object, so
    // the tests see them only if the parser fills the object it was handed.
    IKxObject* slot = out.object.Get();
    out.result = parser->Parse(stream, nullptr, &slot);
    return out;
}

// ffprobe's view of the first audio stream: sample_rate, bit_rate, duration.
std::map<std::string, std::string> Probe(const std::string& path)
{
    std::map<std::string, std::string> out;
    // With nw=1 ffprobe prints bare key=value lines. Its error output is dropped, so a failed
    // probe shows up as an empty map. The path stands between single quotes and must hold none
    // itself.
    std::istringstream in(KxTest::ToolOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                             "stream=sample_rate,bit_rate,duration -of default=nw=1 '"
                                             + path + "' 2>/dev/null"));
    // "sample_rate=44100" splits at index 11 into key and value. Lines without '=' are skipped,
    // and emplace keeps the first value of a repeated key.
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// An empty optional means the property must be absent, because TextOf and NumberOf return nullopt
// then. Track is the exception: it is compared only when a row gives one.
struct Expected {
    const char* file;
    std::optional<std::string> title, artist, album;
    std::optional<uint64_t> year, track;
    std::optional<std::string> genre;
    // Major and minor version run together, so 23 is ID3v2.3. Both v10-end.mp3 and v11-end.mp3
    // expect 11. A 0 means the tag version property must be absent.
    uint64_t version;
    bool picture; // cover art stored
};

// The split in "\xC3\x9C" "berschrift" is needed: a hex escape takes every hex digit that follows,
// so the 'b' and 'e' would otherwise join it. The genre rows differ on purpose: genre-17.mp3 keeps
// its text "17", and "(147)" also stays as text, while both paren17 rows become "Rock".
const Expected kFiles[] = {
    {"cbr.mp3", {}, {}, {}, {}, {}, {}, 0, false},
    {"vbr.mp3", {}, {}, {}, {}, {}, {}, 0, false},
    {"mpeg2-cbr.mp3", {}, {}, {}, {}, {}, {}, 0, false},
    {"v22.mp3", "Two Two Title", "Two Two Artist", "Two Two Album", 1998, 9, "Rock", 22, false},
    {"v23-basic.mp3", "Basic Title", "Basic Artist", "Basic Album", 2004, 3, {}, 23, false},
    {"v23-utf16.mp3", "\xC3\x9C" "berschrift \xE2\x9C\x93", "K\xC3\xBCnstler", {}, {}, {}, {}, 23, false},
    {"v24-full.mp3", "Full Title", "Full Artist", "Full Album", 2004, 7, "Rock", 24, false},
    {"genre-paren17.mp3", {}, {}, {}, {}, {}, "Rock", 23, false},
    {"genre-paren17rock.mp3", {}, {}, {}, {}, {}, "Rock", 23, false},
    {"genre-rock.mp3", {}, {}, {}, {}, {}, "Rock", 23, false},
    {"genre-17.mp3", {}, {}, {}, {}, {}, "17", 23, false},
    {"genre-paren147.mp3", {}, {}, {}, {}, {}, "(147)", 23, false},
    {"apic-png-99.mp3", "Picture", {}, {}, {}, {}, {}, 24, false},
    {"apic-png-100.mp3", "Picture", {}, {}, {}, {}, {}, 24, true},
    {"apic-jpg-99.mp3", "Picture", {}, {}, {}, {}, {}, 24, false},
    {"apic-jpg-100.mp3", "Picture", {}, {}, {}, {}, {}, 24, true},
    {"apic-gif-99.mp3", "Picture", {}, {}, {}, {}, {}, 24, false},
    {"apic-gif-100.mp3", "Picture", {}, {}, {}, {}, {}, 24, false},
    {"apic-two.mp3", {}, {}, {}, {}, {}, {}, 23, true},
    {"v10-end.mp3", "Old Title", "Old Artist", "Old Album", 1999, {}, "Rock", 11, false},
    {"v11-end.mp3", "Eleven Title", "Eleven Artist", "Eleven Album", 2011, 5, "Synth Pop", 11, false},
    {"v11-start.mp3", "Eleven Title", "Eleven Artist", "Eleven Album", 2011, 5, "Synth Pop", 11, false},
};

TEST(Mp3Fixtures, TagsAsWrittenAndAudioAsFfprobeMeasuresIt)
{
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const std::string path = kDir + "/" + e.file;
        const ClassParse p = ParseWithClass(kClassMp3, path);
        // ASSERT leaves the whole test, so the files after the first one that fails to parse are
        // not checked. The trace above names the file at fault.
        ASSERT_EQ(p.result, Kx::KX_OK);
        IKxObject* o = p.object;
        EXPECT_EQ(TextOf(o, kKeyTitle), e.title);
        EXPECT_EQ(TextOf(o, kKeyArtist), e.artist);
        EXPECT_EQ(TextOf(o, kKeyAlbum), e.album);
        EXPECT_EQ(NumberOf(o, kKeyYear), e.year);
        if (e.track) {
            EXPECT_EQ(NumberOf(o, kKeyTrack), e.track);
        }
        EXPECT_EQ(TextOf(o, kKeyGenre), e.genre);
        if (e.version) {
            EXPECT_EQ(NumberOf(o, kKeyTagVersion), e.version);
        } else {
            EXPECT_FALSE(NumberOf(o, kKeyTagVersion));
        }
        EXPECT_EQ(KxTest::HasResource(o, kAlbumArtResourceId), e.picture);
        Kx::Guid format;
        EXPECT_EQ(o->GetFormat(&format), Kx::KX_OK);
        EXPECT_EQ(format, kFormatMp3);

        const auto probe = Probe(path);
        // Guards the at() calls below, which throw on a missing key. It checks presence only, so
        // each fixture must also give numbers here: stoull throws on text such as "N/A".
        ASSERT_TRUE(probe.count("sample_rate") && probe.count("bit_rate") && probe.count("duration"));
        EXPECT_EQ(NumberOf(o, kKeySampleRate), std::stoull(probe.at("sample_rate")));
        EXPECT_EQ(NumberOf(o, kKeyBitRate), std::stoull(probe.at("bit_rate")));
        // ffprobe reports seconds and the property holds milliseconds. The tolerance is one
        // percent, so 10 s allows 9900 to 10100 ms.
        const double probed = std::stod(probe.at("duration")) * 1000;
        const auto duration = NumberOf(o, kKeyDuration);
        ASSERT_TRUE(duration);
        EXPECT_NEAR(double(*duration), probed, probed / 100);
    }
}

// Checks the values of v24-full.mp3 that the table above has no column for.
TEST(Mp3Fixtures, FullVersion4TagSetsEveryValue)
{
    const ClassParse p = ParseWithClass(kClassMp3, kDir + "/v24-full.mp3");
    ASSERT_EQ(p.result, Kx::KX_OK);
    IKxObject* o = p.object;
    EXPECT_EQ(TextOf(o, kKeyAlbumArtist), "Album Artist");
    EXPECT_EQ(TextOf(o, kKeyComposer), "Composer");
    EXPECT_EQ(TextOf(o, kKeyEncoder), "Encoder");
    EXPECT_EQ(TextOf(o, kKeyCopyright), "Copyright");
    EXPECT_EQ(TextOf(o, kKeyAlbumId), "album-42");
    EXPECT_EQ(TextOf(o, kKeyArtistId), "artist-7");
    EXPECT_EQ(TextOf(o, kKeyMcdi), "mcdi-text");
    EXPECT_EQ(TextOf(o, kKeyShopTrackId), "shop-1");
    // Three comments under three value indexes, in tag order.
    std::vector<std::string> comments;
    for (uint32_t k = 0; k < 3; ++k)
        comments.push_back(TextOf(o, PropKey(kKeyComment.category, kKeyComment.number + k)).value_or("<none>"));
    // Sorting makes the comparison independent of which index holds which comment. The expected
    // list must therefore stay in alphabetical order.
    std::sort(comments.begin(), comments.end());
    EXPECT_EQ(comments, (std::vector<std::string>{"First comment", "Second comment", "Third comment"}));
}

TEST(Mp3Fixtures, ApeTagsAreReadByTheAacChainOnly)
{
    // The MP3 class reads no APE tag: the untagged scan measures the audio.
    ClassParse p = ParseWithClass(kClassMp3, kDir + "/ape.mp3");
    ASSERT_EQ(p.result, Kx::KX_OK);
    EXPECT_FALSE(TextOf(p.object, kKeyTitle));
    EXPECT_EQ(NumberOf(p.object, kKeyBitRate), 64000u);

    // The AAC class's tag pass finds it (its stream pass decides the answer).
    p = ParseWithClass(kClassAac, kDir + "/ape.aac");
    EXPECT_EQ(TextOf(p.object, kKeyTitle), "Ape Title");
    EXPECT_EQ(TextOf(p.object, kKeyArtist), "Ape Artist");
    EXPECT_EQ(NumberOf(p.object, kKeyYear), 2004u);
    // Comparing the optional with 0u also demands that it holds a value: the track must be present
    // as 0, and an absent one fails.
    EXPECT_EQ(NumberOf(p.object, kKeyTrack), 0u);
}

} // namespace
