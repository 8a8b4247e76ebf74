/*
 * Turns the engine's arrivals and removals into one selected phone at a time. An arrival is
 * classified, wrapped in a DeviceSettings and recorded in m_devices and m_order; it is published
 * at once only if it is the awaited phone, or the sole known one with no wait pending. Publishing
 * fills the settings from file, picture and storage before the signals go out. Removals, the end
 * of a wait and a new engine session all lead back to the same removal and selection steps.
 * createDeviceListener has to run before lookConnectedDevices, which lists phones through the API
 * pointer the first one stores.
 */
#include "EngineDeviceConnectivity.h"

#include "DeviceIconDecoder.h"
#include "DeviceSettings.h"
#include "KxAppUtilities.h"
#include "OperationLogging.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxResStream.h"
#include "SettingsManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaType>
#include <QSettings>

#include <climits>

namespace Kx::App {

namespace {

// Read anew at each classification, so a changed setting applies to the next phone that arrives. A
// missing key gives an empty string, which phoneTypeOf takes as legacy support switched off.
QString applicationLegacySetting()
{
    QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    return settings.value(QLatin1String(SettingsKeys::kLegacyDeviceSupport), QString()).toString();
}

} // namespace

// Later tests override earlier ones, so a phone that is both Tirra and listed ends as Legacy. For
// example, model code "TD-400" gives Tirra with an empty setting, and Legacy with the setting
// "TD-400,X1".
int EngineDeviceConnectivity::phoneTypeOf(const PhoneIdentity& phone, const QString& legacySetting)
{
    if (!phone.hasObject || !guidEqualsQUuid(DeviceIds::kDeviceObjectType, phone.type)) {
        qDebug() << "EngineDeviceConnectivity::getPhoneType: Invalid device or unsupported device type!";
        return Unsupported;
    }
    int type = Unsupported;
    // One match is enough. Model codes must be equal, while name fragments may stand anywhere in
    // the name; both comparisons are case-sensitive, which is why the fragment is listed in two
    // spellings.
    const bool tirra = guidEqualsQUuid(DeviceIds::kTirraFormat, phone.format)
                       || phone.modelCode == QLatin1String(DeviceIds::kTirraModelCodes[0])
                       || phone.modelCode == QLatin1String(DeviceIds::kTirraModelCodes[1])
                       || phone.name.contains(QLatin1String(DeviceIds::kTirraNameFragments[0]))
                       || phone.name.contains(QLatin1String(DeviceIds::kTirraNameFragments[1]));
    if (tirra) {
        type = Tirra;
        qDebug() << "EngineDeviceConnectivity::getPhoneType: Tirra device.";
    }
    if (legacySetting.isEmpty()) {
        qDebug() << "EngineDeviceConnectivity::getPhoneType: Legacy device support disabled!";
        return type;
    }
    // Dropping empty parts keeps a phone with an empty model code or name from matching the gap in
    // "A,,B". Spaces are not trimmed: "A, B" yields " B", which does not equal "B".
    const QStringList entries = legacySetting.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (entries.contains(phone.modelCode)) {
        qDebug() << "EngineDeviceConnectivity::getPhoneType: Legacy device code:" << phone.modelCode;
        type = Legacy;
    }
    if (entries.contains(phone.modelName)) {
        qDebug() << "EngineDeviceConnectivity::getPhoneType: Legacy device name:" << phone.modelCode;
        type = Legacy;
    }
    return type;
}

EngineDeviceConnectivity::EngineDeviceConnectivity(Options options) : m_options(std::move(options))
{
    qDebug() << "EngineDeviceConnectivity::EngineDeviceConnectivity";
    // The bus signals carry a QKxDevice by value over queued connections, and Qt copies such
    // arguments through its meta-type system.
    qRegisterMetaType<QKxDevice>("QKxDevice");
    if (!m_options.schedule) {
        // Passing this object as the timer's context drops a pending call when the object is
        // destroyed.
        m_options.schedule = [this](int ms, std::function<void()> call) {
            QTimer::singleShot(ms, this, std::move(call));
        };
    }
    if (!m_options.legacySetting)
        m_options.legacySetting = applicationLegacySetting;
    // Has to follow the default for m_options.schedule above, because calling an empty
    // std::function throws.
    scheduleSupervisor();
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &EngineDeviceConnectivity::deviceWaitTimeout);
}

EngineDeviceConnectivity::~EngineDeviceConnectivity()
{
    qDebug() << "EngineDeviceConnectivity::~EngineDeviceConnectivity";
    m_api = nullptr;
    // The guarded pointer is null for settings that were already deleted elsewhere, and deleting
    // null does nothing.
    for (const QPointer<DeviceSettings>& settings : std::as_const(m_devices))
        delete settings.data();
    m_devices.clear();
}

KxDeviceOperationsThread::ConnectivityHooks EngineDeviceConnectivity::hooks(Options options)
{
    KxDeviceOperationsThread::ConnectivityHooks h;
    // The options are captured by value, so the hook stays usable after the caller's copy is gone.
    // The listener is set up before the object is returned, which gives lookConnectedDevices its
    // API pointer.
    h.create = [options](QKxApi* api) {
        auto* connectivity = new EngineDeviceConnectivity(options);
        connectivity->createDeviceListener(api);
        return connectivity;
    };
    h.lookConnectedDevices = [](EngineDeviceConnectivity* c) { c->lookConnectedDevices(); };
    h.destroy = [](EngineDeviceConnectivity* c) { delete c; };
    return h;
}

// Arms a single check. kxSuperSupervisor arms the next one after its work is done, so checks
// cannot overlap and the interval counts from the end of a check: one that takes 3 s puts the
// starts 13 s apart.
void EngineDeviceConnectivity::scheduleSupervisor()
{
    m_options.schedule(kSupervisorIntervalMs, [this] { kxSuperSupervisor(); });
}

// Runs at start-up and again from reopenSession. It returns nothing; a caller learns of failure
// from m_bus being null afterwards.
void EngineDeviceConnectivity::createDeviceListener(QKxApi* api)
{
    PerfLogging perf(QStringLiteral("EngineDeviceConnectivity::createDeviceListener"));
    m_api = api;
    if (!m_api)
        return;
    m_bus.reset();
    const Kx::Result got = m_api->getManagedBus(m_bus.resetForOutput());
    qDebug() << "QKxApi getManagedBus status:" << got << resultCodeName(got);
    if (got != Kx::KX_OK || m_bus.isNull()) {
        qWarning() << "KX getManagedBus request failed:" << got;
        m_bus.reset();
        return;
    }
    qDebug() << "QKxApi managed bus name:" << m_bus->getName() << "type:" << m_bus->getType()
             << "oid:" << m_bus->getOid();
    // At most ten calls with a pause between them, so nine pauses or 1800 ms in the worst case.
    // Leaving on the last call avoids a pause that no further call would follow.
    for (int call = 1; call <= kNotificationCalls; ++call) {
        const Kx::Result enabled = m_bus->enableDeviceNotifications();
        qDebug() << "enableDeviceNotifications status:" << enabled << resultCodeName(enabled);
        if (!Kx::Failed(enabled) || call == kNotificationCalls)
            break;
        sleepMilliseconds(kNotificationPauseMs);
    }
    // Connected whatever the last call answered: a later arrival may still
    // be reported.
    connect(m_bus.get(), &QKxBus::onDeviceAdded, this, &EngineDeviceConnectivity::onDeviceAdded,
            Qt::QueuedConnection);
    connect(m_bus.get(), &QKxBus::onDeviceUpdated, this, &EngineDeviceConnectivity::onDeviceUpdated,
            Qt::QueuedConnection);
    connect(m_bus.get(), &QKxBus::onDeviceRemoved, this, &EngineDeviceConnectivity::onDeviceRemoved,
            Qt::QueuedConnection);
}

void EngineDeviceConnectivity::lookConnectedDevices()
{
    PerfLogging perf(QStringLiteral("EngineDeviceConnectivity::lookConnectedDevices"));
    QKxDeviceList list;
    if (m_api) {
        const Kx::Result listed = m_api->getManagedDevices(list);
        qDebug() << "QKxApi getManagedDevices status:" << listed << resultCodeName(listed) << "list size"
                 << list.size();
        // An arrival already handled makes this listing unnecessary. If the bus reports one of
        // these phones again later, onDeviceAdded ignores it by its serial number.
        if (listed == Kx::KX_OK && m_devices.isEmpty()) {
            for (QKxDevice* device : std::as_const(list))
                onDeviceAdded(*device);
        }
    }
    // Judged by the phones accepted, not by the list: the signal also goes out when the API is
    // absent, the listing failed or every listed phone was unsupported.
    if (m_devices.isEmpty())
        emit noInitialDevices();
}

// Reached from the bus, from the first listing and from reopenSession, so the same phone may be
// reported twice. The serial check returns before a second DeviceSettings is created for it.
void EngineDeviceConnectivity::onDeviceAdded(QKxDevice device)
{
    logDeviceInfo(device, QStringLiteral("added"));
    const QString id = device.getSerialNumber();
    if (m_devices.contains(id))
        return;
    const int type = getPhoneType(device);
    if (type == Unsupported) {
        qDebug() << "EngineDeviceConnectivity::onDeviceAdded: undefined device type";
        return;
    }
    auto* settings = new DeviceSettings(id, m_options.settingsFolder);
    QString modelName = device.getModelName();
    if (modelName.isEmpty())
        modelName = device.getFriendlyName();
    // Takes m_waitReason while it is still set; endWait below resets it to 0, which is also its
    // value when no wait is pending.
    settings->setDeviceInfo(type, device.getOid(), device.getFriendlyName(), device.getSWVersion(),
                            device.getModelCode(), modelName, m_waitReason);
    m_devices.insert(id, settings);

    // The awaited phone goes to the front of m_order, so it is the first candidate in a later
    // selection. The wait is ended before publishing, so slots called directly by the signals see
    // the new selection and no wait.
    if (!m_waitedId.isEmpty() && m_waitedId == id) {
        m_selectedId = id;
        endWait();
        m_order.prepend(id);
        // A failed publication cannot happen for a live settings object.
        if (!publishDevice(settings))
            qWarning() << "EngineDeviceConnectivity::onDeviceAdded: the returning device was not published";
        return;
    }
    m_order.append(id);
    // The phone is already inserted, so a size of 1 means it is the only one. A second phone is
    // just recorded here and becomes a candidate once the selected one is removed.
    if (m_waitedId.isEmpty() && m_devices.size() == 1) {
        m_selectedId = id;
        if (!publishDevice(settings))
            qWarning() << "EngineDeviceConnectivity::onDeviceAdded: the device was not published";
    } else if (!m_waitedId.isEmpty()) {
        qDebug() << "EngineDeviceConnectivity::onDeviceAdded"
                 << "not selecting device: " << id << ", waiting for device: " << m_waitedId;
    }
}

// Only logged: the phone's DeviceSettings and the selection stay as they are.
void EngineDeviceConnectivity::onDeviceUpdated(QKxDevice device)
{
    logDeviceInfo(device, QStringLiteral("updated"));
}

void EngineDeviceConnectivity::onDeviceRemoved(QKxDevice device)
{
    logDeviceInfo(device, QStringLiteral("removed"));
    removeDevice(device.getSerialNumber());
}

void EngineDeviceConnectivity::removeDevice(const QString& id)
{
    if (!m_devices.contains(id))
        return;
    // Taken out of both containers before any new selection, so selectFirstAvailable cannot pick
    // the phone that is leaving.
    const QPointer<DeviceSettings> settings = m_devices.take(id);
    m_order.removeAll(id);
    if (id != m_selectedId) {
        // The GUI never saw it.
        if (settings)
            settings->dispose(true);
        return;
    }
    // Cleared before the signal and the selection below, because selectFirstAvailable returns at
    // once while an id is still selected. The settings are not disposed of here, since they were
    // published and belong to the GUI.
    m_selectedId.clear();
    emit deviceRemoved(id);
    // While a wait is pending only the awaited phone may take over. Other known phones stay
    // unselected until deviceWaitTimeout, otherwise the GUI would switch to one of them during the
    // wait.
    if (m_waitedId.isEmpty()) {
        selectFirstAvailable();
        return;
    }
    const QPointer<DeviceSettings> waited = m_devices.value(m_waitedId);
    if (waited && publishDevice(waited)) {
        m_selectedId = m_waitedId;
        endWait();
    }
}

void EngineDeviceConnectivity::endWait()
{
    m_waitTimer.stop();
    m_waitedId.clear();
    m_waitReason = 0;
}

bool EngineDeviceConnectivity::publishDevice(DeviceSettings* settings)
{
    // Loading comes first so that receivers of deviceAdded find the settings filled. It fails only
    // for a null pointer; an unreadable file, picture or storage list does not stop publication.
    if (!loadDeviceData(settings))
        return false;
    emit deviceAdded(settings);
    emit deviceAdded(settings->modelCode());
    setCurrentPhoneName(settings->modelName());
    return true;
}

bool EngineDeviceConnectivity::loadDeviceData(DeviceSettings* settings)
{
    if (!settings)
        return false;
    QElapsedTimer total;
    total.start();
    // An unreadable file gives the default rules, which is what a first
    // connection has; the reason is logged by the settings.
    if (!settings->load())
        qDebug() << "EngineDeviceConnectivity::loadDeviceData: no usable settings file, defaults used";
    // Both figures are counted from the start of the method, not from the previous step, and stay
    // 0 when the cached picture is used. Ends of 120 and 300 mean the picture itself took 180 ms.
    qint64 deviceEnd = 0;
    qint64 iconEnd = 0;
    if (settings->needsIconUpdate()) {
        QKxPtr<QKxDevice> device;
        const Kx::Result got = m_api ? m_api->getDevice(settings->objectId(), device.resetForOutput())
                                     : Kx::EKX_NOT_INITIALIZED;
        qDebug() << "QKxApi getDevice status:" << got << resultCodeName(got);
        deviceEnd = total.elapsed();
        if (got == Kx::KX_OK && !device.isNull()) {
            bool read = false;
            const QByteArray picture = readIcon(*device.get(), &read);
            // A phone that could not give its picture keeps the cached one;
            // only a phone that has none clears it.
            if (read)
                settings->setIconData(picture);
            else
                qDebug() << "EngineDeviceConnectivity::loadDeviceData: picture not read, the cached one stays";
        }
        iconEnd = total.elapsed();
    } else {
        qDebug() << "EngineDeviceConnectivity::loadDeviceData" << "Using cached device icon.";
    }
    // Read on every load, even when the picture comes from the cache.
    readDeviceSpace(settings);
    const qint64 spaceEnd = total.elapsed();
    qDebug() << "EngineDeviceConnectivity::loadDeviceData"
             << QStringLiteral("elapsed time = %1, %2")
                    .arg(total.elapsed())
                    .arg(QStringLiteral("getDevice() end: %1 readIcon() end: %2 readDeviceSpace() end: %3")
                             .arg(deviceEnd)
                             .arg(iconEnd)
                             .arg(spaceEnd));
    return true;
}

// Two questions precede the stream: whether the device supports the picture resource at all, and
// whether it holds one now. A clear no to either is an answer, while a failed call is not.
QByteArray EngineDeviceConnectivity::readIcon(QKxDevice& device, bool* read)
{
    // *read: the phone answered whether it has a picture (true with empty
    // bytes when it has none); false when a call failed on the way.
    *read = false;
    const QUuid pictureId = guidToQUuid(DeviceIds::kDevicePictureResource);
    QList<QUuid> supported;
    const Kx::Result listed = device.getSupportedResources(supported);
    qDebug() << "QKxApi getSupportedResources status:" << listed << resultCodeName(listed) << "size"
             << supported.size();
    if (listed != Kx::KX_OK)
        return {};
    if (!supported.contains(pictureId)) {
        *read = true;
        return {};
    }
    QList<QUuid> present;
    const Kx::Result ids = device.getResourceIds(present);
    qDebug() << "QKxApi getResourceIds status:" << ids << resultCodeName(ids) << "size" << present.size();
    if (ids != Kx::KX_OK)
        return {};
    if (!present.contains(pictureId)) {
        *read = true;
        return {};
    }
    QKxResStream stream;
    const Kx::Result opened = device.getResourceStream(pictureId, 1, stream);
    const quint64 size = opened == Kx::KX_OK ? stream.getSize() : 0;
    qDebug() << "QKxApi getResourceStream status:" << opened << resultCodeName(opened) << "size" << size;
    if (opened != Kx::KX_OK)
        return {};
    QByteArray bytes;
    const Kx::Result got = stream.read(size, bytes);
    qDebug() << "read status: " << got << resultCodeName(got);
    // Closed before the read result is examined, so a failed read does not leave the stream open.
    // A failed close is only logged and the bytes read are still used.
    if (stream.close() != Kx::KX_OK)
        qDebug() << "EngineDeviceConnectivity::readIcon: the picture stream did not close cleanly";
    if (got != Kx::KX_OK)
        return {};
    DeviceIconDecoder().decode(bytes);
    *read = true;
    return bytes;
}

// The first suitable storage wins: for Tirra the first one listed, for Legacy the first with
// either memory format. If a legacy phone lists another format, then mass memory, then removable
// memory, the second is taken.
void EngineDeviceConnectivity::readDeviceSpace(DeviceSettings* settings)
{
    if (!m_api || !settings) {
        qDebug() << "EngineDeviceConnectivity::readDeviceSpace: no API or device settings!";
        return;
    }
    QKxStorageList storages;
    const Kx::Result got = m_api->getStorages(settings->objectId(), guidToQUuid(KX_SERVICE_FILES), storages);
    qDebug() << "QKxApi getStorages status:" << got << resultCodeName(got);
    QKxStorage* taken = nullptr;
    for (QKxStorage* storage : std::as_const(storages)) {
        const quint64 total = storage->getStorageSizeTotal();
        const quint64 free = storage->getStorageSizeFree();
        qDebug() << "Storage's " << storage->getName() << ", format: " << storage->getFormatString()
                 << ", total space: " << total << ", free space: " << free;
        // The loop goes on after a choice so that the remaining storages are still logged.
        if (taken)
            continue;
        if (settings->phoneType() == Tirra) {
            taken = storage;
        } else if (settings->phoneType() == Legacy) {
            const QUuid format = storage->getFormat();
            if (guidEqualsQUuid(DeviceIds::kMassMemoryFormat, format)
                || guidEqualsQUuid(DeviceIds::kRemovableMemoryFormat, format))
                taken = storage;
        }
    }
    // None is recorded only when the engine answered and no storage fitted. A failed call leaves
    // the previous state alone.
    if (got == Kx::KX_OK)
        settings->setMemory(taken ? DeviceSettings::Memory::Present : DeviceSettings::Memory::None);
    if (taken) {
        settings->setTotalSpace(taken->getStorageSizeTotal());
        settings->setFreeSpace(taken->getStorageSizeFree());
    }
}

void EngineDeviceConnectivity::selectFirstAvailable()
{
    qDebug() << "EngineDeviceConnectivity::selectFirstAvailable";
    // Lets deviceWaitTimeout call this freely: a phone that is already selected is not replaced.
    if (!m_selectedId.isEmpty())
        return;
    // Iterates over a copy because the loop removes entries from m_order. With A, B, C known and
    // A's settings already deleted, A is forgotten, B is published and C stays for later.
    const QStringList candidates = m_order;
    for (const QString& id : candidates) {
        const QPointer<DeviceSettings> settings = m_devices.value(id);
        if (settings && publishDevice(settings)) {
            m_selectedId = id;
            return;
        }
        m_devices.remove(id);
        m_order.removeAll(id);
        if (settings)
            settings->dispose(true);
    }
}

void EngineDeviceConnectivity::waitForDevice(const QString& id, quint32 timeoutMs, int reason)
{
    qDebug() << "EngineDeviceConnectivity::waitForDevice" << id << timeoutMs << reason;
    // Stops an earlier wait's timer first, so that it cannot fire into the new wait or after an
    // empty id has ended it.
    m_waitTimer.stop();
    if (id.isEmpty()) {
        deviceWaitTimeout();
        return;
    }
    m_waitedId = id;
    m_waitReason = reason;
    // QTimer takes a signed int. A timeout of 4000000000 would turn negative in the cast, so it is
    // capped at INT_MAX, about 24.8 days.
    m_waitTimer.start(static_cast<int>(qMin<quint32>(timeoutMs, INT_MAX)));
}

// Runs from the timer and directly for an empty id. Phones that arrived during the wait are in
// m_order without having been published, and they become candidates now.
void EngineDeviceConnectivity::deviceWaitTimeout()
{
    qDebug() << "EngineDeviceConnectivity::deviceWaitTimeout";
    m_waitedId.clear();
    m_waitReason = 0;
    selectFirstAvailable();
}

void EngineDeviceConnectivity::kxSuperSupervisor()
{
    QElapsedTimer timer;
    timer.start();
    // Each tick does one step only: a loss found by checkSession is followed by the first
    // reopening attempt one interval later. Without an API pointer the tick just arms the next
    // one.
    if (m_api && m_sessionLost)
        reopenSession();
    else if (m_api)
        checkSession();
    scheduleSupervisor();
    if (timer.elapsed() > kSlowCheckMs)
        qDebug() << QStringLiteral("kxSuperSupervisor elapsed time:%1").arg(timer.elapsed());
}

void EngineDeviceConnectivity::checkSession()
{
    // The bus is fetched only as a probe and released on return; any status other than KX_OK
    // counts as an ended engine.
    QKxPtr<QKxBus> bus;
    const Kx::Result got = m_api->getManagedBus(bus.resetForOutput());
    if (got == Kx::KX_OK)
        return;
    qDebug() << "QKxApi getBuses status:" << got << resultCodeName(got);
    emit kxCrashed();
    // The session belongs to the engine that ended: the next check opens a
    // new one, which starts an engine again.
    if (!m_bus.isNull())
        disconnect(m_bus.get(), nullptr, this, nullptr);
    // The bus is released before the session it came from is closed. m_devices is left as it is,
    // so that reopenSession can compare the known phones with the new engine's list.
    m_bus.reset();
    if (m_api->Terminate() != Kx::KX_OK)
        qDebug() << "EngineDeviceConnectivity: the ended engine's session did not close cleanly";
    m_sessionLost = true;
}

// Each failure to open the session or get its bus emits kxCrashed, closes the session and leaves
// m_sessionLost true, so the supervisor tries again at its next tick.
void EngineDeviceConnectivity::reopenSession()
{
    const Kx::Result opened = m_api->Initialize();
    qDebug() << "QKxApi Initialize status:" << opened << resultCodeName(opened);
    // No handle of its own: the library still holds this thread's session
    // of the ended engine (another session of the process is still open),
    // and nothing would reach a new engine. The next check tries again.
    if (opened != Kx::KX_OK || m_api->session() == 0) {
        if (m_api->Terminate() != Kx::KX_OK)
            qDebug() << "EngineDeviceConnectivity: the failed session did not close cleanly";
        emit kxCrashed();
        return;
    }
    m_sessionLost = false;
    createDeviceListener(m_api);
    if (m_bus.isNull()) {
        emit kxCrashed();
        if (m_api->Terminate() != Kx::KX_OK)
            qDebug() << "EngineDeviceConnectivity: the new session did not close cleanly";
        m_sessionLost = true;
        return;
    }
    // The phones of the new engine. The phones known from the ended one
    // carry its object ids: each is handed over again with the new engine's
    // id (as a removal and an arrival, so the GUI's flow is made anew on
    // the new engine), a phone the new engine does not list is gone, and
    // one the old engine did not list arrives.
    QKxDeviceList list;
    if (m_api->getManagedDevices(list) != Kx::KX_OK)
        return;
    QStringList listed;
    for (QKxDevice* device : std::as_const(list)) {
        const QString id = device->getSerialNumber();
        listed << id;
        const QPointer<DeviceSettings> known = m_devices.value(id);
        // A phone whose object id is unchanged stays untouched, and onDeviceAdded below skips it
        // as known. One known under id "o3" and now listed as "o7" is removed here and added again
        // with "o7".
        if (m_devices.contains(id) && (!known || known->objectId() != device->getOid()))
            removeDevice(id);
    }
    // A copy, because removeDevice edits m_order while the loop runs.
    const QStringList known = m_order;
    for (const QString& id : known) {
        if (!listed.contains(id))
            removeDevice(id);
    }
    for (QKxDevice* device : std::as_const(list))
        onDeviceAdded(*device);
}

int EngineDeviceConnectivity::getPhoneType(QKxDevice& device)
{
    qDebug() << "EngineDeviceConnectivity::getPhoneType";
    PhoneIdentity phone;
    // Without a valid engine object the fields stay empty, and phoneTypeOf answers Unsupported
    // from the flag alone.
    phone.hasObject = device.engineObject() != nullptr && device.isValid();
    if (phone.hasObject) {
        phone.type = device.getType();
        phone.format = device.getFormat();
        phone.modelCode = device.getModelCode();
        phone.modelName = device.getModelName();
        phone.name = device.getName();
    }
    qDebug() << "EngineDeviceConnectivity::getPhoneType: Device name:" << phone.name
             << ", device code:" << phone.modelCode;
    return phoneTypeOf(phone, m_options.legacySetting());
}

void EngineDeviceConnectivity::logDeviceInfo(QKxDevice& device, const QString& action)
{
    if (!action.isEmpty())
        qDebug() << "device" << device.getFriendlyName() << action;
    qDebug() << "--> Look device info:";
    qDebug() << "getSerialNumber:" << device.getSerialNumber();
    qDebug() << "getFriendlyName:" << device.getFriendlyName();
    qDebug() << "getModelCode:" << device.getModelCode();
    qDebug() << "getModelName:" << device.getModelName();
    qDebug() << "getSWVersion:" << device.getSWVersion();
    qDebug() << "getOid:" << device.getOid();
    qDebug() << "getFormat:" << device.getFormat();
    qDebug() << "getName:" << device.getName();
}

} // namespace Kx::App
