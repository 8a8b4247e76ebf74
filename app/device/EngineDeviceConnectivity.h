#pragma once
// Finds the phones the engine manages, decides which the application
// supports, picks one as the current device and hands it to the GUI with
// everything the GUI shows about it (name, model, software version, picture,
// storage space); and checks every 10 s that the engine still answers,
// opening a new session (and so a new engine) once it has ended.
//
// Lives on the device-connectivity thread with that thread's engine session
// (hooks() makes, starts and deletes it there). The managed bus reports
// arrivals and removals through queued connections; the GUI's requests come
// through DeviceConnectivityInterface. Nothing here is shared with another
// thread except the DeviceSettings handed over with deviceAdded, which the
// GUI owns from then on (this object keeps only a guarded pointer).
//
// A phone is known by its serial number. That text comes from the phone:
// DeviceSettings names its file by a safe form of it, and a phone that
// reports no serial is shown but nothing is stored for it.

#include "KxDeviceOperationsThread.h"
#include "KxObjectIds.h"
#include "QKxBusDevice.h"
#include "QKxHolders.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <functional>

namespace Kx::App {

class DeviceSettings;
class QKxApi;

namespace DeviceIds {
// Every device object of the engine has this type.
inline constexpr Kx::Guid kDeviceObjectType = KxIds::FromText("{0C28446F-85D3-43A6-A5EB-E3A2D42AC75A}");
// The format of a device of the Tirra family.
inline constexpr Kx::Guid kTirraFormat = KxIds::FromText("{E1B3DBA2-718A-4252-971F-8B92201CBA58}");
// Either format marks a storage as the phone's mass memory.
inline constexpr Kx::Guid kMassMemoryFormat = KxIds::FromText("{3769C9AA-0949-4AC9-BA4B-D7F9554B609D}");
inline constexpr Kx::Guid kRemovableMemoryFormat = KxIds::FromText("{23D81EBD-7D81-4CD3-AEFB-69EE5C17FFED}");
// The resource holding the device's picture.
inline constexpr Kx::Guid kDevicePictureResource = KxIds::FromText("{CCEC573F-D376-44AB-A495-2319E964D3FB}");
// Model codes and name fragments that mark a Tirra phone whatever its format.
// The codes are Tirra models of the phone plug-in's model table too: a code
// the application calls Tirra but the plug-in does not know gives a phone
// without a family, which takes no copies.
inline constexpr const char* kTirraModelCodes[2] = {"TD-400", "TD-420"};
inline constexpr const char* kTirraNameFragments[2] = {"Tirra", "TIRRA"};
} // namespace DeviceIds

class EngineDeviceConnectivity : public QObject {
    Q_OBJECT
public:
    enum PhoneType { Unsupported = 0, Legacy = 1, Tirra = 2 };
    static constexpr int kSupervisorIntervalMs = 10000;
    static constexpr int kSlowCheckMs = 1000;
    static constexpr int kNotificationCalls = 10;
    static constexpr int kNotificationPauseMs = 200;

    // What getPhoneType reads of a device.
    struct PhoneIdentity {
        bool hasObject = false;
        QUuid type;
        QUuid format;
        QString modelCode;
        QString modelName;
        QString name;
    };
    // The classification: Tirra by format, model code or name, then a model
    // code or model name listed in `legacySetting` ("," separated, empty
    // parts dropped, compared exactly) makes it a legacy phone.
    static int phoneTypeOf(const PhoneIdentity& phone, const QString& legacySetting);

    // Test seams. `schedule` runs `call` once after `ms` (default: a
    // single-shot timer on this object); `legacySetting` reads the setting
    // "LegacyDeviceSupport" (default: the application's settings);
    // `settingsFolder` is where DeviceSettings keep their files (empty: the
    // application's data folder).
    struct Options {
        std::function<void(int ms, std::function<void()> call)> schedule;
        std::function<QString()> legacySetting;
        QString settingsFolder;
    };

    explicit EngineDeviceConnectivity(Options options = {});
    // Deletes every DeviceSettings still alive, the GUI's current one
    // included (each saves its file).
    ~EngineDeviceConnectivity() override;

    // How the device-connectivity thread makes, starts and deletes this
    // object on itself.
    static KxDeviceOperationsThread::ConnectivityHooks hooks(Options options = {});

    // Called by the thread body in this order.
    void createDeviceListener(QKxApi* api);
    void lookConnectedDevices();

    QString selectedId() const { return m_selectedId; }
    QStringList knownIds() const { return m_order; }

signals:
    void deviceAdded(DeviceSettings* settings);
    void deviceAdded(const QString& modelCode);
    void deviceRemoved(const QString& deviceId);
    void kxCrashed();
    void noInitialDevices();

public slots:
    // Waits up to timeoutMs for the phone `id` to come back and selects it
    // then, carrying `reason` into its settings; an empty id ends a wait.
    void waitForDevice(const QString& id, quint32 timeoutMs, int reason);

private slots:
    void onDeviceAdded(QKxDevice device);
    void onDeviceUpdated(QKxDevice device);
    void onDeviceRemoved(QKxDevice device);
    void kxSuperSupervisor();
    void deviceWaitTimeout();

private:
    // Forgets the phone `id`; the GUI hears of it when it was the one shown,
    // and the next available phone is shown then.
    void removeDevice(const QString& id);
    int getPhoneType(QKxDevice& device);
    [[nodiscard]] bool loadDeviceData(DeviceSettings* settings);
    QByteArray readIcon(QKxDevice& device, bool* read);
    void readDeviceSpace(DeviceSettings* settings);
    [[nodiscard]] bool publishDevice(DeviceSettings* settings);
    void selectFirstAvailable();
    void logDeviceInfo(QKxDevice& device, const QString& action);
    void scheduleSupervisor();
    // The engine check: a session whose engine no longer answers is
    // reported and closed; the next check opens a new one (the client
    // library starts the engine as at start-up), reporting each failure.
    void checkSession();
    void reopenSession();
    // Ends the pending wait: timer stopped, id and reason cleared.
    void endWait();

    Options m_options;
    QKxApi* m_api = nullptr;
    QKxPtr<QKxBus> m_bus;
    QMap<QString, QPointer<DeviceSettings>> m_devices;
    QStringList m_order;
    QTimer m_waitTimer;
    QString m_waitedId;
    int m_waitReason = 0;
    QString m_selectedId;
    bool m_sessionLost = false;
};

} // namespace Kx::App
