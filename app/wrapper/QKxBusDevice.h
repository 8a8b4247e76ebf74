#pragma once
// Buses and the devices on them.
//
// QKxBus turns the object notifications of a bus (in practice the managed
// bus through which phones come and go) into device signals. QKxDevice reads
// the device information the engine keeps as properties, switches the USB
// mode, runs the service update and eject commands, and turns the device's
// command notifications (service update, battery, network, messages, lock)
// into signals, or, for a lock request, into a call of the application's
// lock receiver, whose answer goes back to the engine.
//
// Threads: the notification receivers (objectAdded..., commandNotification)
// run on the client library's notification thread and only emit signals or
// call the lock receiver. Receivers on other threads get the signals through
// queued connections: "QKxDevice" is registered as a meta-type by the bus's
// constructors. The cancel flag and the lock receiver are written on the
// owner's thread and read on the notification thread, hence atomics.
//
// Destruction: a bus or device cuts its sink off first (a notice running on
// the notification thread finishes, later ones call nothing), then disables
// the notifications it enabled, and only then lets its engine object go. The
// lock receiver must stay alive while it is stored.

#include "QKxEnumObject.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <atomic>

class IKxParamList;

namespace Kx::App {

// The application's answer to a lock request of the engine.
class IQKxLockNotify {
public:
    virtual ~IQKxLockNotify() = default;
    virtual Kx::Result lockRequested(quint32 request) = 0;
};

namespace QKxDeviceId {
// Property categories of a device.
inline constexpr Kx::Guid kCommonCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
inline constexpr Kx::Guid kDeviceCategory = Kx::Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}");
// The device's command notifications and their codes.
inline constexpr Kx::Guid kNotifications = Kx::Guid::FromString("{ed99b854-17a8-3d49-af2a-a2b70ed7c18a}");
inline constexpr uint32_t kServiceUpdate = 0x10;
inline constexpr uint32_t kBattery = 0x20;
inline constexpr uint32_t kNetworkLevel = 0x30;
inline constexpr uint32_t kNewMessage = 0x40;
inline constexpr uint32_t kLockRequest = 0x50;
inline constexpr uint32_t kLocked = 0x60;
inline constexpr uint32_t kUnlocked = 0x70;
// Service-update states that report progress, and the one that needs the user.
inline constexpr uint32_t kUpdateRunning = 1;
inline constexpr uint32_t kUpdateProgress = 3;
inline constexpr uint32_t kUpdateUserAction = 5;
// Device commands: service update (query, start) and eject.
inline constexpr Kx::Guid kServiceCommands = Kx::Guid::FromString("{f5365f95-de02-c24e-935a-941358372402}");
inline constexpr uint32_t kServiceUpdateQuery = 0x10;
inline constexpr uint32_t kServiceUpdateStart = 0x20;
inline constexpr Kx::PropKey kEject{Kx::Guid::FromString("{6ef7822c-3f96-fa41-b957-274f45577b2f}"), 0x10};
// Notification kinds registered without a sink, on top of the command
// notifications that carry them.
inline constexpr Kx::Guid kBatteryKind = Kx::Guid::FromString("{d2ef8ed3-1d77-494d-9875-54c7a821cca1}");
inline constexpr Kx::Guid kNetworkKind = Kx::Guid::FromString("{b5b9e694-e546-1e48-9313-0f2f175d3892}");
inline constexpr Kx::Guid kNewMessageKind = Kx::Guid::FromString("{3b0eb5d0-1c64-5f43-9e2f-62c77fac18d4}");
// Flags of the friendly-name write: the engine's database copy as well.
inline constexpr quint32 kWriteDatabaseCopy = 2;
} // namespace QKxDeviceId

class QKxDevice : public QKxEnumObject {
    Q_OBJECT
public:
    QKxDevice();
    explicit QKxDevice(IKxObject* object);
    // Shares the other wrapper's engine object; cancel flag cleared, no lock
    // receiver.
    explicit QKxDevice(QKxObject* other);
    // Shares the engine object and copies the cancel flag and the lock
    // receiver (not the sink, not the registrations).
    QKxDevice(const QKxDevice& other);
    QKxDevice& operator=(const QKxDevice& other);
    ~QKxDevice() override;

    // The device's command notifications (notification thread).
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;

public slots:
    // Device information: the type's empty value on failure, the read's
    // answer as the last error.
    QUuid getDeviceType();
    QString getSerialNumber();
    QString getFriendlyName();
    QString getModelCode();
    QString getModelName();
    QString getManufacturer();
    QString getSWVersion();
    QString getLanguage();
    quint32 getGeneration();
    QString getBTAddress();
    QString getProductCode();
    QString getIMSICode();
    QString getICCIDCode();
    QString getLangSwVersion();
    QString getCustomSwVersion();
    quint32 getNetworkState();
    QString getDefaultCountryCode();
    QString getDefaultNetworkId();
    QString getCountryCode();
    QString getNetworkId();
    QString getCurrentNetworkName();
    QByteArray getPublicId();
    quint32 getMediaTypes();
    quint8 getBatteryLevel();
    quint8 getChargingStatus();
    quint8 getNetworkLevel();
    quint8 getUSBMode();
    QList<quint8> getAvailableUSBModes();

    // The friendly name goes to the engine's database copy too.
    Kx::Result setFriendlyName(const QString& name);
    Kx::Result setUSBMode(quint8 mode);

    // Commands: each answers its own result and leaves the last error
    // alone; an empty wrapper answers Kx::EKX_NOT_INITIALIZED.
    // The two flags of the engine's answer (parameters 1 and 2); `first`
    // changes only when parameter 1 reads, `second` when parameter 2 does,
    // whose read is the answer.
    Kx::Result isDeviceServiceUpdateAvailable(bool& first, bool& second);
    // Clears the cancel flag and starts the update; progress comes as
    // onDeviceServiceUpdateProgress while command notifications are enabled.
    Kx::Result updateDeviceServices();
    // The next service-update notice is answered with Kx::EKX_CANCELLED,
    // which stops the update; no engine call.
    void cancelDeviceServicesUpdate();
    // Clears the cancel flag and ejects the device's volume (by its serial
    // number).
    Kx::Result ejectDevice();

    // Registrations. A device has one command-notification registration:
    // disabling any of the command-based kinds disables it for all of them.
    // An empty wrapper answers Kx::EKX_NOT_INITIALIZED.
    Kx::Result enableUpdateNotifications();
    Kx::Result disableUpdateNotifications();
    Kx::Result enableBatteryNotifications();
    Kx::Result disableBatteryNotifications();
    Kx::Result enableNetworkNotifications();
    Kx::Result disableNetworkNotifications();
    Kx::Result enableNewMessageNotifications();
    Kx::Result disableNewMessageNotifications();
    // Lock requests go to `receiver` (not owned; kept alive by the caller
    // while it is stored); without one they are answered 0.
    Kx::Result enableLockingNotifications(IQKxLockNotify* receiver);
    Kx::Result disableLockingNotifications();

signals:
    void onDeviceServiceUpdateProgress(quint32 progress);
    void onUserActionNeeded();
    void onDeviceBatteryLevelChanged(quint32 level, quint32 status);
    void onDeviceNetworkLevelChanged(quint32 level);
    void onNewMessageReceived();
    // Never emitted by the wrapper: lock requests go to the lock receiver.
    void onDeviceLockingRequested(quint32 request);
    void onDeviceLocked();
    void onDeviceUnlocked();

private:
    template <class T, class Read>
    T readDeviceValue(Kx::PropKey key, T empty, Read read);
    QString readText(uint32_t number);
    quint32 readNumber(uint32_t number);
    quint8 readByte(Kx::PropKey key);
    // Command notifications with the sink, then `kind` without it; each
    // step's result is the last error.
    Kx::Result enableKind(const Kx::Guid& kind);
    Kx::Result disableKind(const Kx::Guid& kind);
    Kx::Result enableCommands();
    Kx::Result disableCommands();
    // Runs a device command with `params` (made when null).
    Kx::Result command(Kx::PropKey key, CKxPtr<IKxParamList>& params);
    Kx::Result serviceUpdateNotice(IKxParamList* parameters);

    std::atomic<bool> m_cancel{false};
    std::atomic<IQKxLockNotify*> m_lockReceiver{nullptr};
    // This wrapper registered the command notifications (owner's thread).
    bool m_commandsEnabled = false;
};


class QKxBus : public QKxEnumObject {
    Q_OBJECT
public:
    QKxBus();
    explicit QKxBus(IKxObject* object);
    explicit QKxBus(QKxObject* other);
    ~QKxBus() override;

    // A reported device becomes the matching signal with a device wrapper
    // of its own; anything else is ignored. 0 (notification thread).
    Kx::Result objectAdded(QKxObject* object) override;
    Kx::Result objectUpdated(QKxObject* object) override;
    Kx::Result objectDeleted(QKxObject* object) override;

public slots:
    Kx::Result enableDeviceNotifications();
    Kx::Result disableDeviceNotifications();

signals:
    void onDeviceAdded(QKxDevice device);
    void onDeviceUpdated(QKxDevice device);
    void onDeviceRemoved(QKxDevice device);

private:
    bool m_devicesEnabled = false;
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::QKxDevice)
