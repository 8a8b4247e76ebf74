// The top of the object tree: the root, the managed bus, the local computer
// and the network device, with plug-in buses and services.

#include "TreeFixture.h"

#include "KxDatabaseIf.h"
#include "KxGenObject.h"
#include "KxObjectStorageStatic.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace KxTest;
using namespace Kx::Tree;

namespace {

const Kx::Guid kTestBusClass = Kx::Guid::FromString("{7e57b005-0000-4000-8000-000000000001}");
const Kx::Guid kComputerServiceClass = Kx::Guid::FromString("{7e57b005-0000-4000-8000-000000000002}");
const Kx::Guid kRootNetworkServiceClass = Kx::Guid::FromString("{7e57b005-0000-4000-8000-000000000003}");

IKxObject* MakeBus(const Kx::Guid& id)
{
    return static_cast<IKxObject*>(new PluginObject<CKxBusObject>(id));
}
IKxObject* MakeService(const Kx::Guid& id)
{
    return static_cast<IKxObject*>(new PluginObject<CKxServiceObject>(id));
}

std::vector<Kx::Guid> IdsOf(const std::vector<CKxPtr<IKxObject>>& objects)
{
    std::vector<Kx::Guid> out;
    for (const auto& o : objects)
        out.push_back(Kx::OidOf(o));
    return out;
}

} // namespace

TEST_F(TreeTest, RootMakesTheManagedBusOnceAndEachPluginBusOnce)
{
    access->AddPlugin({Kx::Plugin::kCategoryBus, kTestBusClass, {}, {}, MakeBus});
    StartRoot();
    IKxObject* rootObject = static_cast<IKxObject*>(root.Get());
    EXPECT_EQ(Kx::ClassOf(rootObject), Kx::kClassRoot);
    EXPECT_EQ(NameOf(rootObject), u"KxRoot");
    ASSERT_NE(access->Registered(kRootStorageId), nullptr);

    const auto first = ChildrenOf(rootObject);
    ASSERT_EQ(IdsOf(first), (std::vector<Kx::Guid>{kManagedBusId, kTestBusClass}));
    // A reload finds both again: no second bus, no second plug-in object.
    const auto second = ChildrenOf(rootObject, 1);
    ASSERT_EQ(IdsOf(second), (std::vector<Kx::Guid>{kManagedBusId, kTestBusClass}));
    EXPECT_EQ(first[0].Get(), second[0].Get());
    EXPECT_EQ(access->loads.load(), 1);

    CKxPtr<IKxObject> bus = first[0];
    EXPECT_EQ(NameOf(bus), u"Managed Bus");
    EXPECT_EQ(Kx::TypeOf(bus), kTypeManagedBus);
    uint32_t bits = 0;
    ASSERT_EQ(bus->GetAttributes(&bits), Kx::KX_OK);
    EXPECT_TRUE(bits & kManagedBusAttribute);
    EXPECT_EQ(Kx::SidOf(bus), kRootStorageId);

    // The engine finds a top-level object by its format.
    CKxPtr<IKxObject> found;
    EXPECT_EQ(Kx::FindChildByFormat(rootObject, Kx::Guid(), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Kx::OidOf(found), kManagedBusId);
    EXPECT_EQ(Kx::FindChildByFormat(rootObject, kFormatTirra, found.ResetForOutput()), Kx::EKX_NOT_FOUND);

    // The root database's files are in the data folder, named by the root id.
    const std::string file = folder.path + Kx::FormatObjectIdUtf8(kRootObjectId);
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::exists(file + "_res")) << file;

    bus.Release();
    found.Release();
    StopRoot();
    // Every store the tree registered is gone again.
    EXPECT_EQ(access->RegisteredCount(), 0u);
}

TEST_F(TreeTest, RootUndoesOnlyTheRegistrationItMade)
{
    CKxPtr<CKxObjectStorageStatic> other(new CKxObjectStorageStatic());
    ASSERT_EQ(access->RegisterStorage(kRootStorageId, other), Kx::KX_OK);
    root = CKxPtr<CKxRootObject>(new CKxRootObject(access));
    EXPECT_EQ(root->Initialize(), Kx::EKX_ALREADY_EXIST);
    EXPECT_FALSE(root->IsRegistered());
    EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
    root.Release();
    EXPECT_EQ(access->Registered(kRootStorageId), static_cast<IKxObjectStorage*>(other.Get()));
    EXPECT_EQ(access->UnregisterStorage(kRootStorageId), Kx::KX_OK);
}

// The root's last release tears it down once more; after the engine's own
// Uninitialize that finds nothing of the root's left to undo, and leaves a
// store registered under the root's id since then where it is.
TEST_F(TreeTest, TheLastReleaseOfAnUninitialisedRootUndoesNothingMore)
{
    StartRoot();
    EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(access->RegisteredCount(), 0u);
    CKxPtr<CKxObjectStorageStatic> other(new CKxObjectStorageStatic());
    ASSERT_EQ(access->RegisterStorage(kRootStorageId, other), Kx::KX_OK);
    root.Release();
    EXPECT_EQ(access->Registered(kRootStorageId), static_cast<IKxObjectStorage*>(other.Get()));
    EXPECT_EQ(access->RegisteredCount(), 1u);
    EXPECT_EQ(access->UnregisterStorage(kRootStorageId), Kx::KX_OK);
}

TEST_F(TreeTest, NetworkDeviceFollowsTheProbeAtEachRefresh)
{
    StartRoot();
    CKxPtr<IKxObject> bus = Bus();
    ASSERT_TRUE(bus);
    EXPECT_EQ(IdsOf(ChildrenOf(bus)), (std::vector<Kx::Guid>{kLocalComputerId, kNetworkDeviceId}));

    probe->Set(false);
    auto* managed = static_cast<CKxManagedBus*>(bus.Get());
    const uint32_t before = managed->RefreshCount();
    ASSERT_EQ(managed->SetSignal(kSignalRefresh), Kx::KX_OK);
    ASSERT_TRUE(WaitUntil("the worker's refresh", [&] { return managed->RefreshCount() > before; }));
    EXPECT_EQ(IdsOf(ChildrenOf(bus)), (std::vector<Kx::Guid>{kLocalComputerId}));

    probe->Set(true);
    EXPECT_EQ(IdsOf(ChildrenOf(bus, 1)), (std::vector<Kx::Guid>{kLocalComputerId, kNetworkDeviceId}));
}

TEST_F(TreeTest, BusWorkerStopsDuringItsRetryPause)
{
    StartRoot();
    CKxPtr<IKxObject> bus = Bus();
    ASSERT_TRUE(bus);
    // The retry pauses before its pass; stopping the bus wakes the pause
    // and joins the worker instead of leaving it behind.
    ASSERT_EQ(static_cast<CKxManagedBus*>(bus.Get())->SetSignal(kSignalAutoEjectRetry), Kx::KX_OK);
    bus.Release();
    StopRoot();
    EXPECT_EQ(access->RegisteredCount(), 0u);
}

TEST_F(TreeTest, ServicePluginsSitUnderTheDeviceOfTheirType)
{
    access->AddPlugin({Kx::Plugin::kCategoryService, kComputerServiceClass, kTypeComputer, {}, MakeService});
    access->AddPlugin({Kx::Plugin::kCategoryService, kRootNetworkServiceClass, kTypeNetwork, {}, MakeService});
    StartRoot();
    CKxPtr<IKxObject> bus = Bus();
    EXPECT_EQ(IdsOf(ChildrenOf(Computer())),
              (std::vector<Kx::Guid>{kContactServiceId, kCalendarServiceId, kMessageServiceId, kBookmarkServiceId,
                                     kNoteServiceId, kComputerServiceClass}));
    EXPECT_EQ(NamesOf(ChildrenOf(Computer())),
              (std::vector<std::u16string>{u"MyContacts", u"MyCalendar", u"MyMessages", u"MyBookmarks", u"MyNotes",
                                           u""}));
    CKxPtr<IKxObject> network = ChildById(bus, kNetworkDeviceId);
    ASSERT_TRUE(network);
    EXPECT_EQ(NameOf(network), u"Network Device");
    EXPECT_EQ(IdsOf(ChildrenOf(network)), (std::vector<Kx::Guid>{kRootNetworkServiceClass}));

    // The plug-in service reaches its device through the device access.
    CKxPtr<IKxObject> service = ChildById(network, kRootNetworkServiceClass);
    CKxPtr<IKxDeviceAccess> device;
    ASSERT_EQ(service->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())),
              Kx::KX_OK);
    EXPECT_FALSE(device->IsLocked());
}

TEST_F(TreeTest, LocalComputerAnswersItsDeviceAccess)
{
    StartRoot();
    CKxPtr<IKxObject> computer = Computer();
    ASSERT_TRUE(computer);
    EXPECT_EQ(NameOf(computer), u"Local computer");
    EXPECT_EQ(Kx::ClassOf(computer), Kx::kClassDevice);
    CKxPtr<IKxDeviceAccess> device;
    ASSERT_EQ(computer->QueryInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())),
              Kx::KX_OK);

    CKxPtr<IKxObject> service;
    ASSERT_EQ(device->GetService(kTypeContactService, Kx::Guid(), service.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(NameOf(service), u"MyContacts");
    EXPECT_EQ(device->GetService(kTypeNoteService, kFormatLocal, service.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(NameOf(service), u"MyNotes");
    EXPECT_EQ(device->GetService(kTypeNoteService, kFormatNetwork, service.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(device->GetServiceInterface(Kx::Guid(), Kx::Guid(), nullptr), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(device->GetServiceObject(nullptr), Kx::EKX_NOT_SUPPORTED);
    EXPECT_FALSE(device->IsLocked());

    // The profiles are asked of the engine under the computer's product code.
    CKxPtr<IKxDeviceXCodingProfiles> profiles;
    EXPECT_EQ(device->GetXCodingProfiles(profiles.ResetForOutput()), Kx::EKX_NOT_IMPLEMENTED);
    EXPECT_EQ(access->productCodes, (std::vector<std::u16string>{u"TD-0000"}));

    // The network device has no services of its own to find.
    CKxPtr<IKxDeviceAccess> network;
    ASSERT_EQ(ChildById(Bus(), kNetworkDeviceId)
                  ->QueryInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(network.ResetForOutput())),
              Kx::KX_OK);
    EXPECT_EQ(network->GetService(kTypeContactService, Kx::Guid(), service.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(network->GetXCodingProfiles(profiles.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
}

TEST_F(TreeTest, RootPartComesUpAndGoesDownTwice)
{
    CKxRootPart part(access);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(part.Initialize(), Kx::KX_OK);
        ASSERT_EQ(part.Initialize(), Kx::KX_OK); // the second finds it up
        EXPECT_EQ(access->RegisteredCount(), 1u);
        EXPECT_EQ(part.EnumerateChildrenOnce(), Kx::KX_OK);
        CKxPtr<IKxObject> rootObject;
        ASSERT_EQ(part.GetRootObject(rootObject.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(Kx::OidOf(rootObject), kRootObjectId);
        EXPECT_TRUE(ChildById(rootObject, kManagedBusId));
        rootObject.Release();
        EXPECT_EQ(part.Uninitialize(), Kx::KX_OK);
        EXPECT_EQ(part.Uninitialize(), Kx::KX_OK); // nothing left to undo
        EXPECT_EQ(access->RegisteredCount(), 0u);
        EXPECT_EQ(part.GetRootObject(rootObject.ResetForOutput()), Kx::EKX_NOT_FOUND);
    }
}

// A root whose database cannot be opened fails and leaves nothing behind:
// no store registered, no database in reach of the tree; a later start on a
// usable folder works. (A root file that is no database at all is replaced
// by a fresh one when the database opens, so it is no failure here.)
TEST_F(TreeTest, RootThatCannotOpenItsDatabaseLeavesNothingRegistered)
{
    const std::string rootFile = Kx::FormatObjectIdUtf8(kRootObjectId);
    const struct {
        const char* what;
        std::function<std::u16string(const std::string&)> prepare; // the folder to use
    } cases[] = {
        {"missing folder below a file",
         [](const std::string& dir) {
             std::ofstream(dir + "plain-file") << "x";
             const std::string f = dir + "plain-file/sub/";
             return std::u16string(f.begin(), f.end());
         }},
        {"a folder where the root database should be",
         [&](const std::string& dir) {
             std::filesystem::create_directory(dir + rootFile);
             return std::u16string(dir.begin(), dir.end());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CKxPtr<TreeEngineAccess> bad(new TreeEngineAccess(c.prepare(dir.String() + "/")));
        CKxRootPart part(bad);
        EXPECT_TRUE(Kx::Failed(part.Initialize()));
        EXPECT_EQ(bad->RegisteredCount(), 0u);
        CKxPtr<IKxObject> rootObject;
        if (Kx::Succeeded(part.GetRootObject(rootObject.ResetForOutput())) && rootObject) {
            CKxPtr<IKxDatabase> database;
            EXPECT_TRUE(Kx::Failed(rootObject->GetInterface(IID_IKxDatabase,
                                                            reinterpret_cast<void**>(database.ResetForOutput())))
                        || !database);
            rootObject.Release();
        }
        EXPECT_EQ(part.Uninitialize(), Kx::KX_OK);
        EXPECT_EQ(part.Uninitialize(), Kx::KX_OK);
        EXPECT_EQ(bad->RegisteredCount(), 0u);
    }
    // No database made at all: the same.
    access->SetFailCreate(true);
    CKxRootPart part(access);
    EXPECT_TRUE(Kx::Failed(part.Initialize()));
    EXPECT_EQ(access->RegisteredCount(), 0u);
    EXPECT_EQ(part.Uninitialize(), Kx::KX_OK);
    access->SetFailCreate(false);
    ASSERT_EQ(part.Initialize(), Kx::KX_OK);
    EXPECT_EQ(access->RegisteredCount(), 1u);
    EXPECT_EQ(part.Uninitialize(), Kx::KX_OK);
}

// Two sessions enumerating a fresh root at once share one managed bus.
TEST_F(TreeTest, ConcurrentEnumerationsOfTheRootMakeOneBus)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        StartRoot();
        IKxObject* rootObject = static_cast<IKxObject*>(root.Get());
        std::vector<CKxPtr<IKxObject>> seen[2];
        std::thread a([&] { seen[0] = ChildrenOf(rootObject, 1); });
        std::thread b([&] { seen[1] = ChildrenOf(rootObject, 1); });
        a.join();
        b.join();
        const auto after = ChildrenOf(rootObject);
        ASSERT_EQ(IdsOf(after), (std::vector<Kx::Guid>{kManagedBusId}));
        for (const auto& list : seen) {
            ASSERT_EQ(IdsOf(list), (std::vector<Kx::Guid>{kManagedBusId}));
            EXPECT_EQ(list[0].Get(), after[0].Get());
        }
        for (auto& list : seen)
            list.clear();
        StopRoot();
    }
}

// The root goes down while the bus's worker refreshes: the worker is
// stopped and joined, nothing is left running on freed objects.
TEST_F(TreeTest, RootStopsWhileTheBusRefreshes)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        StartRoot();
        CKxPtr<IKxObject> bus = Bus();
        ASSERT_TRUE(bus);
        auto* managed = static_cast<CKxManagedBus*>(bus.Get());
        for (int i = 0; i < 5; ++i) {
            probe->Set(i % 2 == 0);
            Kx::IgnoreResult(managed->SetSignal(kSignalRefresh)); // a busy worker takes it later
        }
        if (round % 2)
            bus.Release(); // the store's reference is the last
        StopRoot();
        EXPECT_EQ(access->RegisteredCount(), 0u);
        bus.Release();
        probe->Set(true);
    }
}

// The tree's objects (buses, devices, services) all reach the root's one
// database, from every session's thread and from the bus's worker at once:
// a session's refresh reads an object's record and writes it back while
// another session does the same and the worker records what it found. Each
// record stays whole and every call answers for itself.
TEST_F(TreeTest, TreeObjectsOnManyThreadsShareTheRootDatabaseSafely)
{
    StartRoot();
    CKxPtr<IKxObject> bus = Bus();
    ASSERT_TRUE(bus);
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(bus->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    ASSERT_TRUE(db);
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread worker([&] {
        auto* managed = static_cast<CKxManagedBus*>(bus.Get());
        for (int i = 0; !stop.load(); ++i) {
            probe->Set(i % 2 == 0);
            Kx::IgnoreResult(managed->SetSignal(kSignalRefresh)); // a busy worker takes it later
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> sessions;
    for (int t = 0; t < kThreads; ++t) {
        sessions.emplace_back([&, t] {
            const Kx::Guid id = Kx::NewGuid();
            for (int i = 0; i < kRounds && failures.load() == 0; ++i) {
                const std::string name = "device " + std::to_string(t) + " seen " + std::to_string(i);
                CKxPtr<IKxObject> mine(new CKxGenObject());
                const std::u16string name16(name.begin(), name.end());
                if (mine->SetOid(id) != Kx::KX_OK || mine->SetPid(kManagedBusId) != Kx::KX_OK ||
                    mine->SetClass(Kx::kClassItem) != Kx::KX_OK || mine->SetName(name16.c_str()) != Kx::KX_OK ||
                    db->WriteObject(mine, Kx::Db::kWriteReplaceAll) != Kx::KX_OK) {
                    ++failures;
                    ADD_FAILURE() << "thread " << t << " write " << i;
                    return;
                }
                CKxPtr<IKxObject> back(new CKxGenObject());
                const Kx::Result read = db->ReadObject(id, back, nullptr);
                if (read != Kx::KX_OK || NameOf(back) != name16) {
                    ++failures;
                    ADD_FAILURE() << "thread " << t << " read " << i << ": " << std::hex << read;
                    return;
                }
            }
        });
    }
    for (auto& s : sessions)
        s.join();
    stop = true;
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    bus.Release();
    db.Release();
    StopRoot();
}
