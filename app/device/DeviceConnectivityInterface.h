#pragma once
// The GUI thread's face of device connectivity: it relays the connectivity
// object's signals (queued into the GUI thread) and forwards the GUI's
// request to wait for a rebooting phone (queued into the connectivity
// thread). It holds nothing of its own.

#include <QObject>
#include <QString>

namespace Kx::App {

class DeviceSettings;
class EngineDeviceConnectivity;

class DeviceConnectivityInterface : public QObject {
    Q_OBJECT
public:
    explicit DeviceConnectivityInterface(QObject* parent = nullptr);

signals:
    void deviceAdded(DeviceSettings* settings);
    void deviceAdded(const QString& modelCode);
    void deviceRemoved(const QString& deviceId);
    void kxCrashed();
    void noInitialDevices();
    // To the connectivity object: wait up to timeoutMs for the phone `id`.
    void waitForDevice(const QString& id, quint32 timeoutMs, int reason);

public slots:
    // Runs on the connectivity thread (direct connection from the thread's
    // connectivityInitialized); only makes the relay connections.
    void onConnectivityReady(EngineDeviceConnectivity* connectivity);
};

} // namespace Kx::App
