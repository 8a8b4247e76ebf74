// A client program on libKxAPI (loaded by name) against the real engine and
// its personal-information storages: a new contact made on the client side
// is added in a manage context and committed with a sink, then met again by
// an enumeration, a rule search and another thread's notification sink
// (these storages keep no change log).
#include "ClientTestInstall.h"
#include "KxEndsWithin.h"
#include "KxEngineProcess.h"
#include "KxObjectManagerItf.h"
#include "KxObjectNtf.h"
#include "KxResStream.h"
#include "KxRuleList.h"
#include "KxStorageObjectItf.h"
#include "KxString.h"
#include "KxTestClientApi.h"
#include "KxTestCommitSink.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace Kx;

namespace {

const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
const Guid kContactService = Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}");
const Guid kContactsLibrary = Guid::FromString("{575f4dca-fc1e-5b10-7d13-938e4289fa95}");
const Guid kTypeContact = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
const Guid kFormatAbstract = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

constexpr uint64_t kMiB = 1ull << 20;
// How far above its idle size the engine's memory may ever go while one
// client's streams write at the end of resources whose sizes it declared.
constexpr uint64_t kEngineMemoryBound = 256 * kMiB;

// A figure of the engine's /proc status ("VmRSS", "VmHWM"), in bytes; 0 when
// it cannot be read.
uint64_t EngineMemory(uint32_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// A resource id of this test's own, one per index.
Guid ResourceId(uint32_t index)
{
    Guid id = Guid::FromString("{6a1d2c3e-77b0-4a5b-9c8d-7e6f5a4b0000}");
    id.bytes[14] = static_cast<uint8_t>(index >> 8);
    id.bytes[15] = static_cast<uint8_t>(index);
    return id;
}

using KxTest::NameUtf8;

// Lets a stopped engine run again when the test ends, however it ends.
struct ResumeEngine {
    uint32_t pid;
    ~ResumeEngine() { ::kill(static_cast<pid_t>(pid), SIGCONT); }
};

// Whether the thread sleeps in a system call that waits for a socket: a
// poll, or the receive of an answer.
bool WaitsForItsAnswer(uint32_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_poll || number == SYS_ppoll || number == SYS_recvfrom || number == SYS_recvmsg;
}

class CommitSink : public KxTest::QuietCommitSink {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        added.push_back({result, NameUtf8(object)});
        return KX_OK;
    }

    std::vector<std::pair<int32_t, std::string>> added;

private:
    std::mutex m_lock;
};

class ObjectSink : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Result OnObjectAdded(IKxObject* object) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        added.push_back(NameUtf8(object));
        return KX_OK;
    }
    Result OnObjectUpdated(IKxObject*) override { return KX_OK; }
    Result OnObjectDeleted(IKxObject*) override { return KX_OK; }
    bool Saw(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::find(added.begin(), added.end(), name) != added.end();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> added;
};

class ClientStoragesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
        ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
        storage = ContactStorage(m_handle);
        ASSERT_TRUE(storage);
        contacts = ContactsLibrary(m_handle);
        ASSERT_TRUE(contacts);
        ASSERT_EQ(NameUtf8(contacts.Get()), "Contacts");
    }
    void TearDown() override
    {
        contacts.Release();
        storage.Release();
        if (m_api.Loaded())
            IgnoreResult(m_api.Terminate(ThreadId(), 0)); // nothing left is fine too
    }

    // The contact storage, through the service of the local computer.
    CKxPtr<IKxObject> ContactStorage(uint32_t handle)
    {
        CKxPtr<IKxObject> service;
        EXPECT_EQ(m_api.GetService(handle, kLocalComputer, kContactService, GUID_NULL, service.ResetForOutput()),
                  KX_OK);
        CKxPtr<IKxObjectEnumerator> e;
        if (!service || m_api.EnumObjectsBegin(handle, 0, service.Get(), e.ResetForOutput()) != KX_OK)
            return {};
        CKxPtr<IKxObject> found;
        EXPECT_EQ(m_api.EnumObjectsNext(e.Get(), found.ResetForOutput()), KX_OK);
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return found;
    }

    // The storage's contacts library (the storage's libraries are loaded by
    // its first enumeration).
    CKxPtr<IKxObject> ContactsLibrary(uint32_t handle)
    {
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(handle, 0, storage.Get(), e.ResetForOutput()), KX_OK);
        CKxPtr<IKxObject> child, found;
        while (e && !found && m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK) {
            Guid oid;
            if (child->GetOid(&oid) == KX_OK && oid == kContactsLibrary)
                found = child;
        }
        if (e) {
            EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        }
        return found;
    }

    CKxPtr<IKxObject> NewContact(const char16_t* name)
    {
        CKxPtr<IKxObject> contact;
        EXPECT_EQ(m_api.CreateObject(7, kTypeContact, IID_IKxObject, reinterpret_cast<void**>(contact.ResetForOutput())),
                  KX_OK);
        EXPECT_EQ(contact->SetFormat(kFormatAbstract), KX_OK);
        CKxVariant text(name);
        EXPECT_EQ(contact->SetProperty(kKeyName, &text), KX_OK);
        return contact;
    }

    // The enumeration begun again while the engine hangs, given up on after
    // a short wait (which ends its session's connection); then the engine
    // runs again. The begin's answer.
    Result BeginGivenUpOn(uint32_t engine, IKxObjectEnumerator* enumerator)
    {
        EXPECT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
        ::setenv(Client::kLongCommandTimeoutEnv, "1000", 1);
        const Result begun = enumerator->EnumObjectsBegin(0, nullptr, nullptr, nullptr);
        ::unsetenv(Client::kLongCommandTimeoutEnv);
        ::kill(static_cast<pid_t>(engine), SIGCONT);
        return begun;
    }

    // A new contact, added to the contacts library at once, and its
    // resources as the client reaches them.
    CKxPtr<IKxResourceManager> AddedContactResources(const char16_t* name)
    {
        CKxPtr<IKxObject> contact = NewContact(name);
        CKxPtr<IKxObjectManager> manager;
        CKxPtr<IKxResourceManager> resources;
        if (manager.QueryFrom(contacts.Get()) != KX_OK || manager->AddObject(nullptr, contact.Get(), 0) != KX_OK
            || resources.QueryFrom(contact.Get()) != KX_OK)
            return {};
        return resources;
    }

    std::vector<std::string> ContactNames()
    {
        std::vector<std::string> names;
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(m_handle, 0, contacts.Get(), e.ResetForOutput()), KX_OK);
        CKxPtr<IKxObject> child;
        while (e && m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK)
            names.push_back(NameUtf8(child.Get()));
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return names;
    }

    KxClientTest::Install m_install;
    KxTest::ClientApi m_api;
    uint32_t m_handle = 0;
    CKxPtr<IKxObject> storage;
    CKxPtr<IKxObject> contacts;
};

} // namespace

TEST_F(ClientStoragesTest, ANewContactIsCommittedThenListedFoundAndAnnounced)
{
    // Another thread's session holds a proxy of the storage with a sink.
    CKxPtr<ObjectSink> announced(new ObjectSink());
    std::promise<void> done;
    std::promise<void> listening;
    auto other = std::async(std::launch::async, [&] {
        uint32_t h = 0;
        EXPECT_EQ(m_api.Initialize(10, &h), KX_OK);
        CKxPtr<IKxObject> watched = ContactStorage(h);
        EXPECT_TRUE(watched);
        if (watched) {
            EXPECT_EQ(watched->EnableNotifications(IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(announced.Get())),
                      KX_OK);
        }
        listening.set_value();
        done.get_future().wait();
        if (watched) {
            EXPECT_EQ(watched->DisableNotifications(IID_IKxObjectNotify, nullptr), KX_OK);
        }
        watched.Release();
        EXPECT_EQ(m_api.Terminate(h, 0), KX_OK);
    });
    listening.get_future().wait();

    // Queued in a manage context, committed with a sink.
    CKxPtr<IKxObject> contact = NewContact(u"Ada Lovelace");
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(contacts.Get()), KX_OK);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(manager->AddObject(ctx, contact.Get(), 0), KX_OK);
    CKxPtr<CommitSink> sink(new CommitSink());
    ASSERT_EQ(manager->CommitChanges(ctx, sink.Get()), KX_OK);
    ASSERT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    ASSERT_EQ(sink->added.size(), 1u);
    EXPECT_EQ(sink->added[0], std::make_pair(int32_t{0}, std::string("Ada Lovelace")));

    // Listed by an enumeration of the container.
    const std::vector<std::string> names = ContactNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Ada Lovelace"), names.end());

    // Found by a rule search of the storage.
    CKxPtr<IKxObjectSearch> search;
    ASSERT_EQ(search.QueryFrom(storage.Get()), KX_OK);
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxVariant part(u"lovelace");
    ASSERT_EQ(rules->AddRule(kRuleContains, kKeyName, &part), KX_OK);
    CKxSearchContext* found = nullptr;
    ASSERT_EQ(search->SearchObjectsBegin(rules.Get(), &found), KX_OK);
    uint32_t count = 0;
    ASSERT_EQ(search->GetCount(found, &count), KX_OK);
    ASSERT_EQ(count, 1u);
    CKxPtr<IKxObject> hit;
    ASSERT_EQ(search->SearchObjectsNext(found, hit.ResetForOutput()), KX_OK);
    EXPECT_EQ(NameUtf8(hit.Get()), "Ada Lovelace");
    EXPECT_EQ(search->SearchObjectsEnd(found), KX_OK);

    // The other thread's sink heard of it.
    EXPECT_TRUE(KxTest::WaitUntil("the add announced", [&] { return announced->Saw("Ada Lovelace"); }));
    done.set_value();
    other.get();
}


TEST_F(ClientStoragesTest, WaitsOnAHungEngineEndAtTheirBoundAndATerminateBreaksThemAtOnce)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    ResumeEngine resume{engine};
    // An enumeration begun and a commit prepared while the engine answered,
    // on a session of their own: a wait given up on ends its session.
    struct Waits {
        CKxPtr<IKxObjectEnumerator> enumerator;
        CKxPtr<IKxObjectManager> manager;
        CKxManageContext* ctx = nullptr;
    };
    const auto prepare = [&](Waits* w) {
        ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
        ASSERT_EQ(m_handle, ThreadId());
        storage = ContactStorage(m_handle);
        ASSERT_TRUE(storage);
        ASSERT_EQ(m_api.EnumObjectsBegin(m_handle, 0, storage.Get(), w->enumerator.ResetForOutput()), KX_OK);
        contacts = ContactsLibrary(m_handle);
        ASSERT_TRUE(contacts);
        ASSERT_EQ(w->manager.QueryFrom(contacts.Get()), KX_OK);
        ASSERT_EQ(w->manager->ManageObjectsBegin(0, &w->ctx), KX_OK);
        ASSERT_EQ(w->manager->AddObject(w->ctx, NewContact(u"Grace Hopper").Get(), 0), KX_OK);
    };
    const auto letGo = [&](Waits* w) {
        // The context is the caller's to let go, whatever became of its session.
        if (w->manager)
            IgnoreResult(w->manager->ManageObjectsEnd(w->ctx)); // its session may be gone: only the letting go counts
        w->manager.Release();
        w->enumerator.Release();
        contacts.Release();
        storage.Release();
        EXPECT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
    };
    ASSERT_EQ(m_api.Terminate(m_handle, 0), KX_OK); // the fixture's session: each row opens its own

    // The long waits end at their bound (set short here) with a time-out.
    struct Row {
        const char* what;
        std::function<Result(Waits&)> call;
    };
    const Row rows[] = {
        {"EnumObjectsBegin", [](Waits& w) { return w.enumerator->EnumObjectsBegin(0, nullptr, nullptr, nullptr); }},
        {"CommitChanges", [](Waits& w) { return w.manager->CommitChanges(w.ctx, nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Waits w;
        prepare(&w);
        if (HasFatalFailure())
            return;
        // The engine hangs: alive, holding its pipes, answering nothing.
        ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
        ::setenv(Client::kLongCommandTimeoutEnv, "1500", 1);
        auto got = std::make_shared<std::atomic<Result>>(KX_OK);
        EXPECT_TRUE(KxTest::EndsWithin(KxTest::kEventDeadline, [call = row.call, &w, got] { got->store(call(w)); })
                        .has_value());
        ::unsetenv(Client::kLongCommandTimeoutEnv);
        EXPECT_EQ(got->load(), EKX_FAILED_TIMEOUT);
        ::kill(static_cast<pid_t>(engine), SIGCONT);
        letGo(&w);
    }

    // With the bound long, a Terminate of the session from another thread
    // breaks the wait off at once.
    Waits w;
    prepare(&w);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
    ::setenv(Client::kLongCommandTimeoutEnv, "3600000", 1);
    auto got = std::make_shared<std::atomic<Result>>(KX_OK);
    auto tid = std::make_shared<std::atomic<uint32_t>>(0);
    std::thread waiting([e = w.enumerator, got, tid] {
        tid->store(ThreadId());
        got->store(e->EnumObjectsBegin(0, nullptr, nullptr, nullptr));
    });
    // Sent, and waiting for its answer.
    const bool waited = static_cast<bool>(KxTest::WaitUntil("the enumeration to wait for its answer", [&] {
        return tid->load() != 0 && WaitsForItsAnswer(tid->load());
    }));
    std::thread terminating([api = &m_api, h = m_handle] { IgnoreResult(api->Terminate(h, 0)); }); // checked below
    const bool broken = static_cast<bool>(KxTest::WaitUntil("the wait to be broken off", [&] {
        return got->load() != KX_OK;
    }));
    ::kill(static_cast<pid_t>(engine), SIGCONT); // the rest of the close may talk to the engine
    waiting.join();
    terminating.join();
    ::unsetenv(Client::kLongCommandTimeoutEnv);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(broken);
    EXPECT_EQ(got->load(), EKX_CANCELLED);
    IgnoreResult(w.manager->ManageObjectsEnd(w.ctx)); // its session is closed: only the letting go counts
    w.manager.Release();
    w.enumerator.Release();
}

TEST_F(ClientStoragesTest, AnAnswerThatComesAfterItsCommandGaveUpIsNeverTakenForALaterCommandsAnswer)
{
    // What the engine itself says each object is called, asked each time.
    const auto engineName = [](IKxObject* object, std::string* name) {
        CKxPtr<IKxVariant> value;
        const Result r = object->GetPropertyImpl(kKeyName, value.ResetForOutput(), Client::kLocationEngine);
        CKxPtr<IKxString> text;
        if (Succeeded(r) && value && value->GetString(text.ResetForOutput()) == KX_OK && text)
            *name = text->ToUtf8();
        return r;
    };
    std::string storageName, contactsName;
    ASSERT_EQ(engineName(storage.Get(), &storageName), KX_OK);
    ASSERT_EQ(engineName(contacts.Get(), &contactsName), KX_OK);
    ASSERT_NE(storageName, contactsName);
    CKxPtr<IKxObjectEnumerator> enumerator;
    ASSERT_EQ(m_api.EnumObjectsBegin(m_handle, 0, storage.Get(), enumerator.ResetForOutput()), KX_OK);

    // The engine hangs while a begin waits for its answer, which it gives up on.
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    ASSERT_EQ(BeginGivenUpOn(engine, enumerator.Get()), EKX_FAILED_TIMEOUT);

    // The engine goes on and answers the begin after all. Every later call
    // on the session gives its own answer or the failure of a session that
    // ended, never the answer of the command before it.
    const auto answersTruly = [&] {
        for (const auto& [object, expected] :
             {std::pair{storage.Get(), storageName}, std::pair{contacts.Get(), contactsName}}) {
            std::string name;
            const Result r = engineName(object, &name);
            EXPECT_TRUE(r == KX_OK || r == EKX_FAILED) << std::hex << r;
            if (r == KX_OK) {
                EXPECT_EQ(name, expected);
            }
        }
    };
    for (int round = 0; round < 3; ++round)
        answersTruly();
    // The thread gets a working session again (its objects went with the
    // last one).
    enumerator.Release();
    EXPECT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
    ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
    ASSERT_EQ(m_handle, ThreadId());
    storage = ContactStorage(m_handle);
    ASSERT_TRUE(storage);
    std::string name;
    EXPECT_EQ(engineName(storage.Get(), &name), KX_OK);
    EXPECT_EQ(name, storageName);
}

// A command that waits for a hung engine while signals keep interrupting
// its thread (a timer, a profiler) still ends at its bound, which the
// interruptions do not put off.
TEST_F(ClientStoragesTest, AWaitOnAHungEngineEndsAtItsBoundWhileSignalsKeepComing)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    ResumeEngine resume{engine};
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    CKxPtr<IKxObjectEnumerator> enumerator;
    ASSERT_EQ(m_api.EnumObjectsBegin(m_handle, 0, storage.Get(), enumerator.ResetForOutput()), KX_OK);

    ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
    ::setenv(Client::kLongCommandTimeoutEnv, "1000", 1);
    std::atomic<bool> ended{false};
    Result got = KX_OK;
    std::thread waiting([&] {
        got = enumerator->EnumObjectsBegin(0, nullptr, nullptr, nullptr);
        ended = true;
    });
    // Far longer than the bound: only a wait that outlives it sees the
    // signals stop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        pthread_kill(waiting.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool endedUnderSignals = ended;
    waiting.join();
    ::unsetenv(Client::kLongCommandTimeoutEnv);
    ::kill(static_cast<pid_t>(engine), SIGCONT);
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
    EXPECT_TRUE(endedUnderSignals) << "the wait lasted as long as the signals came";
    EXPECT_EQ(got, EKX_FAILED_TIMEOUT);
    enumerator.Release();
}

// Sizes a client declares cost the engine nothing; what its session's streams
// hold in memory is bounded all together, and a write past that bound is
// refused with a clear error instead of growing the engine. Checked after
// each write, so that an engine that grows is caught before it takes the
// machine's memory.
TEST_F(ClientStoragesTest, WritesAtTheEndOfDeclaredSizesKeepTheEngineWithinItsBoundAndLoseNothingAccepted)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    CKxPtr<IKxResourceManager> resources = AddedContactResources(u"Mary Somerville");
    ASSERT_TRUE(resources);
    const uint64_t idle = EngineMemory(engine, "VmRSS");
    ASSERT_NE(idle, 0u);

    struct Row {
        const char* what;
        uint32_t streams;
        uint64_t size;
    };
    // The most streams a session holds, each ending a 1 GiB resource; then
    // a few that fit the session's memory.
    const Row rows[] = {{"64 streams of 1 GiB", 64, 1ull << 30}, {"8 streams of 4 MiB", 8, 4 * kMiB}};
    uint32_t first = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<CKxPtr<IKxResStream>> streams(row.streams);
        for (uint32_t i = 0; i < row.streams; ++i) {
            ASSERT_EQ(resources->CreateResource(ResourceId(first + i), row.size, streams[i].ResetForOutput(), nullptr,
                                                Client::kLocationEngine),
                      KX_OK)
                << i;
        }
        std::vector<uint32_t> accepted;
        for (uint32_t i = 0; i < row.streams; ++i) {
            ASSERT_EQ(streams[i]->Seek(row.size - 1), KX_OK) << i;
            const uint8_t marker = static_cast<uint8_t>(0xA0 + i);
            uint32_t n = 1;
            const Result written = streams[i]->Write(&n, &marker);
            ASSERT_TRUE(written == KX_OK || written == EKX_NOT_ENOUGH_MEMORY) << i << ": 0x" << std::hex << written;
            if (written == KX_OK) {
                EXPECT_EQ(n, 1u);
                accepted.push_back(i);
            }
            const uint64_t peak = EngineMemory(engine, "VmHWM");
            ASSERT_LT(peak, idle + kEngineMemoryBound)
                << "after write " << i << " the engine's peak is " << (peak >> 20) << " MiB, idle "
                << (idle >> 20) << " MiB";
        }
        if (row.size * row.streams <= 32 * kMiB) {
            EXPECT_EQ(accepted.size(), size_t{row.streams}) << "writes that fit the session's memory are refused";
        }
        // Refused streams go; what was accepted is stored and read back,
        // one at a time (a stream closed gives its memory back).
        for (uint32_t i = 0; i < row.streams; ++i) {
            if (std::find(accepted.begin(), accepted.end(), i) == accepted.end()) {
                EXPECT_EQ(streams[i]->Close(), KX_OK);
                streams[i].Release();
            }
        }
        for (const uint32_t i : accepted) {
            ASSERT_EQ(streams[i]->Flush(0), KX_OK) << i;
            ASSERT_EQ(streams[i]->Close(), KX_OK) << i;
            streams[i].Release();
            CKxPtr<IKxResStream> back;
            ASSERT_EQ(resources->GetResourceStream(ResourceId(first + i), 1, back.ResetForOutput(),
                                                   Client::kLocationEngine),
                      KX_OK)
                << i;
            uint64_t size = 0;
            EXPECT_EQ(back->GetSize(&size), KX_OK);
            EXPECT_EQ(size, row.size);
            ASSERT_EQ(back->Seek(row.size - 2), KX_OK);
            uint8_t tail[2] = {0xFF, 0xFF};
            uint32_t n = 2;
            ASSERT_EQ(back->Read(&n, tail, 0), KX_OK) << i;
            EXPECT_EQ(n, 2u);
            EXPECT_EQ(tail[0], 0u) << "a byte never written reads back as zero";
            EXPECT_EQ(tail[1], static_cast<uint8_t>(0xA0 + i));
            EXPECT_EQ(back->Close(), KX_OK);
        }
        first += row.streams;
    }
    EXPECT_LT(EngineMemory(engine, "VmHWM"), idle + kEngineMemoryBound);
}

// A client killed while its streams hold memory: its session lets go of
// them at once, with no other client acting.
TEST_F(ClientStoragesTest, AClientKilledWhileItsStreamsHoldMemoryHasItLetGoAtOnce)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    // The fixture's session ends: the child's is the only one acting.
    contacts.Release();
    storage.Release();
    ASSERT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
    const uint64_t idle = EngineMemory(engine, "VmRSS");
    ASSERT_NE(idle, 0u);

    // The client: a child process whose streams each write the last byte of
    // a 48 MiB resource, which then waits to be killed.
    constexpr uint64_t kSize = 48 * kMiB;
    std::vector<CKxPtr<IKxResStream>> streams(2); // the child's, kept until it is killed
    bool heard = false, held = false;
    const pid_t child = KxClientTest::StartClientChild(
        [&] {
            if (m_api.Initialize(10, &m_handle) != KX_OK || !(storage = ContactStorage(m_handle))
                || !(contacts = ContactsLibrary(m_handle)))
                return false;
            CKxPtr<IKxResourceManager> resources = AddedContactResources(u"Emmy Noether");
            for (uint32_t i = 0; resources && i < streams.size(); ++i) {
                const uint8_t marker = 1;
                uint32_t n = 1;
                if (resources->CreateResource(ResourceId(i), kSize, streams[i].ResetForOutput(), nullptr,
                                              Client::kLocationEngine) != KX_OK
                    || streams[i]->Seek(kSize - 1) != KX_OK || streams[i]->Write(&n, &marker) != KX_OK)
                    return false;
            }
            return static_cast<bool>(resources);
        },
        &heard, &held);
    ASSERT_GE(child, 0);
    const uint64_t holding = EngineMemory(engine, "VmRSS");
    ASSERT_TRUE(KxClientTest::KillClientChild(child));
    ASSERT_TRUE(heard);
    ASSERT_TRUE(held) << "the child's streams did not write";
    ASSERT_GT(holding, idle + 64 * kMiB) << "the child's streams hold no memory in the engine";

    // In the sanitizers' build (its runtime is linked into every program,
    // this one too) the engine keeps what it frees in the sanitizer's
    // quarantine, so its resident memory cannot show it let go; the letting
    // go itself has run under the sanitizer's eyes by now.
    if (::dlsym(RTLD_DEFAULT, "__asan_init"))
        GTEST_SKIP() << "freed memory stays resident under AddressSanitizer";
    // Nobody else acts: the engine lets go of the dead client's memory by
    // itself.
    uint64_t now = holding;
    EXPECT_TRUE(KxTest::WaitUntil("the engine to let go of the dead client's streams", [&] {
        now = EngineMemory(engine, "VmRSS");
        return now < idle + 32 * kMiB;
    })) << "idle " << (idle >> 20) << " MiB, holding " << (holding >> 20) << " MiB, now " << (now >> 20) << " MiB";
}

// A command given up on ends its session's connection; Initialize on the
// same thread, without Terminate, then answers a new working session (or a
// failure), never KX_OK with handle 0.
TEST_F(ClientStoragesTest, AfterACommandGivenUpOnInitializeOnTheSameThreadGivesARealHandle)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    ResumeEngine resume{engine};
    CKxPtr<IKxObjectEnumerator> enumerator;
    ASSERT_EQ(m_api.EnumObjectsBegin(m_handle, 0, storage.Get(), enumerator.ResetForOutput()), KX_OK);
    CKxPtr<IKxResourceManager> staleResources = AddedContactResources(u"Caroline Herschel");
    ASSERT_TRUE(staleResources);
    ASSERT_EQ(BeginGivenUpOn(engine, enumerator.Get()), EKX_FAILED_TIMEOUT);
    enumerator.Release();

    uint32_t again = 0xFFFFFFFF;
    const Result r = m_api.Initialize(10, &again);
    ASSERT_FALSE(r == KX_OK && again == 0) << "KX_OK with handle 0 for a session that is gone";
    ASSERT_EQ(r, KX_OK) << std::hex << r;
    EXPECT_EQ(again, ThreadId());
    m_handle = again;
    // A handle of the session that is gone stays with it: used now, it
    // fails, and never reaches an object of the new session.
    CKxPtr<IKxResStream> stream;
    EXPECT_TRUE(Failed(staleResources->GetResourceStream(ResourceId(0), 1, stream.ResetForOutput(),
                                                         Client::kLocationEngine)));
    EXPECT_FALSE(stream);
    staleResources.Release();
    storage = ContactStorage(m_handle);
    ASSERT_TRUE(storage) << "the new session does not work";
    // A second Initialize on a working session still gets the null handle.
    uint32_t second = 0xFFFFFFFF;
    EXPECT_EQ(m_api.Initialize(10, &second), KX_OK);
    EXPECT_EQ(second, 0u);
}

// Each wait on a hung engine ends at the bound its call is given, which
// tests shorten: a property read at the record's bound (the long one stays
// an hour), an enumeration begun through the export at the bounds of the
// commands behind it.
TEST_F(ClientStoragesTest, WaitsOnAHungEngineAreSizedToTheirCall)
{
    const uint32_t engine = KxClientTest::EnginePid();
    ASSERT_NE(engine, 0u);
    ResumeEngine resume{engine};
    ASSERT_EQ(m_api.Terminate(m_handle, 0), KX_OK); // each row opens its own
    struct Row {
        const char* what;
        const char* longWait; // null: the long bound stays as it is (an hour)
        std::function<Result(KxTest::ClientApi*, uint32_t, CKxPtr<IKxObject>)> call;
    };
    const Row rows[] = {
        {"a property read", nullptr,
         [](KxTest::ClientApi*, uint32_t, CKxPtr<IKxObject> object) {
             CKxPtr<IKxVariant> value;
             return object->GetPropertyImpl(kKeyName, value.ResetForOutput(), Client::kLocationEngine);
         }},
        {"a property write", nullptr,
         [](KxTest::ClientApi*, uint32_t, CKxPtr<IKxObject> object) {
             CKxVariant text(u"Renamed");
             return object->SetPropertyImpl(kKeyName, &text, Client::kLocationEngine);
         }},
        {"KXAPI_EnumObjectsBegin", "1500",
         [](KxTest::ClientApi* api, uint32_t handle, CKxPtr<IKxObject> object) {
             CKxPtr<IKxObjectEnumerator> e;
             const Result r = api->EnumObjectsBegin(handle, 0, object.Get(), e.ResetForOutput());
             if (e)
                 IgnoreResult(api->EnumObjectsEnd(e.Detach())); // only the begin's answer counts
             return r;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
        storage = ContactStorage(m_handle);
        ASSERT_TRUE(storage);
        ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
        ::setenv(Client::kCommandTimeoutEnv, "1500", 1);
        if (row.longWait)
            ::setenv(Client::kLongCommandTimeoutEnv, row.longWait, 1);
        auto got = std::make_shared<std::atomic<Result>>(KX_OK);
        const auto took = KxTest::EndsWithin(KxTest::kEventDeadline,
                                             [call = row.call, api = &m_api, h = m_handle, o = storage, got] {
                                                 got->store(call(api, h, o));
                                             });
        ::unsetenv(Client::kCommandTimeoutEnv);
        ::unsetenv(Client::kLongCommandTimeoutEnv);
        ::kill(static_cast<pid_t>(engine), SIGCONT);
        EXPECT_TRUE(took.has_value()) << "the wait outlived its bound";
        EXPECT_EQ(got->load(), EKX_FAILED_TIMEOUT);
        storage.Release();
        EXPECT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
    }
}

// Memory a stream held goes back to its session's budget when the stream
// goes, whichever way its content came (written and stored, or loaded to be
// read): resources made, stored and read back one after another, together
// far more than the budget, are each accepted.
TEST_F(ClientStoragesTest, StreamsOpenedOneAfterAnotherNeverWearTheSessionsBudgetDown)
{
    CKxPtr<IKxResourceManager> resources = AddedContactResources(u"Sophie Germain");
    ASSERT_TRUE(resources);
    constexpr uint64_t kSize = 4 * kMiB;
    // Together twice the budget each way.
    const uint32_t count = static_cast<uint32_t>(2 * (128 * kMiB) / kSize);
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxResStream> stream;
        ASSERT_EQ(resources->CreateResource(ResourceId(0x400 + i), kSize, stream.ResetForOutput(), nullptr,
                                            Client::kLocationEngine),
                  KX_OK)
            << i;
        ASSERT_EQ(stream->Seek(kSize - 1), KX_OK) << i;
        const uint8_t marker = static_cast<uint8_t>(i);
        uint32_t n = 1;
        ASSERT_EQ(stream->Write(&n, &marker), KX_OK) << "write " << i << " refused: the budget wore down";
        ASSERT_EQ(stream->Flush(0), KX_OK) << i;
        ASSERT_EQ(stream->Close(), KX_OK) << i;
        stream.Release();
        CKxPtr<IKxResStream> back;
        ASSERT_EQ(resources->GetResourceStream(ResourceId(0x400 + i), 1, back.ResetForOutput(),
                                               Client::kLocationEngine),
                  KX_OK)
            << "read " << i;
        ASSERT_EQ(back->Seek(kSize - 1), KX_OK);
        uint8_t got = 0;
        n = 1;
        ASSERT_EQ(back->Read(&n, &got, 0), KX_OK) << "read " << i;
        EXPECT_EQ(got, marker);
        EXPECT_EQ(back->Close(), KX_OK);
    }
}

// A resource whose store fails (the engine's disk is full) is not reported
// stored, and the memory its stream held goes back to the session when the
// stream is closed: a stream as large opened next is accepted.
TEST_F(ClientStoragesTest, AStoreThatFailsOnAFullDiskSaysSoAndGivesItsMemoryBack)
{
    contacts.Release();
    storage.Release();
    ASSERT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
    KxTest::EndEngineLeftRunning();
    // The engine's own folder on a disk far smaller than the resource.
    const std::filesystem::path folder = m_install.Files().Home().ProductFolder();
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") != 0)
        GTEST_SKIP() << "no small disk can be mounted here";
    struct Unmount {
        std::filesystem::path folder;
        ~Unmount()
        {
            KxTest::EndEngineLeftRunning();
            ::umount2(folder.c_str(), MNT_DETACH);
        }
    } unmount{folder};
    ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
    storage = ContactStorage(m_handle);
    ASSERT_TRUE(storage);
    contacts = ContactsLibrary(m_handle);
    ASSERT_TRUE(contacts);
    CKxPtr<IKxResourceManager> resources = AddedContactResources(u"Lise Meitner");
    ASSERT_TRUE(resources);

    // Both made while the disk still has room for their records.
    constexpr uint64_t kSize = 72 * kMiB; // more than half the session's budget
    CKxPtr<IKxResStream> streams[2];
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(resources->CreateResource(ResourceId(0x800 + i), kSize, streams[i].ResetForOutput(), nullptr,
                                            Client::kLocationEngine),
                  KX_OK)
            << i;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(streams[i]->Seek(kSize - 1), KX_OK);
        const uint8_t marker = 7;
        uint32_t n = 1;
        ASSERT_EQ(streams[i]->Write(&n, &marker), KX_OK) << "the memory of the stream before was not given back";
        EXPECT_NE(streams[i]->Flush(0), KX_OK) << "a store the disk had no room for is reported done";
        IgnoreResult(streams[i]->Close());
        streams[i].Release();
    }
}
