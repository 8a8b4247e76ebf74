// The engine starter: its threads start once, stop, and stop again after a
// stop for an update; a runner without a session leaves the others
// working; a thread that does not end is logged and let go, never killed.
#include "EngineStarter.h"
#include "KxTestProgram.h"
#include "OperationLogging.h"
#include "RunnerTestSupport.h"

#include <QPointer>
#include <QSignalSpy>

#include <cstdlib>

using namespace Kx::App;

using namespace RunnerTest;

namespace {

// Q_OBJECT in a .cpp file needs the StarterTest.moc include at the end of this file. The counters
// are atomic, so the slots may run on any thread while the test reads them.
class Activity : public QObject {
    Q_OBJECT
public:
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
public slots:
    void onOperationStarted() { ++started; }
    void onOperationStopped() { ++stopped; }
};

// The three runners and the device thread share m_ok, so its count covers every session opened,
// unless a test sets other hooks. A test calls addOperations() itself if it needs requests to run.
class Starter : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the settings' secrets stay in the private file
        m_starter = EngineStarter::instance();
        ASSERT_EQ(m_starter, EngineStarter::instance());
        for (KxOperationsRunner* runner : runners())
            runner->setSessionHooks(m_ok.hooks());
        m_starter->setDeviceThreadHooks(m_ok.hooks(), {});
    }
    void TearDown() override
    {
        // The hooks point to m_ok and the operations refer to m_log, so the starter goes here,
        // before the fixture's members are destroyed.
        EngineStarter::destroyInstance();
        QCoreApplication::processEvents();
    }
    QList<KxOperationsRunner*> runners() const
    {
        // Read afresh on each call, because deviceRunner() is null once that runner has been let
        // go.
        return {m_starter->deviceRunner(), m_starter->localChangelogRunner(), m_starter->localContentRunner()};
    }
    // One test operation on each runner, each request answered through its
    // own wrapper.
    void addOperations()
    {
        // m_ops keeps the order of runners(): 0 is the device runner, 1 the changelog runner, 2
        // the content runner.
        for (KxOperationsRunner* runner : runners()) {
            auto* op = new TestOperation(m_log);
            m_ops << op;
            runner->addOperation(op);
        }
    }

    KxTest::ScratchHome m_home;
    CountingHooks m_ok{Kx::KX_OK};
    EventLog m_log;
    EngineStarter* m_starter = nullptr;
    // QPointer, because the runners own the operations and delete them; a null entry shows that
    // this has happened.
    QList<QPointer<TestOperation>> m_ops;
};

TEST_F(Starter, StartsOnceStopsAndStopsAgainAfterAStopForUpdate)
{
    EXPECT_EQ(m_starter->deviceConnectivityThread(), nullptr);
    const QStringList names{"DeviceOpRunner", "LocalOpRunnerChangelog", "LocalOpRunnerEnumContent"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runners()[i]->objectName(), names[i]);
    addOperations();
    Activity activity;
    m_starter->connectRunnerActivity(&activity);

    m_starter->startEngine();
    KxDeviceOperationsThread* device = m_starter->deviceConnectivityThread();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->objectName(), QStringLiteral("KxDeviceConnectivityThread"));
    // Four is three runners plus the device thread. The hook counts before it returns its answer,
    // so hasSession() is awaited as well.
    ASSERT_TRUE(KxTest::WaitUntil("every session", [&] { return m_ok.initializeCalls == 4 && device->hasSession(); }));
    m_starter->startEngine();
    EXPECT_EQ(m_starter->deviceConnectivityThread(), device) << "a second start makes nothing";
    EXPECT_EQ(m_ok.initializeCalls, 4);
    for (KxOperationsRunner* runner : runners())
        EXPECT_EQ(runner->priority(), QThread::LowPriority);

    // The stops of the three runners going idle are let in before the request is made, so that the
    // fourth awaited below covers its run.
    ASSERT_TRUE(WaitWithEvents("every runner idle", [&] { return activity.stopped >= 3; }));
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceMusic));
    // One progressMaxChanged from the wrapper is taken as the sign that the request's result has
    // arrived.
    QSignalSpy finished(&wrapper, &EnumProgressInterface::progressMaxChanged);
    m_ops[1]->request(QStringLiteral("change log"), wrapper.progressInterface());
    ASSERT_TRUE(WaitWithEvents("the request's end", [&] { return finished.count() == 1; }));
    ASSERT_TRUE(WaitWithEvents("the runners' activity", [&] { return activity.stopped >= 4; }));
    EXPECT_GE(activity.started, 1);

    // Ends the threads but keeps the thread objects, which is why device can still be read below.
    m_starter->stopForUpdate();
    for (KxOperationsRunner* runner : runners())
        EXPECT_TRUE(runner->isFinished());
    EXPECT_TRUE(device->isFinished());
    EXPECT_EQ(m_starter->deviceConnectivityThread(), device) << "a stop for update deletes no thread";
    for (const auto& op : m_ops)
        EXPECT_TRUE(op.isNull()) << "each runner deletes its operations as it ends";

    // Here the starter also gives up the device thread, so device is not used past this call.
    m_starter->stopEngine();
    EXPECT_EQ(m_starter->deviceConnectivityThread(), nullptr);
}

// The content runner cannot open its session: its requests are answered as
// failed while the other runners run theirs, and all of them stop.
TEST_F(Starter, ARunnerWithoutASessionLeavesTheOthersWorking)
{
    // These hooks replace the ones from SetUp for this runner only. They point to a local object,
    // so the engine is stopped before the test returns.
    CountingHooks failing(Kx::EKX_INIT_FAILED);
    m_starter->localContentRunner()->setSessionHooks(failing.hooks());
    addOperations();
    m_starter->startEngine();

    // Each request has its own wrapper and spies, so the answers can be told apart. The spies are
    // declared after the wrappers and so are destroyed before them.
    std::vector<std::unique_ptr<ProgressInterfaceWrapper>> wrappers;
    std::vector<std::unique_ptr<QSignalSpy>> failed, done;
    for (int i = 0; i < 3; ++i) {
        wrappers.push_back(std::make_unique<ProgressInterfaceWrapper>(new ProgressInterface(ToLocalMusic)));
        failed.push_back(std::make_unique<QSignalSpy>(wrappers.back().get(), &EnumProgressInterface::failed));
        done.push_back(std::make_unique<QSignalSpy>(wrappers.back().get(), &EnumProgressInterface::progressMaxChanged));
        m_ops[i]->request(QString::number(i), wrappers.back()->progressInterface());
    }
    ASSERT_TRUE(WaitWithEvents("every answer", [&] {
        return done[0]->count() == 1 && done[1]->count() == 1 && failed[2]->count() >= 1;
    }));
    // The pause hook only counts, so repeated attempts cost the test no waiting time.
    EXPECT_EQ(failing.initializeCalls, 10) << "the start's attempts and the request's";
    EXPECT_EQ(failed[0]->count(), 0);
    EXPECT_EQ(failed[1]->count(), 0);
    // The second argument of failed() carries the status: EKX_FAILED, not the EKX_INIT_FAILED that
    // the hook returned.
    EXPECT_EQ(failed[2]->first().at(1).toInt(), static_cast<int>(Kx::EKX_FAILED));
    QStringList runs = m_log.lines(); // two runners: in either order
    runs.sort();
    // There is no "run 2", as the work of the third request was never carried out.
    EXPECT_EQ(runs, (QStringList{"run 0", "run 1"}));

    m_starter->stopEngine();
    for (KxOperationsRunner* runner : runners())
        EXPECT_TRUE(runner->isFinished());
}

// A request that will not end holds its runner: the stop gives up after
// its bound, logs the thread, and leaves it running; once the request ends
// the thread ends and is deleted by itself.
TEST_F(Starter, AThreadThatDoesNotEndIsLoggedAndLetGo)
{
    addOperations();
    m_starter->startEngine();
    Gate gate;
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceVideo));
    m_ops[0]->request(QStringLiteral("stuck"), wrapper.progressInterface(), &gate);
    // The gate counts a run as it arrives, so one waiting means the request is already running,
    // not just queued.
    ASSERT_TRUE(KxTest::WaitUntil("the stuck request", [&] { return gate.waiting() == 1; }));

    // Taken before the stop, after which the starter no longer hands this runner out.
    QPointer<KxOperationsRunner> stuck = m_starter->deviceRunner();
    m_starter->setStopWaitMs(50);
    {
        // The log is opened just around the stop, so the message found comes from that time.
        MessageLog messages;
        m_starter->stopEngine();
        EXPECT_TRUE(messages.contains("did not end within 50 ms"));
    }
    EXPECT_EQ(m_starter->deviceRunner(), nullptr);
    ASSERT_FALSE(stuck.isNull());
    EXPECT_TRUE(stuck->isRunning()) << "no thread is terminated";
    // One stuck runner does not keep the others from being stopped.
    EXPECT_TRUE(m_starter->localChangelogRunner()->isFinished());

    gate.open();
    // The held run still uses the local gate and m_log, so the test waits until the runner is
    // gone. The wait also delivers deferred deletes.
    ASSERT_TRUE(WaitWithEvents("the let-go runner gone", [&] { return stuck.isNull(); }));
}

TEST(OperationLogging, FramesARunWithTheCodeInLowerCaseHex)
{
    struct Case {
        quint32 code;
        const char* started;
    };
    // Codes are printed without padding, so 2 gives 0x2, and zero still gets its digit.
    const Case cases[] = {
        {0xAAAA, "OPERATION_LOGGING: Op. OP ID: 0xaaaa started"},
        {0xD00D, "OPERATION_LOGGING: Op. OP ID: 0xd00d started"},
        {2, "OPERATION_LOGGING: Op. OP ID: 0x2 started"},
        {0, "OPERATION_LOGGING: Op. OP ID: 0x0 started"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OperationLogging::startedText("Op", c.code), QString::fromLatin1(c.started));
    EXPECT_EQ(OperationLogging::endedText("Op", 0xABBA), QStringLiteral("OPERATION_LOGGING: Op. OP ID: 0xabba ended"));
    EXPECT_EQ(PerfLogging::elapsedText("getDevice", 12), QStringLiteral("PERF_LOGGING: getDevice. Elapsed: 12ms"));
}

} // namespace

#include "StarterTest.moc"
