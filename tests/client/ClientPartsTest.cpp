// The library's parts linked directly, against the real engine the library
// starts from a scratch install with the many-children test plug-in: the
// session pipe's listeners and routing, the shared session, the session a
// call goes through, the description cache, the enumerator's positions and
// the lock rules of the access object.
#include "ClientTestInstall.h"
#include "KxAPI.h"
#include "KxClientParams.h"
#include "KxCmdPipe.h"
#include "KxCommandSets.h"
#include "KxObjectList.h"
#include "KxObjectNtf.h"
#include "KxObjectProxies.h"
#include "KxParamList.h"
#include "KxPipe.h"
#include "KxString.h"
#include "KxSystemAccess.h"
#include "KxEndsWithin.h"
#include "KxProcess.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "ManyChildrenIds.h"
#include "KxObjectEnumerator.h"
#include "TestStorageIds.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Kx;
using namespace Kx::Client;
using namespace KxManyChildren;

namespace {

const Guid kRootStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
const Guid kContactService = Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}");

using KxTest::NameUtf8;

// A listener that counts its calls and can be held inside one.
class Listener : public CKxSingleInterfaceT<IKxCmdPipeNtf> {
public:
    Result OnNotification(IKxCommand*) override
    {
        ++calls;
        inside = true;
        KxTest::WaitUntil("the listener let go", [&] { return !hold.load(); }).operator bool();
        inside = false;
        return answer;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> hold{false};
    Result answer = KX_OK;
};

class ResultSink : public CKxSingleInterfaceT<IKxObjectEnumeratorNtf> {
public:
    Result OnEnumProgress(uint32_t) override
    {
        ++progress;
        return KX_OK;
    }
    Result OnEnumResult(IKxObject* object) override
    {
        names.push_back(NameUtf8(object));
        return KX_OK;
    }
    std::atomic<int> progress{0};
    std::vector<std::string> names;
};

CKxPtr<CKxCommand> Notification(uint32_t handle)
{
    CKxPtr<CKxCommand> n;
    n.Attach(new CKxCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNtfProgress}));
    EXPECT_EQ(n->SetObjectHandle(handle), KX_OK);
    return n;
}

template <class F>
auto OnThread(F body)
{
    return std::async(std::launch::async, body).get();
}

class ClientPartsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        ASSERT_EQ(m_access.Initialize(10, &m_handle), KX_OK);
        // The buses load their children on their first enumeration.
        for (const Guid& bus : {kBusA, kBusB}) {
            CKxPtr<IKxObjectEnumerator> e;
            ASSERT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, Get(kRootStorage, bus).Get(), e.ResetForOutput()), KX_OK);
            ASSERT_EQ(KXAPI_EnumObjectsEnd(e.Detach()), KX_OK);
        }
    }
    void TearDown() override
    {
        IgnoreResult(m_access.Terminate(m_handle, 0)); // a test may have closed it
        m_access.ReleaseAllObjects();
    }

    CKxPtr<IKxObject> Get(const Guid& sid, const Guid& oid, uint32_t handle = 0)
    {
        CKxPtr<IKxObject> object;
        EXPECT_EQ(m_access.GetObject(handle ? handle : m_handle, sid, oid, object.ResetForOutput()), KX_OK);
        return object;
    }
    CKxPtr<IKxObject> Child(const Guid& bus, uint32_t i)
    {
        CKxPtr<IKxObjectEnumerator> part;
        EXPECT_EQ(part.QueryFrom(Get(kRootStorage, bus).Get()), KX_OK);
        CKxPtr<IKxObject> child;
        EXPECT_EQ(part->GetObject(ManyChildId(i), child.ResetForOutput()), KX_OK);
        return child;
    }
    CKxPtr<IKxCmdPipe> ThreadPipe()
    {
        CKxPtr<IKxCmdPipe> pipe;
        EXPECT_EQ(m_access.FindSession(m_handle, pipe.ResetForOutput()), KX_OK);
        return pipe;
    }

    KxClientTest::Install m_install{{"KxTestManyChildren.so"}};
    CKxSystemAccess& m_access = CKxSystemAccess::Instance();
    uint32_t m_handle = 0;
};

} // namespace

TEST_F(ClientPartsTest, EnumeratorPositionsCountsAndBatches)
{
    CKxPtr<IKxObject> bus = Get(kRootStorage, kBusA);
    ASSERT_TRUE(bus);
    EXPECT_EQ(NameUtf8(bus.Get()), "Many A");
    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, bus.Get(), e.ResetForOutput()), KX_OK);
    uint32_t count = 0, position = 99;
    EXPECT_EQ(e->GetCount(nullptr, &count), KX_OK);
    EXPECT_EQ(count, 3u);
    std::vector<std::string> names;
    std::vector<Result> results;
    for (int i = 0; i < 4; ++i) {
        CKxPtr<IKxObject> child;
        results.push_back(e->EnumObjectsNext(nullptr, child.ResetForOutput()));
        if (child)
            names.push_back(NameUtf8(child.Get()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"child 0", "child 1", "child 2"}));
    EXPECT_EQ(results[3], EKX_ALL_LISTED) << "past the last result";
    EXPECT_EQ(e->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(e->EnumObjectsReset(nullptr), KX_OK);
    EXPECT_EQ(e->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, 0u);
    // By index, from a position, and in one batch.
    CKxPtr<IKxObject> at;
    ASSERT_EQ(e->EnumObjectsNextAt(nullptr, 1, at.ResetForOutput()), KX_OK);
    EXPECT_EQ(NameUtf8(at.Get()), "child 1");
    ASSERT_EQ(e->SetPosition(nullptr, 2), KX_OK);
    ASSERT_EQ(e->EnumObjectsNext(nullptr, at.ResetForOutput()), KX_OK);
    EXPECT_EQ(NameUtf8(at.Get()), "child 2");
    uint32_t cls = 0;
    EXPECT_EQ(at->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, uint32_t{kClassItem});
    CKxPtr<IKxObjectEnumerator> asEnum;
    EXPECT_EQ(asEnum.QueryFrom(at.Get()), EKX_NOT_SUPPORTED_INTERFACE) << "an item proxy does not enumerate";
    IKxObjectEnumerator* none = nullptr;
    EXPECT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, at.Get(), &none), EKX_NOT_SUPPORTED_INTERFACE);
    ASSERT_EQ(e->EnumObjectsReset(nullptr), KX_OK);
    CKxPtr<IKxObjectList> batch;
    ASSERT_EQ(e->EnumObjectsNextN(nullptr, 1000, batch.ResetForOutput()), KX_OK);
    EXPECT_EQ(batch->GetCount(), 3u);
    // The end releases the handle; the proxy is done with the engine then.
    EXPECT_EQ(e->EnumObjectsEnd(nullptr), KX_OK);
    EXPECT_EQ(e->EnumObjectsNext(nullptr, at.ResetForOutput()), EKX_INVALID_HANDLE);
    EXPECT_EQ(e->GetCount(nullptr, &count), EKX_INVALID_HANDLE);
    EXPECT_EQ(e->EnumObjectsEnd(nullptr), EKX_INVALID_HANDLE);
    // Through the enumerable proxy's own part: a null context is refused.
    CKxPtr<IKxObjectEnumerator> part;
    ASSERT_EQ(part.QueryFrom(bus.Get()), KX_OK);
    EXPECT_EQ(part->EnumObjectsEnd(nullptr), EKX_INVALID_HANDLE);
    EXPECT_EQ(part->EnumObjectsNext(nullptr, at.ResetForOutput()), EKX_INVALID_HANDLE);
    CKxEnumContext* ctx = nullptr;
    ASSERT_EQ(part->EnumObjectsBegin(0, nullptr, nullptr, &ctx), KX_OK);
    EXPECT_EQ(part->GetCount(ctx, &count), KX_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(part->EnumObjectsEnd(ctx), KX_OK);
}

TEST_F(ClientPartsTest, BeginWithASinkListensOnlyWhileItRuns)
{
    CKxPtr<IKxObject> bus = Get(kRootStorage, kBusB);
    CKxPtr<IKxCmdPipe> pipe = ThreadPipe();
    auto* cmdPipe = static_cast<CKxCmdPipe*>(pipe.Get());
    CKxPtr<IKxObjectEnumerator> plain;
    ASSERT_EQ(m_access.CreateEnumerator(bus.Get(), plain.ResetForOutput()), KX_OK);
    ASSERT_EQ(plain->EnumObjectsBegin(0, nullptr, nullptr, nullptr), KX_OK);
    EXPECT_EQ(cmdPipe->ListenerCount(), 0u);

    CKxPtr<ResultSink> sink(new ResultSink());
    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(m_access.CreateEnumerator(bus.Get(), e.ResetForOutput()), KX_OK);
    ASSERT_EQ(e->EnumObjectsBegin(kEnumOptRefresh | kEnumOptDeliverResults, sink.Get(), nullptr, nullptr), KX_OK);
    EXPECT_EQ(sink->names, (std::vector<std::string>{"child 0", "child 1", "child 2"}));
    EXPECT_GT(sink->progress.load(), 0);
    EXPECT_EQ(cmdPipe->ListenerCount(), 0u);
    EXPECT_EQ(e->EnumObjectsEnd(nullptr), KX_OK);
    EXPECT_EQ(plain->EnumObjectsEnd(nullptr), KX_OK);
}

TEST_F(ClientPartsTest, ListenersAndRouting)
{
    CKxPtr<IKxCmdPipe> pipe = ThreadPipe();
    auto* cmdPipe = static_cast<CKxCmdPipe*>(pipe.Get());
    uint32_t session = 0;
    EXPECT_EQ(pipe->GetSessionHandle(&session), KX_OK);
    EXPECT_EQ(session, m_handle);

    uint32_t handle = 0;
    ASSERT_EQ(pipe->OpenObject(kRootStorage, kBusA, &handle), KX_OK);
    CKxPtr<Listener> first(new Listener()), second(new Listener());
    EXPECT_EQ(pipe->AddListener(handle, first.Get()), KX_OK);
    EXPECT_EQ(pipe->AddListener(handle, second.Get()), KX_OK);
    first->answer = EKX_CANCELLED;
    EXPECT_EQ(cmdPipe->OnNotification(Notification(handle).Get()), EKX_CANCELLED) << "the first listener stays";
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 0);
    EXPECT_EQ(cmdPipe->OnNotification(Notification(handle + 1000).Get()), KX_OK) << "nobody listens: answered 0";

    // A removal waits for a call in progress.
    first->hold = true;
    std::thread routing([&] { IgnoreResult(cmdPipe->OnNotification(Notification(handle).Get())); });
    ASSERT_TRUE(KxTest::WaitUntil("the listener called", [&] { return first->inside.load(); }));
    std::atomic<bool> removed{false};
    std::thread removal([&] {
        IgnoreResult(pipe->ReleaseObject(handle)); // also removes the listener
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // lets a wrong removal through; its end is not asserted on time
    EXPECT_FALSE(removed.load()) << "removed while the listener was being called";
    first->hold = false;
    routing.join();
    removal.join();
    EXPECT_EQ(cmdPipe->ListenerCount(), 0u);
    EXPECT_EQ(cmdPipe->OnNotification(Notification(handle).Get()), KX_OK);
    EXPECT_EQ(first->calls, 2);

    // A pipe that is not connected: the transport's failure, the record untouched.
    CKxPtr<CKxCmdPipe> loose(new CKxCmdPipe(0));
    CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord});
    ASSERT_EQ(command->SetStatus(7), KX_OK);
    const Result sent = loose->SendCommand(0, command.Get());
    EXPECT_TRUE(Failed(sent));
    EXPECT_EQ(command->GetStatus(), 7);
}

TEST_F(ClientPartsTest, TheSharedSessionOpensOnceAndBelongsToNoThread)
{
    CKxPtr<IKxCmdPipe> a, b;
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, a.ResetForOutput()), KX_OK);
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, b.ResetForOutput()), KX_OK);
    EXPECT_EQ(a.Get(), b.Get());
    uint32_t session = 99;
    EXPECT_EQ(a->GetSessionHandle(&session), KX_OK);
    EXPECT_EQ(session, 0u);
    // Dropped by a release-all; the next call opens a new one.
    m_access.ReleaseAllObjects();
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, b.ResetForOutput()), KX_OK);
    EXPECT_NE(a.Get(), b.Get());
}

TEST_F(ClientPartsTest, CallsGoThroughTheCallersSessionElseTheRecordedOne)
{
    // A thread without a session fetches through the handle it names, and
    // the object records that handle.
    CKxPtr<IKxObject> bus = OnThread([&] { return Get(kRootStorage, kBusA, m_handle); });
    ASSERT_TRUE(bus);
    CKxPtr<IKxVariant> recorded;
    ASSERT_EQ(bus->GetPropertyImpl(kKeySessionHandle, recorded.ResetForOutput(), kLocationOwn), KX_OK);
    uint32_t handle = 0;
    EXPECT_EQ(recorded->GetUInt32(&handle), KX_OK);
    EXPECT_EQ(handle, m_handle);
    // Used from a thread without a session: the recorded session serves.
    const std::string name = OnThread([&] {
        CKxPtr<IKxObjectEnumerator> part;
        EXPECT_EQ(part.QueryFrom(bus.Get()), KX_OK);
        CKxPtr<IKxObject> child;
        EXPECT_EQ(part->GetObject(ManyChildId(2), child.ResetForOutput()), KX_OK);
        return child ? NameUtf8(child.Get()) : std::string();
    });
    EXPECT_EQ(name, "child 2");
    // A handle nobody has, from a thread without a session.
    const Result none = OnThread([&] {
        CKxPtr<IKxObject> object;
        return m_access.GetObject(12345, kRootStorage, kBusA, object.ResetForOutput());
    });
    EXPECT_EQ(none, EKX_SESSION_NOT_FOUND);
}

TEST_F(ClientPartsTest, DescriptionsAreCachedPerStorageTypeAndFormatButNotForTreeObjects)
{
    struct Row {
        const char* what;
        CKxPtr<IKxObject> object;
        uint64_t requests; // engine requests this row adds
    };
    CKxPtr<IKxObject> contacts;
    ASSERT_EQ(KXAPI_GetService(m_handle, kLocalComputer, kContactService, GUID_NULL, contacts.ResetForOutput()), KX_OK);
    std::vector<Row> rows;
    rows.push_back({"item 0 of storage A", Child(kBusA, 0), 1});
    rows.push_back({"item 1 of storage A", Child(kBusA, 1), 0});
    rows.push_back({"item 2 of storage A", Child(kBusA, 2), 0});
    rows.push_back({"item 0 of storage B", Child(kBusB, 0), 1});
    rows.push_back({"the bus", Get(kRootStorage, kBusA), 1});
    rows.push_back({"the bus again", Get(kRootStorage, kBusA), 1});
    rows.push_back({"a service", contacts, 1});
    rows.push_back({"the service again", contacts, 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.object);
        const uint64_t before = m_access.PropInfoRequests();
        CKxPtr<IKxPropInfoList> list;
        ASSERT_EQ(m_access.GetPropInfoList(row.object.Get(), list.ResetForOutput()), KX_OK);
        EXPECT_GT(list->GetCount(), 0u);
        EXPECT_EQ(m_access.PropInfoRequests() - before, row.requests);
    }
    // A storage object (class 5) is asked about every time.
    CKxPtr<IKxObject> storage;
    ASSERT_EQ(m_access.CreateEnumerator(contacts.Get(), nullptr), EKX_INVALID_PARAMETER);
    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(KXAPI_EnumObjectsBegin(m_handle, 1, contacts.Get(), e.ResetForOutput()), KX_OK);
    ASSERT_EQ(KXAPI_EnumObjectsNext(e.Get(), storage.ResetForOutput()), KX_OK);
    uint32_t cls = 0;
    ASSERT_EQ(storage->GetClass(&cls), KX_OK);
    ASSERT_EQ(cls, uint32_t{kClassStorage});
    const uint64_t before = m_access.PropInfoRequests();
    for (int i = 0; i < 2; ++i) {
        CKxPtr<IKxPropInfoList> list;
        ASSERT_EQ(m_access.GetPropInfoList(storage.Get(), list.ResetForOutput()), KX_OK);
    }
    EXPECT_EQ(m_access.PropInfoRequests() - before, 2u);
    EXPECT_EQ(KXAPI_EnumObjectsEnd(e.Detach()), KX_OK);
    // Emptied by a release-all: the next item asks again.
    m_access.ReleaseAllObjects();
    CKxPtr<IKxObject> again = Child(kBusA, 1);
    const uint64_t afterRelease = m_access.PropInfoRequests();
    CKxPtr<IKxPropInfoList> list;
    ASSERT_EQ(m_access.GetPropInfoList(again.Get(), list.ResetForOutput()), KX_OK);
    EXPECT_EQ(m_access.PropInfoRequests() - afterRelease, 1u);
}

TEST_F(ClientPartsTest, ReleaseAllDetachesEveryLiveProxy)
{
    CKxPtr<IKxObject> bus = Get(kRootStorage, kBusA);
    CKxPtr<IKxObject> child = Child(kBusA, 0);
    EXPECT_GE(m_access.ProxyCount(), 2u);
    m_access.ReleaseAllObjects();
    EXPECT_EQ(m_access.ProxyCount(), 0u);
    // Still usable as empty, unbound objects.
    EXPECT_EQ(NameUtf8(child.Get()), "");
    CKxPtr<CKxParamList> params(new CKxParamList());
    EXPECT_EQ(child->ExecuteCommand(PropKey(Cmd::kSetObject, Cmd::Object::kRefresh), params.Get()), EKX_NOT_SUPPORTED);
    bus.Release();
    child.Release();
    EXPECT_EQ(m_access.ProxyCount(), 0u);
}

TEST_F(ClientPartsTest, ProxiesGoingInAnyOrderLeaveExactlyTheOthersToReleaseAll)
{
    // The first made, one in the middle and the last made go first: the
    // others stay registered, a release-all detaches exactly them, and
    // proxies made afterwards register again.
    CKxPtr<IKxObject> bus = Get(kRootStorage, kBusA);
    const size_t base = m_access.ProxyCount();
    std::vector<CKxPtr<IKxObject>> children;
    for (const Guid& parent : {kBusA, kBusB})
        for (uint32_t i = 0; i < 3; ++i)
            children.push_back(Child(parent, i));
    ASSERT_EQ(m_access.ProxyCount(), base + 6);
    for (size_t gone : {0u, 5u, 3u})
        children[gone].Release();
    EXPECT_EQ(m_access.ProxyCount(), base + 3);
    for (size_t kept : {1u, 2u, 4u})
        EXPECT_NE(NameUtf8(children[kept].Get()), "") << kept;
    m_access.ReleaseAllObjects();
    EXPECT_EQ(m_access.ProxyCount(), 0u);
    for (size_t kept : {1u, 2u, 4u})
        EXPECT_EQ(NameUtf8(children[kept].Get()), "") << kept << " is detached";
    children.clear();
    bus.Release();
    EXPECT_EQ(m_access.ProxyCount(), 0u);
    CKxPtr<IKxObject> again = Child(kBusA, 1);
    EXPECT_EQ(m_access.ProxyCount(), 1u);
    EXPECT_NE(NameUtf8(again.Get()), "");
    again.Release();
    EXPECT_EQ(m_access.ProxyCount(), 0u);
}

TEST_F(ClientPartsTest, ProxiesAnswerFromTheirCopyAndAskTheEngineForTheRest)
{
    CKxPtr<IKxObject> child = Child(kBusA, 1);
    CKxPtr<IKxVariant> value;
    // Not held, stored: absent without asking the engine.
    EXPECT_EQ(child->GetProperty(PropKey(kItemType, 0x10), value.ResetForOutput()), EKX_PROP_ID_NOT_FOUND);
    ASSERT_EQ(child->GetPropertyImpl(kKeyName, value.ResetForOutput(), kLocationEngine), KX_OK);
    CKxPtr<IKxString> text;
    ASSERT_EQ(value->GetString(text.ResetForOutput()), KX_OK);
    EXPECT_EQ(std::string(text->ToUtf8()), "child 1");
    EXPECT_EQ(child->GetPropertyImpl(kKeyName, value.ResetForOutput(), 3), EKX_INVALID_PARAMETER);
    // The parent comes from the engine through the recorded session.
    CKxPtr<IKxObject> parent;
    ASSERT_EQ(child->GetParentObject(parent.ResetForOutput()), KX_OK);
    EXPECT_EQ(NameUtf8(parent.Get()), "Many A");
    // A refresh the engine refuses (the child cannot re-read itself) leaves
    // the copy as it was; one it serves (a service of the tree, which the
    // engine's database does not hold) gives the copy the engine's values.
    CKxVariant local(u"renamed here");
    ASSERT_EQ(child->SetProperty(kKeyName, &local), KX_OK);
    EXPECT_EQ(child->Refresh(0), EKX_NOT_SUPPORTED);
    EXPECT_EQ(NameUtf8(child.Get()), "renamed here");
    CKxPtr<IKxObject> contacts;
    ASSERT_EQ(KXAPI_GetService(m_handle, kLocalComputer, kContactService, GUID_NULL, contacts.ResetForOutput()), KX_OK);
    ASSERT_EQ(contacts->SetProperty(kKeyName, &local), KX_OK);
    EXPECT_EQ(NameUtf8(contacts.Get()), "renamed here");
    EXPECT_EQ(contacts->Refresh(0), KX_OK);
    EXPECT_EQ(NameUtf8(contacts.Get()), "MyContacts");
    EXPECT_EQ(contacts->GetPropertyImpl(kKeySessionHandle, value.ResetForOutput(), kLocationOwn), KX_OK);
    // A command whose reply carries nothing leaves the parameters empty.
    CKxPtr<CKxParamList> params(new CKxParamList());
    ASSERT_EQ(SetKey(params.Get(), Cmd::kParamPropKey, kKeyName), KX_OK);
    ASSERT_EQ(params->SetParam(Cmd::kParamValue, &local), KX_OK);
    ASSERT_EQ(m_access.OpenObjectHandle(child.Get(), {Cmd::kSetObject, Cmd::Object::kSetProperty}, params.Get()),
              KX_OK);
    EXPECT_EQ(params->GetCount(), 0u);
}

TEST_F(ClientPartsTest, TheNotificationLinkOpensOnTheSharedSessionAndClosesWithTheLastSink)
{
    class Sink : public CKxSingleInterfaceT<IKxObjectNotify> {
    public:
        Result OnObjectAdded(IKxObject*) override { return KX_OK; }
        Result OnObjectUpdated(IKxObject*) override { return KX_OK; }
        Result OnObjectDeleted(IKxObject*) override { return KX_OK; }
    };
    CKxPtr<IKxObject> bus = Get(kRootStorage, kBusA);
    CKxPtr<Sink> first(new Sink()), second(new Sink());
    ASSERT_EQ(bus->EnableNotifications(IID_IKxObjectNotify, first.Get()), KX_OK);
    CKxPtr<IKxCmdPipe> shared;
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, shared.ResetForOutput()), KX_OK);
    auto* pipe = static_cast<CKxCmdPipe*>(shared.Get());
    EXPECT_EQ(pipe->ListenerCount(), 1u);
    EXPECT_EQ(bus->EnableNotifications(IID_IKxObjectNotify, second.Get()), KX_OK) << "the first sink stays";
    EXPECT_EQ(pipe->ListenerCount(), 1u);
    // A notification of another set goes to the command sink, which there is none of.
    CKxPtr<IKxCmdPipeNtf> slot;
    ASSERT_EQ(slot.QueryFrom(bus.Get()), KX_OK);
    CKxPtr<CKxCommand> unused;
    unused.Attach(new CKxCommand({Cmd::kSetObjectNotify, Cmd::ObjectNotify::kUnused40}));
    EXPECT_TRUE(Failed(slot->OnNotification(unused.Get()))) << "no object record to load";
    EXPECT_EQ(bus->DisableNotifications(IID_IKxObjectNotify, nullptr), KX_OK);
    EXPECT_EQ(pipe->ListenerCount(), 0u) << "the last sink gone: the link is closed";
    EXPECT_EQ(bus->DisableNotifications(IID_IKxObjectNotify, nullptr), EKX_NOT_FOUND);
    // A proxy that goes with its link open leaves no listener behind.
    ASSERT_EQ(bus->EnableNotifications(IID_IKxObjectNotify, first.Get()), KX_OK);
    EXPECT_EQ(pipe->ListenerCount(), 1u);
    slot.Release();
    bus.Release();
    EXPECT_EQ(pipe->ListenerCount(), 0u);
}

TEST_F(ClientPartsTest, ClosingTheLastSessionDetachesEveryProxy)
{
    CKxPtr<IKxObject> child = Child(kBusA, 0);
    CKxPtr<IKxCmdPipe> shared;
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, shared.ResetForOutput()), KX_OK);
    EXPECT_GE(m_access.ProxyCount(), 1u);
    ASSERT_EQ(m_access.Terminate(m_handle, 0), KX_OK);
    EXPECT_EQ(m_access.ProxyCount(), 0u);
    EXPECT_EQ(m_access.SessionCount(), 0u);
    EXPECT_EQ(NameUtf8(child.Get()), "");
    // The shared session was closed: a new one is opened on demand.
    CKxPtr<IKxCmdPipe> next;
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, next.ResetForOutput()), KX_OK);
    EXPECT_NE(next.Get(), shared.Get());
    // And a new thread session works as the first did.
    ASSERT_EQ(m_access.Initialize(10, &m_handle), KX_OK);
    EXPECT_EQ(m_access.SessionCount(), 1u);
}

TEST(ClientLocks, NoEngineWaitHoldsUpTheSessionRegistry)
{
    KxTest::PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    // An end point that takes the open-session command and never answers.
    CKxServerPipe silent;
    ASSERT_EQ(silent.Create((std::u16string(u"Cmd_") + kKxEngineEndpointId).c_str()), KX_OK);
    std::atomic<bool> accepted{false};
    std::thread server([&] {
        if (silent.Listen(60000) == KX_OK)
            accepted = true;
    });
    CKxSystemAccess& access = CKxSystemAccess::Instance();
    std::atomic<bool> opened{false};
    Result openResult = KX_OK;
    std::thread opener([&] {
        uint32_t h = 0;
        openResult = access.Initialize(10, &h);
        opened = true;
    });
    ASSERT_TRUE(KxTest::WaitUntil("the session request reaching the end point", [&] { return accepted.load(); }));
    // While that thread waits for the engine, the registry answers others.
    EXPECT_EQ(access.Terminate(12345, 0), EKX_SESSION_NOT_FOUND);
    CKxPtr<IKxObject> object;
    EXPECT_EQ(access.GetObject(12345, kRootStorage, kBusA, object.ResetForOutput()), EKX_SESSION_NOT_FOUND);
    EXPECT_FALSE(opened.load());
    // The end point goes: the waiting session request fails, nothing registered.
    IgnoreResult(silent.Close()); // always succeeds
    server.join();
    opener.join();
    EXPECT_TRUE(Failed(openResult));
    EXPECT_EQ(access.SessionCount(), 0u);
}

TEST(ClientSharedSession, AFailedOpenIsTriedAgainFromTheStart)
{
    KxTest::PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    ::setenv("KX_ENGINE_IDLE_MS", "600000", 1);
    CKxSystemAccess& access = CKxSystemAccess::Instance();
    CKxPtr<IKxCmdPipe> pipe;
    // No engine program in the install folder: the start fails.
    EXPECT_TRUE(Failed(access.CreateSessionPipe(nullptr, pipe.ResetForOutput())));
    EXPECT_FALSE(pipe);
    install.LinkEngine(KX_ENGINE_PROGRAM);
    ASSERT_EQ(access.CreateSessionPipe(nullptr, pipe.ResetForOutput()), KX_OK);
    EXPECT_TRUE(pipe);
    access.ReleaseAllObjects();
    pipe.Release();
    KxTest::EndEngineLeftRunning();
}

namespace {

// A session on an engine whose test storage container has `children`
// generated children ("item 0", "item 1", ...: a file, a song, a video, a
// picture in turn; its folder "Folder" comes after them) and meets `fault`
// when child n is fetched ("" for none, "busy:<n>", "die:<n>",
// "stop:<n>"), and that container, listed from the start.
struct FaultyContainer {
    FaultyContainer(uint32_t children, const char* fault)
    {
        // Read by the engine, which starts with the install.
        ::setenv(KxTestStorage::kChildrenVariable, std::to_string(children).c_str(), 1);
        ::setenv("KX_TEST_STORAGE_NEXT_FAULT", fault, 1);
        install = std::make_unique<KxClientTest::Install>(std::vector<std::string>{"KxTestStoragePlugin.so"});
    }
    // Whether the session is open and the container fetched.
    ::testing::AssertionResult Open()
    {
        if (!install->Ready())
            return ::testing::AssertionFailure() << "no install";
        if (access.Initialize(10, &handle) != KX_OK)
            return ::testing::AssertionFailure() << "no session";
        CKxPtr<IKxObject> bus;
        if (access.GetObject(handle, kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()) != KX_OK)
            return ::testing::AssertionFailure() << "no bus";
        // The bus lists its one child, the container, before it can be fetched.
        CKxPtr<IKxObjectEnumerator> busWalk;
        if (KXAPI_EnumObjectsBegin(handle, 0, bus.Get(), busWalk.ResetForOutput()) != KX_OK)
            return ::testing::AssertionFailure() << "the bus is not listed";
        CKxPtr<CKxObjectList> busChildren(new CKxObjectList());
        const Result listed = CollectChildren(busWalk.Get(), *busChildren);
        if (KXAPI_EnumObjectsEnd(busWalk.Detach()) != KX_OK || listed != KX_OK)
            return ::testing::AssertionFailure() << "the bus is not listed";
        if (access.GetObject(handle, KxTestStorage::kStorageId, KxTestStorage::kContainer,
                             container.ResetForOutput()) != KX_OK)
            return ::testing::AssertionFailure() << "no container";
        engine = KxClientTest::EnginePid();
        return ::testing::AssertionSuccess();
    }
    // A walk over the container's children, begun.
    CKxPtr<IKxObjectEnumerator> Begin()
    {
        CKxPtr<IKxObjectEnumerator> walk;
        EXPECT_EQ(KXAPI_EnumObjectsBegin(handle, 0, container.Get(), walk.ResetForOutput()), KX_OK);
        return walk;
    }
    // Ends the engine (kill -9) and waits until it has gone: one that a
    // fault stopped would hold the session's end up.
    void EndEngine()
    {
        ASSERT_NE(engine, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(engine), SIGKILL), 0);
        EXPECT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())), KX_OK);
        engine = 0;
    }
    ~FaultyContainer()
    {
        if (engine != 0)
            ::kill(static_cast<pid_t>(engine), SIGCONT); // stopped by a failed check: let it end as usual
        container.Release();
        IgnoreResult(access.Terminate(handle, 0)); // a killed engine's session ends on this side alone
        access.ReleaseAllObjects();
        install.reset();
        ::unsetenv("KX_TEST_STORAGE_NEXT_FAULT");
        ::unsetenv(KxTestStorage::kChildrenVariable);
    }

    std::unique_ptr<KxClientTest::Install> install;
    CKxSystemAccess& access = CKxSystemAccess::Instance();
    uint32_t handle = 0;
    uint32_t engine = 0;
    CKxPtr<IKxObject> container;
};

std::string ResultText(Result r) { return "result " + std::to_string(static_cast<uint32_t>(r)); }

} // namespace

// The walk GetManagedDevices runs over the managed bus, here over the test
// storage's container, whose plug-in meets a fault when one child is
// fetched: only the end of the list ends it quietly; a busy answer, an
// engine killed half-way or one that stops answering (the command's wait,
// set short, gives up) is answered, never success with fewer children. The
// walk reads in batches: those received whole before the fault stay, in
// order; the batch the fault cuts off brings none of its children.
TEST(ClientListings, AWalkThatFailsHalfWayAnswersTheFailureAndKeepsTheBatchesReceivedWhole)
{
    ASSERT_EQ(kChildBatch, 256u);
    struct Row {
        uint32_t children;
        const char* fault;
        Result answer; // KX_OK: any failure (a dead engine's is the pipe's)
        uint32_t gathered;
    };
    const Row rows[] = {
        // Without a fault: the generated children and the folder, in two batches.
        {300, "", KX_OK, 301},
        {6, "busy:3", EKX_BUSY, 0},
        {6, "die:3", KX_OK, 0},
        {300, "busy:260", EKX_BUSY, 256},
        {300, "die:260", KX_OK, 256},
        {300, "die:256", KX_OK, 256},
        {300, "stop:260", EKX_FAILED_TIMEOUT, 256},
    };
    for (const Row& row : rows) {
        const std::string fault = row.fault;
        SCOPED_TRACE((fault.empty() ? "no fault" : fault) + " of " + std::to_string(row.children));
        FaultyContainer engine(row.children, row.fault);
        ASSERT_TRUE(engine.Open());
        CKxPtr<IKxObjectEnumerator> walk = engine.Begin();
        ASSERT_TRUE(walk.IsValid());
        // An engine that stops is given up after a short wait.
        ::setenv(kCommandTimeoutEnv, "1500", 1);
        CKxPtr<CKxObjectList> children(new CKxObjectList());
        auto listed = std::make_shared<std::atomic<Result>>(KX_OK);
        const bool ended = KxTest::EndsWithin(KxTest::kEventDeadline, [walk, children, listed] {
                               listed->store(CollectChildren(walk.Get(), *children));
                           }).has_value();
        ::unsetenv(kCommandTimeoutEnv);
        ASSERT_TRUE(ended) << "the walk hangs";
        if (fault.empty() || row.answer != KX_OK)
            EXPECT_EQ(ResultText(listed->load()), ResultText(row.answer));
        else
            EXPECT_TRUE(Failed(listed->load())) << ResultText(listed->load());
        EXPECT_EQ(children->GetCount(), row.gathered) << "the batches received whole stay";
        for (uint32_t i = 0; i < children->GetCount() && i < row.children; ++i) {
            CKxPtr<IKxObject> child;
            ASSERT_EQ(children->GetAt(i, child.ResetForOutput()), KX_OK);
            ASSERT_EQ(NameUtf8(child.Get()), "item " + std::to_string(i)) << "in order, none twice";
        }
        if (fault.rfind("stop", 0) == 0)
            engine.EndEngine();
        IgnoreResult(KXAPI_EnumObjectsEnd(walk.Detach())); // refused by a dead engine; the walk is over
    }
}

// The walk GetService runs over a device's services, here over the same
// faulty container: a child found before the fault is found; a look-up that
// reaches the fault answers it, never "no such child" with success, and
// leaves the output alone. A child in the batch the fault cuts off is not
// found either: that batch never arrived.
TEST(ClientListings, AFindThatFailsHalfWayAnswersTheFailure)
{
    using KxTestStorage::kTypeAudio;
    using KxTestStorage::kTypeImage;
    const Guid kOtherFormat = Guid::FromString("{7e57c500-0000-4000-8000-0000000000f2}");
    struct Find {
        const char* what;
        Guid type, format;
        std::string found; // "" for none
    };
    struct Row {
        uint32_t children;
        const char* fault;
        bool engineDies;
        std::vector<Find> finds; // in turn, on one engine
        Result faulted;          // the answer of the last find; the others succeed
    };
    const Find song{"a song", kTypeAudio, Guid(), "item 1"};
    const Row rows[] = {
        {300,
         "",
         false,
         {song, {"a picture of the format", kTypeImage, KxTestStorage::kItemFormat, "item 3"}, {"another format", kTypeAudio,
          kOtherFormat, ""}},
         KX_OK},
        {300, "busy:260", false, {song, {"another format", kTypeAudio, kOtherFormat, ""}}, EKX_BUSY},
        {300, "die:260", true, {song, {"a picture of another format", kTypeImage, kOtherFormat, ""}}, KX_OK},
        {6, "busy:3", false, {{"a song before the fault", kTypeAudio, Guid(), ""}}, EKX_BUSY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.fault ? row.fault : "no fault");
        FaultyContainer engine(row.children, row.fault);
        ASSERT_TRUE(engine.Open());
        for (size_t i = 0; i < row.finds.size(); ++i) {
            const Find& find = row.finds[i];
            SCOPED_TRACE(find.what);
            CKxPtr<IKxObjectEnumerator> walk = engine.Begin();
            ASSERT_TRUE(walk.IsValid());
            CKxPtr<IKxObject> found;
            const Result r = FindChild(walk.Get(), find.type, find.format, found.ResetForOutput());
            IgnoreResult(KXAPI_EnumObjectsEnd(walk.Detach())); // refused by a dead engine; the walk is over
            const bool last = i + 1 == row.finds.size();
            if (last && row.engineDies)
                EXPECT_TRUE(Failed(r)) << ResultText(r);
            else
                EXPECT_EQ(ResultText(r), ResultText(last ? row.faulted : KX_OK));
            EXPECT_EQ(found.IsValid() ? NameUtf8(found.Get()) : std::string(), find.found);
        }
    }
}

// A batch hands out the proxies one-by-one reads hand out, bound to the
// session: the engine answers their later calls (the folder among them
// lists its own children). A batch starts at the read position wherever
// single reads, a position set or a reset left it, and moves it past its
// children.
TEST(ClientListings, ABatchHandsOutLiveProxiesFromTheReadPosition)
{
    FaultyContainer engine(6, "");
    ASSERT_TRUE(engine.Open());
    CKxPtr<IKxObjectEnumerator> walk = engine.Begin();
    ASSERT_TRUE(walk.IsValid());
    const auto names = [](IKxObjectList* list) {
        std::vector<std::string> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> child;
            if (list->GetAt(i, child.ResetForOutput()) == KX_OK)
                out.push_back(NameUtf8(child.Get()));
        }
        return out;
    };
    const auto batch = [&](uint32_t count) {
        CKxPtr<IKxObjectList> list;
        const Result r = walk->EnumObjectsNextN(nullptr, count, list.ResetForOutput());
        return r == KX_OK ? names(list.Get()) : std::vector<std::string>{ResultText(r)};
    };
    const auto next = [&] {
        CKxPtr<IKxObject> child;
        const Result r = walk->EnumObjectsNext(nullptr, child.ResetForOutput());
        return r == KX_OK ? NameUtf8(child.Get()) : ResultText(r);
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(next(), "item 0");
    EXPECT_EQ(next(), "item 1");
    EXPECT_EQ(batch(2), (Names{"item 2", "item 3"}));
    EXPECT_EQ(next(), "item 4");
    ASSERT_EQ(walk->SetPosition(nullptr, 1), KX_OK);
    EXPECT_EQ(batch(1), (Names{"item 1"}));
    uint32_t position = 0;
    EXPECT_EQ(walk->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, 2u);
    ASSERT_EQ(walk->EnumObjectsReset(nullptr), KX_OK);
    CKxPtr<IKxObjectList> all;
    ASSERT_EQ(walk->EnumObjectsNextN(nullptr, 100, all.ResetForOutput()), KX_OK);
    EXPECT_EQ(names(all.Get()), (Names{"item 0", "item 1", "item 2", "item 3", "item 4", "item 5", "Folder"}));
    // Past the end: empty batches, also after a single read went further.
    EXPECT_EQ(batch(100), Names{});
    EXPECT_EQ(next(), ResultText(EKX_ALL_LISTED));
    EXPECT_EQ(batch(100), Names{});

    // Each batch child is the kind of proxy a single read hands out, and live.
    ASSERT_EQ(all->GetCount(), 7u);
    for (uint32_t i = 0; i < all->GetCount(); ++i) {
        CKxPtr<IKxObject> fromBatch, single;
        ASSERT_EQ(all->GetAt(i, fromBatch.ResetForOutput()), KX_OK);
        ASSERT_EQ(walk->EnumObjectsNextAt(nullptr, i, single.ResetForOutput()), KX_OK);
        const std::string name = NameUtf8(single.Get());
        SCOPED_TRACE(name);
        Guid batchId, singleId;
        uint32_t batchClass = 0, singleClass = 0;
        EXPECT_EQ(fromBatch->GetOid(&batchId), KX_OK);
        EXPECT_EQ(single->GetOid(&singleId), KX_OK);
        EXPECT_EQ(batchId, singleId);
        EXPECT_EQ(fromBatch->GetClass(&batchClass), KX_OK);
        EXPECT_EQ(single->GetClass(&singleClass), KX_OK);
        EXPECT_EQ(batchClass, singleClass);
        for (const Guid& iid : {IID_IKxObjectEnumerator, IID_IKxObjectManager}) {
            CKxPtr<IKxUnknown> a, b;
            EXPECT_EQ(fromBatch->QueryInterface(iid, reinterpret_cast<void**>(a.ResetForOutput())),
                      single->QueryInterface(iid, reinterpret_cast<void**>(b.ResetForOutput())))
                << "the same kind of proxy";
        }
        // Bound to the session: the engine answers for it.
        CKxPtr<IKxVariant> session, engineName;
        EXPECT_EQ(fromBatch->GetPropertyImpl(kKeySessionHandle, session.ResetForOutput(), kLocationOwn), KX_OK);
        ASSERT_EQ(fromBatch->GetPropertyImpl(kKeyName, engineName.ResetForOutput(), kLocationEngine), KX_OK);
        CKxPtr<IKxString> text;
        ASSERT_EQ(engineName->GetString(text.ResetForOutput()), KX_OK);
        EXPECT_EQ(text->ToUtf8(), name);
    }
    CKxPtr<IKxObject> folder;
    ASSERT_EQ(all->GetAt(6, folder.ResetForOutput()), KX_OK);
    CKxPtr<IKxObjectEnumerator> inner;
    ASSERT_EQ(KXAPI_EnumObjectsBegin(engine.handle, 0, folder.Get(), inner.ResetForOutput()), KX_OK);
    CKxPtr<CKxObjectList> innerChildren(new CKxObjectList());
    EXPECT_EQ(CollectChildren(inner.Get(), *innerChildren), KX_OK);
    EXPECT_EQ(innerChildren->GetCount(), KxTestStorage::kFolderChildren);
    EXPECT_EQ(KXAPI_EnumObjectsEnd(inner.Detach()), KX_OK);
    EXPECT_EQ(KXAPI_EnumObjectsEnd(walk.Detach()), KX_OK);
}
