// Frames of clips made by ffmpeg in six containers, compared with the frame
// the ffmpeg tool itself takes at the same time; short, audio-only and
// broken files.
#include "KxMediaFixtures.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"
#include "KxVideoFrameSource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <memory>
#include <random>
#include <thread>

using namespace Kx::VideoFrames;

namespace {

QImage ImageOf(const RgbFrame& frame)
{
    return QImage(frame.rgb.data(), int(frame.width), int(frame.height), int(frame.width) * 3, QImage::Format_RGB888)
        .copy();
}

} // namespace

TEST(VideoFrameSource, FrameAtHalfASecondMatchesTheFfmpegToolInEveryContainer)
{
    KxTest::TempDir dir;
    for (const char* name : {"clip.mp4", "clip.mov", "clip.mkv", "clip.avi", "clip.asf", "clip.mpg"}) {
        SCOPED_TRACE(name);
        const std::string clip = KxTest::MakeClip(dir.Path().string(), name);
        VideoFrameSource source;
        ASSERT_EQ(source.Open(clip), GrabStatus::Ok);
        EXPECT_EQ(source.Width(), 640u);
        EXPECT_EQ(source.Height(), 480u);
        EXPECT_EQ(source.FrameRate(), 29u); // 30000/1001, truncated
        RgbFrame frame;
        ASSERT_EQ(source.GrabAt(0.5, &frame), GrabStatus::Ok);
        ASSERT_EQ(frame.width, 640u);
        ASSERT_EQ(frame.height, 480u);
        const QImage reference = KxTest::ReferenceFrame(clip, dir.Path().string());
        EXPECT_LT(KxTest::MeanPixelDifference(ImageOf(frame), reference), 3.0);
    }
}

TEST(VideoFrameSource, AClipShorterThanTheTimeHasNoFrameThereButOneAtTheStart)
{
    KxTest::TempDir dir;
    const std::string clip = KxTest::MakeClip(dir.Path().string(), "short.mp4", 0.3);
    VideoFrameSource source;
    ASSERT_EQ(source.Open(clip), GrabStatus::Ok);
    RgbFrame frame;
    EXPECT_EQ(source.GrabAt(0.5, &frame), GrabStatus::NotAvailable);
    EXPECT_TRUE(frame.rgb.empty());
    EXPECT_EQ(source.GrabAt(0.0, &frame), GrabStatus::Ok);
    EXPECT_EQ(frame.rgb.size(), 640u * 480u * 3u);
}

TEST(VideoFrameSource, NoVideoNoFileOrBrokenBytesFail)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string audio = KxTest::MakeAudioOnly(folder, "tone.m4a");
    const std::string clip = KxTest::MakeClip(folder, "whole.mp4");
    auto bytes = KxTest::ReadBytes(clip);
    bytes.resize(bytes.size() / 3);
    KxTest::WriteFile(folder + "/truncated.mp4", bytes);
    KxTest::WriteFile(folder + "/empty.mp4", {});
    std::mt19937 random(11);
    std::vector<uint8_t> noise(64 * 1024);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    KxTest::WriteFile(folder + "/noise.avi", noise);
    // A middle third of a clip: a stream of packets with no header.
    auto middle = KxTest::ReadBytes(clip);
    KxTest::WriteFile(folder + "/middle.mpg",
                       std::vector<uint8_t>(middle.begin() + middle.size() / 3, middle.begin() + 2 * middle.size() / 3));

    for (const std::string& path : {audio, folder + "/missing.mp4", folder + "/empty.mp4", folder + "/noise.avi"}) {
        VideoFrameSource source;
        EXPECT_EQ(source.Open(path), GrabStatus::Failed) << path;
        RgbFrame frame;
        EXPECT_EQ(source.GrabAt(0.5, &frame), GrabStatus::Failed) << path;
    }
    // Files that may open: no frame comes out as success unless it is whole.
    for (const std::string& path : {folder + "/truncated.mp4", folder + "/middle.mpg"}) {
        VideoFrameSource source;
        if (source.Open(path) != GrabStatus::Ok)
            continue;
        RgbFrame frame;
        if (source.GrabAt(0.0, &frame) == GrabStatus::Ok) {
            EXPECT_EQ(frame.rgb.size(), size_t(frame.width) * frame.height * 3) << path;
        }
    }
}

TEST(VideoFrameSource, PathsReachTheLibraryAsTheyAre)
{
    KxTest::TempDir dir;
    // A colon would otherwise name a protocol; the file is still a file.
    const std::string clip = KxTest::MakeClip(dir.Path().string(), "a:b ü.mkv");
    VideoFrameSource source;
    ASSERT_EQ(source.Open(clip), GrabStatus::Ok);
    RgbFrame frame;
    EXPECT_EQ(source.GrabAt(0.5, &frame), GrabStatus::Ok);
}

TEST(VideoFrameSource, FilesThatWouldKeepTheLibraryWaitingGiveUpInTime)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    // A playlist under a video's name whose list never ends: the library
    // waits for the parts after its one short part.
    KxTest::MakeClip(folder, "part.ts", 0.2);
    KxTest::WriteFile(folder + "/live.mp4", [] {
        const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:0.2,\npart.ts\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    // A pipe: opening it would wait for a writer.
    ASSERT_EQ(::mkfifo((folder + "/pipe.mp4").c_str(), 0600), 0);

    for (const char* name : {"live.mp4", "pipe.mp4"}) {
        SCOPED_TRACE(name);
        // On a thread of its own, so that a grab that never ends fails the
        // test instead of hanging it (the thread is then left behind).
        struct Outcome {
            GrabStatus opened = GrabStatus::Retry;
            GrabStatus grabbed = GrabStatus::Retry;
        };
        auto outcome = std::make_shared<Outcome>();
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> end = ended->get_future();
        std::thread([outcome, ended, path = folder + "/" + name] {
            VideoFrameSource source;
            source.SetTimeLimit(std::chrono::seconds(2));
            outcome->opened = source.Open(path);
            RgbFrame frame;
            outcome->grabbed = source.GrabAt(0.5, &frame);
            ended->set_value();
        }).detach();
        ASSERT_EQ(end.wait_for(KxTest::kEventDeadline), std::future_status::ready) << "the grab never ended";
        EXPECT_EQ(outcome->grabbed, GrabStatus::Failed);
    }
}
