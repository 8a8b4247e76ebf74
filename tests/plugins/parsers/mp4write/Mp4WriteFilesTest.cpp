// MPG4Parser::Write over the ffmpeg files of tests/fixtures/mp4write: the
// written files decode, their media streams hash as before (so every chunk
// offset moved by exactly the change in size), and ffprobe, AtomicParsley,
// mutagen and exiftool read the new tags. Faults at every write step and a
// writer killed mid-write leave the original whole.
#include "KxAVReaders.h"
#include "KxMp4Writer.h"
#include "KxTagChanges.h"
#include "Mp3TestSupport.h"
#include "TagWriteSupport.h"
#include "../KxToolBatch.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TagWriteTest;
using namespace Kx::Parsers;

namespace {

const std::filesystem::path kDir = KX_MP4WRITE_FIXTURES;
const PropKey kKeyRating{kSetRating, 80};

Bytes Fixture4(const std::string& name) { return ReadFile(kDir / name); }

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The media streams' hash: equal before and after a tag write when every
// chunk offset still points at its data.
std::string MediaHash(const std::filesystem::path& p)
{
    return KxTest::ToolOutput("ffmpeg -v error -i " + Quoted(p) + " -map 0 -c copy -f md5 - 2>&1");
}
std::string DecodeErrors(const std::filesystem::path& p)
{
    return KxTest::ToolOutput("ffmpeg -v error -i " + Quoted(p) + " -f null - 2>&1");
}

// A JPEG, so that the tools that decode covers find one.
Bytes Jpeg()
{
    static const Bytes jpeg = [] {
        KxTest::TempDir d;
        const auto path = d.Path() / "c.jpg";
        KxTest::ToolOutput("convert -size 8x8 xc:orange " + Quoted(path) + " 2>&1");
        return ReadFile(path);
    }();
    return jpeg;
}

// Changes to the tags ffmpeg starts the fixtures with (title "A", a
// comment, track 3 of 9, genre Ambient).
const std::u16string kLongTitle = u"A title long enough to outgrow the room the comment leaves behind";
TagObject Changed(const std::u16string& title = u"ABC")
{
    TagObject o;
    o.Text(kKeyTitle, title).Text(kKeyArtist, u"New Artist").Number(kKeyTrack, 7).Text(kKeyGenre, u"Nerdcore");
    o.Lists({kKeyGenre}, {kKeyTitle, kKeyArtist, kKeyTrack}, {kKeyComment});
    return o;
}

class Mp4Write : public ::testing::Test {
protected:
    std::filesystem::path Copy(const std::string& fixture)
    {
        const auto path = dir.Path() / fixture;
        WriteFile(path, Fixture4(fixture));
        return path;
    }
    bool Write(const std::filesystem::path& path, TagObject& o, KxFileLayer& files = KxFileLayer::System())
    {
        CKxPtr<CKxFileStream> stream = OpenFile(path);
        const bool ok = WriteMp4Tags(o.object, stream, files);
        EXPECT_EQ(stream->Close(), Kx::KX_OK);
        return ok;
    }
    KxTest::TempDir dir;
};

CKxPtr<CKxGenObject> ReadBack(const Bytes& file) { return Mp3Test::RunReader<MPG4Parser>(file).object; }

} // namespace

// One test per layout, so that each stays short on a loaded machine (every
// file is decoded twice and read by four outside tools).
class Mp4WriteLayout : public Mp4Write, public ::testing::WithParamInterface<const char*> {};

TEST_P(Mp4WriteLayout, DecodesAndShowsTheNewTagsToEveryTool)
{
    if (!HasTool("ffmpeg") || !HasTool("AtomicParsley") || !HasTool("exiftool") || !HasTool("mutagen-inspect"))
        GTEST_SKIP() << "ffmpeg, AtomicParsley, exiftool and mutagen-inspect are needed";
    // The short title shrinks the tags (kept in the movie atom's room); the
    // long one grows them (appended, or a full rewrite moving every offset).
    // Both titles are written first, each to a file of its own; mutagen and
    // exiftool then read both in one run each.
    struct Written {
        std::string name, titleText;
        std::filesystem::path path;
    };
    std::vector<Written> written;
    const char* const name = GetParam();
    for (const std::u16string& title : {std::u16string(u"ABC"), kLongTitle}) {
        SCOPED_TRACE(std::string(name) + " " + Kx::ToUtf8String(title));
        const std::string titleText = Kx::ToUtf8String(title);
        const auto path = dir.Path() / std::to_string(written.size()) / name;
        std::filesystem::create_directory(path.parent_path());
        WriteFile(path, Fixture4(name));
        const std::string hash = MediaHash(path);
        TagObject o = Changed(title);
        ASSERT_TRUE(Write(path, o));
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_EQ(MediaHash(path), hash);

        const auto back = ReadBack(ReadFile(path));
        EXPECT_EQ(Mp3Test::TextOf(back, kKeyTitle), titleText);
        EXPECT_EQ(Mp3Test::TextOf(back, kKeyGenre), "Nerdcore");
        EXPECT_EQ(Mp3Test::NumberOf(back, kKeyTrack), 7u);
        EXPECT_EQ(Mp3Test::TextOf(back, kKeyComment), std::nullopt);

        const std::string ap = KxTest::ToolOutput("AtomicParsley " + Quoted(path) + " -t 2>&1");
        EXPECT_NE(ap.find("\"\xC2\xA9nam\" contains: " + titleText), std::string::npos) << ap;
        EXPECT_NE(ap.find("contains: 7"), std::string::npos) << ap;
        EXPECT_EQ(ap.find("cmt"), std::string::npos) << ap;
        const std::string probe =
            KxTest::ToolOutput("ffprobe -v error -show_entries format_tags=title,artist,genre -of default=nw=1 " + Quoted(path));
        EXPECT_NE(probe.find("TAG:title=" + titleText), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:artist=New Artist"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:genre=Nerdcore"), std::string::npos) << probe;
        written.push_back({name, titleText, path});
    }
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> exifCommands;
    for (const Written& w : written) {
        paths.push_back(w.path.string());
        exifCommands.push_back({"-s3", "-Title", w.path.string()});
    }
    const std::vector<std::string> mutagens = KxTest::MutagenInspectEach(paths);
    const std::vector<std::string> exifTitles = KxTest::ExiftoolEach(exifCommands);
    for (size_t i = 0; i < written.size(); ++i) {
        const Written& w = written[i];
        SCOPED_TRACE(w.name + " " + w.titleText);
        const std::string& mutagen = mutagens[i];
        EXPECT_NE(mutagen.find(w.name.starts_with("bare") || w.name.starts_with("video") ? "trkn=(7, 0)" : "trkn=(7, 9)"),
                  std::string::npos)
            << mutagen; // the total stays where there was one
        EXPECT_NE(mutagen.find("\xC2\xA9nam=" + w.titleText), std::string::npos) << mutagen;
        EXPECT_EQ(exifTitles[i], w.titleText + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, Mp4WriteLayout,
                         ::testing::Values("moov-last.m4a", "moov-first.m4a", "moov-padded.m4a", "bare-last.m4a",
                                           "bare-first.m4a", "co64-first.m4a", "video-first.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return TagWriteTest::TestNameOf(info.param);
                         });

// Shrinking tags fit the movie atom's own room; growing ones go at the end
// of the file: either way the media data stays put, and the file is
// replaced whole (a new file), never edited where it lies.
TEST_F(Mp4Write, SmallEditsTouchOnlyTheMovieAtom)
{
    if (!HasTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    const struct {
        const char* name;
        bool grow;
        bool fileGrows;
    } cases[] = {{"moov-first.m4a", false, false}, {"moov-last.m4a", true, true}, {"moov-last.m4a", false, false},
                 {"moov-padded.m4a", true, false}}; // the growth takes the free atom after the movie atom
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.grow ? " grown" : " shrunk"));
        const auto path = Copy(c.name);
        const Bytes before = ReadFile(path);
        const std::string hash = MediaHash(path);
        struct stat st0 {}, st1 {};
        ::stat(path.c_str(), &st0);
        TagObject o;
        o.Text(kKeyTitle, c.grow ? u"A much longer title than before" : u"A");
        o.Lists({}, {kKeyTitle}, c.grow ? std::vector<PropKey>{} : std::vector<PropKey>{kKeyComment});
        ASSERT_TRUE(Write(path, o));
        ::stat(path.c_str(), &st1);
        EXPECT_NE(st0.st_ino, st1.st_ino);
        const Bytes after = ReadFile(path);
        const size_t mdat = before.find("mdat") - 4;
        const size_t mdatSize = (size_t(uint8_t(before[mdat])) << 24) | (size_t(uint8_t(before[mdat + 1])) << 16)
                                | (size_t(uint8_t(before[mdat + 2])) << 8) | size_t(uint8_t(before[mdat + 3]));
        EXPECT_EQ(after.substr(mdat, mdatSize), before.substr(mdat, mdatSize));
        EXPECT_EQ(c.fileGrows, after.size() > before.size());
        EXPECT_EQ(MediaHash(path), hash);
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_EQ(Mp3Test::TextOf(ReadBack(after), kKeyTitle), c.grow ? "A much longer title than before" : "A");
    }
}

// Keys no atom carries (the encoder), a removal of what the file lacks, and a
// value equal to the file's: nothing to write, and the answer is still yes.
TEST_F(Mp4Write, ChangesThatChangeNothingLeaveTheFileUntouched)
{
    const auto path = Copy("bare-first.m4a");
    const Bytes before = ReadFile(path);
    struct stat st0 {}, st1 {};
    ::stat(path.c_str(), &st0);
    TagObject o;
    o.Text(kKeyEncoder, u"Some encoder").Lists({kKeyEncoder}, {}, {kKeyComment, kKeyTitle});
    ASSERT_TRUE(Write(path, o));
    const auto same = Copy("moov-first.m4a");
    const Bytes sameBefore = ReadFile(same);
    TagObject equal;
    equal.Text(kKeyTitle, u"A").Lists({}, {kKeyTitle}, {});
    ASSERT_TRUE(Write(same, equal));
    ::stat(path.c_str(), &st1);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(ReadFile(same), sameBefore);
    EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
}

TEST_F(Mp4Write, TheCoverIsTouchedOnlyWhenTheListsNameItWithItsPictureKind)
{
    if (!HasTool("mutagen-inspect") || !HasTool("convert"))
        GTEST_SKIP() << "mutagen-inspect and convert are needed";
    const auto path = Copy("moov-last.m4a");
    TagObject withCover;
    withCover.Cover(Jpeg(), kJpegFormatId).Lists({CoverChangeKey()}, {}, {});
    ASSERT_TRUE(Write(path, withCover));
    // mutagen's picture format: 13 is JPEG.
    EXPECT_EQ(KxTest::ToolOutput("/usr/bin/python3 -c 'import sys; from mutagen.mp4 import MP4; c = MP4(sys.argv[1])[\"covr\"][0];"
                                 " print(c.imageformat, len(c))' "
                                 + Quoted(path)),
              "13 " + std::to_string(Jpeg().size()) + "\n");

    // A title edit leaves the picture; a video never takes one.
    TagObject title;
    title.Text(kKeyTitle, u"T").Lists({}, {kKeyTitle}, {});
    ASSERT_TRUE(Write(path, title));
    EXPECT_NE(ReadFile(path).find(Jpeg()), std::string::npos);
    const auto video = Copy("video-first.mp4");
    TagObject videoCover;
    videoCover.Cover(Jpeg(), kJpegFormatId).Lists({CoverChangeKey()}, {}, {});
    EXPECT_EQ(videoCover.object->SetType(kTypeVideo), Kx::KX_OK);
    const Bytes before = ReadFile(video);
    ASSERT_TRUE(Write(video, videoCover));
    EXPECT_EQ(ReadFile(video), before);

    // The cover named as removed goes.
    TagObject removed;
    removed.Lists({}, {}, {CoverChangeKey()});
    ASSERT_TRUE(Write(path, removed));
    EXPECT_EQ(ReadFile(path).find("covr"), std::string::npos);
}

TEST_F(Mp4Write, EachFailedStepOfTheNewFileLeavesTheOriginal)
{
    // Fails one call of the new file's making (not with EACCES: a folder
    // that takes no new file gets a change that keeps the media where it
    // lies written there).
    struct Failing : KxFileLayer {
        int step = 0;
        int MakeTemp(char* t) override { return step == 0 ? (errno = EMFILE, -1) : KxFileLayer::MakeTemp(t); }
        int ChangeMode(int fd, mode_t m) override { return step == 1 ? (errno = EPERM, -1) : KxFileLayer::ChangeMode(fd, m); }
        ssize_t Write(int fd, const void* b, size_t n) override
        {
            if (step == 2)
                return (errno = ENOSPC, -1);
            if (step == 3) // a short write, then the disk is full
                return KxFileLayer::Write(fd, b, n / 2) > 0 ? (errno = ENOSPC, -1) : -1;
            return KxFileLayer::Write(fd, b, n);
        }
        int Sync(int fd) override { return step == 4 ? (errno = EIO, -1) : KxFileLayer::Sync(fd); }
        int Close(int fd) override
        {
            const int r = KxFileLayer::Close(fd);
            return step == 5 ? (errno = EIO, -1) : r;
        }
        int Rename(const char* a, const char* b) override { return step == 6 ? (errno = EXDEV, -1) : KxFileLayer::Rename(a, b); }
    };
    // Every change goes through a new file: the movie atom rewritten in its
    // room, appended at the end, and moved in front of the media.
    struct Case {
        const char* fixture;
        std::u16string title;
        std::vector<PropKey> removed;
    };
    const Case cases[] = {
        {"moov-first.m4a", u"A", {kKeyComment}},
        {"moov-last.m4a", u"Longer than the old one", {}},
        {"moov-first.m4a", kLongTitle, {}}, // the title grows past the padding
    };
    for (const Case& c : cases) {
        for (int step = 0; step <= 6; ++step) {
            SCOPED_TRACE(std::string(c.fixture) + ", step " + std::to_string(step));
            const auto path = Copy(c.fixture);
            const Bytes before = ReadFile(path);
            Failing layer;
            layer.step = step;
            TagObject o;
            o.Text(kKeyTitle, c.title).Lists({}, {kKeyTitle}, c.removed);
            EXPECT_FALSE(Write(path, o, layer));
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{c.fixture});
            std::filesystem::remove(path);
        }
    }
}

TEST_F(Mp4Write, AFailedWriteOrFlushInAStreamWithoutAFileLeavesItByteForByte)
{
    // A stream without a file takes the change where it lies: in place (a
    // shrink) and at the end (a growth), each write and the first flush
    // failing in turn.
    for (bool grow : {false, true}) {
        for (int fail = 0; fail < 4; ++fail) {
            SCOPED_TRACE(std::string(grow ? "grown " : "shrunk ") + std::to_string(fail));
            const Bytes original = Fixture4(grow ? "moov-last.m4a" : "moov-first.m4a");
            CKxPtr<FaultyStream> stream(new FaultyStream());
            uint32_t n = uint32_t(original.size());
            ASSERT_EQ(stream->Write(&n, original.data()), Kx::KX_OK);
            if (fail == 3)
                stream->failFlush = true;
            else
                stream->failWrite = fail + 1; // after the write that filled it
            TagObject o;
            o.Text(kKeyTitle, grow ? u"Longer than the old one" : u"A");
            o.Lists({}, {kKeyTitle}, grow ? std::vector<PropKey>{} : std::vector<PropKey>{kKeyComment});
            const bool ok = WriteMp4Tags(o.object, stream, KxFileLayer::System());
            if (stream->writes > fail + 1 || fail == 3) {
                EXPECT_FALSE(ok);
                // A memory stream keeps its length (its size can only
                // grow): what was appended stays past the old end.
                const Bytes now = stream->Content();
                EXPECT_EQ(now.substr(0, original.size()), original);
                EXPECT_EQ(now.size() == original.size(), !grow);
            } else {
                EXPECT_TRUE(ok); // the fault came after the last write
            }
        }
    }
}

TEST_F(Mp4Write, AStreamWithoutAFileIsRefusedWhenTheMediaWouldMove)
{
    const Bytes original = Fixture4("moov-first.m4a");
    CKxPtr<BufferStream> stream = MemoryStream(original);
    TagObject o = Changed(kLongTitle);
    EXPECT_FALSE(WriteMp4Tags(o.object, stream, KxFileLayer::System()));
    EXPECT_EQ(stream->Content(), original);
}

// A writer killed at each of its writes: the file still decodes, hashes as
// before, shows either the old or the new title, and takes a later write.
TEST_F(Mp4Write, AWriterKilledMidWriteLeavesAWholeFile)
{
    if (!HasTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    // Stops (and tells the parent) before its n-th file write or rename.
    struct Stopping : KxFileLayer {
        int at = 0, calls = 0, fd = -1;
        void Point()
        {
            if (calls++ == at) {
                const char c = 's';
                if (::write(fd, &c, 1) == 1)
                    ::pause();
                ::_exit(3);
            }
        }
        ssize_t Write(int f, const void* b, size_t n) override
        {
            Point();
            return KxFileLayer::Write(f, b, n / 2 ? n / 2 : n); // half at a time: the stop falls mid-file
        }
        int Rename(const char* a, const char* b) override
        {
            Point();
            return KxFileLayer::Rename(a, b);
        }
    };
    struct StoppingStream : CKxFileStream {
        int at = 0, calls = 0, fd = -1;
        Kx::Result Write(uint32_t* len, const void* src) override
        {
            if (calls++ == at) {
                const char c = 's';
                if (::write(fd, &c, 1) == 1)
                    ::pause();
                ::_exit(3);
            }
            return CKxFileStream::Write(len, src);
        }
    };
    for (const char* name : {"moov-first.m4a", "moov-last.m4a"}) {
        for (int at = 0; at < 4; ++at) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(at));
            const auto path = Copy(name);
            const std::string hash = MediaHash(path);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(fds[0]);
                TagObject o = Changed(kLongTitle);
                CKxPtr<StoppingStream> stream(new StoppingStream());
                stream->at = at;
                stream->fd = fds[1];
                Stopping layer;
                layer.at = at;
                layer.fd = fds[1];
                if (Kx::Failed(stream->Open(path.u16string().c_str(), 3, false)))
                    ::_exit(2);
                ::_exit(WriteMp4Tags(o.object, stream, layer) ? 0 : 1);
            }
            ::close(fds[1]);
            char c = 0;
            const bool stopped = ::read(fds[0], &c, 1) == 1;
            ::close(fds[0]);
            if (stopped)
                ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_EQ(DecodeErrors(path), "");
            EXPECT_EQ(MediaHash(path), hash);
            const auto title = Mp3Test::TextOf(ReadBack(ReadFile(path)), kKeyTitle);
            const std::string longTitle = Kx::ToUtf8String(kLongTitle);
            EXPECT_TRUE(title == "A" || title == longTitle) << title.value_or("<none>");
            if (!stopped) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(title, longTitle);
            }
            // A later write takes the file as the killed one left it.
            TagObject again;
            again.Text(kKeyTitle, u"Again").Lists({}, {kKeyTitle}, {});
            EXPECT_TRUE(Write(path, again));
            EXPECT_EQ(Mp3Test::TextOf(ReadBack(ReadFile(path)), kKeyTitle), "Again");
            EXPECT_EQ(MediaHash(path), hash);
            for (const auto& n : Names(dir.Path()))
                if (n != name)
                    std::filesystem::remove(dir.Path() / n); // a killed writer's new file stays behind
        }
    }
}
