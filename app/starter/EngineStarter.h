#pragma once
// The application's one place that makes, wires, starts and stops the worker
// threads that talk to the engine and the long-lived operations they run: a
// process-wide singleton made on the GUI thread at start-up. It holds the
// settings manager, the device-connectivity thread and three operation
// runners ("DeviceOpRunner", "LocalOpRunnerChangelog",
// "LocalOpRunnerEnumContent"); every method runs on the GUI thread.

#include "KxDeviceOperationsThread.h"
#include "KxOperationsRunner.h"
#include "SettingsManager.h"

#include <QObject>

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

    // Test seams: how the device-connectivity thread opens its session and
    // what it makes on itself; the stop bound in milliseconds.
    void setDeviceThreadHooks(KxOperationsRunner::SessionHooks session,
                              KxDeviceOperationsThread::ConnectivityHooks connectivity);
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }

private:
    EngineStarter();
    ~EngineStarter() override;

    // Asks the three runners to stop; their operations go with their threads.
    void stopRunners();
    // Waits up to the stop bound; false (logged) when the thread still runs.
    bool waitFor(QThread* thread, const char* what);
    // A thread that did not end is let go: never deleted while it runs.
    void abandon(QThread* thread, const char* what);

    SettingsManager m_settingsManager;
    KxDeviceOperationsThread* m_deviceConnectivityThread = nullptr;
    KxOperationsRunner* m_deviceOpRunner = nullptr;
    KxOperationsRunner* m_localOpRunnerChangelog = nullptr;
    KxOperationsRunner* m_localOpRunnerEnumContent = nullptr;

    KxOperationsRunner::SessionHooks m_deviceSessionHooks;
    KxDeviceOperationsThread::ConnectivityHooks m_connectivityHooks;
    int m_stopWaitMs = kStopWaitMs;
};
