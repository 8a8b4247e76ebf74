// The engine starter's online threads: the self-update and network threads
// start once under their names, the monitor's reports reach the updater,
// a stop for an update leaves both running and the final stop ends them.
#include "EngineStarter.h"
#include "KxTestProgram.h"
#include "LanMonitor.h"
#include "NpsEngine.h"
#include "NpsInterface.h"
#include "RunnerTestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <atomic>

#include <cstdlib>

using namespace Kx::App;

namespace {

class UpProbe : public Kx::Network::NetworkProbe {
public:
    std::vector<Kx::Network::InterfaceInfo> Interfaces() const override
    {
        return {{"lo", true, true, {"127.0.0.1"}}, {"eth0", true, false, {"192.0.2.10"}}};
    }
};

} // namespace

TEST(StarterOnlineThreads, MonitorReportsReachTheUpdaterAndAStopForUpdateKeepsBothRunning)
{
    RunnerTest::EnsureApplication();
    KxTest::ScratchHome home;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the settings' secrets stay in the private file
    EngineStarter* starter = EngineStarter::instance();
    RunnerTest::CountingHooks ok{Kx::KX_OK};
    for (KxOperationsRunner* runner :
         {starter->deviceRunner(), starter->localChangelogRunner(), starter->localContentRunner()})
        runner->setSessionHooks(ok.hooks());
    starter->setDeviceThreadHooks(ok.hooks(), {});

    auto mutex = std::make_shared<QMutex>();
    auto delays = std::make_shared<QList<int>>();
    SelfUpdaterConfig config;
    config.publicKey = SelfUpdaterConfig::defaults().publicKey; // a key the updater can use
    config.baseUrl = "https://127.0.0.1:9/files/";
    config.scheduleCheck = [mutex, delays](int seconds) {
        QMutexLocker lock(mutex.get());
        *delays << seconds;
    };
    starter->setSelfUpdaterConfig(config);
    starter->setNetworkProbe(std::make_shared<UpProbe>());

    starter->startEngine();
    SelfUpdaterThread* updater = starter->selfUpdaterThread();
    QThread* network = starter->networkThread();
    ASSERT_NE(updater, nullptr);
    ASSERT_NE(network, nullptr);
    ASSERT_NE(starter->networkMonitor(), nullptr);
    EXPECT_EQ(updater->objectName(), QStringLiteral("SelfUpdaterThread"));
    EXPECT_EQ(network->objectName(), QStringLiteral("NetworkOpThread"));
    EXPECT_EQ(updater->thread(), updater) << "its slots run in its own loop";
    EXPECT_EQ(starter->networkMonitor()->thread(), network);
    ASSERT_NE(starter->npsEngine(), nullptr);
    EXPECT_EQ(starter->npsEngine()->thread(), network) << "the survey engine runs beside the monitor";
    EXPECT_EQ(starter->npsInterface()->thread(), QThread::currentThread());
    starter->startEngine();
    EXPECT_EQ(starter->selfUpdaterThread(), updater);
    EXPECT_EQ(starter->networkThread(), network);

    starter->networkMonitor()->setPollInterval(20);
    EXPECT_TRUE(RunnerTest::WaitWithEvents("the network report to reach the updater", [&] {
        QMutexLocker lock(mutex.get());
        return delays->contains(SelfUpdaterThread::kFirstCheckDelay);
    }));
    EXPECT_TRUE(RunnerTest::WaitWithEvents("the network monitor to start",
                                           [&] { return starter->networkMonitor()->isMonitoring(); }));

    starter->stopForUpdate();
    EXPECT_TRUE(updater->isRunning());
    EXPECT_TRUE(network->isRunning());
    EXPECT_TRUE(starter->networkMonitor()->isMonitoring());

    EngineStarter::destroyInstance();
    QCoreApplication::processEvents();
}

// The final stop does not wait forever for a self-update thread that is busy
// (hashing or writing a large package, say): it lets the thread go, and the
// thread object is freed once the thread ends, without ending the process.
TEST(StarterOnlineThreads, ABusyUpdaterThreadIsLetGoAndFreedOnceItEnds)
{
    RunnerTest::EnsureApplication();
    KxTest::ScratchHome home;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EngineStarter* starter = EngineStarter::instance();
    RunnerTest::CountingHooks ok{Kx::KX_OK};
    for (KxOperationsRunner* runner :
         {starter->deviceRunner(), starter->localChangelogRunner(), starter->localContentRunner()})
        runner->setSessionHooks(ok.hooks());
    starter->setDeviceThreadHooks(ok.hooks(), {});
    starter->setStopWaitMs(200);

    auto busy = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    SelfUpdaterConfig config;
    config.publicKey = SelfUpdaterConfig::defaults().publicKey; // a key the updater can use
    config.baseUrl = "https://127.0.0.1:9/files/";
    // Runs on the updater's thread when the network comes up; holds it.
    config.scheduleCheck = [busy, release](int) {
        busy->store(true);
        while (!release->load())
            QThread::msleep(5);
    };
    starter->setSelfUpdaterConfig(config);
    starter->setNetworkProbe(std::make_shared<UpProbe>());
    starter->startEngine();
    QPointer<SelfUpdaterThread> updater = starter->selfUpdaterThread();
    ASSERT_FALSE(updater.isNull());
    starter->networkMonitor()->setPollInterval(20);
    ASSERT_TRUE(RunnerTest::WaitWithEvents("the updater to be busy", [&] { return busy->load(); }));

    EngineStarter::destroyInstance();
    ASSERT_FALSE(updater.isNull()) << "still running: let go, not deleted";
    release->store(true);
    EXPECT_TRUE(RunnerTest::WaitWithEvents("the updater thread object to be freed", [&] { return updater.isNull(); }));
}
