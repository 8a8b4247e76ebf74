#include "QKxBusDevice.h"

#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "QKxNotifyHandlers.h"
#include "QKxValueClasses.h"

#include <mutex>

namespace Kx::App {

using namespace QKxDeviceId;

namespace {

void RegisterDeviceType()
{
    static const int registered = qRegisterMetaType<QKxDevice>("QKxDevice");
    (void)registered;
}

// Held while a lock receiver is asked. A receiver the owner has just
// replaced or cleared may be deleted as soon as the owner's call returns, so
// that call waits here for a request still asking it on the notification
// thread (lock requests are rare and short: one lock serves every device).
// A receiver therefore must not wait for the thread that replaces it; it
// may replace or clear itself.
std::recursive_mutex& LockRequestLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void WaitForLockRequest()
{
    const std::lock_guard<std::recursive_mutex> wait(LockRequestLock());
}

// One parameter as an unsigned 32-bit value; `value` changes only on
// success. `exists` (when given) tells whether the parameter is there at all.
Kx::Result ReadParam(IKxParamList* parameters, uint32_t id, quint32& value, bool* exists = nullptr)
{
    if (exists != nullptr)
        *exists = false;
    if (parameters == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxVariant> variant;
    Kx::Result r = parameters->GetParam(id, variant.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    if (!variant.IsValid())
        return Kx::EKX_NO_DATA;
    if (exists != nullptr)
        *exists = true;
    uint32_t read = 0;
    r = variant->GetUInt32(&read);
    if (Kx::Succeeded(r))
        value = read;
    return r;
}

// One parameter as a bool; `value` changes only on success.
Kx::Result ReadFlag(IKxParamList* parameters, uint32_t id, bool& value)
{
    CKxPtr<IKxVariant> variant;
    Kx::Result r = parameters->GetParam(id, variant.ResetForOutput());
    if (Kx::Succeeded(r) && !variant.IsValid())
        r = Kx::EKX_NO_DATA;
    bool read = false;
    if (Kx::Succeeded(r))
        r = variant->GetBool(&read);
    if (Kx::Succeeded(r))
        value = read;
    return r;
}

} // namespace

// --- QKxDevice -------------------------------------------------------------

QKxDevice::QKxDevice() = default;

QKxDevice::QKxDevice(IKxObject* object) : QKxEnumObject(object) {}

QKxDevice::QKxDevice(QKxObject* other) : QKxEnumObject(other) {}

QKxDevice::QKxDevice(const QKxDevice& other)
    : QKxEnumObject(other), m_cancel(other.m_cancel.load()), m_lockReceiver(other.m_lockReceiver.load())
{
}

QKxDevice& QKxDevice::operator=(const QKxDevice& other)
{
    if (other.engineObject() != engineObject() && m_commandsEnabled) {
        // The registration belongs to the object this wrapper leaves; left
        // in place it would bring that device's notices here, and the
        // destructor would take back the one on the new object instead.
        const Kx::Result lastError = m_lastError;
        Kx::IgnoreResult(disableCommands()); // the object is left either way
        m_lastError = lastError;
        m_commandsEnabled = false;
    }
    QKxEnumObject::operator=(other);
    m_cancel.store(other.m_cancel.load());
    m_lockReceiver.store(other.m_lockReceiver.load());
    return *this;
}

QKxDevice::~QKxDevice()
{
    cutSink();
    m_lockReceiver.store(nullptr);
    if (m_commandsEnabled) {
        // What this wrapper enabled goes before its engine object does; the
        // answers change nothing now.
        Kx::IgnoreResult(unregisterNotifications(IID_IKxCommandNotify, false));
    }
}

// --- device information ----------------------------------------------------

QString QKxDevice::readText(uint32_t number)
{
    QString value;
    return Kx::Succeeded(getPropertyString({kDeviceCategory, number}, value)) ? value : QString();
}

quint32 QKxDevice::readNumber(uint32_t number)
{
    quint32 value = 0;
    return Kx::Succeeded(getPropertyUInt32({kDeviceCategory, number}, value)) ? value : 0;
}

quint8 QKxDevice::readByte(Kx::PropKey key)
{
    quint8 value = 0;
    return Kx::Succeeded(getPropertyUInt8(key, value)) ? value : 0;
}

QUuid QKxDevice::getDeviceType()
{
    QUuid value;
    return Kx::Succeeded(getPropertyGuid({kDeviceCategory, 0x10}, value)) ? value : QUuid();
}

QString QKxDevice::getSerialNumber() { return readText(0x20); }
QString QKxDevice::getFriendlyName() { return readText(0x30); }
QString QKxDevice::getModelCode() { return readText(0x40); }
QString QKxDevice::getModelName() { return readText(0x180); }
QString QKxDevice::getManufacturer() { return readText(0x50); }
QString QKxDevice::getSWVersion() { return readText(0x60); }
QString QKxDevice::getLanguage() { return readText(0x70); }
quint32 QKxDevice::getGeneration() { return readNumber(0x80); }
QString QKxDevice::getBTAddress() { return readText(0x90); }
QString QKxDevice::getProductCode() { return readText(0xA0); }
QString QKxDevice::getIMSICode() { return readText(0xB0); }
QString QKxDevice::getICCIDCode() { return readText(0xC0); }
QString QKxDevice::getLangSwVersion() { return readText(0xD0); }
QString QKxDevice::getCustomSwVersion() { return readText(0xE0); }
quint32 QKxDevice::getNetworkState() { return readNumber(0xF0); }
QString QKxDevice::getDefaultCountryCode() { return readText(0x100); }
QString QKxDevice::getDefaultNetworkId() { return readText(0x110); }
QString QKxDevice::getCountryCode() { return readText(0x120); }
QString QKxDevice::getNetworkId() { return readText(0x130); }
QString QKxDevice::getCurrentNetworkName() { return readText(0x140); }

QByteArray QKxDevice::getPublicId()
{
    QByteArray value;
    return Kx::Succeeded(getPropertyBytes({kDeviceCategory, 0x150}, value)) ? value : QByteArray();
}

quint32 QKxDevice::getMediaTypes() { return readNumber(0x170); }
quint8 QKxDevice::getBatteryLevel() { return readByte({kDeviceCategory, 0x320}); }
quint8 QKxDevice::getChargingStatus() { return readByte({kDeviceCategory, 0x330}); }
quint8 QKxDevice::getNetworkLevel() { return readByte({kDeviceCategory, 0x3C0}); }
quint8 QKxDevice::getUSBMode() { return readByte({kCommonCategory, 0x10}); }

QList<quint8> QKxDevice::getAvailableUSBModes()
{
    QList<quint8> value;
    return Kx::Succeeded(getPropertyUInt8List({kCommonCategory, 0x20}, value)) ? value : QList<quint8>();
}

Kx::Result QKxDevice::setFriendlyName(const QString& name)
{
    return setPropertyString({kDeviceCategory, 0x30}, name, kWriteDatabaseCopy);
}

Kx::Result QKxDevice::setUSBMode(quint8 mode) { return setPropertyUInt8({kCommonCategory, 0x10}, mode); }

// --- commands ----------------------------------------------------------------

Kx::Result QKxDevice::command(Kx::PropKey key, CKxPtr<IKxParamList>& params)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (!params.IsValid()) {
        const Kx::Result made = createValue(QKxValueClass::kParamList, params.ResetForOutput());
        if (Kx::Failed(made))
            return made;
    }
    return object->ExecuteCommandImpl(key, params.Get());
}

Kx::Result QKxDevice::isDeviceServiceUpdateAvailable(bool& first, bool& second)
{
    CKxPtr<IKxParamList> params;
    const Kx::Result r = command({kServiceCommands, kServiceUpdateQuery}, params);
    if (Kx::Failed(r))
        return r;
    Kx::IgnoreResult(ReadFlag(params.Get(), 1, first)); // an unreadable first flag leaves it as it was
    return ReadFlag(params.Get(), 2, second);
}

Kx::Result QKxDevice::updateDeviceServices()
{
    if (liveObject() == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    m_cancel.store(false);
    CKxPtr<IKxParamList> params;
    return command({kServiceCommands, kServiceUpdateStart}, params);
}

void QKxDevice::cancelDeviceServicesUpdate() { m_cancel.store(true); }

Kx::Result QKxDevice::ejectDevice()
{
    if (liveObject() == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    m_cancel.store(false);
    CKxPtr<IKxParamList> params;
    CKxPtr<IKxVariant> serial;
    Kx::Result r = createValue(QKxValueClass::kParamList, params.ResetForOutput());
    if (Kx::Succeeded(r))
        r = createValue(QKxValueClass::kVariant, serial.ResetForOutput());
    if (Kx::Failed(r))
        return r;
    // Reading the serial number is part of the command: its answer is not
    // this wrapper's last error.
    const Kx::Result lastError = m_lastError;
    const QString number = getSerialNumber();
    m_lastError = lastError;
    if (Kx::Succeeded(serial->SetText(utf16Of(number))))
        Kx::IgnoreResult(params->SetParam(0, serial.Get())); // the engine finds the device's own serial without it
    return command(kEject, params);
}

// --- notification registrations ---------------------------------------------

Kx::Result QKxDevice::enableCommands()
{
    const Kx::Result r = registerNotifications(IID_IKxCommandNotify, false);
    if (Kx::Succeeded(r))
        m_commandsEnabled = true;
    return r;
}

Kx::Result QKxDevice::disableCommands()
{
    const Kx::Result r = unregisterNotifications(IID_IKxCommandNotify, false);
    if (r != Kx::EKX_NOT_INITIALIZED)
        m_commandsEnabled = false;
    return r;
}

Kx::Result QKxDevice::enableKind(const Kx::Guid& kind)
{
    const Kx::Result r = enableCommands();
    return Kx::Failed(r) ? r : registerNotifications(kind, true);
}

Kx::Result QKxDevice::disableKind(const Kx::Guid& kind)
{
    const Kx::Result r = disableCommands();
    return Kx::Failed(r) ? r : unregisterNotifications(kind, true);
}

namespace {

// Runs a registration whose answer is not the wrapper's last error.
template <class Run>
Kx::Result KeepingLastError(QKxLastError& lastError, Run run)
{
    const Kx::Result kept = lastError;
    const Kx::Result r = run();
    lastError = kept;
    return r;
}

} // namespace

Kx::Result QKxDevice::enableUpdateNotifications()
{
    return KeepingLastError(m_lastError, [&] { return enableCommands(); });
}

Kx::Result QKxDevice::disableUpdateNotifications()
{
    return KeepingLastError(m_lastError, [&] { return disableCommands(); });
}

Kx::Result QKxDevice::enableBatteryNotifications() { return enableKind(kBatteryKind); }
Kx::Result QKxDevice::disableBatteryNotifications() { return disableKind(kBatteryKind); }
Kx::Result QKxDevice::enableNetworkNotifications() { return enableKind(kNetworkKind); }
Kx::Result QKxDevice::disableNetworkNotifications() { return disableKind(kNetworkKind); }
Kx::Result QKxDevice::enableNewMessageNotifications() { return enableKind(kNewMessageKind); }
Kx::Result QKxDevice::disableNewMessageNotifications() { return disableKind(kNewMessageKind); }

Kx::Result QKxDevice::enableLockingNotifications(IQKxLockNotify* receiver)
{
    m_lockReceiver.store(receiver);
    WaitForLockRequest(); // the receiver it replaces is free to go
    return KeepingLastError(m_lastError, [&] { return enableCommands(); });
}

Kx::Result QKxDevice::disableLockingNotifications()
{
    m_lockReceiver.store(nullptr);
    WaitForLockRequest(); // the receiver is free to go
    return KeepingLastError(m_lastError, [&] { return disableCommands(); });
}

// --- command notifications (notification thread) -----------------------------

Kx::Result QKxDevice::serviceUpdateNotice(IKxParamList* parameters)
{
    if (parameters == nullptr)
        return Kx::EKX_INVALID_POINTER;
    quint32 state = 0;
    Kx::Result r = ReadParam(parameters, 0, state);
    if (Kx::Succeeded(r)) {
        if (state == kUpdateRunning || state == kUpdateProgress) {
            quint32 progress = 0;
            bool exists = false;
            r = ReadParam(parameters, 1, progress, &exists);
            if (exists)
                emit onDeviceServiceUpdateProgress(Kx::Succeeded(r) ? progress : 0);
        } else if (state == kUpdateUserAction) {
            emit onUserActionNeeded();
        }
    }
    // Read after the emits: a cancel asked for meanwhile stops the update now.
    return m_cancel.load() ? Kx::EKX_CANCELLED : r;
}

Kx::Result QKxDevice::commandNotification(Kx::KxCmdId command, IKxParamList* parameters)
{
    if (command.commandSet != kNotifications)
        return Kx::KX_OK;
    switch (command.code) {
    case kServiceUpdate:
        return serviceUpdateNotice(parameters);
    case kBattery: {
        quint32 level = 0;
        quint32 status = 0;
        const Kx::Result first = ReadParam(parameters, 0, level);
        const Kx::Result second = ReadParam(parameters, 1, status);
        if (Kx::Succeeded(first) && Kx::Succeeded(second))
            emit onDeviceBatteryLevelChanged(level, status);
        return second;
    }
    case kNetworkLevel: {
        quint32 level = 0;
        const Kx::Result r = ReadParam(parameters, 0, level);
        if (Kx::Succeeded(r))
            emit onDeviceNetworkLevelChanged(level);
        return r;
    }
    case kNewMessage:
        emit onNewMessageReceived();
        return Kx::KX_OK;
    case kLockRequest: {
        // Loaded once and asked under the lock: an owner that replaces or
        // clears it meanwhile waits for the answer before it lets it go.
        const std::lock_guard<std::recursive_mutex> asking(LockRequestLock());
        IQKxLockNotify* receiver = m_lockReceiver.load();
        if (receiver == nullptr)
            return Kx::KX_OK;
        quint32 request = 0;
        const Kx::Result r = ReadParam(parameters, 1, request);
        return Kx::Failed(r) ? r : receiver->lockRequested(request);
    }
    case kLocked:
        emit onDeviceLocked();
        return Kx::KX_OK;
    case kUnlocked:
        emit onDeviceUnlocked();
        return Kx::KX_OK;
    default:
        return Kx::KX_OK;
    }
}

// --- QKxBus ----------------------------------------------------------------

QKxBus::QKxBus() { RegisterDeviceType(); }

QKxBus::QKxBus(IKxObject* object) : QKxEnumObject(object) { RegisterDeviceType(); }

QKxBus::QKxBus(QKxObject* other) : QKxEnumObject(other) { RegisterDeviceType(); }

QKxBus::~QKxBus()
{
    cutSink();
    if (m_devicesEnabled)
        Kx::IgnoreResult(unregisterNotifications(IID_IKxObjectNotify, false)); // going anyway
}

Kx::Result QKxBus::objectAdded(QKxObject* object)
{
    if (auto* device = qobject_cast<QKxDevice*>(object))
        emit onDeviceAdded(QKxDevice(static_cast<QKxObject*>(device)));
    return Kx::KX_OK;
}

Kx::Result QKxBus::objectUpdated(QKxObject* object)
{
    if (auto* device = qobject_cast<QKxDevice*>(object))
        emit onDeviceUpdated(QKxDevice(static_cast<QKxObject*>(device)));
    return Kx::KX_OK;
}

Kx::Result QKxBus::objectDeleted(QKxObject* object)
{
    if (auto* device = qobject_cast<QKxDevice*>(object))
        emit onDeviceRemoved(QKxDevice(static_cast<QKxObject*>(device)));
    return Kx::KX_OK;
}

Kx::Result QKxBus::enableDeviceNotifications()
{
    return KeepingLastError(m_lastError, [&] {
        const Kx::Result r = registerNotifications(IID_IKxObjectNotify, false);
        if (Kx::Succeeded(r))
            m_devicesEnabled = true;
        return r;
    });
}

Kx::Result QKxBus::disableDeviceNotifications()
{
    return KeepingLastError(m_lastError, [&] {
        const Kx::Result r = unregisterNotifications(IID_IKxObjectNotify, false);
        if (r != Kx::EKX_NOT_INITIALIZED)
            m_devicesEnabled = false;
        return r;
    });
}

} // namespace Kx::App
