// Loading objects of registered classes: one load per library, kept loaded,
// however many classes and threads ask; and the ways a load fails.
#include "PluginManagerFixture.h"

#include <atomic>
#include <thread>

using namespace Kx;
using namespace KxTestPlugins;
namespace fs = std::filesystem;

namespace {

// Loads objects by class id through a plug-in manager that has registered the test plug-ins of a
// scratch folder. Two things show which library served a call: the module mark read from an
// object, and the manager's list of loaded modules. Load checks the result code and returns the
// object in an owning pointer, so a call whose result is dropped releases its object at once while
// the library is expected to stay listed. Uninitialize empties that list, and loading works again
// only after another Initialize.
CKxPtr<IKxObject> Load(CKxPluginManager& manager, const Guid& classId, Result expect = Kx::KX_OK)
{
    CKxPtr<IKxObject> object;
    EXPECT_EQ(manager.LoadObject(classId, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())), expect);
    return object;
}

} // namespace

TEST_F(PluginManagerTest, TwoClassesOfOneLibraryShareOneLoad)
{
    const fs::path two = m_install.AddPlugin("KxTestTwoClasses.so");
    m_install.AddPlugin("KxTestOneClass.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    EXPECT_TRUE(m_manager.LoadedModules().empty()); // the scan keeps nothing loaded

    // Each class is asked for by its own id; the manager finds the library through the path stored
    // for that class.
    CKxPtr<IKxObject> bus = Load(m_manager, kBusClass);
    CKxPtr<IKxObject> parser = Load(m_manager, kParserClass);
    ASSERT_TRUE(bus && parser);
    Guid id;
    ASSERT_EQ(parser->GetOid(&id), Kx::KX_OK);
    EXPECT_EQ(id, kParserClass);
    // Equal marks tie both objects to one loaded module, although they are of different classes.
    EXPECT_EQ(MarkOf(bus), MarkOf(parser));
    EXPECT_EQ(m_manager.LoadedModules(), std::vector<std::u16string>{U16(two)});

    // The library stays loaded after its objects are gone.
    const uint64_t mark = MarkOf(bus);
    // Both objects must go before the next load, or a live object could be what keeps the library
    // in memory.
    bus.Release();
    parser.Release();
    EXPECT_EQ(MarkOf(Load(m_manager, kBusClass)), mark);
    EXPECT_EQ(m_manager.LoadedModules().size(), 1u);
    // The returned object dies at the end of this statement, yet the module count still goes from
    // 1 to 2: the list follows libraries, not live objects.
    Load(m_manager, kStorageClass);
    EXPECT_EQ(m_manager.LoadedModules().size(), 2u);

    // The library's own answer goes to the caller unchanged.
    CKxPtr<IKxUnknown> unknown;
    EXPECT_EQ(m_manager.LoadObject(kBusClass, IID_IKxUnknown, reinterpret_cast<void**>(unknown.ResetForOutput())),
              Kx::KX_OK);
    void* none = nullptr;
    EXPECT_EQ(m_manager.LoadObject(kBusClass, IID_IKxDatabase, &none), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

TEST_F(PluginManagerTest, EightThreadsLoadingAtOnceLoadTheLibraryOnce)
{
    const fs::path two = m_install.AddPlugin("KxTestTwoClasses.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    constexpr int kThreads = 8;
    // A start gate: each thread counts down and spins until the count is 0, so no thread calls
    // LoadObject before all eight are running.
    std::atomic<int> waiting{kThreads};
    // Each thread writes only the slot of its own index, so the vectors need no lock. They are
    // sized up front and never grow while threads run.
    std::vector<uint64_t> marks(kThreads);
    // Prefilled with a failure, so a slot that no thread wrote cannot pass for a success.
    std::vector<Result> results(kThreads, Kx::EKX_FAILED);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            CKxPtr<IKxObject> object;
            // Odd indexes ask for the bus class and even ones for the parser, so four threads on
            // each class compete for the same library.
            results[i] = m_manager.LoadObject(i % 2 ? kBusClass : kParserClass, IID_IKxObject,
                                              reinterpret_cast<void**>(object.ResetForOutput()));
            if (object)
                marks[i] = MarkOf(object);
        });
    }
    // All threads are joined before the slots are read; the join also makes their writes visible
    // here.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], Kx::KX_OK) << "thread " << i;
        EXPECT_EQ(marks[i], marks[0]) << "thread " << i;
    }
    EXPECT_EQ(m_manager.LoadedModules(), std::vector<std::u16string>{U16(two)});
}

TEST_F(PluginManagerTest, LoadsThatCannotBeServedLoadNothing)
{
    m_install.AddPlugin("KxTestNoLoadObject.so");
    m_install.AddPlugin("KxTestTwoClasses.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);

    Load(m_manager, Guid::FromString("{99999999-0000-0000-0000-000000000001}"), Kx::EKX_NOT_FOUND); // not registered
    Load(m_manager, kStorageClass, Kx::EKX_FAILED); // the library has no KxLoadObject
    EXPECT_TRUE(m_manager.LoadedModules().empty());
    void** nowhere = nullptr;
    EXPECT_EQ(m_manager.LoadObject(kBusClass, IID_IKxObject, nowhere), Kx::EKX_INVALID_POINTER);

    // A stored record naming a library outside the plug-in folder is never
    // loaded, and neither is one that became writable by others since.
    const fs::path outside = m_install.Home().Root() / "KxTestTwoClasses.so";
    fs::copy_file(m_install.Built("KxTestTwoClasses.so"), outside);
    // The record is changed between two managers, so the second one starts from what the database
    // file holds.
    ASSERT_EQ(m_manager.Uninitialize(), Kx::KX_OK);
    EditRecord(kBusClass, [&](IKxObject* record) { ASSERT_EQ(record->SetName(U16(outside).c_str()), Kx::KX_OK); });
    // Two reasons for refusal, one per class: the bus record now names a file outside the folder,
    // while the parser record still names the file inside it, which others may now write. The
    // outside copy is a complete library, so its place is what counts, not its content.
    fs::permissions(m_install.PluginFolder() / "KxTestTwoClasses.so", fs::perms::others_write, fs::perm_options::add);
    CKxPluginManager again;
    ASSERT_EQ(again.Initialize(), Kx::KX_OK);
    Load(again, kBusClass, Kx::EKX_INVALID_PARAMETER);
    Load(again, kParserClass, Kx::EKX_INVALID_PARAMETER);
    EXPECT_TRUE(again.LoadedModules().empty());
}

TEST_F(PluginManagerTest, UninitializeUnloadsAndALaterLoadLoadsAgain)
{
    m_install.AddPlugin("KxTestTwoClasses.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    Load(m_manager, kBusClass);
    ASSERT_EQ(m_manager.Uninitialize(), Kx::KX_OK);
    EXPECT_TRUE(m_manager.LoadedModules().empty());
    Load(m_manager, kBusClass, Kx::EKX_INVALID_HANDLE); // the registry is closed
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    Load(m_manager, kBusClass);
    EXPECT_EQ(m_manager.LoadedModules().size(), 1u);
}
