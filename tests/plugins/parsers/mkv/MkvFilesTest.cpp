// The Matroska reader and title writer over files made by ffmpeg and
// mkvmerge (tests/fixtures/mkv) and outside test files: what the reader
// finds is compared with ffprobe and mkvinfo; written files are read back
// by mkvinfo, ffprobe and ffmpeg (decoded whole, and seeked through the
// cues to the same frame as before); a writer killed mid-write leaves a
// whole file; sizes past 4 GiB are read and written.
#include "KxAVReaders.h"
#include "MkvTestSupport.h"
#include "TagWriteSupport.h"
#include "../KxToolBatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace Kx::Parsers;
using namespace TagWriteTest;
using Mp3Test::NumberOf;
using Mp3Test::TextOf;

namespace {

const std::filesystem::path kDir = KX_MKV_FIXTURES;

std::vector<std::filesystem::path> AllFixtures()
{
    std::vector<std::filesystem::path> out;
    for (const char* name : {"ffmpeg-video.mkv", "ffmpeg-audio.mka", "ffmpeg-ntsc.mkv", "ffmpeg-piped.mkv",
                             "mkvmerge-video.mkv", "mkvmerge-audio.mka", "mkvmerge-noseek.mka",
                             "thirdparty/no-tags.mka", "thirdparty/optimized.mkv",
                             "thirdparty/tags-before-cues.mkv", "thirdparty/no-tags.webm"})
        out.push_back(kDir / name);
    return out;
}

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ffprobe's reading: the format's duration and title, and the first video
// and audio streams' values, under "duration", "title", "width",
// "height", "frame_rate" (num/den) and "sample_rate".
std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    std::map<std::string, std::string> out;
    std::istringstream in(KxTest::ToolOutput(
        "ffprobe -v error -show_entries format=duration:format_tags=title:stream=codec_type,width,height,sample_rate,"
        "r_frame_rate -of compact "
        + Quoted(path) + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        std::map<std::string, std::string> fields = KxTest::CompactFields(line);
        if (line.rfind("format", 0) == 0) {
            out["duration"] = fields["duration"];
            if (fields.count("tag:title"))
                out["title"] = fields["tag:title"];
        } else if (fields["codec_type"] == "video" && !out.count("width")) {
            out["width"] = fields["width"];
            out["height"] = fields["height"];
            out["frame_rate"] = fields["r_frame_rate"];
        } else if (fields["codec_type"] == "audio" && !out.count("sample_rate")) {
            out["sample_rate"] = fields["sample_rate"];
        }
    }
    return out;
}

// mkvinfo's exit status (0: no warning or error) and its title line. By
// default mkvinfo stops at the first cluster; `whole` (-v) lists the
// elements after the clusters too, where an Info that outgrew its room
// goes (as it does with mkvpropedit).
struct MkvInfo {
    int status = -1;
    std::optional<std::string> title;
};
MkvInfo RunMkvInfo(const std::filesystem::path& path, bool whole = false)
{
    MkvInfo r;
    const std::string out =
        KxTest::ToolOutput(std::string("mkvinfo ") + (whole ? "-v " : "") + Quoted(path) + " 2>&1; echo \"status=$?\"");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t t = line.find("+ Title: ");
        if (t != std::string::npos && line.find("Segment") == std::string::npos && !r.title)
            r.title = line.substr(t + 9);
        if (line.rfind("status=", 0) == 0)
            r.status = std::stoi(line.substr(7));
    }
    return r;
}

Mp3Test::ReaderRun ReadFixture(const std::filesystem::path& path)
{
    Mp3Test::ReaderRun r;
    r.object = Mp3Test::NewObject();
    MKAVParser reader(r.object);
    r.ok = reader.Parse(Mp3Test::StreamOf(ReadFile(path)));
    return r;
}

bool WriteTitle(const std::filesystem::path& path, const std::u16string& title)
{
    TagObject o;
    o.Text(kKeyTitle, title).Lists({}, {kKeyTitle}, {});
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    MKAVParser writer(o.object);
    const bool ok = writer.Write(o.object, stream);
    EXPECT_EQ(stream->Close(), Kx::KX_OK);
    return ok;
}

// Where the first Segment's data starts: the EBML header, the Segment's
// ID and its size field come before (0 when the bytes do not parse).
size_t SegmentHeaderEnd(const Bytes& file)
{
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    EbmlHeader ebml, segment;
    if (!ReadEbmlHeader(p, file.size(), &ebml))
        return 0;
    const size_t at = ebml.Length() + size_t(ebml.size);
    if (at >= file.size() || !ReadEbmlHeader(p + at, file.size() - at, &segment) || segment.id != kMkvSegment)
        return 0;
    return at + segment.Length();
}

// Titles written in turn over a fixture. Each says which it is ("n=<k>:"),
// so that what is read back can be told to be one of those written, whole.
struct KillCase {
    const char* fixture;
    std::function<std::string(unsigned)> title;
};
std::vector<KillCase> KillCases()
{
    return {
        // Two titles in turn, both inside the room mkvmerge leaves.
        {"mkvmerge-video.mkv",
         [](unsigned n) { return "Title n=" + std::to_string(n % 2) + (n % 2 ? ": somewhat longer, of two" : ": of two"); }},
        // Ever longer titles: the Info moves on every write (to the end,
        // into the Void it left, back to the end ...).
        {"ffmpeg-video.mkv",
         [](unsigned n) { return "Title n=" + std::to_string(n) + ": " + std::string(100 + 60 * n, 'g'); }},
    };
}

bool HaveTools() { return HasTool("ffprobe") && HasTool("ffmpeg") && HasTool("mkvinfo"); }

} // namespace

TEST(MkvFiles, ReadingAgreesWithFfprobeAndMkvinfo)
{
    if (!HaveTools())
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo missing";
    for (const auto& path : AllFixtures()) {
        SCOPED_TRACE(path.filename().string());
        auto r = ReadFixture(path);
        ASSERT_TRUE(r.ok);
        auto probe = Probe(path);
        const auto ms = NumberOf(r.object, kKeyDuration);
        if (probe["duration"] == "N/A") {
            EXPECT_FALSE(ms.has_value()); // written to a pipe: no duration
        } else {
            ASSERT_TRUE(ms.has_value());
            EXPECT_NEAR(double(*ms), std::stod(probe["duration"]) * 1000, 1.0);
        }
        EXPECT_EQ(TextOf(r.object, kKeyTitle), probe.count("title") ? std::optional(probe["title"]) : std::nullopt);
        EXPECT_EQ(TextOf(r.object, kKeyTitle), RunMkvInfo(path).title);
        if (probe.count("width")) {
            EXPECT_EQ(NumberOf(r.object, kKeyMediaWidth), std::stoull(probe["width"]));
            EXPECT_EQ(NumberOf(r.object, kKeyMediaHeight), std::stoull(probe["height"]));
            const std::string& rate = probe["frame_rate"];
            const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
            // A one-frame file says nothing of its rate; ffprobe guesses one from the time base.
            if (path.filename() == "no-tags.webm")
                EXPECT_EQ(NumberOf(r.object, kKeyFrameRate), std::nullopt);
            else
                EXPECT_EQ(NumberOf(r.object, kKeyFrameRate), uint64_t(fps));
        }
        if (probe.count("sample_rate")) {
            EXPECT_EQ(NumberOf(r.object, kKeySampleRate), std::stoull(probe["sample_rate"]));
        }
    }
}

// The checks of written files run the other tools many times over each
// fixture: one test per fixture, so that each stays short and they spread
// over the cores.
class MkvFileWrites : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(MkvFileWrites, WrittenTitlesAreReadByTheOtherToolsAndSeeksLandAsBefore)
{
    if (!HaveTools())
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo missing";
    KxTest::TempDir dir;
    {
        const std::filesystem::path& source = GetParam();
        SCOPED_TRACE(source.filename().string());
        const auto path = dir.Path() / source.filename();
        const Bytes before = ReadFile(source);
        WriteFile(path, before);
        const auto seek = [&] {
            return KxTest::ToolOutput("ffmpeg -v error -ss 0.5 -i " + Quoted(path) + " -frames 1 -f framemd5 - 2>&1");
        };
        const std::string seekBefore = seek();
        for (const std::u16string& title : {std::u16string(u"A title longer than the one before, \u00e9t\u00e9"),
                                            std::u16string(u"x")}) {
            const std::string utf8 = Kx::ToUtf8String(title);
            SCOPED_TRACE(utf8);
            ASSERT_TRUE(WriteTitle(path, title));
            const Bytes after = ReadFile(path);
            ASSERT_EQ(after.size(), before.size());
            const size_t headers = SegmentHeaderEnd(before);
            ASSERT_GT(headers, 0u);
            EXPECT_EQ(after.substr(0, headers), before.substr(0, headers)) << "the Segment's size field changed";
            const MkvInfo info = RunMkvInfo(path);
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(info.title, utf8);
            EXPECT_EQ(Probe(path)["title"], utf8);
            EXPECT_EQ(KxTest::ToolOutput("ffmpeg -v error -i " + Quoted(path) + " -f null - 2>&1"), "");
            EXPECT_EQ(seek(), seekBefore);
            EXPECT_EQ(TextOf(ReadFixture(path).object, kKeyTitle), utf8);
        }
    }
}

TEST_P(MkvFileWrites, LongTitlesMoveTheInfoAndTheOtherToolsStillReadAndEditIt)
{
    if (!HaveTools() || !HasTool("mkvpropedit"))
        GTEST_SKIP() << "ffprobe, ffmpeg, mkvinfo or mkvpropedit missing";
    KxTest::TempDir dir;
    // 90 characters: more than the room ffmpeg leaves around Info; 6000:
    // more than any Void in these files, so the Info goes to the end.
    const auto title = [](size_t n) {
        std::u16string t = u"\u00e9t\u00e9 ";
        while (t.size() < n)
            t += u"Long title ";
        t.resize(n);
        return t;
    };
    {
        const std::filesystem::path& source = GetParam();
        const bool noSeekHead = source.filename() == "mkvmerge-noseek.mka";
        const auto path = dir.Path() / source.filename();
        const Bytes before = ReadFile(source);
        // Each length starts again from this same copy, so one seek of it
        // stands for both.
        WriteFile(path, before);
        const std::string seekBefore = KxTest::ToolOutput("ffmpeg -v error -ss 0.5 -i " + Quoted(path)
                                                          + " -frames 1 -f framemd5 - 2>&1");
        for (const size_t length : {size_t(90), size_t(6000)}) {
            SCOPED_TRACE(source.filename().string() + " " + std::to_string(length));
            WriteFile(path, before);
            const std::u16string t = title(length);
            const std::string utf8 = Kx::ToUtf8String(t);
            // Without a seek head, readers would not find an Info past the
            // clusters: a title too long for the Voids before them is refused.
            if (noSeekHead && length == 6000) {
                EXPECT_FALSE(WriteTitle(path, t));
                EXPECT_EQ(ReadFile(path), before);
                continue;
            }
            ASSERT_TRUE(WriteTitle(path, t));
            const MkvInfo info = RunMkvInfo(path, true);
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(info.title, utf8);
            EXPECT_EQ(Probe(path)["title"], utf8);
            EXPECT_EQ(KxTest::ToolOutput("ffmpeg -v error -i " + Quoted(path) + " -f null - 2>&1"), "");
            EXPECT_EQ(KxTest::ToolOutput("ffmpeg -v error -ss 0.5 -i " + Quoted(path) + " -frames 1 -f framemd5 - 2>&1"),
                      seekBefore);
            EXPECT_EQ(TextOf(ReadFixture(path).object, kKeyTitle), utf8);

            // The other editor still finds the Info, and ours after it.
            EXPECT_EQ(KxTest::ToolOutput("mkvpropedit -q " + Quoted(path)
                                         + " --edit info --set 'title=Edited elsewhere' >/dev/null 2>&1; echo $?"),
                      "0\n");
            EXPECT_EQ(RunMkvInfo(path, true).title, "Edited elsewhere");
            EXPECT_EQ(TextOf(ReadFixture(path).object, kKeyTitle), "Edited elsewhere");
            ASSERT_TRUE(WriteTitle(path, t + u"!"));
            EXPECT_EQ(RunMkvInfo(path, true).title, utf8 + "!");
            EXPECT_EQ(Probe(path)["title"], utf8 + "!");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachFixture, MkvFileWrites, ::testing::ValuesIn(AllFixtures()),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& info) {
                             return TagWriteTest::TestNameOf(info.param.filename().string());
                         });

TEST(MkvFiles, AWriterKilledMidWriteLeavesTheOldOrTheNewFileWhole)
{
    if (!HaveTools())
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo missing";
    for (const KillCase& c : KillCases()) {
        SCOPED_TRACE(c.fixture);
        KxTest::TempDir dir;
        const auto path = dir.Path() / "killed.mkv";
        WriteFile(path, ReadFile(kDir / c.fixture));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // Writes the titles in turn until killed; tells the parent
            // after each write.
            for (unsigned n = 0;; ++n) {
                const std::string t = c.title(n);
                if (!WriteTitle(path, std::u16string(t.begin(), t.end())))
                    ::_exit(2);
                const char done = 'x';
                if (::write(fds[1], &done, 1) != 1)
                    ::_exit(3);
            }
        }
        ::close(fds[1]);
        // Killed somewhere after its third write.
        for (int writes = 0; writes < 3; ++writes) {
            pollfd p{fds[0], POLLIN, 0};
            char done = 0;
            ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the writer stopped writing";
            ASSERT_EQ(::read(fds[0], &done, 1), 1) << "the writer failed";
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(fds[0]);
        EXPECT_TRUE(WIFSIGNALED(status));
        const auto title = TextOf(ReadFixture(path).object, kKeyTitle);
        ASSERT_TRUE(title.has_value());
        const size_t at = title->find("n=");
        ASSERT_NE(at, std::string::npos) << *title;
        EXPECT_EQ(*title, c.title(unsigned(std::stoul(title->substr(at + 2)))));
        const MkvInfo info = RunMkvInfo(path, true);
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.title, title);
        EXPECT_EQ(Probe(path)["title"], title);
    }
}

TEST(MkvFiles, TheFileIsTheOldOneOrTheNewOneAtEveryCallOfAWrite)
{
    // A writer can be killed between any two calls it makes, or inside a
    // write: at each point the file at the path is the old one or the new
    // one, byte for byte, and no new file is left beside it once the write
    // is done.
    for (const KillCase& c : KillCases()) {
        SCOPED_TRACE(c.fixture);
        KxTest::TempDir dir;
        const auto path = dir.Path() / "watched.mkv";
        WriteFile(path, ReadFile(kDir / c.fixture));
        for (unsigned n = 0; n < 6; ++n) {
            const std::string t = c.title(n);
            SCOPED_TRACE(t.substr(0, 12));
            const Bytes before = ReadFile(path);
            TagObject o;
            o.Text(kKeyTitle, std::u16string(t.begin(), t.end())).Lists({}, {kKeyTitle}, {});
            CKxPtr<WatchedFile> stream(new WatchedFile(path));
            ASSERT_EQ(stream->Open(path.u16string().c_str(), 3, false), Kx::KX_OK);
            MKAVParser writer(o.object);
            ASSERT_TRUE(writer.Write(o.object, stream));
            EXPECT_EQ(stream->Close(), Kx::KX_OK);
            const Bytes after = ReadFile(path);
            EXPECT_EQ(TextOf(ReadFixture(path).object, kKeyTitle), t);
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"watched.mkv"});
            EXPECT_EQ(stream->Between(before, after), 0u)
                << "states of the file that are neither the old one nor the new one";
        }
    }
}

TEST(MkvFiles, SizesPastFourGiBAreReadAndWritten)
{
    using namespace MkvTest;
    // A sparse file: a Void of 5 GiB, then the Info. Nothing is cut to 32 bits.
    KxTest::TempDir dir;
    const auto path = dir.Path() / "large.mkv";
    const uint64_t gap = 5ull << 30;
    const Bytes info = El(kMkvInfo, Float8(kMkvDuration, 3600000.0) + El(kMkvTitle, "Far")) + Void(40);
    const Bytes voidHead = Id(kMkvVoid) + Size(gap, 8);
    const uint64_t segmentSize = voidHead.size() + gap + info.size();
    const Bytes head = kEbmlHeader + Id(kMkvSegment) + Size(segmentSize, 8) + voidHead;
    {
        std::ofstream out(path, std::ios::binary);
        out << head;
        out.seekp(std::streamoff(head.size() + gap));
        out << info;
        ASSERT_TRUE(out.good());
    }
    const uint64_t fileSize = head.size() + gap + info.size();
    ASSERT_EQ(std::filesystem::file_size(path), fileSize);

    const auto read = [&] {
        Mp3Test::ReaderRun r;
        r.object = Mp3Test::NewObject();
        MKAVParser reader(r.object);
        CKxPtr<CKxFileStream> stream = OpenFile(path, 1);
        r.ok = reader.Parse(stream);
        EXPECT_EQ(stream->Close(), Kx::KX_OK);
        return r;
    };
    auto r = read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "Far");
    EXPECT_EQ(NumberOf(r.object, kKeyDuration), 3600000u);
    EXPECT_EQ(NumberOf(r.object, Kx::PropKey{kSetCommon, 480}), fileSize * 8000 / 3600000);

    ASSERT_TRUE(WriteTitle(path, u"A longer title, far out"));
    EXPECT_EQ(std::filesystem::file_size(path), fileSize);
    EXPECT_EQ(TextOf(read().object, kKeyTitle), "A longer title, far out");
}
