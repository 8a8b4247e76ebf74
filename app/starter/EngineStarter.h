#pragma once
// The application's one place that makes, wires, starts and stops the worker
// threads that talk to the engine and the long-lived operations they run: a
// process-wide singleton made on the GUI thread at start-up. It holds the
// settings manager, the device-connectivity thread and three operation
// runners ("DeviceOpRunner", "LocalOpRunnerChangelog",
// "LocalOpRunnerEnumContent"), the self-update thread ("SelfUpdaterThread")
// with its GUI-side face, and the network thread ("NetworkOpThread") with the
// network monitor and the survey engine, whose reports reach the self-update
// and the survey; every method runs on the GUI thread.
//
// This header includes only what the starter keeps by value (the settings,
// the runners' and the connectivity thread's hooks, the self-update's
// configuration, the network probe); the threads and operations it hands
// out are only named, and a caller that uses one includes its header.

#include "KxDeviceOperationsThread.h"
#include "KxNetworkProbe.h"
#include "KxOperationsRunner.h"
#include "SelfUpdaterThread.h"
#include "SettingsManager.h"

#include <QObject>

#include <memory>
#include <optional>

class QThread;

namespace Kx::App {

class DeviceBackupRestore;
class DeviceChangeEnumerator;
class DeviceConnectivityInterface;
class DeviceSizeListener;
class LanMonitor;
class LocalChangeEnumerator;
class LocalContentEnumerator;
class LocalContentEnumeratorArtist;
class LocalDropTransferOperation;
class LocalEnumerateApps;
class LocalRefreshContent;
class LocalTransferOperation;
class NpsEngine;
class NpsInterface;
class SelfUpdaterInterface;

class EngineStarter : public QObject {
    Q_OBJECT
public:
    // How long a stop waits for one thread before it logs that the thread
    // did not end and leaves it (never terminated) to end by itself.
    static constexpr int kStopWaitMs = 60000;

    static EngineStarter* instance();
    static void destroyInstance();

    void startEngine();
    void stopEngine();
    // Ends the engine-side threads before an installer runs.
    void stopForUpdate();
    // Each runner's operationToWake() to the receiver's onOperationStarted()
    // and operationToSleep() to onOperationStopped().
    void connectRunnerActivity(QObject* receiver);

    SettingsManager* settingsManager() { return &m_settingsManager; }
    KxOperationsRunner* deviceRunner() const { return m_deviceOpRunner; }
    KxOperationsRunner* localChangelogRunner() const { return m_localOpRunnerChangelog; }
    KxOperationsRunner* localContentRunner() const { return m_localOpRunnerEnumContent; }
    KxDeviceOperationsThread* deviceConnectivityThread() const { return m_deviceConnectivityThread; }
    // The phone's and the PC's change enumerations, run by "DeviceOpRunner"
    // and "LocalOpRunnerChangelog"; null once the runners were asked to stop
    // (each runner deletes its operations when its thread ends).
    DeviceChangeEnumerator* deviceChangeEnumerator() const { return m_deviceChangeEnumerator; }
    LocalChangeEnumerator* localChangeEnumerator() const { return m_localChangeEnumerator; }
    DeviceSizeListener* deviceSizeListener() const { return m_deviceSizeListener; }
    // Backups and restores of the phone, run by "DeviceOpRunner"; null once
    // the runners were asked to stop.
    DeviceBackupRestore* deviceBackupRestore() const { return m_deviceBackupRestore; }
    // The PC's content lists and artist tree, run by "LocalOpRunnerEnumContent";
    // the PC's applications and their refresh, run by "LocalOpRunnerChangelog";
    // null once the runners were asked to stop.
    LocalContentEnumerator* localContentEnumerator() const { return m_localContentEnumerator; }
    LocalContentEnumeratorArtist* localContentEnumeratorArtist() const { return m_localContentEnumeratorArtist; }
    LocalEnumerateApps* localEnumerateApps() const { return m_localEnumerateApps; }
    LocalRefreshContent* localRefreshContent() const { return m_localRefreshContent; }
    // The sync transfer ("DeviceOpRunner") and the drop transfer
    // ("LocalOpRunnerChangelog"); null once the runners were asked to stop.
    LocalTransferOperation* localTransferOperation() const { return m_localTransferOperation; }
    LocalDropTransferOperation* localDropTransferOperation() const { return m_localDropTransferOperation; }
    // The GUI thread's face of device connectivity.
    DeviceConnectivityInterface* deviceInterface() const { return m_deviceInterface; }
    SelfUpdaterInterface* selfUpdater() const { return m_selfUpdaterInterface; }
    SelfUpdaterThread* selfUpdaterThread() const { return m_selfUpdaterThread; }
    QThread* networkThread() const { return m_networkThread; }
    LanMonitor* networkMonitor() const { return m_lanMonitor; }
    // The survey's GUI-side face and its engine on the network thread (null
    // until the engine starts and after it stopped).
    NpsInterface* npsInterface() const { return m_npsInterface; }
    NpsEngine* npsEngine() const { return m_npsEngine; }

    // Test seams: how the device-connectivity thread opens its session and
    // what it makes on itself; the stop bound in milliseconds.
    void setDeviceThreadHooks(KxOperationsRunner::SessionHooks session,
                              KxDeviceOperationsThread::ConnectivityHooks connectivity);
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Test seam: how the self-update thread is made (its network, keys and
    // schedule) and the probe the network monitor asks.
    void setSelfUpdaterConfig(std::optional<SelfUpdaterConfig> config) { m_selfUpdaterConfig = std::move(config); }
    void setNetworkProbe(std::shared_ptr<const Kx::Network::NetworkProbe> probe) { m_networkProbe = std::move(probe); }

private:
    EngineStarter();
    ~EngineStarter() override;

    // Asks the three runners to stop; their operations go with their threads.
    void stopRunners();
    // Waits up to the stop bound; false (logged) when the thread still runs.
    [[nodiscard]] bool waitFor(QThread* thread, const char* what);
    // A thread that did not end is let go: never deleted while it runs.
    void abandon(QThread* thread, const char* what);
    // Waits for the thread and deletes it (logging `done`), or lets it go.
    void endThread(QThread* thread, const char* what, const char* done);
    void startOnlineThreads();
    void stopOnlineThreads();

    SettingsManager m_settingsManager;
    KxDeviceOperationsThread* m_deviceConnectivityThread = nullptr;
    KxOperationsRunner* m_deviceOpRunner = nullptr;
    KxOperationsRunner* m_localOpRunnerChangelog = nullptr;
    KxOperationsRunner* m_localOpRunnerEnumContent = nullptr;
    DeviceChangeEnumerator* m_deviceChangeEnumerator = nullptr;
    LocalChangeEnumerator* m_localChangeEnumerator = nullptr;
    DeviceSizeListener* m_deviceSizeListener = nullptr;
    DeviceBackupRestore* m_deviceBackupRestore = nullptr;
    LocalContentEnumerator* m_localContentEnumerator = nullptr;
    LocalContentEnumeratorArtist* m_localContentEnumeratorArtist = nullptr;
    LocalEnumerateApps* m_localEnumerateApps = nullptr;
    LocalRefreshContent* m_localRefreshContent = nullptr;
    LocalTransferOperation* m_localTransferOperation = nullptr;
    LocalDropTransferOperation* m_localDropTransferOperation = nullptr;
    DeviceConnectivityInterface* m_deviceInterface = nullptr;
    SelfUpdaterInterface* m_selfUpdaterInterface = nullptr;
    SelfUpdaterThread* m_selfUpdaterThread = nullptr;
    QThread* m_networkThread = nullptr;
    LanMonitor* m_lanMonitor = nullptr;
    NpsInterface* m_npsInterface = nullptr;
    NpsEngine* m_npsEngine = nullptr;

    KxOperationsRunner::SessionHooks m_deviceSessionHooks;
    KxDeviceOperationsThread::ConnectivityHooks m_connectivityHooks;
    int m_stopWaitMs = kStopWaitMs;
    std::optional<SelfUpdaterConfig> m_selfUpdaterConfig;
    std::shared_ptr<const Kx::Network::NetworkProbe> m_networkProbe;
};

} // namespace Kx::App
