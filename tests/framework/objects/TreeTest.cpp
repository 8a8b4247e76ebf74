// A bus, device and service tree built on the framework's bases, driven
// through its enumeration interface against the fake engine.

#include "TestTree.h"

#include "KxGuidList.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace KxTest;

namespace {

// Builds a bus, a device and a service over 30 ids, and reads the tree through the enumerator
// interface that every level shares. Each level gets its children from a TestSource, whose `make`
// lambda builds the next object down; the tests change `serviceSource` and watch its load count to
// see when the service goes back to it. Service() walks from the bus to the service, and ListAll()
// runs one whole enumeration. The fake engine shows which stores are registered, and TearDown()
// expects none to be left.
class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = new FakeEngineAccess();
        device = new FakeDeviceAccess();
        serviceSource.ids = Ids(0, 30);
        deviceSource.ids = {serviceId};
        // The lambdas run when a level's children are made, not here. They capture the fixture and
        // pass on the addresses of its sources, so both must outlive the tree.
        deviceSource.make = [this](const Kx::Guid&) {
            return CKxPtr<IKxObject>(new TestService(&serviceSource));
        };
        busSource.ids = {deviceId};
        busSource.make = [this](const Kx::Guid&) {
            // The id passed to the lambda is ignored and the device leaves here without one. The
            // tests still find it registered under `deviceId`, so its id is set after `make`
            // returns.
            CKxPtr<IKxObject> d(new TestDevice(&deviceSource));
            // The device hands its lock to the objects below it.
            EXPECT_EQ(d->SetInterface(IID_IKxDeviceAccess, device.Get()), Kx::KX_OK);
            return d;
        };
        bus = new TestBus(&busSource);
        // The id and the engine access have to be in place before Initialize(), which registers
        // the bus's store with that engine under that id. Without the engine access it answers
        // EKX_NOT_FOUND, as the test of the lone device shows.
        EXPECT_EQ(bus->SetOid(busId), Kx::KX_OK);
        EXPECT_EQ(bus->SetInterface(IID_IKxEngineAccess, engine.Get()), Kx::KX_OK);
        ASSERT_EQ(bus->Initialize(), Kx::KX_OK);
    }
    void TearDown() override
    {
        // A test may have shut down and released the bus itself, and then there is nothing left to
        // uninitialize.
        if (bus) {
            EXPECT_EQ(bus->Uninitialize(), Kx::KX_OK);
        }
        bus.Release();
        // Counted after the bus is gone, so this also covers the stores of the device and the
        // service: a level that forgot to unregister fails here, whatever the test was about.
        EXPECT_EQ(engine->RegisteredCount(), 0u);
    }

    // The range is half-open: Ids(25, 30) gives the five ids 25 to 29, and equal bounds give an
    // empty list.
    static std::vector<Kx::Guid> Ids(uint64_t from, uint64_t to)
    {
        std::vector<Kx::Guid> out;
        for (uint64_t i = from; i < to; ++i)
            out.push_back(TestId(i));
        return out;
    }

    // The one child of an enumerable object, loaded through an enumeration.
    static CKxPtr<IKxObject> OnlyChild(IKxObjectEnumerator* parent)
    {
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(parent->EnumObjectsBegin(0, nullptr, nullptr, &ctx), Kx::KX_OK);
        CKxPtr<IKxObject> child;
        // One Next is enough for a parent with a single child. Further children would go
        // unnoticed, so this is not a check that there is only one.
        EXPECT_EQ(parent->EnumObjectsNext(ctx, child.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(parent->EnumObjectsEnd(ctx), Kx::KX_OK);
        return child;
    }

    // Enumerates the bus and then the device, but not the service. The service's own children are
    // therefore still unloaded when this returns, and the first Begin on the result is the one
    // that makes load 1.
    CKxPtr<IKxObjectEnumerator> Service()
    {
        CKxPtr<IKxObject> d = OnlyChild(bus.Get());
        CKxPtr<IKxObjectEnumerator> de;
        EXPECT_EQ(de.QueryFrom(d.Get()), Kx::KX_OK);
        CKxPtr<IKxObject> s = OnlyChild(de);
        CKxPtr<IKxObjectEnumerator> se;
        EXPECT_EQ(se.QueryFrom(s.Get()), Kx::KX_OK);
        return se;
    }

    // Begins, takes children until Next answers anything but KX_OK, and ends. A failure in the
    // middle stops the loop just as the end of the list does, so callers compare the ids or their
    // number to notice a short list.
    std::vector<Kx::Guid> ListAll(IKxObjectEnumerator* e, uint32_t options = 0, IKxObjectEnumeratorNtf* rx = nullptr)
    {
        CKxEnumContext* ctx = nullptr;
        std::vector<Kx::Guid> out;
        EXPECT_EQ(e->EnumObjectsBegin(options, rx, nullptr, &ctx), Kx::KX_OK);
        CKxPtr<IKxObject> child;
        while (e->EnumObjectsNext(ctx, child.ResetForOutput()) == Kx::KX_OK) {
            Kx::Guid id;
            EXPECT_EQ(child->GetOid(&id), Kx::KX_OK);
            out.push_back(id);
        }
        EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
        return out;
    }

    // The second argument has to keep these three apart from the items: Ids(0, 30) also contains
    // TestId(1), TestId(2) and TestId(3).
    const Kx::Guid busId = TestId(1, 0xB0);
    const Kx::Guid deviceId = TestId(2, 0xD0);
    const Kx::Guid serviceId = TestId(3, 0x50);
    // Declared before `bus` because members are destroyed in reverse order: the tree holds plain
    // pointers to these sources and must go first.
    TestSource busSource, deviceSource, serviceSource;
    CKxPtr<FakeEngineAccess> engine;
    CKxPtr<FakeDeviceAccess> device;
    CKxPtr<TestBus> bus;
};

// Tells a load from an answer out of the store by the source's counter: the first listing raises
// it from 0 to 1, the second returns the same 30 ids and leaves it at 1.
TEST_F(Tree, FirstBeginLoadsChildrenOnceAndLaterBeginsServeFromTheStore)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    EXPECT_EQ(busSource.loads, 1);
    EXPECT_EQ(deviceSource.loads, 1);

    EXPECT_EQ(ListAll(service), Ids(0, 30));
    EXPECT_EQ(serviceSource.loads, 1);
    EXPECT_EQ(ListAll(service), Ids(0, 30));
    EXPECT_EQ(serviceSource.loads, 1) << "a second Begin without refresh must not load again";

    // Every level registered its own store, and the children carry the
    // parent's id as storage id and parent id.
    EXPECT_NE(engine->Registered(busId), nullptr);
    EXPECT_NE(engine->Registered(deviceId), nullptr);
    EXPECT_NE(engine->Registered(serviceId), nullptr);
    CKxPtr<IKxObject> item;
    // The engine is asked with the storage's id first and the object's second. Id 7 is one of the
    // 30 items, so the lookup has to go through the store the service registered.
    ASSERT_EQ(engine->FindObject(serviceId, TestId(7), item.ResetForOutput()), Kx::KX_OK);
    Kx::Guid sid, pid;
    uint32_t cls = 0;
    ASSERT_EQ(item->GetSid(&sid), Kx::KX_OK);
    ASSERT_EQ(item->GetPid(&pid), Kx::KX_OK);
    ASSERT_EQ(item->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(sid, serviceId);
    EXPECT_EQ(pid, serviceId);
    EXPECT_EQ(cls, static_cast<uint32_t>(Kx::kClassItem));
    CKxPtr<IKxObject> parent;
    ASSERT_EQ(item->GetParentObject(parent.ResetForOutput()), Kx::KX_OK);
    Kx::Guid parentId;
    ASSERT_EQ(parent->GetOid(&parentId), Kx::KX_OK);
    EXPECT_EQ(parentId, serviceId);
}

TEST_F(Tree, RefreshDropsChildrenNotSeenAgainAndReportsThemDeleted)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    ASSERT_EQ(ListAll(service).size(), 30u);
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    CKxPtr<IKxObjectStorage> store;
    // With no output pointer this only asks whether the device's store holds the service.
    ASSERT_EQ(engine->FindObject(deviceId, serviceId, nullptr), Kx::KX_OK);
    store = engine->Registered(serviceId);
    // Added after the first listing, so the 30 original adds are not recorded and the sink sees
    // nothing but the refresh.
    ASSERT_EQ(store->AddNotify(Kx::Guid(), sink.Get()), Kx::KX_OK);

    {
        std::lock_guard<std::mutex> g(serviceSource.lock);
        // The source goes from 0..29 to 0..24 plus 100. The refresh should thus report 25 to 29 as
        // deleted and 100 as added, and say nothing of the 25 ids that stay.
        serviceSource.ids = Ids(0, 25);
        serviceSource.ids.push_back(TestId(100));
    }
    EXPECT_EQ(ListAll(service, Kx::kEnumOptRefresh), [&] {
        auto v = Ids(0, 25);
        v.push_back(TestId(100));
        return v;
    }());
    EXPECT_EQ(serviceSource.loads, 2);
    EXPECT_EQ(sink->deleted, Ids(25, 30));
    EXPECT_EQ(sink->added, std::vector<Kx::Guid>{TestId(100)});
    CKxPtr<IKxObject> gone;
    EXPECT_EQ(store->GetObject(TestId(27), gone.ResetForOutput(), nullptr), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(store->RemoveNotify(Kx::Guid(), sink.Get()), Kx::KX_OK);
}

TEST_F(Tree, WalkProgressReachesTheReceiverHalvedAtTheGivenCounts)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    CKxPtr<RecordingReceiver> rx(new RecordingReceiver());
    ListAll(service, 0, rx.Get());
    // [0] the start of Begin, [1] the first pass taking the load lock, then
    // one call per child the walk checks.
    ASSERT_GE(rx->progress.size(), 33u);
    EXPECT_EQ(rx->progress[0], 0u);
    EXPECT_EQ(rx->progress[1], 0u);
    // Entry 1 + n belongs to the nth child checked, since entries 0 and 1 come before the walk.
    // Ten checks give 10, halved to 5; the 30th child is entry 31.
    EXPECT_EQ(rx->progress[1 + 10], 5u) << "10 checks reach 10, reported halved";
    EXPECT_EQ(rx->progress[1 + 30], 10u) << "30 checks reach 20, reported halved";
    // Then the report runs from 50 (plus one step of 50/30) to 99, and
    // Begin ends with 100.
    EXPECT_EQ(rx->progress[32], 51u);
    // Read from the back because the test does not fix how many report calls lie between 51 and
    // 99.
    EXPECT_EQ(rx->progress[rx->progress.size() - 2], 99u);
    EXPECT_EQ(rx->progress.back(), 100u);
}

TEST_F(Tree, ReceiverAnsweringCancelledStopsTheEnumeration)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    struct Case {
        // Call 0 comes before the load, so cancelling there must leave the source untouched. Call
        // 12 falls inside the walk over the 30 children, when the load has already run once.
        int cancelAt;
        int expectedLoads;
    } cases[] = {{0, 0}, {12, 1}};
    for (const Case& c : cases) {
        CKxPtr<RecordingReceiver> rx(new RecordingReceiver());
        rx->cancelAtCall = c.cancelAt;
        // Both cases share one source and its counter keeps growing, so each case compares against
        // its own starting value.
        const int before = serviceSource.loads;
        CKxEnumContext* ctx = nullptr;
        // A cancelled Begin hands out no context, so there is no enumeration to end.
        EXPECT_EQ(service->EnumObjectsBegin(0, rx.Get(), nullptr, &ctx), Kx::EKX_CANCELLED) << c.cancelAt;
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(serviceSource.loads - before, c.expectedLoads);
    }
    // Nothing of the cancelled walk reached the store.
    CKxPtr<IKxObjectStorage> store(engine->Registered(serviceId));
    // The second case did load children, so an empty store shows that a walk keeps them apart
    // until it has gone through.
    EXPECT_EQ(store->GetChildCount(serviceId), 0u);
}

TEST_F(Tree, LockedDeviceRefusesCommandsAndEnumerationsBelowIt)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    ASSERT_EQ(ListAll(service).size(), 30u);
    CKxPtr<IKxObject> serviceObject, item;
    ASSERT_EQ(serviceObject.QueryFrom(service.Get()), Kx::KX_OK);
    // The service and the item are fetched before the lock is taken, since no enumeration can be
    // started while another thread holds it.
    ASSERT_EQ(service->GetObject(TestId(3), item.ResetForOutput()), Kx::KX_OK);

    // 0 means not locked yet, 1 that the other thread holds the lock, and 2 that it may let go. A
    // second thread is needed because the holder of the lock is itself let through, as the end of
    // the test shows.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        ASSERT_EQ(device->Lock(), Kx::KX_OK);
        phase = 1;
        while (phase != 2)
            std::this_thread::yield();
        ASSERT_EQ(device->Unlock(), Kx::KX_OK);
    });
    while (phase != 1)
        std::this_thread::yield();

    CKxEnumContext* ctx = nullptr;
    // Refused although all 30 children are already in the store: the lock is asked even when
    // nothing has to be loaded.
    EXPECT_EQ(service->EnumObjectsBegin(0, nullptr, nullptr, &ctx), Kx::EKX_DEVICE_LOCKED);
    EXPECT_EQ(serviceObject->ExecuteCommand(Kx::PropKey{}, nullptr), Kx::EKX_DEVICE_LOCKED);
    EXPECT_EQ(item->ExecuteCommand(Kx::PropKey{}, nullptr), Kx::EKX_DEVICE_LOCKED);
    // A lock-exempt object still reaches its handler (an item handles none).
    static_cast<TestItem*>(item.Get())->SetLockExempt(true);
    // The answer changes from EKX_DEVICE_LOCKED to EKX_NOT_SUPPORTED, so the lock is checked
    // before the handler is asked.
    EXPECT_EQ(item->ExecuteCommand(Kx::PropKey{}, nullptr), Kx::EKX_NOT_SUPPORTED);

    phase = 2;
    // Joined before this thread takes the lock, so the other thread's Unlock() has already
    // happened.
    holder.join();
    // The thread that holds the lock itself is not refused.
    ASSERT_EQ(device->Lock(), Kx::KX_OK);
    EXPECT_EQ(serviceObject->ExecuteCommand(Kx::PropKey{}, nullptr), Kx::KX_OK);
    EXPECT_EQ(ListAll(service).size(), 30u);
    ASSERT_EQ(device->Unlock(), Kx::KX_OK);
}

TEST_F(Tree, SecondObjectWithTheSameIdIsRefusedAndItsTeardownKeepsTheFirstRegistration)
{
    IKxObjectStorage* first = engine->Registered(busId);
    ASSERT_NE(first, nullptr);
    // Declared before `other`, which keeps its address, so it is destroyed after it.
    TestSource otherSource;
    CKxPtr<TestBus> other(new TestBus(&otherSource));
    ASSERT_EQ(other->SetOid(busId), Kx::KX_OK);
    ASSERT_EQ(other->SetInterface(IID_IKxEngineAccess, engine.Get()), Kx::KX_OK);
    // The failed registration does not stop the rest of the setup: the class is set all the same,
    // and the object still has to be uninitialized.
    EXPECT_EQ(other->Initialize(), Kx::EKX_ALREADY_EXIST);
    uint32_t cls = 0;
    ASSERT_EQ(other->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(cls, static_cast<uint32_t>(Kx::kClassBus));
    EXPECT_FALSE(other->IsRegistered());
    ASSERT_EQ(other->Uninitialize(), Kx::KX_OK);
    other.Release();
    // Compares the pointer and not just its presence, so a store that was removed and replaced by
    // another would fail too.
    EXPECT_EQ(engine->Registered(busId), first) << "the refused object must not unregister the first";
    EXPECT_EQ(Service().IsValid(), true);
}

TEST_F(Tree, ObjectWithoutEngineAccessIsNotRegisteredButGetsItsClass)
{
    TestSource source;
    CKxPtr<TestDevice> lone(new TestDevice(&source));
    ASSERT_EQ(lone->SetOid(TestId(9, 0xD1)), Kx::KX_OK);
    // No engine access was handed over, so there is nowhere to register. The class is set
    // nevertheless, but no storage can be asked for afterwards.
    EXPECT_EQ(lone->Initialize(), Kx::EKX_NOT_FOUND);
    uint32_t cls = 0;
    ASSERT_EQ(lone->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(cls, static_cast<uint32_t>(Kx::kClassDevice));
    CKxPtr<IKxObjectStorage> store;
    EXPECT_EQ(lone->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())),
              Kx::EKX_NOT_FOUND);
    ASSERT_EQ(lone->Uninitialize(), Kx::KX_OK);
}

TEST_F(Tree, AsyncUpdateRefreshesInTheBackground)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    ASSERT_EQ(ListAll(service).size(), 30u);
    {
        // The source's lock is held because the list is read by loads, and the next one runs on a
        // worker thread.
        std::lock_guard<std::mutex> g(serviceSource.lock);
        serviceSource.ids = Ids(0, 40);
    }
    CKxPtr<IKxObjectStorage> store(engine->Registered(serviceId));
    ASSERT_EQ(store->StartAsyncUpdate(nullptr), Kx::KX_OK);
    // Waits for both signs: the load count can rise before the loaded children are in the store,
    // and only the count of 40 shows that they have arrived.
    while (serviceSource.loads < 2 || store->GetChildCount(serviceId) != 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A listing without the refresh option, so the ten new ids must come from what the worker
    // stored.
    EXPECT_EQ(ListAll(service), Ids(0, 40));
}

// A Begin that comes while another thread makes the first load waits for it
// and lists what it loaded; when that load fails, the waiting Begin makes
// the load itself. Neither answers an empty list.
TEST_F(Tree, ABeginDuringAnotherThreadsFirstLoadListsItsChildren)
{
    for (const bool firstLoadFails : {false, true}) {
        SCOPED_TRACE(firstLoadFails ? "first load fails" : "first load succeeds");
        // A first load can happen only once per service, so each pass rebuilds the tree. The test
        // framework has already called SetUp() once, hence TearDown() comes first.
        TearDown();
        SetUp();
        CKxPtr<IKxObjectEnumerator> service = Service();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> started{false};
        std::atomic<int> calls{0};
        // Captures this pass's locals by reference, so the service must not load between the end
        // of one pass and this assignment in the next. Service() keeps to that, as it loads only
        // the bus and the device.
        serviceSource.onLoad = [&](IKxStorageSession*) -> Kx::Result {
            // Only the first load is held back. In the failing pass the waiting Begin makes load
            // number two, which must succeed at once for its list to have 30 ids.
            if (calls++ != 0)
                return Kx::KX_OK;
            started = true;
            released.wait();
            return firstLoadFails ? Kx::EKX_FAILED : Kx::KX_OK;
        };
        std::thread first([&] {
            CKxEnumContext* ctx = nullptr;
            const Kx::Result r = service->EnumObjectsBegin(0, nullptr, nullptr, &ctx);
            EXPECT_EQ(r, firstLoadFails ? Kx::EKX_FAILED : Kx::KX_OK);
            if (Kx::Succeeded(r)) {
                EXPECT_EQ(service->EnumObjectsEnd(ctx), Kx::KX_OK);
            }
        });
        // The second thread may start only when the first is inside its load; otherwise either of
        // them could be the one that makes it.
        ASSERT_TRUE(WaitUntil("the first load starts", [&] { return started.load(); }));
        std::vector<Kx::Guid> second;
        std::thread other([&] { second = ListAll(service); });
        // Give the second Begin time to reach the load; it must wait there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Has to come before the joins: the first thread waits for this value and the second waits
        // for the first.
        release.set_value();
        first.join();
        other.join();
        EXPECT_EQ(second, Ids(0, 30));
    }
}

TEST_F(Tree, ClosingTheStoreStopsABusyWorkerCooperatively)
{
    CKxPtr<IKxObjectEnumerator> service = Service();
    // The first listing must be done before `onLoad` is set, because a load with that handler ends
    // only by cancellation.
    ASSERT_EQ(ListAll(service).size(), 30u);
    std::atomic<bool> started{false};
    std::atomic<int> answer{0};
    // A population that never ends by itself: it keeps queuing until the
    // session it fills is cancelled.
    serviceSource.onLoad = [&](IKxStorageSession* session) {
        started = true;
        CKxPtr<TestItem> item(new TestItem());
        EXPECT_EQ(item->SetOid(TestId(999)), Kx::KX_OK);
        Kx::Result r;
        while ((r = session->AddObject(item, 0)) == Kx::KX_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Written on the worker thread and read by the test after Uninitialize() has joined that
        // worker.
        answer = r;
        return r;
    };
    // Holds its own reference, so the store can still be questioned after the service has closed
    // and unregistered it.
    CKxPtr<CKxObjectStorageStatic> store(static_cast<CKxObjectStorageStatic*>(engine->Registered(serviceId)));
    ASSERT_EQ(store->StartAsyncUpdate(nullptr), Kx::KX_OK);
    // Without this wait the store could be closed before the worker is inside its load, and the
    // test would pass without cancelling anything.
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    CKxPtr<IKxObject> serviceObject;
    ASSERT_EQ(serviceObject.QueryFrom(service.Get()), Kx::KX_OK);
    ASSERT_EQ(serviceObject->Uninitialize(), Kx::KX_OK); // closes the store: joins its worker
    EXPECT_EQ(answer, Kx::EKX_CANCELLED);
    EXPECT_EQ(store->WorkerCountForTest(), 0u);
    EXPECT_TRUE(store->IsStopping());
    EXPECT_EQ(store->StartAsyncUpdate(nullptr), Kx::EKX_CANCELLED);
    EXPECT_EQ(engine->Registered(serviceId), nullptr);
}

TEST_F(Tree, ServiceFindsAGrandchildThroughTheChildThatHoldsIt)
{
    // A service whose children are services with items of their own.
    TestSource inner;
    inner.ids = {TestId(500), TestId(501)};
    // Replaces the 30 items before the service first loads, so its only child is another service,
    // which reads its own children from `inner`.
    serviceSource.ids = {TestId(40, 0x51)};
    serviceSource.make = [&](const Kx::Guid&) { return CKxPtr<IKxObject>(new TestService(&inner)); };
    CKxPtr<IKxObjectEnumerator> service = Service();
    CKxPtr<IKxObject> child = OnlyChild(service);
    CKxPtr<IKxObjectEnumerator> childEnum;
    ASSERT_EQ(childEnum.QueryFrom(child.Get()), Kx::KX_OK);
    // The search asks each child's own store: one that has listed its
    // children finds them.
    ASSERT_EQ(ListAll(childEnum).size(), 2u);
    CKxPtr<IKxObject> found;
    ASSERT_EQ(service->GetObject(TestId(501), found.ResetForOutput()), Kx::KX_OK);
    Kx::Guid pid;
    ASSERT_EQ(found->GetPid(&pid), Kx::KX_OK);
    // The parent is the inner service and not the one that was asked, so the object comes from the
    // child's store.
    EXPECT_EQ(pid, TestId(40, 0x51));
    EXPECT_EQ(service->GetObject(TestId(777), found.ResetForOutput()), Kx::EKX_NOT_FOUND);
}

} // namespace

// Enumerations of one service share its store but nothing else: two open at
// once read their own lists, a refresh that removes children in the middle of
// another's walk makes that walk answer a failure for what is gone (never
// another object), a refresh cancelled half-way leaves the service ready
// for the next, and every object handed out stays valid after its
// enumeration, the store and the tree are gone.
TEST_F(Tree, EnumerationsAreIndependentAndTheirResultsOutliveThem)
{
    serviceSource.ids = Ids(0, 200);
    CKxPtr<IKxObjectEnumerator> service = Service();
    ASSERT_EQ(ListAll(service), Ids(0, 200));

    std::vector<CKxPtr<IKxObject>> held;
    // Checks the id only when a child was handed out and leaves the result to the caller. Where no
    // child is expected, the id passed in does not matter, and an empty one will do.
    const auto next = [&](CKxEnumContext* ctx, const Kx::Guid& expected) {
        CKxPtr<IKxObject> child;
        const Kx::Result r = service->EnumObjectsNext(ctx, child.ResetForOutput());
        if (Kx::Succeeded(r)) {
            Kx::Guid id;
            EXPECT_EQ(child->GetOid(&id), Kx::KX_OK);
            EXPECT_EQ(id, expected);
            held.push_back(child);
        }
        return r;
    };

    // Two at once, taking turns, one of them backwards.
    CKxEnumContext* a = nullptr;
    CKxEnumContext* b = nullptr;
    ASSERT_EQ(service->EnumObjectsBegin(0, nullptr, nullptr, &a), Kx::KX_OK);
    ASSERT_EQ(service->EnumObjectsBegin(0, nullptr, nullptr, &b), Kx::KX_OK);
    for (uint64_t i = 0; i < 200; ++i) {
        ASSERT_EQ(next(a, TestId(i)), Kx::KX_OK) << i;
        // Next moves forward, so `b` is put back before each step. In the first turn `a` reads 0
        // and `b` reads 199; in the last, `a` reads 199 and `b` reads 0.
        ASSERT_EQ(service->SetPosition(b, static_cast<uint32_t>(199 - i)), Kx::KX_OK);
        ASSERT_EQ(next(b, TestId(199 - i)), Kx::KX_OK) << i;
    }
    EXPECT_EQ(next(a, Kx::Guid()), Kx::EKX_ALL_LISTED);
    EXPECT_EQ(service->EnumObjectsEnd(a), Kx::KX_OK);

    // A refresh drops every third child while `b` is half-way through.
    ASSERT_EQ(service->EnumObjectsReset(b), Kx::KX_OK);
    // Leaves `b` standing at position 100 of a list of 200 ids when the refresh below removes 67
    // of them.
    for (uint64_t i = 0; i < 100; ++i)
        ASSERT_EQ(next(b, TestId(i)), Kx::KX_OK) << i;
    std::vector<Kx::Guid> kept;
    for (uint64_t i = 0; i < 200; ++i)
        if (i % 3 != 0)
            kept.push_back(TestId(i));
    {
        std::lock_guard<std::mutex> g(serviceSource.lock);
        serviceSource.ids = kept;
    }
    EXPECT_EQ(ListAll(service, Kx::kEnumOptRefresh), kept);
    // `b` keeps its old list: 100 and 101 are handed out, 102 fails because it was dropped, and
    // 103 follows at its usual place. The failed step still moves on by one.
    for (uint64_t i = 100; i < 200; ++i) {
        const Kx::Result r = next(b, TestId(i));
        EXPECT_EQ(Kx::Succeeded(r), i % 3 != 0) << i;
        // A removed child must not look like the end of the list, or a caller would stop with
        // children still to come.
        EXPECT_NE(r, Kx::EKX_ALL_LISTED) << i;
    }
    EXPECT_EQ(next(b, Kx::Guid()), Kx::EKX_ALL_LISTED);
    EXPECT_EQ(service->EnumObjectsEnd(b), Kx::KX_OK);

    // A refresh that removes and adds children, cancelled in its report;
    // the next refresh lists exactly the source.
    std::vector<Kx::Guid> changed(kept.begin(), kept.begin() + 100);
    // The first 100 of the 133 kept ids stay and 40 new ones join them, so the refresh has 33 to
    // remove and 40 to add.
    for (uint64_t i = 300; i < 340; ++i)
        changed.push_back(TestId(i));
    {
        std::lock_guard<std::mutex> g(serviceSource.lock);
        serviceSource.ids = changed;
    }
    CKxPtr<RecordingReceiver> rx(new RecordingReceiver());
    rx->cancelAtCall = 120;
    CKxEnumContext* cancelled = nullptr;
    EXPECT_EQ(service->EnumObjectsBegin(Kx::kEnumOptRefresh, rx.Get(), nullptr, &cancelled), Kx::EKX_CANCELLED);
    EXPECT_EQ(cancelled, nullptr);
    EXPECT_EQ(ListAll(service, Kx::kEnumOptRefresh), changed);
    // Listed again without a refresh, to show that the store itself now holds these 140 and not
    // only the refreshing enumeration.
    EXPECT_EQ(ListAll(service), changed);

    // Held past the end of the tree that made them.
    CKxEnumContext* open = nullptr;
    ASSERT_EQ(service->EnumObjectsBegin(0, nullptr, nullptr, &open), Kx::KX_OK);
    ASSERT_EQ(next(open, changed[0]), Kx::KX_OK);
    ASSERT_EQ(bus->Uninitialize(), Kx::KX_OK);
    bus.Release();
    CKxPtr<IKxObject> late;
    EXPECT_NE(service->EnumObjectsNext(open, late.ResetForOutput()), Kx::KX_OK);
    // Ending has to work even after the tree has been shut down, so that a client can always give
    // its context back.
    EXPECT_EQ(service->EnumObjectsEnd(open), Kx::KX_OK);
    // The last pointer the test has into the tree goes before the objects are checked. Among those
    // held are children that the refreshes removed.
    service.Release();
    for (const CKxPtr<IKxObject>& object : held) {
        Kx::Guid id;
        EXPECT_EQ(object->GetOid(&id), Kx::KX_OK);
    }
    held.clear();
}
