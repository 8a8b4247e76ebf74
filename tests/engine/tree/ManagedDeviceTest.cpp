// Managed devices in the object tree in this process: phones merged across
// buses by serial number, their services without the duplicates of a
// second connection, the properties only the phone answers, the record in
// the engine database with auto-eject, the device lock with its events and
// keep-awake, eject by serial, and the built-in device picture.

#include "TreeFixture.h"

#include "CKxAutoLock.h"
#include "FakeDevices.h"
#include "KxCommandSets.h"
#include "KxGenObject.h"
#include "KxParamList.h"
#include "KxSys.h"
#include "KxTreeWalk.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace KxTest;
using namespace Kx::Tree;

namespace {

const Kx::Guid kMtpBusClass = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000001}");
const Kx::Guid kStackBusClass = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000002}");
const Kx::Guid kFileServiceClass = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000003}");
const Kx::Guid kPhoneServiceClass = Kx::Guid::FromString("{7e57b005-2900-4000-8000-0000000000a4}");
const Kx::Guid kTypeWpdDevice = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000010}");
const Kx::Guid kTypeBus = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000011}");
const Kx::Guid kOtherServiceType = Kx::Guid::FromString("{7e57b005-2900-4000-8000-000000000012}");

Kx::Guid NewId()
{
    return Kx::NewGuid();
}

Kx::Guid PhoneIdOf(const char16_t* serial)
{
    Kx::Guid id;
    EXPECT_EQ(Kx::MakeNameId(serial, &id), Kx::KX_OK);
    return id;
}

CKxPtr<CKxManagedDevice> AsManaged(IKxObject* object)
{
    CKxManagedDevice* device = nullptr;
    if (!object || Kx::Failed(object->QueryInterface(kManagedDeviceClassId, reinterpret_cast<void**>(&device))))
        return {};
    CKxPtr<CKxManagedDevice> held(device);
    device->Release();
    return held;
}

// The device's sources; a listing that fails fails the test.
std::vector<CKxPtr<IKxObject>> SourcesOf(CKxManagedDevice* device)
{
    std::vector<CKxPtr<IKxObject>> sources;
    EXPECT_EQ(device->Sources(&sources), Kx::KX_OK);
    return sources;
}

// A command-notification listener: keeps each event's code and first
// parameters and answers what the test says (per code).
class Listener : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxCommandNotify> {
public:
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* params) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        uint32_t first = 0;
        CKxPtr<IKxVariant> v;
        if (params && Kx::Succeeded(params->GetParam(key.code == kEventLockRequested ? 1 : 0, v.ResetForOutput())) && v)
            Kx::IgnoreResult(v->GetUInt32(&first)); // absent: 0
        events.push_back({key.code, first});
        const auto it = answers.find(key.code);
        return it == answers.end() ? Kx::KX_OK : it->second;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Events()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return events;
    }
    std::vector<uint32_t> Codes()
    {
        std::vector<uint32_t> out;
        for (auto& e : Events())
            out.push_back(e.first);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        events.clear();
    }
    std::map<uint32_t, Kx::Result> answers;

private:
    std::mutex m_lock;
    std::vector<std::pair<uint32_t, uint32_t>> events;
};

// Looks top-level objects up among the root's children, as the engine does.
class DevicesEngineAccess : public TreeEngineAccess {
public:
    using TreeEngineAccess::TreeEngineAccess;
    Kx::Result FindTopLevelObject(Kx::Guid format, IKxObject** out) override
    {
        IKxObject* top = root.load();
        return top ? Kx::FindChildByFormat(top, format, out) : Kx::EKX_NOT_FOUND;
    }
    std::atomic<IKxObject*> root{nullptr};
};

class ManagedDeviceTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        devicesAccess = new DevicesEngineAccess(folder.Path16());
        access = devicesAccess;
        Kx::Shell::SetKeepAwake(keepAwake);
        mtpBus = AddBus(kMtpBusClass, Kx::Guid());
        // The computer's file service, whose volumes record their ejects.
        fileService = new KxFake::Service(kFileServiceClass, kTypeFileService, Kx::Guid(), u"files");
        access->AddPlugin({Kx::Plugin::kCategoryService, kFileServiceClass, kTypeComputer, {},
                           [s = fileService](const Kx::Guid&) { return static_cast<IKxObject*>(s.Get()); }});
    }
    void TearDown() override
    {
        StopRoot();
        Kx::Shell::SetKeepAwake(nullptr);
        TreeTest::TearDown();
    }
    void Start()
    {
        StartRoot();
        devicesAccess->root = static_cast<IKxObject*>(root.Get());
    }
    CKxPtr<KxFake::Bus> AddBus(const Kx::Guid& id, const Kx::Guid& format)
    {
        CKxPtr<KxFake::Bus> bus(new KxFake::Bus(id, kTypeBus, format, u"bus"));
        buses.push_back(bus);
        access->AddPlugin({Kx::Plugin::kCategoryBus, id, {}, {},
                           [b = bus](const Kx::Guid&) { return static_cast<IKxObject*>(b.Get()); }});
        return bus;
    }
    // A phone as a bus shows it; a null serial: none.
    CKxPtr<KxFake::Device> Phone(const char16_t* serial, const Kx::Guid& format = Kx::Guid(),
                                 const Kx::Guid& type = kTypeWpdDevice)
    {
        CKxPtr<KxFake::Device> phone(new KxFake::Device(NewId(), type, format, u"phone"));
        if (serial)
            phone->Put(kKeySerialNumber, CKxVariant(serial));
        return phone;
    }
    // A phone of the connectivity stack on its bus: a "physical" device
    // without serial number whose OBEX service tells it.
    CKxPtr<KxFake::ProtocolService> StackPhone(const char16_t* serial, CKxPtr<KxFake::Bus>& bus,
                                               CKxPtr<KxFake::Device>& physical)
    {
        bus = AddBus(kStackBusClass, kFormatPerrowBus);
        physical = Phone(nullptr, Kx::Guid(), kTypePhysical);
        CKxPtr<KxFake::ProtocolService> obex(new KxFake::ProtocolService(NewId(), kFormatFidObexFt));
        obex->info = {{kKeySerialNumber, serial}};
        physical->Add(obex);
        bus->Add(physical);
        return obex;
    }
    CKxPtr<KxFake::Service> PhoneService(const Kx::Guid& type, const Kx::Guid& format)
    {
        return CKxPtr<KxFake::Service>(new KxFake::Service(NewId(), type, format, u"service"));
    }
    // The managed devices after a full scan.
    std::vector<CKxPtr<CKxManagedDevice>> Scan()
    {
        // The buses take in their own changes first, as a bus plug-in does
        // when its devices come and go.
        CKxPtr<IKxObject> managedBus = Bus(); // the root loads the buses
        for (const auto& bus : buses)
            ChildrenOf(static_cast<IKxObject*>(bus.Get()), 1);
        std::vector<CKxPtr<CKxManagedDevice>> out;
        for (auto& child : ChildrenOf(managedBus, 1)) {
            if (Kx::TypeOf(child) == kTypeMobile)
                out.push_back(AsManaged(child));
        }
        return out;
    }
    CKxPtr<CKxManagedDevice> OnePhone()
    {
        auto devices = Scan();
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? CKxPtr<CKxManagedDevice>() : devices[0];
    }

    CKxPtr<DevicesEngineAccess> devicesAccess;
    std::shared_ptr<KxFake::RecordingKeepAwake> keepAwake = std::make_shared<KxFake::RecordingKeepAwake>();
    std::vector<CKxPtr<KxFake::Bus>> buses;
    CKxPtr<KxFake::Bus> mtpBus;
    CKxPtr<KxFake::Service> fileService;
};

} // namespace

TEST_F(ManagedDeviceTest, OneSerialOnTwoBusesIsOnePhoneAndNoSerialIsNone)
{
    CKxPtr<KxFake::Bus> otherBus = AddBus(NewId(), Kx::Guid());
    mtpBus->Add(Phone(u"SN-1"));
    mtpBus->Add(Phone(nullptr));
    otherBus->Add(Phone(u"SN-1"));
    access->AddPlugin({Kx::Plugin::kCategoryService, kPhoneServiceClass, kTypeMobile, {}, [](const Kx::Guid& id) {
                           return static_cast<IKxObject*>(new KxFake::Service(id, kOtherServiceType, {}, u"p"));
                       }});
    Start();

    for (int pass = 0; pass < 2; ++pass) {
        auto devices = Scan();
        ASSERT_EQ(devices.size(), 1u) << "pass " << pass;
        IKxObject* phone = static_cast<IKxObject*>(devices[0].Get());
        EXPECT_EQ(Kx::OidOf(phone), PhoneIdOf(u"SN-1"));
        EXPECT_EQ(SourcesOf(devices[0].Get()).size(), 2u);
        EXPECT_EQ(NameOf(phone), u"phone");
        // The service plug-in for every phone, with the id of both halves.
        Kx::Guid expected;
        const Kx::Guid phoneId = Kx::OidOf(phone);
        std::copy(phoneId.bytes.begin() + 8, phoneId.bytes.end(), expected.bytes.begin());
        std::copy(kPhoneServiceClass.bytes.begin() + 8, kPhoneServiceClass.bytes.end(), expected.bytes.begin() + 8);
        EXPECT_TRUE(ChildById(phone, expected)) << "pass " << pass;
    }
}

struct DuplicateCase {
    const char* name;
    Kx::Guid family;   // the phone's format
    bool obex, mtp;    // the connections the phone is seen over
    // the format kept for file, multimedia, contacts, calendar
    Kx::Guid kept[4];
};

TEST_F(ManagedDeviceTest, SecondConnectionBringsNoDuplicateServices)
{
    const Kx::Guid none;
    const DuplicateCase cases[] = {
        {"tirra both", kFormatTirra, true, true, {kFormatMtp, kFormatMtp, kFormatObex, kFormatObex}},
        {"other both", kFormatOrlix, true, true, {kFormatObex, kFormatObex, kFormatObex, kFormatObex}},
        {"tirra mtp only", kFormatTirra, false, true, {kFormatMtp, kFormatMtp, kFormatMtp, kFormatMtp}},
        {"other obex only", kFormatOrlix, true, false, {kFormatObex, kFormatObex, kFormatObex, kFormatObex}},
    };
    const Kx::Guid types[4] = {kTypeFileService, kTypeMultimediaService, kTypeContactService, kTypeCalendarService};
    CKxPtr<KxFake::Bus> obexBus = AddBus(NewId(), Kx::Guid());
    Start();
    int n = 0;
    for (const DuplicateCase& c : cases) {
        const std::u16string serial = u"DUP-" + std::u16string(1, char16_t(u'0' + n++));
        mtpBus->RemoveAll();
        obexBus->RemoveAll();
        for (const auto& [seen, bus, format] : {std::tuple{c.mtp, mtpBus, kFormatMtp}, std::tuple{c.obex, obexBus, kFormatObex}}) {
            if (!seen)
                continue;
            CKxPtr<KxFake::Device> phone = Phone(serial.c_str(), c.family);
            for (const Kx::Guid& type : types)
                phone->Add(PhoneService(type, format));
            bus->Add(phone);
        }
        CKxPtr<CKxManagedDevice> device = OnePhone();
        ASSERT_TRUE(device) << c.name;
        const auto children = ChildrenOf(static_cast<IKxObject*>(device.Get()), 1);
        for (int i = 0; i < 4; ++i) {
            std::vector<Kx::Guid> formats;
            for (const auto& child : children) {
                if (Kx::TypeOf(child) == types[i])
                    formats.push_back(FormatOf(child));
            }
            EXPECT_EQ(formats, std::vector<Kx::Guid>{c.kept[i]}) << c.name << " service " << i;
        }
    }
    (void)none;
}

TEST_F(ManagedDeviceTest, PhoneServicePluginDroppedAsDuplicateNeverComesBack)
{
    // An OBEX file service for every phone is a duplicate on a "tirra" phone
    // seen over MTP.
    access->AddPlugin({Kx::Plugin::kCategoryService, kPhoneServiceClass, kTypeMobile, {}, [](const Kx::Guid& id) {
                           return static_cast<IKxObject*>(new KxFake::Service(id, kTypeFileService, kFormatObex, u"p"));
                       }});
    CKxPtr<KxFake::Device> phone = Phone(u"SN-T", kFormatTirra);
    phone->Add(PhoneService(kTypeFileService, kFormatMtp));
    mtpBus->Add(phone);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    for (int pass = 0; pass < 2; ++pass) {
        const auto children = ChildrenOf(object, 1);
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(FormatOf(children[0]), kFormatMtp);
    }
    // Loaded once, at the first load, and never again.
    EXPECT_EQ(access->LoadsOf(kPhoneServiceClass), 1);
}

TEST_F(ManagedDeviceTest, PropertiesOnlyThePhoneAnswers)
{
    CKxPtr<KxFake::Bus> stackBus;
    CKxPtr<KxFake::Device> physical;
    CKxPtr<KxFake::ProtocolService> obex = StackPhone(u"SN-P", stackBus, physical);
    obex->info.push_back({kKeyFriendlyName, u"Stack phone"});
    CKxPtr<KxFake::ProtocolService> link(new KxFake::ProtocolService(NewId(), kFormatFidSivlo));
    physical->Add(link);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    EXPECT_EQ(NameOf(object), u"Stack phone");

    // Without "Model code" there are no conversion profiles.
    CKxPtr<IKxDeviceXCodingProfiles> profiles;
    EXPECT_EQ(device->GetXCodingProfiles(profiles.ResetForOutput()), Kx::EKX_NOT_AVAILABLE);
    EXPECT_TRUE(access->productCodes.empty());

    struct Case {
        uint8_t charging;
        bool expected;
    };
    for (const Case& c : {Case{1, false}, Case{0, true}, Case{2, true}}) {
        link->charging = c.charging;
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(device->GetPropertyDirect(kKeyChargingStatus, value.ResetForOutput()), Kx::KX_OK);
        bool charging = !c.expected;
        ASSERT_EQ(value->GetBool(&charging), Kx::KX_OK);
        EXPECT_EQ(charging, c.expected) << int(c.charging);
    }
    CKxPtr<IKxVariant> battery;
    ASSERT_EQ(device->GetPropertyDirect(kKeyBatteryLevel, battery.ResetForOutput()), Kx::KX_OK);
    uint8_t level = 0;
    ASSERT_EQ(battery->GetUInt8(&level), Kx::KX_OK);
    EXPECT_EQ(level, 80);
    EXPECT_EQ(link->open.load(), 0); // every session it opened was closed
    CKxPtr<IKxVariant> other;
    EXPECT_EQ(device->GetPropertyDirect({kDeviceCategory, 0x60}, other.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);

    // Two status kinds share one status session; it closes with the last.
    CKxPtr<Listener> sink(new Listener());
    ASSERT_EQ(object->EnableNotificationsImpl(kStatusBattery, sink), Kx::KX_OK);
    ASSERT_EQ(object->EnableNotificationsImpl(kStatusNetwork, sink), Kx::KX_OK);
    EXPECT_EQ(link->open.load(), 1);
    EXPECT_EQ(link->subscribed.load(), 2);
    ASSERT_EQ(object->EnableNotificationsImpl(IID_IKxCommandNotify, sink), Kx::KX_OK);
    ASSERT_NE(link->statusSink, nullptr);
    EXPECT_EQ(link->statusSink->OnStatusPair(3, 4), Kx::KX_OK);
    EXPECT_EQ(sink->Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{kEventStatusPair, 3}}));
    ASSERT_EQ(object->DisableNotificationsImpl(kStatusBattery, sink), Kx::KX_OK);
    EXPECT_EQ(link->open.load(), 1);
    ASSERT_EQ(object->DisableNotificationsImpl(kStatusNetwork, sink), Kx::KX_OK);
    EXPECT_EQ(link->open.load(), 0);
    EXPECT_EQ(object->DisableNotificationsImpl(IID_IKxCommandNotify, sink), Kx::KX_OK);

    // The service-update question goes over OBEX file transfer.
    CKxPtr<CKxParamList> params(new CKxParamList());
    ASSERT_EQ(object->ExecuteCommandImpl({kServiceUpdateCommands, kServiceUpdateQuery}, params), Kx::KX_OK);
    CKxPtr<IKxVariant> first;
    bool available = false;
    ASSERT_EQ(params->GetParam(1, first.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(first->GetBool(&available), Kx::KX_OK);
    EXPECT_TRUE(available);
    EXPECT_EQ(obex->open.load(), 0);
}

// The service cache is emptied, and a phone let go, only under the object
// lock that a phone listing holds while it reads and fills them: when the
// wait runs out each answers so and leaves everything as it was, and the
// same call succeeds once the lock is free. A listing of the sources then
// answers the wait too, not an empty list.
TEST_F(ManagedDeviceTest, AnExpiredObjectLockWaitLeavesTheCacheAndTheSources)
{
    CKxPtr<KxFake::Bus> stackBus;
    CKxPtr<KxFake::Device> physical;
    CKxPtr<KxFake::ProtocolService> obex = StackPhone(u"SN-C", stackBus, physical);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    // The references to the service: the cache holds one while it keeps it.
    const auto refs = [&] {
        obex->AddRef();
        return obex->Release();
    };
    const uint32_t uncached = refs();
    CKxPtr<IKxUnknown> service;
    ASSERT_EQ(device->GetServiceInterface(kFormatFidObexFt, Kx::Guid(), service.ResetForOutput()), Kx::KX_OK);
    service.Release();
    const uint32_t cached = refs();
    ASSERT_EQ(cached, uncached + 1);
    const size_t sources = SourcesOf(device.Get()).size();
    ASSERT_EQ(sources, 1u);

    std::promise<void> held, release;
    std::thread holder([&] {
        CKxAutoLock guard(&device->ObjectLock());
        EXPECT_EQ(guard.Lock(kDeviceLockWaitMs), Kx::KX_OK);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(device->ClearServiceCache(), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(device->Uninitialize(), Kx::EKX_FAILED_TIMEOUT);
    std::vector<CKxPtr<IKxObject>> listed;
    EXPECT_EQ(device->Sources(&listed), Kx::EKX_FAILED_TIMEOUT) << "a held lock read as a phone without sources";
    EXPECT_TRUE(listed.empty());
    release.set_value();
    holder.join();
    // Counted with a bound: a listing elsewhere may hold the service for a moment.
    EXPECT_TRUE(WaitUntil("the cache's reference", [&] { return refs() == cached; }))
        << "the cache was emptied without the lock: " << refs() << " references, " << cached << " while cached, "
        << uncached << " without";
    EXPECT_EQ(SourcesOf(device.Get()).size(), sources) << "the sources were let go without the lock";

    EXPECT_EQ(device->ClearServiceCache(), Kx::KX_OK);
    EXPECT_TRUE(WaitUntil("the cache to let go", [&] { return refs() == uncached; }));
}

TEST_F(ManagedDeviceTest, WriteToThePhoneChangesTheValueOnlyWhenASourceTakesIt)
{
    const Kx::PropKey writable{kDeviceCategory, 0x510};
    CKxPtr<KxFake::Device> phone = Phone(u"SN-W");
    phone->Put(kKeyFriendlyName, CKxVariant(u"Before"));
    phone->described = {{kKeyFriendlyName, 1}, {writable, 3}};
    mtpBus->Add(phone);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    // Described read-only by the phone: refused, and the value stays.
    CKxVariant after(u"After");
    EXPECT_EQ(object->SetPropertyImpl(kKeyFriendlyName, &after, Kx::kPropFlagsDatabase), Kx::EKX_NO_PERMISSION);
    std::u16string name;
    ASSERT_EQ(ReadText(object, kKeyFriendlyName, Kx::kPropFlagsPublic, &name), Kx::KX_OK);
    EXPECT_EQ(name, u"Before");
    // Writable: the phone gets it, and so does the device.
    CKxVariant yes(true);
    ASSERT_EQ(object->SetPropertyImpl(writable, &yes, Kx::kPropFlagsDatabase), Kx::KX_OK);
    bool value = false;
    ASSERT_EQ(ReadBool(static_cast<IKxObject*>(phone.Get()), writable, Kx::kPropFlagsPublic, &value), Kx::KX_OK);
    EXPECT_TRUE(value);
    value = false;
    ASSERT_EQ(ReadBool(object, writable, Kx::kPropFlagsPublic, &value), Kx::KX_OK);
    EXPECT_TRUE(value);
}

TEST_F(ManagedDeviceTest, StoredRecordDecidesFormatAndAutoEjectAndNewTirraPhoneIsEjected)
{
    CKxPtr<KxFake::Volume> stored(new KxFake::Volume(NewId(), u"usb-Maker_Phone_SN-OLD-0:0"));
    CKxPtr<KxFake::Volume> fresh(new KxFake::Volume(NewId(), u"usb-Maker_Phone_SN-NEW-0:0"));
    fresh->failures = 1; // the first eject fails: one retry follows
    fileService->Add(stored);
    fileService->Add(fresh);
    Start();
    {
        // What an earlier run stored for the phone with serial SN-OLD.
        CKxPtr<CKxGenObject> record(new CKxGenObject());
        ASSERT_EQ(record->SetOid(PhoneIdOf(u"SN-OLD")), Kx::KX_OK);
        ASSERT_EQ(record->SetClass(Kx::kClassDevice), Kx::KX_OK);
        ASSERT_EQ(record->SetType(kTypeMobile), Kx::KX_OK);
        ASSERT_EQ(record->SetFormat(kFormatTirra), Kx::KX_OK);
        CKxVariant no(false);
        ASSERT_EQ(record->SetPropertyImpl(kKeyAutoEject, &no, Kx::kPropFlagsPublic), Kx::KX_OK);
        ASSERT_EQ(root->Database()->WriteObject(static_cast<IKxObject*>(record.Get()), 0), Kx::KX_OK);
    }
    // The phone itself says "Orlix" by its model code.
    CKxPtr<KxFake::Device> old = Phone(u"SN-OLD");
    old->Put(kKeyModelCode, CKxVariant(u"XY-001"));
    mtpBus->Add(old);
    mtpBus->Add(Phone(u"SN-NEW", kFormatTirra));
    auto devices = Scan();
    ASSERT_EQ(devices.size(), 2u);
    for (auto& device : devices) {
        IKxObject* object = static_cast<IKxObject*>(device.Get());
        bool autoEject = false;
        ASSERT_EQ(ReadBool(object, kKeyAutoEject, Kx::kPropFlagsPublic, &autoEject), Kx::KX_OK);
        EXPECT_EQ(FormatOf(object), kFormatTirra);
        EXPECT_EQ(autoEject, Kx::OidOf(object) == PhoneIdOf(u"SN-NEW"));
    }
    // Ejected on the worker, and once more after the failure.
    EXPECT_TRUE(WaitUntil("the eject and its retry", [&] { return fresh->ejects.load() >= 2; }));
    EXPECT_EQ(fresh->ejects.load(), 2);
    EXPECT_EQ(stored->ejects.load(), 0);
}

TEST_F(ManagedDeviceTest, EjectMatchesTheSerialAsAWholeComponent)
{
    struct Case {
        const char16_t* mountId;
        bool ejected;
    };
    const Case cases[] = {
        {u"usb-Maker_Phone_AB12C-0:0", true},
        {u"usb-Maker_Phone_ab12c-0:0", true},   // letter case ignored
        {u"usb-Maker_Phone_AB12CD-0:0", false}, // a longer serial
        {u"usb-Maker_Phone_XAB12C-0:0", false},
    };
    std::vector<CKxPtr<KxFake::Volume>> volumes;
    for (const Case& c : cases) {
        volumes.emplace_back(new KxFake::Volume(NewId(), c.mountId));
        volumes.back()->failures = 100; // keeps the search from ending at the first match
    }
    // The non-matching ones first, so that a substring match would show.
    for (int i : {3, 2, 1, 0})
        fileService->Add(volumes[i]);
    mtpBus->Add(Phone(u"AB12C"));
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    CKxPtr<CKxParamList> none(new CKxParamList());
    EXPECT_EQ(object->ExecuteCommandImpl(kCommandEject, none), Kx::EKX_FAILED);
    EXPECT_EQ(volumes[1]->ejects.load(), 1);
    for (int i : {0, 2, 3})
        EXPECT_EQ(volumes[i]->ejects.load(), 0) << i;

    // Without a serial number nothing is ejected.
    CKxVariant empty(u"");
    ASSERT_EQ(object->SetPropertyImpl(kKeySerialNumber, &empty, Kx::kPropFlagsPublic), Kx::KX_OK);
    EXPECT_EQ(object->ExecuteCommandImpl(kCommandEject, none), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(volumes[1]->ejects.load(), 1);
}

TEST_F(ManagedDeviceTest, LockEventsVetoAndKeepAwake)
{
    CKxPtr<KxFake::Bus> stackBus;
    CKxPtr<KxFake::Device> physical;
    CKxPtr<KxFake::ProtocolService> obex = StackPhone(u"SN-L", stackBus, physical);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    CKxPtr<Listener> listener(new Listener());
    ASSERT_EQ(object->EnableNotificationsImpl(IID_IKxCommandNotify, listener), Kx::KX_OK);
    const auto otherThreadSees = [&] {
        bool locked = false;
        std::thread([&] { locked = device->IsLocked(); }).join();
        return locked;
    };

    // A listener's veto: nothing changes, no 0x60.
    listener->answers[kEventLockRequested] = Kx::EKX_NOT_ALLOWED;
    uint32_t handle = 0;
    EXPECT_EQ(device->Lock(9, 1, &handle), Kx::EKX_NOT_ALLOWED);
    EXPECT_EQ(listener->Codes(), std::vector<uint32_t>{kEventLockRequested});
    EXPECT_FALSE(otherThreadSees());
    EXPECT_EQ(keepAwake->Held(), 0);
    EXPECT_EQ(obex->releases.load(), 0);
    listener->answers.clear();
    listener->Clear();

    // Flags 0: keeps awake only.
    ASSERT_EQ(device->Lock(5, 0, &handle), Kx::KX_OK);
    EXPECT_EQ(handle, Kx::CurrentThreadId());
    EXPECT_EQ(listener->Events(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{kEventLockRequested, 5}, {kEventLocked, 0}}));
    EXPECT_EQ(keepAwake->Held(), 1);
    EXPECT_EQ(obex->releases.load(), 0);
    EXPECT_TRUE(stackBus->Commands().empty());
    EXPECT_FALSE(device->IsLocked()); // not for its holder
    EXPECT_TRUE(otherThreadSees());
    // The lock does not nest.
    uint32_t again = 0;
    EXPECT_EQ(device->Lock(5, 0, &again), Kx::EKX_DEVICE_LOCKED);
    EXPECT_EQ(device->Unlock(handle + 1), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(keepAwake->Held(), 1);
    listener->Clear();
    ASSERT_EQ(device->Unlock(handle), Kx::KX_OK);
    EXPECT_EQ(listener->Codes(), std::vector<uint32_t>{kEventUnlocked});
    EXPECT_EQ(keepAwake->Held(), 0);
    EXPECT_FALSE(otherThreadSees());
    EXPECT_EQ(stackBus->Commands(), std::vector<uint32_t>{kStackCommandUnlocked});

    // Flags 1: the stack lets go of the phone and hears of the lock.
    ASSERT_EQ(device->Lock(1, 1, &handle), Kx::KX_OK);
    EXPECT_EQ(obex->releases.load(), 1);
    EXPECT_EQ(stackBus->Commands(), (std::vector<uint32_t>{kStackCommandUnlocked, kStackCommandLocked}));
    ASSERT_EQ(device->Unlock(handle), Kx::KX_OK);
    EXPECT_EQ(keepAwake->Held(), 0);
    EXPECT_EQ(keepAwake->taken.load(), 2);
    EXPECT_EQ(object->DisableNotificationsImpl(IID_IKxCommandNotify, listener), Kx::KX_OK);
}

TEST_F(ManagedDeviceTest, LockedPhoneOutlivesARefreshAndEndsWithItsThread)
{
    CKxPtr<KxFake::Device> phone = Phone(u"SN-H");
    mtpBus->Add(phone);
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    IKxObject* object = static_cast<IKxObject*>(device.Get());
    CKxPtr<Listener> listener(new Listener());
    ASSERT_EQ(object->EnableNotificationsImpl(IID_IKxCommandNotify, listener), Kx::KX_OK);

    // A session thread takes the lock and keeps it until it ends.
    std::promise<void> end;
    std::promise<Kx::Result> locked;
    std::thread session([&] {
        uint32_t handle = 0;
        locked.set_value(device->Lock(0, 0, &handle));
        end.get_future().wait();
    });
    struct Joiner {
        std::promise<void>& end;
        std::thread& thread;
        bool ended = false;
        void Join()
        {
            if (!ended)
                end.set_value();
            ended = true;
            thread.join();
        }
        ~Joiner()
        {
            if (thread.joinable())
                Join();
        }
    } joiner{end, session};
    ASSERT_EQ(locked.get_future().get(), Kx::KX_OK);
    EXPECT_TRUE(device->IsLocked());
    // Unplugged: the phone stays while it is held, without sources.
    mtpBus->RemoveAll();
    auto devices = Scan();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Get(), device.Get());
    EXPECT_TRUE(SourcesOf(device.Get()).empty());
    EXPECT_EQ(keepAwake->Held(), 1);

    // The session ends: so do the lock and the keep-awake.
    joiner.Join();
    EXPECT_FALSE(device->IsLocked());
    EXPECT_EQ(device->LockOwner(), 0u);
    EXPECT_EQ(keepAwake->Held(), 0);
    EXPECT_EQ(listener->Codes().back(), kEventUnlocked);
    EXPECT_EQ(object->DisableNotificationsImpl(IID_IKxCommandNotify, listener), Kx::KX_OK);
    EXPECT_TRUE(Scan().empty());
}

TEST_F(ManagedDeviceTest, BuiltInPictureReadsWholeAndSeeksUpToItsSize)
{
    mtpBus->Add(Phone(u"SN-PIC"));
    Start();
    CKxPtr<CKxManagedDevice> device = OnePhone();
    ASSERT_TRUE(device);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(device->GetResourceStream(kResourceDevicePicture, 1, stream.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::KX_OK);
    std::ifstream file(KX_DEVICE_PICTURE, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, expected.size());

    // 4,096-byte reads without a Seek: each goes on where the last ended.
    std::string read;
    for (;;) {
        char chunk[4096];
        uint32_t len = sizeof chunk;
        ASSERT_EQ(stream->Read(&len, chunk, 0), Kx::KX_OK);
        if (len == 0)
            break;
        read.append(chunk, len);
        ASSERT_LE(read.size(), expected.size());
    }
    EXPECT_EQ(read, expected);
    TempDir dir;
    const std::string path = dir.String() + "/picture.ico";
    std::ofstream(path, std::ios::binary) << read;
    FILE* list = popen(("icotool -l '" + path + "'").c_str(), "r");
    ASSERT_NE(list, nullptr);
    int images = 0;
    char line[256];
    while (fgets(line, sizeof line, list))
        images += std::string(line).rfind("--icon", 0) == 0;
    EXPECT_EQ(pclose(list), 0);
    EXPECT_EQ(images, 6);

    EXPECT_EQ(stream->Seek(size), Kx::KX_OK);
    EXPECT_EQ(stream->Seek(size + 1), Kx::EKX_OUT_OF_RANGE);
    ASSERT_EQ(stream->Seek(size - 10), Kx::KX_OK);
    char tail[64];
    uint32_t len = sizeof tail;
    ASSERT_EQ(stream->Read(&len, tail, 0), Kx::KX_OK);
    EXPECT_EQ(len, 10u); // only what is left
    CKxPtr<IKxResStream> refused;
    EXPECT_EQ(device->GetResourceStream(kResourceDevicePicture, 4, refused.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::EKX_NOT_SUPPORTED);
}
