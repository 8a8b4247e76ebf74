// The runner: requests announced while it is busy run back to back in
// announcement order, ids that name nothing runnable are consumed, stop
// ends the thread and its operations, and a runner without a session
// answers every request as failed.
#include "KxTestProgram.h"
#include "QKxApi.h"
#include "RunnerTestSupport.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace Kx::App;

using namespace RunnerTest;

namespace {

class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        m_runner.setSessionHooks(m_hooks.hooks());
        connect(Qt::DirectConnection);
    }
    void TearDown() override
    {
        m_runner.stop();
        EXPECT_TRUE(m_runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
        QCoreApplication::processEvents();
    }
    void connect(Qt::ConnectionType type)
    {
        QObject::connect(&m_runner, &KxOperationsRunner::operationToSleep, &m_runner,
                         [this] { m_log.add(QStringLiteral("sleep")); }, type);
        QObject::connect(&m_runner, &KxOperationsRunner::operationToWake, &m_runner,
                         [this] { m_log.add(QStringLiteral("wake")); }, type);
    }
    // Starts the runner and waits until it first sleeps.
    ::testing::AssertionResult startIdle()
    {
        m_runner.start();
        return KxTest::WaitUntil("the runner's first sleep", [&] { return m_log.count(QStringLiteral("sleep")) == 1; });
    }
    TestOperation* addOperation()
    {
        auto* op = new TestOperation(m_log);
        m_runner.addOperation(op);
        return op;
    }

    EventLog m_log;
    CountingHooks m_hooks{Kx::KX_OK};
    KxOperationsRunner m_runner;
};

TEST_F(Runner, RequestsQueuedWhileBusyRunBackToBackInAnnouncementOrder)
{
    TestOperation* a = addOperation();
    TestOperation* b = addOperation();
    ASSERT_TRUE(startIdle());
    Gate gate;
    a->request(QStringLiteral("a1"), nullptr, &gate);
    ASSERT_TRUE(KxTest::WaitUntil("the first run at its gate", [&] { return gate.waiting() == 1; }));
    // Three requests to one operation and two interleaved with another's.
    a->request(QStringLiteral("a2"));
    b->request(QStringLiteral("b1"));
    a->request(QStringLiteral("a3"));
    b->request(QStringLiteral("b2"));
    a->request(QStringLiteral("a4"));
    gate.open();
    ASSERT_TRUE(KxTest::WaitUntil("every run and the sleep after them", [&] { return m_log.count("sleep") == 2; }));
    EXPECT_EQ(m_log.lines(), (QStringList{"sleep", "wake", "run a1", "run a2", "run b1", "run a3", "run b2", "run a4",
                                          "sleep"}));
}

// Each announcement that leads to no run is consumed; the runner wakes,
// finds nothing and sleeps again, and a request announced behind such an
// id still runs.
TEST_F(Runner, AnnouncementsThatNameNothingRunnableAreConsumed)
{
    TestOperation* op = addOperation();
    ASSERT_TRUE(startIdle());
    struct Case {
        const char* what;
        std::function<void()> announce;
    };
    const Case cases[] = {
        {"a null id", [&] { m_runner.onWakeUp(QUuid()); }},
        {"an id of no operation of this runner", [&] { m_runner.onWakeUp(QUuid::createUuid()); }},
        {"an operation with nothing queued", [&] { op->announceOnly(); }},
    };
    int sleeps = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.announce();
        ++sleeps;
        ASSERT_TRUE(KxTest::WaitUntil("the runner back asleep", [&] { return m_log.count("sleep") == sleeps; }));
        EXPECT_EQ(m_log.count("wake"), sleeps - 1);
    }
    EXPECT_FALSE(m_log.lines().join(',').contains("run"));

    // A stale id ahead of a real request in the wake list.
    Gate gate;
    op->request(QStringLiteral("held"), nullptr, &gate);
    ASSERT_TRUE(KxTest::WaitUntil("the run at its gate", [&] { return gate.waiting() == 1; }));
    op->announceOnly();
    op->request(QStringLiteral("behind"));
    gate.open();
    ASSERT_TRUE(KxTest::WaitUntil("the request behind the stale id", [&] { return m_log.count("run behind") == 1; }));
}

TEST_F(Runner, ANullOperationIsNotAdded)
{
    ASSERT_TRUE(startIdle());
    m_runner.addOperation(nullptr);
    m_runner.onWakeUp(QUuid());
    ASSERT_TRUE(KxTest::WaitUntil("one wake-up", [&] { return m_log.count("sleep") == 2; }));
    // Only the null id's wake-up: adding nothing woke nobody.
    EXPECT_EQ(m_log.count("wake"), 1);
}

// stop() on an idle runner and before the thread ever ran: the thread ends
// at its first look, terminates nothing it did not open, and deletes its
// operations, releasing the receivers of requests that never ran.
TEST_F(Runner, StopEndsTheThreadAndDeletesItsOperations)
{
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "idle" : "never started");
        EventLog log;
        KxOperationsRunner runner;
        // The session opening waits at a gate, so that stop() and the late
        // request both land before the thread first looks at its flags;
        // otherwise the thread may already have deleted the operation.
        Gate opening;
        KxOperationsRunner::SessionHooks hooks = m_hooks.hooks();
        hooks.initialize = [&opening](QKxApi&) {
            opening.pass();
            return Kx::KX_OK;
        };
        runner.setSessionHooks(hooks);
        auto* op = new TestOperation(log);
        QPointer<TestOperation> watched(op);
        runner.addOperation(op);
        auto* pi = new ProgressInterface(ToDeviceMusic);
        QSignalSpy gone(pi, &QObject::destroyed);
        MessageLog messages;
        if (started) {
            runner.start();
            ASSERT_TRUE(KxTest::WaitUntil("the session opening", [&] { return opening.waiting() == 1; }));
            runner.stop();
            op->request(QStringLiteral("late"), pi);
            opening.open();
        } else {
            op->request(QStringLiteral("early"), pi);
            runner.stop();
            opening.open();
            runner.start();
        }
        ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
        EXPECT_TRUE(watched.isNull());
        // The runner's thread lets the receiver go; it goes on its own (this) thread.
        EXPECT_TRUE(WaitWithEvents("the receiver of a request never run released", [&] { return gone.count() == 1; }));
        EXPECT_TRUE(messages.contains("Stopped!"));
        EXPECT_EQ(log.lines().join(',').count("run"), 0);
    }
}

// A running request sees stop() as a raised cancel flag on its receiver.
TEST_F(Runner, StopCancelsTheRunningRequest)
{
    TestOperation* op = addOperation();
    ASSERT_TRUE(startIdle());
    auto* pi = new ProgressInterface(ToLocalImage);
    pi->addRef();
    Gate gate;
    op->request(QStringLiteral("running"), pi, &gate);
    ASSERT_TRUE(KxTest::WaitUntil("the run at its gate", [&] { return gate.waiting() == 1; }));
    m_runner.stop();
    // The cancel crosses to the receiver's thread (this one).
    ASSERT_TRUE(WaitWithEvents("the cancel flag", [&] { return pi->isCanceled(); }));
    gate.open();
    ASSERT_TRUE(m_runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
    EXPECT_FALSE(pi->isCanceled()) << "a finished run clears its receiver's cancel flag";
    pi->release();
}

TEST_F(Runner, InitialisationTriesFiveTimesFourHundredMillisecondsApart)
{
    CountingHooks failing(Kx::EKX_NOT_FOUND);
    KxOperationsRunner runner;
    runner.setSessionHooks(failing.hooks());
    QKxApi api;
    EXPECT_EQ(runner.initKx(&api), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(failing.initializeCalls, 5);
    EXPECT_EQ(failing.pauses, 5);
    EXPECT_EQ(failing.pausedMs, 5 * 400);
    EXPECT_EQ(runner.initKx(nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(failing.initializeCalls, 5);

    CountingHooks third(Kx::EKX_NOT_FOUND);
    auto hooks = third.hooks();
    hooks.initialize = [&](QKxApi&) { return ++third.initializeCalls == 3 ? Kx::KX_OK : Kx::EKX_NOT_FOUND; };
    runner.setSessionHooks(hooks);
    EXPECT_EQ(runner.initKx(&api), Kx::KX_OK);
    EXPECT_EQ(third.initializeCalls, 3);
    EXPECT_EQ(third.pauses, 2);
}

// With no engine installed the real client library cannot open a session:
// the runner stays up and answers every request as failed, so the GUI is
// not left waiting for a result that never comes. Each request tries to
// open the session again (five paced attempts), never more.
TEST_F(Runner, ARunnerWithoutASessionAnswersEveryRequestAsFailed)
{
    KxTest::ScratchHome home; // no install: the library cannot be found
    CountingHooks pauses(Kx::KX_OK);
    KxOperationsRunner runner;
    runner.setSessionHooks({nullptr, pauses.hooks().sleep});
    auto* op = new TestOperation(m_log);
    runner.addOperation(op);
    auto* early = new ProgressInterfaceWrapper(new ProgressInterface(ToLocalMusic));
    op->request(QStringLiteral("before start"), early->progressInterface());
    QSignalSpy earlyFailed(early, &EnumProgressInterface::failed);
    runner.start();
    ASSERT_TRUE(WaitWithEvents("the first answer", [&] { return earlyFailed.count() >= 1; }));
    EXPECT_EQ(pauses.pauses, 10) << "the start's attempts and the request's";

    auto* late = new ProgressInterfaceWrapper(new ProgressInterface(ToLocalVideo));
    QSignalSpy lateFailed(late, &EnumProgressInterface::failed);
    ProgressInterface* latePi = late->progressInterface(); // the request's reference
    QSignalSpy lateEnded(latePi, &ProgressInterface::finished);
    op->request(QStringLiteral("after the failure"), latePi);
    // The end comes last of the answer's signals: all of them have arrived.
    ASSERT_TRUE(WaitWithEvents("the second answer", [&] { return lateEnded.count() >= 1; }));
    EXPECT_EQ(pauses.pauses, 15);
    EXPECT_EQ(earlyFailed.first().at(1).toInt(), static_cast<int>(Kx::EKX_FAILED));
    EXPECT_EQ(lateFailed.count(), 1) << "the view hears of the failure once, with its code";
    EXPECT_EQ(lateFailed.first().at(0).value<ProgressTask>(), ToLocalVideo);
    EXPECT_EQ(lateFailed.first().at(1).toInt(), static_cast<int>(Kx::EKX_FAILED));
    EXPECT_EQ(m_log.lines().join(',').count("run"), 0);
    runner.stop();
    ASSERT_TRUE(runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
    delete early;
    delete late;
}

// One request through the whole road: its signals and its result reach the
// GUI-side wrapper queued, framed by the operation log lines.
TEST_F(Runner, ARequestsResultReachesItsWrapper)
{
    TestOperation* op = addOperation();
    ASSERT_TRUE(startIdle());
    ProgressInterfaceWrapper wrapper(new ProgressInterface(ToDeviceImage));
    QSignalSpy failed(&wrapper, &EnumProgressInterface::failed);
    QSignalSpy progress(&wrapper, &EnumProgressInterface::progressMaxChanged);
    ProgressInterface* pi = wrapper.progressInterface(); // the request's reference
    QSignalSpy started(pi, &ProgressInterface::operationStarted);
    QSignalSpy finished(pi, &ProgressInterface::finished);
    op->request(QStringLiteral("ok"), pi);
    ASSERT_TRUE(WaitWithEvents("the run's end", [&] { return finished.count() == 1; }));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(failed.count(), 0) << "a result of type 4 is handled without a signal";
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.first().at(0).toInt(), 300);

    op->request(QStringLiteral("bad"), wrapper.progressInterface(), nullptr, Kx::EKX_BUSY);
    ASSERT_TRUE(WaitWithEvents("the failure", [&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.first().at(1).toInt(), static_cast<int>(Kx::EKX_BUSY));
    EXPECT_EQ(wrapper.lastError(), static_cast<int>(Kx::EKX_BUSY));
}

} // namespace
