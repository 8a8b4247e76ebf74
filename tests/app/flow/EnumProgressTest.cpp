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
