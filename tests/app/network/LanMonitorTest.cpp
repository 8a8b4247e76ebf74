// The network monitor on an injected probe: the state each kind of link
// gives, a report at every poll also while nothing changes, and its start
// and stop on the network thread.
#include "LanMonitor.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <memory>

using namespace Kx::App;

using Kx::Network::InterfaceInfo;

namespace {

using RunnerTest::EnsureApplication;

template <class Condition>
::testing::AssertionResult Within(const std::string& what, Condition condition)
{
    // The wait has to run this thread's event loop, because queued slots such as
    // Reports::onConnected are delivered through it.
    return RunnerTest::WaitWithEvents(what, condition);
}

// Interfaces the test sets while the monitor asks from its thread.
class SwitchableProbe : public Kx::Network::NetworkProbe {
public:
    void set(std::vector<InterfaceInfo> list)
    {
        QMutexLocker lock(&m_mutex);
        m_list = std::move(list);
    }
    std::vector<InterfaceInfo> Interfaces() const override
    {
        // The copy is made before the lock is released, so the monitor's thread works on its own
        // list while the test sets another.
        QMutexLocker lock(&m_mutex);
        return m_list;
    }

private:
    // Mutable because Interfaces() is const and still has to lock.
    mutable QMutex m_mutex;
    std::vector<InterfaceInfo> m_list;
};

const InterfaceInfo kEthernet{"eth0", true, false, {"192.0.2.10"}};
// Keeps its address, so it differs from kEthernet in the up flag alone.
const InterfaceInfo kEthernetDown{"eth0", false, false, {"192.0.2.10"}};
const InterfaceInfo kLoopback{"lo", true, true, {"127.0.0.1", "::1"}};
const InterfaceInfo kModem{"ppp0", true, false, {"198.51.100.7"}, true};
// Up but without an address, which must not count as a connection.
const InterfaceInfo kModemNoAddress{"ppp0", true, false, {}, true};

// The lists belong to different threads: states and threads are filled on the emitting thread
// without a lock, connected on the test's thread. Read the first two only after the network thread
// has ended.
class Reports : public QObject {
    Q_OBJECT
public:
    QList<int> states;
    QList<bool> connected;
    QList<QThread*> threads;
public slots:
    void onState(ConnectionState state)
    {
        states << state;
        threads << QThread::currentThread();
    }
    void onConnected(bool up) { connected << up; }
};

} // namespace

TEST(LanMonitorState, EachKindOfWorkingLinkGivesItsState)
{
    const struct {
        std::vector<InterfaceInfo> interfaces;
        ConnectionState state;
    } cases[] = {
        {{}, NotConnected},
        {{kLoopback}, NotConnected},
        {{kLoopback, kEthernetDown}, NotConnected},
        {{kModemNoAddress}, NotConnected},
        {{kLoopback, kEthernet}, LanOnly},
        {{kModem}, ModemOnly},
        {{kModem, kEthernet, kLoopback}, LanAndModem},
    };
    // Links() comes from the base class and builds on the list given to set(). Loopback adds
    // nothing to the result: modem, Ethernet and loopback together give LanAndModem, loopback
    // alone NotConnected.
    for (const auto& c : cases) {
        SwitchableProbe probe;
        probe.set(c.interfaces);
        EXPECT_EQ(LanMonitor::stateOf(probe.Links()), c.state) << c.interfaces.size() << " interfaces";
    }
}

TEST(LanMonitor, ReportsAtEveryPollOnItsThreadAlsoWhileNothingChanges)
{
    EnsureApplication();
    auto probe = std::make_shared<SwitchableProbe>();
    probe->set({kLoopback, kEthernet});
    QThread network;
    network.setObjectName("NetworkOpThread");
    auto* monitor = new LanMonitor(probe);
    EXPECT_EQ(monitor->pollInterval(), LanMonitor::kPollIntervalMs);
    EXPECT_TRUE(monitor->isPolling());
    // At 20 ms the repeated reports awaited below arrive quickly.
    monitor->setPollInterval(20);
    Reports reports;
    // A direct connection runs onState on the thread that emits, so currentThread() there shows
    // where the monitor reports from.
    QObject::connect(monitor, &LanMonitor::networkStateUpdated, &reports, &Reports::onState, Qt::DirectConnection);
    // Queued, so onConnected runs on the test's thread and the list can be read in the waits below
    // without a lock.
    QObject::connect(monitor, &LanMonitor::connectionStateChanged, &reports, &Reports::onConnected,
                     Qt::QueuedConnection);
    monitor->moveToThread(&network);
    // Called before the thread runs, so the test waits for isMonitoring() after the start instead
    // of checking it at once.
    monitor->startMonitoring();
    network.start();
    ASSERT_TRUE(Within("monitoring to start", [&] { return monitor->isMonitoring(); }));

    ASSERT_TRUE(Within("three reports", [&] { return reports.connected.size() >= 3; }));
    EXPECT_TRUE(std::all_of(reports.connected.begin(), reports.connected.end(), [](bool up) { return up; }));
    const int steady = reports.connected.size();

    for (const auto& offline : {std::vector<InterfaceInfo>{kLoopback}, std::vector<InterfaceInfo>{kEthernetDown},
                                std::vector<InterfaceInfo>{}}) {
        probe->set(offline);
        const int before = reports.connected.size();
        // Two further reports are required, since the first may come from a poll made before the
        // probe was switched: with 3 reports before, the wait ends at 5.
        ASSERT_TRUE(Within("a report while offline", [&] { return reports.connected.size() > before + 1; }));
        EXPECT_FALSE(reports.connected.last());
    }
    EXPECT_GE(reports.connected.size(), steady);

    // Stopped while the network thread still runs its event loop; quitting comes afterwards.
    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->isMonitoring()) << "stopMonitoring returns once the monitor has stopped";
    network.quit();
    ASSERT_TRUE(network.wait(60000));
    // The monitor belongs to the network thread, so it is deleted from here only once that thread
    // has finished.
    delete monitor;
    QCoreApplication::processEvents();

    // The finished wait on the thread makes it safe to read the lists that it filled.
    ASSERT_FALSE(reports.threads.isEmpty());
    for (QThread* thread : reports.threads)
        EXPECT_EQ(thread, &network);
    EXPECT_EQ(reports.states.first(), LanOnly);
    EXPECT_EQ(reports.states.last(), NotConnected);
}

TEST(LanMonitor, StopWithoutARunningThreadStopsAtOnce)
{
    EnsureApplication();
    auto probe = std::make_shared<SwitchableProbe>();
    QThread never;
    auto* monitor = new LanMonitor(probe);
    // This thread is not started, so no event loop there could handle a stop request.
    monitor->moveToThread(&never);
    monitor->stopMonitoring(); // would never return if it waited for that thread
    EXPECT_FALSE(monitor->isMonitoring());
    delete monitor;
}

#include "LanMonitorTest.moc"
