// The session's object handles and the session-object commands, over the
// real pipes of an in-process engine.

#include "EngineFixture.h"

#include "KxDatabaseIf.h"
#include "KxEngineObject.h"
#include "KxObjectNtf.h"
#include "KxObjectStorageStatic.h"
#include "KxTestWait.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace Kx;

namespace {

// Parameter ids for the echo command. Input and output use different ids, so a reply that merely
// returned its input would not pass for an answer.
constexpr uint32_t kEchoIn = 0x100;  // what the item's command reads
constexpr uint32_t kEchoOut = 0x101; // and what it answers
constexpr uint32_t kEchoCode = 0x9000;
// Makes the item report progress twice from inside the command, on the thread that handles it.
constexpr uint32_t kNotifyTwiceCode = 0x9010;

// An object of the tree that answers one command of its own: it doubles the
// number it is given.
class SessionItem : public KxTest::EngineItem {
public:
    // Keeps the one sink it is given, as an object that reports changes.
    Result EnableNotificationsImpl(Guid iid, IKxUnknown* sink) override
    {
        // The sinks are changed while the session handles a command and read from test and worker
        // threads, so each access takes the lock.
        std::lock_guard<std::mutex> g(lock);
        // Holds the sink given last, whatever interface it was given for; the map below keeps them
        // apart by interface.
        this->sink = sink;
        sinks[iid] = sink;
        return Kx::KX_OK;
    }
    Result DisableNotificationsImpl(Guid iid, IKxUnknown* gone) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Counts each call, even one that matches no held sink, so that a repeated unlink would
        // show in the tests.
        ++disables;
        // Compared by pointer, so disabling an older sink does not drop a newer one that has taken
        // its place here.
        if (sink.Get() == gone)
            sink.Release();
        const auto it = sinks.find(iid);
        if (it != sinks.end() && it->second.Get() == gone)
            sinks.erase(it);
        return Kx::KX_OK;
    }
    // The sink as interface I (null when none is held).
    template <class I>
    CKxPtr<I> Sink()
    {
        // The lock is held only while the reference is fetched. Callers make their notification
        // calls after it is released, so a call that waits for the client does not block a
        // disable. The returned pointer is a reference of its own and stays usable after the item
        // lets its sink go.
        std::lock_guard<std::mutex> g(lock);
        CKxPtr<I> out;
        if (sink) {
            EXPECT_EQ(out.QueryFrom(sink.Get()), Kx::KX_OK);
        }
        return out;
    }

    // The sink given for interface `iid`, as interface I (null when none).
    template <class I>
    CKxPtr<I> SinkFor(const Guid& iid)
    {
        std::lock_guard<std::mutex> g(lock);
        CKxPtr<I> out;
        const auto it = sinks.find(iid);
        if (it != sinks.end()) {
            EXPECT_EQ(out.QueryFrom(it->second.Get()), Kx::KX_OK);
        }
        return out;
    }
    std::mutex lock;
    // The most recently enabled sink, used by Sink().
    CKxPtr<IKxUnknown> sink;
    std::map<Guid, CKxPtr<IKxUnknown>> sinks; // by the interface each was given for
    // Number of disable calls so far. Tests compare it with the number of notifiers they enabled,
    // to see that each is unlinked once.
    int disables = 0;
    // The answers to the two progress reports of kNotifyTwiceCode.
    std::atomic<Result> firstReport{Kx::KX_OK}, secondReport{Kx::KX_OK};

    Result HandleCommand(PropKey command, IKxParamList* params) override
    {
        if (command.number == kNotifyTwiceCode) {
            // Two progress reports in a row, as a commit on the session's
            // own thread makes them; each waits for the client's answer.
            CKxPtr<IKxObjectManagerNtf> commit = Sink<IKxObjectManagerNtf>();
            // Without an enabled notifier there is nobody to report to, so the command fails
            // before it touches the stored answers.
            if (!commit)
                return Kx::EKX_NOT_INITIALIZED;
            // The answers are kept in atomics instead of being returned, because the test that
            // uses them closes the session under the command and does not get its reply.
            firstReport.store(commit->OnCommitItemProgress(1, 10, nullptr));
            secondReport.store(commit->OnCommitItemProgress(1, 20, nullptr));
            return Kx::KX_OK;
        }
        // Other codes are refused here, which is how a command on an open handle shows that it
        // reached the object.
        if (command.number != kEchoCode)
            return Kx::EKX_NOT_SUPPORTED;
        CKxPtr<IKxVariant> in;
        CheckResult(params->GetParam(kEchoIn, in.ResetForOutput()));
        uint32_t n = 0;
        CheckResult(in->GetUInt32(&n));
        CKxVariant out;
        // An input of 21, for instance, is answered with 42.
        CheckResult(out.SetUInt32(n * 2));
        return params->SetParam(kEchoOut, &out);
    }
};

// Builds a SessionItem but returns it as a plain object. The fixture casts it back to SessionItem
// later, so items put into the store must come from here.
CKxPtr<IKxObject> MakeItemWithId(const Guid& id, uint32_t cls = kClassItem)
{
    CKxPtr<SessionItem> item(new SessionItem());
    EXPECT_EQ(item->SetOid(id), Kx::KX_OK);
    EXPECT_EQ(item->SetClass(cls), Kx::KX_OK);
    // The type is set to the id, so a test that reads a record back knows which type to expect for
    // which object.
    EXPECT_EQ(item->SetType(id), Kx::KX_OK);
    CKxPtr<IKxObject> object;
    EXPECT_EQ(object.QueryFrom(static_cast<IKxObject*>(item.Get())), Kx::KX_OK);
    return object;
}

// A fixed-set store the test fills.
class ItemStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

// Each test runs against an engine with one registered store holding one item, plus a root object
// that is in no store. A recording client is connected to a session of its own.
class SessionObjectsTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base setup comes first because the store is registered with the engine it provides.
        EngineTest::SetUp();
        m_store = new ItemStore();
        ASSERT_EQ(m_store->AddStaticObject(MakeItemWithId(m_itemId).Get()), Kx::KX_OK);
        ASSERT_EQ(m_engine->RegisterStorage(m_storageId, static_cast<IKxObjectStorage*>(m_store.Get())), Kx::KX_OK);
        // The root has class 1, unlike the item, so a record shows which of the two was read. It
        // is set before the session is opened.
        m_root.object = MakeItemWithId(m_rootId, 1);
        m_sessionId = OpenSession();
        ASSERT_EQ(m_session.Connect(m_sessionId.c_str()), Kx::KX_OK);
    }
    // The client leaves first, then the engine goes down, and the store is released last so that
    // it outlives the engine that has it registered.
    void TearDown() override
    {
        EXPECT_EQ(m_session.Disconnect(), Kx::KX_OK);
        EngineTest::TearDown();
        m_store.Release();
    }

    // Sends a set-B (or any) command on the session with the given header
    // handle and storage/object ids; the reply.
    CKxPtr<CKxCommand> Send(const KxCmdId& key, uint32_t handle, const Guid* storageId = nullptr,
                            const Guid* objectId = nullptr, uint32_t echo = 0)
    {
        // Null ids and a zero echo value are left out of the command altogether. Tests use this to
        // send requests with missing inputs, so an echo of 0 cannot be sent through here.
        CKxPtr<CKxCommand> reply;
        // This checks the exchange only. Whether the command succeeded is in the reply's status,
        // which may well be an error.
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                          if (storageId) {
                                              CKxVariant v(*storageId);
                                              ASSERT_EQ(c->SetParam(Cmd::kParamStorageId, &v), Kx::KX_OK);
                                          }
                                          if (objectId) {
                                              CKxVariant v(*objectId);
                                              ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &v), Kx::KX_OK);
                                          }
                                          if (echo) {
                                              CKxVariant v;
                                              ASSERT_EQ(v.SetUInt32(echo), Kx::KX_OK);
                                              ASSERT_EQ(c->SetParam(kEchoIn, &v), Kx::KX_OK);
                                          }
                                      }),
                  Kx::KX_OK);
        return reply;
    }
    uint32_t Open(const Guid& storageId, const Guid& objectId)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0,
                                        &storageId, &objectId);
        EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
        // The new handle comes back in the reply's header, not as a parameter.
        return reply->GetObjectHandle();
    }
    // Sends a session-object command that has no inputs besides the handle and returns its status.
    int32_t Status(uint32_t code, uint32_t handle)
    {
        return Send({Cmd::kSetSessionObjects, code}, handle)->GetStatus();
    }

    CKxPtr<ItemStore> m_store;
    Guid m_storageId = NewGuid(), m_itemId = NewGuid(), m_rootId = NewGuid();
    KxTest::RecordingClient m_session;
    std::u16string m_sessionId;

    // Enables notifications of `iid` on a newly opened handle of the item;
    // the item.
    SessionItem* EnableOnItem(const Guid& iid, uint32_t* handle)
    {
        *handle = Open(m_storageId, m_itemId);
        // The interface id decides what the notifier is enabled for. The item is returned so that
        // the test can fetch the sink it was just given.
        EXPECT_EQ(Switch(Cmd::SessionObjects::kEnableNotifications, *handle, iid), Kx::KX_OK);
        return Item();
    }
    // Enables (disables) notifications of `iid` on `handle`: the answer.
    int32_t Switch(uint32_t code, uint32_t handle, const Guid& iid, CKxIPCClientWin* client = nullptr)
    {
        CKxPtr<CKxCommand> reply;
        // Uses the fixture's own client unless another is passed. Handles belong to a session, so
        // the client must be the one that opened the handle.
        EXPECT_EQ(KxTest::SendCommand(client ? *client : m_session, {Cmd::kSetSessionObjects, code}, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                          CKxVariant v(iid);
                                          ASSERT_EQ(c->SetParam(Cmd::kParamInterfaceId, &v), Kx::KX_OK);
                                      }),
                  Kx::KX_OK);
        return reply->GetStatus();
    }
    SessionItem* Item()
    {
        CKxPtr<IKxObject> item;
        // Asks the store for the object itself, not for a copy, so the sinks and counters seen
        // here are the ones the session works on.
        EXPECT_EQ(m_store->GetObject(m_itemId, item.ResetForOutput(), nullptr), Kx::KX_OK);
        return static_cast<SessionItem*>(item.Get()); // the store keeps it
    }
};

TEST_F(SessionObjectsTest, HandlesCountUpAndAreNeverReused)
{
    const uint32_t first = Open(m_storageId, m_itemId);
    const uint32_t second = Open(m_storageId, m_itemId);
    EXPECT_GE(first, 1u);
    // Opening the same object twice gives two separate handles, each with a lifetime of its own.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Status(Cmd::SessionObjects::kReleaseObject, first), Kx::KX_OK);

    // The second handle still reaches the object; its command's outputs come
    // back, and only those.
    CKxPtr<CKxCommand> reply = Send({Cmd::kSetObject, kEchoCode}, second, nullptr, nullptr, 21);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    // The item doubles the 21 it was sent.
    EXPECT_EQ(KxTest::UInt32Param(reply.Get(), kEchoOut), 42u);

    EXPECT_EQ(Open(m_storageId, m_itemId), second + 1); // the released one is not given out again
}

TEST_F(SessionObjectsTest, TheLastHandleIsGivenOnceAndZeroNever)
{
    // An end point used directly, without a pipe or a client, so that its handle counter can be
    // set.
    CKxSessionEndPoint session(m_engine.get());
    // Two values are left before the 32-bit counter would wrap: 0xFFFFFFFE and 0xFFFFFFFF. One
    // more step would give 0, which must not become a handle.
    session.SetNextHandle(0xFFFFFFFEu);
    auto open = [&](uint32_t* handle) {
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}));
        CKxVariant storageId(m_storageId), objectId(m_itemId);
        EXPECT_EQ(command->SetParam(Cmd::kParamStorageId, &storageId), Kx::KX_OK);
        EXPECT_EQ(command->SetParam(Cmd::kParamObjectId, &objectId), Kx::KX_OK);
        // Handled in this thread, so the outcome is the return value and the handle can be read
        // from the same command afterwards.
        const Result r = session.HandleCommand(command.Get());
        *handle = command->GetObjectHandle();
        return r;
    };
    uint32_t handle = 0;
    ASSERT_EQ(open(&handle), Kx::KX_OK);
    EXPECT_EQ(handle, 0xFFFFFFFEu);
    ASSERT_EQ(open(&handle), Kx::KX_OK);
    EXPECT_EQ(handle, 0xFFFFFFFFu);
    // The range is used up: no handle 0, no handle given a second time.
    EXPECT_EQ(open(&handle), Kx::EKX_OUT_OF_RANGE);
    // The failed open leaves the header handle at 0, which no object answers to.
    EXPECT_EQ(handle, 0u);
    // The refused open added no entry: the two objects opened before are all that is held.
    EXPECT_EQ(session.HandleCount(), 2u);
    // This end point was created by the test and not through an opened session, so the test stops
    // it itself.
    EXPECT_EQ(session.Stop(), Kx::KX_OK);
}

TEST_F(SessionObjectsTest, UnknownHandlesAnswerClientIdNotFound)
{
    const uint32_t open = Open(m_storageId, m_itemId);
    ASSERT_EQ(Status(Cmd::SessionObjects::kReleaseObject, open), Kx::KX_OK);
    // Three ways a handle can be unknown: zero, given out but released, and never given out.
    for (uint32_t handle : {0u, open, 999u}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(Status(Cmd::SessionObjects::kReleaseObject, handle), Kx::EKX_CLIENT_ID_NOT_FOUND);
        EXPECT_EQ(Status(Cmd::SessionObjects::kUnused30, handle), Kx::EKX_CLIENT_ID_NOT_FOUND);
        EXPECT_EQ(Status(Cmd::SessionObjects::kEnableNotifications, handle), Kx::EKX_CLIENT_ID_NOT_FOUND);
        // The command set is a new id that nobody knows, and still the handle error is expected,
        // so the handle is looked up before the set matters.
        EXPECT_EQ(Send({NewGuid(), kEchoCode}, handle)->GetStatus(), Kx::EKX_CLIENT_ID_NOT_FOUND);
    }
    // B 0x30 on an open handle is the object's own command: a plain object
    // has none.
    EXPECT_EQ(Status(Cmd::SessionObjects::kUnused30, Open(m_storageId, m_itemId)), Kx::EKX_NOT_SUPPORTED);
}

TEST_F(SessionObjectsTest, OpenFailuresKeepTheSessionServing)
{
    const Guid unknown = NewGuid();
    // The storage is known but does not hold the object.
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &m_storageId, &unknown)
                  ->GetStatus(),
              Kx::EKX_NOT_FOUND);
    // The reverse: the object exists, but the storage named is not registered. Opening does not go
    // on to search the other storages, unlike reading a record.
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &unknown, &m_itemId)
                  ->GetStatus(),
              Kx::EKX_NOT_FOUND);
    // Missing and mistyped inputs.
    EXPECT_NE(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &m_storageId)->GetStatus(),
              Kx::KX_OK);
    CKxPtr<CKxCommand> mistyped;
    ASSERT_EQ(KxTest::SendCommand(m_session, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject},
                                  &mistyped,
                                  [&](CKxCommand* c) {
                                      CKxVariant text(u"not a guid");
                                      // A text stands where an id is expected. The test asks for a
                                      // failure but does not fix which error it is.
                                      ASSERT_EQ(c->SetParam(Cmd::kParamStorageId, &text), Kx::KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &text), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_NE(mistyped->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Open(m_storageId, m_itemId), 1u); // failures took no handle
}

TEST_F(SessionObjectsTest, TheRootIsFoundByItsIdWhateverTheStorage)
{
    const Guid unknown = NewGuid();
    // The storage id belongs to no storage, yet the open succeeds because the object id is the
    // root's.
    EXPECT_GE(Open(unknown, m_rootId), 1u);
    EXPECT_GE(Open(GUID_NULL, m_itemId), 1u); // a null storage id asks every storage
}

TEST_F(SessionObjectsTest, ReadRecordFindsObjectsThroughOtherStoragesAndTakesNoHandle)
{
    const Guid unregistered = NewGuid();
    // The item lies in a storage other than the one named, and the root in none; both must be
    // found although the storage id is not registered.
    for (const Guid& objectId : {m_itemId, m_rootId}) {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord}, 0,
                                        &unregistered, &objectId);
        ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
        CKxPtr<IKxVariant> record;
        ASSERT_EQ(reply->GetParam(Cmd::kParamObject, record.ResetForOutput()), Kx::KX_OK);
        // A new, empty item that the record is read into, so the id checked afterwards can only
        // have come from the record.
        CKxPtr<SessionItem> copy(new SessionItem());
        uint32_t cls = 0;
        Guid type;
        ASSERT_EQ(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(copy.Get())), Kx::KX_OK);
        Guid oid;
        ASSERT_EQ(copy->GetOid(&oid), Kx::KX_OK);
        EXPECT_EQ(oid, objectId);
        EXPECT_EQ(type, objectId); // the items' type is their id
        // The root was made with class 1 and the item with kClassItem.
        EXPECT_EQ(cls, objectId == m_rootId ? 1u : kClassItem);
        EXPECT_EQ(reply->GetObjectHandle(), 0u);
        EXPECT_EQ(reply->FindParam(Cmd::kParamStorageId), nullptr); // inputs are not echoed
    }
    const Guid unknown = NewGuid();
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord}, 0, &m_storageId, &unknown)
                  ->GetStatus(),
              Kx::EKX_NOT_FOUND);
    // The first open still gets handle 1, so neither the successful reads nor the failed one used
    // up a number.
    EXPECT_EQ(Open(m_storageId, m_itemId), 1u);
}

TEST_F(SessionObjectsTest, ClosingTheSessionReleasesItsObjects)
{
    Open(m_storageId, m_itemId);
    Open(m_storageId, m_itemId);
    // A reference of the test's own keeps the item alive, so its count can still be read after the
    // engine has stopped.
    CKxPtr<IKxObject> item;
    ASSERT_EQ(m_store->GetObject(m_itemId, item.ResetForOutput(), nullptr), Kx::KX_OK);
    auto* counted = static_cast<SessionItem*>(item.Get());
    // AddRef returns the count after adding, so one is taken off to get the count as it stood. The
    // extra reference is given back at once.
    const uint32_t held = counted->AddRef() - 1;
    counted->Release();
    EXPECT_EQ(m_engine->Stop(), Kx::KX_OK);
    // Two references, one for each open handle, must be gone, and this AddRef adds one. With 5
    // held before, the stop leaves 3 and the call returns 4, which is 5 - 2 + 1.
    EXPECT_EQ(counted->AddRef(), held - 2 + 1);
    counted->Release();
}

TEST_F(SessionObjectsTest, TheEngineAnswersAsItsAccessInterface)
{
    CKxPtr<IKxEngineAccess> access;
    ASSERT_EQ(m_engine->QueryInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxObjectStorage> store;
    ASSERT_EQ(m_engine->GetStorage(m_storageId, store.ResetForOutput()), Kx::KX_OK);
    // The setup already registered this id. A second registration is refused even though it passes
    // the same store.
    EXPECT_EQ(access->RegisterStorage(m_storageId, store.Get()), Kx::EKX_ALREADY_EXIST);
    const PropDescription* row = nullptr;
    EXPECT_EQ(access->GetPropertyDescription(PropKey(NewGuid(), 1), &row), Kx::EKX_NOT_FOUND);
    CKxPtr<IKxDatabase> db;
    EXPECT_EQ(access->CreateDatabase(db.ResetForOutput()), Kx::KX_OK);
    EXPECT_NE(db.Get(), nullptr);
    EXPECT_EQ(access->ReservedA(), Kx::EKX_NOT_IMPLEMENTED);
    CKxPtr<IKxUnknown> other;
    // The engine is not an object of the tree, so it must refuse this interface.
    EXPECT_EQ(m_engine->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(other.ResetForOutput())),
              Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

TEST_F(SessionObjectsTest, NotificationsReachTheClientAndCarryItsAnswerBack)
{
    // The client has to be subscribed before the item reports anything, or it would not receive
    // the calls checked below.
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    uint32_t handle = 0;
    SessionItem* item = EnableOnItem(IID_IKxCommandNotify, &handle);
    ASSERT_NE(item, nullptr);

    // Called from a thread of the engine's own, as a worker would.
    Result commandAnswer = Kx::EKX_FAILED, progressAnswer = Kx::EKX_FAILED, resultAnswer = Kx::EKX_FAILED;
    // Shared with the worker: the client's outputs are written into this list and read here after
    // the join.
    CKxPtr<CKxParamList> params(new CKxParamList());
    std::thread worker([&] {
        CKxPtr<IKxCommandNotify> command = item->Sink<IKxCommandNotify>();
        ASSERT_NE(command.Get(), nullptr);
        commandAnswer = command->OnCommand({Cmd::kSetObject, kEchoCode}, params.Get());
        // Switched after the first call has returned, so the command is answered with success and
        // the two enumeration calls with cancelled.
        m_session.answer.store(Kx::EKX_CANCELLED);
        // The notifier was enabled for IKxCommandNotify but also answers other notification
        // interfaces, so one sink can carry different kinds of report.
        CKxPtr<IKxObjectEnumeratorNtf> enumeration = item->Sink<IKxObjectEnumeratorNtf>();
        progressAnswer = enumeration->OnEnumProgress(50);
        resultAnswer = enumeration->OnEnumResult(nullptr);
    });
    // The answers are plain variables written by the worker; the join is what makes them ready to
    // be read here.
    worker.join();
    EXPECT_EQ(commandAnswer, Kx::KX_OK);
    CKxPtr<IKxVariant> out;
    ASSERT_EQ(params->GetParam(kEchoOut, out.ResetForOutput()), Kx::KX_OK); // the client's output came back
    EXPECT_EQ(progressAnswer, Kx::EKX_CANCELLED); // the client's answer steers the engine's work
    EXPECT_EQ(resultAnswer, Kx::EKX_CANCELLED);
    // The calls were made one after another and each waited for its answer, so the order received
    // is the order sent.
    const auto seen = m_session.Received();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].key.code, kEchoCode);
    EXPECT_EQ(seen[1].key.code, Cmd::Enumerator::kNtfProgress);
    EXPECT_EQ(seen[2].key.code, Cmd::Enumerator::kNtfResult);
    EXPECT_FALSE(seen[2].hasRecord); // no object, no record
    for (const auto& n : seen)
        EXPECT_EQ(n.handle, handle);

    // Disabled: the object lets go, a later call sends nothing.
    CKxPtr<IKxObjectNotify> kept = item->Sink<IKxObjectNotify>();
    // This reference keeps the notifier alive after the item has dropped it, so that a late call
    // can be tried on it.
    ASSERT_NE(kept.Get(), nullptr);
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(m_session, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kDisableNotifications},
                                  &reply,
                                  [&](CKxCommand* c) {
                                      ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                      CKxVariant v(IID_IKxCommandNotify);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamInterfaceId, &v), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(item->disables, 1);
    // The notifier still exists but is cut off from its session, so it reports an error and writes
    // nothing.
    EXPECT_EQ(kept->OnObjectAdded(item), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_session.Received().size(), 3u);
}

TEST_F(SessionObjectsTest, ClosingTheSessionUnlinksItsNotifiersOnce)
{
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    uint32_t handle = 0;
    SessionItem* item = EnableOnItem(IID_IKxObjectNotify, &handle);
    // All three interfaces are fetched now, because the item drops its sink when the session
    // closes and Sink() would then return null.
    CKxPtr<IKxObjectManagerNtf> commit = item->Sink<IKxObjectManagerNtf>();
    CKxPtr<IKxTransferNotify> transfer = item->Sink<IKxTransferNotify>();
    CKxPtr<IKxObjectNotify> change = item->Sink<IKxObjectNotify>();
    ASSERT_NE(change.Get(), nullptr);
    EXPECT_EQ(change->OnObjectUpdated(item), Kx::KX_OK); // one-way: written, not answered
    // A one-way call returns before the client has seen it, so the test waits for its arrival
    // before it counts anything.
    EXPECT_TRUE(KxTest::WaitUntil("the change notification", [&] { return m_session.Received().size() == 1; }));

    // The session ends while an engine worker keeps reporting.
    std::atomic<bool> stop{false};
    // Reports without pause, so that the close is likely to meet a call in progress. The single
    // answers are ignored because they depend on where the close falls.
    std::thread worker([&] {
        while (!stop)
            IgnoreResult(commit->OnCommitItemProgress(1, 50, nullptr)); // answered or refused, never unsafe
    });
    const size_t before = m_session.Received().size();
    EXPECT_EQ(CloseSession(m_sessionId), Kx::KX_OK);
    // The worker is stopped only after the close has returned, so it also calls into a notifier
    // that is already cut off.
    stop = true;
    worker.join();
    // Closing the session makes the same disable call on the item that a client's request would,
    // and makes it once.
    EXPECT_EQ(item->disables, 1);
    // Taken after the worker has ended, so the number can change only if one of the calls below
    // writes something.
    const size_t after = m_session.Received().size();
    EXPECT_GE(after, before);
    EXPECT_EQ(change->OnObjectAdded(item), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(commit->OnCommitAdded(Kx::KX_OK, item), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(commit->OnCommitCopied(Kx::KX_OK, m_itemId, m_itemId), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(transfer->OnDataTransferred(3, 1, 10, 5), Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxCommandNotify> command;
    // Reached through the kept pointer, since the item no longer holds a sink to ask.
    ASSERT_EQ(command.QueryFrom(change.Get()), Kx::KX_OK);
    EXPECT_EQ(command->OnCommand({Cmd::kSetObject, kEchoCode}, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_session.Received().size(), after); // nothing written after the close
}

TEST_F(SessionObjectsTest, TwoNotifiersOnOneHandleForDifferentInterfacesStayApart)
{
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    const uint32_t handle = Open(m_storageId, m_itemId);
    ASSERT_EQ(Switch(Cmd::SessionObjects::kEnableNotifications, handle, IID_IKxObjectNotify), Kx::KX_OK);
    // A second interface on the same handle adds a notifier beside the first instead of replacing
    // it.
    ASSERT_EQ(Switch(Cmd::SessionObjects::kEnableNotifications, handle, IID_IKxCommandNotify), Kx::KX_OK);
    SessionItem* item = Item();
    // Looked up by interface, because Sink() would give the one enabled last for both.
    CKxPtr<IKxObjectNotify> changes = item->SinkFor<IKxObjectNotify>(IID_IKxObjectNotify);
    CKxPtr<IKxCommandNotify> commands = item->SinkFor<IKxCommandNotify>(IID_IKxCommandNotify);
    ASSERT_NE(changes.Get(), nullptr);
    ASSERT_NE(commands.Get(), nullptr);

    // Disabling the second leaves the first as it was, and the other way round.
    ASSERT_EQ(Switch(Cmd::SessionObjects::kDisableNotifications, handle, IID_IKxCommandNotify), Kx::KX_OK);
    EXPECT_EQ(item->SinkFor<IKxCommandNotify>(IID_IKxCommandNotify).Get(), nullptr);
    EXPECT_NE(item->SinkFor<IKxObjectNotify>(IID_IKxObjectNotify).Get(), nullptr);
    // The disabled notifier refuses its call while the other one, on the same handle, still
    // delivers.
    EXPECT_EQ(commands->OnCommand({Cmd::kSetObject, kEchoCode}, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(changes->OnObjectUpdated(item), Kx::KX_OK); // one-way: written, not answered
    EXPECT_TRUE(KxTest::WaitUntil("the change notification", [&] { return m_session.Received().size() == 1; }));

    ASSERT_EQ(Switch(Cmd::SessionObjects::kDisableNotifications, handle, IID_IKxObjectNotify), Kx::KX_OK);
    EXPECT_EQ(item->SinkFor<IKxObjectNotify>(IID_IKxObjectNotify).Get(), nullptr);
    EXPECT_EQ(changes->OnObjectUpdated(item), Kx::EKX_INVALID_POINTER);
    // One disable call for each of the two notifiers.
    EXPECT_EQ(item->disables, 2);
}

namespace {

// A session client that holds the first notification it receives unanswered
// until the test lets it go, and tells when its notification thread ended.
class HoldingClient : public KxTest::RecordingClient {
public:
    Result OnNotification(IKxCommand* n) override
    {
        // Recorded before the wait, so the held notification already counts as received while it
        // is still unanswered.
        const Result r = RecordingClient::OnNotification(n);
        // The exchange returns the old value, so only the first call gets false and waits; later
        // ones pass straight through.
        if (!held.exchange(true)) {
            EXPECT_TRUE(KxTest::WaitUntil("the test to let the notification go", [&] { return letGo.load(); }));
        }
        return r;
    }
    // Signals between threads: held and ended are set on the client's notification thread, letGo
    // by the test.
    std::atomic<bool> held{false}, letGo{false}, ended{false};

protected:
    Result ThreadProc() override
    {
        const Result r = RecordingClient::ThreadProc();
        // Set after the receiving loop has returned. From then on no further notification can be
        // recorded, and the number received is final.
        ended = true;
        return r;
    }
};

} // namespace

TEST_F(SessionObjectsTest, ANotificationSentWhileItsEndPointClosesIsCancelledAndNeverSent)
{
    // A session of its own, whose client holds the first notification.
    const std::u16string id = OpenSession();
    // Separate from the fixture's client, so this session can be closed while m_session stays
    // connected for the teardown.
    HoldingClient client;
    ASSERT_EQ(client.Connect(id.c_str()), Kx::KX_OK);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    CKxPtr<CKxCommand> opened;
    ASSERT_EQ(KxTest::SendCommand(client, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, &opened,
                                  [&](CKxCommand* c) {
                                      CKxVariant sid(m_storageId), oid(m_itemId);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamStorageId, &sid), Kx::KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &oid), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    const uint32_t handle = opened->GetObjectHandle();
    // The handle was opened by this client, so the request has to go through it too.
    ASSERT_EQ(Switch(Cmd::SessionObjects::kEnableNotifications, handle, IID_IKxObjectManagerNtf, &client), Kx::KX_OK);
    SessionItem* item = Item();

    // The session's own thread reports twice; the first report waits for
    // an answer that does not come.
    std::thread command([&] {
        // This blocks until the session closes, because the item's command waits for an answer the
        // client holds back. It therefore needs a thread of its own, and its result means nothing
        // here.
        IgnoreResult(KxTest::SendCommand(client, {Cmd::kSetObject, kNotifyTwiceCode}, nullptr, [&](CKxCommand* c) {
            ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
        })); // never answered: the session closes under it
    });
    // The close must not start until the first report is on its way, or there would be no waiting
    // call to break off.
    ASSERT_TRUE(KxTest::WaitUntil("the first report to arrive", [&] { return client.held.load(); }));

    // The session closes: the waiting report is broken off, and the second,
    // made once its end point is closing, answers cancelled at once and goes
    // nowhere.
    EXPECT_EQ(CloseSession(id), Kx::KX_OK);
    // Both fields start as KX_OK, so cancelled can only come from the calls. They are read as soon
    // as the close returns, which means the close has to see the item's command through to its end
    // first.
    EXPECT_EQ(item->firstReport.load(), Kx::EKX_CANCELLED);
    EXPECT_EQ(item->secondReport.load(), Kx::EKX_CANCELLED);
    // Released only now: an answer given before the close would have let the first report succeed.
    client.letGo = true;
    // Counting earlier could miss a second report still on its way, so the test waits until the
    // receiving thread has finished.
    ASSERT_TRUE(KxTest::WaitUntil("the client's notifications to end", [&] { return client.ended.load(); }));
    EXPECT_EQ(client.Received().size(), 1u) << "a report was sent after its end point began to close";
    // Joined before the client disconnects and goes out of scope, since the thread uses it by
    // reference.
    command.join();
    EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
}

} // namespace
