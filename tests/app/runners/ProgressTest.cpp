// Progress reporting: the calculator's percentages, the GUI adapter's one
// signal per kind of result, its filtering of repeated values, and the
// lifetime of the receiver when its adapter goes mid-request.
#include "ProgressCalculator.h"
#include "RunnerTestSupport.h"

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <thread>

using namespace Kx::App;

using namespace RunnerTest;

namespace {

TransferItem Items(int count, QList<quint64> sizes)
{
    TransferItem items;
    for (int i = 0; i < count; ++i)
        items.m_lstItemIDs << QUuid::createUuid();
    items.m_lstItemSizes = sizes;
    return items;
}

// Steps: 'T' an item transferred, 'E' an item found existing, a number an
// item under way at that percentage. Each step's combined progress.
struct CalculatorCase {
    const char* what;
    int ids;
    QList<quint64> sizes;
    const char* steps;
    QList<int> progress;
    quint32 transferredAtEnd;
};

TEST(ProgressCalculator, CombinesItemCountsAndSizes)
{
    const CalculatorCase cases[] = {
        {"sizes known: the third item weighs 100 of 1000", 4, {100, 100, 100, 700}, "TT50", {10, 20, 25}, 2},
        {"sizes known: the big item half done", 4, {100, 100, 100, 700}, "TTT50T", {10, 20, 30, 65, 100}, 4},
        {"no sizes: each item a third", 3, {}, "TT", {33, 66}, 2},
        {"no sizes: one done, the next half", 3, {}, "T50", {33, 49}, 1},
        {"an existing item counts as done", 3, {}, "ET", {33, 66}, 2},
        {"counting past the last sized item changes nothing", 2, {50, 50}, "TTT100", {50, 100, 100, 100}, 2},
        {"no items: nothing moves", 0, {}, "T50E", {0, 0, 0}, 0},
        {"every size zero: each item weighs the same", 2, {0, 0}, "T50T", {50, 75, 100}, 2},
        {"sizes beyond 32 bits", 2, {1ull << 40, 3ull << 40}, "50T50", {12, 25, 62}, 1},
    };
    for (const CalculatorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressCalculator calculator;
        calculator.setAmountOfItems(Items(c.ids, c.sizes));
        EXPECT_EQ(calculator.itemCount(), static_cast<quint32>(c.sizes.isEmpty() ? c.ids : c.sizes.size()));
        QList<int> got;
        quint32 transferred = 12345;
        for (const char* s = c.steps; *s;) {
            if (*s == 'T' || *s == 'E') {
                got << (*s == 'T' ? calculator.setTransferredItem(&transferred) : calculator.setExistingItem(&transferred));
                ++s;
            } else {
                char* end = nullptr;
                got << calculator.setProgress(static_cast<quint32>(std::strtoul(s, &end, 10)), &transferred, "item");
                s = end;
            }
        }
        EXPECT_EQ(got, c.progress);
        EXPECT_EQ(calculator.transferredCount(), c.transferredAtEnd);
        if (c.ids == 0)
            EXPECT_EQ(transferred, 12345u) << "nothing is written without items";
        else
            EXPECT_EQ(transferred, c.transferredAtEnd);
    }
}

TEST(ProgressCalculator, ANewCountStartsAgainButKeepsTheItems)
{
    ProgressCalculator calculator;
    calculator.setAmountOfItems(Items(2, {300, 100}));
    quint32 done = 0;
    EXPECT_EQ(calculator.setTransferredItem(&done), 75);
    calculator.setItemCount(2);
    EXPECT_EQ(calculator.transferredCount(), 0u);
    // The sizes stay; the total does not, so the count rule applies.
    EXPECT_EQ(calculator.setTransferredItem(&done), 50);
}

class Adapter : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

// One result of each type in the receiver, then opFinished: the signal
// that type stands for, carrying the result's values, and nothing else.
TEST_F(Adapter, EachResultTypeBecomesItsSignal)
{
    const QUuid a = QUuid::createUuid();
    TransferItem items = Items(2, {5, 6});
    struct Case {
        const char* what;
        std::function<AbstractOperationResult*()> make;
        const char* signal; // null: no signal but failed
        bool failedToo;
    };
    const Case cases[] = {
        {"1 phone changes",
         [&] {
             auto* r = new DeviceChangelogResult();
             r->items = items;
             r->anchor = 77;
             return r;
         },
         SIGNAL(finished(quint64, TransferItem)), false},
        {"2 sizes", [] { return new DeviceSizeListenerResult(); }, nullptr, true},
        {"3 applications",
         [&] {
             auto* r = new LocalEnumerateAppsResult();
             r->lstAppIDs << a;
             return r;
         },
         SIGNAL(finished(UidList)), false},
        {"4 refresh", [] { return new LocalRefreshContentResult(); }, nullptr, false},
        {"5 PC changes", [] { return new LocalChangelogResult(5); }, SIGNAL(localChangelogFinished(QUuid, quint64, QMap<QUuid, QString>, QMap<QUuid, TransferItem>, QMap<QUuid, TransferItem>, QSet<QUuid>, QString)), false},
        {"6 artist changes", [] { return new LocalChangelogResult(6); }, SIGNAL(artistAlbumChangelogFinished(TransferItem)), false},
        {"7 update", [] { return new LocalChangelogResult(7); }, SIGNAL(localUpdateChangelogFinished(QMap<QUuid, TransferItem>, QSet<QUuid>)), false},
        {"8 artists", [] { return new LocalContentEnumArtistResult(); }, SIGNAL(enumArtistAlbumFinished(QMap<QUuid, ContentArtistItemList>, bool)), false},
        {"9 playlists", [] { return new LocalContentEnumResult(9); }, SIGNAL(contentEnumFinished(QMap<QUuid, ContentItemList>)), false},
        {"11 videos", [] { return new LocalContentEnumResult(11); }, SIGNAL(contentEnumFinished(QMap<QUuid, ContentItemList>)), false},
        {"12 backup", [] { return new DeviceBackupRestoreResult(); }, nullptr, true},
        {"13 transfer done",
         [&] {
             auto* r = new LocalTransferResult();
             r->progressTask = ToDeviceVideo;
             r->transferredCount = 1;
             r->transferredIds << a;
             return r;
         },
         SIGNAL(transferFinishedDataModel(ProgressTask, quint32, quint64, UidList)), false},
        {"13 transfer failed",
         [] {
             auto* r = new LocalTransferResult();
             r->status = Kx::EKX_CONNECTION_LOST;
             return r;
         },
         SIGNAL(transferFailedDataModel(ProgressTask, TelumaError, QSet<Kx::KxResult>, UidList)), false},
        {"14 drop", [] { return new LocalDropTransferResult(); }, nullptr, false},
        {"no result", [] { return nullptr; }, nullptr, true},
    };
    const char* everySignal[] = {
        SIGNAL(finished(quint64, TransferItem)), SIGNAL(finished(UidList)),
        SIGNAL(localChangelogFinished(QUuid, quint64, QMap<QUuid, QString>, QMap<QUuid, TransferItem>, QMap<QUuid, TransferItem>, QSet<QUuid>, QString)),
        SIGNAL(artistAlbumChangelogFinished(TransferItem)),
        SIGNAL(localUpdateChangelogFinished(QMap<QUuid, TransferItem>, QSet<QUuid>)),
        SIGNAL(enumArtistAlbumFinished(QMap<QUuid, ContentArtistItemList>, bool)),
        SIGNAL(contentEnumFinished(QMap<QUuid, ContentItemList>)),
        SIGNAL(transferFinishedDataModel(ProgressTask, quint32, quint64, UidList)),
        SIGNAL(transferFailedDataModel(ProgressTask, TelumaError, QSet<Kx::KxResult>, UidList)),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressInterfaceWrapper wrapper(new ProgressInterface(ToLocalMusic));
        ProgressInterface* pi = wrapper.progressInterface();
        pi->setResult(c.make());
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* s : everySignal)
            spies.push_back(std::make_unique<QSignalSpy>(&wrapper, s));
        QSignalSpy failed(&wrapper, &EnumProgressInterface::failed);
        wrapper.opFinished();
        for (size_t i = 0; i < spies.size(); ++i) {
            const bool wanted = c.signal && QByteArray(everySignal[i]) == QByteArray(c.signal);
            EXPECT_EQ(spies[i]->count(), wanted ? 1 : 0) << everySignal[i];
        }
        ASSERT_EQ(failed.count(), c.failedToo ? 1 : 0);
        if (c.failedToo) {
            EXPECT_EQ(failed.first().at(0).value<ProgressTask>(), ToLocalMusic);
            EXPECT_EQ(static_cast<quint32>(failed.first().at(1).toInt()), 0x80100001u);
        }
        pi->release();
    }
}

// Two runs of one receiver end on a worker thread before the GUI thread
// reads either: each run's end reaches the GUI with its own result, in the
// order they ended (a folder's change enumeration followed at once by the
// update of its change log must not report the update twice).
TEST_F(Adapter, RunsEndingBeforeTheGuiReadsThemEachReportTheirOwnResult)
{
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceMusic));
    ProgressInterface* pi = wrapper.progressInterface();
    QSignalSpy changes(&wrapper, &EnumProgressInterface::localChangelogFinished);
    QSignalSpy updates(&wrapper, &EnumProgressInterface::localUpdateChangelogFinished);
    QSignalSpy failed(&wrapper, &EnumProgressInterface::failed);
    std::thread worker([pi] {
        auto* first = new LocalChangelogResult(5);
        first->nnLastAnchor = 11;
        pi->finishWith(first);
        pi->finishWith(new LocalChangelogResult(7));
        pi->finishWith(nullptr); // a request failed before it ran
    });
    worker.join();
    EXPECT_EQ(changes.count() + updates.count() + failed.count(), 0) << "nothing before the GUI's event loop runs";
    QCoreApplication::processEvents();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().at(1).toULongLong(), 11u);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(failed.count(), 1);
    pi->release();
}

TEST_F(Adapter, SignalsCarryTheResultsValues)
{
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceMusic));
    ProgressInterface* pi = wrapper.progressInterface();
    auto* changes = new DeviceChangelogResult();
    changes->items = Items(1, {42});
    changes->anchor = 1700000000;
    pi->setResult(changes);
    QSignalSpy finished(&wrapper, SIGNAL(finished(quint64, TransferItem)));
    wrapper.opFinished();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toULongLong(), 1700000000u);
    EXPECT_EQ(finished.first().at(1).value<TransferItem>().m_lstItemSizes, QList<quint64>{42});

    auto* transfer = new LocalTransferResult();
    transfer->status = Kx::EKX_FAILED;
    transfer->progressTask = ToLocalImage;
    transfer->resultCodes << Kx::EKX_FAILED << Kx::EKX_ALREADY_EXIST;
    transfer->transferredIds << QUuid::createUuid();
    transfer->error.title = QStringLiteral("t");
    pi->setResult(transfer);
    QSignalSpy failed(&wrapper, &EnumProgressInterface::transferFailedDataModel);
    wrapper.opFinished();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).value<ProgressTask>(), ToLocalImage);
    EXPECT_EQ(failed.first().at(1).value<TelumaError>().title, QStringLiteral("t"));
    EXPECT_EQ(failed.first().at(2).value<QSet<Kx::KxResult>>().size(), 2);
    EXPECT_EQ(failed.first().at(3).value<UidList>(), transfer->transferredIds);
    pi->release();
}

// Progress values go on only when they change.
TEST_F(Adapter, RepeatedProgressValuesAreNotPassedOn)
{
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceImage));
    QSignalSpy value(&wrapper, &EnumProgressInterface::progressValueChanged);
    QSignalSpy maximum(&wrapper, &EnumProgressInterface::progressMaxChanged);
    QSignalSpy transfer(&wrapper, &EnumProgressInterface::transferProgressValueChanged);
    ProgressInterface* pi = wrapper.progressInterface();
    for (auto [v, m] : {std::pair{10u, 100u}, {10u, 100u}, {20u, 100u}, {20u, 300u}})
        emit pi->operationProgress(v, m);
    EXPECT_EQ(value.count(), 2);
    ASSERT_EQ(maximum.count(), 1);
    EXPECT_EQ(maximum.first().at(0).toInt(), 300);
    for (auto [a, b] : {std::pair{20u, 0u}, {20u, 1u}, {20u, 1u}, {21u, 1u}})
        emit pi->transferProgressValueChanged(a, b);
    ASSERT_EQ(transfer.count(), 2);
    EXPECT_EQ(transfer.at(0).at(0).value<ProgressTask>(), ToDeviceImage);
    EXPECT_EQ(transfer.at(1).at(1).toUInt(), 21u);
    pi->release();
}

// The GUI adapter goes while a request holds the receiver: the receiver's
// cancel flag is raised and it lives until the request lets it go.
TEST_F(Adapter, DestroyingTheAdapterMidRequestCancelsAndTheReceiverLivesOn)
{
    auto* wrapper = new ProgressInterfaceWrapper(new ProgressInterface(ToLocalVideo));
    ProgressInterface* pi = wrapper->progressInterface();
    QSignalSpy gone(pi, &QObject::destroyed);
    EXPECT_FALSE(pi->isCanceled());
    delete wrapper;
    EXPECT_TRUE(pi->isCanceled());
    EXPECT_EQ(gone.count(), 0);
    pi->setResult(new LocalRefreshContentResult()); // the request still reports
    pi->release();
    EXPECT_EQ(gone.count(), 1);
}

// The request's reference is the last and goes on the runner's thread while
// a call the runner queued to the receiver still waits in the GUI thread: the
// receiver stays until that call has been delivered, and goes on its own
// thread, never from under a delivery.
TEST_F(Adapter, AReceiverLetGoOnAnotherThreadGoesOnItsOwnAfterWhatWasQueuedToIt)
{
    auto* pi = new ProgressInterface(ToDeviceMusic);
    QThread* goneOn = nullptr;
    QObject::connect(pi, &QObject::destroyed, [&goneOn] { goneOn = QThread::currentThread(); });
    int delivered = 0;
    QObject probe;
    QObject::connect(pi, &ProgressInterface::operationStarted, &probe, [&delivered] { ++delivered; });
    std::thread([pi] {
        QMetaObject::invokeMethod(pi, [pi] { emit pi->operationStarted(); }, Qt::QueuedConnection);
        pi->release();
    }).join();
    EXPECT_EQ(goneOn, nullptr) << "the receiver went on the runner's thread";
    ASSERT_TRUE(WaitWithEvents("the receiver gone", [&] { return goneOn != nullptr; }));
    EXPECT_EQ(goneOn, QThread::currentThread());
    EXPECT_EQ(delivered, 1) << "the call queued before the last release was dropped";
}

// A run's end on its way to the adapter when the adapter goes, and a run
// ending after it went: neither reaches anything, and each run's copy of its
// result is freed with the end that carried it (the address sanitizer's leak
// check and use-after-free check see to that).
TEST_F(Adapter, RunsEndingAroundTheAdaptersEndReachNothingAndFreeTheirResults)
{
    auto* wrapper = new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceMusic));
    ProgressInterface* pi = wrapper->progressInterface(); // the request's reference
    QSignalSpy gone(pi, &QObject::destroyed);
    std::thread([pi] { pi->finishWith(new LocalChangelogResult(5)); }).join();
    delete wrapper; // its end is still queued
    QCoreApplication::processEvents();
    std::thread([pi] { pi->finishWith(new LocalChangelogResult(7)); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(gone.count(), 0);
    pi->release();
    EXPECT_EQ(gone.count(), 1);
}

TEST_F(Adapter, CancelAndResetReachTheReceiver)
{
    ProgressInterfaceWrapper wrapper(new ProgressInterface(PT_BackupRestore));
    ProgressInterface* pi = wrapper.progressInterface();
    QSignalSpy requested(&wrapper, &EnumProgressInterface::requestCancel);
    wrapper.cancelOperation();
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(wrapper.isCanceled());
    EXPECT_TRUE(pi->isCanceled());
    wrapper.resetCancelFlag();
    EXPECT_FALSE(wrapper.isCanceled());
    EXPECT_FALSE(pi->isCanceled());
    pi->release();

    ProgressInterfaceWrapper empty(nullptr);
    EXPECT_EQ(empty.progressInterface(), nullptr);
    QSignalSpy failed(&empty, &EnumProgressInterface::failed);
    empty.opFinished();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).toInt(), -1) << "a wrapper without a receiver has no task";
}

} // namespace
