// The bus and device wrappers and QKxApi's device lookups against the real
// engine, with a test bus on which a phone comes and goes
// (phones/WrapperPhoneIds.h): the engine merges the phone into a managed
// device and relays the phone's events to the wrappers, whose answers go
// back to the phone.
#include "KxParamList.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "QKxBusDevice.h"
#include "WrapperEngineSupport.h"
#include "WrapperPhoneIds.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace Kx::App;

using Kx::KX_OK;
using KxWrapperTest::Binder;
using namespace KxWrapperPhones;

namespace {

// Id of the bus on which the engine lists its merged devices, as opposed to the test bus on which
// the phone itself appears.
constexpr Kx::Guid kManagedBusId = Kx::Guid::FromString("{9ECF1125-7DC0-234F-92D1-78DE36D9B6EB}");

// The managed device's id is computed from the phone's serial, so a test knows it before the phone
// arrives. On the test bus the same phone goes by kPhoneId.
QUuid PhoneOid()
{
    Kx::Guid id;
    EXPECT_EQ(Kx::MakeNameId(kSerial, &id), KX_OK);
    return guidToQUuid(id);
}

// What the buses and devices signalled, received on this thread through
// queued connections.
struct SignalLog {
    // Receiver of all the connections below. Signals emitted on another thread are queued to this
    // object's thread, so the lists need no lock, but they fill only while events are processed.
    // When it is destroyed Qt drops the connections, and no lambda can reach a dead log.
    QObject context;
    QList<QUuid> added, updated, removed;
    QList<quint32> progress;
    QList<QPair<quint32, quint32>> battery;
    int locked = 0, unlocked = 0, lockRequests = 0, others = 0;

    // Keeps only the ids, in order of arrival, so that a test can compare a whole list and notice
    // a duplicate or an unexpected device.
    void Listen(QKxBus& bus)
    {
        QObject::connect(&bus, &QKxBus::onDeviceAdded, &context, [this](QKxDevice d) { added << d.getOid(); });
        QObject::connect(&bus, &QKxBus::onDeviceUpdated, &context, [this](QKxDevice d) { updated << d.getOid(); });
        QObject::connect(&bus, &QKxBus::onDeviceRemoved, &context, [this](QKxDevice d) { removed << d.getOid(); });
    }
    void Listen(QKxDevice& device)
    {
        QObject::connect(&device, &QKxDevice::onDeviceServiceUpdateProgress, &context,
                         [this](quint32 p) { progress << p; });
        QObject::connect(&device, &QKxDevice::onDeviceBatteryLevelChanged, &context,
                         [this](quint32 a, quint32 b) { battery << qMakePair(a, b); });
        QObject::connect(&device, &QKxDevice::onDeviceLocked, &context, [this] { ++locked; });
        QObject::connect(&device, &QKxDevice::onDeviceUnlocked, &context, [this] { ++unlocked; });
        QObject::connect(&device, &QKxDevice::onDeviceLockingRequested, &context, [this](quint32) { ++lockRequests; });
        // Both signals in this list take no arguments, so they share one member-pointer type and
        // one handler. The network-level signal carries a value and needs its own connection.
        for (auto signal : {&QKxDevice::onUserActionNeeded, &QKxDevice::onNewMessageReceived})
            QObject::connect(&device, signal, &context, [this] { ++others; });
        QObject::connect(&device, &QKxDevice::onDeviceNetworkLevelChanged, &context, [this](quint32) { ++others; });
    }
};

::testing::AssertionResult Until(const char* what, const std::function<bool()>& done)
{
    // The predicate processes events before it looks, because no event loop runs during a test and
    // queued signals would otherwise never be delivered.
    return KxTest::WaitUntil(what, [&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// Lets queued signals that are still on their way arrive.
void Settle()
{
    // 20 rounds of 25 ms, about half a second. It cannot stop early: it comes before checks that
    // something did not happen, and there is no event to wait for in that case.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(25);
    }
}

// A lock receiver with one fixed answer. The counters are atomic so that the callback may run on
// another thread than the test that reads them.
class ReceiverOf : public IQKxLockNotify {
public:
    explicit ReceiverOf(Kx::Result answer) : m_answer(answer) {}
    Kx::Result lockRequested(quint32 request) override
    {
        last = request;
        ++calls;
        return m_answer;
    }
    std::atomic<int> calls{0};
    // Starts at a value no test sends, so that a request of 0 can be told from no request at all.
    std::atomic<quint32> last{0xFFFFFFFF};

private:
    const Kx::Result m_answer;
};

class DeviceEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Queued signals need a Qt application, so it has to exist before any wrapper is used.
        KxWrapperTest::EnsureApplication();
        ASSERT_TRUE(m_install.Ready());
        // The link puts the client library into the install folder, where the binder looks for it.
        // It must be in place before Initialize, which loads the library.
        std::filesystem::create_symlink(KX_API_LIBRARY, m_install.Files().InstallFolder() / "libKxAPI.so");
        ASSERT_EQ(m_api.Initialize(), KX_OK);
        ASSERT_EQ(Binder().GetObject(m_api.session(), KxWrapperTest::kRootStorage, kBusClass, m_bus.ResetForOutput()),
                  KX_OK);
    }
    void TearDown() override
    {
        // Both references go before Terminate: closing the last session frees the client library,
        // and a release after that would call into unloaded code.
        m_phone.Release();
        m_bus.Release();
        EXPECT_EQ(m_api.Terminate(), KX_OK);
    }

    // A command of the test bus or phone with uint32 parameters; the
    // phone's answer parameter, or the command's own failure.
    Kx::Result Control(IKxObject* target, uint32_t number, const std::vector<std::pair<uint32_t, uint32_t>>& values = {})
    {
        // The same list carries the values in and, for the phone, the answer out.
        CKxPtr<CKxParamList> params(new CKxParamList());
        for (auto [id, value] : values) {
            CKxVariant v;
            EXPECT_EQ(v.SetUInt32(value), KX_OK);
            EXPECT_EQ(params->SetParam(id, &v), KX_OK);
        }
        const Kx::Result r = target->ExecuteCommandImpl({kControl, number}, params);
        // Commands to the bus have no answer parameter, so their own result is all there is. For
        // the phone, a failed command is returned at once, since its answer would mean nothing.
        if (Kx::Failed(r) || target == m_bus.Get())
            return r;
        CKxPtr<IKxVariant> answer;
        int32_t value = 0;
        EXPECT_EQ(params->GetParam(kAnswer, answer.ResetForOutput()), KX_OK);
        // Checks the pointer before using it. A missing answer is compared as EKX_NO_DATA and so
        // recorded as a test failure, which is needed because the value returned would just stay
        // 0.
        EXPECT_EQ(answer.IsValid() ? answer->GetInt32(&value) : Kx::EKX_NO_DATA, KX_OK);
        return static_cast<Kx::Result>(value);
    }
    // The phone sends a device event with these values as parameters 0, 1.
    Kx::Result Relay(uint32_t code, std::initializer_list<uint32_t> values)
    {
        // Relay(code, {3, 40}) sends the code under kEventCode, 3 under kEventValue0 and 40 under
        // the id after it. The result is what the listeners answered the phone, so a test can
        // check both directions of an event.
        std::vector<std::pair<uint32_t, uint32_t>> params{{kEventCode, code}};
        uint32_t id = kEventValue0;
        for (uint32_t v : values)
            params.emplace_back(id++, v);
        return Control(m_phone.Get(), kRelay, params);
    }

    // The phone joins the bus; the managed device that the engine makes of
    // it, once its list shows it.
    std::unique_ptr<QKxDevice> Arrive()
    {
        EXPECT_EQ(Control(m_bus.Get(), kArrive), KX_OK);
        // Relay and the lock commands address the phone through this pointer, so a test has to
        // call Arrive before it uses them.
        m_phone = KxWrapperTest::Child(m_api.session(), m_bus.Get(), kPhoneId);
        EXPECT_TRUE(m_phone.IsValid());
        std::unique_ptr<QKxDevice> device;
        // The engine builds the managed device on its own time after the arrival, so the list is
        // asked again until the device shows up. A failed listing counts as "not yet".
        EXPECT_TRUE(Until("the managed device is listed", [&] {
            QKxDeviceList devices;
            if (Kx::Failed(m_api.getManagedDevices(devices)))
                return false;
            for (QKxDevice* d : devices) {
                // Copied because the list lives for one poll only, while the device has to outlast
                // it.
                if (d->getOid() == PhoneOid())
                    device.reset(new QKxDevice(*d));
            }
            return device != nullptr;
        }));
        // Null if the device never showed up. The tests therefore check the result before they use
        // it.
        return device;
    }

    // Declared first and so destroyed last: the install folder outlasts the session object and the
    // engine references that depend on it.
    KxClientTest::Install m_install{{"KxTestWrapperPhones.so"}};
    QKxApi m_api;
    CKxPtr<IKxObject> m_bus;
    CKxPtr<IKxObject> m_phone;
};

} // namespace

TEST_F(DeviceEngine, APhoneArrivingAndLeavingIsSignalledOnceEach)
{
    QKxBus* found = nullptr;
    ASSERT_EQ(m_api.getManagedBus(&found), KX_OK);
    // The caller owns the bus it is given, and the smart pointer deletes it at the end of the
    // test.
    std::unique_ptr<QKxBus> managed(found);
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->getOid(), guidToQUuid(kManagedBusId));
    QKxBus testBus(m_bus.Get());
    // Two logs, because the same phone is reported twice under different ids: once by the managed
    // bus and once by the test bus.
    SignalLog onManaged, onTestBus;
    onManaged.Listen(*managed);
    onTestBus.Listen(testBus);
    // Listening starts before the phone arrives, so the arrival cannot be missed.
    ASSERT_EQ(managed->enableDeviceNotifications(), KX_OK);
    ASSERT_EQ(testBus.enableDeviceNotifications(), KX_OK);

    // A service reported by the bus is no device: nothing. The phone then
    // comes on the same ordered channel.
    ASSERT_EQ(Control(m_bus.Get(), kNotDevice), KX_OK);
    ASSERT_EQ(Control(m_bus.Get(), kArrive), KX_OK);
    // Waits for both buses, since one signal says nothing about whether the other has arrived yet.
    ASSERT_TRUE(Until("the phone is signalled", [&] { return !onManaged.added.isEmpty() && !onTestBus.added.isEmpty(); }));
    // Exactly one entry: had the service reported before the phone been taken for a device, its id
    // would stand first in this list.
    EXPECT_EQ(onTestBus.added, QList<QUuid>{guidToQUuid(kPhoneId)});
    ASSERT_EQ(Control(m_bus.Get(), kLeave), KX_OK);
    // Only the managed bus is waited for here. Settle then gives the test bus time to report the
    // leaving, and gives any duplicate time to show up.
    ASSERT_TRUE(Until("the phone's leaving is signalled", [&] { return !onManaged.removed.isEmpty(); }));
    Settle();
    // Comparing whole lists checks the number of signals along with the ids, so a second signal
    // for the same phone would fail.
    EXPECT_EQ(onManaged.added, QList<QUuid>{PhoneOid()});
    EXPECT_EQ(onManaged.removed, QList<QUuid>{PhoneOid()});
    EXPECT_EQ(onTestBus.removed, QList<QUuid>{guidToQUuid(kPhoneId)});
    EXPECT_EQ(managed->disableDeviceNotifications(), KX_OK);
    EXPECT_EQ(testBus.disableDeviceNotifications(), KX_OK);
}

TEST_F(DeviceEngine, BusesAndDevicesAreFoundAndAnUnknownIdIsNot)
{
    QKxBusList buses;
    ASSERT_EQ(m_api.getBuses(buses), KX_OK);
    QList<QUuid> busIds;
    for (QKxBus* bus : buses)
        busIds << bus->getOid();
    // Checks that both buses are contained and not that they are the only ones, since the engine
    // may list others.
    EXPECT_TRUE(busIds.contains(guidToQUuid(kManagedBusId)));
    EXPECT_TRUE(busIds.contains(guidToQUuid(kBusClass)));
    std::unique_ptr<QKxDevice> listed = Arrive();
    ASSERT_TRUE(listed);

    // A session of its own, on another thread, finds it too; an unknown id
    // is looked for in the managed-device list as well, and not found.
    auto lookup = std::async(std::launch::async, [&] {
        // The checks in this lambda are EXPECTs, because ASSERT cannot return from a function that
        // has a result.
        QKxApi other;
        EXPECT_EQ(other.Initialize(), KX_OK);
        QKxDevice* device = nullptr;
        const Kx::Result r = other.getDevice(PhoneOid(), &device);
        const QUuid oid = device != nullptr ? device->getOid() : QUuid();
        const QString serial = device != nullptr ? device->getSerialNumber() : QString();
        // Id and serial were copied out above, so the device can go before its session is
        // terminated.
        delete device;
        QKxDevice* unknown = nullptr;
        const Kx::Result missing = other.getDevice(QUuid("{7e57b005-3a00-4000-8000-0000000000ff}"), &unknown);
        EXPECT_EQ(unknown, nullptr);
        EXPECT_EQ(other.Terminate(), KX_OK);
        return std::make_tuple(r, oid, serial, missing);
    });
    // get() waits for the other thread to finish, so its session is closed before this one is used
    // again.
    const auto [r, oid, serial, missing] = lookup.get();
    EXPECT_EQ(r, KX_OK);
    EXPECT_EQ(oid, PhoneOid());
    EXPECT_EQ(serial, QString::fromStdU16String(kSerial));
    EXPECT_EQ(missing, Kx::EKX_NOT_FOUND);

    // This session fetches it directly.
    QKxDevice* device = nullptr;
    ASSERT_EQ(m_api.getDevice(PhoneOid(), &device), KX_OK);
    std::unique_ptr<QKxDevice> held(device);
    EXPECT_EQ(held->getOid(), PhoneOid());
    // A null output pointer is refused, even though the id is a known one.
    EXPECT_EQ(m_api.getDevice(PhoneOid(), nullptr), Kx::EKX_INVALID_POINTER);
}

TEST_F(DeviceEngine, ServicesMatchTypeAndFormatAndStoragesAreOnlyStorages)
{
    std::unique_ptr<QKxDevice> device = Arrive();
    ASSERT_TRUE(device);
    QKxServiceList services;
    // One entry put in beforehand: if the list were not emptied first, the count below would be 4
    // and not 3.
    services.append(new QKxService()); // emptied first
    ASSERT_EQ(m_api.getServices(PhoneOid(), services), KX_OK);
    QList<QUuid> ids;
    for (QKxService* s : services)
        ids << s->getOid();
    EXPECT_EQ(ids.size(), 3);
    for (const Kx::Guid& id : {kServiceA, kServiceB, kServiceOther})
        EXPECT_TRUE(ids.contains(guidToQUuid(id)));

    const QUuid type = guidToQUuid(kServiceType);
    const struct {
        const char* name;
        // A default-constructed id is null, which the loop reads as "call the form without a
        // format".
        QUuid format; // null: the two-id form
        Kx::Result answer;
        Kx::Guid found;
    } rows[] = {
        {"type only: the first", {}, KX_OK, kServiceA},
        {"type and format A", guidToQUuid(kFormatA), KX_OK, kServiceA},
        {"type and format B", guidToQUuid(kFormatB), KX_OK, kServiceB},
        {"right type, no such format", guidToQUuid(kStorageType), Kx::EKX_NOT_FOUND, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QKxService* service = nullptr;
        // Two overloads share one table. Without a format the first service of the type is
        // expected, which is A; with format B the search has to pass over A and return B.
        const Kx::Result r = row.format.isNull() ? m_api.getService(PhoneOid(), type, &service)
                                                 : m_api.getService(PhoneOid(), type, row.format, &service);
        std::unique_ptr<QKxService> held(service);
        EXPECT_EQ(r, row.answer);
        // When nothing is found the pointer must have stayed null, and both sides of the
        // comparison become the null id.
        EXPECT_EQ(held ? held->getOid() : QUuid(), row.found == Kx::Guid() ? QUuid() : guidToQUuid(row.found));
    }
    QKxObject* asObject = nullptr;
    // This overload hands the service out as a plain object. The cast below shows that the object
    // made is still a service and not just the base type.
    ASSERT_EQ(m_api.getService(PhoneOid(), guidToQUuid(kOtherServiceType), &asObject), KX_OK);
    std::unique_ptr<QKxObject> other(asObject);
    EXPECT_NE(qobject_cast<QKxService*>(other.get()), nullptr);
    QKxService* none = nullptr;
    // An unknown device is answered like an unknown service: not found.
    EXPECT_EQ(m_api.getService(QUuid("{7e57b005-3a00-4000-8000-0000000000ff}"), type, &none), Kx::EKX_NOT_FOUND);

    // Service A holds two storages with a folder between them.
    QKxStorageList storages;
    ASSERT_EQ(m_api.getStorages(PhoneOid(), type, storages), KX_OK);
    QList<QUuid> storageIds;
    for (QKxStorage* s : storages)
        storageIds << s->getOid();
    // Compared as an ordered list: A comes before B as in the service, and the folder between them
    // is left out.
    EXPECT_EQ(storageIds, (QList<QUuid>{guidToQUuid(kStorageA), guidToQUuid(kStorageB)}));

    // The children of a service, and the first of a type (and format).
    QKxService* found = nullptr;
    ASSERT_EQ(m_api.getService(PhoneOid(), type, guidToQUuid(kFormatA), &found), KX_OK);
    std::unique_ptr<QKxService> serviceA(found);
    QKxObjectList children;
    ASSERT_EQ(m_api.enumObjects(serviceA.get(), 1, children), KX_OK);
    // The folder counts here, unlike in getStorages: two storages and one folder.
    EXPECT_EQ(children.size(), 3);
    const struct {
        const char* name;
        Kx::Guid type, format;
        Kx::Result answer;
        Kx::Guid found;
    } firsts[] = {
        {"storage, any format", kStorageType, {}, KX_OK, kStorageA},
        {"storage of format B", kStorageType, kFormatB, KX_OK, kStorageB},
        {"folder", kFolderType, {}, KX_OK, kFolder},
        {"folder of format B", kFolderType, kFormatB, Kx::EKX_NOT_FOUND, {}},
        {"no such type", kServiceType, {}, Kx::EKX_NOT_FOUND, {}},
    };
    // Storage with format B skips storage A and finds B, while the folder with format B finds
    // nothing. Type and format therefore have to match on the same object.
    for (const auto& row : firsts) {
        SCOPED_TRACE(row.name);
        QKxObject* first = nullptr;
        // A null format is passed on as "any format", so here one call serves both kinds of row.
        const QUuid format = row.format == Kx::Guid() ? QUuid() : guidToQUuid(row.format);
        EXPECT_EQ(m_api.getFirstObjectWithTidFid(serviceA.get(), 1, guidToQUuid(row.type), format, &first),
                  row.answer);
        std::unique_ptr<QKxObject> held(first);
        EXPECT_EQ(held ? held->getOid() : QUuid(), row.found == Kx::Guid() ? QUuid() : guidToQUuid(row.found));
    }
}

TEST_F(DeviceEngine, DeviceInformationComesFromThePhone)
{
    std::unique_ptr<QKxDevice> device = Arrive();
    ASSERT_TRUE(device);
    // The phone answers each text key with its own number, so a getter that reads the wrong key
    // returns another key's text and fails.
    for (uint32_t number : kTextKeys) {
        QString value;
        // A key without a case leaves the value empty and fails the check below, so a new entry in
        // kTextKeys needs a case here as well.
        switch (number) {
        case 0x30: value = device->getFriendlyName(); break;
        case 0x40: value = device->getModelCode(); break;
        case 0x180: value = device->getModelName(); break;
        case 0x50: value = device->getManufacturer(); break;
        case 0x60: value = device->getSWVersion(); break;
        case 0x70: value = device->getLanguage(); break;
        case 0x90: value = device->getBTAddress(); break;
        case 0xA0: value = device->getProductCode(); break;
        case 0xB0: value = device->getIMSICode(); break;
        case 0xC0: value = device->getICCIDCode(); break;
        case 0xD0: value = device->getLangSwVersion(); break;
        case 0xE0: value = device->getCustomSwVersion(); break;
        case 0x100: value = device->getDefaultCountryCode(); break;
        case 0x110: value = device->getDefaultNetworkId(); break;
        case 0x120: value = device->getCountryCode(); break;
        case 0x130: value = device->getNetworkId(); break;
        case 0x140: value = device->getCurrentNetworkName(); break;
        }
        // The expected text has the key in decimal: for 0x30 it is "value 48". The failure message
        // prints it in hex to match the case labels.
        EXPECT_EQ(value, QString("value %1").arg(number)) << std::hex << number;
    }
    EXPECT_EQ(device->getSerialNumber(), QString::fromStdU16String(kSerial));
    EXPECT_EQ(device->getDeviceType(), guidToQUuid(kDeviceType));
    EXPECT_EQ(device->getGeneration(), kGenerationValue);
    EXPECT_EQ(device->getNetworkState(), kNetworkStateValue);
    EXPECT_EQ(device->getMediaTypes(), kMediaTypesValue);
    EXPECT_EQ(device->getPublicId(), QByteArray(kPublicIdValue));
    EXPECT_EQ(device->getBatteryLevel(), kBatteryValue);
    EXPECT_EQ(device->getChargingStatus(), kChargingValue);
    EXPECT_EQ(device->getNetworkLevel(), kNetworkLevelValue);
    EXPECT_EQ(device->getUSBMode(), kUsbModeValue);
    // The modes are compared in order as well as by value.
    EXPECT_EQ(device->getAvailableUSBModes(), (QList<quint8>{1, 2, 4}));
}

TEST_F(DeviceEngine, ServiceUpdateReportsProgressAndACancelStopsIt)
{
    std::unique_ptr<QKxDevice> device = Arrive();
    ASSERT_TRUE(device);
    SignalLog log;
    log.Listen(*device);
    // Enabled before the update starts, because the first progress event comes with the start
    // itself.
    ASSERT_EQ(device->enableUpdateNotifications(), KX_OK);

    // Both start as the opposite of what is expected, so the call has to write each of them.
    bool first = false, second = true;
    EXPECT_EQ(device->isDeviceServiceUpdateAvailable(first, second), KX_OK);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);

    // The start sends state 3 with progress 40; the wrapper's answer is the start's.
    EXPECT_EQ(device->updateDeviceServices(), KX_OK);
    // The answer of the start does not wait for the signal, which is queued and arrives only while
    // events are processed.
    ASSERT_TRUE(Until("progress 40", [&] { return log.progress.size() == 1; }));
    EXPECT_EQ(log.progress.at(0), 40u);

    // Returns nothing and does not reach the phone by itself. The phone learns of the cancel from
    // the answer to its next progress event.
    device->cancelDeviceServicesUpdate();
    EXPECT_EQ(Relay(QKxDeviceId::kServiceUpdate, {3, 40}), Kx::EKX_CANCELLED) << "the phone hears the cancel";
    // The event that was answered with the cancel still reaches the application as a signal, so
    // the log grows from 1 to 2.
    ASSERT_TRUE(Until("still emitted", [&] { return log.progress.size() == 2; }));
    EXPECT_EQ(log.progress.at(1), 40u);
    // A new start clears the flag.
    EXPECT_EQ(device->updateDeviceServices(), KX_OK);
    // Had the flag outlived the new start, this event would be answered with EKX_CANCELLED like
    // the one before.
    EXPECT_EQ(Relay(QKxDeviceId::kServiceUpdate, {3, 60}), KX_OK);
    EXPECT_EQ(device->disableUpdateNotifications(), KX_OK);
}

TEST_F(DeviceEngine, ALockRequestReachesTheReceiverAndWithoutOneIsAnsweredZero)
{
    std::unique_ptr<QKxDevice> device = Arrive();
    ASSERT_TRUE(device);
    SignalLog log;
    log.Listen(*device);

    // The engine's own lock asks the listeners first: a refusal stops it.
    ReceiverOf refusing(Kx::EKX_NOT_ALLOWED);
    // The wrapper is given a plain pointer, so the receiver has to stay alive until another one
    // replaces it or notifications are disabled.
    ASSERT_EQ(device->enableLockingNotifications(&refusing), KX_OK);
    // The receiver's refusal travels back through the wrapper and the engine and becomes the
    // result of the lock command.
    EXPECT_EQ(Control(m_phone.Get(), kLock), Kx::EKX_NOT_ALLOWED);
    EXPECT_EQ(refusing.calls.load(), 1);
    // The request value was 0, not the 0xFFFFFFFF the receiver starts with.
    EXPECT_EQ(refusing.last.load(), 0u);

    ReceiverOf allowing(KX_OK);
    // Replaces the refusing receiver without disabling first. The sum at the end shows that the
    // old one was not asked again.
    ASSERT_EQ(device->enableLockingNotifications(&allowing), KX_OK);
    EXPECT_EQ(Control(m_phone.Get(), kLock), KX_OK);
    EXPECT_EQ(allowing.calls.load(), 1);
    // The lock command has already succeeded here, but its signal is queued and has to be waited
    // for.
    ASSERT_TRUE(Until("locked", [&] { return log.locked == 1; }));
    EXPECT_EQ(Control(m_phone.Get(), kUnlock), KX_OK);
    ASSERT_TRUE(Until("unlocked", [&] { return log.unlocked == 1; }));

    // No receiver: a request is answered 0 and emits nothing.
    ASSERT_EQ(device->disableLockingNotifications(), KX_OK);
    // Keeps the wrapper listening to the device while no lock receiver is set. With no listener at
    // all the relayed request would be answered EKX_NOT_FOUND and would not show what the wrapper
    // does.
    ASSERT_EQ(device->enableUpdateNotifications(), KX_OK);
    EXPECT_EQ(Relay(QKxDeviceId::kLockRequest, {0, 7}), KX_OK);
    // The next checks are about signals that must not come, so stray ones get time to arrive
    // first.
    Settle();
    EXPECT_EQ(log.lockRequests, 0);
    EXPECT_EQ(log.locked, 1);
    // One call each from the two locks above; the request sent without a receiver reached neither.
    EXPECT_EQ(refusing.calls.load() + allowing.calls.load(), 2);
    EXPECT_EQ(device->disableUpdateNotifications(), KX_OK);
}

TEST_F(DeviceEngine, DisablingUpdatesAlsoStopsTheBatterySignals)
{
    std::unique_ptr<QKxDevice> device = Arrive();
    ASSERT_TRUE(device);
    SignalLog log;
    log.Listen(*device);
    // Only battery notifications are enabled in this test, so the disabling of updates further
    // down has nothing else to switch off.
    ASSERT_EQ(device->enableBatteryNotifications(), KX_OK);
    EXPECT_EQ(Relay(QKxDeviceId::kBattery, {55, 1}), KX_OK);
    ASSERT_TRUE(Until("battery level", [&] { return log.battery.size() == 1; }));
    // The two values arrive in the order the phone sent them, 55 first and 1 second.
    EXPECT_EQ(log.battery.at(0), qMakePair(55u, 1u));

    // Called although updates were never enabled: it succeeds and takes the battery notifications
    // with it.
    EXPECT_EQ(device->disableUpdateNotifications(), KX_OK);
    // Nobody listens to the managed device any more.
    EXPECT_EQ(Relay(QKxDeviceId::kBattery, {56, 1}), Kx::EKX_NOT_FOUND);
    Settle();
    // Still the one entry from level 55. Had level 56 got through, there would be two.
    EXPECT_EQ(log.battery.size(), 1);
}
