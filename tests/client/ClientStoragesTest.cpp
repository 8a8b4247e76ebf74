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
#include "KxRuleList.h"
#include "KxStorageObjectItf.h"
#include "KxString.h"
#include "KxTestClientApi.h"
#include "KxTestCommitSink.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
    ASSERT_TRUE(KxTest::StopProcess(static_cast<pid_t>(engine)));
    ::setenv(Client::kLongCommandTimeoutEnv, "1000", 1);
    const Result begun = enumerator->EnumObjectsBegin(0, nullptr, nullptr, nullptr);
    ::unsetenv(Client::kLongCommandTimeoutEnv);
    ::kill(static_cast<pid_t>(engine), SIGCONT);
    ASSERT_EQ(begun, EKX_FAILED_TIMEOUT);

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
