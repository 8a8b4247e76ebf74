// The object proxies and the interface proxies of the library, linked
// directly, against the real engine the library starts from a scratch
// install with the client-proxy test plug-in: the property rules of a bound
// item, the notification link, refresh, unbound objects, content of a
// contact through resource streams, the wire forms and end states of the
// manager, search, change-log and stream proxies, and replies that lack or
// mistype what they should carry.
//
// RecordingPipe stands in front of a real session pipe: it writes down what
// a proxy sends ("D30", "B60", "listen"...) with the parameter ids of each
// command, and may change a reply before the proxy sees it.
#include "ClientTestInstall.h"
#include "CproxyIds.h"
#include "KxAPI.h"
#include "KxClientParams.h"
#include "KxCmdPipe.h"
#include "KxCommandSets.h"
#include "KxGuidList.h"
#include "KxObjectFactory.h"
#include "KxObjectManager.h"
#include "KxObjectProxies.h"
#include "KxPropIdList.h"
#include "KxResourceProxies.h"
#include "KxRuleList.h"
#include "KxStorageProxies.h"
#include "KxString.h"
#include "KxSystemAccess.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

using namespace Kx;
using namespace Kx::Client;
using namespace KxCproxy;

namespace {

// The ids below are looked up in a live store or compared with what an enumeration returns, so a
// wrong digit compiles well and shows up only as a failed lookup when a test runs.
const Guid kRootStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
const Guid kContactService = Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}");
const Guid kContactsLibrary = Guid::FromString("{575f4dca-fc1e-5b10-7d13-938e4289fa95}");
const Guid kContent = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
const Guid kTypeContact = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
const Guid kFormatAbstract = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
// A resource of the client's own (a contact's content is made from its properties).
const Guid kNotes = Guid::FromString("{7e57c0b0-0000-4000-8000-00000000aaaa}");

// Writes a command id in the short form the expected lists use: the letter of its command set,
// then the code in upper-case hex without padding. Code 0xB0 in the set with letter D becomes
// "DB0". A set that CommandSetOf does not know gives '?' in place of the letter, so the mismatch
// shows in the test output instead of crashing here.
std::string Letter(const KxCmdId& key)
{
    const Cmd::CommandSetInfo* set = Cmd::CommandSetOf(key);
    char text[16];
    std::snprintf(text, sizeof text, "%c%X", set ? set->letter : '?', key.code);
    return text;
}

// Collects the ids in a set, so comparisons do not depend on the order in which a proxy put its
// parameters. A command whose id list cannot be fetched gives an empty set, the same as one
// without parameters.
std::set<uint32_t> ParamIds(IKxCommand* command)
{
    std::set<uint32_t> ids;
    CKxPtr<IKxList<uint32_t>> list;
    if (Failed(command->GetParamIds(list.ResetForOutput())))
        return ids;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        uint32_t id = 0;
        if (Succeeded(list->GetAt(i, &id)))
            ids.insert(id);
    }
    return ids;
}

// Wraps a pipe and forwards each call, keeping two parallel lists: entry i of `sent` and entry i
// of `params` belong to the same call. A new method that records must add to both lists, or the
// parameter checks of later commands look at the wrong entry.
class RecordingPipe : public CKxSingleInterfaceT<IKxCmdPipe> {
public:
    explicit RecordingPipe(IKxCmdPipe* inner) : m_inner(inner) {}

    Result OpenObject(Guid sid, Guid oid, uint32_t* handle) override
    {
        Note("B10");
        return m_inner->OpenObject(sid, oid, handle);
    }
    Result ReleaseObject(uint32_t handle) override
    {
        Note("B20");
        return m_inner->ReleaseObject(handle);
    }
    Result AddListener(uint32_t handle, IKxCmdPipeNtf* listener) override
    {
        Note("listen");
        return m_inner->AddListener(handle, listener);
    }
    Result RemoveListener(uint32_t handle) override
    {
        Note("unlisten");
        return m_inner->RemoveListener(handle);
    }
    Result EnableNotifications(uint32_t handle, Guid iid) override
    {
        Note("B60");
        return m_inner->EnableNotifications(handle, iid);
    }
    Result DisableNotifications(uint32_t handle, Guid iid) override
    {
        Note("B70");
        return m_inner->DisableNotifications(handle, iid);
    }
    // The same command object carries the request out and the reply back. Its id and parameter ids
    // are therefore written down before the send; afterwards they would be those of the reply. The
    // calls around this one record a fixed text in the same letter-and-code style.
    Result SendCommand(uint32_t handle, IKxCommand* command) override
    {
        KxCmdId key;
        EXPECT_EQ(command->GetCommandId(&key), KX_OK);
        {
            // The lock covers the recording alone. std::mutex is not recursive, so holding it
            // across the send would hang a tamper hook that calls back into this pipe, and would
            // block calls recorded from another thread.
            std::lock_guard<std::mutex> lock(m_lock);
            sent.push_back(Letter(key));
            params.push_back(ParamIds(command));
        }
        Result r = m_inner->SendCommand(handle, command);
        // Runs after the real pipe has answered, so whatever the engine did for the command has
        // happened even if the reply is changed here. The result goes in by reference: a hook can
        // turn a failure into success or the reverse.
        if (tamper)
            tamper(key, command, r);
        return r;
    }
    // Forwarded without a record, so that the exact command lists in the tests do not depend on
    // how often a proxy asks for the session handle.
    Result GetSessionHandle(uint32_t* handle) override { return m_inner->GetSessionHandle(handle); }

    // Hands out the names recorded so far and starts both lists afresh. The parameter sets are
    // thrown away, so a test that needs them reads `params` before it calls this; after it, index
    // 0 is the next call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> taken;
        taken.swap(sent);
        params.clear();
        return taken;
    }

    // Tests also read these two lists directly, without the lock. That is sound while no other
    // thread is calling the pipe, for example after a synchronous call has returned.
    std::vector<std::string> sent;
    std::vector<std::set<uint32_t>> params;
    // Changes the reply of a command (and the send's result) before the
    // proxy reads it.
    std::function<void(const KxCmdId&, IKxCommand*, Result&)> tamper;

private:
    // Records a call that is not a command. The empty parameter set keeps `params` level with
    // `sent`.
    void Note(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sent.push_back(what);
        params.emplace_back();
    }
    CKxPtr<IKxCmdPipe> m_inner;
    std::mutex m_lock;
};

// The access object in front of the library's: a proxy given it sends its
// notification link through a recording pipe and writes down its commands
// of the object set.
class RecordingAccess : public CKxSingleInterfaceT<IKxSystemAccess> {
public:
    Result GetObject(uint32_t handle, Guid sid, Guid oid, IKxObject** out) override
    {
        return Real().GetObject(handle, sid, oid, out);
    }
    Result GetObjectSession(IKxObject* object, IKxCmdPipe** pipe) override
    {
        return Real().GetObjectSession(object, pipe);
    }
    // Puts a new recording pipe in front of the session pipe the library hands out and keeps it in
    // `link`. Until a proxy asks for its pipe `link` is null, and a later request replaces it, so
    // a test must look at it after the step that sets up the link.
    Result CreateSessionPipe(IKxObject* object, IKxCmdPipe** pipe) override
    {
        CKxPtr<IKxCmdPipe> shared;
        CheckResult(Real().CreateSessionPipe(object, shared.ResetForOutput()));
        link.Assign(new RecordingPipe(shared.Get()));
        return KxHandOut(static_cast<IKxCmdPipe*>(link.Get()), pipe);
    }
    Result CreateEnumerator(IKxObject* object, IKxObjectEnumerator** out) override
    {
        return Real().CreateEnumerator(object, out);
    }
    // Writes the command down before it is carried out, so one the engine refuses is recorded too.
    // The inner scope gives the lock back before the real call, which may take as long as the
    // engine needs.
    Result OpenObjectHandle(IKxObject* object, KxCmdId command, IKxParamList* params) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            commands.push_back(Letter(command));
        }
        return Real().OpenObjectHandle(object, command, params);
    }
    Result GetPropInfoList(IKxObject* object, IKxPropInfoList** list) override
    {
        return Real().GetPropInfoList(object, list);
    }
    Result CreateObjectManager(IKxObject* object, IKxObjectManager** out) override
    {
        return Real().CreateObjectManager(object, out);
    }
    // With `interfaces` unset this is the library's own behaviour. With it set, the search proxy
    // talks through that recording pipe, so a test can change replies to a proxy that a storage
    // object made for itself. CreateChangeLog follows the same rule; the manager and resource
    // factories do not look at `interfaces`.
    Result CreateObjectSearch(IKxObject* object, IKxObjectSearch** out) override
    {
        if (!interfaces)
            return Real().CreateObjectSearch(object, out);
        return Make<CKxObjectSearch>(object, out);
    }
    Result CreateChangeLog(IKxObject* object, IKxChangeLog** out) override
    {
        if (!interfaces)
            return Real().CreateChangeLog(object, out);
        return Make<CKxChangeLog>(object, out);
    }
    Result CreateResourceManager(IKxObject* object, IKxResourceManager** out) override
    {
        return Real().CreateResourceManager(object, out);
    }

    // Empties the list as it returns it, so two calls around a step give exactly the commands of
    // that step.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> taken;
        taken.swap(commands);
        return taken;
    }

    std::vector<std::string> commands;
    CKxPtr<RecordingPipe> link;
    // When set, search and change-log proxies are made on it.
    CKxPtr<RecordingPipe> interfaces;

private:
    static CKxSystemAccess& Real() { return CKxSystemAccess::Instance(); }
    // Builds a proxy of class P on the recording pipe. The handle is opened through that pipe as
    // well, so "B10" is recorded ahead of the proxy's commands, and the proxy's release of the
    // handle shows up there as "B20".
    template <class P, class I>
    Result Make(IKxObject* object, I** out)
    {
        Guid sid, oid;
        CheckResult(object->GetSid(&sid));
        CheckResult(object->GetOid(&oid));
        uint32_t handle = 0;
        CheckResult(interfaces->OpenObject(sid, oid, &handle));
        CKxPtr<P> proxy(new P(sid, oid, interfaces.Get(), handle));
        *out = static_cast<I*>(proxy.Detach());
        return KX_OK;
    }
    std::mutex m_lock;
};

// Keeps the names of added objects and returns `answer` from each callback, which lets a test
// check that a sink's result travels back to the sender. An object without a readable name adds
// nothing to the list but is still answered.
class ObjectSink : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Result OnObjectAdded(IKxObject* object) override
    {
        CKxPtr<IKxString> name;
        if (Succeeded(object->GetName(name.ResetForOutput())) && name)
            added.push_back(name->ToUtf8());
        return answer;
    }
    Result OnObjectUpdated(IKxObject*) override { return answer; }
    Result OnObjectDeleted(IKxObject*) override { return answer; }
    std::vector<std::string> added;
    Result answer = KX_OK;
};

// Counts progress reports; answers `answer` to each.
class TransferSink : public CKxSingleInterfaceT<IKxTransferNotify> {
public:
    // The figures are stored before onReport runs, so the hook can already read them. They are
    // atomic because the report arrives on another thread than the test's; `answer` and `onReport`
    // are plain members and must be set while no transfer is running.
    Result OnDataTransferred(uint32_t kind, uint32_t, uint64_t total, uint64_t done) override
    {
        ++reports;
        lastKind = kind;
        lastTotal = total;
        lastDone = done;
        if (onReport)
            onReport();
        return answer;
    }
    std::function<void()> onReport; // runs on the notification thread
    std::atomic<int> reports{0};
    std::atomic<uint32_t> lastKind{0};
    std::atomic<uint64_t> lastTotal{0}, lastDone{0};
    Result answer = KX_OK;
};

CKxVariant UInt32Value(uint32_t v)
{
    CKxVariant value;
    EXPECT_EQ(value.SetUInt32(v), KX_OK);
    return value;
}

// A value of another type is recorded as a test failure and read as 0, since a function that
// returns a value cannot use the ASSERT macros.
uint32_t UInt32Of(IKxVariant* value)
{
    uint32_t v = 0;
    EXPECT_EQ(value->GetUInt32(&v), KX_OK);
    return v;
}

// Drops parameter `id` from a reply, or puts a uint32 in its place.
void DropParam(IKxCommand* reply, uint32_t id)
{
    auto* own = dynamic_cast<CKxCommand*>(reply);
    ASSERT_NE(own, nullptr);
    CKxPtr<CKxCommand> copy;
    copy.Attach(new CKxCommand());
    ASSERT_EQ(copy->CopyFrom(static_cast<IKxCommand*>(own)), KX_OK);
    // The parameter is left out by rebuilding: the reply is copied, emptied, and refilled with the
    // rest. The copy has to be complete before the Reset, because the values are read back from
    // it. An id the reply never had leaves the same parameters in place.
    ASSERT_EQ(own->Reset(), KX_OK);
    for (uint32_t kept : ParamIds(copy.Get())) {
        if (kept == id)
            continue;
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(copy->GetParam(kept, value.ResetForOutput()), KX_OK);
        ASSERT_EQ(own->SetParam(kept, value.Get()), KX_OK);
    }
}

// Leaves the parameter present but with a number where a record or a list belongs. That takes a
// proxy past its check for a missing parameter and into the one for the type.
void MistypeParam(IKxCommand* reply, uint32_t id)
{
    CKxVariant wrong = UInt32Value(7);
    ASSERT_EQ(reply->SetParam(id, &wrong), KX_OK);
}

// Gives each test its own install with the plug-in, a session, and objects that are ready to be
// fetched. The access object is a process-wide singleton, so what a test leaves in it would be met
// by the next one; TearDown therefore ends the session and drops the objects.
class ClientProxiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run side by side from writing to
        // each other's file.
        m_file = std::filesystem::temp_directory_path() / ("kx-cproxy-" + std::to_string(::getpid()));
        {
            // The file holds 1000 bytes counting up from 0 and wrapping after 255, so byte 256 is
            // 0 again. The scope closes the stream, which puts the content on disk before the
            // engine starts.
            std::ofstream out(m_file, std::ios::binary);
            for (int i = 0; i < 1000; ++i)
                out.put(static_cast<char>(i & 0xFF));
        }
        ::setenv("KX_TEST_CPROXY_FILE", m_file.c_str(), 1);
        // The install was made as a member, before SetUp began. The file's path is already in the
        // environment at this point, so whatever Initialize starts or loads can read it.
        ASSERT_TRUE(m_install.Ready());
        ASSERT_EQ(m_access.Initialize(10, &m_handle), KX_OK);
        // The bus loads its children on its first enumeration.
        CKxPtr<IKxObjectEnumerator> e;
        // No object is fetched between begin and end: starting the enumeration is enough to make
        // the bus load its children. The end takes over the enumerator through Detach, so it must
        // not be used afterwards.
        ASSERT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, Get(kRootStorage, kBus).Get(), e.ResetForOutput()), KX_OK);
        ASSERT_EQ(KXAPI_EnumObjectsEnd(e.Detach()), KX_OK);
        // The store takes them in once the load is committed.
        ASSERT_TRUE(KxTest::WaitUntil("the bus's children", [&] {
            // The three objects the tests rely on. The log storage is found under its own id both
            // as storage and as object. One that cannot be fetched yet makes the whole check start
            // again at the next poll.
            for (const auto& [sid, oid] : {std::pair{kStorage, kDescribedItem}, std::pair{kStorage, kFileItem},
                                           std::pair{kLogStorage, kLogStorage}}) {
                CKxPtr<IKxObject> object;
                if (m_access.GetObject(m_handle, sid, oid, object.ResetForOutput()) != KX_OK)
                    return false;
            }
            return true;
        }));
    }
    void TearDown() override
    {
        // The session goes first, then the cached objects, and the file last, when the engine
        // should have no more need of it. The error_code overload keeps a failed removal from
        // throwing out of TearDown.
        IgnoreResult(m_access.Terminate(m_handle, 0)); // a test may have closed it
        m_access.ReleaseAllObjects();
        std::error_code ignored;
        std::filesystem::remove(m_file, ignored);
    }

    // Returns null after recording a failure, because ASSERT cannot be used in a function with a
    // return value. Tests that go on to use the object check it first.
    CKxPtr<IKxObject> Get(const Guid& sid, const Guid& oid)
    {
        CKxPtr<IKxObject> object;
        EXPECT_EQ(m_access.GetObject(m_handle, sid, oid, object.ResetForOutput()), KX_OK);
        return object;
    }
    // The described item with a recording access object.
    CKxPtr<IKxObject> Described()
    {
        // The recorder has to be in place before the item is used: commands the item sent through
        // the library's own access object would be missing from the recorded list.
        CKxPtr<IKxObject> item = Get(kStorage, kDescribedItem);
        if (item) {
            EXPECT_EQ(item->SetInterface(IID_IKxSystemAccess, static_cast<IKxSystemAccess*>(recorder.Get())), KX_OK);
        }
        return item;
    }
    // Walks from the contact service on the local computer to its storage. The storage is taken to
    // be the first child the service lists, so one Next is enough; the other children, if there
    // are any, are not looked at.
    CKxPtr<IKxObject> ContactStorage()
    {
        CKxPtr<IKxObject> service;
        EXPECT_EQ(KXAPI_GetService(m_handle, kLocalComputer, kContactService, GUID_NULL, service.ResetForOutput()),
                  KX_OK);
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, service.Get(), e.ResetForOutput()), KX_OK);
        CKxPtr<IKxObject> storage;
        EXPECT_EQ(KXAPI_EnumObjectsNext(e.Get(), storage.ResetForOutput()), KX_OK);
        EXPECT_EQ(KXAPI_EnumObjectsEnd(e.Detach()), KX_OK);
        return storage;
    }
    // The "Contacts" container of the contact storage: its storage and object id.
    void ContactsLibrary(Guid* sid, Guid* oid)
    {
        // Results go out through pointers because the ASSERT macros need a void function. A failed
        // ASSERT leaves this helper but not the test that called it, which then goes on with the
        // ids it had.
        CKxPtr<IKxObject> storage = ContactStorage();
        CKxPtr<IKxObjectEnumerator> e;
        ASSERT_EQ(KXAPI_EnumObjectsBegin(m_handle, 0, storage.Get(), e.ResetForOutput()), KX_OK);
        CKxPtr<IKxObject> library, child;
        // Stops at the first match or at the first answer other than KX_OK, which covers both the
        // end of the list and an error. The enumeration is ended before the result is checked, so
        // a missing library does not leave it open.
        while (!library && KXAPI_EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK) {
            Guid id;
            if (child->GetOid(&id) == KX_OK && id == kContactsLibrary)
                library = child;
        }
        ASSERT_EQ(KXAPI_EnumObjectsEnd(e.Detach()), KX_OK);
        ASSERT_TRUE(library);
        ASSERT_EQ(library->GetSid(sid), KX_OK);
        ASSERT_EQ(library->GetOid(oid), KX_OK);
    }
    // A recording pipe in front of this thread's session, and a handle on
    // the object there.
    CKxPtr<RecordingPipe> Recording()
    {
        CKxPtr<IKxCmdPipe> pipe;
        EXPECT_EQ(m_access.FindSession(m_handle, pipe.ResetForOutput()), KX_OK);
        return CKxPtr<RecordingPipe>(new RecordingPipe(pipe.Get()));
    }
    // Opens a handle through the recording pipe and gives it to the new proxy, which releases it
    // later. The Take drops the "B10" of that opening, so the lists a test compares begin with the
    // proxy's own commands.
    template <class P>
    CKxPtr<P> Proxy(RecordingPipe* pipe, const Guid& sid, const Guid& oid)
    {
        uint32_t handle = 0;
        EXPECT_EQ(pipe->OpenObject(sid, oid, &handle), KX_OK);
        CKxPtr<P> proxy(new P(sid, oid, pipe, handle));
        pipe->Take();
        return proxy;
    }

    // Declared first and therefore destroyed last: the recorder, and any pipes it still holds, go
    // before the install they worked with.
    KxClientTest::Install m_install{{"KxTestCproxy.so"}};
    CKxSystemAccess& m_access = CKxSystemAccess::Instance();
    uint32_t m_handle = 0;
    CKxPtr<RecordingAccess> recorder{new RecordingAccess()};
    std::filesystem::path m_file;
};

} // namespace

// Runs a table of property calls on one item and checks, for each, both the result and whether the
// engine was asked. The rows build on one another, so their order matters.
TEST_F(ClientProxiesTest, PropertyRulesOfABoundItem)
{
    CKxPtr<IKxObject> item = Described();
    ASSERT_TRUE(item);
    // Setting the lowest bit of the number addresses the second value of the same property. This
    // needs the plain keys to have that bit clear; otherwise both names would mean the first
    // value.
    const PropKey multi1(kKeyMulti.category, kKeyMulti.number | 1);
    const PropKey single1(kKeySingle.category, kKeySingle.number | 1);
    CKxVariant text(u"changed");
    CKxVariant seven = UInt32Value(7), nine = UInt32Value(9);
    struct Row {
        const char* what;
        std::function<Result()> call;
        Result expected;
        // An empty list says that the item answered from its own copy or refused the call without
        // asking the engine. Only what passes through OpenObjectHandle is seen here.
        std::vector<std::string> commands; // sets I and J only
    };
    // The three live rows belong together: 7 is written, the first read brings 7 and the second 8.
    // Another read of the live property placed between them would shift the numbers the later rows
    // expect.
    const std::vector<Row> rows = {
        {"read-only stored property", [&] { return item->SetProperty(kKeyReadOnly, &text); }, EKX_NO_PERMISSION, {}},
        {"value of another type", [&] { return item->SetProperty(kKeySingle, &text); }, EKX_INVALID_VARIANT_TYPE, {}},
        {"second value of a single-value property", [&] { return item->SetProperty(single1, &nine); },
         EKX_NO_PERMISSION, {}},
        {"second value of a several-value property", [&] { return item->SetProperty(multi1, &nine); }, KX_OK, {}},
        {"stored property not held", [&] {
             CKxPtr<IKxVariant> v;
             return item->GetProperty(kKeyNotHeld, v.ResetForOutput());
         }, EKX_PROP_ID_NOT_FOUND, {}},
        {"live property written", [&] { return item->SetProperty(kKeyLive, &seven); }, KX_OK, {"I60"}},
        {"live property read", [&] {
             CKxPtr<IKxVariant> v;
             CheckResult(item->GetProperty(kKeyLive, v.ResetForOutput()));
             EXPECT_EQ(UInt32Of(v.Get()), 7u);
             return KX_OK;
         }, KX_OK, {"I50"}},
        {"live property read again", [&] {
             CKxPtr<IKxVariant> v;
             CheckResult(item->GetProperty(kKeyLive, v.ResetForOutput()));
             EXPECT_EQ(UInt32Of(v.Get()), 8u) << "each read asks the engine";
             return KX_OK;
         }, KX_OK, {"I50"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what came before, so the comparison below sees this row's commands alone.
        recorder->Take();
        EXPECT_EQ(Guard(row.call), row.expected);
        EXPECT_EQ(recorder->Take(), row.commands);
    }
    // What was refused left the copy as it was; the live value was not kept.
    CKxPtr<IKxVariant> value;
    // GetPropertyImpl with kLocationOwn looks into the item's local copy. Reading the values with
    // GetProperty would not show whether a refused write had changed the copy, and for the live
    // key it would ask the engine again.
    ASSERT_EQ(item->GetPropertyImpl(kKeyReadOnly, value.ResetForOutput(), kLocationOwn), KX_OK);
    CKxPtr<IKxString> kept;
    ASSERT_EQ(value->GetString(kept.ResetForOutput()), KX_OK);
    EXPECT_EQ(kept->ToUtf8(), std::string("fixed"));
    ASSERT_EQ(item->GetPropertyImpl(kKeySingle, value.ResetForOutput(), kLocationOwn), KX_OK);
    EXPECT_EQ(UInt32Of(value.Get()), 5u);
    ASSERT_EQ(item->GetPropertyImpl(multi1, value.ResetForOutput(), kLocationOwn), KX_OK);
    EXPECT_EQ(UInt32Of(value.Get()), 9u);
    CKxPtr<IKxPropIdList> held;
    // Asks which keys of the category have a stored value. The live key was written once and read
    // twice above, and still must not be among them: a kept value would go stale as soon as the
    // engine's changed.
    ASSERT_EQ(item->GetPropertyIds(kIdsWithValues, held.ResetForOutput(), &kCategory), KX_OK);
    EXPECT_EQ(held->IndexOf(kKeyLive), -1);
}


// Follows the link between an item and the engine from the first sink to the last: how it is
// opened, who is told of a notification, and how it is closed.
TEST_F(ClientProxiesTest, NotificationLinkKeepsTheFirstSinkAndClosesWithTheLast)
{
    CKxPtr<IKxObject> item = Described();
    ASSERT_TRUE(item);
    CKxPtr<ObjectSink> first(new ObjectSink()), second(new ObjectSink());
    ASSERT_EQ(item->EnableNotifications(IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(first.Get())), KX_OK);
    ASSERT_TRUE(recorder->link);
    // The listener is attached before notifications are switched on with B60, so one that arrives
    // immediately finds someone to take it.
    EXPECT_EQ(recorder->link->Take(), (std::vector<std::string>{"B10", "listen", "B60"}));
    // The second call answers KX_OK although its sink is not taken up. The caller gets no sign of
    // this, and the checks on `second` below show that it hears nothing.
    ASSERT_EQ(item->EnableNotifications(IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(second.Get())), KX_OK);
    EXPECT_TRUE(recorder->link->Take().empty()) << "a second sink for the same interface sends nothing";

    // J dispatch: the first sink hears of an add with a local snapshot; a
    // code of the set that means nothing reaches no sink and is answered 0.
    CKxPtr<IKxCmdPipeNtf> listener;
    // The item is itself the listener on its link. Calling OnNotification on it here plays the
    // engine's part, so the test need not wait for a real event.
    ASSERT_EQ(listener.QueryFrom(item.Get()), KX_OK);
    CKxPtr<CKxGenObject> snapshot(new CKxGenObject());
    ASSERT_EQ(snapshot->SetName(u"new one"), KX_OK);
    CKxVariant record;
    ASSERT_EQ(record.SetObjectRecord(kClassItem, kItemType, static_cast<IKxObject*>(snapshot.Get())), KX_OK);
    // Both commands carry the same valid record and differ only in their code. What keeps the
    // second from the sink is therefore the code and not a fault in its content.
    for (uint32_t code : {Cmd::ObjectNotify::kAdded, Cmd::ObjectNotify::kUnused40}) {
        CKxPtr<CKxCommand> note;
        note.Attach(new CKxCommand({Cmd::kSetObjectNotify, code}));
        ASSERT_EQ(note->SetParam(Cmd::kParamObject, &record), KX_OK);
        EXPECT_EQ(listener->OnNotification(note.Get()), KX_OK);
    }
    EXPECT_EQ(first->added, (std::vector<std::string>{"new one"}));
    EXPECT_TRUE(second->added.empty());
    first->answer = EKX_CANCELLED;
    CKxPtr<CKxCommand> note;
    note.Attach(new CKxCommand({Cmd::kSetObjectNotify, Cmd::ObjectNotify::kAdded}));
    ASSERT_EQ(note->SetParam(Cmd::kParamObject, &record), KX_OK);
    EXPECT_EQ(listener->OnNotification(note.Get()), EKX_CANCELLED) << "the sink's answer goes back";

    // The last sink gone: B 0x70, then the handle is released.
    ASSERT_EQ(item->DisableNotifications(IID_IKxObjectNotify, nullptr), KX_OK);
    EXPECT_EQ(recorder->link->Take(), (std::vector<std::string>{"B70", "B20"}));
    EXPECT_EQ(item->DisableNotifications(IID_IKxObjectNotify, nullptr), EKX_NOT_FOUND);
    EXPECT_TRUE(recorder->link->Take().empty());
}

TEST_F(ClientProxiesTest, RefreshReplacesTheCopyButKeepsTheSessionHandle)
{
    CKxPtr<IKxObject> item = Described();
    ASSERT_TRUE(item);
    CKxVariant junk = UInt32Value(1);
    // Written straight into the local copy, so the engine never hears of it. After the refresh it
    // must be gone, which tells a replaced copy from one that was merely merged with the engine's
    // values.
    ASSERT_EQ(item->SetPropertyImpl(PropKey(kCategory, 0x90), &junk, kLocationOwn), KX_OK);
    ASSERT_EQ(item->Refresh(0), KX_OK);
    CKxPtr<IKxVariant> value;
    EXPECT_EQ(item->GetPropertyImpl(PropKey(kCategory, 0x90), value.ResetForOutput(), kLocationOwn),
              EKX_PROP_ID_NOT_FOUND);
    // The session handle is the number this client got from Initialize in SetUp. It has to be
    // carried over when the copy is replaced, since it says which session the object belongs to.
    ASSERT_EQ(item->GetPropertyImpl(kKeySessionHandle, value.ResetForOutput(), kLocationOwn), KX_OK);
    EXPECT_EQ(UInt32Of(value.Get()), m_handle);
    CKxPtr<IKxString> name;
    ASSERT_EQ(item->GetName(name.ResetForOutput()), KX_OK);
    EXPECT_EQ(name->ToUtf8(), std::string("described"));
}

TEST_F(ClientProxiesTest, AnUnboundContainerWorksOnItsCopyAndRefusesTheEngine)
{
    CKxPtr<IKxObject> folder;
    // Makes an object that has no counterpart in the engine. Its properties work on the local
    // copy, while calls that would need the engine must be refused instead of being sent.
    ASSERT_EQ(CreateUnboundObject(6, kItemType, IID_IKxObject, reinterpret_cast<void**>(folder.ResetForOutput())),
              KX_OK);
    CKxVariant name(u"Friends");
    ASSERT_EQ(folder->SetProperty(kKeyName, &name), KX_OK);
    CKxPtr<IKxVariant> back;
    ASSERT_EQ(folder->GetProperty(kKeyName, back.ResetForOutput()), KX_OK);
    CKxPtr<IKxResourceManager> resources;
    // The queries for the resource, manager and enumerator interfaces succeed even though nothing
    // is bound. A caller therefore cannot tell from the query whether the calls will work; the
    // refusal comes with the call.
    ASSERT_EQ(resources.QueryFrom(folder.Get()), KX_OK);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(folder.Get()), KX_OK);
    CKxPtr<IKxObjectEnumerator> enumerator;
    ASSERT_EQ(enumerator.QueryFrom(folder.Get()), KX_OK);
    CKxPtr<CKxParamList> params(new CKxParamList());
    CKxPtr<IKxGuidList> ids;
    CKxManageContext* ctx = nullptr;
    struct Row {
        const char* what;
        Result got, expected;
    };
    // The calls are made here, while the array is filled, and a braced list is evaluated from top
    // to bottom. The loop below only compares the results. A null context is refused as an invalid
    // handle, a different code from that for a missing engine.
    const Row rows[] = {
        {"ExecuteCommand", folder->ExecuteCommand(PropKey(kCategory, 0x10), params.Get()), EKX_NOT_SUPPORTED},
        {"GetResourceIds", resources->GetResourceIds(ids.ResetForOutput(), 1), EKX_NOT_SUPPORTED},
        {"Refresh", folder->Refresh(0), EKX_NOT_SUPPORTED},
        {"ManageObjectsBegin", manager->ManageObjectsBegin(0, &ctx), EKX_NOT_SUPPORTED},
        {"CommitChanges(null)", manager->CommitChanges(nullptr, nullptr), EKX_INVALID_HANDLE},
        {"ManageObjectsEnd(null)", manager->ManageObjectsEnd(nullptr), EKX_INVALID_HANDLE},
        {"EnumObjectsEnd(null)", enumerator->EnumObjectsEnd(nullptr), EKX_INVALID_HANDLE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.expected) << row.what;
    // A begin that is refused must not leave a context pointer behind, or the caller would believe
    // there is something to end.
    EXPECT_EQ(ctx, nullptr);
    // A local resource: made on demand, and the object counts as written.
    CKxPtr<IKxResStream> stream;
    // In these tests a last argument of 1 means content kept in the local object and 2 means
    // content in the engine. With 2 an unbound object would have nowhere to put it.
    ASSERT_EQ(resources->CreateResource(kContent, 4, stream.ResetForOutput(), nullptr, 1), KX_OK);
    // What counts is that the marker is there; its value is not checked.
    ASSERT_EQ(folder->GetPropertyImpl(kKeyWriteMarker, back.ResetForOutput(), kLocationOwn), KX_OK);
}

// Checks how the manager proxy addresses its commands with and without a context, and that ending
// a context also ends the proxy's use of its handle.
TEST_F(ClientProxiesTest, ManagerAddressingContextsAndEnd)
{
    Guid sid, oid;
    ContactsLibrary(&sid, &oid);
    CKxPtr<RecordingPipe> pipe = Recording();
    CKxPtr<CKxObjectManager> manager = Proxy<CKxObjectManager>(pipe.Get(), sid, oid);
    // The proxy keeps its one context itself, and the pointer serves as a token: null means "at
    // once", anything else means the open context. The value 1 points to nothing and must not be
    // dereferenced.
    auto* ctx = reinterpret_cast<CKxManageContext*>(1);

    // An update of an object without ids sends nothing.
    CKxPtr<IKxObject> loose(new CKxGenObject());
    EXPECT_EQ(manager->UpdateObject(nullptr, loose.Get()), EKX_INVALID_PARAMETER);
    EXPECT_EQ(manager->CommitChanges(nullptr, nullptr), EKX_INVALID_HANDLE);
    EXPECT_TRUE(pipe->Take().empty());

    // A deletion at once names the container; queued, only the context.
    const Guid nobody = Guid::FromString("{7e57c0b0-0000-4000-8000-00000000dead}");
    IgnoreResult(manager->DeleteObject(nullptr, nobody, 0)); // the engine's answer is not the point
    // Exactly one command went out. The parameter sets are looked at before Take, which would
    // discard them.
    ASSERT_EQ(pipe->params.size(), 1u);
    EXPECT_EQ(pipe->params[0], (std::set<uint32_t>{Cmd::kParamStorageId, Cmd::kParamParentId, Cmd::kParamObjectId,
                                                   Cmd::kParamFlags}));
    pipe->Take();
    // No place for a context pointer is given, yet the context is open: the proxy remembers its
    // id, and the calls below use it through the token.
    ASSERT_EQ(manager->ManageObjectsBegin(0, nullptr), KX_OK);
    pipe->Take();
    ASSERT_EQ(manager->DeleteObject(ctx, nobody, 0), KX_OK);
    ASSERT_EQ(pipe->params.size(), 1u);
    // The context already belongs to a container, so the storage and parent ids of the immediate
    // form are left out. Sending them as well would make this exact comparison fail.
    EXPECT_EQ(pipe->params[0],
              (std::set<uint32_t>{Cmd::kParamContextHandle, Cmd::kParamObjectId, Cmd::kParamFlags}));
    pipe->Take();

    // A commit without a sink says so and listens for nothing.
    IgnoreResult(manager->CommitChanges(ctx, nullptr)); // the missing object's failure is reported per item
    // "D90" alone: with no sink to serve, the proxy attaches no listener around the commit.
    EXPECT_EQ(pipe->sent, (std::vector<std::string>{"D90"}));
    pipe->Take();

    // The end releases the handle; afterwards nothing is sent, the release
    // included.
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    // The context is ended first and the handle released after it, since the end command still
    // needs the handle.
    EXPECT_EQ(pipe->Take(), (std::vector<std::string>{"DB0", "B20"}));
    EXPECT_EQ(manager->DeleteObject(ctx, nobody, 0), EKX_INVALID_HANDLE);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), EKX_INVALID_HANDLE);
    // Drops the last reference held by the test. The handle was released by the end above, so
    // destroying the proxy must not send a second "B20".
    manager.Release();
    EXPECT_TRUE(pipe->Take().empty());
}

// Writes down what reaches it: "progress 3 50 -", "copied <first> <second>".
class CommitRecorder : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t, IKxObject*) override { return Note("added"); }
    Result OnCommitUpdated(int32_t, IKxObject*) override { return Note("updated"); }
    Result OnCommitDeleted(int32_t, IKxObject*) override { return Note("deleted"); }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return Note("recovered"); }
    Result OnCommitCopied(int32_t, Guid from, Guid to) override
    {
        return Note("copied " + from.ToString() + " " + to.ToString());
    }
    Result OnCommitMoved(int32_t, Guid, Guid) override { return Note("moved"); }
    // The text is optional; "-" stands for a null one, so a missing text can be seen in the
    // recorded line.
    Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* text) override
    {
        return Note("progress " + std::to_string(kind) + " " + std::to_string(value) + " "
                    + (text ? text->ToUtf8() : std::string("-")));
    }
    // Read once the commit is over (the engine's own notifications come on
    // the session's notification thread).
    std::vector<std::string> heard;

private:
    // The recorder answers KX_OK to each notification, so that it never stops the commit it is
    // watching.
    Result Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        heard.push_back(what);
        return KX_OK;
    }
    std::mutex m_lock;
};

TEST_F(ClientProxiesTest, CopyWithoutANewIdAndWhatACommitHandsItsSink)
{
    Guid sid, oid;
    ContactsLibrary(&sid, &oid);
    CKxPtr<RecordingPipe> pipe = Recording();
    CKxPtr<CKxObjectManager> manager = Proxy<CKxObjectManager>(pipe.Get(), sid, oid);
    const Guid nobody = Guid::FromString("{7e57c0b0-0000-4000-8000-00000000dead}");
    const Guid other = Guid::FromString("{7e57c0b0-0000-4000-8000-00000000beef}");

    // The engine accepts the copy but names no new object: a caller that
    // asked for none is content; one that asked learns it is missing.
    pipe->tamper = [](const KxCmdId& key, IKxCommand* reply, Result& sent) {
        // Commands other than the copy pass through unchanged. For the copy, the engine's real
        // answer is replaced by a success with an empty reply, so it does not matter that no
        // object with the source id exists.
        if (key != KxCmdId{Cmd::kSetObjectManager, Cmd::ObjectManager::kCopyObject})
            return;
        sent = KX_OK;
        ASSERT_EQ(reply->Reset(), KX_OK);
    };
    // The destination is a bare local object with just a storage id and an object id, which is
    // enough to say where the copy should go.
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    ASSERT_EQ(target->SetSid(sid), KX_OK);
    ASSERT_EQ(target->SetOid(oid), KX_OK);
    IKxObject* destination = static_cast<IKxObject*>(target.Get());
    EXPECT_EQ(manager->CopyObject(nullptr, nobody, destination, 0, nullptr), KX_OK);
    // Preset to a recognisable id, so the check after the call can tell "left alone" from
    // "overwritten with an empty id".
    Guid newId = other;
    EXPECT_EQ(manager->CopyObject(nullptr, nobody, destination, 0, &newId), EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(newId, other);

    // While a commit runs, its notifications reach the sink as the engine
    // sent them; a record that cannot be read is answered, not handed on.
    ASSERT_EQ(manager->ManageObjectsBegin(0, nullptr), KX_OK);
    CKxPtr<CommitRecorder> sink(new CommitRecorder());
    std::vector<Result> answers;
    // The hook runs inside the send of the commit command, when CommitChanges has not returned and
    // the sink is still attached. Notifications handed to the manager at this point take the same
    // way to the sink as the engine's own.
    pipe->tamper = [&](const KxCmdId& key, IKxCommand*, Result&) {
        if (key != KxCmdId{Cmd::kSetObjectManager, Cmd::ObjectManager::kCommitChanges})
            return;
        // Kind 3 and value 50 without a text should reach the sink as "progress 3 50 -".
        CKxPtr<CKxCommand> progress = NewCommand({Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfItemProgress});
        CKxVariant three = UInt32Value(3), fifty = UInt32Value(50);
        ASSERT_EQ(progress->SetParam(Cmd::kParamKind, &three), KX_OK);
        ASSERT_EQ(progress->SetParam(Cmd::kParamProgressValue, &fifty), KX_OK);
        answers.push_back(manager->OnNotification(progress.Get()));
        CKxPtr<CKxCommand> copied = NewCommand({Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfCopied});
        ASSERT_EQ(SetValue(copied.Get(), Cmd::kParamSourceObjectId, nobody), KX_OK);
        ASSERT_EQ(SetValue(copied.Get(), Cmd::kParamTargetObjectId, other), KX_OK);
        answers.push_back(manager->OnNotification(copied.Get()));
        // This one has no object record at all. The manager has to answer it with a failure and
        // leave the sink alone, which is why two new lines are expected below for three
        // notifications.
        CKxPtr<CKxCommand> added = NewCommand({Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfAdded});
        answers.push_back(manager->OnNotification(added.Get()));
    };
    IgnoreResult(manager->CommitChanges(reinterpret_cast<CKxManageContext*>(1), sink.Get())); // an empty context
    pipe->tamper = nullptr;
    // Three answers mean that the commit command was sent once; a repeated send would have run the
    // hook again.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], KX_OK);
    EXPECT_EQ(answers[1], KX_OK);
    EXPECT_TRUE(Failed(answers[2]));
    // The engine's own progress of the commit comes first.
    ASSERT_GE(sink->heard.size(), 2u);
    // Compares the last two lines only, since the number of progress lines the engine adds before
    // them is not fixed. The size check above keeps end() - 2 within the vector.
    EXPECT_EQ(std::vector<std::string>(sink->heard.end() - 2, sink->heard.end()),
              (std::vector<std::string>{"progress 3 50 -", "copied " + nobody.ToString() + " " + other.ToString()}));
    // Once the commit is over the sink hears nothing more.
    const size_t heard = sink->heard.size();
    CKxPtr<CKxCommand> late = NewCommand({Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfItemProgress});
    EXPECT_EQ(manager->OnNotification(late.Get()), KX_OK);
    EXPECT_EQ(sink->heard.size(), heard);
    // The proxy opened its context with a null pointer and also ends it with one. Used directly,
    // it finds the open context by itself.
    EXPECT_EQ(manager->ManageObjectsEnd(nullptr), KX_OK);
}

// Takes one engine stream through unusual reads, notification switching and closing, with a
// changed reply wherever the engine would not give the odd answer by itself.
TEST_F(ClientProxiesTest, StreamEdgeCases)
{
    CKxPtr<RecordingPipe> pipe = Recording();
    CKxPtr<CKxResourceManager> resources = Proxy<CKxResourceManager>(pipe.Get(), kStorage, kFileItem);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(resources->GetResourceStream(kContent, 1, stream.ResetForOutput(), 2), KX_OK);
    pipe->Take();

    // A null buffer still learns the length.
    uint32_t n = 100;
    ASSERT_EQ(stream->Read(&n, nullptr, 0), KX_OK);
    EXPECT_EQ(n, 100u);
    // A reply without bytes: nothing read, and that is no failure.
    pipe->tamper = [](const KxCmdId&, IKxCommand* reply, Result&) { DropParam(reply, Cmd::kParamData); };
    n = 100;
    EXPECT_EQ(stream->Read(&n, nullptr, 0), KX_OK);
    EXPECT_EQ(n, 0u);
    // A reply with more bytes than asked never reaches the buffer.
    pipe->tamper = [](const KxCmdId&, IKxCommand* reply, Result&) {
        CKxVariant big;
        ASSERT_EQ(big.SetBytes(64, std::vector<uint8_t>(64, 0xEE).data()), KX_OK);
        ASSERT_EQ(reply->SetParam(Cmd::kParamData, &big), KX_OK);
    };
    // The buffer has twice the room that is asked for and is filled with 0x11. The reply brings 64
    // bytes of 0xEE for a request of 16, and all 32 must keep their 0x11: the length is checked
    // before anything is copied, not cut to fit.
    std::vector<uint8_t> buffer(32, 0x11);
    n = 16;
    EXPECT_EQ(stream->Read(&n, buffer.data(), 0), EKX_INVALID_VARIANT_DATA);
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0x11));
    pipe->tamper = nullptr;

    // Stream info answers 0 and writes nothing.
    CKxVariant info = UInt32Value(42);
    EXPECT_EQ(stream->GetStreamInfo(1, &info), KX_OK);
    EXPECT_EQ(UInt32Of(&info), 42u);

    // Notifications on then off leave no listener; off again is refused.
    pipe->Take();
    CKxPtr<TransferSink> sink(new TransferSink());
    ASSERT_EQ(stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(sink.Get())), KX_OK);
    ASSERT_EQ(stream->SetTransferNotifications(nullptr), KX_OK);
    // Here the engine is told first (FA0) and the listener attached after it, the other way round
    // from the object link. Switching off keeps the same order.
    EXPECT_EQ(pipe->Take(), (std::vector<std::string>{"FA0", "listen", "FB0", "unlisten"}));
    EXPECT_EQ(stream->SetTransferNotifications(nullptr), EKX_NOT_INITIALIZED);

    // Close twice: the second finds no pipe and sends nothing.
    EXPECT_EQ(stream->Close(), KX_OK);
    // The engine's stream is closed by F80 while the handle is still valid; then the handle is
    // released.
    EXPECT_EQ(pipe->Take(), (std::vector<std::string>{"F80", "B20"}));
    // A closed stream has let go of its pipe, so this code tells "already closed" from a session
    // that has ended, which gives EKX_INVALID_HANDLE.
    EXPECT_EQ(stream->Close(), EKX_INVALID_POINTER);
    n = 1;
    EXPECT_EQ(stream->Read(&n, buffer.data(), 0), EKX_INVALID_POINTER);
    EXPECT_TRUE(pipe->Take().empty());
}

// Each row damages one parameter of one reply and names the code the proxy must return. The rows
// also check that output arguments are not filled with half-read data.
TEST_F(ClientProxiesTest, RepliesThatLackOrMistypeWhatTheyCarryGiveClearCodes)
{
    CKxPtr<IKxObject> storage = ContactStorage();
    ASSERT_TRUE(storage);
    Guid sid, oid;
    ASSERT_EQ(storage->GetSid(&sid), KX_OK);
    ASSERT_EQ(storage->GetOid(&oid), KX_OK);
    Guid librarySid, libraryOid;
    ContactsLibrary(&librarySid, &libraryOid);
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxVariant any(u"");
    ASSERT_EQ(rules->AddRule(kRuleContains, kKeyName, &any), KX_OK);

    struct Row {
        const char* what;
        KxCmdId command; // the reply changed
        uint32_t param;
        bool mistype;    // else dropped
        // Gets the pipe as an argument because each row runs on a new one. The proxy is made
        // inside the call and is gone when it returns.
        std::function<Result(RecordingPipe*)> call;
        Result expected;
    };
    const std::vector<Row> rows = {
        {"search begin without a count", {Cmd::kSetSearch, Cmd::Search::kBegin}, Cmd::kParamCount, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxObjectSearch> search = Proxy<CKxObjectSearch>(pipe, sid, oid);
             // The result of the begin is kept before the context is ended, so the clean-up cannot
             // replace the code under test.
             const Result r = search->SearchObjectsBegin(rules.Get(), nullptr);
             IgnoreResult(search->SearchObjectsEnd(nullptr)); // frees the context the engine opened
             return r;
         },
         EKX_PROP_ID_NOT_FOUND},
        {"change-log entry with a mistyped record", {Cmd::kSetChangeLog, Cmd::ChangeLog::kNext}, Cmd::kParamObject,
         true,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxChangeLog> log = Proxy<CKxChangeLog>(pipe, sid, oid);
             CheckResult(log->EnumChangeLogBegin(0, nullptr, GUID_NULL));
             CKxPtr<IKxObject> entry;
             // 99 is not a value the prepared replies contain, so an unexpected write to it would
             // be noticed in the rows that check it.
             uint32_t kind = 99;
             const Result r = log->EnumChangeLogNext(nullptr, &kind, nullptr, entry.ResetForOutput());
             EXPECT_FALSE(entry);
             // Any failure is folded into EKX_FAILED: the row asks that a mistyped record is
             // refused, not with which code.
             return Failed(r) ? EKX_FAILED : KX_OK;
         },
         EKX_FAILED},
        {"change-log end without an anchor", {Cmd::kSetChangeLog, Cmd::ChangeLog::kEnd}, Cmd::kParamTime, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxChangeLog> log = Proxy<CKxChangeLog>(pipe, sid, oid);
             CheckResult(log->EnumChangeLogBegin(0, nullptr, GUID_NULL));
             uint64_t anchor = 77;
             const Result r = log->EnumChangeLogEnd(nullptr, &anchor);
             EXPECT_EQ(anchor, 77u) << "the caller's anchor stays";
             // Read directly from `sent` because the proxy is still alive here. A later look would
             // also see what its destruction might send.
             EXPECT_EQ(pipe->sent.back(), "B20") << "the handle goes all the same";
             return r;
         },
         EKX_PROP_ID_NOT_FOUND},
        {"change-log entry without a kind", {Cmd::kSetChangeLog, Cmd::ChangeLog::kNext}, Cmd::kParamKind, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxChangeLog> log = Proxy<CKxChangeLog>(pipe, sid, oid);
             CheckResult(log->EnumChangeLogBegin(0, nullptr, GUID_NULL));
             CKxPtr<IKxObject> entry;
             uint32_t kind = 99;
             uint64_t at = 0;
             CheckResult(log->EnumChangeLogNext(nullptr, &kind, &at, entry.ResetForOutput()));
             EXPECT_TRUE(entry);
             EXPECT_EQ(kind, 99u) << "left as it was";
             // The time comes from the prepared reply. That it arrives although the kind is
             // missing shows that the optional values are read independently of each other.
             EXPECT_EQ(at, 1234u);
             return KX_OK;
         },
         KX_OK},
        {"search entry without a record", {Cmd::kSetSearch, Cmd::Search::kNext}, Cmd::kParamObject, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxObjectSearch> search = Proxy<CKxObjectSearch>(pipe, sid, oid);
             CheckResult(search->SearchObjectsBegin(rules.Get(), nullptr));
             CKxPtr<IKxObject> hit;
             const Result r = search->SearchObjectsNext(nullptr, hit.ResetForOutput());
             EXPECT_FALSE(hit);
             IgnoreResult(search->SearchObjectsEnd(nullptr)); // only the context's end
             return r;
         },
         EKX_PROP_ID_NOT_FOUND},
        {"stream open without a context", {Cmd::kSetResourceManager, Cmd::ResourceManager::kGetResourceStream},
         Cmd::kParamContextHandle, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxResourceManager> resources = Proxy<CKxResourceManager>(pipe, kStorage, kFileItem);
             CKxPtr<IKxResStream> stream;
             const Result r = resources->GetResourceStream(kContent, 1, stream.ResetForOutput(), 2);
             EXPECT_FALSE(stream);
             return r;
         },
         EKX_PROP_ID_NOT_FOUND},
        {"resource ids mistyped", {Cmd::kSetResourceManager, Cmd::ResourceManager::kGetResourceIds},
         Cmd::kParamResourceIds, true,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxResourceManager> resources = Proxy<CKxResourceManager>(pipe, kStorage, kFileItem);
             CKxPtr<IKxGuidList> ids;
             const Result r = resources->GetResourceIds(ids.ResetForOutput(), 1);
             EXPECT_FALSE(ids);
             // As with the change-log record, the exact code is left open; what matters is a
             // failure and no list handed out.
             return Failed(r) ? EKX_FAILED : KX_OK;
         },
         EKX_FAILED},
        {"manage context without an id", {Cmd::kSetObjectManager, Cmd::ObjectManager::kBegin},
         Cmd::kParamContextHandle, false,
         [&](RecordingPipe* pipe) {
             CKxPtr<CKxObjectManager> manager = Proxy<CKxObjectManager>(pipe, librarySid, libraryOid);
             return manager->ManageObjectsBegin(0, nullptr);
         },
         EKX_PROP_ID_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new pipe for each row, so neither the recorded commands nor the hook of one row reach
        // the next.
        CKxPtr<RecordingPipe> pipe = Recording();
        pipe->tamper = [&](const KxCmdId& key, IKxCommand* reply, Result& sent) {
            // This storage keeps no change log: the engine's answers are
            // made here, as a storage that keeps one would give them.
            if (key.commandSet == Cmd::kSetChangeLog) {
                sent = KX_OK;
                ASSERT_EQ(reply->Reset(), KX_OK);
                CKxVariant one = UInt32Value(1), context(uint64_t{9}), time;
                ASSERT_EQ(time.SetDateTimeValue(1234), KX_OK);
                ASSERT_EQ(reply->SetParam(Cmd::kParamCount, &one), KX_OK);
                ASSERT_EQ(reply->SetParam(Cmd::kParamContextHandle, &context), KX_OK);
                ASSERT_EQ(reply->SetParam(Cmd::kParamKind, &one), KX_OK);
                ASSERT_EQ(reply->SetParam(Cmd::kParamTime, &time), KX_OK);
                CKxPtr<CKxGenObject> object(new CKxGenObject());
                CKxVariant record;
                ASSERT_EQ(record.SetObjectRecord(kClassItem, kItemType, static_cast<IKxObject*>(object.Get())), KX_OK);
                ASSERT_EQ(reply->SetParam(Cmd::kParamObject, &record), KX_OK);
            }
            // The damage is done after the prepared reply is complete. The other way round, the
            // Reset above would put back what the row had taken out.
            if (key != row.command)
                return;
            if (row.mistype)
                MistypeParam(reply, row.param);
            else
                DropParam(reply, row.param);
        };
        EXPECT_EQ(Guard([&] { return row.call(pipe.Get()); }), row.expected);
    }
}

// Works one level above the rows of the previous test: the search and change log are reached
// through a storage object, which hands a context pointer to its caller and so has to clean up
// when it cannot.
TEST_F(ClientProxiesTest, AStorageEndsAContextWhoseBeginReplyItRefused)
{
    CKxPtr<IKxObject> storage = ContactStorage();
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->SetInterface(IID_IKxSystemAccess, static_cast<IKxSystemAccess*>(recorder.Get())), KX_OK);
    // Set before the first search or change-log call, so that the proxies the storage makes are
    // built on this pipe and their commands can be seen.
    recorder->interfaces = Recording();
    RecordingPipe* pipe = recorder->interfaces.Get();
    CKxPtr<IKxObjectSearch> search;
    CKxPtr<IKxChangeLog> log;
    ASSERT_EQ(search.QueryFrom(storage.Get()), KX_OK);
    ASSERT_EQ(log.QueryFrom(storage.Get()), KX_OK);
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxVariant any(u"");
    ASSERT_EQ(rules->AddRule(kRuleContains, kKeyName, &any), KX_OK);

    // Each begin reply names a context but no count: the caller gets no
    // context, so the storage must end the engine's itself.
    struct Row {
        const char* what;
        KxCmdId begin;
        // The command that must be sent to close the context the refused begin has opened.
        std::string end;
        std::function<Result()> call;
    };
    const std::vector<Row> rows = {
        {"search", {Cmd::kSetSearch, Cmd::Search::kBegin}, "G50",
         [&] {
             CKxSearchContext* ctx = nullptr;
             const Result r = search->SearchObjectsBegin(rules.Get(), &ctx);
             EXPECT_EQ(ctx, nullptr);
             return r;
         }},
        {"change log", {Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin}, "H40",
         [&] {
             CKxChangeLogContext* ctx = nullptr;
             const Result r = log->EnumChangeLogBegin(0, &ctx, GUID_NULL);
             EXPECT_EQ(ctx, nullptr);
             return r;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pipe->tamper = [&](const KxCmdId& key, IKxCommand* reply, Result& sent) {
            if (key != row.begin)
                return;
            // This storage keeps no change log: its begin is answered here.
            sent = KX_OK;
            CKxVariant context(uint64_t{9});
            // A reply that reports a failure is emptied first. A good one is left as it is, so the
            // search row keeps the engine's own context id and the end command then closes a
            // context that really exists.
            if (reply->GetStatus() != 0) {
                ASSERT_EQ(reply->Reset(), KX_OK);
            }
            // The made-up context 9 is used only if the reply names none. The count is removed
            // last, which leaves the reply the row needs: a context but no count.
            CKxPtr<IKxVariant> held;
            if (Failed(reply->GetParam(Cmd::kParamContextHandle, held.ResetForOutput()))) {
                ASSERT_EQ(reply->SetParam(Cmd::kParamContextHandle, &context), KX_OK);
            }
            DropParam(reply, Cmd::kParamCount);
        };
        pipe->Take();
        EXPECT_EQ(row.call(), EKX_PROP_ID_NOT_FOUND);
        const std::vector<std::string> sent = pipe->Take();
        // The end command is searched for rather than compared by position, since opening the
        // handle and the begin itself are recorded too. The release must still come last.
        EXPECT_NE(std::find(sent.begin(), sent.end(), row.end), sent.end());
        EXPECT_EQ(sent.back(), "B20");
    }

    // An end without an anchor to write back is refused, but the context it
    // names goes all the same: the caller keeps no context to end it later.
    pipe->tamper = [](const KxCmdId& key, IKxCommand* reply, Result& sent) {
        if (key != KxCmdId{Cmd::kSetChangeLog, Cmd::ChangeLog::kBegin})
            return;
        sent = KX_OK;
        ASSERT_EQ(reply->Reset(), KX_OK);
        // A count of 0 together with a context is a complete begin reply, so this walk opens
        // normally and the caller does get a context pointer.
        CKxVariant none = UInt32Value(0), context(uint64_t{9});
        ASSERT_EQ(reply->SetParam(Cmd::kParamCount, &none), KX_OK);
        ASSERT_EQ(reply->SetParam(Cmd::kParamContextHandle, &context), KX_OK);
    };
    CKxChangeLogContext* ctx = nullptr;
    ASSERT_EQ(log->EnumChangeLogBegin(0, &ctx, GUID_NULL), KX_OK);
    pipe->Take();
    // The null anchor is an error of the caller, yet "H40" and "B20" must still go out. The
    // context pointer is finished after this call, whatever it returned.
    EXPECT_EQ(log->EnumChangeLogEnd(ctx, nullptr), EKX_INVALID_PARAMETER);
    EXPECT_EQ(pipe->Take(), (std::vector<std::string>{"H40", "B20"}));
    // The recorder keeps this pipe beyond the test body, so the hook is removed before the objects
    // are torn down through it.
    pipe->tamper = nullptr;
}

// Counts listeners on the shared session pipe to show that releasing the library's objects also
// detaches a proxy that the test itself still holds.
TEST_F(ClientProxiesTest, AStorageProxyLetsGoOfItsLinkWhenUninitialised)
{
    CKxPtr<IKxCmdPipe> shared;
    ASSERT_EQ(m_access.CreateSessionPipe(nullptr, shared.ResetForOutput()), KX_OK);
    // ListenerCount belongs to the concrete pipe class, not to the interface. The cast relies on
    // the library's session pipe being of that class.
    auto* routing = static_cast<CKxCmdPipe*>(shared.Get());
    // Other parts of the client may already be listening, so the checks are made against this
    // number and not against zero.
    const size_t before = routing->ListenerCount();
    CKxPtr<IKxObject> storage = ContactStorage();
    ASSERT_TRUE(storage);
    CKxPtr<ObjectSink> sink(new ObjectSink());
    ASSERT_EQ(storage->EnableNotifications(IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(sink.Get())), KX_OK);
    EXPECT_EQ(routing->ListenerCount(), before + 1);
    m_access.ReleaseAllObjects();
    EXPECT_EQ(routing->ListenerCount(), before);
    // It keeps its copy.
    CKxPtr<IKxString> name;
    // The name is answered from the local copy, so it remains readable although the link to the
    // engine is gone.
    EXPECT_EQ(storage->GetName(name.ResetForOutput()), KX_OK);
}

// The proxies are obtained while the session is alive and used after its end. Each call must come
// back with an error code, neither waiting for an answer nor crashing.
TEST_F(ClientProxiesTest, ProxiesUsedAfterTerminateFailClearly)
{
    CKxPtr<IKxObject> item = Get(kStorage, kFileItem);
    ASSERT_TRUE(item);
    CKxPtr<IKxResourceManager> part;
    ASSERT_EQ(part.QueryFrom(item.Get()), KX_OK);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(part->GetResourceStream(kContent, 1, stream.ResetForOutput(), 2), KX_OK);
    ASSERT_EQ(m_access.Terminate(m_handle, 0), KX_OK);
    // The object proxy was detached with its session; the stream's session is gone.
    CKxPtr<CKxParamList> params(new CKxParamList());
    // The same code an object gives that was never bound: after the detach there is no engine
    // behind it.
    EXPECT_EQ(item->ExecuteCommand(PropKey(kCategory, 0x10), params.Get()), EKX_NOT_SUPPORTED);
    CKxPtr<IKxGuidList> ids;
    EXPECT_EQ(part->GetResourceIds(ids.ResetForOutput(), 1), EKX_NOT_SUPPORTED);
    uint32_t n = 10;
    uint8_t buffer[10];
    const Result read = stream->Read(&n, buffer, 0);
    // The stream still has its pipe, but the pipe no longer has a session, hence a different code
    // from that of the detached object and from that of a stream closed by its owner.
    EXPECT_EQ(read, EKX_INVALID_HANDLE) << "the session pipe is closed";
}

TEST_F(ClientProxiesTest, ContentOfAContactWrittenThroughStreamsComesBackEqualWithProgressAndCanBeStopped)
{
    Guid sid, oid;
    ContactsLibrary(&sid, &oid);
    CKxPtr<IKxObject> contacts = Get(sid, oid);
    CKxPtr<IKxObject> contact;
    ASSERT_EQ(KXAPI_CreateObject(7, kTypeContact, IID_IKxObject, reinterpret_cast<void**>(contact.ResetForOutput())),
              KX_OK);
    ASSERT_EQ(contact->SetFormat(kFormatAbstract), KX_OK);
    CKxVariant name(u"Grace Hopper");
    ASSERT_EQ(contact->SetProperty(kKeyName, &name), KX_OK);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(contacts.Get()), KX_OK);
    // The contact has to be added first. Only then does it have a place in the engine where the
    // resource calls below, made with location 2, can keep content.
    ASSERT_EQ(manager->AddObject(nullptr, contact.Get(), 0), KX_OK);
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(resources.QueryFrom(contact.Get()), KX_OK);

    // 10 MiB sent in ten pieces of 1 MiB, so that a transfer spans several commands and progress
    // can be reported.
    constexpr uint32_t kSize = 10u << 20;
    constexpr uint32_t kChunk = 1u << 20;
    std::vector<uint8_t> bytes(kSize);
    // i * 7 alone repeats after 256 bytes, so swapped pieces would look alike. The added i >> 13
    // changes the pattern every 8192 bytes: byte 0 is 0, byte 8192 is 1, and byte 1048576, the
    // start of the second piece, is 128.
    for (uint32_t i = 0; i < kSize; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 13));

    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(resources->CreateResource(kNotes, kSize, stream.ResetForOutput(), nullptr, 2), KX_OK);
    CKxPtr<TransferSink> progress(new TransferSink());
    ASSERT_EQ(stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(progress.Get())), KX_OK);
    for (uint32_t at = 0; at < kSize; at += kChunk) {
        // The length goes in as the number of bytes offered and comes back as the number taken, so
        // it has to be set anew for each piece.
        uint32_t n = kChunk;
        ASSERT_EQ(stream->Write(&n, bytes.data() + at), KX_OK);
        EXPECT_EQ(n, kChunk);
    }
    // The number of reports is left open, but the last one must state the full 10485760 bytes.
    // There is no wait here, so that report has to be in by the time the last write returns.
    EXPECT_GE(progress->reports.load(), 1);
    EXPECT_EQ(progress->lastKind.load(), 2u);
    EXPECT_EQ(progress->lastDone.load(), uint64_t{kSize});
    EXPECT_EQ(progress->lastTotal.load(), uint64_t{kSize});
    ASSERT_EQ(stream->Flush(0), KX_OK); // the content is stored by its flush
    ASSERT_EQ(stream->Close(), KX_OK);

    // Opened for writing, a stream has no size to measure progress against
    // until one is set; from then on its writes report.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 2, stream.ResetForOutput(), 2), KX_OK);
    CKxPtr<TransferSink> rewrite(new TransferSink());
    ASSERT_EQ(stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(rewrite.Get())), KX_OK);
    ASSERT_EQ(stream->SetSize(kSize), KX_OK);
    for (uint32_t at = 0; at < kSize; at += kChunk) {
        uint32_t n = kChunk;
        ASSERT_EQ(stream->Write(&n, bytes.data() + at), KX_OK);
    }
    EXPECT_GE(rewrite->reports.load(), 1);
    EXPECT_EQ(rewrite->lastKind.load(), 2u);
    EXPECT_EQ(rewrite->lastDone.load(), uint64_t{kSize});
    ASSERT_EQ(stream->Flush(0), KX_OK);
    ASSERT_EQ(stream->Close(), KX_OK);

    // Read back in pieces.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 1, stream.ResetForOutput(), 2), KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), KX_OK);
    EXPECT_EQ(size, uint64_t{kSize});
    // A read of no bytes without a buffer is answered, and the session goes on.
    uint32_t none = 0;
    ASSERT_EQ(stream->Read(&none, nullptr, 0), KX_OK);
    EXPECT_EQ(none, 0u);
    std::vector<uint8_t> back(kSize);
    uint32_t got = 0;
    // A read may bring fewer bytes than asked, so the position moves by what came. The check that
    // n is above 0 keeps a stream that delivers nothing from looping forever. A full piece is
    // asked for even near the end; the stream is as long as `back`, so what arrives still fits.
    while (got < kSize) {
        uint32_t n = kChunk;
        ASSERT_EQ(stream->Read(&n, back.data() + got, 0), KX_OK);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_TRUE(back == bytes);
    // Past the end the engine's stream answers "no data", and that answer is
    // the read's result; nothing is copied.
    uint32_t past = kChunk;
    EXPECT_EQ(stream->Read(&past, back.data(), 0), EKX_NO_DATA);
    EXPECT_TRUE(back == bytes);
    // A read without a buffer skips the bytes it counts: the next read
    // brings those after them, up to the end, and then the end answers.
    ASSERT_EQ(stream->Seek(kSize - 100), KX_OK);
    uint32_t skipped = 60;
    ASSERT_EQ(stream->Read(&skipped, nullptr, 0), KX_OK);
    EXPECT_EQ(skipped, 60u);
    std::vector<uint8_t> tail(100, 0);
    uint32_t rest = 100;
    ASSERT_EQ(stream->Read(&rest, tail.data(), 0), KX_OK);
    ASSERT_EQ(rest, 40u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 40, bytes.end() - 40));
    rest = 100;
    EXPECT_EQ(stream->Read(&rest, tail.data(), 0), EKX_NO_DATA);
    ASSERT_EQ(stream->Close(), KX_OK);

    // A sink that answers "cancelled" stops the transfer.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 1, stream.ResetForOutput(), 2), KX_OK);
    CKxPtr<TransferSink> stopper(new TransferSink());
    // Set before the sink is registered, so the very first report is already answered with the
    // refusal.
    stopper->answer = EKX_CANCELLED;
    ASSERT_EQ(stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(stopper.Get())), KX_OK);
    uint32_t n = kChunk;
    EXPECT_EQ(stream->Read(&n, back.data(), 0), EKX_CANCELLED);
    // Exactly one report: after the refusal the transfer must not go on to a second. The read
    // returns the sink's own code, and the stream can still be closed.
    EXPECT_EQ(stopper->reports.load(), 1);
    EXPECT_EQ(stream->Close(), KX_OK);

    // A sink that calls back into its stream while the stream's read waits
    // for its answer: a call that needs no command is served, one that needs
    // the busy pipe is refused at once and unsent (no stand-still until the
    // command's time-out), and the read keeps its answer.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 1, stream.ResetForOutput(), 2), KX_OK);
    CKxPtr<TransferSink> closer(new TransferSink());
    std::vector<Result> fromSink;
    IKxResStream* open = stream.Get();
    // Runs on the notification thread while this thread waits in Read. The vector is captured by
    // reference and not locked; the test looks at it only after the read has returned. The raw
    // pointer stays valid because `stream` holds the object.
    closer->onReport = [&] {
        fromSink.push_back(open->GetStreamInfo(1, nullptr));
        fromSink.push_back(open->Close());
        uint64_t ignored = 0;
        fromSink.push_back(open->GetSize(&ignored));
    };
    ASSERT_EQ(stream->SetTransferNotifications(static_cast<IKxTransferNotify*>(closer.Get())), KX_OK);
    n = kChunk;
    ASSERT_EQ(stream->Read(&n, back.data(), 0), KX_OK);
    EXPECT_EQ(n, kChunk);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + kChunk, bytes.begin()));
    ASSERT_GE(closer->reports.load(), 1);
    // Each report adds three results, and there may be several reports. The checks use the first
    // three, which come from the first report: the info call, the close, and the size query.
    ASSERT_GE(fromSink.size(), 3u);
    EXPECT_EQ(fromSink[0], KX_OK);
    EXPECT_EQ(fromSink[1], EKX_BUSY);
    EXPECT_EQ(fromSink[2], EKX_BUSY);
    // The refused close left the stream open: it reads on and closes once.
    closer->onReport = nullptr;
    n = kChunk;
    ASSERT_EQ(stream->Read(&n, back.data(), 0), KX_OK);
    // This read must start at the second piece. Had the refused calls moved the position or lost
    // the first answer, other bytes would come back.
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + kChunk, bytes.begin() + kChunk));
    EXPECT_EQ(stream->Close(), KX_OK);
    EXPECT_EQ(stream->Close(), EKX_INVALID_POINTER);
}

// Content written to a contact before it is in the engine lives in the local object. The test
// follows it through an add that fails, after which it must still be there, and one that succeeds,
// after which the engine must have it.
TEST_F(ClientProxiesTest, ContentAContactHeldLocallyTravelsWithItsAdd)
{
    Guid sid, oid;
    ContactsLibrary(&sid, &oid);
    CKxPtr<IKxObject> contacts = Get(sid, oid);
    CKxPtr<IKxObject> contact;
    ASSERT_EQ(KXAPI_CreateObject(7, kTypeContact, IID_IKxObject, reinterpret_cast<void**>(contact.ResetForOutput())),
              KX_OK);
    ASSERT_EQ(contact->SetFormat(kFormatAbstract), KX_OK);
    CKxVariant name(u"Edsger Dijkstra");
    ASSERT_EQ(contact->SetProperty(kKeyName, &name), KX_OK);
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(resources.QueryFrom(contact.Get()), KX_OK);
    std::vector<uint8_t> bytes(100000);
    // The shift by 9 changes the pattern every 512 bytes, so a block that is lost or put in the
    // wrong place shows in the comparison at the end.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    CKxPtr<IKxResStream> stream;
    // Location 1 keeps the content in the contact itself, since it has not been added to any
    // container yet.
    ASSERT_EQ(resources->CreateResource(kNotes, bytes.size(), stream.ResetForOutput(), nullptr, 1), KX_OK);
    uint32_t n = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(stream->Write(&n, bytes.data()), KX_OK);
    ASSERT_EQ(stream->Flush(0), KX_OK);
    ASSERT_EQ(stream->Close(), KX_OK);
    stream.Release();

    // An add the engine refuses leaves the content where it was.
    CKxPtr<RecordingPipe> pipe = Recording();
    CKxPtr<CKxObjectManager> refused = Proxy<CKxObjectManager>(pipe.Get(), sid, oid);
    // Changes only the result the proxy sees, after the command has gone to the real pipe. The
    // proxy has to treat the add as failed and keep the local content.
    pipe->tamper = [](const KxCmdId& key, IKxCommand*, Result& sent) {
        if (key == KxCmdId{Cmd::kSetObjectManager, Cmd::ObjectManager::kAddObject})
            sent = EKX_FAILED;
    };
    EXPECT_EQ(refused->AddObject(nullptr, contact.Get(), 0), EKX_FAILED);
    // Opened with location 1 again: if the failed add had already moved the content out, this
    // would fail or show another size.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 1, stream.ResetForOutput(), 1), KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), KX_OK);
    EXPECT_EQ(size, bytes.size());
    ASSERT_EQ(stream->Close(), KX_OK);
    stream.Release();

    CKxPtr<IKxObjectManager> manager;
    // This manager comes from the contacts container itself, so it does not run through the
    // recording pipe and its failing hook.
    ASSERT_EQ(manager.QueryFrom(contacts.Get()), KX_OK);
    ASSERT_EQ(manager->AddObject(nullptr, contact.Get(), 0), KX_OK);

    // The engine has the content now.
    ASSERT_EQ(resources->GetResourceStream(kNotes, 1, stream.ResetForOutput(), 2), KX_OK);
    ASSERT_EQ(stream->GetSize(&size), KX_OK);
    EXPECT_EQ(size, bytes.size());
    std::vector<uint8_t> back(bytes.size());
    uint32_t len = static_cast<uint32_t>(back.size());
    ASSERT_EQ(stream->Read(&len, back.data(), 0), KX_OK);
    EXPECT_EQ(len, bytes.size());
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(stream->Close(), KX_OK);
}

// Shows the use of the anchor from one walk of the change log to the next: each end hands back the
// point from which the following begin should continue.
TEST_F(ClientProxiesTest, AnAddedItemIsReadFromTheChangeLogAfterTheAnchor)
{
    CKxPtr<IKxObject> storage = Get(kLogStorage, kLogStorage);
    ASSERT_TRUE(storage);
    CKxPtr<IKxChangeLog> log;
    ASSERT_EQ(log.QueryFrom(storage.Get()), KX_OK);
    // Everything since the start: nothing yet; the anchor comes back as given.
    CKxChangeLogContext* ctx = nullptr;
    // Anchor 0 asks for the log from its start.
    ASSERT_EQ(log->EnumChangeLogBegin(0, &ctx, GUID_NULL), KX_OK);
    uint32_t count = 99;
    ASSERT_EQ(log->GetCount(ctx, &count), KX_OK);
    EXPECT_EQ(count, 0u);
    uint64_t anchor = 0;
    ASSERT_EQ(log->EnumChangeLogEnd(ctx, &anchor), KX_OK);

    CKxPtr<IKxObject> item;
    ASSERT_EQ(KXAPI_CreateObject(7, kItemType, IID_IKxObject, reinterpret_cast<void**>(item.ResetForOutput())), KX_OK);
    CKxVariant name(u"logged item");
    ASSERT_EQ(item->SetProperty(kKeyName, &name), KX_OK);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(storage.Get()), KX_OK);
    ASSERT_EQ(manager->AddObject(nullptr, item.Get(), 0), KX_OK);

    // Listed once its second has ended.
    std::string seen;
    uint32_t kind = 0;
    uint64_t stamp = 0;
    // Each poll is a complete walk from the same anchor, with its own begin and end. The anchor is
    // not moved between polls, so an entry that appears late is not skipped.
    ASSERT_TRUE(KxTest::WaitUntil("the add in the change log", [&] {
        CKxChangeLogContext* c = nullptr;
        if (log->EnumChangeLogBegin(anchor, &c, GUID_NULL) != KX_OK)
            return false;
        uint32_t n = 0;
        CKxPtr<IKxObject> entry;
        // The conditions are checked from left to right, so an entry is fetched only when the
        // count is exactly 1. An empty log just means another poll.
        const bool got = log->GetCount(c, &n) == KX_OK && n == 1
            && log->EnumChangeLogNext(c, &kind, &stamp, entry.ResetForOutput()) == KX_OK;
        if (got) {
            CKxPtr<IKxString> text;
            if (entry->GetName(text.ResetForOutput()) == KX_OK && text)
                seen = text->ToUtf8();
            // A local copy: no engine handle, no session.
            CKxPtr<IKxVariant> session;
            EXPECT_EQ(entry->GetProperty(kKeySessionHandle, session.ResetForOutput()), EKX_PROP_ID_NOT_FOUND);
        }
        // The end is reached whether or not an entry was found, so polls that come too early leave
        // no context open. It works on a copy, which keeps `anchor` as the starting point for the
        // next poll.
        uint64_t next = anchor;
        EXPECT_EQ(log->EnumChangeLogEnd(c, &next), KX_OK);
        if (got) {
            EXPECT_EQ(next, stamp) << "the next walk starts after the last entry read";
        }
        return got;
    }));
    EXPECT_EQ(seen, "logged item");
    // An add is listed as kind 1, and its stamp lies after the anchor the walk began with.
    EXPECT_EQ(kind, 1u);
    EXPECT_GT(stamp, anchor);
}
