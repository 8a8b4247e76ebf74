#pragma once
// What the runner, progress and starter suites share: a Qt application for
// queued signals, a log of Qt messages, a test operation whose runs can be
// held at a gate, and session hooks that count their calls.

#include "KxOperationsRunner.h"
#include "KxTestMessageLog.h"
#include "KxTestWait.h"
#include "ProgressInterface.h"
#include "QueueOperation.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace RunnerTest {

inline void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_app_runners";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        Kx::App::registerOperationMetaTypes();
    }
}

// Waits for the condition while the GUI thread's queued signals arrive.
template <class Condition>
::testing::AssertionResult WaitWithEvents(const std::string& what, Condition condition)
{
    return KxTest::WaitUntil(what, [&] {
        QCoreApplication::processEvents();
        // Outside a running loop, processEvents leaves the deletes that the
        // application's loop would carry out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return condition();
    });
}

// A shared, ordered record of what happened on any thread.
class EventLog {
public:
    void add(const QString& line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << line;
    }
    QStringList lines()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    int count(const QString& line)
    {
        QMutexLocker lock(&m_mutex);
        return static_cast<int>(m_lines.count(line));
    }

private:
    QMutex m_mutex;
    QStringList m_lines;
};

using KxTest::MessageLog;

// A gate that runs wait at until it is opened.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> g(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(g, [this] { return m_open; });
    }
    int waiting()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_waiting;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

struct TestRequest : Kx::App::QueuedRequest {
    QString tag;
    Kx::Result status = Kx::KX_OK;
    Gate* gate = nullptr;
};

// Records "run <tag>" in the log for each request it runs; a request with
// a gate waits there first (inside its run, its receiver connected); a
// failed status goes into the result.
class TestOperation : public Kx::App::QueueOperation<TestRequest> {
public:
    explicit TestOperation(EventLog& log) : m_log(log) {}

    void request(const QString& tag, Kx::App::ProgressInterface* receiver = nullptr, Gate* gate = nullptr,
                 Kx::Result status = Kx::KX_OK)
    {
        TestRequest r;
        r.tag = tag;
        r.receiver = receiver;
        r.gate = gate;
        r.status = status;
        enqueue(r);
    }
    void runNextOperation(Kx::App::QKxApi*) override
    {
        TestRequest r;
        if (!takeNext(&r))
            return;
        auto work = [&] {
            if (r.gate)
                r.gate->pass();
            m_log.add(QStringLiteral("run ") + r.tag);
            auto* result = new Kx::App::LocalRefreshContentResult();
            result->status = r.status;
            return result;
        };
        if (r.receiver) {
            runRequest(r.receiver, work);
        } else {
            // Without a receiver a request has no effect; the log still
            // shows the run.
            delete work();
        }
    }
    // An announcement without a queued request.
    void announceOnly() { emit wakeUp(id()); }

private:
    EventLog& m_log;
};

// Session hooks that count the attempts and the pauses (never pausing).
struct CountingHooks {
    explicit CountingHooks(Kx::Result answer) : answer(answer) {}
    Kx::App::KxOperationsRunner::SessionHooks hooks()
    {
        return {[this](Kx::App::QKxApi&) {
                    ++initializeCalls;
                    return answer;
                },
                [this](int ms) {
                    ++pauses;
                    pausedMs += ms;
                }};
    }
    Kx::Result answer;
    std::atomic<int> initializeCalls{0};
    std::atomic<int> pauses{0};
    std::atomic<int> pausedMs{0};
};

} // namespace RunnerTest
