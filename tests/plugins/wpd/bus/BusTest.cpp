// The bus over simulated phones: which phones become children, refreshes,
// arrival and removal, phones that fail, a closing session, and the bus's
// life cycle.
#include "BusFixture.h"

#include "KxEndsWithin.h"
#include "KxMtpBackend.h"
#include "KxTestWait.h"

#include <chrono>
#include <thread>

using namespace WpdTest;

namespace {

// Seven devices are offered and three become children. The others each miss on one point: another
// maker, a generic device type, a software device's path, or the maker's name in lower case.
TEST_F(BusTest, InitializeSetsTheHeaderAndListsOnlyTheMakersPhones)
{
    // This upper-case ROOT path is expected among the children, while the lower-case one below is
    // left out, so a check that ignored case would break the expected list.
    const std::u16string maker = u"sim:maker", orlix = u"sim:orlix", upper = u"\\\\?\\ROOT#WPD#0001#{1}";
    const std::u16string root = u"\\\\?\\root#wpd#0002#{2}";
    auto makerPhone = phones.Make("a-maker", Phone(maker));
    sim::PhoneOptions o = Phone(orlix);
    o.manufacturer = u"Orlix";
    auto orlixPhone = phones.Make("b-orlix", o);
    auto upperPhone = phones.Make("c-upper", Phone(upper));
    o = Phone(u"sim:other");
    o.manufacturer = u"Acme";
    auto otherPhone = phones.Make("d-other", o);
    o = Phone(u"sim:generic");
    o.type = pd::DeviceType::Generic;
    auto genericPhone = phones.Make("e-generic", o);
    auto rootPhone = phones.Make("f-root", Phone(root));
    // The maker's name must match in case here: "halvern" is not listed, unlike the USB vendor
    // check at the end of the file, which accepts "HALVERN_Mobile".
    o = Phone(u"sim:lower");
    o.manufacturer = u"halvern";
    auto lowerPhone = phones.Make("g-lower", o);

    ASSERT_EQ(bus->Initialize(), KX_OK);
    Guid id;
    uint32_t cls = 0;
    Guid type, format;
    CKxPtr<IKxString> name;
    EXPECT_EQ(bus->GetOid(&id), KX_OK);
    EXPECT_EQ(id, kWpdBusClassId);
    EXPECT_EQ(bus->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, kClassBus);
    EXPECT_EQ(bus->GetType(&type), KX_OK);
    EXPECT_EQ(type, kTypeLogicalBus);
    EXPECT_EQ(bus->GetFormat(&format), KX_OK);
    EXPECT_EQ(format, kFormatWpdBus);
    ASSERT_EQ(bus->GetName(name.ResetForOutput()), KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"WPD Bus");

    // Enumerating is what opens and registers the phones, so the checks on calls and registrations
    // have to follow this line.
    EXPECT_EQ(List(), Sorted({PathId(maker), PathId(orlix), PathId(upper)}));
    EXPECT_EQ(rootPhone->Calls(sim::SimCall::Open), 0u) << "a software device is never opened";
    // Four is the bus itself and its three children.
    EXPECT_EQ(engine->RegisteredCount(), 4u) << "the devices left out keep no registration";

    CKxPtr<IKxObject> orlixDevice = Child(PathId(orlix));
    ASSERT_TRUE(orlixDevice);
    EXPECT_EQ(orlixDevice->GetFormat(&format), KX_OK);
    EXPECT_EQ(format, kFamilyOrlix);
    // The phone reported "Orlix", yet the child shows "Halvern": this property is not a plain copy
    // of the phone's own string.
    EXPECT_EQ(Text(orlixDevice, kPropManufacturer), u"Halvern");
    EXPECT_EQ(orlixDevice->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, kClassDevice);
    EXPECT_EQ(orlixDevice->GetType(&type), KX_OK);
    EXPECT_EQ(type, kTypeMobile);
}

TEST_F(BusTest, EnumeratingAgainRefreshesTheChildAndNeverDuplicatesIt)
{
    const std::u16string path = u"sim:p1";
    sim::PhoneOptions o = Phone(path);
    // The number in the code selects the model row: 300 is the Gamma row, whose family is the
    // Tirra format expected below.
    o.modelCode = u"TD-300";
    o.friendlyName = u"Mine";
    auto phone = phones.Make("p1", o);
    ASSERT_EQ(bus->Initialize(), KX_OK);

    EXPECT_EQ(List(), std::vector<Guid>{PathId(path)});
    CKxPtr<IKxObject> first = Child(PathId(path));
    Guid format;
    EXPECT_EQ(first->GetFormat(&format), KX_OK);
    EXPECT_EQ(format, kFamilyTirra);
    EXPECT_EQ(Text(first, kPropModelCode), u"TD-300");
    EXPECT_EQ(Text(first, kPropFriendlyName), u"Mine");

    // Renamed on the phone only; the child learns of it when a refreshing enumeration reads the
    // values again.
    ASSERT_EQ(phone->SetValue(pd::kDeviceObjectId, pd::kDeviceFriendlyName, pd::PropValue::FromString(u"Renamed")),
              pd::Status::Ok);
    EXPECT_EQ(List(kEnumOptRefresh), std::vector<Guid>{PathId(path)});
    EXPECT_EQ(List(kEnumOptRefresh), std::vector<Guid>{PathId(path)});
    EXPECT_EQ(phone->Calls(sim::SimCall::Open), 1u) << "a child is refreshed, not opened again";
    // One read identifies the phone in the first listing and each of the two refreshes adds one,
    // which makes three.
    EXPECT_EQ(phone->Calls(sim::SimCall::GetValues), 3u);
    CKxPtr<IKxObject> again = Child(PathId(path));
    // The same object is updated in place, so a client that kept its pointer sees the new name
    // too.
    EXPECT_EQ(again.Get(), first.Get());
    EXPECT_EQ(Text(again, kPropFriendlyName), u"Renamed");
    EXPECT_EQ(engine->RegisteredCount(), 2u);
}

TEST_F(BusTest, ArrivalAndRemovalTellTheSinksAndTheNextEnumerationFollows)
{
    ASSERT_EQ(bus->Initialize(), KX_OK);
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    ASSERT_EQ(bus->EnableNotifications(IID_IKxObjectNotify, sink.Get()), KX_OK);
    // Listed once while empty, so the phone that arrives next is a change to a bus that has
    // already loaded its children.
    EXPECT_EQ(List(), std::vector<Guid>{});

    const std::u16string path = u"sim:late";
    const Guid id = PathId(path);
    auto phone = phones.Make("late", Phone(path));
    // The report comes some time after the folder appears, so the test waits for it before it
    // lists.
    ASSERT_TRUE(KxTest::WaitUntil("the arrival", [&] { return sink->Has(sink->added, id); }));
    EXPECT_EQ(sink->ClassOf(sink->added, id), kClassDevice) << "a stand-in of class 3 with the path's id";
    EXPECT_EQ(List(kEnumOptRefresh), std::vector<Guid>{id});

    ASSERT_EQ(phone->Unplug(), pd::Status::Ok);
    ASSERT_TRUE(KxTest::WaitUntil("the removal", [&] { return sink->Has(sink->deleted, id); }));
    EXPECT_EQ(sink->ClassOf(sink->deleted, id), kClassDevice);
    EXPECT_EQ(List(kEnumOptRefresh), std::vector<Guid>{});
    // Only the bus is left registered.
    EXPECT_EQ(engine->RegisteredCount(), 1u) << "the dropped device let its storage go";

    // The same phone back: the dropped child is made afresh under its id,
    // and its file system and storage serve at once (the bus, the device,
    // the file system and the phone's one storage are registered), so that
    // objects a client knows from the last visit are found again.
    ASSERT_EQ(phone->Plug(), pd::Status::Ok);
    // The id is derived from the path alone, so the returning phone is found under the id it had
    // before.
    EXPECT_EQ(List(kEnumOptRefresh), std::vector<Guid>{id});
    EXPECT_EQ(engine->RegisteredCount(), 4u);
    EXPECT_EQ(bus->DisableNotifications(IID_IKxObjectNotify, sink.Get()), KX_OK);
}

// Three phones fail in different ways, at open or while being identified, and the pass must still
// reach the good one and answer KX_OK.
TEST_F(BusTest, APhoneThatFailsIsNoChildAndThePassGoesOn)
{
    struct Fault {
        const char* folder;
        const char* faults;
    };
    const Fault faults[] = {
        {"busy", "busy open 1\n"},             // locked by another program at open
        {"gone", "gone-at get-values 1\n"},    // unplugged while being identified
        {"hung", "hung\n"},                    // answers nothing sensible
    };
    std::vector<std::unique_ptr<sim::SimPhone>> failing;
    for (const Fault& f : faults) {
        failing.push_back(phones.Make(f.folder, Phone(u"sim:" + FromUtf8String(f.folder))));
        std::string error;
        ASSERT_EQ(failing.back()->SetFaults(f.faults, &error), pd::Status::Ok) << error;
    }
    auto good = phones.Make("good", Phone(u"sim:good"));
    ASSERT_EQ(bus->Initialize(), KX_OK);
    EXPECT_EQ(List(), std::vector<Guid>{PathId(u"sim:good")});
    // One open each: the pass tries a failing phone once and does not come back to it.
    for (const auto& phone : failing)
        EXPECT_EQ(phone->Calls(sim::SimCall::Open), 1u) << phone->Folder();
    // The bus and the good phone; a phone that failed part of the way leaves no registration.
    EXPECT_EQ(engine->RegisteredCount(), 2u);
}

TEST_F(BusTest, AClosingSessionStopsThePass)
{
    std::vector<std::unique_ptr<sim::SimPhone>> made;
    for (const char* name : {"p1", "p2", "p3"})
        made.push_back(phones.Make(name, Phone(u"sim:" + FromUtf8String(name))));
    ASSERT_EQ(bus->Initialize(), KX_OK);
    // Begin reports twice before the walk; the walk's first tick cancels.
    CKxPtr<CancellingReceiver> receiver(new CancellingReceiver(2));
    CKxEnumContext* ctx = nullptr;
    // The phones are walked inside Begin, so the cancel is Begin's own answer and there is no
    // enumeration to end.
    EXPECT_EQ(bus->EnumObjectsBegin(0, receiver.Get(), nullptr, &ctx), EKX_CANCELLED);
    // Summed over all three, so the check holds whichever phone the walk takes first.
    uint64_t opened = 0;
    for (const auto& phone : made)
        opened += phone->Calls(sim::SimCall::Open);
    EXPECT_EQ(opened, 1u) << "the pass stops at the first phone";
    EXPECT_EQ(engine->RegisteredCount(), 1u) << "the phone that was being added is dropped";
    // The next enumeration loads afresh and finds all three.
    EXPECT_EQ(List(kEnumOptRefresh).size(), 3u);
}

// A device manager whose listing fails (the phone layer is not reachable).
class UnlistableManager : public pd::DeviceManager {
public:
    pd::Status RefreshDeviceList() override { return pd::Status::Ok; }
    // Only the listing fails, after a refresh that succeeds; the enumeration is expected to turn
    // NoResources into EKX_BUSY.
    pd::Status GetDevices(std::vector<std::u16string>*) override { return pd::Status::NoResources; }
    std::shared_ptr<pd::Device> CreateDevice() override { return nullptr; }
    std::shared_ptr<pd::Service> CreateService() override { return nullptr; }
    pd::Status GetServiceManager(std::shared_ptr<pd::ServiceManager>*) override { return pd::Status::NotSupported; }
    // No notifier at all, which Initialize has to accept.
    std::unique_ptr<pd::DeviceNotifier> CreateNotifier() override { return nullptr; }
};

TEST_F(BusTest, AListingThatFailsIsTheEnumerationsMappedFailure)
{
    WpdBusOptions o;
    o.makeManager = [] { return std::make_shared<UnlistableManager>(); };
    // MakeBus ties its bus to the simulated phones, so this test builds its own. The fixture's bus
    // was not initialised and can simply be dropped; TearDown closes the new one.
    bus = new WpdBus(o);
    ASSERT_EQ(bus->SetInterface(IID_IKxEngineAccess, engine.Get()), KX_OK);
    ASSERT_EQ(bus->Initialize(), KX_OK) << "a bus without notifications still lists";
    EXPECT_EQ(List(0, EKX_BUSY), std::vector<Guid>{});
}

TEST_F(BusTest, LoadChildrenNeedsAnInitialisedBus)
{
    EXPECT_EQ(bus->LoadChildren(0, nullptr), EKX_NOT_INITIALIZED);
    ASSERT_EQ(bus->Initialize(), KX_OK);
    EXPECT_EQ(bus->Uninitialize(), KX_OK);
    // Closing puts the bus back to refusing. TearDown then calls Uninitialize a second time and
    // expects KX_OK, so a repeated close must succeed.
    EXPECT_EQ(bus->LoadChildren(0, nullptr), EKX_NOT_INITIALIZED);
}

TEST_F(BusTest, UninitializeDuringAnArrivalStormEndsQuicklyAndNothingFollows)
{
    ASSERT_EQ(bus->Initialize(), KX_OK);
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    ASSERT_EQ(bus->EnableNotifications(IID_IKxObjectNotify, sink.Get()), KX_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    // Taken before the thread starts: the storm creates phones straight from this path and leaves
    // the fixture's `phones` object alone.
    const std::string root = phones.Path();
    std::thread storm([&] {
        for (int i = 0; !stop; ++i) {
            std::unique_ptr<sim::SimPhone> phone;
            const std::string name = "storm" + std::to_string(i);
            if (sim::SimPhone::Create(root + "/" + name, Phone(u"sim:" + FromUtf8String(name)), &phone)
                == pd::Status::Ok) {
                ++changes;
                // Even rounds plug and unplug, two changes; odd rounds leave the phone in place,
                // one change. The bus thus sees both arrivals and removals.
                if (i % 2 == 0 && phone->Unplug() == pd::Status::Ok)
                    ++changes;
            }
        }
    });
    // Waits for a few events so that Uninitialize meets a stream already running, not one about to
    // start.
    ASSERT_TRUE(KxTest::WaitUntil("events under way", [&] { return sink->Count() >= 5; }));

    CKxPtr<WpdBus> held = bus;
    // The lambda holds its own reference, which keeps the bus alive for as long as the call runs.
    // Ten seconds tells a hang, which gives no value, from an end that is merely too slow for the
    // limit below.
    const auto took = KxTest::EndsWithin(std::chrono::seconds(10), [held] {
        EXPECT_EQ(held->Uninitialize(), KX_OK);
    });
    // Set only after Uninitialize has returned: events during the call are allowed, those recorded
    // after it count as late.
    sink->closed = true;
    ASSERT_TRUE(took.has_value());
    EXPECT_LT(took->count(), 1000);

    // The storm goes on for a while; none of it reaches the sink.
    const int at = changes;
    // Without further changes a silent sink would prove nothing. At three changes for every two
    // rounds, twenty take about thirteen phones.
    ASSERT_TRUE(KxTest::WaitUntil("more changes", [&] { return changes >= at + 20; }));
    stop = true;
    storm.join();
    EXPECT_EQ(sink->late, 0);
    // Leaves `bus` null, so TearDown skips its own Uninitialize and only checks the registrations.
    bus.Release();
    held.Release();
}

TEST_F(BusTest, DeviceUninitializeCancelsARunningOperationAndWaitsForIt)
{
    const std::u16string path = u"sim:op";
    auto phone = phones.Make("op", Phone(path));
    ASSERT_EQ(bus->Initialize(), KX_OK);
    ASSERT_EQ(List(), std::vector<Guid>{PathId(path)});
    CKxPtr<IKxObject> child = Child(PathId(path));
    // The operation calls belong to WpdDevice, not to the object interface. `child` keeps the
    // device alive while the raw pointer is used.
    auto* device = dynamic_cast<WpdDevice*>(child.Get());
    ASSERT_NE(device, nullptr);

    std::string error;
    // Set after the listing, so identifying the phone is not stalled and the worker's refresh is
    // the read that hangs.
    ASSERT_EQ(phone->SetFaults("stall get-values 1\n", &error), pd::Status::Ok) << error;
    std::atomic<Result> operation{KX_OK};
    std::thread worker([&] {
        device->BeginCancellableOperation();
        operation.store(device->Refresh(0)); // waits on the phone until cancelled
        device->EndCancellableOperation();
    });
    // The listing made the first read; a second one means that the worker's refresh has reached
    // the phone and there is something to cancel.
    ASSERT_TRUE(KxTest::WaitUntil("the operation waiting on the phone",
                                  [&] { return phone->Calls(sim::SimCall::GetValues) >= 2; }));
    EXPECT_EQ(device->Uninitialize(), KX_OK);
    worker.join();
    // The reason for the cancel is kept on the device after the operation has ended.
    EXPECT_EQ(device->OperationResult(), EKX_CONNECTION_LOST);
    EXPECT_TRUE(Failed(operation.load()));
    EXPECT_EQ(device->Refresh(0), EKX_CONNECTION_LOST) << "a closed phone cannot be identified";
}

// An operation that does not end within the cancel wait may still be on the
// phone: the phone is closed all the same (it has left), but Uninitialize
// answers the wait that ran out rather than a clean end.
TEST_F(BusTest, DeviceUninitializeAnswersACancelWaitThatRunsOut)
{
    const std::u16string path = u"sim:slow";
    auto phone = phones.Make("slow", Phone(path));
    ASSERT_EQ(bus->Initialize(), KX_OK);
    ASSERT_EQ(List(), std::vector<Guid>{PathId(path)});
    CKxPtr<IKxObject> child = Child(PathId(path));
    auto* device = dynamic_cast<WpdDevice*>(child.Get());
    ASSERT_NE(device, nullptr);

    device->SetOperationCancelWaitMs(50);
    // Begun on the test's own thread with no work behind it, so nothing can end it while
    // Uninitialize waits out its 50 ms.
    device->BeginCancellableOperation(); // never ends before the wait runs out
    EXPECT_EQ(device->Uninitialize(), EKX_FAILED_TIMEOUT);
    EXPECT_EQ(device->OperationResult(), EKX_CONNECTION_LOST) << "the operation was told to stop";
    // Pairs the Begin above, after Uninitialize has already given up waiting. TearDown still
    // expects KX_OK from the bus, although this child answered a timeout.
    device->EndCancellableOperation();
    EXPECT_EQ(device->Refresh(0), EKX_CONNECTION_LOST) << "the phone was closed all the same";
}

} // namespace

namespace {

// Real phones are checked by their USB maker strings before they are
// opened: the bus's own options let only the maker's families through.
TEST(WpdBusRealPhones, AnotherMakersDeviceIsNeverOpened)
{
    const pd::ManagerOptions options = DefaultManagerOptions();
    EXPECT_TRUE(options.realPhones);
    EXPECT_TRUE(options.simulatedPhones);
    struct Case {
        const char* vendor;
        bool opened;
    };
    for (const Case& c : {Case{"Halvern", true}, Case{"HALVERN_Mobile", true}, Case{"Orlix Devices", true},
                          Case{"Acme", false}, Case{"Halvernish", false}, Case{"", false}}) {
        // Only the match on the vendor string is tested, with no device involved. Case is ignored
        // and the maker's name must end at a word's end: "HALVERN_Mobile" and "Orlix Devices"
        // pass, "Halvernish" does not. An empty vendor string is refused as well.
        pd::UdevDeviceInfo device;
        device.vendorNames = {c.vendor};
        EXPECT_EQ(pd::ManufacturerMatches(device, options.manufacturers), c.opened) << c.vendor;
    }
}

} // namespace
