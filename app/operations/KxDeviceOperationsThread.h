#pragma once
// The device-connectivity thread: opens its own engine session (three
// attempts, 500 ms apart), makes the device-connectivity object on itself
// and runs its event loop until quit(); then it closes the session.

#include "KxOperationsRunner.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

#include <functional>

namespace Kx::App {
class EngineDeviceConnectivity;
} // namespace Kx::App
Q_DECLARE_OPAQUE_POINTER(Kx::App::EngineDeviceConnectivity*)

namespace Kx::App {

class KxDeviceOperationsThread : public QThread {
    Q_OBJECT
public:
    // What the thread does with the device-connectivity object, which lives
    // with the device code: make it on this thread with the open session
    // (and its device listener), ask it for the phones connected now, and
    // delete it once the loop has ended. Without `create` the thread only
    // holds its session.
    struct ConnectivityHooks {
        std::function<EngineDeviceConnectivity*(QKxApi*)> create;
        std::function<void(EngineDeviceConnectivity*)> lookConnectedDevices;
        std::function<void(EngineDeviceConnectivity*)> destroy;
    };
    static constexpr int kInitAttempts = 3;
    static constexpr int kInitPauseMs = 500;

    explicit KxDeviceOperationsThread(QObject* parent = nullptr);
    ~KxDeviceOperationsThread() override;

    void setSessionHooks(KxOperationsRunner::SessionHooks hooks);
    void setConnectivityHooks(ConnectivityHooks hooks);

    // The platform version text of the first successful start; empty before.
    static QString kxVersion();
    // True while the thread holds an open session.
    bool hasSession() const;

signals:
    void connectivityInitialized(EngineDeviceConnectivity* connectivity);

protected:
    void run() override;

private:
    KxOperationsRunner::SessionHooks m_hooks;
    ConnectivityHooks m_connectivityHooks;
    std::atomic<QKxApi*> m_api{nullptr};
    EngineDeviceConnectivity* m_connectivity = nullptr;
};

} // namespace Kx::App
