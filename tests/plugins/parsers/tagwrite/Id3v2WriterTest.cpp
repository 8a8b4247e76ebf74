// The ID3v2 writer: a new tag in front of untagged audio, edits that fit
// the old tag's room (written in place), growth in 2048-byte steps through a
// new file, removed frames, the cover, the refusals; read back by our reader
// and, where installed, by mutagen, eyeD3 and ffmpeg.
#include "KxAVParsers.h"
#include "KxAVReaders.h"
#include "KxByteCursor.h"
#include "KxId3v2Writer.h"
#include "KxParserChains.h"
#include "KxTagChanges.h"
#include "Mp3TestSupport.h"
#include "TagWriteSupport.h"

#include <QBuffer>
#include <QImage>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TagWriteTest;
using namespace Kx::Parsers;
using Mp3Test::Frame;
using Mp3Test::Tag;
using Mp3Test::Text;

namespace {

struct Written {
    bool ok = false;
    Bytes file;
    bool sameInode = false;
    std::filesystem::path path;
};

class Id3v2Write : public ::testing::Test {
protected:
    Written Write(const Bytes& original, TagObject& o, const char* name = "song.mp3")
    {
        Written w;
        w.path = dir.Path() / name;
        WriteFile(w.path, original);
        struct stat before {}, after {};
        ::stat(w.path.c_str(), &before);
        {
            CKxPtr<CKxFileStream> stream = OpenFile(w.path);
            ID3v2Parser writer(o.object);
            w.ok = writer.Write(o.object, stream);
            EXPECT_EQ(stream->Close(), Kx::KX_OK);
        }
        ::stat(w.path.c_str(), &after);
        w.sameInode = before.st_ino == after.st_ino;
        w.file = ReadFile(w.path);
        return w;
    }
    KxTest::TempDir dir;
};

// The untagged audio of the fixtures.
const Bytes& Audio()
{
    static const Bytes audio = Fixture("cbr.mp3");
    return audio;
}

// What our reader makes of the bytes.
CKxPtr<CKxGenObject> ReadBack(const Bytes& file)
{
    return Mp3Test::RunReader<ID3v2Parser>(file).object;
}

// A real PNG picture, so that the tools that decode covers find one.
Bytes Png()
{
    QImage image(24, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixel(x, y, qRgb(x * 10, y * 10, (x * y) % 256));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return buffer.data().toStdString();
}

std::string Title(const Bytes& file) { return Mp3Test::TextOf(ReadBack(file), kKeyTitle).value_or("<none>"); }

// A tag of version 3 with a title and `padding` zero bytes.
Bytes TaggedV3(size_t padding, const Bytes& more = {})
{
    return Tag(3, Frame(3, "TIT2", Text("Old title")) + Frame(3, "TALB", Text("Old album")) + more, 0, padding);
}

} // namespace

TEST_F(Id3v2Write, UntaggedFileGetsA2048ByteVersion3TagInFrontOfItsAudio)
{
    TagObject o;
    o.Text(kKeyTitle, u"A");
    const Written w = Write(Audio(), o);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.file.size(), Audio().size() + 2048);
    EXPECT_EQ(w.file.substr(0, 10), Bytes("ID3\x03\x00\x00\x00\x00\x0F\x76", 10)); // size field 2038
    EXPECT_EQ(w.file.substr(10, 17), Bytes("TIT2\x00\x00\x00\x07\x00\x00\x01\xFF\xFE\x41\x00\x00\x00", 17));
    EXPECT_EQ(w.file.substr(2048), Audio());
    EXPECT_EQ(Title(w.file), "A");
}

TEST_F(Id3v2Write, AnEditThatFitsThePaddingRewritesOnlyTheTag)
{
    const Bytes original = TaggedV3(400) + Audio();
    TagObject o;
    o.Text(kKeyAlbum, u"New album").Text(kKeyTitle, u"Not listed").Lists({}, {kKeyAlbum}, {});
    const Written w = Write(original, o);
    ASSERT_TRUE(w.ok);
    EXPECT_FALSE(w.sameInode); // a new file all the same: never a tag torn where it lies
    ASSERT_EQ(w.file.size(), original.size());
    const size_t tag = TagLength(original);
    EXPECT_EQ(TagLength(w.file), tag);
    EXPECT_EQ(w.file.substr(tag), original.substr(tag));
    const auto back = ReadBack(w.file);
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyAlbum), "New album");
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), "Old title"); // not in the lists
}

TEST_F(Id3v2Write, ATagThatOutgrowsItsRoomGrowsToTheNextMultipleOf2048ThroughANewFile)
{
    const Bytes original = TaggedV3(16) + Audio();
    TagObject o;
    const std::u16string lyrics(3000, u'l');
    o.Text(kKeyLyrics, lyrics).Lists({kKeyLyrics}, {}, {});
    const Written w = Write(original, o);
    ASSERT_TRUE(w.ok);
    EXPECT_FALSE(w.sameInode);
    const size_t tag = TagLength(w.file);
    EXPECT_EQ(tag % 2048, 0u);
    EXPECT_GT(tag, 6000u);
    EXPECT_EQ(w.file.substr(tag), Audio());
    const auto back = ReadBack(w.file);
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyLyrics), std::string(3000, 'l'));
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), "Old title");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST_F(Id3v2Write, ARemovedPropertyTakesEveryFrameOfItsIdButOnlyTheFirstComment)
{
    const Bytes comment = Bytes("\x00" "eng" "\x00", 5);
    const Bytes original = TaggedV3(64, Frame(3, "TPE1", Text("One")) + Frame(3, "TPE1", Text("Two"))
                                            + Frame(3, "COMM", comment + "first") + Frame(3, "COMM", comment + "second"))
                           + Audio();
    TagObject o;
    o.Lists({}, {}, {kKeyArtist, kKeyComment});
    const Written w = Write(original, o);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.file.size(), original.size());
    EXPECT_EQ(w.file.find("TPE1"), Bytes::npos);
    EXPECT_EQ(w.file.find("first"), Bytes::npos);
    EXPECT_NE(w.file.find("second"), Bytes::npos);
    const auto back = ReadBack(w.file);
    EXPECT_FALSE(Mp3Test::TextOf(back, kKeyArtist));
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), "Old title");
}

TEST_F(Id3v2Write, ASetPropertyReplacesTheFrameTheReaderShowsAndAnEmptiedOneGoes)
{
    const Bytes original = TaggedV3(64, Frame(3, "TPE1", Text("One")) + Frame(3, "TPE1", Text("Two"))) + Audio();
    TagObject o;
    o.Text(kKeyArtist, u"New").Text(kKeyTitle, u"").Lists({}, {kKeyArtist, kKeyTitle}, {});
    const Written w = Write(original, o);
    ASSERT_TRUE(w.ok);
    const auto back = ReadBack(w.file);
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyArtist), "New");
    EXPECT_FALSE(Mp3Test::TextOf(back, kKeyTitle));
    EXPECT_EQ(w.file.find("Two"), Bytes::npos);
}

// A file whose values came from its ID3v1 block gets a new tag for one
// changed value; the readers then show that tag alone, so it carries every
// value of the object, not only the changed one.
TEST_F(Id3v2Write, ANewTagCarriesEveryValueNotOnlyTheChangedOnes)
{
    Bytes block(128, '\0');
    block.replace(0, 3, "TAG");
    block.replace(3, 5, "Title");
    TagObject o;
    o.Text(kKeyTitle, u"Title").Text(kKeyArtist, u"Artist").Number(kKeyTrack, 3).Text(kKeyAlbum, u"New album");
    o.Lists({}, {kKeyAlbum}, {});
    const Written w = Write(Audio() + block, o);
    ASSERT_TRUE(w.ok);
    const auto back = ReadBack(w.file);
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyAlbum), "New album");
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), "Title");
    EXPECT_EQ(Mp3Test::TextOf(back, kKeyArtist), "Artist");
    EXPECT_EQ(Mp3Test::NumberOf(back, kKeyTrack), 3u);
}

TEST_F(Id3v2Write, AnObjectWithoutChangeListsKeepsTheTextFramesOfATaggedFile)
{
    const Bytes original = TaggedV3(64) + Audio();
    TagObject o;
    o.Text(kKeyTitle, u"Other");
    const Written w = Write(original, o);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.file, original);
}

TEST_F(Id3v2Write, NumbersAndYearsTakeTheFormsOfTheTagVersion)
{
    struct Case {
        int version;
        const char* yearId;
        const char* goneId;
    };
    for (const Case& c : {Case{3, "TYER", "TDRC"}, Case{4, "TDRC", "TYER"}}) {
        SCOPED_TRACE(c.version);
        const Bytes original =
            Tag(c.version, Frame(c.version, c.goneId, Text("1999")), 0, 64) + Audio();
        TagObject o;
        o.Number(kKeyYear, 0).Number(kKeyTrack, 7).Lists({kKeyYear, kKeyTrack}, {}, {});
        const Written w = Write(original, o, c.version == 3 ? "v3.mp3" : "v4.mp3");
        ASSERT_TRUE(w.ok);
        EXPECT_NE(w.file.find(Bytes(c.yearId) + Bytes("\x00\x00\x00\x02\x00\x00\x00" "0", 8)), Bytes::npos);
        EXPECT_EQ(w.file.find(c.goneId), Bytes::npos);
        const auto back = ReadBack(w.file);
        EXPECT_EQ(Mp3Test::NumberOf(back, kKeyYear), 0u);
        EXPECT_EQ(Mp3Test::NumberOf(back, kKeyTrack), 7u);
    }
}

TEST_F(Id3v2Write, Version4FrameSizesAreSyncSafe)
{
    const Bytes original = Tag(4, Frame(4, "TIT2", Text("x")), 0, 16) + Audio();
    TagObject o;
    o.Text(kKeyTitle, std::u16string(100, u't')).Lists({}, {kKeyTitle}, {});
    const Written w = Write(original, o);
    ASSERT_TRUE(w.ok);
    // 1 + 2 + 200 + 2 = 205 bytes: sync-safe 00 00 01 4D, not 00 00 00 CD.
    EXPECT_EQ(w.file.substr(10, 8), Bytes("TIT2\x00\x00\x01\x4D", 8));
    EXPECT_EQ(Title(w.file), std::string(100, 't'));
}

TEST_F(Id3v2Write, TheCoverIsWrittenOrRemovedOnlyWhenTheListsNameIt)
{
    const Bytes picture(300, '\x89');
    struct Case {
        const char* name;
        Kx::Guid format;
        const char* mime;
    };
    for (const Case& c : {Case{"png.mp3", kFormatPng, "image/png"}, Case{"gif.mp3", kFormatGif, "image/gif"},
                          Case{"jpg.mp3", kFormatJpeg, "image/jpeg"}}) {
        SCOPED_TRACE(c.mime);
        TagObject o;
        o.Cover(picture, c.format, u"Front").Lists({CoverChangeKey()}, {}, {});
        const Written w = Write(TaggedV3(64) + Audio(), o, c.name);
        ASSERT_TRUE(w.ok);
        const Bytes body = Bytes("\x00", 1) + c.mime + Bytes("\x00\x03", 2) + "Front" + Bytes("\x00", 1) + picture;
        EXPECT_NE(w.file.find(Bytes("APIC") + Mp3Test::Be32(uint32_t(body.size())) + Bytes(2, '\0') + body),
                  Bytes::npos);
    }

    // A GIF picture the reader never takes in stays through a text edit,
    // even though the object has no cover.
    const Bytes gif = Fixture("apic-gif-100.mp3");
    const size_t apic = gif.find("APIC");
    ASSERT_NE(apic, Bytes::npos);
    TagObject edit;
    edit.Text(kKeyTitle, u"Edited").Lists({}, {kKeyTitle}, {});
    const Written kept = Write(gif, edit, "gif-kept.mp3");
    ASSERT_TRUE(kept.ok);
    EXPECT_NE(kept.file.find(gif.substr(apic, 120)), Bytes::npos);
    EXPECT_EQ(Title(kept.file), "Edited");

    // Named as removed, or named while the object has no cover: it goes.
    for (bool removed : {true, false}) {
        TagObject gone;
        if (removed)
            gone.Lists({}, {}, {CoverChangeKey()});
        else
            gone.Lists({}, {CoverChangeKey()}, {});
        const Written w = Write(gif, gone, removed ? "gif-removed.mp3" : "gif-none.mp3");
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.file.find("APIC"), Bytes::npos);
        EXPECT_EQ(w.file.size(), gif.size());
    }
}

TEST_F(Id3v2Write, RefusesWhatItCannotWriteSafelyAndChangesNothing)
{
    Bytes v5 = TaggedV3(64) + Audio();
    v5[3] = 5;
    Bytes overrun = Tag(3, Frame(3, "TIT2", Text("x")), 0, 64) + Audio();
    overrun[10 + 7] = 0x7F; // the frame claims more than the tag holds
    Bytes unsync4 = Tag(4, Frame(4, "TIT2", Text("x")), 0x80, 64) + Audio();
    struct Case {
        const char* name;
        Bytes file;
    };
    for (const Case& c : {Case{"short", Audio().substr(0, 2000)}, Case{"v5", v5}, Case{"overrun", overrun},
                          Case{"unsync4", unsync4}}) {
        SCOPED_TRACE(c.name);
        TagObject o;
        o.Text(kKeyTitle, u"T").Lists({kKeyTitle}, {}, {});
        const Written w = Write(c.file, o);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.file, c.file);
    }
}

// A tag is written only as large as our reader takes one: just below that
// it is written and read back, just above it is refused.
TEST_F(Id3v2Write, NoTagIsWrittenThatOurReaderWouldNotRead)
{
    const std::vector<uint8_t> head(Audio().begin(), Audio().begin() + 10);
    for (const uint64_t body : {kMaxBlock - 4096, kMaxBlock}) {
        SCOPED_TRACE(body);
        const Id3TagRebuild r = RebuildId3v2Tag(head, Audio().size(), [&](uint8_t, bool) {
            Id3FrameEdit e;
            e.id = "TIT2";
            e.body = Id3TextBody(u"Big");
            e.body.resize(static_cast<size_t>(body), 0);
            return std::vector<Id3FrameEdit>{e};
        });
        if (body == kMaxBlock) {
            EXPECT_EQ(r.outcome, Id3TagRebuild::Outcome::Refused);
            continue;
        }
        ASSERT_EQ(r.outcome, Id3TagRebuild::Outcome::Grown);
        EXPECT_EQ(Title(Bytes(r.tag.begin(), r.tag.end()) + Audio()), "Big");
    }
}

TEST_F(Id3v2Write, AGrowingTagOnAStreamWithoutAFileIsRefused)
{
    TagObject o;
    o.Text(kKeyTitle, u"T").Lists({kKeyTitle}, {}, {});
    CKxPtr<BufferStream> stream = MemoryStream(Audio());
    ID3v2Parser writer(o.object);
    EXPECT_FALSE(writer.Write(o.object, stream));
    EXPECT_EQ(stream->Content(), Audio());

    // An edit within the room needs no file.
    const Bytes tagged = TaggedV3(64) + Audio();
    CKxPtr<BufferStream> inPlace = MemoryStream(tagged);
    EXPECT_TRUE(writer.Write(o.object, inPlace));
    EXPECT_EQ(Title(inPlace->Content()), "T");
}

TEST_F(Id3v2Write, TheMp3ClassAnswersTheFailureOfATaggedFileInsteadOfWritingItsId3v1Block)
{
    Bytes block(128, '\0');
    block.replace(0, 3, "TAG");
    Bytes v5 = TaggedV3(64) + Audio() + block;
    v5[3] = 5;
    const std::filesystem::path path = dir.Path() / "v5.mp3";
    WriteFile(path, v5);
    TagObject o;
    o.Text(kKeyTitle, u"T").Lists({kKeyTitle}, {}, {});
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    ID3v2Parser v2(o.object);
    ID3v1Parser v1(o.object);
    EXPECT_EQ(WriteMp3Chain(o.object.Get(), stream.Get(), v2, v1), Kx::EKX_FAILED);
    EXPECT_EQ(stream->Close(), Kx::KX_OK);
    EXPECT_EQ(ReadFile(path), v5);
}

// Second readers nobody here wrote: each outcome is read by mutagen, eyeD3
// and id3v2, and ffmpeg decodes the audio after the tag without an error.
TEST_F(Id3v2Write, OtherToolsReadWhatIsWritten)
{
    const bool mutagen = HasTool("mutagen-inspect"), eyed3 = HasTool("eyeD3"), ffmpeg = HasTool("ffmpeg");
    const bool id3v2 = HasTool("id3v2");
    if (!mutagen && !eyed3 && !ffmpeg && !id3v2)
        GTEST_SKIP() << "no second reader installed";
    struct Case {
        const char* name;
        Bytes original;
        bool listed;
    };
    const Bytes longTitle(2100, 'g');
    for (const Case& c : {Case{"new.mp3", Audio(), false}, Case{"inplace.mp3", TaggedV3(400) + Audio(), true},
                          Case{"v24.mp3", Fixture("v24-full.mp3"), true}, Case{"v22.mp3", Fixture("v22.mp3"), true},
                          Case{"grown.mp3", Fixture("v23-basic.mp3"), true}}) {
        SCOPED_TRACE(c.name);
        const bool grow = std::string(c.name) == "grown.mp3";
        const std::u16string title = grow ? std::u16string(longTitle.begin(), longTitle.end()) : u"Zwölf Töne";
        TagObject o;
        o.Text(kKeyTitle, title).Text(kKeyArtist, u"Ärtist").Text(kKeyGenre, u"Rock").Number(kKeyTrack, 4);
        o.Cover(Png(), kFormatPng);
        if (c.listed)
            o.Lists({kKeyArtist, CoverChangeKey()}, {kKeyTitle, kKeyTrack}, {kKeyAlbum});
        const Written w = Write(c.original, o, c.name);
        ASSERT_TRUE(w.ok);
        const std::string expectTitle = grow ? longTitle : "Zwölf Töne";
        const std::string file = w.path.string();
        if (mutagen) {
            const std::string out = KxTest::ToolOutput("mutagen-inspect '" + file + "' 2>&1");
            EXPECT_NE(out.find("TIT2=" + expectTitle), std::string::npos) << out;
            EXPECT_NE(out.find("TPE1=Ärtist"), std::string::npos) << out;
            if (c.listed) {
                EXPECT_NE(out.find("APIC="), std::string::npos) << out;
                EXPECT_EQ(out.find("TALB="), std::string::npos) << out;
            }
        }
        if (eyed3) {
            const std::string out = KxTest::ToolOutput("eyeD3 --no-color '" + file + "' 2>&1");
            EXPECT_NE(out.find("title: " + expectTitle.substr(0, 40)), std::string::npos) << out;
            EXPECT_EQ(out.find("rror"), std::string::npos) << out;
        }
        if (id3v2 && std::string(c.name) != "v24.mp3") { // it reads versions 2 and 3
            const std::string out = KxTest::ToolOutput("id3v2 -l '" + file + "' 2>&1");
            const bool v22 = std::string(c.name) == "v22.mp3";
            EXPECT_NE(out.find(v22 ? "TT2" : "TIT2"), std::string::npos) << out;
            EXPECT_NE(out.find(v22 ? "TP1" : "TPE1"), std::string::npos) << out;
        }
        if (ffmpeg) {
            const std::string out = KxTest::ToolOutput("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -f null - 2>&1");
            EXPECT_EQ(out, "");
        }
        // Our reader agrees, and the audio after the tag is the original's.
        EXPECT_EQ(Title(w.file), expectTitle);
        const size_t oldTag = TagLength(c.original);
        EXPECT_EQ(w.file.substr(TagLength(w.file)), c.original.substr(oldTag));
    }
}

// The seeds of the writer's fuzz target, each written as a file with the
// same kind of change set: a file the writer answers true for is one our
// reader and mutagen both read the new title from, with the bytes after the
// old tag behind the new one.
TEST_F(Id3v2Write, EveryFuzzSeedItWritesIsReadByOurReaderAndMutagen)
{
    const bool mutagen = HasTool("mutagen-inspect");
    int written = 0;
    for (const auto& seed : std::filesystem::directory_iterator(KX_ID3_WRITER_SEEDS)) {
        const std::string name = seed.path().filename().string();
        SCOPED_TRACE(name);
        const Bytes original = ReadFile(seed.path());
        TagObject o;
        o.Text(kKeyTitle, u"Fuzzed title").Text(kKeyArtist, u"\u00c4rtist").Text(kKeyGenre, u"Rock").Number(kKeyYear, 2024);
        o.Cover(Png(), kFormatPng);
        o.Lists({kKeyTitle, kKeyGenre, CoverChangeKey()}, {kKeyArtist, kKeyYear}, {kKeyAlbum, kKeyComment, kKeyLyrics});
        const Written w = Write(original, o, (name + ".mp3").c_str());
        if (!w.ok) {
            EXPECT_EQ(w.file, original);
            continue;
        }
        ++written;
        EXPECT_EQ(Title(w.file), "Fuzzed title");
        EXPECT_EQ(w.file.substr(TagLength(w.file)), original.substr(TagLength(original)));
        if (mutagen) {
            // Its tag reader alone: most seeds hold too little audio for its MP3 reader.
            const std::string out = KxTest::ToolOutput(
                "\"$(sed -n '1s/^#!//p' \"$(command -v mutagen-inspect)\")\" -c 'import sys; from mutagen.id3 import ID3; "
                "t = ID3(sys.argv[1]); print(t.getall(\"TIT2\")[0], bool(t.getall(\"APIC\")))' '"
                + w.path.string() + "' 2>&1");
            EXPECT_EQ(out, "Fuzzed title True\n");
        }
    }
    EXPECT_GT(written, 0);
}

// The writer under real faults: an in-place write or flush that fails, and
// a growing rewrite cut short by the file-size limit. Each answers false and
// leaves the file as it was, with no new file beside it.
TEST_F(Id3v2Write, AFailedWriteAnswersFalseAndLeavesTheFileAsItWas)
{
    const Bytes tagged = TaggedV3(400) + Audio();
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        TagObject o;
        o.Text(kKeyTitle, u"T").Lists({kKeyTitle}, {}, {});
        CKxPtr<FaultyStream> stream(new FaultyStream());
        uint32_t n = uint32_t(tagged.size());
        ASSERT_EQ(stream->Write(&n, tagged.data()), Kx::KX_OK);
        stream->writes = 0;
        stream->failWrite = flush ? -1 : 0;
        stream->failFlush = flush;
        ID3v2Parser writer(o.object);
        EXPECT_FALSE(writer.Write(o.object, stream));
        EXPECT_EQ(stream->Content(), tagged);
    }

    const std::filesystem::path path = dir.Path() / "limited.mp3";
    WriteFile(path, Audio());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        TagObject o;
        o.Text(kKeyTitle, u"T").Lists({kKeyTitle}, {}, {});
        CKxPtr<CKxFileStream> stream = OpenFile(path);
        ID3v2Parser writer(o.object);
        ::_exit(writer.Write(o.object, stream) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path), Audio());
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"limited.mp3"});
}

// An MP3 file with an ID3v1 block at its end beside the ID3v2 tag: a title
// write reaches the block in the same write, whichever way the tag goes (in
// its room, grown through a new file, or unchanged itself), and the fields
// nobody named keep their values. The block is read by exiftool on the file
// and, with the ID3v2 tag cut off, by mutagen and ffprobe.
TEST_F(Id3v2Write, TheId3v1BlockAtTheEndTakesTheTitleToo)
{
    Bytes block(128, '\0');
    block.replace(0, 3, "TAG");
    block.replace(3, 9, "Old title");
    block.replace(33, 10, "Old artist");
    block.replace(93, 4, "1999");
    block[127] = 17; // Rock
    const Bytes newTag = Tag(3, Frame(3, "TIT2", Text("New title")), 0, 400);
    struct Case {
        const char* name;
        Bytes original;
        const char16_t* title;
    };
    for (const Case& c : {Case{"in place", TaggedV3(400) + Audio() + block, u"New title"},
                          Case{"grown", TaggedV3(4) + Audio() + block, u"New title, longer than 30 letters"},
                          Case{"tag unchanged", newTag + Audio() + block, u"New title"},
                          Case{"no tag before", Audio() + block, u"New title"}}) {
        SCOPED_TRACE(c.name);
        TagObject o;
        o.Text(kKeyTitle, c.title).Text(kKeyArtist, u"Not listed").Lists({}, {kKeyTitle}, {});
        const Written w = Write(c.original, o);
        ASSERT_TRUE(w.ok);
        const std::string title = Kx::ToUtf8String(c.title);
        const std::string v1Title = title.substr(0, 30);
        ASSERT_GE(w.file.size(), 128u);
        const Bytes tail = w.file.substr(w.file.size() - 128);
        EXPECT_EQ(tail.substr(0, 33), "TAG" + v1Title + Bytes(30 - v1Title.size(), '\0'));
        EXPECT_EQ(tail.substr(33), block.substr(33)) << "fields nobody named stay";
        EXPECT_EQ(w.file.find("Old title"), std::string::npos);
        EXPECT_EQ(Title(w.file), title);

        const std::string path = w.path.string();
        EXPECT_EQ(KxTest::ToolOutput("exiftool -s -s -s -ID3v1:Title -ID3v1:Artist '" + path + "' 2>&1"),
                  v1Title + "\nOld artist\n");
        EXPECT_EQ(KxTest::ToolOutput("exiftool -s -s -s -ID3v2_3:Title '" + path + "' 2>&1"), title + "\n");
        const std::filesystem::path v1Only = dir.Path() / "v1only.mp3";
        WriteFile(v1Only, w.file.substr(TagLength(w.file)));
        EXPECT_EQ(KxTest::ToolOutput("/usr/bin/python3 -c \"import sys, mutagen.mp3; "
                                     "print(mutagen.mp3.MP3(sys.argv[1]).tags['TIT2'])\" '" + v1Only.string() + "' 2>&1"),
                  v1Title + "\n");
        EXPECT_EQ(KxTest::ToolOutput("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '"
                                     + v1Only.string() + "' 2>&1"),
                  v1Title + "\n");
        // The audio between the two stays the same.
        EXPECT_EQ(w.file.substr(TagLength(w.file), Audio().size()), Audio());
    }
}
