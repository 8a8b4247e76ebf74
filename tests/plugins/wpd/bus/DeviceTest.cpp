// The device object's own parts over simulated phones: the property
// descriptions, the live battery level, the friendly name written back, the
// icon, the device command, the service children with their ids and
// interface maps, the device access and its lock.
#include "BusFixture.h"
#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxPropInfo.h"
#include "KxResStream.h"
#include "KxResourceManager.h"
#include "KxStorageSession.h"
#include "KxTestWait.h"
#include "KxWpdPropertyMaps.h"
#include "WpdGatewayText.h"
#include "WpdServiceChildren.h"

#include <thread>

using namespace WpdTest;

namespace {

// The services other than Contacts are registered under this id, so that the tests can show the
// device refuses a service the phone does offer.
constexpr Guid kOtherService = Guid::FromString("{11111111-2222-3333-4444-555555555555}");

// Open fills path, phone and object and must come before anything that reads them. The helpers
// mostly use EXPECT, which lets them go on and return a null or short result, so the tests check
// the returned pointers with ASSERT_TRUE before using them.
class DeviceTest : public BusTest {
protected:
    // Objects keep their own resources (the icon) as the engine's do.
    static void SetUpTestSuite() { CKxBufResourceManager::InstallAsDefault(); }

    // One phone made from `o`, listed by the bus; the device object.
    WpdDevice* Open(sim::PhoneOptions o)
    {
        path = o.devicePath;
        phone = phones.Make("p", o);
        EXPECT_TRUE(phone);
        EXPECT_EQ(bus->Initialize(), KX_OK);
        // The bus must list exactly one object, and its id must be the one PathId derives from the
        // device path. That derived id is then enough to fetch the device.
        EXPECT_EQ(List(), std::vector<Guid>{PathId(path)});
        // The member holds the reference that keeps the device alive. Open returns only a borrowed
        // pointer into it, valid while object is not released or replaced.
        object = Child(PathId(path));
        auto* device = dynamic_cast<WpdDevice*>(object.Get());
        EXPECT_NE(device, nullptr);
        return device;
    }

    // The children of the device, by id.
    std::vector<std::pair<Guid, std::u16string>> Children(WpdDevice* device, Result expect = KX_OK)
    {
        std::vector<std::pair<Guid, std::u16string>> out;
        CKxEnumContext* ctx = nullptr;
        // The caller may pass the result it expects from the start of the enumeration. Without a
        // context there is nothing to walk or to end, and the list comes back empty.
        EXPECT_EQ(device->EnumObjectsBegin(0, nullptr, nullptr, &ctx), expect);
        if (!ctx)
            return out;
        CKxPtr<IKxObject> child;
        // The walk stops at the first result other than KX_OK or at a null child. An enumeration
        // that breaks off midway therefore shows up as a shorter list, which the callers catch by
        // comparing its content or size.
        while (device->EnumObjectsNext(ctx, child.ResetForOutput()) == KX_OK && child) {
            Guid id;
            EXPECT_EQ(child->GetOid(&id), KX_OK);
            CKxPtr<IKxString> name;
            EXPECT_EQ(child->GetName(name.ResetForOutput()), KX_OK);
            // A null name or a null buffer is recorded as the empty string, since constructing a
            // string from a null pointer would be undefined.
            out.emplace_back(id, name && name->GetBuffer() ? name->GetBuffer() : u"");
        }
        EXPECT_EQ(device->EnumObjectsEnd(ctx), KX_OK);
        // Sorting makes comparisons independent of the order in which the device hands out its
        // children; SortedPairs does the same for the expected side.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A bus of its own over `root`, initialised, and the one phone it lists.
    CKxPtr<WpdBus> BusOver(const PdTest::PhoneRoot& root, CKxPtr<IKxObject>* first)
    {
        WpdBusOptions o;
        // The lambda keeps a reference to root, so root must outlive the bus. The callers declare
        // root before the bus pointer, which makes it the later of the two to be destroyed.
        o.makeManager = [&root] { return root.Manager(); };
        o.models = &TestModels();
        CKxPtr<WpdBus> made(new WpdBus(o));
        EXPECT_EQ(made->SetInterface(IID_IKxEngineAccess, engine.Get()), KX_OK);
        EXPECT_EQ(made->Initialize(), KX_OK);
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(made->EnumObjectsBegin(0, nullptr, nullptr, &ctx), KX_OK);
        // Only the first object is fetched, because each caller puts a single phone under its
        // root. The reference goes to the caller, who releases it before uninitialising the bus.
        EXPECT_EQ(made->EnumObjectsNext(ctx, first->ResetForOutput()), KX_OK);
        EXPECT_EQ(made->EnumObjectsEnd(ctx), KX_OK);
        return made;
    }

    // Fetches by id, without an enumeration of its own. A failure is recorded here, yet a null
    // pointer can still come back, so callers assert on it.
    CKxPtr<IKxObject> ChildOf(WpdDevice* device, const Guid& id)
    {
        CKxPtr<IKxObject> child;
        EXPECT_EQ(device->GetObject(id, child.ResetForOutput()), KX_OK);
        return child;
    }

    // Calls the device's command entry directly with the parameter at index 0. A null parameter
    // leaves the list empty, which is how the test forms a command whose argument is missing.
    static Result Command(WpdDevice* device, const PropKey& key, IKxVariant* parameter)
    {
        CKxPtr<CKxParamList> params(new CKxParamList());
        if (parameter) {
            EXPECT_EQ(params->SetParam(0, parameter), KX_OK);
        }
        return device->ExecuteCommandImpl(key, params);
    }

    std::u16string path;
    // Members are destroyed in reverse order of declaration, so object lets go of its reference
    // before the simulated phone is destroyed.
    std::unique_ptr<sim::SimPhone> phone;
    CKxPtr<IKxObject> object;
};

// Takes its argument by value, so the caller's expected list keeps its own order and can be walked
// again afterwards.
std::vector<std::pair<Guid, std::u16string>> SortedPairs(std::vector<std::pair<Guid, std::u16string>> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Follows the device's properties in three stages: the descriptions, the battery level read
// through from the phone, and then writes whose flags decide whether the phone is touched. The
// simulator is read and changed directly, so both sides are checked independently.
TEST_F(DeviceTest, DescriptionsBatteryAndFriendlyName)
{
    WpdDevice* device = Open(Phone(u"sim:props"));
    ASSERT_TRUE(device);

    CKxPtr<IKxPropInfoList> infos;
    ASSERT_EQ(device->GetPropInfoList(infos.ResetForOutput()), KX_OK);
    // All eight descriptions are counted, but only the three below are checked in detail. Adding a
    // described property means changing this number.
    EXPECT_EQ(infos->GetCount(), 8u);
    struct Row {
        PropKey key;
        uint32_t kind, type, flags;
    } rows[] = {{kPropFriendlyName, 1, 30, 3}, {kPropBatteryLevel, 2, 17, 1}, {kPropModelCode, 1, 30, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key.number);
        CKxPtr<IKxPropInfo> info;
        ASSERT_EQ(infos->GetPropInfo(r.key, info.ResetForOutput()), KX_OK);
        uint32_t kind = 0, type = 0, flags = 0;
        EXPECT_EQ(info->GetKind(&kind), KX_OK);
        EXPECT_EQ(info->GetValueType(&type), KX_OK);
        EXPECT_EQ(info->GetFlags(&flags), KX_OK);
        // Comparing the three values as one tuple reports them together when any of them differs.
        EXPECT_EQ(std::make_tuple(kind, type, flags), std::make_tuple(r.kind, r.type, r.flags));
    }

    // The battery level is read from the phone each time, capped at 100.
    for (auto [level, shown] : {std::pair<uint32_t, uint8_t>{150, 100}, {100, 100}, {37, 37}, {0, 0}}) {
        // The phone holds a 32-bit number while the device hands out 8 bits. The row with 150 must
        // read as 100, and 37 must come through unchanged.
        ASSERT_EQ(phone->SetValue(pd::kDeviceObjectId, pd::kDevicePowerLevel, pd::PropValue::FromUInt32(level)),
                  pd::Status::Ok);
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(device->GetPropertyDirect(kPropBatteryLevel, value.ResetForOutput()), KX_OK);
        ASSERT_TRUE(value);
        // No row expects 0xFF, so a getter that reports success without writing its output still
        // fails the comparison.
        uint8_t got = 0xFF;
        EXPECT_EQ(value->GetUInt8(&got), KX_OK);
        EXPECT_EQ(got, shown) << level;
    }
    // A phone without the value gives success and a null variant. That differs from level 0 in the
    // loop above, which gives a variant holding 0.
    ASSERT_EQ(phone->RemoveValue(pd::kDeviceObjectId, pd::kDevicePowerLevel), pd::Status::Ok);
    CKxPtr<IKxVariant> none;
    EXPECT_EQ(device->GetPropertyDirect(kPropBatteryLevel, none.ResetForOutput()), KX_OK);
    EXPECT_FALSE(none);
    // The model code has a description, yet the direct read refuses it: being described does not
    // imply that a property can be read this way.
    EXPECT_EQ(device->GetPropertyDirect(kPropModelCode, none.ResetForOutput()), EKX_NOT_SUPPORTED);

    // Flags 1 keeps the name in the object; flags 2 also renames the phone.
    // Another key with flags 2 stays in the object.
    auto phoneName = [&] {
        // Reads the name from the simulator's own copy of the device object rather than through
        // the device, so a name kept only in the object cannot pass for one written to the phone.
        sim::SimObject o;
        EXPECT_EQ(phone->Object(pd::kDeviceObjectId, &o), pd::Status::Ok);
        std::u16string name;
        pd::IgnoreStatus(o.values.GetString(pd::kDeviceFriendlyName, &name)); // absent: empty
        return name;
    };
    const std::u16string before = phoneName();
    CKxPtr<CKxVariant> local(new CKxVariant(u"Local only"));
    EXPECT_EQ(device->SetPropertyImpl(kPropFriendlyName, local, 1), KX_OK);
    EXPECT_EQ(Text(device, kPropFriendlyName), u"Local only");
    EXPECT_EQ(phoneName(), before);
    CKxPtr<CKxVariant> both(new CKxVariant(u"Both"));
    EXPECT_EQ(device->SetPropertyImpl(kPropFriendlyName, both, 2), KX_OK);
    EXPECT_EQ(Text(device, kPropFriendlyName), u"Both");
    EXPECT_EQ(phoneName(), u"Both");
    // The count is taken after the friendly name has been written, so any further write to the
    // phone caused by the model code would raise it.
    const uint64_t writes = phone->Calls(sim::SimCall::SetValues);
    CKxPtr<CKxVariant> code(new CKxVariant(u"TD-999"));
    EXPECT_EQ(device->SetPropertyImpl(kPropModelCode, code, 2), KX_OK);
    EXPECT_EQ(Text(device, kPropModelCode), u"TD-999");
    EXPECT_EQ(phone->Calls(sim::SimCall::SetValues), writes);

    // A phone that refuses the name: the failure is reported.
    std::string error;
    ASSERT_EQ(phone->SetFaults("item-error set-values access-denied\n", &error), pd::Status::Ok) << error;
    CKxPtr<CKxVariant> refused(new CKxVariant(u"Refused"));
    // Only failure is required here, not a particular code. The same key and flags succeeded
    // above, so the refusal set on the phone makes the difference.
    EXPECT_TRUE(Failed(device->SetPropertyImpl(kPropFriendlyName, refused, 2)));
}

// Six commands are issued and only two reach the phone: the first, and the one the phone answers
// with a refusal. The others fail before a vendor operation is sent, which the final call count
// proves.
TEST_F(DeviceTest, TheDeviceCommandReachesThePhoneAsItsVendorOperation)
{
    WpdDevice* device = Open(Phone(u"sim:cmd"));
    ASSERT_TRUE(device);
    CKxVariant seven;
    ASSERT_EQ(seven.SetUInt32(7), KX_OK);
    EXPECT_EQ(Command(device, kKxDeviceCommand, &seven), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::VendorCommand), 1u);
    // The operation goes out as 0x9703 with five parameters, all zero. The 7 given to the command
    // does not appear among them.
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorOpcode)), 0x9703u);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorParamCount)), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorParam0) + i), 0u) << i;

    // The same digit as text must be refused: the command wants a number and does not convert a
    // string into one.
    CKxVariant text(u"7");
    // The parameter is valid here, so the refusal comes from the command key alone.
    EXPECT_EQ(Command(device, kKxBackupCreateCommand, &seven), EKX_NOT_SUPPORTED);
    EXPECT_EQ(Command(device, kKxDeviceCommand, nullptr), EKX_INVALID_PARAMETER);
    EXPECT_TRUE(Failed(Command(device, kKxDeviceCommand, &text)));
    std::string error;
    ASSERT_EQ(phone->SetFaults("vendor-response 2002\n", &error), pd::Status::Ok) << error;
    EXPECT_EQ(Command(device, kKxDeviceCommand, &seven), EKX_FAILED) << "a refusal is no success";
    // With 9701 named as the vendor opcode, the 9703 this command needs is not there. The result
    // differs from the refusal above, and the call count below stays at 2.
    ASSERT_EQ(phone->SetFaults("vendor-opcodes 9701\n", &error), pd::Status::Ok) << error;
    EXPECT_EQ(Command(device, kKxDeviceCommand, &seven), EKX_NOT_SUPPORTED_DEVICE);
    EXPECT_EQ(phone->Calls(sim::SimCall::VendorCommand), 2u);
}

// Each case uses a fresh phone and bus, so an icon stored by one cannot satisfy the next. The
// first and third rows mark the limit: 1999999 bytes are stored, 2000000 are not.
TEST_F(DeviceTest, TheIconIsStoredOnceAndOnlyWhenWhole)
{
    struct Case {
        const char* what;
        uint64_t size;
        const char* faults;
        bool stored;
    } cases[] = {
        {"largest", 1999999, "", true},
        {"empty", 0, "", false},
        {"too large", 2000000, "", false},
        {"short delivery", 5000, "zero-read-after 3000\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdTest::PhoneRoot root;
        auto made = root.Make("icon", Phone(u"sim:icon"));
        ASSERT_TRUE(made);
        const std::string icon = sim::PatternBytes(c.size, 9);
        // The icon and the faults are set before the bus exists, because the stored icon is looked
        // for right after the enumeration, with no refresh in between.
        ASSERT_EQ(made->SetResource(pd::kDeviceObjectId, pd::kResourceIcon, icon), pd::Status::Ok);
        std::string error;
        ASSERT_EQ(made->SetFaults(c.faults, &error), pd::Status::Ok) << error;

        CKxPtr<IKxObject> child;
        CKxPtr<WpdBus> own = BusOver(root, &child);
        auto* device = dynamic_cast<WpdDevice*>(child.Get());
        ASSERT_TRUE(device);
        CKxPtr<IKxResStream> stream;
        const Result opened = device->GetResourceStream(kKxResourceIcon, 1, stream.ResetForOutput(), kResourceScopeOwn);
        // A case counts as stored only if the call succeeds and also yields a stream, so success
        // with a null stream is treated as not stored.
        EXPECT_EQ(Succeeded(opened) && stream, c.stored) << std::hex << opened;
        if (c.stored) {
            // The buffer is one byte larger than the icon. A stored copy that had grown would then
            // return a greater length instead of being cut to the expected size.
            std::string bytes(icon.size() + 1, '\0');
            uint32_t len = static_cast<uint32_t>(bytes.size());
            EXPECT_EQ(stream->Read(&len, bytes.data(), 0), KX_OK);
            EXPECT_EQ(bytes.substr(0, len), icon);
            EXPECT_EQ(stream->Close(), KX_OK);
            // Later refreshes find it stored and do not ask the phone again.
            const uint64_t asked = made->Calls(sim::SimCall::StreamOpen);
            EXPECT_EQ(device->Refresh(0), KX_OK);
            EXPECT_EQ(made->Calls(sim::SimCall::StreamOpen), asked);
        } else {
            EXPECT_EQ(device->Refresh(0), KX_OK) << "identification is not affected";
        }
        // The device pointer borrows from child and must not be used after this. The reference is
        // dropped before the bus is shut down.
        child.Release();
        EXPECT_EQ(own->Uninitialize(), KX_OK);
    }
}

// Each row builds a phone from a model code and a set of services, then checks the children, the
// services that can be opened and the interfaces of each child. TD-300 brings the backup child,
// while TD-999 adds nothing.
TEST_F(DeviceTest, ChildrenFollowTheFamilyAndTheServicesAndAreMadeOnce)
{
    struct Case {
        const char* what;
        const char16_t* modelCode; // null: none
        std::vector<const char16_t*> services;
        bool contacts, backup;
    } cases[] = {
        {"plain", nullptr, {}, false, false},
        {"contacts", nullptr, {u"Contacts", u"Calendar"}, true, false},
        {"other services", nullptr, {u"Calendar", u"Notes"}, false, false},
        {"tirra", u"TD-300", {u"Contacts"}, true, true},
        {"tirra outside the table", u"TD-999", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PhoneOptions o = Phone(u"sim:children");
        if (c.modelCode)
            o.modelCode = c.modelCode;
        PdTest::PhoneRoot root;
        auto made = root.Make("children", o);
        ASSERT_TRUE(made);
        for (const char16_t* name : c.services) {
            std::u16string id;
            // Every name except Contacts gets the same id, so Calendar and Notes are two services
            // with one id. Only the id may decide whether a child is made.
            ASSERT_EQ(made->AddService(name, std::u16string(name) == u"Contacts" ? kServiceContacts : kOtherService,
                                       &id),
                      pd::Status::Ok);
        }
        CKxPtr<IKxObject> child;
        CKxPtr<WpdBus> own = BusOver(root, &child);
        auto* device = dynamic_cast<WpdDevice*>(child.Get());
        ASSERT_TRUE(device);
        Guid id;
        ASSERT_EQ(device->GetOid(&id), KX_OK);

        // A child's id is the device id combined with a fixed mask, so it can be computed without
        // asking the device. The file and multimedia children are expected in every row.
        std::vector<std::pair<Guid, std::u16string>> expected{{XorIds(id, kFileSystemIdMask), u"MyFiles"},
                                                              {XorIds(id, kMultimediaIdMask), u"MyMultimedia"}};
        if (c.contacts)
            expected.emplace_back(XorIds(id, kServiceContacts), u"MyContacts");
        if (c.backup)
            expected.emplace_back(XorIds(id, kBackupIdMask), u"MyBackup");
        EXPECT_EQ(Children(device), SortedPairs(expected));
        EXPECT_EQ(Children(device), SortedPairs(expected)) << "a second enumeration makes nothing twice";

        std::shared_ptr<pd::Service> service;
        EXPECT_EQ(device->GetService(kServiceContacts, &service), c.contacts ? KX_OK : EKX_NOT_FOUND);
        // This holds even in the rows where the phone does offer a service with that id.
        EXPECT_EQ(device->GetService(kOtherService, &service), EKX_NOT_FOUND);

        // The interface maps: the gateway everywhere; the device access on
        // all but the contacts; the file system for multimedia and contacts.
        for (const auto& [childId, name] : expected) {
            SCOPED_TRACE(QString::fromStdU16String(name).toStdString());
            CKxPtr<IKxObject> service = ChildOf(device, childId);
            ASSERT_TRUE(service);
            CKxPtr<IWpdManager> gateway;
            EXPECT_EQ(service->GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())), KX_OK);
            CKxPtr<IKxDeviceAccess> access;
            const Result hasAccess =
                service->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput()));
            // The name picks out the contacts child, the only one expected to refuse the device
            // access. The calls below therefore run for the other children only.
            EXPECT_EQ(Succeeded(hasAccess), name != u"MyContacts");
            if (access) {
                CKxPtr<IKxUnknown> unknown;
                CKxPtr<IKxObject> object;
                void* raw = nullptr;
                EXPECT_EQ(access->GetServiceInterface(Guid(), Guid(), unknown.ResetForOutput()), EKX_NOT_SUPPORTED);
                EXPECT_EQ(access->GetService(Guid(), Guid(), object.ResetForOutput()), EKX_NOT_SUPPORTED);
                EXPECT_EQ(access->GetServiceObject(&raw), EKX_NOT_SUPPORTED);
            }
        }
        child.Release();
        EXPECT_EQ(own->Uninitialize(), KX_OK);
    }
}

// The main thread holds the lock while short-lived threads play the outsiders. The device access
// under test comes from the file child, so the checks also show that a lock taken on the device is
// seen through its children.
TEST_F(DeviceTest, TheLockHasOneOwnerAndRefusesWorkOfOtherThreads)
{
    WpdDevice* device = Open(Phone(u"sim:lock"));
    ASSERT_TRUE(device);
    ASSERT_EQ(Children(device).size(), 2u);
    CKxPtr<IKxObject> files = ChildOf(device, [&] {
        Guid id;
        EXPECT_EQ(device->GetOid(&id), KX_OK);
        return XorIds(id, kFileSystemIdMask);
    }());
    ASSERT_TRUE(files);
    CKxPtr<IKxDeviceAccess> access;
    ASSERT_EQ(files->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput())), KX_OK);

    uint32_t handle = 0;
    // The first argument is the mode that LockMode reports afterwards. The handle is needed again
    // for Unlock.
    ASSERT_EQ(device->Lock(1, 1, &handle), KX_OK);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(device->LockMode(), 1u);
    EXPECT_FALSE(access->IsLocked()) << "the holder works on";
    uint32_t again = 0;
    // The second request comes from the owning thread and asks for another mode, and is still
    // refused.
    EXPECT_EQ(device->Lock(2, 1, &again), EKX_DEVICE_LOCKED) << "the lock does not nest";

    std::thread other([&] {
        EXPECT_TRUE(access->IsLocked());
        EXPECT_EQ(access->Lock(), EKX_DEVICE_LOCKED);
        EXPECT_EQ(access->Unlock(), EKX_INVALID_PARAMETER) << "only the holder unlocks";
        CKxPtr<IKxObjectEnumerator> list;
        // An ASSERT in this lambda leaves only the lambda, not the test; the main thread goes on
        // after the join.
        ASSERT_EQ(list.QueryFrom(files.Get()), KX_OK);
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(list->EnumObjectsBegin(0, nullptr, nullptr, &ctx), EKX_DEVICE_LOCKED);
        if (ctx) {
            EXPECT_EQ(list->EnumObjectsEnd(ctx), KX_OK);
        }
    });
    // The thread uses locals of this test by reference and expects the lock to be held throughout,
    // so it must finish before anything is unlocked.
    other.join();
    // Of the commands an object takes while its device is locked, only the
    // backup cancel gets through from another thread.
    std::thread([&] {
        EXPECT_EQ(CheckDeviceLock(files, kKxBackupCancelCommand), KX_OK);
        EXPECT_EQ(CheckDeviceLock(files, kKxBackupCreateCommand), EKX_DEVICE_LOCKED);
    }).join();
    EXPECT_EQ(CheckDeviceLock(files, kKxBackupCreateCommand), KX_OK) << "the holder's own commands go on";
    // A wrong handle is refused even from the owning thread, and the lock survives it, as the
    // successful unlock on the next line shows.
    EXPECT_EQ(device->Unlock(handle + 1), EKX_INVALID_PARAMETER);
    EXPECT_EQ(device->Unlock(handle), KX_OK);
    EXPECT_EQ(device->LockOwner(), 0u);

    // The plain forms are the calling thread's; Uninitialize ends the lock.
    EXPECT_EQ(access->Lock(), KX_OK);
    std::thread([&] { EXPECT_TRUE(access->IsLocked()); }).join();
    // The lock taken through the access is deliberately still held here, so the check below can
    // only pass if Uninitialize gave it up.
    EXPECT_EQ(device->Uninitialize(), KX_OK);
    std::thread([&] { EXPECT_FALSE(access->IsLocked()); }).join();
    EXPECT_EQ(device->Lock(1, 0, &handle), EKX_DEVICE_NOT_FOUND) << "a closed phone cannot be locked";
}

// While the backup run holds the device, another thread's commands to the
// backup storage are refused, all but its cancel, which must reach it.
TEST_F(DeviceTest, TheBackupStorageTakesItsCancelWhileTheDeviceIsLocked)
{
    sim::PhoneOptions o = Phone(u"sim:backuplock");
    // This model code is what gives the phone its backup child; the count of three below confirms
    // it before the child is fetched by id.
    o.modelCode = u"TD-300";
    WpdDevice* device = Open(o);
    ASSERT_TRUE(device);
    Guid id;
    ASSERT_EQ(device->GetOid(&id), KX_OK);
    ASSERT_EQ(Children(device).size(), 3u);
    CKxPtr<IKxObject> backup = ChildOf(device, XorIds(id, kBackupIdMask));
    ASSERT_TRUE(backup);

    uint32_t handle = 0;
    ASSERT_EQ(device->Lock(1, 1, &handle), KX_OK);
    std::thread([&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        // No backup is running, so the cancel may well fail for another reason. The test requires
        // only that the lock is not what stops it.
        EXPECT_NE(backup->ExecuteCommandImpl(kKxBackupCancelCommand, params), EKX_DEVICE_LOCKED);
        EXPECT_EQ(backup->ExecuteCommandImpl(kKxBackupCreateCommand, params), EKX_DEVICE_LOCKED);
    }).join();
    EXPECT_EQ(device->Unlock(handle), KX_OK);
}

// A backup or restore run finds its phone's lock with a mode and the vendor
// cancel scope behind the device access that the backup service hands down
// to its storage, as the run itself looks for them; without them it would
// run with the plain lock and lose a cancel that comes before its phone
// operation starts.
TEST_F(DeviceTest, ARunFindsThePhoneBehindTheBackupDeviceAccess)
{
    sim::PhoneOptions o = Phone(u"sim:runs");
    o.modelCode = u"TD-300";
    WpdDevice* device = Open(o);
    ASSERT_TRUE(device);
    Guid id;
    ASSERT_EQ(device->GetOid(&id), KX_OK);
    ASSERT_EQ(Children(device).size(), 3u);
    CKxPtr<IKxObject> backup = ChildOf(device, XorIds(id, kBackupIdMask));
    ASSERT_TRUE(backup);
    CKxPtr<IKxDeviceAccess> access;
    ASSERT_EQ(backup->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput())), KX_OK);
    auto* runs = dynamic_cast<IWpdPhoneRuns*>(access.Get());
    // The cast must lead to the very device object opened above, not to a wrapper. That is why a
    // lock taken through runs can be checked on device below.
    ASSERT_EQ(runs, static_cast<IWpdPhoneRuns*>(device));

    uint32_t handle = 0;
    ASSERT_EQ(runs->Lock(2, 1, &handle), KX_OK);
    EXPECT_EQ(device->LockMode(), 2u);
    std::thread([&] { EXPECT_TRUE(access->IsLocked()); }).join();
    runs->OpenVendorCancelScope();
    // No phone operation is running. Inside the open scope the cancel is still accepted, while the
    // same call after the scope closes finds no session.
    EXPECT_EQ(device->Cancel(), KX_OK) << "kept for the next operation";
    runs->CloseVendorCancelScope();
    EXPECT_EQ(device->Cancel(), EKX_SESSION_NOT_FOUND) << "the scope is closed";
    EXPECT_EQ(runs->Unlock(handle), KX_OK);
    EXPECT_EQ(device->LockOwner(), 0u);
}

// A device object made again over children its store already holds (the
// next start of the engine) still reaches the phone's contacts.
TEST_F(DeviceTest, AKnownContactsChildStillOpensItsService)
{
    sim::PhoneOptions o = Phone(u"sim:known");
    o.contacts = true;
    WpdDevice* device = Open(o);
    ASSERT_TRUE(device);
    Guid id;
    ASSERT_EQ(device->GetOid(&id), KX_OK);
    // These are the ids the three children would have on this phone. Children is not called in
    // this test, so the contacts service has to become reachable through LoadChildren.
    CKxPtr<CKxGuidList> known(new CKxGuidList());
    for (const Guid& mask : {kFileSystemIdMask, kMultimediaIdMask, kServiceContacts})
        ASSERT_EQ(known->Add(XorIds(id, mask)), KX_OK);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    // The known ids must be in the session before LoadChildren receives it, since they are what
    // marks the children as already stored.
    ASSERT_EQ(session->SetKnownIds(known), KX_OK);

    EXPECT_EQ(device->LoadChildren(0, session), KX_OK);
    std::shared_ptr<pd::Service> service;
    EXPECT_EQ(device->GetService(kServiceContacts, &service), KX_OK);
    std::u16string root;
    EXPECT_EQ(device->GetServiceObjectId(kServiceContacts, &root), KX_OK);
    EXPECT_FALSE(root.empty());
}

// The opened contacts service: an object made in it takes its phone
// identity, and is deleted again through the same service.
TEST_F(DeviceTest, ServiceObjectsAreMadeAndDeletedInTheOpenedService)
{
    sim::PhoneOptions o = Phone(u"sim:service");
    o.contacts = true;
    WpdDevice* device = Open(o);
    ASSERT_TRUE(device);
    ASSERT_EQ(Children(device).size(), 3u);
    std::u16string root;
    // The id of the service's root object serves twice: its values are read just below, and it is
    // the parent of the object created later.
    ASSERT_EQ(device->GetServiceObjectId(kServiceContacts, &root), KX_OK);
    ASSERT_FALSE(root.empty());
    pd::Values values;
    // The key collection limits the request to the one value the test reads.
    const pd::KeyCollection name{pd::kObjectName};
    ASSERT_EQ(device->GetServiceObjectValues(kServiceContacts, root.c_str(), &values, &name), KX_OK);
    std::u16string text;
    EXPECT_EQ(values.GetString(pd::kObjectName, &text), pd::Status::Ok);
    EXPECT_EQ(text, u"Contacts");

    CKxPtr<IKxObject> source(new CKxGenObject());
    ASSERT_EQ(source->SetClass(kClassItem), KX_OK);
    const PropKey objectName{Guid::FromString("{B4277ACF-043B-184E-B97C-A277881A7A05}"), 96};
    ASSERT_EQ(WriteText(source, kKxFileNameKey, u"Ada Lovelace"), KX_OK);
    ASSERT_EQ(WriteText(source, objectName, u"Ada Lovelace"), KX_OK);
    // Starts out empty. CreateServiceObject fills it with the source's values and with the
    // identity the phone assigned, while newId receives the phone's own object id.
    CKxPtr<IKxObject> made(new CKxGenObject());
    CKxPtr<CKxString> parent(new CKxString(root.c_str()));
    CKxPtr<CKxString> newId(new CKxString());
    ASSERT_EQ(device->CreateServiceObject(kServiceContacts, parent, source, made, newId), KX_OK);
    ASSERT_TRUE(newId->GetBuffer() && *newId->GetBuffer());
    sim::SimObject onPhone;
    ASSERT_EQ(phone->Object(newId->GetBuffer(), &onPhone), pd::Status::Ok);
    EXPECT_EQ(onPhone.parent, root);
    std::u16string persistent;
    ASSERT_EQ(onPhone.values.GetString(pd::kObjectPersistentUniqueId, &persistent), pd::Status::Ok);
    EXPECT_EQ(Text(made, kKxPersistentIdKey), persistent);
    EXPECT_EQ(Text(made, kKxFileNameKey), u"Ada Lovelace") << "the source's values are copied";
    Guid oid;
    EXPECT_EQ(made->GetOid(&oid), KX_OK);
    // The object's id is derived from the persistent id the phone assigned, by the same function
    // that turns a device path into a device id.
    EXPECT_EQ(oid, PathId(persistent));
    uint32_t attributes = 0;
    EXPECT_EQ(made->GetAttributes(&attributes), KX_OK);
    EXPECT_EQ(attributes, 7u);

    // An update lets go of the cached phone id; the next operation finds it
    // again through the service.
    EXPECT_EQ(device->UpdateServiceObject(kServiceContacts, made, nullptr), KX_OK);
    // The repeat is the point: it runs after the first update has dropped the cached id, and the
    // delete below runs after the second has done so again.
    EXPECT_EQ(device->UpdateServiceObject(kServiceContacts, made, nullptr), KX_OK);
    EXPECT_EQ(device->DeleteServiceObject(kServiceContacts, made, false), KX_OK);
    // The simulator is asked directly, so a delete that only reported success would be caught.
    EXPECT_NE(phone->Object(newId->GetBuffer(), &onPhone), pd::Status::Ok);
}

} // namespace
