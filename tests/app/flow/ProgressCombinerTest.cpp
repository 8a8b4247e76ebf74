// The combined transfer progress and its time estimates: size weighting and
// its fall-back to a mean, a task registered twice, failures collected and
// the end reported once, estimates from the size, the projection past the
// point where 32-bit arithmetic wraps, and whole minutes.
#include "FlowTestApplication.h"

#include "ProgressCombiner.h"
#include "ProgressInterface.h"
#include "TimeEst.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Kx::App;

namespace {

constexpr quint64 kMB = 1000 * 1000;

// A model as the flow hands it over: it announces its selection's size.
class SelectionModel : public QObject {
    Q_OBJECT
signals:
    void calculateTimeEstimate(ProgressTask task, quint64 size);
};

qint64 g_now = 0;
qint64 fakeNow() { return g_now; }

// The sources of the combiner as the flow connects them: one progress
// interface per task, reported through its GUI-side wrapper.
class Combiner : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        g_now = 1000000;
        TimeEst::setClock(&fakeNow);
        combiner.reset();
    }
    void TearDown() override
    {
        wrappers.clear();
        TimeEst::setClock(nullptr);
    }
    // New sources: a wrapper passes on only values that changed.
    void freshSources()
    {
        wrappers.clear();
        interfaces.clear();
    }
    ProgressInterface* source(ProgressTask task)
    {
        auto& w = wrappers[task];
        if (!w) {
            auto* pi = new ProgressInterface(task);
            w = std::make_unique<ProgressInterfaceWrapper>(pi);
            combiner.connectSource(w.get());
            interfaces[task] = pi;
        }
        return interfaces[task];
    }
    void progress(ProgressTask task, quint32 value, quint32 items = 0)
    {
        emit source(task)->transferProgressValueChanged(value, items);
    }
    void finish(ProgressTask task) { emit source(task)->transferFinished(task, 1, 1, UidList()); }
    void fail(ProgressTask task, Kx::Result code)
    {
        EngineErrorMapper mapper;
        mapper.addError(task, code, QStringLiteral("a.mp3"));
        emit source(task)->transferFailed(task, mapper.firstError(), UidList());
    }

    ProgressCombiner combiner;
    std::map<ProgressTask, std::unique_ptr<ProgressInterfaceWrapper>> wrappers;
    std::map<ProgressTask, ProgressInterface*> interfaces;
};

} // namespace

TEST_F(Combiner, CombinedValueIsWeightedBySizeOrAMeanWhenASizeIsUnknown)
{
    struct Registration {
        ProgressTask task;
        quint64 size;
    };
    struct Case {
        const char* what;
        std::vector<Registration> tasks;
        std::vector<std::pair<ProgressTask, quint32>> reports;
        int expected;
    };
    const Case cases[] = {
        {"300 MB at 50 and 100 MB at 0", {{ToDeviceMusic, 300 * kMB}, {ToDeviceImage, 100 * kMB}},
         {{ToDeviceMusic, 50}, {ToDeviceImage, 0}}, 37},
        {"a size-0 task switches to the mean", {{ToDeviceMusic, 0}, {ToDeviceImage, 100 * kMB}},
         {{ToDeviceImage, 50}}, 25},
        // Total 400: the second registration counts in the total, the entry
        // keeps 100 (50 x 100 / 400).
        {"a task registered twice", {{ToDeviceMusic, 100}, {ToDeviceMusic, 100}, {ToDeviceImage, 200}},
         {{ToDeviceMusic, 50}}, 12},
        {"sizes past 4 GB", {{ToLocalVideo, 6000 * kMB}, {ToLocalMusic, 2000 * kMB}},
         {{ToLocalVideo, 40}, {ToLocalMusic, 80}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        combiner.reset();
        freshSources();
        for (const Registration& r : c.tasks)
            combiner.addTransferTask(r.task, r.size, 1);
        QSignalSpy values(&combiner, &ProgressCombiner::progressValueChanged);
        for (const auto& [task, value] : c.reports)
            progress(task, value);
        EXPECT_EQ(combiner.combinedProgress(), c.expected);
        ASSERT_FALSE(values.isEmpty());
        EXPECT_EQ(values.last().at(0).toInt(), c.expected);
    }
}

TEST_F(Combiner, EndsOnceWithoutShowingOneHundredAndCountsItems)
{
    combiner.addTransferTask(ToDeviceMusic, 10 * kMB, 3);
    combiner.addTransferTask(7, 10 * kMB, 3);  // no such task: ignored
    QSignalSpy values(&combiner, &ProgressCombiner::progressValueChanged);
    QSignalSpy items(&combiner, &ProgressCombiner::transferredItemCountChanged);
    QSignalSpy finished(&combiner, &ProgressCombiner::finished);
    emit source(ToDeviceMusic)->transferStarted(ToDeviceMusic);
    progress(ToDeviceMusic, 30, 1);
    progress(ToDeviceMusic, 20, 1);  // goes down: not shown
    progress(ToDeviceMusic, 60, 2);
    progress(ToDeviceMusic, 100, 3);
    finish(ToDeviceMusic);
    finish(ToDeviceMusic);  // a late second report ends nothing again

    QList<int> shown;
    for (const auto& v : values)
        shown << v.at(0).toInt();
    EXPECT_EQ(shown, (QList<int>{30, 60}));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.last(), (QVariantList{ToDeviceMusic, 3, 3}));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
}

TEST_F(Combiner, AFailedTaskReportsOnceAndTheTransferEndsFailedWhenTheOtherCompletes)
{
    struct Case {
        const char* what;
        Kx::Result code;
        bool cancelled;
    };
    for (const Case& c : {Case{"a failure", Kx::EKX_NOT_ENOUGH_MEMORY, false}, Case{"a cancel", Kx::EKX_CANCELLED, true}}) {
        SCOPED_TRACE(c.what);
        combiner.reset();
        freshSources();
        combiner.addTransferTask(ToDeviceMusic, 100, 1);
        combiner.addTransferTask(ToDeviceVideo, 100, 1);
        QSignalSpy failed(&combiner, &ProgressCombiner::failed);
        QSignalSpy finished(&combiner, &ProgressCombiner::finished);
        fail(ToDeviceMusic, c.code);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_FALSE(failed.first().at(0).toString().isEmpty());
        EXPECT_EQ(failed.first().at(0).toString().contains(QLatin1String("EKX_CANCELLED")), c.cancelled);
        EXPECT_EQ(combiner.cancelled(), c.cancelled);
        EXPECT_TRUE(finished.isEmpty());
        progress(ToDeviceVideo, 100);
        finish(ToDeviceVideo);
        EXPECT_EQ(failed.size(), 1);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_TRUE(finished.first().at(0).toBool());
    }
}

TEST_F(Combiner, EstimatesComeFromTheSizeThenFromTheElapsedTimeInWholeMinutes)
{
    // 7500 s (2 h 5 min) of music at 4 MiB/s, and a small photo task.
    combiner.addTransferTask(ToDeviceMusic, 7500ull * 4194304, 10);
    combiner.addTransferTask(ToDeviceImage, 1000, 1);
    QSignalSpy estimates(&combiner, &ProgressCombiner::transferEstimationChanged);
    combiner.emitAllEstimates();
    ASSERT_EQ(estimates.size(), 2);
    EXPECT_EQ(estimates.at(0), (QVariantList{ToDeviceMusic, 125u, 0u, 125u, 3u}));
    EXPECT_EQ(estimates.at(1), (QVariantList{ToDeviceImage, 0u, 3u, 125u, 3u}));

    // During the first 3000 ms the size still counts; then 20 s at 25 %
    // projects 61 s.
    estimates.clear();
    emit source(ToDeviceMusic)->transferStarted(ToDeviceMusic);
    g_now += 2000;
    progress(ToDeviceMusic, 10);
    ASSERT_EQ(estimates.size(), 1);
    EXPECT_EQ(estimates.last().at(1).toUInt(), 125u);
    g_now += 18000;
    progress(ToDeviceMusic, 25);
    QSignalSpy perSecond(&combiner, &ProgressCombiner::transferEstimationChanged);
    ASSERT_TRUE(perSecond.wait(3000));
    EXPECT_EQ(perSecond.last(), (QVariantList{ToDeviceMusic, 1u, 1u, 1u, 4u}));

    // A selection's size before any transfer adds its guess to the total;
    // a size of 0 is no selection.
    combiner.reset();
    estimates.clear();
    SelectionModel model;
    combiner.connectSource(nullptr, &model);
    emit model.calculateTimeEstimate(ToLocalVideo, 0);
    emit model.calculateTimeEstimate(ToLocalVideo, 600ull * 10485760);
    ASSERT_EQ(estimates.size(), 1);
    EXPECT_EQ(estimates.last(), (QVariantList{ToLocalVideo, 0u, 0u, 10u, 0u}));
}

TEST_F(Combiner, ATaskOutsideTheTransferMovesNothing)
{
    // A report of a task that was not registered for this transfer (its
    // source still connected from an earlier one) is no part of the value.
    for (const quint64 musicSize : {quint64{0}, 100 * kMB}) {
        SCOPED_TRACE(musicSize == 0 ? "mean" : "weighted");
        combiner.reset();
        freshSources();
        combiner.addTransferTask(ToDeviceMusic, musicSize, 1);
        QSignalSpy values(&combiner, &ProgressCombiner::progressValueChanged);
        emit source(ToDeviceVideo)->transferTotalCountChanged(ToDeviceVideo, 5, 100 * kMB);
        progress(ToDeviceVideo, 80);
        finish(ToDeviceImage);
        progress(ToDeviceMusic, 40);
        EXPECT_EQ(combiner.combinedProgress(), 40);
        ASSERT_FALSE(values.isEmpty());
        EXPECT_EQ(values.last().at(0).toInt(), 40);
    }
}

TEST_F(Combiner, ASizeAnnouncedAsUnknownFallsBackToTheMean)
{
    // A drop of photos announces its count with a byte total of 0 (only
    // playlists are measured there); the bar must still move.
    combiner.addTransferTask(ToDeviceImage, 100 * kMB, 3);
    combiner.addTransferTask(ToDeviceMusic, 100 * kMB, 1);
    QSignalSpy values(&combiner, &ProgressCombiner::progressValueChanged);
    emit source(ToDeviceImage)->transferTotalCountChanged(ToDeviceImage, 3, 0);
    progress(ToDeviceImage, 50);
    EXPECT_EQ(combiner.combinedProgress(), 25);
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.last().at(0).toInt(), 25);
}

TEST_F(Combiner, EstimatesGoOnForATaskStillRunningWhenAnotherEnds)
{
    combiner.addTransferTask(ToDeviceMusic, 100 * kMB, 1);
    combiner.addTransferTask(ToDeviceImage, 100 * kMB, 1);
    emit source(ToDeviceMusic)->transferStarted(ToDeviceMusic);
    emit source(ToDeviceImage)->transferStarted(ToDeviceImage);
    progress(ToDeviceMusic, 10);
    progress(ToDeviceImage, 10);
    finish(ToDeviceMusic);
    progress(ToDeviceImage, 20);
    QSignalSpy perSecond(&combiner, &ProgressCombiner::transferEstimationChanged);
    ASSERT_TRUE(perSecond.wait(3000));
    EXPECT_EQ(perSecond.last().at(0).toInt(), ToDeviceImage);
}

TEST(TimeEstimate, FormsOfTheEstimate)
{
    TimeEst::setClock(&fakeNow);
    struct Case {
        const char* what;
        int task;
        quint64 size;
        qint64 elapsedMs;
        quint32 percent;
        quint32 expected;  // current()
    };
    const Case cases[] = {
        {"below 3 s from the size", ToDeviceMusic, 1000, 0, 0, 3},
        {"size over the rate", ToLocalVideo, 100ull * 10485760, 0, 0, 100},
        {"backup and restore", PT_BackupRestore, 5, 0, 0, 120},
        {"an unknown task at 4 MiB/s", 9, 40ull * 4194304, 0, 0, 40},
        {"warming up keeps the size", ToDeviceImage, 50ull * 5242880, 2999, 50, 50},
        // Started, but its first percent not done yet: nothing to project.
        {"no progress yet keeps the size", ToDeviceVideo, 40ull * 6291456, 5000, 0, 40},
        {"20 s at 25 %", ToDeviceMusic, 1, 20000, 25, 61},
        {"done", ToDeviceMusic, 1, 20000, 100, 0},
        // 32-bit products wrap after about 72 minutes at 1 %.
        {"80 minutes at 1 %", ToDeviceMusic, 1, 80 * 60 * 1000, 1, 475201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeEst e;
        e.estimateFromSize(c.task, c.size);
        g_now = 500;
        e.start();
        g_now += c.elapsedMs;
        if (c.percent != 0)
            e.update(c.percent);
        EXPECT_EQ(e.current(c.percent), c.expected);
    }
    EXPECT_EQ(TimeEst::minutesOf(7500), 125u);
    EXPECT_EQ(TimeEst::secondsOf(7500), 0u);
    EXPECT_EQ(TimeEst::minutesOf(3700), 61u);
    EXPECT_EQ(TimeEst::secondsOf(3700), 40u);
    TimeEst::setClock(nullptr);
}

#include "ProgressCombinerTest.moc"
