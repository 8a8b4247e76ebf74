// A client program: loads libKxAPI by name, binds its exports by name and
// drives the real engine the library starts from a scratch install, over
// real sockets; also when the user's day goes wrong: a session quiet longer
// than the engine lets an unknown connection idle, a client that dies right
// after it opened its session, an engine that was killed.
#include "ClientTestInstall.h"
#include "KxApiLoader.h"
#include "KxEndsWithin.h"
#include "KxEngineProcess.h"
#include "KxGuidList.h"
#include "KxLocalSocket.h"
#include "KxObjectList.h"
#include "KxParamList.h"
#include "KxString.h"
#include "KxTestClientApi.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Kx;
namespace fs = std::filesystem;

namespace {

const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
const Guid kNetworkDevice = Guid::FromString("{8BF20930-BAE0-E145-80E2-1673872C8F38}");
const Guid kBusStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kManagedBus = Guid::FromString("{9ECF1125-7DC0-234F-92D1-78DE36D9B6EB}");
const Guid kContactService = Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}");
const Guid kGuidListType = Guid::FromString("{876caad7-11d4-9147-aaee-bde6313a18d1}");
const Guid kStringType = Guid::FromString("{1ad3972d-6773-f24e-82f8-dcbf348cd8af}");

// The engine's settings the test changes (the engine reads them at its start).
constexpr char kEngineIdleMsEnv[] = "KX_ENGINE_IDLE_MS";
constexpr char kConnectionIdleMsEnv[] = "KX_ENGINE_CONNECTION_IDLE_MS";

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::string Text(IKxString* s) { return s ? std::string(s->ToUtf8()) : std::string(); }

using KxTest::NameUtf8;

bool Enumerable(IKxObject* object)
{
    CKxPtr<IKxObjectEnumerator> part;
    return part.QueryFrom(object) == KX_OK;
}

std::string PipePathOf(const std::u16string& id)
{
    std::string path;
    EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), KX_OK);
    return path;
}

// The command pipes of the engine's sessions (every one but the control's).
std::vector<std::string> SessionPipes()
{
    const fs::path folder = fs::path(PipePathOf(kKxEngineEndpointId)).parent_path();
    const std::string control = fs::path(PipePathOf(kKxEngineEndpointId)).filename().string();
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Cmd_", 0) == 0 && name != control)
            out.push_back(entry.path().string());
    }
    return out;
}

// The session still answers: the managed bus comes back.
Result FetchBus(KxApiLoader& api, uint32_t handle)
{
    CKxPtr<IKxObject> bus;
    return api.GetObject(handle, kBusStorage, kManagedBus, bus.ResetForOutput());
}

// Runs `body` on a thread of its own and waits for it.
template <class F>
auto OnThread(F body)
{
    return std::async(std::launch::async, body).get();
}

class KxApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
    }
    // Closes whatever session the test left on the calling thread.
    void TearDown() override
    {
        if (m_api.Loaded())
            IgnoreResult(m_api.Terminate(ThreadId(), 0)); // nothing left is fine too
        ::unsetenv(kConnectionIdleMsEnv);
    }

    KxClientTest::Install m_install;
    KxTest::ClientApi m_api;
};

} // namespace

TEST_F(KxApiTest, SessionsPerThreadReachTheEngineTreeAndTerminateEndsIt)
{
    uint32_t h = 77;
    EXPECT_EQ(m_api.Initialize(11, &h), EKX_NOT_SUPPORTED_VERSION);
    EXPECT_EQ(h, 77u);
    EXPECT_EQ(KxClientTest::EnginePid(), 0u) << "nothing starts for a wrong version";

    // The first session starts the engine from the install folder.
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    EXPECT_EQ(h, ThreadId());
    const uint32_t engine = KxClientTest::EnginePid();
    EXPECT_NE(engine, 0u);
    uint32_t again = 55;
    EXPECT_EQ(m_api.Initialize(10, &again), KX_OK);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(m_api.Terminate(again, 0), KX_OK);

    // A second thread gets a session of its own on the same engine.
    const uint32_t other = OnThread([&] {
        uint32_t mine = 0;
        EXPECT_EQ(m_api.Initialize(10, &mine), KX_OK);
        EXPECT_EQ(mine, ThreadId());
        return mine;
    });
    EXPECT_NE(other, h);
    EXPECT_EQ(KxClientTest::EnginePid(), engine);

    // The root's children become proxies of their classes.
    CKxPtr<IKxObjectEnumerator> root;
    ASSERT_EQ(m_api.EnumObjectsBegin(h, 1, nullptr, root.ResetForOutput()), KX_OK);
    uint32_t count = 0;
    EXPECT_EQ(root->GetCount(nullptr, &count), KX_OK);
    EXPECT_GE(count, 1u);
    std::vector<std::pair<uint32_t, Guid>> children;
    for (;;) {
        CKxPtr<IKxObject> child;
        if (m_api.EnumObjectsNext(root.Get(), child.ResetForOutput()) != KX_OK)
            break;
        uint32_t cls = 0;
        Guid oid;
        ASSERT_EQ(child->GetClass(&cls), KX_OK);
        ASSERT_EQ(child->GetOid(&oid), KX_OK);
        EXPECT_TRUE(Enumerable(child.Get())) << "a bus enumerates";
        children.emplace_back(cls, oid);
    }
    ASSERT_EQ(children.size(), count);
    EXPECT_EQ(children.front(), std::make_pair(uint32_t{kClassBus}, kManagedBus));
    uint32_t position = 0;
    EXPECT_EQ(root->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, count + 1) << "the failed read moved on too";
    EXPECT_EQ(m_api.EnumObjectsReset(root.Get()), KX_OK);
    EXPECT_EQ(root->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(m_api.EnumObjectsEnd(root.Detach()), KX_OK);

    // The managed devices: the bus's children, the local computer and the
    // network device among them (the bus is never empty).
    CKxPtr<IKxObjectList> devices;
    ASSERT_EQ(m_api.GetManagedDevices(h, devices.ResetForOutput()), KX_OK);
    EXPECT_TRUE(devices->Contains(kLocalComputer));
    EXPECT_TRUE(devices->Contains(kNetworkDevice));

    // A service of the local computer by type, any format.
    CKxPtr<IKxObject> contacts;
    ASSERT_EQ(m_api.GetService(h, kLocalComputer, kContactService, GUID_NULL, contacts.ResetForOutput()), KX_OK);
    ASSERT_TRUE(contacts);
    EXPECT_EQ(NameUtf8(contacts.Get()), "MyContacts");
    uint32_t cls = 0;
    EXPECT_EQ(contacts->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, uint32_t{kClassService});
    // No child of that type and format: success, output untouched.
    IKxObject* untouched = reinterpret_cast<IKxObject*>(0x1);
    EXPECT_EQ(m_api.GetService(h, kLocalComputer, kContactService, kContactService, &untouched), KX_OK);
    EXPECT_EQ(untouched, reinterpret_cast<IKxObject*>(0x1));

    // Another thread's handle closes that thread's session only.
    EXPECT_EQ(m_api.Terminate(other, 0), KX_OK);
    EXPECT_EQ(m_api.Terminate(other, 0), KX_OK) << "a stale handle closes the caller's own session";
    EXPECT_EQ(m_api.Terminate(h, 0), EKX_SESSION_NOT_FOUND);
    contacts.Release();
    devices.Release();

    // A reset keeps the engine; a new session works as the first did.
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    EXPECT_EQ(m_api.Terminate(h, 0x40000000), KX_OK);
    EXPECT_EQ(KxClientTest::EnginePid(), engine);
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    ASSERT_EQ(m_api.GetService(h, kLocalComputer, kContactService, GUID_NULL, contacts.ResetForOutput()), KX_OK);
    EXPECT_EQ(NameUtf8(contacts.Get()), "MyContacts");
    contacts.Release();
    // Bit 31: the engine process ends.
    EXPECT_EQ(m_api.Terminate(h, 0x80000000), KX_OK);
    EXPECT_EQ(Platform::WaitForProcessEnd(engine, 60000), KX_OK);
}

TEST_F(KxApiTest, ExportsAnswerBadArgumentsWithoutAnEngine)
{
    IKxObject* object = nullptr;
    CKxPtr<IKxString> text;
    struct Row {
        const char* what;
        Result got;
        Result want;
    };
    const Row rows[] = {
        {"Next(null)", m_api.EnumObjectsNext(nullptr, &object), EKX_INVALID_HANDLE},
        {"Reset(null)", m_api.EnumObjectsReset(nullptr), EKX_INVALID_HANDLE},
        {"End(null)", m_api.EnumObjectsEnd(nullptr), KX_OK},
        {"Terminate(0)", m_api.Terminate(0, 0x80000000), KX_OK},
        {"Terminate(unknown)", m_api.Terminate(12345, 0), EKX_SESSION_NOT_FOUND},
        {"GetManagedDevices(null)", m_api.GetManagedDevices(1, nullptr), EKX_INVALID_PARAMETER},
        {"GetService(null)", m_api.GetService(1, kLocalComputer, kContactService, GUID_NULL, nullptr),
         EKX_INVALID_PARAMETER},
        {"GetObject(no session)", m_api.GetObject(12345, kBusStorage, kManagedBus, &object), EKX_SESSION_NOT_FOUND},
        {"EnumObjectsBegin(null)", m_api.EnumObjectsBegin(1, 1, nullptr, nullptr), EKX_INVALID_PARAMETER},
        {"EnumObjectsBegin(no session)", m_api.EnumObjectsBegin(12345, 1, nullptr, reinterpret_cast<IKxObjectEnumerator**>(&object)),
         EKX_SESSION_NOT_FOUND},
        {"GetKxVersion(null)", m_api.GetKxVersion(nullptr), EKX_INVALID_POINTER},
        {"GetKxVersion(no setting)", m_api.GetKxVersion(text.ResetForOutput()), EKX_FAILED},
        {"GetPropertyDescription(unknown)",
         m_api.GetPropertyDescription(PropKey(kContactService, 0x10), text.ResetForOutput()), EKX_NOT_FOUND},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.want) << row.what;
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(KxClientTest::EnginePid(), 0u);
    int32_t version = 0;
    EXPECT_EQ(m_api.GetVersion(&version), KX_OK);
    EXPECT_EQ(version, 10);
    ASSERT_EQ(m_api.GetPropertyDescription(kKeyName, text.ResetForOutput()), KX_OK);
    EXPECT_FALSE(Text(text.Get()).empty());
}

TEST_F(KxApiTest, TypeNamesComeFromTheSharedTable)
{
    CKxPtr<IKxString> name;
    ASSERT_EQ(m_api.GetDescriptionByGuid(Guid::FromString("{3c8b0128-6ae7-914c-bb1b-7efad4cedb5a}"),
                                         name.ResetForOutput()),
              KX_OK);
    EXPECT_EQ(Text(name.Get()), "calendarservice ");
    EXPECT_EQ(m_api.GetDescriptionByGuid(GUID_NULL, name.ResetForOutput()), EKX_NOT_FOUND);
    struct Row {
        const char16_t* name;
        Result result;
        const char* id;
    };
    const Row rows[] = {
        {u"calendarservice ", KX_OK, "{3c8b0128-6ae7-914c-bb1b-7efad4cedb5a}"},
        {u"calendarservice", EKX_NOT_FOUND, nullptr},
        {u"network", KX_OK, "{d1afa742-bb22-3f45-9c6c-d2aa25446592}"},
        {u"Network", EKX_NOT_FOUND, nullptr},
        {nullptr, EKX_NOT_FOUND, nullptr},
    };
    for (const Row& row : rows) {
        Guid id;
        EXPECT_EQ(m_api.GetGuidByDescription(row.name, &id), row.result);
        if (row.id) {
            EXPECT_EQ(id, Guid::FromString(row.id));
        }
    }
}

TEST_F(KxApiTest, CreateObjectMakesUnboundProxiesAndValuesByClass)
{
    const Guid type = kContactService;
    struct Row {
        int32_t cls;
        Result result;
        bool enumerable;
    };
    // Containers manage and enumerate; every other object class is an item
    // proxy carrying the class code given.
    const Row rows[] = {{7, KX_OK, false}, {5, KX_OK, false}, {3, KX_OK, false}, {6, KX_OK, true}, {0, KX_OK, false},
                        {42, KX_OK, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cls);
        CKxPtr<IKxObject> object;
        ASSERT_EQ(m_api.CreateObject(row.cls, type, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())),
                  row.result);
        uint32_t cls = 99;
        Guid got;
        EXPECT_EQ(object->GetClass(&cls), KX_OK);
        EXPECT_EQ(object->GetType(&got), KX_OK);
        EXPECT_EQ(cls, static_cast<uint32_t>(row.cls));
        EXPECT_EQ(got, type);
        EXPECT_EQ(Enumerable(object.Get()), row.enumerable);
    }
    // Values of class 16 by type id.
    CKxPtr<IKxGuidList> list;
    ASSERT_EQ(m_api.CreateObject(16, kGuidListType, IID_IKxGuidList, reinterpret_cast<void**>(list.ResetForOutput())),
              KX_OK);
    EXPECT_EQ(list->GetCount(), 0u);
    CKxPtr<IKxString> text;
    EXPECT_EQ(m_api.CreateObject(16, kStringType, IID_IKxString, reinterpret_cast<void**>(text.ResetForOutput())), KX_OK);
    void* none = nullptr;
    EXPECT_EQ(m_api.CreateObject(16, type, IID_IKxGuidList, &none), EKX_NOT_FOUND);
    EXPECT_EQ(m_api.CreateObject(16, kStringType, IID_IKxGuidList, &none), EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(m_api.CreateObject(7, type, IID_IKxObject, nullptr), EKX_INVALID_PARAMETER);
    EXPECT_EQ(none, nullptr);

    // An unbound container keeps its values locally and asks the engine nothing.
    CKxPtr<IKxObject> folder;
    ASSERT_EQ(m_api.CreateObject(6, type, IID_IKxObject, reinterpret_cast<void**>(folder.ResetForOutput())), KX_OK);
    CKxVariant name(u"Holiday");
    EXPECT_EQ(folder->SetProperty(kKeyName, &name), KX_OK);
    EXPECT_EQ(NameUtf8(folder.Get()), "Holiday");
    CKxPtr<CKxParamList> params(new CKxParamList());
    EXPECT_EQ(folder->ExecuteCommand(PropKey(kContactService, 0x10), params.Get()), EKX_NOT_SUPPORTED);
    EXPECT_EQ(folder->Refresh(0), EKX_NOT_SUPPORTED);
    CKxPtr<IKxResourceManager> resources;
    ASSERT_EQ(resources.QueryFrom(folder.Get()), KX_OK);
    CKxPtr<IKxGuidList> ids;
    EXPECT_EQ(resources->GetResourceIds(ids.ResetForOutput(), 0), EKX_NOT_SUPPORTED);
    CKxPtr<IKxObject> parent;
    EXPECT_EQ(folder->GetParentObject(parent.ResetForOutput()), EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(KxClientTest::EnginePid(), 0u);
}

TEST_F(KxApiTest, ManyThreadsStartingAndEndingSessionsAtOnceEachGetTheirOwn)
{
    constexpr int kThreads = 12;
    constexpr int kRounds = 3;
    // One engine for all, so that the threads meet at the registry rather
    // than at the engine's start.
    uint32_t mine = 0;
    ASSERT_EQ(m_api.Initialize(10, &mine), KX_OK);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::future<std::vector<std::string>>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::async(std::launch::async, [&] {
            std::vector<std::string> faults;
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                uint32_t h = 0;
                const Result opened = m_api.Initialize(10, &h);
                if (opened != KX_OK || h != ThreadId()) {
                    faults.push_back("Initialize gave " + std::to_string(h) + " / " + std::to_string(opened));
                    continue;
                }
                CKxPtr<IKxObject> bus;
                if (m_api.GetObject(h, kBusStorage, kManagedBus, bus.ResetForOutput()) != KX_OK)
                    faults.push_back("the session did not answer");
                bus.Release();
                const Result ended = m_api.Terminate(h, 0);
                if (ended != KX_OK)
                    faults.push_back("Terminate gave " + std::to_string(ended));
            }
            return faults;
        }));
    }
    ASSERT_TRUE(KxTest::WaitUntil("every thread to be ready", [&] { return ready.load() == kThreads; }));
    go = true;
    for (auto& thread : threads)
        for (const std::string& fault : thread.get())
            ADD_FAILURE() << fault;
    // The first thread's session is still its own and still answers.
    CKxPtr<IKxObject> bus;
    EXPECT_EQ(m_api.GetObject(mine, kBusStorage, kManagedBus, bus.ResetForOutput()), KX_OK);
}

TEST_F(KxApiTest, EndingOneOfTwoSessionsKeepsTheOthersObjectsAndSharedConnection)
{
    uint32_t h = 0;
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    const uint32_t other = OnThread([&] {
        uint32_t mine = 0;
        EXPECT_EQ(m_api.Initialize(10, &mine), KX_OK);
        return mine;
    });
    ASSERT_NE(other, 0u);
    // An object of the first session, listening through the shared one.
    CKxPtr<IKxObject> contacts;
    ASSERT_EQ(m_api.GetService(h, kLocalComputer, kContactService, GUID_NULL, contacts.ResetForOutput()), KX_OK);
    ASSERT_TRUE(contacts);

    // The other session ends: the first is not the process's last.
    ASSERT_EQ(m_api.Terminate(other, 0), KX_OK);
    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(m_api.EnumObjectsBegin(h, 0, contacts.Get(), e.ResetForOutput()), KX_OK)
        << "the first session's object was let go with the other session";
    CKxPtr<IKxObject> storage;
    EXPECT_EQ(m_api.EnumObjectsNext(e.Get(), storage.ResetForOutput()), KX_OK);
    EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
    EXPECT_EQ(NameUtf8(contacts.Get()), "MyContacts");
}

TEST_F(KxApiTest, ASessionQuietLongerThanTheConnectionIdleTimeStillAnswers)
{
    // The engine the library starts lets an unknown connection idle 1.5 s.
    ::setenv(kConnectionIdleMsEnv, "1500", 1);
    uint32_t h = 0;
    ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
    ASSERT_EQ(h, ThreadId());
    // The idle time has passed once a stranger, connected after the session,
    // has been let go.
    Platform::LocalSocket stranger;
    ASSERT_EQ(stranger.Connect(PipePathOf(kKxEngineEndpointId)), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the stranger's idle time to pass", [&] {
        uint8_t byte = 0;
        size_t got = 0;
        return stranger.ReceiveSome(&byte, 1, &got, 200, nullptr) == EKX_FAILED;
    }));
    // The session sent nothing so far, and is still its client's.
    EXPECT_EQ(FetchBus(m_api, h), KX_OK);
}

TEST_F(KxApiTest, AClientKilledBeforeItsFirstCommandLetsTheEngineIdleOut)
{
    ::setenv(kEngineIdleMsEnv, "1000", 1);
    // The client: a child process that opens its session and then waits to
    // be killed, having sent no command on it.
    bool heard = false, opened = false;
    const pid_t child = KxClientTest::StartClientChild(
        [&] {
            uint32_t handle = 0;
            return m_api.Initialize(10, &handle) == KX_OK && handle != 0;
        },
        &heard, &opened);
    ASSERT_GE(child, 0);
    const uint32_t engine = KxClientTest::EnginePid();
    const std::vector<std::string> sessions = SessionPipes();
    ASSERT_TRUE(KxClientTest::KillClientChild(child));
    ASSERT_TRUE(heard);
    ASSERT_TRUE(opened) << "the child's session did not open";
    ASSERT_NE(engine, 0u);
    ASSERT_EQ(sessions.size(), 1u);

    // The dead client's session ends and the engine, with no session left,
    // ends after its idle time; the session's pipe is gone with it.
    EXPECT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())), KX_OK);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions[0])));
}

// A session closed while its engine hangs (alive, holding its pipes,
// answering nothing) ends at once on the client's side: the close goes out
// without waiting for an answer. The engine, once it runs again, ends the
// session; killed instead, it leaves nothing to end. Either way the thread
// then gets a working session again.
TEST_F(KxApiTest, ASessionClosedWhileItsEngineHangsEndsAtOnceAndTheEngineEndsItLater)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the engine is killed while stopped" : "the engine runs again");
        uint32_t h = 0;
        ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
        ASSERT_EQ(FetchBus(m_api, h), KX_OK);
        ASSERT_FALSE(SessionPipes().empty());
        const uint32_t engine = KxClientTest::EnginePid();
        ASSERT_NE(engine, 0u);
        ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
        auto got = std::make_shared<std::atomic<Result>>(EKX_UNKNOWN_ERROR);
        const auto ended =
            KxTest::EndsWithin(KxTest::kEventDeadline, [api = &m_api, h, got] { got->store(api->Terminate(h, 0)); });
        ::kill(static_cast<pid_t>(engine), killed ? SIGKILL : SIGCONT);
        ASSERT_TRUE(ended.has_value()) << "the close waited on the hung engine";
        EXPECT_EQ(got->load(), KX_OK);
        EXPECT_EQ(FetchBus(m_api, h), EKX_SESSION_NOT_FOUND) << "a closed session still answers";
        if (killed) {
            EXPECT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())),
                      KX_OK);
        } else {
            EXPECT_TRUE(KxTest::WaitUntil("the engine to end the session", [] { return SessionPipes().empty(); }));
        }
        uint32_t again = 0;
        ASSERT_EQ(m_api.Initialize(10, &again), KX_OK);
        EXPECT_EQ(FetchBus(m_api, again), KX_OK);
        EXPECT_EQ(m_api.Terminate(again, 0), KX_OK);
    }
}

TEST_F(KxApiTest, AfterTheEngineIsKilledTheSameThreadGetsAWorkingSessionAgain)
{
    struct Row {
        const char* what;
        bool terminateFirst;
    };
    for (const Row& row : {Row{"Terminate, then Initialize", true}, Row{"Initialize at once", false}}) {
        SCOPED_TRACE(row.what);
        uint32_t h = 0;
        ASSERT_EQ(m_api.Initialize(10, &h), KX_OK);
        ASSERT_EQ(FetchBus(m_api, h), KX_OK);
        const uint32_t engine = KxClientTest::EnginePid();
        ASSERT_NE(engine, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(engine), SIGKILL), 0);
        ASSERT_EQ(Platform::WaitForProcessEnd(engine, static_cast<uint32_t>(KxTest::kEventDeadline.count())), KX_OK);

        // The dead session is ended on the client's side alone: nothing is
        // left of it to close in an engine.
        if (row.terminateFirst) {
            EXPECT_EQ(m_api.Terminate(h, 0), KX_OK);
        }
        uint32_t again = 0;
        ASSERT_EQ(m_api.Initialize(10, &again), KX_OK);
        EXPECT_EQ(again, ThreadId()) << "a real handle, never KX_OK with handle 0";
        const uint32_t restarted = KxClientTest::EnginePid();
        EXPECT_NE(restarted, 0u);
        EXPECT_NE(restarted, engine);
        EXPECT_EQ(FetchBus(m_api, again), KX_OK);
        EXPECT_EQ(m_api.Terminate(again, 0), KX_OK);
    }
}
