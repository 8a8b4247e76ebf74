// The runner and the starter under threads: requests queued from several
// threads at once, receivers of the runner's signals that call back into
// it, a GUI adapter that goes while its request runs, and a quit that comes
// before the device thread has reached its event loop.
#include "EngineStarter.h"
#include "KxTestProgram.h"
#include "RunnerTestSupport.h"

#include <QPointer>
#include <QSignalSpy>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace Kx::App;

using namespace RunnerTest;

namespace {

class RunnerThreads : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }

    CountingHooks m_ok{Kx::KX_OK};
};

// Four threads queue to two operations at once; every request runs once,
// and each thread's requests to one operation run in the order it made them.
TEST_F(RunnerThreads, RequestsFromSeveralThreadsEachRunOnceInTheirOrder)
{
    EventLog log;
    KxOperationsRunner runner;
    runner.setSessionHooks(m_ok.hooks());
    auto* a = new TestOperation(log);
    auto* b = new TestOperation(log);
    runner.addOperation(a);
    runner.addOperation(b);
    runner.start();

    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                (i % 2 == 0 ? a : b)->request(QStringLiteral("%1.%2").arg(t).arg(i));
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Announcements made off the GUI thread reach the runner queued.
    ASSERT_TRUE(WaitWithEvents("every run", [&] { return log.lines().size() == kThreads * kEach; }));
    const QStringList runs = log.lines();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const QString line = QStringLiteral("run %1.%2").arg(t).arg(i);
            EXPECT_EQ(runs.count(line), 1) << qPrintable(line);
            const int at = static_cast<int>(runs.indexOf(line));
            if (i >= 2) { // the same operation's request before it ran first
                EXPECT_GT(at, static_cast<int>(runs.indexOf(QStringLiteral("run %1.%2").arg(t).arg(i - 2))));
            }
        }
    }
    runner.stop();
    ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
}

// Receivers of cancel() and of the sleep and wake signals that call back
// into the runner on the emitting thread: neither stop() nor the runner's
// loop blocks on its own lock.
TEST_F(RunnerThreads, ReceiversThatCallBackIntoTheRunnerDoNotBlockIt)
{
    EventLog log;
    KxOperationsRunner runner;
    runner.setSessionHooks(m_ok.hooks());
    auto* op = new TestOperation(log);
    runner.addOperation(op);
    std::atomic<int> cancels{0};
    std::atomic<int> sleeps{0};
    QObject::connect(
        &runner, &KxOperationsRunner::cancel, &runner,
        [&] {
            ++cancels;
            runner.onWakeUp(QUuid::createUuid());
            runner.addOperation(nullptr);
        },
        Qt::DirectConnection);
    QObject::connect(
        &runner, &KxOperationsRunner::operationToSleep, &runner,
        [&] {
            if (++sleeps == 1)
                runner.onWakeUp(op->id()); // nothing queued: consumed
        },
        Qt::DirectConnection);
    QObject::connect(
        &runner, &KxOperationsRunner::operationToWake, &runner, [&] { runner.onWakeUp(QUuid()); },
        Qt::DirectConnection);
    runner.start();
    ASSERT_TRUE(KxTest::WaitUntil("the runner asleep again", [&] { return sleeps >= 2; }));

    Gate gate;
    auto* pi = new ProgressInterface(ToLocalMusic);
    pi->addRef();
    op->request(QStringLiteral("running"), pi, &gate);
    ASSERT_TRUE(KxTest::WaitUntil("the run at its gate", [&] { return gate.waiting() == 1; }));
    runner.stop();
    EXPECT_EQ(cancels, 1);
    gate.open();
    ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
    EXPECT_EQ(log.count(QStringLiteral("run running")), 1);
    pi->release();
}

// The GUI adapter goes while its request runs on the runner: the run sees
// the cancel, still reports into the receiver, and the receiver goes with
// the request's reference.
TEST_F(RunnerThreads, AnAdapterGoneWhileItsRequestRunsCancelsItAndTheReceiverLivesToTheEnd)
{
    EventLog log;
    KxOperationsRunner runner;
    runner.setSessionHooks(m_ok.hooks());
    auto* op = new TestOperation(log);
    runner.addOperation(op);
    runner.start();

    auto* wrapper = new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceMusic));
    ProgressInterface* pi = wrapper->progressInterface();
    QSignalSpy gone(pi, &QObject::destroyed);
    Gate gate;
    op->request(QStringLiteral("orphaned"), pi, &gate);
    ASSERT_TRUE(KxTest::WaitUntil("the run at its gate", [&] { return gate.waiting() == 1; }));
    delete wrapper;
    EXPECT_TRUE(pi->isCanceled()) << "the running request is told to stop";
    EXPECT_EQ(gone.count(), 0);
    gate.open();
    ASSERT_TRUE(WaitWithEvents("the receiver gone with the run", [&] { return gone.count() == 1; }));
    EXPECT_EQ(log.count(QStringLiteral("run orphaned")), 1);
    QCoreApplication::processEvents(); // nothing left queued to the gone receiver
    runner.stop();
    ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
}

class StarterThreads : public RunnerThreads {
protected:
    void SetUp() override
    {
        RunnerThreads::SetUp();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the settings' secrets stay in the private file
        m_starter = EngineStarter::instance();
        for (KxOperationsRunner* runner :
             {m_starter->deviceRunner(), m_starter->localChangelogRunner(), m_starter->localContentRunner()})
            runner->setSessionHooks(m_ok.hooks());
    }
    void TearDown() override
    {
        EngineStarter::destroyInstance();
        QCoreApplication::processEvents();
    }

    KxTest::ScratchHome m_home;
    EngineStarter* m_starter = nullptr;
};

// quit() that comes while the device thread is still opening its session,
// before its event loop runs: the loop does not start, and the thread ends.
TEST_F(RunnerThreads, AQuitBeforeTheDeviceLoopRunsEndsTheDeviceThread)
{
    Gate opening;
    KxDeviceOperationsThread device;
    device.setSessionHooks({[&](QKxApi&) {
                                opening.pass();
                                return Kx::KX_OK;
                            },
                            nullptr});
    device.start();
    ASSERT_TRUE(KxTest::WaitUntil("the device session opening", [&] { return opening.waiting() == 1; }));
    device.quit();
    opening.open();
    EXPECT_TRUE(device.wait(QDeadlineTimer(KxTest::kEventDeadline.count())))
        << "the device thread ran its loop past the quit";
    EXPECT_FALSE(device.hasSession());
}

// A device thread that does not end (its session never opens): the stop
// gives up after its bound, logs it and lets it go; it ends and goes once
// its session call returns.
TEST_F(StarterThreads, ADeviceThreadThatDoesNotEndIsLoggedAndLetGo)
{
    Gate opening;
    m_starter->setDeviceThreadHooks({[&](QKxApi&) {
                                         opening.pass();
                                         return Kx::EKX_FAILED;
                                     },
                                     [](int) {}},
                                    {});
    m_starter->startEngine();
    QPointer<KxDeviceOperationsThread> device = m_starter->deviceConnectivityThread();
    ASSERT_TRUE(KxTest::WaitUntil("the device session opening", [&] { return opening.waiting() == 1; }));
    m_starter->setStopWaitMs(50);
    {
        MessageLog messages;
        m_starter->stopEngine();
        EXPECT_TRUE(messages.contains("did not end within 50 ms"));
    }
    EXPECT_EQ(m_starter->deviceConnectivityThread(), nullptr);
    ASSERT_FALSE(device.isNull());
    EXPECT_TRUE(device->isRunning()) << "no thread is terminated";
    for (KxOperationsRunner* runner :
         {m_starter->deviceRunner(), m_starter->localChangelogRunner(), m_starter->localContentRunner()})
        EXPECT_TRUE(runner->isFinished());
    opening.open();
    ASSERT_TRUE(WaitWithEvents("the let-go device thread gone", [&] { return device.isNull(); }));
}

// Start, stop, start again and the final stop: the second start makes a
// new device thread, the ended runners stay ended, and nothing leaks.
TEST_F(StarterThreads, StartStopStartEndsCleanly)
{
    m_starter->setDeviceThreadHooks(m_ok.hooks(), {});
    m_starter->startEngine();
    ASSERT_TRUE(KxTest::WaitUntil("every session", [&] { return m_ok.initializeCalls == 4; }));
    m_starter->stopEngine();
    EXPECT_EQ(m_starter->deviceConnectivityThread(), nullptr);

    m_starter->startEngine();
    KxDeviceOperationsThread* device = m_starter->deviceConnectivityThread();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(KxTest::WaitUntil("the new device session", [&] { return device->hasSession(); }));
    EXPECT_EQ(m_ok.initializeCalls, 5) << "ended runners are not started again";
    for (KxOperationsRunner* runner :
         {m_starter->deviceRunner(), m_starter->localChangelogRunner(), m_starter->localContentRunner()})
        EXPECT_TRUE(runner->isFinished());
    m_starter->stopEngine();
    EXPECT_EQ(m_starter->deviceConnectivityThread(), nullptr);
}

} // namespace
