// The bus and device wrappers against in-memory engine objects: which key
// each device getter reads, how each device notice becomes a signal or an
// answer, the bus's device signals, the cancel flag and lock receiver read
// on a notification thread, and a device deleted while notices arrive.
#include "KxGenObject.h"
#include "KxNumberList.h"
#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxTestProgram.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "QKxApi.h"
#include "QKxBackups.h"
#include "QKxBusDevice.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxServices.h"
#include "QKxStorages.h"
#include "WrapperEngineSupport.h"
#include "WrapperPhoneIds.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Kx::App;

using Kx::KX_OK;
using namespace QKxDeviceId;

namespace {

// An in-memory device that records its registrations and how many
// references it had when each was taken back.
class DeviceObject : public CKxGenObject {
public:
    Kx::Guid enabledKind;
    CKxPtr<IKxUnknown> enabledSink;
    std::atomic<int> disabled{0};
    std::atomic<uint32_t> countAtDisable{0};

    Kx::Result EnableNotificationsImpl(Kx::Guid kind, IKxUnknown* sink) override
    {
        enabledKind = kind;
        if (sink != nullptr)
            enabledSink = sink;
        return KX_OK;
    }
    Kx::Result DisableNotificationsImpl(Kx::Guid, IKxUnknown*) override
    {
        AddRef();
        countAtDisable = Release();
        ++disabled;
        return KX_OK;
    }
};

CKxPtr<DeviceObject> MakeDevice()
{
    CKxPtr<DeviceObject> object(new DeviceObject());
    Kx::IgnoreResult(object->SetClass(Kx::kClassDevice)); // in-memory header fields cannot fail
    Kx::IgnoreResult(object->SetOid(Kx::Guid::FromString("{7e57b005-3a00-4000-8000-00000000de01}")));
    return object;
}

void Put(IKxObject* object, Kx::PropKey key, CKxVariant value)
{
    ASSERT_EQ(object->SetPropertyImpl(key, &value, Kx::kPropFlagsPublic), KX_OK);
}

CKxVariant UInt32(uint32_t v)
{
    CKxVariant value;
    Kx::IgnoreResult(value.SetUInt32(v)); // a fresh variant takes any number
    return value;
}

CKxVariant UInt8(uint8_t v)
{
    CKxVariant value;
    Kx::IgnoreResult(value.SetUInt8(v)); // as above
    return value;
}

// A notice's parameters: each given value as uint32 under its id.
CKxPtr<CKxParamList> Params(std::initializer_list<std::pair<uint32_t, CKxVariant>> values)
{
    CKxPtr<CKxParamList> list(new CKxParamList());
    for (auto [id, value] : values)
        EXPECT_EQ(list->SetParam(id, &value), KX_OK);
    return list;
}

class Receiver : public IQKxLockNotify {
public:
    explicit Receiver(Kx::Result answer) : m_answer(answer) {}
    Kx::Result lockRequested(quint32 request) override
    {
        ++calls;
        last = request;
        return m_answer;
    }
    std::atomic<int> calls{0};
    std::atomic<quint32> last{0};

private:
    const Kx::Result m_answer;
};

// What one device emitted, signal by signal.
struct Heard {
    explicit Heard(QKxDevice& d)
        : progress(&d, &QKxDevice::onDeviceServiceUpdateProgress), userAction(&d, &QKxDevice::onUserActionNeeded),
          battery(&d, &QKxDevice::onDeviceBatteryLevelChanged), network(&d, &QKxDevice::onDeviceNetworkLevelChanged),
          message(&d, &QKxDevice::onNewMessageReceived), lockRequest(&d, &QKxDevice::onDeviceLockingRequested),
          locked(&d, &QKxDevice::onDeviceLocked), unlocked(&d, &QKxDevice::onDeviceUnlocked)
    {
    }
    int Total() const
    {
        return static_cast<int>(progress.count() + userAction.count() + battery.count() + network.count()
                                + message.count() + lockRequest.count() + locked.count() + unlocked.count());
    }
    QSignalSpy progress, userAction, battery, network, message, lockRequest, locked, unlocked;
};

// A session on a stand-in library: by default the one that makes values as
// the real one does.
class DeviceWrapper : public ::testing::Test {
protected:
    explicit DeviceWrapper(const char* library = KX_STUB_FULL_DIR) : m_library(library) {}
    void SetUp() override
    {
        KxWrapperTest::EnsureApplication();
        std::filesystem::create_directories(m_home.Root() / "config" / "Halvern");
        std::ofstream(m_home.Root() / "config" / "Halvern" / "Kestrix.conf") << "InstallPath=" << m_library << "\n";
        ::setenv("KX_MACHINE_CONFIG", (m_home.Root() / "machine.conf").c_str(), 1);
        ASSERT_EQ(m_api.Initialize(), KX_OK);
    }
    void TearDown() override { EXPECT_EQ(m_api.Terminate(), KX_OK); }

    const char* const m_library;
    KxTest::ScratchHome m_home;
    QKxApi m_api;
};

// A library whose managed bus fetches nothing directly, while its
// managed-device list holds an item and two devices.
class DeviceListOnly : public DeviceWrapper {
protected:
    DeviceListOnly() : DeviceWrapper(KX_STUB_DEVICES_DIR) {}
};

const Kx::KxCmdId kServiceNotice{kNotifications, kServiceUpdate};

} // namespace

// Every key of the device holds a value no other key has, so a getter that
// read another key would give another value.
TEST_F(DeviceWrapper, EachGetterReadsItsOwnKey)
{
    CKxPtr<DeviceObject> object = MakeDevice();
    using Text = QString (QKxDevice::*)();
    const struct {
        const char* name;
        Text read;
        uint32_t number;
    } texts[] = {
        {"serial", &QKxDevice::getSerialNumber, 0x20},
        {"friendly name", &QKxDevice::getFriendlyName, 0x30},
        {"model code", &QKxDevice::getModelCode, 0x40},
        {"manufacturer", &QKxDevice::getManufacturer, 0x50},
        {"software version", &QKxDevice::getSWVersion, 0x60},
        {"language", &QKxDevice::getLanguage, 0x70},
        {"bluetooth address", &QKxDevice::getBTAddress, 0x90},
        {"product code", &QKxDevice::getProductCode, 0xA0},
        {"IMSI", &QKxDevice::getIMSICode, 0xB0},
        {"ICCID", &QKxDevice::getICCIDCode, 0xC0},
        {"language version", &QKxDevice::getLangSwVersion, 0xD0},
        {"custom version", &QKxDevice::getCustomSwVersion, 0xE0},
        {"default country", &QKxDevice::getDefaultCountryCode, 0x100},
        {"default network", &QKxDevice::getDefaultNetworkId, 0x110},
        {"country", &QKxDevice::getCountryCode, 0x120},
        {"network id", &QKxDevice::getNetworkId, 0x130},
        {"network name", &QKxDevice::getCurrentNetworkName, 0x140},
        {"model name", &QKxDevice::getModelName, 0x180},
    };
    for (const auto& row : texts) {
        const std::u16string text = u"value " + QString::number(row.number).toStdU16String();
        Put(object.Get(), {kDeviceCategory, row.number}, CKxVariant(text.c_str()));
    }
    const QUuid type("{7e57b005-3a00-4000-8000-00000000d7e0}");
    Put(object.Get(), {kDeviceCategory, 0x10}, CKxVariant(quuidToGuid(type)));
    Put(object.Get(), {kDeviceCategory, 0x80}, UInt32(128));
    Put(object.Get(), {kDeviceCategory, 0xF0}, UInt32(240));
    Put(object.Get(), {kDeviceCategory, 0x170}, UInt32(368));
    CKxVariant blob;
    ASSERT_EQ(blob.SetBytes(3, "336"), KX_OK);
    Put(object.Get(), {kDeviceCategory, 0x150}, blob);
    Put(object.Get(), {kDeviceCategory, 0x320}, UInt8(80));
    Put(object.Get(), {kDeviceCategory, 0x330}, UInt8(81));
    Put(object.Get(), {kDeviceCategory, 0x3C0}, UInt8(96));
    Put(object.Get(), {kCommonCategory, 0x10}, UInt8(16));
    CKxPtr<CKxUInt8List> modes(new CKxUInt8List());
    for (uint8_t mode : {1, 2, 4})
        ASSERT_EQ(modes->Add(mode), KX_OK);
    CKxVariant list;
    ASSERT_EQ(list.SetUInt8List(modes), KX_OK);
    Put(object.Get(), {kCommonCategory, 0x20}, list);

    QKxDevice device(object.Get());
    for (const auto& row : texts) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((device.*row.read)(), QString("value %1").arg(row.number));
        EXPECT_EQ(device.getLastError(), KX_OK);
    }
    EXPECT_NE(device.getCustomSwVersion(), device.getLangSwVersion());
    EXPECT_EQ(device.getDeviceType(), type);
    EXPECT_EQ(device.getGeneration(), 128u);
    EXPECT_EQ(device.getNetworkState(), 240u);
    EXPECT_EQ(device.getMediaTypes(), 368u);
    EXPECT_EQ(device.getPublicId(), QByteArray("336"));
    EXPECT_EQ(device.getBatteryLevel(), 80);
    EXPECT_EQ(device.getChargingStatus(), 81);
    EXPECT_EQ(device.getNetworkLevel(), 96);
    EXPECT_EQ(device.getUSBMode(), 16);
    EXPECT_EQ(device.getAvailableUSBModes(), (QList<quint8>{1, 2, 4}));

    // Missing values: the empty value, and the read's failure as last error.
    QKxDevice bare(MakeDevice().Get());
    EXPECT_TRUE(bare.getSerialNumber().isEmpty());
    EXPECT_TRUE(Kx::Failed(bare.getLastError()));
    EXPECT_EQ(bare.getGeneration(), 0u);
    EXPECT_TRUE(bare.getAvailableUSBModes().isEmpty());
    EXPECT_TRUE(Kx::Failed(bare.getLastError()));

    // The writers reach the same keys.
    EXPECT_EQ(device.setFriendlyName("renamed"), KX_OK);
    EXPECT_EQ(device.getFriendlyName(), QString("renamed"));
    EXPECT_EQ(device.setUSBMode(4), KX_OK);
    EXPECT_EQ(device.getUSBMode(), 4);
}

// The device's notices, one row each: what is emitted and what the engine
// is answered.
TEST_F(DeviceWrapper, EachNoticeEmitsItsSignalAndAnswers)
{
    QKxDevice device(MakeDevice().Get());
    const Kx::Guid other = Kx::Guid::FromString("{00112233-4455-6677-8899-aabbccddeeff}");
    const struct Row {
        const char* name;
        Kx::KxCmdId command;
        CKxPtr<CKxParamList> params; // null: the notice comes without a list
        Kx::Result answer;
        int progress, userAction, battery, network, message, locked, unlocked;
    } rows[] = {
        {"update running", kServiceNotice, Params({{0, UInt32(1)}, {1, UInt32(7)}}), KX_OK, 1, 0, 0, 0, 0, 0, 0},
        {"update progress", kServiceNotice, Params({{0, UInt32(3)}, {1, UInt32(40)}}), KX_OK, 1, 0, 0, 0, 0, 0, 0},
        // A progress that is no number is reported as 0; the read's failure answers.
        {"update progress no number", kServiceNotice, Params({{0, UInt32(3)}, {1, CKxVariant(u"forty")}}),
         Kx::EKX_DIFFERENT_VARIANT_TYPE, 1, 0, 0, 0, 0, 0, 0},
        {"update progress missing", kServiceNotice, Params({{0, UInt32(3)}}), Kx::EKX_PROP_ID_NOT_FOUND, 0, 0, 0, 0,
         0, 0, 0},
        {"update user action", kServiceNotice, Params({{0, UInt32(5)}}), KX_OK, 0, 1, 0, 0, 0, 0, 0},
        {"update other state", kServiceNotice, Params({{0, UInt32(2)}, {1, UInt32(9)}}), KX_OK, 0, 0, 0, 0, 0, 0, 0},
        {"update without list", kServiceNotice, {}, Kx::EKX_INVALID_POINTER, 0, 0, 0, 0, 0, 0, 0},
        {"battery", {kNotifications, kBattery}, Params({{0, UInt32(55)}, {1, UInt32(1)}}), KX_OK, 0, 0, 1, 0, 0, 0, 0},
        {"battery half", {kNotifications, kBattery}, Params({{0, UInt32(55)}}), Kx::EKX_PROP_ID_NOT_FOUND, 0, 0, 0,
         0, 0, 0, 0},
        {"network", {kNotifications, kNetworkLevel}, Params({{0, UInt32(3)}}), KX_OK, 0, 0, 0, 1, 0, 0, 0},
        {"network missing", {kNotifications, kNetworkLevel}, Params({}), Kx::EKX_PROP_ID_NOT_FOUND, 0, 0, 0, 0, 0,
         0, 0},
        {"new message", {kNotifications, kNewMessage}, {}, KX_OK, 0, 0, 0, 0, 1, 0, 0},
        {"lock request, no receiver", {kNotifications, kLockRequest}, Params({{1, UInt32(9)}}), KX_OK, 0, 0, 0, 0, 0,
         0, 0},
        {"locked", {kNotifications, kLocked}, Params({}), KX_OK, 0, 0, 0, 0, 0, 1, 0},
        {"unlocked", {kNotifications, kUnlocked}, Params({}), KX_OK, 0, 0, 0, 0, 0, 0, 1},
        {"unknown code", {kNotifications, 0x90}, Params({}), KX_OK, 0, 0, 0, 0, 0, 0, 0},
        {"another set", {other, kBattery}, Params({{0, UInt32(1)}, {1, UInt32(1)}}), KX_OK, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Heard heard(device);
        EXPECT_EQ(device.commandNotification(row.command, row.params.Get()), row.answer);
        EXPECT_EQ(heard.progress.count(), row.progress);
        EXPECT_EQ(heard.userAction.count(), row.userAction);
        EXPECT_EQ(heard.battery.count(), row.battery);
        EXPECT_EQ(heard.network.count(), row.network);
        EXPECT_EQ(heard.message.count(), row.message);
        EXPECT_EQ(heard.locked.count(), row.locked);
        EXPECT_EQ(heard.unlocked.count(), row.unlocked);
        EXPECT_EQ(heard.lockRequest.count(), 0) << "lock requests go to the receiver only";
    }

    Heard heard(device);
    ASSERT_EQ(device.commandNotification(kServiceNotice, Params({{0, UInt32(3)}, {1, UInt32(40)}}).Get()), KX_OK);
    ASSERT_EQ(device.commandNotification({kNotifications, kBattery}, Params({{0, UInt32(55)}, {1, UInt32(1)}}).Get()),
              KX_OK);
    EXPECT_EQ(heard.progress.at(0).at(0).value<quint32>(), 40u);
    EXPECT_EQ(heard.battery.at(0).at(0).value<quint32>(), 55u);
    EXPECT_EQ(heard.battery.at(0).at(1).value<quint32>(), 1u);
}

TEST_F(DeviceWrapper, ACancelAnswersTheNextUpdateNoticeAndStillEmits)
{
    QKxDevice device(MakeDevice().Get());
    Heard heard(device);
    const CKxPtr<CKxParamList> progress = Params({{0, UInt32(3)}, {1, UInt32(40)}});
    device.cancelDeviceServicesUpdate();
    EXPECT_EQ(device.commandNotification(kServiceNotice, progress.Get()), Kx::EKX_CANCELLED);
    EXPECT_EQ(heard.progress.count(), 1);
    EXPECT_EQ(heard.progress.at(0).at(0).value<quint32>(), 40u);
    // Every state is answered so, also one that emits nothing.
    EXPECT_EQ(device.commandNotification(kServiceNotice, Params({{0, UInt32(2)}}).Get()), Kx::EKX_CANCELLED);
    // Only the update's notices: a battery notice answers as before.
    EXPECT_EQ(device.commandNotification({kNotifications, kBattery}, Params({{0, UInt32(5)}, {1, UInt32(0)}}).Get()),
              KX_OK);
    // A copy carries the flag; a device made from a reported wrapper does not.
    QKxDevice copy(device);
    EXPECT_EQ(copy.commandNotification(kServiceNotice, progress.Get()), Kx::EKX_CANCELLED);
    QKxDevice reported(static_cast<QKxObject*>(&device));
    EXPECT_EQ(reported.commandNotification(kServiceNotice, progress.Get()), KX_OK);
    // Starting an update clears it, whatever the start answers.
    Kx::IgnoreResult(device.updateDeviceServices()); // the stand-in makes no parameter list
    EXPECT_EQ(device.commandNotification(kServiceNotice, progress.Get()), KX_OK);
}

TEST_F(DeviceWrapper, ALockRequestGoesToTheReceiverAndItsAnswerBack)
{
    CKxPtr<DeviceObject> object = MakeDevice();
    QKxDevice device(object.Get());
    Heard heard(device);
    Receiver refusing(Kx::EKX_NOT_ALLOWED);
    ASSERT_EQ(device.enableLockingNotifications(&refusing), KX_OK);
    EXPECT_EQ(object->enabledKind, IID_IKxCommandNotify);
    const Kx::KxCmdId request{kNotifications, kLockRequest};
    EXPECT_EQ(device.commandNotification(request, Params({{0, UInt32(1)}, {1, UInt32(9)}}).Get()),
              Kx::EKX_NOT_ALLOWED);
    EXPECT_EQ(refusing.calls.load(), 1);
    EXPECT_EQ(refusing.last.load(), 9u);
    // Without parameter 1 the receiver is not asked: the read's failure answers.
    EXPECT_EQ(device.commandNotification(request, Params({{0, UInt32(1)}}).Get()), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(refusing.calls.load(), 1);
    // Cleared: answered 0, nothing called, nothing emitted.
    ASSERT_EQ(device.disableLockingNotifications(), KX_OK);
    EXPECT_EQ(device.commandNotification(request, Params({{1, UInt32(9)}}).Get()), KX_OK);
    EXPECT_EQ(refusing.calls.load(), 1);
    EXPECT_EQ(heard.Total(), 0);
}

TEST_F(DeviceWrapper, AnEmptyDeviceAnswersNotInitializedAndReadsNothing)
{
    QKxDevice device;
    bool first = false, second = true;
    const struct {
        const char* name;
        Kx::Result answer;
    } rows[] = {
        {"eject", device.ejectDevice()},
        {"update available", device.isDeviceServiceUpdateAvailable(first, second)},
        {"update", device.updateDeviceServices()},
        {"update notifications", device.enableUpdateNotifications()},
        {"battery notifications", device.enableBatteryNotifications()},
        {"network notifications", device.enableNetworkNotifications()},
        {"message notifications", device.enableNewMessageNotifications()},
        {"locking notifications", device.enableLockingNotifications(nullptr)},
        {"disable battery", device.disableBatteryNotifications()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.answer, Kx::EKX_NOT_INITIALIZED) << row.name;
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(QKxBus().enableDeviceNotifications(), Kx::EKX_NOT_INITIALIZED);

    // A device that never registered has no sink to take back.
    QKxDevice never(MakeDevice().Get());
    EXPECT_EQ(never.disableUpdateNotifications(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(never.disableBatteryNotifications(), Kx::EKX_INVALID_POINTER);
}

// The kinds that ride on the command notifications register their own kind
// without a sink; taking any of them back takes the command notifications
// back for all of them.
TEST_F(DeviceWrapper, KindsRideOnTheOneCommandRegistration)
{
    CKxPtr<DeviceObject> object = MakeDevice();
    QKxDevice device(object.Get());
    const struct {
        const char* name;
        Kx::Result (QKxDevice::*enable)();
        Kx::Result (QKxDevice::*disable)();
        Kx::Guid kind;
    } rows[] = {
        {"battery", &QKxDevice::enableBatteryNotifications, &QKxDevice::disableBatteryNotifications, kBatteryKind},
        {"network", &QKxDevice::enableNetworkNotifications, &QKxDevice::disableNetworkNotifications, kNetworkKind},
        {"messages", &QKxDevice::enableNewMessageNotifications, &QKxDevice::disableNewMessageNotifications,
         kNewMessageKind},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        object->enabledSink.Release();
        ASSERT_EQ((device.*row.enable)(), KX_OK);
        EXPECT_EQ(object->enabledKind, row.kind) << "the kind comes last";
        EXPECT_TRUE(object->enabledSink.IsValid()) << "the command registration carries the sink";
        const int before = object->disabled.load();
        ASSERT_EQ((device.*row.disable)(), KX_OK);
        EXPECT_EQ(object->disabled.load(), before + 2) << "command notifications, then the kind";
    }
}

TEST_F(DeviceWrapper, TheBusSignalsDevicesOnlyAndAcrossThreads)
{
    CKxPtr<DeviceObject> busObject = MakeDevice();
    Kx::IgnoreResult(busObject->SetClass(Kx::kClassBus)); // in-memory header fields cannot fail
    QKxBus bus(busObject.Get());
    QSignalSpy added(&bus, &QKxBus::onDeviceAdded);
    QSignalSpy updated(&bus, &QKxBus::onDeviceUpdated);
    QSignalSpy removed(&bus, &QKxBus::onDeviceRemoved);

    CKxPtr<DeviceObject> phone = MakeDevice();
    QKxDevice reported(phone.Get());
    Receiver receiver(KX_OK);
    ASSERT_EQ(reported.enableLockingNotifications(&receiver), KX_OK);
    reported.cancelDeviceServicesUpdate();
    CKxPtr<CKxGenObject> item(new CKxGenObject());
    Kx::IgnoreResult(item->SetClass(Kx::kClassItem)); // in-memory header fields cannot fail
    QKxObject notDevice(static_cast<IKxObject*>(item.Get()));

    EXPECT_EQ(bus.objectAdded(&notDevice), KX_OK);
    EXPECT_EQ(bus.objectUpdated(&notDevice), KX_OK);
    EXPECT_EQ(bus.objectDeleted(&notDevice), KX_OK);
    EXPECT_EQ(added.count() + updated.count() + removed.count(), 0);

    EXPECT_EQ(bus.objectAdded(&reported), KX_OK);
    EXPECT_EQ(bus.objectUpdated(&reported), KX_OK);
    EXPECT_EQ(bus.objectDeleted(&reported), KX_OK);
    ASSERT_EQ(added.count(), 1);
    ASSERT_EQ(updated.count(), 1);
    ASSERT_EQ(removed.count(), 1);
    // Its own reference, its own flags: no cancel, no lock receiver.
    QKxDevice signalled = added.at(0).at(0).value<QKxDevice>();
    EXPECT_EQ(signalled.engineObject(), phone.Get());
    EXPECT_EQ(signalled.commandNotification(kServiceNotice, Params({{0, UInt32(3)}, {1, UInt32(1)}}).Get()), KX_OK);
    EXPECT_EQ(signalled.commandNotification({kNotifications, kLockRequest}, Params({{1, UInt32(1)}}).Get()), KX_OK);
    EXPECT_EQ(receiver.calls.load(), 0);

    // Emitted on a notification thread, received on the receiver's own.
    QThread owner;
    owner.start();
    QObject target;
    target.moveToThread(&owner);
    std::atomic<int> arrived{0};
    std::atomic<bool> onOwner{false};
    QUuid arrivedId;
    QObject::connect(
        &bus, &QKxBus::onDeviceAdded, &target,
        [&](QKxDevice device) {
            arrivedId = device.getOid();
            onOwner = QThread::currentThread() == &owner;
            ++arrived;
        },
        Qt::QueuedConnection);
    std::thread([&] { Kx::IgnoreResult(bus.objectAdded(&reported)); }).join(); // a bus answers 0
    EXPECT_TRUE(KxTest::WaitUntil("the device reached the other thread", [&] { return arrived.load() == 1; }));
    EXPECT_TRUE(onOwner.load());
    EXPECT_EQ(arrivedId, reported.getOid());
    owner.quit();
    owner.wait();
}

// The cancel flag and the lock receiver are written on the owner's thread
// while the notification thread reads them. Every answer is one the flags
// allow, whatever the interleaving.
TEST_F(DeviceWrapper, FlagsWrittenByTheOwnerAreReadOnTheNotificationThread)
{
    CKxPtr<DeviceObject> object = MakeDevice();
    QKxDevice device(object.Get());
    Receiver receiver(Kx::EKX_NOT_ALLOWED);
    const CKxPtr<CKxParamList> progress = Params({{0, UInt32(3)}, {1, UInt32(40)}});
    const CKxPtr<CKxParamList> request = Params({{1, UInt32(2)}});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::thread notices([&] {
        while (!stop.load()) {
            const Kx::Result update = device.commandNotification(kServiceNotice, progress.Get());
            const Kx::Result lock = device.commandNotification({kNotifications, kLockRequest}, request.Get());
            if ((update != KX_OK && update != Kx::EKX_CANCELLED) || (lock != KX_OK && lock != Kx::EKX_NOT_ALLOWED))
                ++wrong;
            ++rounds;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        device.cancelDeviceServicesUpdate();
        Kx::IgnoreResult(device.enableLockingNotifications(&receiver)); // the in-memory object takes it
        Kx::IgnoreResult(device.updateDeviceServices());                // clears the flag; the stand-in refuses the start
        Kx::IgnoreResult(device.disableLockingNotifications());         // as above
    }
    EXPECT_TRUE(KxTest::WaitUntil("the notices ran meanwhile", [&] { return rounds.load() > 10; }));
    stop = true;
    notices.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Deleted while a notification thread delivers through its sink: the notice
// in progress finishes, the next ones call nothing, and the registration is
// taken back while the wrapper still holds the engine object.
TEST_F(DeviceWrapper, ADeviceDeletedWhileNoticesArriveTakesItsRegistrationBackFirst)
{
    CKxPtr<DeviceObject> object = MakeDevice();
    auto* device = new QKxDevice(object.Get());
    ASSERT_EQ(device->enableUpdateNotifications(), KX_OK);
    CKxPtr<IKxCommandNotify> commands;
    ASSERT_EQ(commands.QueryFrom(object->enabledSink.Get()), KX_OK);
    std::atomic<int> progress{0};
    QObject::connect(device, &QKxDevice::onDeviceServiceUpdateProgress, [&](quint32) { ++progress; });
    const CKxPtr<CKxParamList> notice = Params({{0, UInt32(3)}, {1, UInt32(40)}});
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread notifying([&] {
        while (!stop.load()) {
            Kx::IgnoreResult(commands->OnCommand(kServiceNotice, notice.Get())); // 0 or a read's answer
            ++delivered;
        }
    });
    EXPECT_TRUE(KxTest::WaitUntil("notices arrive", [&] { return progress.load() > 5; }));
    delete device;
    const int after = progress.load();
    const int deliveredAfter = delivered.load();
    EXPECT_TRUE(KxTest::WaitUntil("more notices after the delete", [&] { return delivered.load() > deliveredAfter + 5; }));
    stop = true;
    notifying.join();
    EXPECT_EQ(progress.load(), after) << "nothing reached the deleted device";
    EXPECT_EQ(object->disabled.load(), 1);
    // This test's reference and the wrapper's.
    EXPECT_EQ(object->countAtDisable.load(), 2u);
    EXPECT_EQ(commands->OnCommand(kServiceNotice, notice.Get()), KX_OK);
}

// The owner may delete a lock receiver as soon as it has cleared or
// replaced it: neither call returns while a lock request is still asking
// that receiver on the notification thread.
TEST_F(DeviceWrapper, AClearedLockReceiverIsNotAskedAfterTheClearReturns)
{
    class Slow : public IQKxLockNotify {
    public:
        std::atomic<bool> inside{false};
        std::atomic<bool> clearedWhileInside{false};
        const std::atomic<bool>* cleared = nullptr;
        Kx::Result lockRequested(quint32) override
        {
            inside = true;
            // Long enough for a clear that does not wait to return meanwhile.
            for (int i = 0; i < 50 && !cleared->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            clearedWhileInside = cleared->load();
            return KX_OK;
        }
    };
    Receiver next(KX_OK);
    const struct {
        const char* name;
        Kx::Result (*clear)(QKxDevice&, IQKxLockNotify*);
    } rows[] = {
        {"cleared", [](QKxDevice& d, IQKxLockNotify*) { return d.disableLockingNotifications(); }},
        {"replaced", [](QKxDevice& d, IQKxLockNotify* r) { return d.enableLockingNotifications(r); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CKxPtr<DeviceObject> object = MakeDevice();
        QKxDevice device(object.Get());
        std::atomic<bool> cleared{false};
        Slow slow;
        slow.cleared = &cleared;
        ASSERT_EQ(device.enableLockingNotifications(&slow), KX_OK);
        CKxPtr<IKxCommandNotify> commands;
        ASSERT_EQ(commands.QueryFrom(object->enabledSink.Get()), KX_OK);
        const CKxPtr<CKxParamList> request = Params({{1, UInt32(1)}});
        std::thread notice([&] {
            Kx::IgnoreResult(commands->OnCommand({kNotifications, kLockRequest}, request.Get())); // the receiver's 0
        });
        EXPECT_TRUE(KxTest::WaitUntil("the receiver is asked", [&] { return slow.inside.load(); }));
        EXPECT_EQ(row.clear(device, &next), KX_OK);
        cleared = true;
        notice.join();
        EXPECT_FALSE(slow.clearedWhileInside.load());
    }
}

// A device wrapper given another engine object takes its registration back
// from the object it leaves, and leaves the one on the object it is given
// (another wrapper's) alone.
TEST_F(DeviceWrapper, AssigningAnotherDeviceTakesTheOldRegistrationBack)
{
    CKxPtr<DeviceObject> left = MakeDevice();
    CKxPtr<DeviceObject> given = MakeDevice();
    QKxDevice holder(given.Get());
    ASSERT_EQ(holder.enableUpdateNotifications(), KX_OK);
    {
        QKxDevice device(left.Get());
        ASSERT_EQ(device.enableUpdateNotifications(), KX_OK);
        device = holder;
        EXPECT_EQ(device.engineObject(), given.Get());
        EXPECT_EQ(left->disabled.load(), 1) << "taken back from the object it left";
        EXPECT_EQ(given->disabled.load(), 0);
        // Assigning the same object again changes nothing.
        device = holder;
        EXPECT_EQ(left->disabled.load(), 1);
    }
    EXPECT_EQ(given->disabled.load(), 0) << "the registration there is the holder's";
}

// A device the engine cannot fetch directly is found in the managed-device
// list, by its id; an id the list does not hold is not found.
TEST_F(DeviceListOnly, ADeviceOnlyTheListKnowsIsFoundByItsId)
{
    using namespace KxWrapperPhones;
    QKxDeviceList devices;
    ASSERT_EQ(m_api.getManagedDevices(devices), KX_OK);
    ASSERT_EQ(devices.size(), 2) << "the item is no device";
    EXPECT_EQ(devices.at(0)->getOid(), guidToQUuid(kListedDeviceA));

    QKxDevice* device = nullptr;
    ASSERT_EQ(m_api.getDevice(guidToQUuid(kListedDeviceB), &device), KX_OK);
    std::unique_ptr<QKxDevice> held(device);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getOid(), guidToQUuid(kListedDeviceB));
    QKxDevice* unknown = nullptr;
    EXPECT_EQ(m_api.getDevice(guidToQUuid(kListedItem), &unknown), Kx::EKX_NOT_FOUND) << "an item is not a device";
    EXPECT_EQ(m_api.getDevice(QUuid("{7e57b005-3a00-4000-8000-0000000000ff}"), &unknown), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(unknown, nullptr);
    // The device is found; listing its services needs an export the library lacks.
    QKxServiceList services;
    EXPECT_EQ(m_api.getServices(guidToQUuid(kListedDeviceB), services), Kx::EKX_FUNCTION_NOT_FOUND);
    EXPECT_TRUE(services.isEmpty());
    QKxStorageList storages;
    EXPECT_EQ(m_api.getStorages(guidToQUuid(kListedDeviceB), QUuid(), storages), Kx::EKX_FUNCTION_NOT_FOUND);
    QKxBusList buses;
    EXPECT_EQ(m_api.getBuses(buses), Kx::EKX_FUNCTION_NOT_FOUND);
    EXPECT_TRUE(buses.isEmpty());
}

// The library's failures come back as they are, and no lookup answers a
// success it did not get.
TEST_F(DeviceWrapper, LookupsPassTheLibrarysFailuresOn)
{
    QKxBusList buses;
    EXPECT_EQ(m_api.getBuses(buses), Kx::EKX_NOT_IMPLEMENTED);
    QKxBus* bus = nullptr;
    EXPECT_EQ(m_api.getManagedBus(&bus), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(m_api.getManagedBus(nullptr), Kx::EKX_INVALID_POINTER);
    // The stand-in's managed-device list is empty: nothing matches.
    QKxDevice* device = nullptr;
    EXPECT_EQ(m_api.getDevice(QUuid("{7e57b005-3a00-4000-8000-0000000000ff}"), &device), Kx::EKX_NOT_FOUND);
    QKxServiceList services;
    EXPECT_EQ(m_api.getServices(QUuid(), services), Kx::EKX_NOT_FOUND);
    QKxService* service = nullptr;
    EXPECT_EQ(m_api.getService(QUuid(), QUuid(), &service), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_api.getService(QUuid(), QUuid(), static_cast<QKxService**>(nullptr)), Kx::EKX_INVALID_POINTER);
    QKxStorageList storages;
    EXPECT_EQ(m_api.getStorages(QUuid(), QUuid(), storages), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(buses.size() + services.size() + storages.size(), 0);
}

namespace {

// One wrapper class that overrides a receiver: how it is made, which
// notices it asks for, the notice that makes it emit, and a hook on what it
// emits.
struct Emissions {
    std::atomic<int> count{0};
    // Set by the test just before it deletes the wrapper.
    std::atomic<bool> deleting{false};
    // An emission saw the wrapper's own part torn down under it.
    std::atomic<bool> tornDown{false};
};

struct OverridingReceiver {
    const char* name;
    std::function<QKxObject*(IKxObject*)> make;
    bool objectNotices; // else command notices
    Kx::KxCmdId notice; // command notices only
    std::function<void(QKxObject*, Emissions&)> hook;
};

template <class W, class... Args>
void HookSignal(QKxObject* wrapper, Emissions& heard, void (W::*signal)(Args...))
{
    // Direct: runs on the notification thread as the wrapper emits, not when
    // a queued call is later taken off an event loop.
    auto* typed = static_cast<W*>(wrapper);
    QObject::connect(
        typed, signal, typed,
        [&heard, typed](Args...) {
            ++heard.count;
            if (!heard.deleting.load())
                return;
            // An emission the delete meets: had the delete not waited for
            // it, the wrapper's own part would go meanwhile and its class
            // fall back to a base's. A bounded look, passed at once when all
            // is well.
            for (int i = 0; i < 2000 && !heard.tornDown.load(); ++i) {
                if (typed->metaObject() != &W::staticMetaObject)
                    heard.tornDown = true;
                std::this_thread::yield();
            }
        },
        Qt::DirectConnection);
}

} // namespace

// Each wrapper class that overrides a receiver, deleted while a notification
// thread delivers to it: the notice in progress finishes before its own part
// goes, and later ones call nothing (run under ASan, and TSan sees the
// hand-over).
TEST_F(DeviceWrapper, AReceiverDeletedWhileNoticesArriveIsCutOffBeforeItsOwnPartGoes)
{
    using QKxDisc::kDiscNotifications;
    const OverridingReceiver rows[] = {
        {"transcoding service", [](IKxObject* o) -> QKxObject* { return new QKxServiceTranscoding(o); }, false,
         {QKxServiceIds::kTranscodeProgress.category, QKxServiceIds::kTranscodeProgress.number},
         [](QKxObject* w, Emissions& n) { HookSignal(w, n, &QKxServiceTranscoding::transcodingProgress); }},
        {"disc service", [](IKxObject* o) -> QKxObject* { return new QKxCDService(o); }, true, {},
         [](QKxObject* w, Emissions& n) { HookSignal(w, n, &QKxCDService::driveAdded); }},
        {"disc to rip", [](IKxObject* o) -> QKxObject* { return new QKxCDInputStorage(o); }, false,
         {kDiscNotifications, QKxDisc::kRippingProgress},
         [](QKxObject* w, Emissions& n) { HookSignal(w, n, &QKxCDInputStorage::rippingProgress); }},
        {"disc to burn", [](IKxObject* o) -> QKxObject* { return new QKxCDOutputStorage(o); }, false,
         {kDiscNotifications, QKxDisc::kBurningProgress},
         [](QKxObject* w, Emissions& n) { HookSignal(w, n, &QKxCDOutputStorage::burningProgress); }},
        {"backup storage", [](IKxObject* o) -> QKxObject* { return new QKxBackupStorage(o); }, false,
         {QKxBackup::kNotifications, QKxBackup::kOngoing},
         [](QKxObject* w, Emissions& n) { HookSignal(w, n, &QKxBackupStorage::onBUREOperationOngoing); }},
    };
    // State 1 and a progress: every class above emits on it.
    const CKxPtr<CKxParamList> notice = Params({{0, UInt32(1)}, {1, UInt32(40)}});
    CKxPtr<DeviceObject> drive = MakeDevice();
    for (const OverridingReceiver& row : rows) {
        SCOPED_TRACE(row.name);
        CKxPtr<DeviceObject> object = MakeDevice();
        QKxObject* wrapper = row.make(object.Get());
        Emissions heard;
        std::atomic<int>& emitted = heard.count;
        row.hook(wrapper, heard);
        ASSERT_EQ(row.objectNotices ? wrapper->enableObjectNotifications() : wrapper->enableCommandNotifications(),
                  KX_OK);
        ASSERT_TRUE(object->enabledSink.IsValid());
        CKxPtr<IKxCommandNotify> commands;
        CKxPtr<IKxObjectNotify> objects;
        ASSERT_EQ(row.objectNotices ? objects.QueryFrom(object->enabledSink.Get())
                                    : commands.QueryFrom(object->enabledSink.Get()),
                  KX_OK);
        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        std::thread notifying([&] {
            while (!stop.load()) {
                // Answers change with the wrapper's state; only what is emitted counts.
                if (row.objectNotices)
                    Kx::IgnoreResult(objects->OnObjectAdded(drive.Get()));
                else
                    Kx::IgnoreResult(commands->OnCommand(row.notice, notice.Get()));
                ++delivered;
            }
        });
        EXPECT_TRUE(KxTest::WaitUntil("notices arrive", [&] { return emitted.load() > 5; }));
        heard.deleting = true;
        delete wrapper;
        const int after = emitted.load();
        const int deliveredAfter = delivered.load();
        EXPECT_TRUE(
            KxTest::WaitUntil("more notices after the delete", [&] { return delivered.load() > deliveredAfter + 5; }));
        stop = true;
        notifying.join();
        EXPECT_EQ(emitted.load(), after) << "nothing reached the deleted wrapper";
        EXPECT_FALSE(heard.tornDown.load()) << "a notice ran while the wrapper's own part was destroyed";
    }
}
