// The start-up enumeration progress: per-kind means, a total only when an
// enumeration completes, (0, 0) and a total of 0 as complete, and the end
// reported exactly once before the object goes.
#include "FlowTestApplication.h"

#include "GuiEnumProgress.h"
#include "KxObjectIds.h"
#include "ProgressInterface.h"
#include "QKxGuid.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>

using namespace Kx::App;

namespace {

QList<int> ints(const QSignalSpy& spy)
{
    QList<int> out;
    for (const auto& args : spy)
        out << args.at(0).toInt();
    return out;
}

// The six enumerations of a connected phone, each feeding its own slot:
// music, image and video, the phone's first and the PC's second.
struct SixEnumerations {
    SixEnumerations()
    {
        const QUuid kinds[] = {guidToQUuid(KX_TYPE_MUSIC_FILE), guidToQUuid(KX_TYPE_IMAGE_FILE),
                               guidToQUuid(KX_TYPE_VIDEO_FILE)};
        for (int i = 0; i < 6; ++i)
            progress->connectProgress(&sources[static_cast<size_t>(i)], kinds[i / 2], i % 2 == 1);
    }
    std::array<EnumProgressInterface, 6> sources;
    QPointer<GuiEnumProgress> progress = new GuiEnumProgress;
};

} // namespace

TEST(EnumProgress, AnEnumerationOfNothingCompletesAtOnce)
{
    FlowTest::ensureApplication();
    EnumProgressInterface source;
    QPointer<GuiEnumProgress> progress = new GuiEnumProgress;
    progress->connectProgress(&source, guidToQUuid(KX_TYPE_MUSIC_FILE), false);
    progress->connectProgress(&source, QUuid::createUuid(), true);  // no kind: nothing connected
    progress->connectProgress(nullptr, guidToQUuid(KX_TYPE_IMAGE_FILE), false);
    EXPECT_EQ(progress->slotValue(0), 0);
    EXPECT_EQ(progress->slotValue(1), 100);
    QSignalSpy completed(progress.data(), &GuiEnumProgress::allProgressCompleted);
    QSignalSpy music(progress.data(), &GuiEnumProgress::musicProgress);
    emit source.progress(0, 0);
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(ints(music), QList<int>{100});
    FlowTest::settle();
    EXPECT_TRUE(progress.isNull());
}

TEST(EnumProgress, KindsShowTheMeanOfTheirTwoSlotsAndTheEndComesOnce)
{
    FlowTest::ensureApplication();
    SixEnumerations six;
    auto& sources = six.sources;
    QPointer<GuiEnumProgress>& progress = six.progress;
    QSignalSpy completed(progress.data(), &GuiEnumProgress::allProgressCompleted);
    QSignalSpy music(progress.data(), &GuiEnumProgress::musicProgress);
    QSignalSpy image(progress.data(), &GuiEnumProgress::imageProgress);
    QSignalSpy total(progress.data(), &GuiEnumProgress::totalProgress);

    emit sources[0].progress(5, 10);   // music phone 50
    emit sources[1].progress(1, 3);    // music PC 33
    emit sources[2].progress(7, 0);    // image phone: a total of 0 is complete
    EXPECT_EQ(ints(music), (QList<int>{25, 41}));
    EXPECT_EQ(ints(image), QList<int>{50});
    EXPECT_EQ(ints(total), QList<int>{30});  // only when one completes: 183 / 6
    for (size_t i = 0; i < 6; ++i)
        emit sources[i].progress(4, 4);
    EXPECT_EQ(ints(total), (QList<int>{30, 38, 50, 50, 66, 83}));
    EXPECT_EQ(completed.size(), 1);
    emit sources[0].progress(4, 4);  // a late report before the object goes
    EXPECT_EQ(completed.size(), 1);
    FlowTest::settle();
    EXPECT_TRUE(progress.isNull());
}

TEST(EnumProgress, AReportPastItsTotalCompletesNothingElse)
{
    FlowTest::ensureApplication();
    SixEnumerations six;
    auto& sources = six.sources;
    QPointer<GuiEnumProgress>& progress = six.progress;
    QSignalSpy completed(progress.data(), &GuiEnumProgress::allProgressCompleted);
    QSignalSpy music(progress.data(), &GuiEnumProgress::musicProgress);
    emit sources[0].progress(700, 100);  // an enumeration counting past its total
    emit sources[1].progress(5, 5);
    EXPECT_TRUE(completed.isEmpty());
    for (int value : ints(music))
        EXPECT_LE(value, 100);
    for (size_t i = 0; i < 6; ++i)
        emit sources[i].progress(9, 9);
    EXPECT_EQ(completed.size(), 1);
    FlowTest::settle();
    EXPECT_TRUE(progress.isNull());
}

// The last slot to complete ends the start-up, but the object goes only at
// the next turn of the event loop: a source whose folder was chosen in the
// meantime may already have started its next read, and that read's reports
// are queued for the object. None of them may show on a tab, which nothing
// would ever move back to complete.
TEST(EnumProgress, ReportsAfterTheEndLeaveEveryKindComplete)
{
    FlowTest::ensureApplication();
    SixEnumerations six;
    auto& sources = six.sources;
    QPointer<GuiEnumProgress>& progress = six.progress;
    QSignalSpy completed(progress.data(), &GuiEnumProgress::allProgressCompleted);
    for (size_t i = 0; i < 6; ++i)
        emit sources[i].progress(3, 3);
    ASSERT_EQ(completed.size(), 1);
    QSignalSpy music(progress.data(), &GuiEnumProgress::musicProgress);
    QSignalSpy image(progress.data(), &GuiEnumProgress::imageProgress);
    QSignalSpy video(progress.data(), &GuiEnumProgress::videoProgress);
    QSignalSpy total(progress.data(), &GuiEnumProgress::totalProgress);
    emit sources[3].progress(0, 2);  // the photos' PC side reads its new folder
    emit sources[1].progress(1, 4);
    emit sources[4].progress(5, 0);
    EXPECT_TRUE(music.isEmpty() && image.isEmpty() && video.isEmpty() && total.isEmpty())
        << "music " << music.size() << ", image " << image.size() << ", video " << video.size();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(progress->slotValue(i), 100) << "slot " << i;
    EXPECT_EQ(completed.size(), 1);
    FlowTest::settle();
    EXPECT_TRUE(progress.isNull());
}
