// The phone bus as a client of the real KxEngine sees it: the engine's scan
// loads KxWpdPlugin from a scratch install, the root lists the bus, and the
// bus lists the simulated phones of $KX_SIMULATED_PHONES that it keeps.
#include "BusFixture.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxGenObject.h"
#include "KxHeaderIds.h"
#include "KxPluginTestInstall.h"
#include "KxTestWait.h"
#include "KxTreeIds.h"

#include <filesystem>

using namespace WpdTest;
namespace Cmd = Kx::Cmd;

namespace {

const std::string kModule = KX_WPD_PLUGIN;

uint32_t UInt32Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint32_t n = 0;
    if (Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        IgnoreResult(value->GetUInt32(&n)); // absent or of another type: 0
    return n;
}

uint64_t UInt64Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint64_t n = 0;
    if (Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        IgnoreResult(value->GetUInt64(&n)); // absent or of another type: 0
    return n;
}

// An object a record carries, read into a generic object; null when the
// command has no record.
CKxPtr<IKxObject> RecordObject(IKxCommand* command)
{
    CKxPtr<IKxVariant> record;
    if (command->GetParam(Cmd::kParamObject, record.ResetForOutput()) != KX_OK || !record)
        return {};
    CKxPtr<IKxObject> object(new CKxGenObject());
    uint32_t number = 0;
    Guid type;
    EXPECT_EQ(record->GetObjectRecord(&number, &type, object.Get()), KX_OK);
    return object;
}

// A session client that keeps the object notifications (set J) it receives:
// their code, and the class and id of the object they carry.
class NotifiedClient : public CKxIPCClientWin {
public:
    struct Seen {
        uint32_t code;
        uint32_t cls;
        Guid id;
    };
    Result OnNotification(IKxCommand* n) override
    {
        KxCmdId key;
        EXPECT_EQ(n->GetCommandId(&key), KX_OK);
        if (key.commandSet != Cmd::kSetObjectNotify)
            return KX_OK;
        Seen seen{key.code, 0, Guid()};
        if (CKxPtr<IKxObject> object = RecordObject(n)) {
            EXPECT_EQ(object->GetClass(&seen.cls), KX_OK);
            EXPECT_EQ(object->GetOid(&seen.id), KX_OK);
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.push_back(seen);
        return KX_OK;
    }
    // The class of the first notification `code` about `id`; 0 while none came.
    uint32_t ClassOf(uint32_t code, const Guid& id)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Seen& s : m_seen)
            if (s.code == code && s.id == id)
                return s.cls;
        return 0;
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

struct Listed {
    Guid id;
    std::u16string name;
};

// A session of the real engine and the enumerations a client runs on it.
class EngineSession {
public:
    explicit EngineSession(KxTest::Program& engine)
    {
        EXPECT_TRUE(KxTest::ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kOpenSession, &reply), KX_OK);
        m_id = KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
        EXPECT_EQ(m_session.Connect(m_id.c_str()), KX_OK);
    }
    ~EngineSession()
    {
        EXPECT_EQ(m_session.Disconnect(), KX_OK);
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kShutDown), KX_OK);
        EXPECT_EQ(m_control.Disconnect(), KX_OK);
    }

    // The children of (storage id, object id), in the engine's order; flags 1
    // refreshes the parent first.
    std::vector<Listed> Children(const Guid& sid, const Guid& oid, uint32_t flags)
    {
        std::vector<Listed> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            CKxVariant f;
            EXPECT_EQ(f.SetUInt32(flags), KX_OK);
            Set(c, Cmd::kParamFlags, f);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        EXPECT_EQ(begun->GetStatus(), KX_OK);
        const uint32_t count = UInt32Param(begun.Get(), Cmd::kParamCount);
        const uint64_t handle = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(i), KX_OK);
                Set(c, Cmd::kParamPosition, n);
            });
            EXPECT_EQ(next->GetStatus(), KX_OK) << i;
            CKxPtr<IKxObject> object = RecordObject(next.Get());
            EXPECT_TRUE(object) << i;
            if (!object)
                continue;
            Listed listed{OidOf(object), u""};
            CKxPtr<IKxString> name;
            if (object->GetName(name.ResetForOutput()) == KX_OK && name && name->GetBuffer())
                listed.name = name->GetBuffer();
            out.push_back(listed);
        }
        CKxPtr<CKxCommand> ended = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
        });
        EXPECT_EQ(ended->GetStatus(), KX_OK);
        return out;
    }

    // Opens (storage id, object id) on the session and has its object
    // notifications sent to this client.
    void Watch(const Guid& sid, const Guid& oid)
    {
        ASSERT_EQ(m_session.SubscribeNotifications(), KX_OK);
        CKxPtr<CKxCommand> opened = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
        });
        ASSERT_EQ(opened->GetStatus(), KX_OK);
        const uint32_t handle = opened->GetObjectHandle();
        CKxPtr<CKxCommand> enabled =
            Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kEnableNotifications}, [&](CKxCommand* c) {
                ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
                Set(c, Cmd::kParamInterfaceId, CKxVariant(IID_IKxObjectNotify));
            });
        ASSERT_EQ(enabled->GetStatus(), KX_OK);
    }
    NotifiedClient& Client() { return m_session; }

    // Opens (storage id, object id) on the session: its handle.
    uint32_t Open(const Guid& sid, const Guid& oid)
    {
        CKxPtr<CKxCommand> opened = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
        });
        EXPECT_EQ(opened->GetStatus(), KX_OK);
        return opened->GetObjectHandle();
    }
    // A command to the open object `handle`; fill adds its parameters.
    template <class Fill>
    CKxPtr<CKxCommand> OnObject(const KxCmdId& key, uint32_t handle, Fill fill)
    {
        return Send(key, [&](CKxCommand* c) {
            ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
            fill(c);
        });
    }
    static void Set(CKxCommand* c, uint32_t id, CKxVariant value) { ASSERT_EQ(c->SetParam(id, &value), KX_OK); }

private:
    template <class Fill>
    CKxPtr<CKxCommand> Send(const KxCmdId& key, Fill fill)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply, fill), KX_OK);
        return reply;
    }

    CKxIPCClientWin m_control;
    NotifiedClient m_session;
    std::u16string m_id;
};

std::vector<Guid> SortedIds(const std::vector<Listed>& listed)
{
    std::vector<Guid> ids;
    for (const Listed& l : listed)
        ids.push_back(l.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Three phones are kept: the maker's, an "Orlix" one, and the maker's whose
// path holds the software-device marker in upper case. Another maker, a
// generic device, a software device and a lower-case maker are left out.
TEST(WpdEngine, TheRootListsTheBusWhichListsExactlyTheKeptPhones)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");

    PdTest::PhoneRoot phones;
    const std::u16string maker = u"sim:maker", orlix = u"sim:orlix", upper = u"\\\\?\\ROOT#WPD#0001#{1}";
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
    auto rootPhone = phones.Make("f-root", Phone(u"\\\\?\\root#wpd#0002#{2}"));
    o = Phone(u"sim:lower");
    o.manufacturer = u"halvern";
    auto lowerPhone = phones.Make("g-lower", o);
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);

    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    ::unsetenv(pd::kSimulatedPhonesEnv);
    {
        EngineSession session(engine);
        const std::vector<Listed> top = session.Children(Tree::kRootStorageId, Tree::kRootObjectId, 0);
        const auto bus = std::find_if(top.begin(), top.end(), [](const Listed& l) { return l.id == kWpdBusClassId; });
        ASSERT_NE(bus, top.end()) << "the root lists the phone bus";
        EXPECT_EQ(bus->name, u"WPD Bus");

        std::vector<Guid> kept{PathId(maker), PathId(orlix), PathId(upper)};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(SortedIds(session.Children(Tree::kRootStorageId, kWpdBusClassId, 0)), kept);
        // A second, refreshing enumeration lists the same phones once each.
        EXPECT_EQ(SortedIds(session.Children(Tree::kRootStorageId, kWpdBusClassId, 1)), kept);
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// A phone folder made while the engine runs reaches a client watching the bus
// as an added device of class 3 under its path's id; the next enumeration
// (a refreshing one) makes that device, and removing the folder reports it deleted.
TEST(WpdEngine, APhoneArrivingAndLeavingIsReportedToAClientWatchingTheBus)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");
    PdTest::PhoneRoot phones;
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    ::unsetenv(pd::kSimulatedPhonesEnv);
    {
        EngineSession session(engine);
        ASSERT_FALSE(session.Children(Tree::kRootStorageId, Tree::kRootObjectId, 0).empty());
        EXPECT_TRUE(session.Children(Tree::kRootStorageId, kWpdBusClassId, 0).empty());
        session.Watch(Tree::kRootStorageId, kWpdBusClassId);

        const std::u16string path = u"sim:late";
        const Guid id = PathId(path);
        auto phone = phones.Make("late", Phone(path));
        ASSERT_TRUE(KxTest::WaitUntil("the arrival", [&] {
            return session.Client().ClassOf(Cmd::ObjectNotify::kAdded, id) != 0;
        }));
        EXPECT_EQ(session.Client().ClassOf(Cmd::ObjectNotify::kAdded, id), kClassDevice);
        // A refreshing enumeration makes the device; later ones, refreshing
        // or not, list it once.
        for (uint32_t flags : {1u, 0u, 1u}) {
            SCOPED_TRACE(flags);
            EXPECT_EQ(SortedIds(session.Children(Tree::kRootStorageId, kWpdBusClassId, flags)), std::vector<Guid>{id});
        }

        std::error_code error;
        std::filesystem::remove_all(phones.Folder("late"), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(KxTest::WaitUntil("the removal", [&] {
            return session.Client().ClassOf(Cmd::ObjectNotify::kDeleted, id) != 0;
        }));
        EXPECT_EQ(session.Client().ClassOf(Cmd::ObjectNotify::kDeleted, id), kClassDevice);
        EXPECT_TRUE(session.Children(Tree::kRootStorageId, kWpdBusClassId, 1).empty());
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

namespace {

CKxVariant KeyValue(const PropKey& key)
{
    CKxVariant v;
    EXPECT_EQ(v.SetPropKey(key), KX_OK);
    return v;
}

// The device's own answers over a session: its live battery level, the
// friendly name written through to the phone, the device command, and
// children whose ids are the same at the next start of the engine.
TEST(WpdEngine, TheDeviceOverASession)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");
    PdTest::PhoneRoot phones;
    const std::u16string path = u"sim:session";
    sim::PhoneOptions o = Phone(path);
    o.batteryLevel = 150;
    o.modelCode = u"TD-100";
    auto phone = phones.Make("session", o);
    ASSERT_TRUE(phone);
    std::u16string contacts;
    ASSERT_EQ(phone->AddService(u"Contacts", kServiceContacts, &contacts), pd::Status::Ok);
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);

    auto phoneText = [&](const PropKey& key) {
        sim::SimObject object;
        EXPECT_EQ(phone->Object(pd::kDeviceObjectId, &object), pd::Status::Ok);
        std::u16string text;
        pd::IgnoreStatus(object.values.GetString(key, &text)); // absent: empty
        return text;
    };

    std::vector<Guid> firstIds;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        KxTest::Program engine;
        ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
        {
            EngineSession session(engine);
            ASSERT_FALSE(session.Children(Tree::kRootStorageId, Tree::kRootObjectId, 0).empty());
            ASSERT_EQ(SortedIds(session.Children(Tree::kRootStorageId, kWpdBusClassId, 0)),
                      std::vector<Guid>{PathId(path)});
            const std::vector<Guid> ids = SortedIds(session.Children(kWpdBusClassId, PathId(path), 0));
            if (start == 0) {
                // File system, multimedia and contacts.
                EXPECT_EQ(ids.size(), 3u);
                firstIds = ids;
            } else {
                EXPECT_EQ(ids, firstIds) << "the same phone shows the same children";
            }
            const uint32_t handle = session.Open(kWpdBusClassId, PathId(path));

            CKxPtr<CKxCommand> battery =
                session.OnObject({Cmd::kSetObject, Cmd::Object::kGetPropertyInternal}, handle, [&](CKxCommand* c) {
                    EngineSession::Set(c, Cmd::kParamPropKey, KeyValue(kPropBatteryLevel));
                });
            ASSERT_EQ(battery->GetStatus(), KX_OK);
            CKxPtr<IKxVariant> level;
            ASSERT_EQ(battery->GetParam(Cmd::kParamValue, level.ResetForOutput()), KX_OK);
            uint8_t percent = 0;
            EXPECT_EQ(level->GetUInt8(&percent), KX_OK);
            EXPECT_EQ(percent, 100);

            if (start == 0) {
                // A client's write of the friendly name reaches the phone; of
                // the model code it stays with the object.
                const std::u16string vendorModel = phoneText(pd::VendorDeviceProperty(kVendorPropModelCode));
                for (const auto& entry : {std::pair{kPropFriendlyName, u"Renamed"}, {kPropModelCode, u"TD-777"}}) {
                    const auto key = entry.first;
                    const auto text = entry.second;
                    CKxPtr<CKxCommand> set =
                        session.OnObject({Cmd::kSetObject, Cmd::Object::kSetProperty}, handle, [&](CKxCommand* c) {
                            EngineSession::Set(c, Cmd::kParamPropKey, KeyValue(key));
                            EngineSession::Set(c, Cmd::kParamValue, CKxVariant(text));
                        });
                    EXPECT_EQ(set->GetStatus(), KX_OK);
                }
                EXPECT_EQ(phoneText(pd::kDeviceFriendlyName), u"Renamed");
                EXPECT_EQ(phoneText(pd::VendorDeviceProperty(kVendorPropModelCode)), vendorModel);

                phone->ResetCounters();
                CKxPtr<CKxCommand> command = session.OnObject(
                    {kKxDeviceCommand.category, kKxDeviceCommand.number}, handle, [&](CKxCommand* c) {
                        CKxVariant mode;
                        ASSERT_EQ(mode.SetUInt32(1), KX_OK);
                        EngineSession::Set(c, 0, mode);
                    });
                EXPECT_EQ(command->GetStatus(), KX_OK);
                EXPECT_EQ(phone->Calls(sim::SimCall::VendorCommand), 1u);
                EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorOpcode)), 0x9703u);
                EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorParamCount)), 5u);
                for (uint32_t i = 0; i < 5; ++i)
                    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::LastVendorParam0) + i), 0u) << i;
            }
        }
        int code = -1;
        ASSERT_TRUE(engine.WaitForExit(&code));
        EXPECT_EQ(code, 0);
    }
    ::unsetenv(pd::kSimulatedPhonesEnv);
}

} // namespace
