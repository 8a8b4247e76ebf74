// Every tag writer as the engine calls it (the parser class over a read and
// write file stream), over files ffmpeg makes at test time: the new title,
// artist and album as ffprobe and mutagen read them, the media streams
// hashing as before; on a disk that fills up during the write, a refusal
// that leaves the file byte for byte as it was; and at every call a writer
// makes, a file that is the old one or the new one.
#include "KxAVParsers.h"
#include "KxAVReaders.h"
#include "KxParserIds.h"
#include "KxTestSmallDisk.h"
#include "TagWriteSupport.h"
#include "../KxToolBatch.h"

#include <functional>
#include <map>

using namespace TagWriteTest;
using namespace Kx::Parsers;

namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The tags ffmpeg starts every file with.
const char* const kOldTags = " -metadata title=Old -metadata artist=OldArtist -metadata album=OldAlbum";
const char* const kAudio = " -f lavfi -i sine=d=1";
const char* const kVideo = " -f lavfi -i testsrc=d=1:s=64x48:r=10";

struct Format {
    const char* name;
    const char* file;   // its name, whose extension tells ffmpeg the container
    std::string inputs; // ffmpeg's inputs and codec options
    std::function<CKxPtr<IParserPlugin>()> parser;
    bool mutagen = true;    // mutagen reads the container
    bool titleOnly = false; // the format's writer takes the title alone
    const char* artistTag = "artist"; // ffprobe's name for what the artist is written to
};

template <class Class>
std::function<CKxPtr<IParserPlugin>()> Plain()
{
    return [] { return CKxPtr<IParserPlugin>(new Class()); };
}
template <class Class>
std::function<CKxPtr<IParserPlugin>()> Registered(const Kx::Guid& classId)
{
    return [classId] { return CKxPtr<IParserPlugin>(new Class(classId)); };
}

const std::vector<Format>& Formats()
{
    static const std::vector<Format> formats = {
        {"mp3 with ID3v2.3", "v23.mp3", std::string(kAudio) + " -id3v2_version 3", Plain<CKxMp3ParserPlugin>()},
        {"mp3 with ID3v2.4", "v24.mp3", std::string(kAudio) + " -id3v2_version 4", Plain<CKxMp3ParserPlugin>()},
        {"m4a, movie atom last", "last.m4a", std::string(kAudio) + " -c:a aac", Registered<CKxMPG4Parser>(kClassM4a)},
        {"m4a, movie atom first", "first.m4a", std::string(kAudio) + " -c:a aac -movflags +faststart",
         Registered<CKxMPG4Parser>(kClassM4a)},
        {"mp4 video", "video.mp4", std::string(kVideo) + kAudio + " -c:v mpeg4 -c:a aac",
         Registered<CKxMPG4Parser>(kClassMp4)},
        // The artist goes to WM/AlbumArtist, which ffprobe calls album_artist.
        {"wma", "audio.wma", std::string(kAudio) + " -c:a wmav2", Registered<CKxASFParser>(kClassWma), true, false,
         "album_artist"},
        // mutagen reads no INFO list; exiftool stands in for it below.
        {"wav", "audio.wav", std::string(kAudio), Plain<CKxWavParserPlugin>(), false},
        {"mkv", "video.mkv", std::string(kVideo) + kAudio + " -c:v mpeg4 -c:a aac",
         Registered<CKxMKAVParserPlugin>(kClassMkv), false, true},
    };
    return formats;
}

bool HasTools() { return HasTool("ffmpeg") && HasTool("ffprobe") && HasTool("mutagen-inspect") && HasTool("exiftool"); }

// The format's file as ffmpeg makes it, made once per run.
const Bytes& Made(const Format& f)
{
    static KxTest::TempDir made;
    static std::map<std::string, Bytes> files;
    auto it = files.find(f.file);
    if (it == files.end()) {
        const fs::path path = made.Path() / f.file;
        const std::string out =
            KxTest::ToolOutput("ffmpeg -v error -y" + f.inputs + kOldTags + " -t 1 " + Quoted(path) + " 2>&1");
        EXPECT_EQ(out, "") << f.name;
        it = files.emplace(f.file, ReadFile(path)).first;
    }
    return it->second;
}

std::string MediaHash(const fs::path& p)
{
    return KxTest::ToolOutput("ffmpeg -v error -i " + Quoted(p) + " -map 0 -c copy -f md5 - 2>&1");
}
std::string Probe(const fs::path& p)
{
    return KxTest::ToolOutput("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quoted(p) + " 2>&1");
}
// The INFO items as UTF-8, the form the writer stores text in.
std::string Exif(const fs::path& p)
{
    return KxTest::ToolOutput("exiftool -charset riff=utf8 -s -s -s -Title -Artist -Product " + Quoted(p) + " 2>&1");
}

// How many times a line occurs in a tool's output.
size_t Lines(const std::string& output, const std::string& line)
{
    size_t n = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
        if ((at == 0 || output[at - 1] == '\n') && (at + line.size() == output.size() || output[at + line.size()] == '\n'))
            ++n;
    return n;
}

const std::u16string kNewTitle = u"New Title \u00c4\u00f6";
const std::string kNewTitleUtf8 = "New Title \xC3\x84\xC3\xB6";

TagObject Changed(const std::u16string& title = kNewTitle)
{
    TagObject o;
    o.Text(kKeyTitle, title).Text(kKeyArtist, u"New Artist").Text(kKeyAlbum, u"New Album");
    o.Lists({}, {kKeyTitle, kKeyArtist, kKeyAlbum}, {});
    return o;
}

// The parser class's answer to a write of `o` into the file at `path`.
Kx::Result WriteWithClass(const Format& f, const fs::path& path, TagObject& o)
{
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    const Kx::Result r = f.parser()->WriteMetadata(o.object, stream);
    EXPECT_EQ(stream->Close(), Kx::KX_OK);
    return r;
}

} // namespace

TEST(TagWriteFormats, OtherReadersShowTheNewTagsAndTheMediaStaysAsItWas)
{
    if (!HasTools())
        GTEST_SKIP() << "ffmpeg, ffprobe, mutagen-inspect and exiftool are needed";
    KxTest::TempDir dir;
    std::vector<std::string> mutagenNames, mutagenPaths;
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        const fs::path path = dir.Path() / f.file;
        WriteFile(path, Made(f));
        const std::string hash = MediaHash(path);
        ASSERT_NE(hash.find("MD5="), std::string::npos) << hash;
        TagObject o = Changed();
        // A writer that takes the title alone says that the rest was not
        // written, after writing the title.
        EXPECT_EQ(WriteWithClass(f, path, o), f.titleOnly ? Kx::EKX_PROP_ID_NOT_SUPPORTED : Kx::KX_OK);
        EXPECT_EQ(MediaHash(path), hash);

        const std::string probe = Probe(path);
        EXPECT_EQ(Lines(probe, "TAG:title=" + kNewTitleUtf8), 1u) << probe;
        EXPECT_EQ(probe.find("=Old\n"), std::string::npos) << probe;
        if (!f.titleOnly) {
            EXPECT_EQ(Lines(probe, std::string("TAG:") + f.artistTag + "=New Artist"), 1u) << probe;
            EXPECT_EQ(Lines(probe, "TAG:album=New Album"), 1u) << probe;
        }
        if (f.mutagen) {
            mutagenNames.push_back(f.name);
            mutagenPaths.push_back(path.string());
        } else if (!f.titleOnly) {
            EXPECT_EQ(Exif(path), kNewTitleUtf8 + "\nNew Artist\nNew Album\n");
        }
    }
    // mutagen reads every written file in one run.
    const std::vector<std::string> listings = KxTest::MutagenInspectEach(mutagenPaths);
    for (size_t i = 0; i < listings.size(); ++i) {
        SCOPED_TRACE(mutagenNames[i]);
        // Each tag once, with its new value only: no old value beside it.
        const std::string& m = listings[i];
        EXPECT_NE(m.find("=" + kNewTitleUtf8 + "\n"), std::string::npos) << m;
        EXPECT_NE(m.find("=New Artist\n"), std::string::npos) << m;
        EXPECT_NE(m.find("=New Album\n"), std::string::npos) << m;
        EXPECT_EQ(m.find("=Old\n"), std::string::npos) << m;
        EXPECT_EQ(m.find("=OldAlbum\n"), std::string::npos) << m;
    }
}

// The disk keeps a page free besides the file: too little for a new
// file beside it and for a grown tag at its end. Each write that needs
// room is refused and leaves the file byte for byte, with nothing beside
// it; with room again the same write goes through. A write whose new tags
// fit where the old ones were needs room too: the file is replaced whole.
TEST(TagWriteFormats, AFullDiskRefusesTheWriteAndLeavesTheFileAsItWas)
{
    if (!HasTools())
        GTEST_SKIP() << "ffmpeg, ffprobe, mutagen-inspect and exiftool are needed";
    // A title too long for any room the files keep, too short for any
    // length limit of the formats.
    const std::u16string longTitle(20000, u't');
    struct Case {
        const char* format;
        std::u16string title;
        bool needsRoom;
    };
    const std::vector<Case> cases = {
        {"mp3 with ID3v2.3", longTitle, true},      // a grown tag: the audio goes into a new file
        {"mp3 with ID3v2.4", longTitle, true},
        {"m4a, movie atom last", longTitle, true},  // the new movie atom appended at the end
        {"m4a, movie atom first", longTitle, true}, // the media moves: a new file
        {"mp4 video", longTitle, true},
        {"m4a, movie atom last", u"A", true},       // shorter tags that fit the movie atom still go into a new file
        {"wma", longTitle, true},
        {"wav", longTitle, true},
        {"mkv", longTitle, true},                   // the Info moves to the end of the file
        {"mkv", u"A", true},                        // a title that fits the Info still goes into a new file
    };
    for (const Case& c : cases) {
        const Format& f = *std::find_if(Formats().begin(), Formats().end(),
                                        [&](const Format& x) { return std::string(x.name) == c.format; });
        SCOPED_TRACE(std::string(f.name) + (c.needsRoom ? ", a write that needs room" : ", a write in place"));
        KxTest::SmallDisk disk(4 << 20);
        if (!disk.Mounted())
            GTEST_SKIP() << "a small file system needs the right to mount one";
        const fs::path path = disk.Path() / f.file;
        const Bytes original = Made(f);
        WriteFile(path, original);
        const std::string hash = MediaHash(path);
        ASSERT_TRUE(disk.LeaveFree(4096));

        TagObject o = Changed(c.title);
        const Kx::Result r = WriteWithClass(f, path, o);
        if (c.needsRoom) {
            EXPECT_TRUE(Kx::Failed(r));
            EXPECT_NE(r, Kx::EKX_PROP_ID_NOT_SUPPORTED);
            const Bytes now = ReadFile(path);
            EXPECT_TRUE(now == original) << "the file changed: " << original.size() << " bytes before, " << now.size()
                                         << " after";
            EXPECT_EQ(Names(disk.Path()), (std::vector<std::string>{".filler", f.file}));
            fs::remove(disk.Path() / ".filler");
            EXPECT_EQ(WriteWithClass(f, path, o), f.titleOnly ? Kx::EKX_PROP_ID_NOT_SUPPORTED : Kx::KX_OK);
        } else {
            EXPECT_EQ(r, f.titleOnly ? Kx::EKX_PROP_ID_NOT_SUPPORTED : Kx::KX_OK);
        }
        EXPECT_EQ(MediaHash(path), hash);
        const std::string probe = Probe(path);
        EXPECT_EQ(Lines(probe, "TAG:title=" + Kx::ToUtf8String(c.title)), 1u) << probe.substr(0, 400);
    }
}

// Every way a writer changes a file, as the engine calls it: a writer can
// be killed between any two calls it makes to the stream, or inside a
// write; at each point the file at the path is the old one or the new one,
// byte for byte. The new tags are what ffprobe reads, the media stays as it
// was, and no new file is left beside the file.
TEST(TagWriteFormats, TheFileIsTheOldOneOrTheNewOneAtEveryCallOfAWrite)
{
    if (!HasTools())
        GTEST_SKIP() << "ffmpeg, ffprobe, mutagen-inspect and exiftool are needed";
    const auto formatNamed = [](const std::string& name) -> const Format& {
        return *std::find_if(Formats().begin(), Formats().end(), [&](const Format& x) { return x.name == name; });
    };
    const auto withClass = [](const Format& f) {
        return [&f](IKxResStream* stream, TagObject& o) { return f.parser()->WriteMetadata(o.object, stream); };
    };
    // An MP3 with an ID3v1 block and no ID3v2 tag, whose block the ID3v1
    // writer rewrites, built here from a typed block (ffmpeg as run above
    // writes no ID3v1 block).
    const auto v1File = [] {
        Bytes block(128, '\0');
        block.replace(0, 3, "TAG");
        block.replace(3, 3, "Old");
        block[127] = char(255); // no genre
        return Fixture("cbr.mp3") + block;
    };
    const auto id3v1 = [](IKxResStream* stream, TagObject& o) {
        ID3v1Parser writer(o.object);
        return writer.Write(o.object, stream) ? Kx::KX_OK : Kx::EKX_FAILED;
    };
    // A title of the old one's length and nothing else: every tag keeps its
    // length.
    const auto sameLength = [] {
        TagObject o;
        o.Text(kKeyTitle, u"New").Lists({}, {kKeyTitle}, {});
        return o;
    };
    const auto changed = [](const std::u16string& title) { return [title] { return Changed(title); }; };
    const auto made = [](const Format& f) { return [&f] { return Made(f); }; };
    const std::u16string longTitle(20000, u't');
    struct Case {
        const char* what;
        const char* file;
        std::function<Bytes()> made;
        std::function<TagObject()> tags;
        std::function<Kx::Result(IKxResStream*, TagObject&)> write;
        bool sameSize; // the change keeps the file's length (the tags keep their room)
    };
    const Format& last = formatNamed("m4a, movie atom last");
    const Format& first = formatNamed("m4a, movie atom first");
    const Format& v23 = formatNamed("mp3 with ID3v2.3");
    const Format& v24 = formatNamed("mp3 with ID3v2.4");
    const Format& wav = formatNamed("wav");
    const std::vector<Case> cases = {
        {"m4a, the shorter tags fit the movie atom", last.file, made(last), changed(u"A"), withClass(last), true},
        {"m4a, the new movie atom appended at the end, the old one padding", last.file, made(last), changed(longTitle),
         withClass(last), false},
        {"m4a, the movie atom grows in front of the media", first.file, made(first), changed(longTitle),
         withClass(first), false},
        {"ID3v2.3, the tag fits its room", v23.file, made(v23), sameLength, withClass(v23), true},
        {"ID3v2.4, the tag grows", v24.file, made(v24), changed(longTitle), withClass(v24), false},
        {"wav, an INFO list of the same length", wav.file, made(wav), sameLength, withClass(wav), true},
        {"mp3, the ID3v1 block", "v1.mp3", v1File, sameLength, id3v1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KxTest::TempDir dir;
        const fs::path path = dir.Path() / c.file;
        const Bytes before = c.made();
        WriteFile(path, before);
        const std::string hash = MediaHash(path);
        ASSERT_NE(hash.find("MD5="), std::string::npos) << hash;

        TagObject o = c.tags();
        CKxPtr<WatchedFile> stream(new WatchedFile(path));
        ASSERT_EQ(stream->Open(path.u16string().c_str(), 3, false), Kx::KX_OK);
        EXPECT_EQ(c.write(stream, o), Kx::KX_OK);
        EXPECT_EQ(stream->Close(), Kx::KX_OK);
        const Bytes after = ReadFile(path);
        EXPECT_TRUE(after != before) << "the file did not change";
        EXPECT_EQ(after.size() == before.size(), c.sameSize)
            << before.size() << " bytes before, " << after.size() << " after";
        EXPECT_EQ(stream->Between(before, after), 0u)
            << "states of the file that are neither the old one nor the new one";
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{c.file});

        EXPECT_EQ(MediaHash(path), hash);
        const std::string probe = Probe(path);
        std::u16string title;
        EXPECT_TRUE(ReadTextValue(o.object, kKeyTitle, &title));
        EXPECT_EQ(Lines(probe, "TAG:title=" + Kx::ToUtf8String(title)), 1u) << probe.substr(0, 400);
    }
}
