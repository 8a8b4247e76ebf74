#include "KxEngineApplication.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>

using namespace Kx;

TEST(EngineIdleTime, TenSecondsUnlessAnArgumentOrTheEnvironmentSaysOtherwise)
{
    EXPECT_EQ(Engine::kDefaultIdleMs, 10000u);
    struct Case {
        std::vector<const char*> args;
        const char* env;
        uint32_t expected;
    } cases[] = {
        {{"KxEngine"}, nullptr, 10000},
        {{"KxEngine"}, "250", 250},
        {{"KxEngine", "--idle-ms=1500"}, "250", 1500},
        {{"KxEngine", "--idle-ms=1500", "--idle-ms=700"}, nullptr, 700},
        {{"KxEngine", "--idle-ms=abc"}, "250", 250},
        {{"KxEngine"}, "0", 10000},
        {{"KxEngine"}, "-5", 10000},
        {{"KxEngine"}, "12x", 10000},
        {{"KxEngine"}, "", 10000},
        {{"KxEngine"}, "99999999999", 10000},
        {{"KxEngine", "--idle-ms="}, nullptr, 10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::IdleTimeout(static_cast<int>(c.args.size()), c.args.data(), c.env), c.expected)
            << (c.env ? c.env : "(no env)") << " args " << c.args.size();
    }
}

namespace {

constexpr uint32_t kIdleMs = 300;

// Runs the application's loop until the idle timer ends it or `limitMs`
// passes; the time the loop ran, and whether the idle timer ended it.
struct LoopRun {
    qint64 elapsedMs;
    bool idleEnded;
};

LoopRun RunLoop(CKxEngineApplication& app, int limitMs)
{
    std::atomic<bool> limitHit{false};
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        limitHit = true;
        app.exit(7);
    });
    limit.start(limitMs);
    QElapsedTimer clock;
    clock.start();
    const int code = app.exec();
    return {clock.elapsed(), !limitHit && code == 0};
}

class EngineApplicationTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[9] = "KxEngine";
    char* argv[2] = {name, nullptr};
};

} // namespace

TEST_F(EngineApplicationTest, IdleTimerEndsTheLoopWhenNoSessionIsOpen)
{
    CKxEngineApplication app(argc, argv, kIdleMs);
    app.PostIdleEvent(CKxEngineHost::kIdleStartEvent);
    const LoopRun run = RunLoop(app, 10000);
    EXPECT_TRUE(run.idleEnded);
    EXPECT_GE(run.elapsedMs, kIdleMs - 20);
    EXPECT_FALSE(app.IdleTimerRunning());
}

TEST_F(EngineApplicationTest, ANewIdleTimerReplacesTheOldOne)
{
    // Long enough that the second start, a third of the way in, comes well
    // before the first timer would run out even on a loaded machine: the
    // loop may stall for seconds before the test cannot tell the two apart.
    constexpr qint64 kLongIdleMs = 9000;
    CKxEngineApplication app(argc, argv, static_cast<uint32_t>(kLongIdleMs));
    QElapsedTimer clock;
    clock.start();
    app.PostIdleEvent(CKxEngineHost::kIdleStartEvent);
    qint64 secondAt = -1;
    QTimer::singleShot(kLongIdleMs / 3, &app, [&] {
        secondAt = clock.elapsed();
        app.PostIdleEvent(CKxEngineHost::kIdleStartEvent);
    });
    const LoopRun run = RunLoop(app, 60000);
    const qint64 ended = clock.elapsed();
    EXPECT_TRUE(run.idleEnded);
    ASSERT_GE(secondAt, 0) << "the second start never came";
    ASSERT_LT(secondAt, kLongIdleMs * 7 / 9) << "the loop ran so late that the first timer was nearly due";
    // The loop ends an idle time after the second start, not the first (a
    // coarse timer may run out up to 5 % early).
    EXPECT_GE(ended, secondAt + kLongIdleMs * 19 / 20) << "second start at " << secondAt << " ms";
}

TEST_F(EngineApplicationTest, StopEventAndOpenSessionsKeepTheLoopRunning)
{
    {
        CKxEngineApplication app(argc, argv, kIdleMs);
        app.PostIdleEvent(CKxEngineHost::kIdleStartEvent);
        app.PostIdleEvent(CKxEngineHost::kIdleStopEvent);
        EXPECT_FALSE(RunLoop(app, 3 * kIdleMs).idleEnded);
    }
    {
        // The timer runs out while a session is open (its stop event still
        // on the way): the engine stays.
        CKxEngineApplication app(argc, argv, kIdleMs);
        app.SetSessionProbe([] { return true; });
        app.PostIdleEvent(CKxEngineHost::kIdleStartEvent);
        EXPECT_FALSE(RunLoop(app, 3 * kIdleMs).idleEnded);
        EXPECT_FALSE(app.IdleTimerRunning());
    }
}

TEST_F(EngineApplicationTest, QuitFromAnotherThreadEndsTheLoop)
{
    CKxEngineApplication app(argc, argv, kIdleMs);
    std::thread other([&] { app.Quit(); });
    other.join();
    const LoopRun run = RunLoop(app, 10000);
    EXPECT_TRUE(run.idleEnded); // ended with 0, before the limit
}
