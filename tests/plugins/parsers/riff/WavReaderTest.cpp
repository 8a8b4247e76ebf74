// The WAVE reader over built files: the chunk walk, the INFO items, the
// format's rates and the duration of the data chunk, and hostile sizes.
#include "KxAVReaders.h"
#include "KxParserIds.h"
#include "RiffByteStream.h"
#include "RiffTestSupport.h"

using namespace Kx::Parsers;
using namespace Mp3Test;
using namespace RiffTest;

namespace {

const Bytes kFmt = Chunk("fmt ", Fmt(44100, 176400));
const Bytes kData = Chunk("data", Bytes(1764000, '\0'));

struct WavCase {
    const char* name;
    Bytes file;
    bool ok;
    std::optional<uint64_t> rate, bitRate, durationMs;
};

TEST(WavReader, RatesAndDurationFromFormatAndData)
{
    // An extensible format (size 40) whose data stands after another chunk.
    const Bytes extensible = Chunk("fmt ", Fmt(48000, 288000, 2, 24, 0xFFFE) + Le16(22) + Bytes(22, '\x01'));
    const WavCase cases[] = {
        {"pcm", Riff("WAVE", kFmt + kData), true, 44100, 1411200, 10000},
        // The duration is the data chunk's, whatever stands between.
        {"list between format and data", Riff("WAVE", kFmt + List("INFO", ItemChunk("INAM", "x")) + kData), true, 44100,
         1411200, 10000},
        {"odd chunk before data", Riff("WAVE", kFmt + Chunk("JUNK", "abc") + kData), true, 44100, 1411200, 10000},
        {"data before format", Riff("WAVE", kData + kFmt), true, 44100, 1411200, 10000},
        {"milliseconds kept", Riff("WAVE", kFmt + Chunk("data", Bytes(264600, '\0'))), true, 44100, 1411200, 1500},
        {"extensible", Riff("WAVE", extensible + Chunk("fact", Le32(1)) + Chunk("data", Bytes(28800, '\0'))), true, 48000,
         2304000, 100},
        // No data chunk: no duration (the file size says nothing of the audio).
        {"no data", Riff("WAVE", extensible), true, 48000, 2304000, std::nullopt},
        {"empty data", Riff("WAVE", kFmt + Chunk("data", "")), true, 44100, 1411200, 0},
        // Bytes per second 0: the rate from sample rate, bits and channels.
        {"no byte rate", Riff("WAVE", Chunk("fmt ", Fmt(8000, 0, 2, 16)) + Chunk("data", Bytes(100, '\0'))), true, 8000,
         256000, std::nullopt},
        // A data chunk cut short counts what the file holds.
        {"data cut short", Riff("WAVE", kFmt + ChunkSized("data", 1764000 * 2, Bytes(176400, '\0'))), true, 44100,
         1411200, 1000},
        {"short format", Riff("WAVE", Chunk("fmt ", Bytes(10, '\x01')) + Chunk("data", Bytes(8, '\0'))), true,
         std::nullopt, std::nullopt, std::nullopt},
        {"lower-case form", "riff" + Le32(4 + uint32_t(kFmt.size())) + "wave" + kFmt, true, 44100, 1411200, std::nullopt},
        {"no format", Riff("WAVE", kData), false, std::nullopt, std::nullopt, std::nullopt},
        {"format case differs", Riff("WAVE", Chunk("FMT ", Fmt(44100, 176400)) + kData), false, std::nullopt,
         std::nullopt, std::nullopt},
        {"rf64", "RF64" + Le32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", Bytes(28, '\0')) + kFmt, false, std::nullopt,
         std::nullopt, std::nullopt},
        {"avi", Riff("AVI ", kFmt), false, std::nullopt, std::nullopt, std::nullopt},
        {"header only", "RIFF" + Le32(4) + "WAVE", false, std::nullopt, std::nullopt, std::nullopt},
        {"empty", "", false, std::nullopt, std::nullopt, std::nullopt},
        // Hostile sizes: a chunk past the end ends the walk; zero sizes move on.
        {"chunk past end before format", Riff("WAVE", ChunkSized("JUNK", 0xFFFFFFF0, "") + kFmt), false, std::nullopt,
         std::nullopt, std::nullopt},
        {"zero-size chunks", Riff("WAVE", Bytes(4000, '\0') + kFmt + Chunk("data", Bytes(1764, '\0'))), true, 44100,
         1411200, 10},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun r = RunReader<WAVParser>(c.file);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(NumberOf(r.object, kKeySampleRate), c.rate);
        EXPECT_EQ(NumberOf(r.object, kKeyBitRate), c.bitRate);
        EXPECT_EQ(NumberOf(r.object, kKeyDuration), c.durationMs);
    }
}

TEST(WavReader, InfoItemsOfTheFirstInfoList)
{
    const Bytes items = ItemChunk("INAM", "Song") + ItemChunk("icrd", "1999") + ItemChunk("ITRK", "4")
                        + ItemChunk("IART", "Singer") + ItemChunk("IPRD", "Record") + ItemChunk("IGNR", "Pop")
                        + ItemChunk("ICMT", "Caf\xC3\xA9") + ItemChunk("ITOC", "skipped");
    // A label list first, the INFO list, then a second INFO list that is not read.
    const Bytes file = Riff("WAVE", kFmt + List("adtl", Chunk("labl", Le32(1) + "Cue" + Bytes(1, '\0')))
                                        + List("INFO", items) + Chunk("data", Bytes(4, '\0'))
                                        + List("INFO", ItemChunk("INAM", "Later")));
    ReaderRun r = RunReader<WAVParser>(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Song");
    EXPECT_EQ(TextOf(r.object, kKeyArtist), "Singer");
    EXPECT_EQ(TextOf(r.object, kKeyAlbum), "Record");
    EXPECT_EQ(TextOf(r.object, kKeyGenre), "Pop");
    EXPECT_EQ(TextOf(r.object, kKeyComment), "Caf\xC3\xA9");
    EXPECT_EQ(NumberOf(r.object, kKeyYear), 1999u);
    EXPECT_EQ(NumberOf(r.object, kKeyTrack), 4u);
}

TEST(WavReader, InfoItemEdgeCases)
{
    struct Case {
        const char* name;
        Bytes items;
        std::optional<std::string> title;
        std::optional<uint64_t> year;
    };
    const Case cases[] = {
        // A date gives the year it starts with; a text without one gives none.
        {"full date gives its year", ItemChunk("ICRD", "1999-01-01"), std::nullopt, 1999},
        {"date and time give the year", ItemChunk("ICRD", "2003-01-30 03:28:45 UTC"), std::nullopt, 2003},
        {"no year in front", ItemChunk("ICRD", "Jan 30 2003"), std::nullopt, std::nullopt},
        {"blank date", ItemChunk("ICRD", ""), std::nullopt, std::nullopt},
        // Odd sizes without their pad byte, and sizes that leave the terminator out.
        {"pad byte missing", Chunk("INAM", "Abc", false) + ItemChunk("ICRD", "2001"), "Abc", 2001},
        {"text without terminator", Chunk("INAM", "Ab") + ItemChunk("ICRD", "2002"), "Ab", 2002},
        {"text stops at zero", Chunk("INAM", Bytes("A\0junk", 6)), "A", std::nullopt},
        // An item past the end of the list: the ones before it stand.
        {"item past end", ItemChunk("INAM", "Kept") + ChunkSized("ICRD", 1000, "19"), "Kept", std::nullopt},
        {"invalid UTF-8", ItemChunk("INAM", "a\xFF"), "a\xEF\xBF\xBD", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRun r = RunReader<WAVParser>(Riff("WAVE", kFmt + List("INFO", c.items)));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(TextOf(r.object, kKeyTitle), c.title);
        EXPECT_EQ(NumberOf(r.object, kKeyYear), c.year);
    }
}

// A file that another program cuts short while it is being read: after a
// number of reads its bytes end at `cutAt`.
class CutWhileRead : public RiffByteStream {
public:
    CutWhileRead(const RiffTest::Bytes& bytes, int reads, uint64_t cutAt)
        : RiffByteStream(std::vector<uint8_t>(bytes.begin(), bytes.end())), m_reads(reads), m_cutAt(cutAt)
    {
    }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override
    {
        const Kx::Result r = RiffByteStream::Read(len, dst, reserved);
        if (--m_reads == 0)
            Kx::IgnoreResult(SetSize(m_cutAt)); // a memory stream always takes a smaller size
        return r;
    }

private:
    int m_reads;
    uint64_t m_cutAt;
};

TEST(WavReader, FileCutWhileItIsRead)
{
    // The file header is one read, the first block of chunks the next; the
    // INFO list, longer than a block, is read on its own after the file was
    // cut two bytes into its body.
    const Bytes list = List("INFO", ItemChunk("ICMT", Bytes(6000, 'c')));
    const Bytes file = Riff("WAVE", kFmt + list + Chunk("data", Bytes(16, '\0')));
    const size_t body = 12 + kFmt.size() + 8;
    for (uint64_t cutAt : {body + 2, body + 4, body + 100}) {
        SCOPED_TRACE(cutAt);
        CKxPtr<CKxGenObject> object = NewObject();
        CKxPtr<CutWhileRead> stream(new CutWhileRead(file, 2, cutAt));
        WAVParser reader(object);
        // The chunks after the list can no longer be read: a failed parse,
        // never a read beyond the bytes that came.
        EXPECT_FALSE(reader.Parse(stream));
        EXPECT_FALSE(TextOf(object, kKeyComment));
    }
}

} // namespace
