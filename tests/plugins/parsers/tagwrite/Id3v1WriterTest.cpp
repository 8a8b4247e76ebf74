// The ID3v1 writer: the 128-byte block rewritten in place, field by field,
// with the genre byte the reader turns back into the same name.
#include "KxAVReaders.h"
#include "Mp3TestSupport.h"
#include "TagWriteSupport.h"

using namespace TagWriteTest;
using namespace Kx::Parsers;

namespace {

// Builds a block with the title at 3, the artist at 33 and the genre in the last byte, everything
// else zero. Each replace swaps equal lengths, so the block stays 128 bytes; a title over 30 bytes
// would run into the artist. The old values let a test tell a cleared field from an untouched one.
Bytes Block(const Bytes& title = "Old title", uint8_t genre = 17)
{
    Bytes b(128, '\0');
    b.replace(0, 3, "TAG");
    b.replace(3, title.size(), title);
    b.replace(33, 10, "Old artist");
    b[127] = char(genre);
    return b;
}

// The block is taken from the end of the stream even when the write answers false, so check ok
// first.
struct Written {
    bool ok = false;
    Bytes block;
};

// Needs a file of at least 128 bytes that ends in a block, because the last 128 bytes are split
// off unchecked. The checks that the size and all bytes before the block stay the same live here,
// so the callers look at the block alone.
Written WriteV1(const Bytes& file, TagObject& o)
{
    CKxPtr<BufferStream> stream = MemoryStream(file);
    ID3v1Parser writer(o.object);
    Written r;
    r.ok = writer.Write(o.object, stream);
    const Bytes after = stream->Content();
    EXPECT_EQ(after.size(), file.size());
    r.block = after.substr(after.size() - 128);
    EXPECT_EQ(after.substr(0, after.size() - 128), file.substr(0, file.size() - 128));
    return r;
}

} // namespace

TEST(Id3v1Write, WritesEachFieldIntoItsPlaceAndTheReaderReadsItBack)
{
    const Bytes file = Mp3Test::Audio(3000) + Block();
    TagObject o;
    o.Text(kKeyTitle, std::u16string(40, u'T'))
        .Text(kKeyAlbum, u"Album")
        .Text(kKeyComment, u"Comment")
        .Number(kKeyYear, 0)
        .Number(kKeyTrack, 7)
        .Text(kKeyGenre, u"Rock");
    const Written r = WriteV1(file, o);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block.substr(3, 30), Bytes(30, 'T'));          // cut to its width
    // The object has no artist, so the block's "Old artist" must be gone, not kept.
    EXPECT_EQ(r.block.substr(33, 30), Bytes(30, '\0'));        // no artist: empty
    // A year of 0 is a value and is written as the digit 0, unlike an absent field. The explicit
    // length keeps the zero bytes in the expected string.
    EXPECT_EQ(r.block.substr(93, 4), Bytes("0\0\0\0", 4));     // year 0
    // The zero at 125 ends the comment early and marks the next byte as a track number, as ID3v1.1
    // has it; 0x11 is 17.
    EXPECT_EQ(r.block.substr(125, 3), Bytes("\x00\x07\x11", 3)); // track 7, genre 17
    const auto back = Mp3Test::RunReader<ID3v1Parser>(Mp3Test::Audio(3000) + r.block).object;
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), std::string(30, 'T'));
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyAlbum), "Album");
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyComment), "Comment");
    EXPECT_EQ(Mp3Test::NumberOf(back, kKeyTrack), 7u);
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyGenre), "Rock");
}

TEST(Id3v1Write, TheGenreByteNamesTheSameGenreOrNone)
{
    struct Case {
        std::u16string genre;
        bool set;
        uint8_t byte;
    };
    // An unknown, an empty and an absent genre all give 255. The block starts with 17, so 255 also
    // proves that the old byte was overwritten.
    for (const Case& c : {Case{u"Blues", true, 0}, Case{u"Synth Pop", true, 147}, Case{u"Not a genre", true, 255},
                          Case{u"", true, 255}, Case{u"", false, 255}}) {
        SCOPED_TRACE(Kx::ToUtf8String(c.genre));
        TagObject o;
        if (c.set)
            o.Text(kKeyGenre, c.genre);
        const Written r = WriteV1(Mp3Test::Audio(500) + Block(), o);
        ASSERT_TRUE(r.ok);
        // The cast matters where char is signed: 255 would otherwise compare as -1.
        EXPECT_EQ(uint8_t(r.block[127]), c.byte);
        const auto back = Mp3Test::RunReader<ID3v1Parser>(r.block).object;
        if (c.byte == 255)
            EXPECT_FALSE(Mp3Test::TextOf(back, kKeyGenre));
        else
            EXPECT_EQ(Mp3Test::TextOf(back, kKeyGenre), Kx::ToUtf8String(c.genre));
    }
}

TEST(Id3v1Write, AFieldIsCutBetweenCharactersNeverInsideOne)
{
    TagObject o;
    o.Text(kKeyTitle, std::u16string(16, u'é')); // 32 bytes of UTF-8
    const Written r = WriteV1(Mp3Test::Audio(500) + Block(), o);
    ASSERT_TRUE(r.ok);
    const auto back = Mp3Test::RunReader<ID3v1Parser>(r.block).object;
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), Kx::ToUtf8String(std::u16string(15, u'é')));
}

TEST(Id3v1Write, AFileWithoutABlockGetsNone)
{
    const Bytes file = Mp3Test::Audio(3000);
    TagObject o;
    o.Text(kKeyTitle, u"T");
    // WriteV1 would take the last 128 bytes of audio for a block, so the stream is driven directly
    // here.
    CKxPtr<BufferStream> stream = MemoryStream(file);
    ID3v1Parser writer(o.object);
    EXPECT_FALSE(writer.Write(o.object, stream));
    EXPECT_EQ(stream->Content(), file);
}

// Second readers nobody here wrote read the block rewritten in place on a
// real MP3, and ffmpeg decodes the audio in front of it, which stays as it was.
TEST(Id3v1Write, OtherToolsReadTheBlockWrittenInPlace)
{
    const bool mutagen = HasTool("mutagen-inspect"), eyed3 = HasTool("eyeD3"), ffmpeg = HasTool("ffmpeg");
    if (!mutagen && !eyed3 && !ffmpeg)
        GTEST_SKIP() << "no second reader installed";
    KxTest::TempDir dir;
    const auto path = dir.Path() / "v1.mp3";
    const Bytes audio = Fixture("cbr.mp3");
    WriteFile(path, audio + Block());
    TagObject o;
    o.Text(kKeyTitle, u"New title").Text(kKeyArtist, u"New artist").Number(kKeyTrack, 9).Text(kKeyGenre, u"Synth Pop");
    {
        CKxPtr<CKxFileStream> stream = OpenFile(path);
        ID3v1Parser writer(o.object);
        EXPECT_TRUE(writer.Write(o.object, stream));
        // Closed before the path is read again, so that the file is complete and an error at
        // closing fails the test.
        EXPECT_EQ(stream->Close(), Kx::KX_OK);
    }
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), audio.size() + 128);
    EXPECT_EQ(file.substr(0, audio.size()), audio);
    if (mutagen) {
        const std::string out = KxTest::ToolOutput("mutagen-inspect '" + path.string() + "' 2>&1");
        // Mutagen shows the block's fields under ID3v2 frame names and spells genre 147 its own
        // way.
        for (const char* line : {"TIT2=New title", "TPE1=New artist", "TRCK=9", "TCON=Synthpop"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    if (eyed3) {
        const std::string out = KxTest::ToolOutput("eyeD3 --no-color '" + path.string() + "' 2>&1");
        EXPECT_NE(out.find("title: New title"), std::string::npos) << out;
        EXPECT_NE(out.find("(id 147)"), std::string::npos) << out;
    }
    if (ffmpeg) {
        // At this log level ffmpeg prints errors only, so empty output means the audio decoded
        // without one.
        const std::string out =
            KxTest::ToolOutput("ffmpeg -nostdin -v error -i '" + path.string() + "' -map 0:a -f null - 2>&1");
        EXPECT_EQ(out, "");
    }
}
