// KxWpdPlugin as the engine meets it: its exports, its registration by the
// plug-in manager (and by the real engine's scan), and the bus it makes,
// listing simulated phones.
#include "FakeEngineAccess.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxEnumeratorItf.h"
#include "KxPluginManager.h"
#include "KxPluginRecord.h"
#include "KxPluginTestInstall.h"
#include "KxToolOutput.h"
#include "KxWpdIds.h"
#include "PdTestPhones.h"
#include "KxTestModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

namespace {

// Looks at the plug-in library from four distances: its symbol table, direct calls to its exports,
// a plug-in manager inside the test process, and a separate engine whose database is read with
// SQL. Direct calls use a registrar that only records, so what the library asks for can be
// compared exactly. The manager and engine tests work on a scratch install that must hold the
// plug-in before the scan starts. Objects made by the library are released before the manager that
// loaded it is shut down.
const std::string kModule = KX_WPD_PLUGIN;

using KxTest::Module;

// Records what a library registers.
class RecordingRegistrar : public CKxInterface<IKxPluginRegister> {
public:
    // Refuses every interface, so a library can do nothing with this object beyond the two
    // registration calls.
    Result InnerQueryInterface(Guid, void**) override { return EKX_NOT_SUPPORTED_INTERFACE; }
    // The count is fixed because the tests keep the registrar on the stack; no Release may ever
    // delete it.
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }
    Result RegisterPlugin(Guid category, Guid classId, IKxParamList* parameters) override
    {
        // Recorded before the answer is given, so a refused registration is listed as well. Only
        // the presence of parameters is kept, not the pointer.
        calls.push_back({'+', category, classId, parameters != nullptr});
        return answer;
    }
    Result UnregisterPlugin(Guid category, Guid classId) override
    {
        calls.push_back({'-', category, classId, false});
        return answer;
    }
    struct Call {
        char kind;
        Guid category, classId;
        bool parameters;
        // Compares member by member, which lets a whole vector of calls be checked against an
        // expected one, order included.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // What both calls return; a test changes it to see whether the export passes a failure on.
    Result answer = KX_OK;
};

TEST(WpdPlugin, OnlyTheFourExportsAreDynamicSymbols)
{
    // The third column of nm is the symbol's name, and sorting makes the text comparable. The
    // match is exact, so one extra visible symbol fails the test just as a missing one does.
    EXPECT_EQ(KxTest::ToolOutput("nm -D --defined-only '" + kModule + "' | awk '{print $3}' | grep -v '^$' | sort"),
              "KxGetModuleVersion\nKxLoadObject\nKxRegister\nKxUnregister\n");
}

TEST(WpdPlugin, RegistersTheBusClassAndReportsItsVersion)
{
    Module module(kModule.c_str());
    ASSERT_TRUE(module.Loaded()) << dlerror();
    RecordingRegistrar registrar;
    EXPECT_EQ(module.Get<Plugin::RegisterFn>("KxRegister")(&registrar), KX_OK);
    EXPECT_EQ(module.Get<Plugin::UnregisterFn>("KxUnregister")(&registrar), KX_OK);
    // The last field is false in both: the library registers its class without a parameter list.
    const std::vector<RecordingRegistrar::Call> expected = {{'+', Plugin::kCategoryBus, kWpdBusClassId, false},
                                                            {'-', Plugin::kCategoryBus, kWpdBusClassId, false}};
    EXPECT_EQ(registrar.calls, expected);
    // The registrar's answer is the export's.
    registrar.answer = EKX_DATABASE_ERROR;
    EXPECT_EQ(module.Get<Plugin::RegisterFn>("KxRegister")(&registrar), EKX_DATABASE_ERROR);
    EXPECT_EQ(module.Get<Plugin::UnregisterFn>("KxUnregister")(&registrar), EKX_DATABASE_ERROR);

    uint8_t bytes[8];
    // A filler that shows which bytes the export writes: six are set, and the last two must still
    // be 0xEE.
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(module.Get<Plugin::GetModuleVersionFn>("KxGetModuleVersion")(reinterpret_cast<KxModuleVersion*>(bytes)),
              KX_OK);
    const uint8_t version[8] = {0x02, 0x03, 0xC2, 0x34, 0x00, 0x00, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, version, sizeof bytes), 0);

    // A missing registrar or record is a clear error, never a crash.
    EXPECT_EQ(module.Get<Plugin::RegisterFn>("KxRegister")(nullptr), EKX_INVALID_POINTER);
    EXPECT_EQ(module.Get<Plugin::UnregisterFn>("KxUnregister")(nullptr), EKX_INVALID_POINTER);
    EXPECT_EQ(module.Get<Plugin::GetModuleVersionFn>("KxGetModuleVersion")(nullptr), EKX_INVALID_POINTER);
}

TEST(WpdPlugin, LoadObjectMakesOnlyTheBusAndLeavesNothingOnAFailedQuery)
{
    Module module(kModule.c_str());
    ASSERT_TRUE(module.Loaded()) << dlerror();
    auto load = module.Get<Plugin::LoadObjectFn>("KxLoadObject");

    // Seeded with a recognisable non-null address, so an export that cleared the pointer would be
    // noticed. An unknown class must leave it alone, while a known class with an unsupported
    // interface, below, must set it to null.
    void* untouched = &load;
    EXPECT_EQ(load(Plugin::kCategoryBus, IID_IKxObject, &untouched), EKX_NOT_FOUND);
    EXPECT_EQ(untouched, static_cast<void*>(&load)) << "another class leaves the out pointer as it was";

    void* none = &load;
    EXPECT_EQ(load(kWpdBusClassId, IID_IKxPluginRegister, &none), EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(none, nullptr); // and the bus is gone (AddressSanitizer reports a leak otherwise)
    EXPECT_EQ(load(kWpdBusClassId, IID_IKxObject, nullptr), EKX_INVALID_POINTER);

    // A raw pointer, so that the test makes the last Release itself and can read the count it
    // returns.
    IKxObject* bus = nullptr;
    ASSERT_EQ(load(kWpdBusClassId, IID_IKxObject, reinterpret_cast<void**>(&bus)), KX_OK);
    ASSERT_NE(bus, nullptr);
    uint32_t cls = 0;
    EXPECT_EQ(bus->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, 0u) << "the engine initialises the bus, not the load";
    CKxPtr<IKxObjectEnumerator> enumerator;
    EXPECT_EQ(enumerator.QueryFrom(bus), KX_OK);
    // The enumerator is a reference to the same bus; if it were still held, the Release below
    // could not answer 0.
    enumerator.Release();
    EXPECT_EQ(bus->Release(), 0u);
}

// The manager's scan registers the bus; its load gives a bus that lists the
// simulated phones of $KX_SIMULATED_PHONES.
TEST(WpdPlugin, TheManagerRegistersAndLoadsTheBusWhichListsSimulatedPhones)
{
    // The scratch install takes its plug-ins from the folder the built library is in.
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");
    PdTest::PhoneRoot phones;
    sim::PhoneOptions o;
    o.devicePath = u"sim:one";
    o.sampleTree = false;
    o.contacts = false;
    auto phone = phones.Make("one", o);
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);

    CKxPluginManager manager;
    ASSERT_EQ(manager.Initialize(), KX_OK);
    std::vector<KxPluginInfo> buses;
    // Nothing was registered by hand: Initialize has already scanned the install, and the one bus
    // found must be this library's.
    ASSERT_EQ(manager.QueryPlugins(Plugin::kCategoryBus, &buses), KX_OK);
    ASSERT_EQ(buses.size(), 1u);
    EXPECT_EQ(buses[0].classId, kWpdBusClassId);

    CKxPtr<IKxObject> bus;
    ASSERT_EQ(manager.LoadObject(kWpdBusClassId, IID_IKxObject, reinterpret_cast<void**>(bus.ResetForOutput())),
              KX_OK);
    CKxPtr<KxTest::FakeEngineAccess> engine(new KxTest::FakeEngineAccess());
    // The bus gets its engine access before Initialize, and the same object is asked at the end
    // whether any registration was left behind.
    ASSERT_EQ(bus->SetInterface(IID_IKxEngineAccess, engine.Get()), KX_OK);
    ASSERT_EQ(bus->Initialize(), KX_OK);
    CKxPtr<IKxObjectEnumerator> enumerator;
    ASSERT_EQ(enumerator.QueryFrom(bus.Get()), KX_OK);
    CKxEnumContext* ctx = nullptr;
    // Begin hands out the context that the count and each step need; it stays open until
    // EnumObjectsEnd.
    ASSERT_EQ(enumerator->EnumObjectsBegin(0, nullptr, nullptr, &ctx), KX_OK);
    uint32_t count = 0;
    EXPECT_EQ(enumerator->GetCount(ctx, &count), KX_OK);
    EXPECT_EQ(count, 1u);
    CKxPtr<IKxObject> device;
    ASSERT_EQ(enumerator->EnumObjectsNext(ctx, device.ResetForOutput()), KX_OK);
    Guid id, expected;
    EXPECT_EQ(device->GetOid(&id), KX_OK);
    // The device's id is computed from its device path alone, so the test can work it out without
    // asking the bus.
    EXPECT_EQ(MakeNameId(u"sim:one", &expected), KX_OK);
    EXPECT_EQ(id, expected);
    EXPECT_EQ(enumerator->EnumObjectsEnd(ctx), KX_OK);
    // Everything that points into the plug-in is let go from the inside out: device, enumerator,
    // then the bus after its Uninitialize, and the manager last.
    device.Release();
    enumerator.Release();
    EXPECT_EQ(bus->Uninitialize(), KX_OK);
    bus.Release();
    // Zero shows that whatever the bus registered with the engine was withdrawn again.
    EXPECT_EQ(engine->RegisteredCount(), 0u);
    EXPECT_EQ(manager.Uninitialize(), KX_OK);
    ::unsetenv(pd::kSimulatedPhonesEnv);
}

// The real engine's scan stores the bus class under the bus category with
// the library's version.
TEST(WpdPlugin, TheRealEngineRegistersTheBusWithItsVersion)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    const std::string path = install.AddPlugin("KxWpdPlugin.so").string();

    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin client;
    ASSERT_TRUE(KxTest::ConnectToEngine(client, engine));
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(client, Cmd::kInitialize, &reply), KX_OK);
    EXPECT_EQ(reply->GetStatus(), KX_OK);

    const std::string db = install.DatabasePath().string();
    // The object table holds row numbers, so both the class and its category are joined to the id
    // table to get readable ids. There is no WHERE, so the exact match also shows that this is the
    // only such row. The engine is still running, so the row must be in the file by the time
    // kInitialize is answered.
    EXPECT_EQ(KxTest::Sqlite3(db, "SELECT " + KxTest::IdText("c") + ", " + KxTest::IdText("p")
                                      + " FROM otable o JOIN omtable c ON c.ROWID=o.oid"
                                        " JOIN omtable p ON p.ROWID=o.pid"),
              FormatObjectIdUtf8(kWpdBusClassId) + "|" + FormatObjectIdUtf8(Plugin::kCategoryBus) + "\n");
    const std::string versions = "SELECT propid, proptype, value1 FROM ptable WHERE propcat="
                                 + KxTest::RowOf(PluginRegistry::kRegistryCategory)
                                 + " AND propid IN (32, 48, 64) AND oid=" + KxTest::RowOf(kWpdBusClassId)
                                 + " ORDER BY propid";
    // These are the values KxGetModuleVersion writes in the test above: 2, 3, and the bytes C2 34,
    // low byte first, 0x34C2 = 13506.
    EXPECT_EQ(KxTest::Sqlite3(db, versions), "32|17|2\n48|17|3\n64|19|13506\n");

    ASSERT_EQ(KxTest::SendCommand(client, Cmd::kShutDown), KX_OK);
    // Starts at -1 so that the 0 checked below can only come from the engine's own exit.
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

} // namespace
