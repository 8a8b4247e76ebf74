// Backup and restore of a simulated Tirra phone as a client of the real
// KxEngine sees them: commands to the phone's backup storage over a
// session, the outcome as command notifications, the bytes on the phone.
#include "BusFixture.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxFolders.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxPropInfo.h"
#include "KxPluginTestInstall.h"
#include "KxTestFiles.h"
#include "KxTestWait.h"
#include "KxTreeIds.h"
#include "WpdBackupFile.h"
#include "WpdBackupStorage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

using namespace WpdTest;
namespace Cmd = Kx::Cmd;

namespace {

const std::string kModule = KX_WPD_PLUGIN;
constexpr uint32_t kCreateCode = 0x10, kRestoreCode = 0x20, kCancelCode = 0x30;

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Seen {
    uint32_t code;
    std::vector<CKxPtr<IKxVariant>> params;
    int64_t heardMs = 0; // on the steady clock, which the engine's reports count on too
};

uint32_t UInt32Of(IKxVariant* v)
{
    uint32_t n = 0;
    if (v)
        IgnoreResult(v->GetUInt32(&n)); // of another type: 0
    return n;
}

Guid GuidOf(IKxVariant* v)
{
    Guid id;
    if (v)
        IgnoreResult(v->GetGuid(&id)); // of another type: null
    return id;
}

// A session client that keeps the backup storage's notifications.
class BackupClient : public CKxIPCClientWin {
public:
    Result OnNotification(IKxCommand* n) override
    {
        KxCmdId key;
        EXPECT_EQ(n->GetCommandId(&key), KX_OK);
        if (key.commandSet != kBackupNotifySet)
            return KX_OK;
        Seen seen{key.code, {}, SteadyNowMs()};
        for (uint32_t i = 0; i < 5; ++i) {
            CKxPtr<IKxVariant> v;
            if (n->GetParam(i, v.ResetForOutput()) != KX_OK)
                v.Release();
            seen.params.push_back(v);
        }
        if (key.code == kBackupNotifyDone && m_atDone)
            m_atDone(); // while the engine waits for the answer
        std::unique_lock<std::mutex> g(m_lock);
        m_seen.push_back(seen);
        if (key.code == kBackupNotifyDone)
            return m_doneAnswer.load();
        if (key.code != kBackupNotifyProgress)
            return KX_OK;
        if (UInt32Of(seen.params[1]) == m_holdAt.load()) {
            // Held here, the engine waits in its report until released.
            m_held = true;
            // Bounded: a test that fails before it releases must not hang.
            m_release.wait_for(g, std::chrono::minutes(2), [&] { return !m_held; });
        }
        if (UInt32Of(seen.params[1]) == m_cancelAt.load()) {
            ++m_cancelsAnswered;
            return EKX_CANCELLED;
        }
        return m_progressAnswer.load();
    }
    std::vector<Seen> Seen_()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.clear();
    }
    bool Done()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return std::any_of(m_seen.begin(), m_seen.end(), [](const Seen& s) { return s.code == kBackupNotifyDone; });
    }

    // What the client answers to progress reports from now on.
    void AnswerProgress(Result answer) { m_progressAnswer.store(answer); }
    // The client answers a progress report of this value with a cancel.
    void CancelAtProgress(uint32_t value) { m_cancelAt.store(value); }
    // What the client answers to "done" from now on.
    void AnswerDone(Result answer) { m_doneAnswer.store(answer); }
    int CancelsAnswered() const { return m_cancelsAnswered.load(); }
    // Runs when "done" arrives, before the client answers it; set while no
    // run is going.
    void AtDone(std::function<void()> look) { m_atDone = std::move(look); }
    // The client holds the progress report of this value until Release.
    void HoldAtProgress(uint32_t value) { m_holdAt.store(value); }
    bool Held()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_held;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_held = false;
            m_holdAt.store(UINT32_MAX);
        }
        m_release.notify_all();
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::atomic<Result> m_progressAnswer{KX_OK};
    std::atomic<Result> m_doneAnswer{KX_OK};
    std::atomic<uint32_t> m_cancelAt{UINT32_MAX};
    std::atomic<int> m_cancelsAnswered{0};
    std::atomic<uint32_t> m_holdAt{UINT32_MAX};
    std::function<void()> m_atDone;
    std::condition_variable m_release;
    bool m_held = false;
};

// A command whose reply, once it has come, is read only after `beforeReply`
// has run: the sender keeps the client's pipe meanwhile, as a slow client
// does.
class ReplyHeldCommand : public CKxCommand {
public:
    ReplyHeldCommand(const KxCmdId& key, std::function<void()> beforeReply)
        : CKxCommand(key), m_beforeReply(std::move(beforeReply))
    {
    }
    Result Load(IKxStream* stream) override
    {
        if (m_beforeReply)
            std::exchange(m_beforeReply, nullptr)();
        return CKxCommand::Load(stream);
    }

private:
    std::function<void()> m_beforeReply;
};

struct Listed {
    Guid sid, id;
    std::u16string name;
};

class Session {
public:
    explicit Session(KxTest::Program& engine) : m_engine(engine)
    {
        EXPECT_TRUE(KxTest::ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kOpenSession, &reply), KX_OK);
        EXPECT_EQ(m_client.Connect(KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName).c_str()), KX_OK);
        EXPECT_EQ(m_client.SubscribeNotifications(), KX_OK);
    }
    ~Session()
    {
        if (m_engineKilled) {
            IgnoreResult(m_client.Disconnect()); // the engine is gone: nothing answers
            IgnoreResult(m_control.Disconnect()); // the same
            return;
        }
        EXPECT_EQ(m_client.Disconnect(), KX_OK);
        EXPECT_EQ(SendShutDown(), KX_OK);
        EXPECT_EQ(m_control.Disconnect(), KX_OK);
    }
    // The engine was killed: the session ends without it.
    void EngineKilled() { m_engineKilled = true; }
    // Asks the engine to shut down; the session then ends without it.
    Result ShutDown()
    {
        m_engineKilled = true;
        return SendShutDown();
    }
    BackupClient& Client() { return m_client; }

    std::vector<Listed> Children(const Guid& sid, const Guid& oid)
    {
        std::vector<Listed> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            CKxVariant f;
            EXPECT_EQ(f.SetUInt32(0), KX_OK);
            Set(c, Cmd::kParamFlags, f);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        if (begun->GetStatus() != KX_OK)
            return out;
        CKxPtr<IKxVariant> v;
        uint32_t count = 0;
        uint64_t handle = 0;
        if (begun->GetParam(Cmd::kParamCount, v.ResetForOutput()) == KX_OK)
            IgnoreResult(v->GetUInt32(&count)); // absent: none
        if (begun->GetParam(Cmd::kParamContextHandle, v.ResetForOutput()) == KX_OK)
            IgnoreResult(v->GetUInt64(&handle)); // absent: no context
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(i), KX_OK);
                Set(c, Cmd::kParamPosition, n);
            });
            CKxPtr<IKxVariant> record;
            if (next->GetParam(Cmd::kParamObject, record.ResetForOutput()) != KX_OK)
                continue;
            CKxPtr<IKxObject> object(new CKxGenObject());
            uint32_t number = 0;
            Guid type;
            EXPECT_EQ(record->GetObjectRecord(&number, &type, object.Get()), KX_OK);
            Listed l;
            EXPECT_EQ(object->GetSid(&l.sid), KX_OK);
            EXPECT_EQ(object->GetOid(&l.id), KX_OK);
            CKxPtr<IKxString> name;
            if (object->GetName(name.ResetForOutput()) == KX_OK && name && name->GetBuffer())
                l.name = name->GetBuffer();
            out.push_back(l);
        }
        Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd},
             [&](CKxCommand* c) { Set(c, Cmd::kParamContextHandle, CKxVariant(handle)); });
        return out;
    }

    // The status of opening (sid, oid): whether the engine finds it.
    int32_t OpenStatus(const Guid& sid, const Guid& oid)
    {
        return Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, [&](CKxCommand* c) {
                   Set(c, Cmd::kParamStorageId, CKxVariant(sid));
                   Set(c, Cmd::kParamObjectId, CKxVariant(oid));
               })->GetStatus();
    }
    // The property descriptions of the object (sid, oid).
    CKxPtr<CKxPropInfoList> Descriptions(const Guid& sid, const Guid& oid)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetObject, Cmd::Object::kGetPropInfoList}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamInterfaceId, CKxVariant(Guid()));
            Set(c, Cmd::kParamFormatId, CKxVariant(Guid()));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
        });
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        EXPECT_EQ(reply->GetStatus(), KX_OK);
        CKxPtr<IKxVariant> record;
        if (reply->GetParam(Cmd::kParamPropInfoList, record.ResetForOutput()) == KX_OK && record) {
            uint32_t cls = 0;
            Guid type;
            EXPECT_EQ(record->GetObjectRecord(&cls, &type, static_cast<IKxPropInfoList*>(list.Get())), KX_OK);
        }
        return list;
    }
    uint32_t Open(const Guid& sid, const Guid& oid)
    {
        CKxPtr<CKxCommand> opened = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
        });
        EXPECT_EQ(opened->GetStatus(), KX_OK);
        return opened->GetObjectHandle();
    }
    void Listen(uint32_t handle)
    {
        CKxPtr<CKxCommand> enabled =
            Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kEnableNotifications}, [&](CKxCommand* c) {
                ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
                Set(c, Cmd::kParamInterfaceId, CKxVariant(IID_IKxCommandNotify));
            });
        EXPECT_EQ(enabled->GetStatus(), KX_OK);
    }
    // A backup-storage command with its parameters (id 0, 1, ...); its reply
    // is read once `beforeReply` has run.
    int32_t Command(uint32_t handle, uint32_t code, std::vector<CKxVariant> params,
                    std::function<void()> beforeReply = {})
    {
        CKxPtr<CKxCommand> reply = Send(
            {kKxBackupCommandSet, code},
            [&](CKxCommand* c) {
                ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
                for (uint32_t i = 0; i < params.size(); ++i)
                    Set(c, i, params[i]);
            },
            std::move(beforeReply));
        return reply->GetStatus();
    }
    CKxPtr<IKxVariant> Property(uint32_t handle, const PropKey& key)
    {
        CKxPtr<CKxCommand> got = Send({Cmd::kSetObject, Cmd::Object::kGetProperty}, [&](CKxCommand* c) {
            ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
            CKxVariant k;
            EXPECT_EQ(k.SetPropKey(key), KX_OK);
            Set(c, Cmd::kParamPropKey, k);
        });
        CKxPtr<IKxVariant> value;
        if (got->GetStatus() != KX_OK || got->GetParam(Cmd::kParamValue, value.ResetForOutput()) != KX_OK)
            value.Release();
        return value;
    }
    // Deletes the child of (sid, parent) at once: the command's status.
    int32_t Delete(const Guid& sid, const Guid& parent, const Guid& child)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetObjectManager, Cmd::ObjectManager::kDeleteObject}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamParentId, CKxVariant(parent));
            Set(c, Cmd::kParamObjectId, CKxVariant(child));
            CKxVariant f;
            EXPECT_EQ(f.SetUInt32(0), KX_OK);
            Set(c, Cmd::kParamFlags, f);
        });
        return reply->GetStatus();
    }
    static void Set(CKxCommand* c, uint32_t id, CKxVariant value) { ASSERT_EQ(c->SetParam(id, &value), KX_OK); }

private:
    template <class Fill>
    CKxPtr<CKxCommand> Send(const KxCmdId& key, Fill fill, std::function<void()> beforeReply = {})
    {
        CKxPtr<CKxCommand> command;
        command.Attach(new ReplyHeldCommand(key, std::move(beforeReply)));
        fill(command.Get());
        const Result sent = m_client.SendCommand(command.Get());
        EXPECT_EQ(sent, KX_OK);
        // A command that never reached the engine has no answer of its own:
        // its status is the send's failure, never a success it was not given.
        if (Failed(sent)) {
            EXPECT_EQ(command->SetStatus(static_cast<int32_t>(sent)), KX_OK);
        }
        return command;
    }

    // Over a fresh control connection: the engine closes one that has been
    // idle for a minute, as the one opened with the session may have been
    // by the end of a long test.
    Result SendShutDown()
    {
        IgnoreResult(m_control.Disconnect()); // closed by either side: the next connect starts afresh
        if (!KxTest::ConnectToEngine(m_control, m_engine))
            return EKX_FAILED;
        return KxTest::SendCommand(m_control, Cmd::kShutDown);
    }

    KxTest::Program& m_engine;
    CKxIPCClientWin m_control;
    BackupClient m_client;
    bool m_engineKilled = false;
};

CKxVariant GuidList(std::vector<Guid> ids)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    for (const Guid& id : ids) {
        EXPECT_EQ(list->Add(id), KX_OK);
    }
    CKxVariant v;
    EXPECT_EQ(v.SetGuidList(list), KX_OK);
    return v;
}

CKxVariant TextValue(const std::string& text) { return CKxVariant(FromUtf8String(text).c_str()); }

using KxTest::ReadFile;

// A Tirra phone in a scratch install, the engine, and a session on the
// phone's backup storage.
class BackupEngine : public ::testing::Test {
protected:
    void Start(uint64_t blobBytes, const std::string& faults = "")
    {
        ASSERT_TRUE(m_install.Ready());
        m_install.AddPlugin("KxWpdPlugin.so");
        sim::PhoneOptions o = Phone(m_path);
        o.modelCode = u"TD-400";
        o.vendorBlobBytes = blobBytes;
        m_phone = m_phones.Make("tirra", o);
        ASSERT_TRUE(m_phone);
        if (!faults.empty()) {
            ASSERT_EQ(m_phone->SetFaults(faults), pd::Status::Ok);
        }
        ASSERT_EQ(BackupFolder(&m_folder), KX_OK);
        ASSERT_NO_FATAL_FAILURE(StartEngine());
    }
    void StartEngine()
    {
        m_engine = std::make_unique<KxTest::Program>();
        ::setenv(pd::kSimulatedPhonesEnv, m_phones.Path().c_str(), 1);
        ASSERT_TRUE(m_engine->Start(KX_ENGINE_PROGRAM));
        ::unsetenv(pd::kSimulatedPhonesEnv);
        m_session = std::make_unique<Session>(*m_engine);
    }
    // kill -9 of the engine, then a new engine and session on the storage.
    // `killed` runs right after the signal (a client that holds the engine
    // lets go there).
    void KillAndRestartEngine(const std::function<void()>& killed = {})
    {
        m_session->EngineKilled();
        ASSERT_EQ(::kill(m_engine->Pid(), SIGKILL), 0);
        if (killed)
            killed();
        int code = 0;
        ASSERT_TRUE(m_engine->WaitForExit(&code));
        EXPECT_EQ(code, 128 + SIGKILL);
        m_session.reset();
        ASSERT_NO_FATAL_FAILURE(StartEngine());
        ASSERT_TRUE(OpenStorage());
    }
    void TearDown() override
    {
        m_session.reset();
        if (m_engine && m_engine->Running()) {
            int code = -1;
            EXPECT_TRUE(m_engine->WaitForExit(&code));
            EXPECT_EQ(code, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // The device's children; the backup storage's handle when there is one.
    std::vector<Listed> Services()
    {
        EXPECT_FALSE(m_session->Children(Tree::kRootStorageId, Tree::kRootObjectId).empty());
        EXPECT_TRUE(KxTest::WaitUntil("the phone on the bus", [&] {
            return m_session->Children(Tree::kRootStorageId, kWpdBusClassId).size() == 1;
        }));
        return m_session->Children(kWpdBusClassId, PathId(m_path));
    }
    bool OpenStorage()
    {
        for (const Listed& service : Services()) {
            if (service.name != u"MyBackup")
                continue;
            const std::vector<Listed> storages = m_session->Children(service.sid, service.id);
            if (storages.size() != 1 || storages[0].name != u"Backup Storage")
                return false;
            m_storage = storages[0];
            m_handle = m_session->Open(m_storage.sid, m_storage.id);
            m_session->Listen(m_handle);
            return true;
        }
        return false;
    }
    std::vector<Listed> RestorePoints() { return m_session->Children(m_storage.sid, m_storage.id); }
    std::vector<Seen> RunToEnd(uint32_t code, std::vector<CKxVariant> params)
    {
        m_session->Client().Clear();
        EXPECT_EQ(m_session->Command(m_handle, code, std::move(params)), KX_OK);
        EXPECT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
        return m_session->Client().Seen_();
    }
    // Restores from `pointId` `runs` times, each run after the first
    // started from the "done" of the one before (on that report's callback,
    // after `beforeNext`): the answers to those starts, once every run has
    // reported its end. With `answerAfterDone` the client reads the answer
    // to the first start only once the first "done" has reached it.
    std::vector<int32_t> ChainRestores(const Guid& pointId, int runs, const std::function<void()>& beforeNext = {},
                                       bool answerAfterDone = false)
    {
        struct Chain {
            std::mutex lock;
            std::vector<int32_t> answers;
            std::atomic<int> dones{0};
            std::atomic<bool> firstAnswered{false};
        };
        auto chain = std::make_shared<Chain>();
        m_session->Client().AtDone([this, chain, pointId, runs, beforeNext] {
            if (chain->dones.fetch_add(1) + 1 >= runs)
                return;
            // The first "done" may come before the answer to the start that
            // began the chain, and the client refuses a command from its
            // callback while another of its threads waits on the pipe: the
            // callback sends once that answer is in.
            EXPECT_TRUE(KxTest::WaitUntil("the answer to the first start", [&] { return chain->firstAnswered.load(); }));
            if (beforeNext)
                beforeNext();
            const int32_t next = m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)});
            std::lock_guard<std::mutex> g(chain->lock);
            chain->answers.push_back(next);
        });
        m_session->Client().Clear();
        std::function<void()> beforeAnswer;
        if (answerAfterDone)
            beforeAnswer = [chain] {
                EXPECT_TRUE(KxTest::WaitUntil("the first done", [&] { return chain->dones.load() >= 1; }));
            };
        EXPECT_EQ(m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)}, beforeAnswer), KX_OK);
        chain->firstAnswered = true;
        EXPECT_TRUE(KxTest::WaitUntil("the end of every run", [&] {
            const std::vector<Seen> seen = m_session->Client().Seen_();
            return std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.code == kBackupNotifyDone; }) ==
                   runs;
        }));
        m_session->Client().AtDone(nullptr);
        std::lock_guard<std::mutex> g(chain->lock);
        return chain->answers;
    }
    std::string Blob()
    {
        return ReadFile(m_phone->Folder() + "/vendor.bin");
    }
    // The files of the backup folder (and below) that have the name a file
    // being written takes before it is renamed into place.
    std::vector<std::string> TemporaryFiles()
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 1 && name[0] == '.' && name.find(".kx-") != std::string::npos)
                out.push_back(entry.path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    uint64_t SizeOf(const Guid& sid, const Guid& id)
    {
        CKxPtr<IKxVariant> size = m_session->Property(m_session->Open(sid, id), kKeyObjectSize);
        uint64_t bytes = UINT64_MAX;
        if (size) {
            EXPECT_EQ(size->GetUInt64(&bytes), KX_OK);
        }
        return bytes;
    }
    // The file at `path` is a backup file of this phone holding `data`.
    void ExpectBackupFile(const std::string& path, const std::string& data)
    {
        const std::string file = ReadFile(path);
        uint64_t offset = 0;
        ASSERT_EQ(ParseBackupFileHeader(file, u"TD-400", &offset), KX_OK);
        EXPECT_TRUE(file.substr(offset) == data);
    }
    // The backup into the file at `path` has completed: no failure, done
    // with its restore point, the file holds the phone's data, nothing
    // temporary is left, the restore point lists with its size.
    void ExpectCompletedInto(const std::vector<Seen>& seen, const std::string& path);
    std::string Received()
    {
        std::string bytes;
        EXPECT_EQ(m_phone->ReadVendorReceived(&bytes), pd::Status::Ok);
        return bytes;
    }

    KxTest::PluginInstall m_install{std::filesystem::path(kModule).parent_path().string()};
    PdTest::PhoneRoot m_phones;
    const std::u16string m_path = u"sim:tirra";
    std::unique_ptr<sim::SimPhone> m_phone;
    std::unique_ptr<sim::SimPhone> m_second; // a second phone, when a test makes one
    std::unique_ptr<KxTest::Program> m_engine;
    std::unique_ptr<Session> m_session;
    std::string m_folder;
    Listed m_storage;
    uint32_t m_handle = 0;
};

void ExpectDone(const std::vector<Seen>& seen, const Guid& id)
{
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().code, kBackupNotifyDone);
    EXPECT_EQ(GuidOf(seen.back().params[2]), id);
}

} // namespace

// A backup into a restore point: begun, progress from 0 to 100 (never
// falling, 99 at most before the end), done with the new restore point's
// id; the restore point lists with its size, and a restore from it sends
// exactly the phone's bytes back.
TEST_F(BackupEngine, BackupIntoARestorePointAndRestoreFromIt)
{
    constexpr uint64_t kBlob = 64ull << 20;
    Start(kBlob);
    ASSERT_TRUE(OpenStorage());
    EXPECT_TRUE(RestorePoints().empty());

    const std::vector<Seen> seen = RunToEnd(kCreateCode, {});
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().code, kBackupNotifyBegun);
    EXPECT_EQ(UInt32Of(seen.front().params[1]), 1u);
    std::vector<uint32_t> progress;
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyProgress)
            progress.push_back(UInt32Of(s.params[1]));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_LE(progress[i], 99u);
        EXPECT_LE(progress[i], progress[i + 1]);
    }
    for (const Seen& s : seen) {
        EXPECT_NE(s.code, kBackupNotifyFailed);
    }
    const Guid pointId = GuidOf(seen.back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    ExpectDone(seen, pointId);

    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].id, pointId);
    EXPECT_EQ(points[0].name.rfind(u"Restore Point ", 0), 0u);

    const std::vector<Seen> restored = RunToEnd(kRestoreCode, {CKxVariant(pointId)});
    for (const Seen& s : restored) {
        EXPECT_NE(s.code, kBackupNotifyFailed);
    }
    ExpectDone(restored, pointId);
    const std::string received = Received();
    EXPECT_EQ(received.size(), kBlob);
    EXPECT_TRUE(received == Blob()) << "the phone gets back exactly what it gave";
}

// A backup into a file in the backup folder: the file is the header for
// this phone followed by the bytes; a restore from the file, and from the
// restore point that names it, sends the bytes without the header.
TEST_F(BackupEngine, BackupIntoAFileAndRestoreFromItAndFromItsRestorePoint)
{
    Start(3 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "phone_20240301123456.zbk";
    const std::vector<Seen> seen = RunToEnd(kCreateCode, {GuidList({}), TextValue(path)});
    const Guid pointId = GuidOf(seen.back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    const std::string file = ReadFile(path);
    uint64_t offset = 0;
    ASSERT_EQ(ParseBackupFileHeader(file, u"TD-400", &offset), KX_OK);
    EXPECT_EQ(offset, 65u) << "15 fixed bytes, then 4 + 2 per code unit for each string";
    EXPECT_TRUE(file.substr(offset) == Blob());
    // The restore point and its content record the size of the data
    // without the file's header.
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(SizeOf(points[0].sid, pointId), Blob().size());
    const std::vector<Listed> contents = m_session->Children(points[0].sid, pointId);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(SizeOf(points[0].sid, contents[0].id), Blob().size());

    // Done names the restore point restored from; a file restore has none.
    const struct {
        CKxVariant source;
        Guid done;
    } sources[] = {{TextValue(path), Guid()}, {CKxVariant(pointId), pointId}};
    for (const auto& source : sources) {
        ASSERT_EQ(m_phone->SetVendorBlob(""), pd::Status::Ok);
        const std::vector<Seen> restored = RunToEnd(kRestoreCode, {source.source});
        for (const Seen& s : restored) {
            EXPECT_NE(s.code, kBackupNotifyFailed) << std::hex << UInt32Of(s.params[3]);
        }
        ExpectDone(restored, source.done);
        EXPECT_TRUE(Received() == file.substr(offset));
    }
}

// Commands the storage refuses, and what they leave: nothing.
TEST_F(BackupEngine, RefusedCommandsStartNothing)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string outside = std::filesystem::temp_directory_path().string() + "/outside.zbk";
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<CKxVariant> params;
        int32_t expected;
    } cases[] = {
        {"cancel while idle", kCancelCode, {}, static_cast<int32_t>(EKX_NOT_INITIALIZED)},
        {"three parameters", kCreateCode, {GuidList({}), TextValue(m_folder + "a.zbk"), CKxVariant(true)},
         static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"categories as a text", kCreateCode, {TextValue("x")}, static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"path as a GUID", kCreateCode, {GuidList({}), CKxVariant(Guid())},
         static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"path outside the backup folder", kCreateCode, {GuidList({}), TextValue(outside)},
         static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"path climbing out", kCreateCode, {GuidList({}), TextValue(m_folder + "../a.zbk")},
         static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"restore of the null id", kRestoreCode, {CKxVariant(Guid())}, static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"restore without a source", kRestoreCode, {}, static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"restore of a number", kRestoreCode, {CKxVariant(uint64_t{5})}, static_cast<int32_t>(EKX_INVALID_PARAMETER)},
        {"restore of a missing file", kRestoreCode, {TextValue(m_folder + "none.zbk")},
         static_cast<int32_t>(EKX_FILE_OPENING_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_session->Command(m_handle, c.code, c.params), c.expected);
    }
    EXPECT_TRUE(RestorePoints().empty());
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(m_session->Client().Seen_().empty());
}

// A second create while one runs is refused; a cancel during the phone's
// read ends the run cancelled, with neither restore point nor file left,
// and an earlier file of the same name survives.
TEST_F(BackupEngine, CancelDuringTheReadLeavesNothingOfTheRun)
{
    Start(1 << 20, "stall vendor-read 2\n");
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "kept.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    m_session->Client().Clear();
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {GuidList({}), TextValue(path)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return m_phone->Calls(sim::SimCall::VendorRead) >= 2; }));
    EXPECT_EQ(m_session->Command(m_handle, kCreateCode, {}), static_cast<int32_t>(EKX_BUSY));
    EXPECT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
    const std::vector<Seen> seen = m_session->Client().Seen_();
    std::vector<uint32_t> failures;
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyFailed)
            failures.push_back(UInt32Of(s.params[3]));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
    ExpectDone(seen, Guid());
    EXPECT_TRUE(RestorePoints().empty());
    EXPECT_EQ(ReadFile(path), "earlier backup");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder))
        ++files;
    EXPECT_EQ(files, 1u) << "no new file of the run is left";
}

// A client that answers a progress report with "cancelled" ends the run as
// the cancel command does: failed with the cancel, done, nothing left.
TEST_F(BackupEngine, AClientAnsweringCancelledEndsTheRun)
{
    Start(1 << 20, "stall vendor-read 2\n");
    ASSERT_TRUE(OpenStorage());
    m_session->Client().Clear();
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return m_phone->Calls(sim::SimCall::VendorRead) >= 2; }));
    m_session->Client().AnswerProgress(EKX_CANCELLED);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
    m_session->Client().AnswerProgress(KX_OK);
    const std::vector<Seen> seen = m_session->Client().Seen_();
    std::vector<uint32_t> failures;
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyFailed)
            failures.push_back(UInt32Of(s.params[3]));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
    ExpectDone(seen, Guid());
    EXPECT_TRUE(RestorePoints().empty());
}

// A restore point lists its content and its size through a session (both
// live in the backup storage's own store, not in the storage object's).
// Deleting the full backup lowers the size by the content's; a restore from
// the restore point then fails twice (the handler with the full-backup
// category, the run with null ids) and ends with the null id.
TEST_F(BackupEngine, RestoreFromARestorePointWithoutAFullBackupFails)
{
    constexpr uint64_t kBlob = 1 << 20;
    Start(kBlob);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    const Guid sid = points[0].sid;
    const auto sizeOf = [&] {
        CKxPtr<IKxVariant> size = m_session->Property(m_session->Open(sid, pointId), kKeyObjectSize);
        uint64_t bytes = UINT64_MAX;
        if (size) {
            EXPECT_EQ(size->GetUInt64(&bytes), KX_OK);
        }
        return bytes;
    };
    EXPECT_EQ(sizeOf(), kBlob);
    const std::vector<Listed> contents = m_session->Children(sid, pointId);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].name, u"Full Backup");
    CKxPtr<IKxVariant> contentSize = m_session->Property(m_session->Open(sid, contents[0].id), kKeyObjectSize);
    uint64_t bytes = 0;
    ASSERT_TRUE(contentSize);
    EXPECT_EQ(contentSize->GetUInt64(&bytes), KX_OK);
    EXPECT_EQ(bytes, kBlob);

    EXPECT_EQ(m_session->Delete(sid, pointId, contents[0].id), KX_OK);
    EXPECT_TRUE(m_session->Children(sid, pointId).empty());
    EXPECT_EQ(sizeOf(), 0u);

    const std::vector<Seen> seen = RunToEnd(kRestoreCode, {CKxVariant(pointId)});
    std::vector<Guid> failedCategories;
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyFailed)
            failedCategories.push_back(GuidOf(s.params[1]));
    EXPECT_EQ(failedCategories, (std::vector<Guid>{kBackupFull, Guid()}));
    ExpectDone(seen, Guid());
    EXPECT_EQ(m_phone->Calls(sim::SimCall::VendorBeginWrite), 0u) << "nothing goes to the phone";
}

// The phone leaving in the middle of a backup ends it with "failed" and
// "done"; the engine goes on serving.
TEST_F(BackupEngine, APhoneLeavingMidBackupEndsTheRun)
{
    Start(4 << 20, "gone-after-bytes 1000000\n");
    ASSERT_TRUE(OpenStorage());
    const std::vector<Seen> seen = RunToEnd(kCreateCode, {});
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.code == kBackupNotifyFailed; }));
    ExpectDone(seen, Guid());
    EXPECT_FALSE(m_session->Children(Tree::kRootStorageId, Tree::kRootObjectId).empty());
}

// Short writes of the phone on restore: every byte arrives all the same.
TEST_F(BackupEngine, ShortWritesOnRestoreSendEveryByte)
{
    Start(2 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    ASSERT_EQ(m_phone->SetFaults("vendor-accept 1000\n"), pd::Status::Ok);
    ExpectDone(RunToEnd(kRestoreCode, {CKxVariant(pointId)}), pointId);
    EXPECT_TRUE(Received() == Blob());
}

// A phone that is busy when asked for its vendor operations gets no backup
// service.
TEST_F(BackupEngine, BusyAtTheProbeGivesNoBackupService)
{
    Start(1 << 10, "busy vendor-opcodes 100\n");
    for (const Listed& service : Services()) {
        EXPECT_NE(service.name, u"MyBackup");
    }
}

namespace {

std::vector<uint32_t> FailureCodes(const std::vector<Seen>& seen)
{
    std::vector<uint32_t> codes;
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyFailed)
            codes.push_back(UInt32Of(s.params[3]));
    return codes;
}

void BackupEngine::ExpectCompletedInto(const std::vector<Seen>& seen, const std::string& path)
{
    EXPECT_TRUE(FailureCodes(seen).empty());
    ASSERT_FALSE(seen.empty());
    const Guid pointId = GuidOf(seen.back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    ExpectDone(seen, pointId);
    ExpectBackupFile(path, Blob());
    EXPECT_TRUE(TemporaryFiles().empty());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].id, pointId);
    EXPECT_EQ(SizeOf(points[0].sid, pointId), Blob().size());
}

// The ids a restore point made in one of the seconds [from, to] can have.
std::vector<Guid> RestorePointIdsOf(int64_t from, int64_t to)
{
    std::vector<Guid> ids;
    for (int64_t second = from; second <= to; ++second) {
        Guid id;
        EXPECT_EQ(MakeNameId(RestorePointIdText(second).c_str(), &id), KX_OK);
        ids.push_back(id);
    }
    return ids;
}

} // namespace

// A client that hears a run's end may start the next run at once, even from
// the "done" callback while the engine still waits for its answer: the next
// run is taken, not refused as busy, and runs to its own end.
TEST_F(BackupEngine, TheNextRunStartsAsSoonAsTheLastReportsItsEnd)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    EXPECT_EQ(ChainRestores(pointId, 2), std::vector<int32_t>{static_cast<int32_t>(KX_OK)})
        << "the run started from the callback";
    EXPECT_TRUE(FailureCodes(m_session->Client().Seen_()).empty());
    EXPECT_TRUE(Received() == Blob());
}

// A run is over once it reports "done": a client answering that report with
// a cancel (as one whose user pressed cancel as the run ended) cancels
// nothing, least of all the run it has just started from the report's
// callback. Both runs end without a failure and the second restores whole.
TEST_F(BackupEngine, ACancelAnsweredToDoneLeavesTheNextRunAlone)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    m_session->Client().AnswerDone(EKX_CANCELLED);
    const std::vector<int32_t> started = ChainRestores(pointId, 2);
    m_session->Client().AnswerDone(KX_OK);
    EXPECT_EQ(started, std::vector<int32_t>{static_cast<int32_t>(KX_OK)}) << "the run started from the callback";
    EXPECT_TRUE(FailureCodes(m_session->Client().Seen_()).empty());
    EXPECT_TRUE(Received() == Blob());
}

// The answer to a start and the run's reports travel apart: a client (slow,
// or on a loaded machine) may hear the run's "done" before it has read the
// answer to the command that started it. Once that answer is in, the next
// run started from the report's callback is taken and restores whole,
// whether the client answered the report with a cancel or not.
TEST_F(BackupEngine, ADoneHeardBeforeTheStartsAnswerStillLetsTheNextRunStart)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    for (const Result doneAnswer : {KX_OK, EKX_CANCELLED}) {
        SCOPED_TRACE(::testing::Message() << "done answered with 0x" << std::hex << static_cast<uint32_t>(doneAnswer));
        m_session->Client().AnswerDone(doneAnswer);
        const std::vector<int32_t> started = ChainRestores(pointId, 2, {}, true);
        m_session->Client().AnswerDone(KX_OK);
        EXPECT_EQ(started, std::vector<int32_t>{static_cast<int32_t>(KX_OK)}) << "the run started from the callback";
        EXPECT_TRUE(FailureCodes(m_session->Client().Seen_()).empty());
        EXPECT_TRUE(Received() == Blob());
    }
}

// Runs started one after the other, each from the "done" of the one before,
// with a cancel sent from the same callback just before the next starts:
// the cancel finds no run (the one reporting is over) and reaches none of
// the later runs; every run ends without a failure, each restore sends the
// whole backup, and a run after them is not refused as busy.
TEST_F(BackupEngine, RunsChainedFromTheirDoneReportsKeepEveryCancelToItsOwnRun)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    constexpr int kRuns = 5;
    std::mutex cancelsLock;
    std::vector<int32_t> cancels;
    const std::vector<int32_t> started = ChainRestores(pointId, kRuns, [&] {
        const int32_t cancel = m_session->Command(m_handle, kCancelCode, {});
        std::lock_guard<std::mutex> g(cancelsLock);
        cancels.push_back(cancel);
    });
    EXPECT_EQ(started, std::vector<int32_t>(kRuns - 1, static_cast<int32_t>(KX_OK)));
    {
        std::lock_guard<std::mutex> g(cancelsLock);
        EXPECT_EQ(cancels, std::vector<int32_t>(kRuns - 1, static_cast<int32_t>(EKX_NOT_INITIALIZED)))
            << "the reporting run is over";
    }
    const std::vector<Seen> seen = m_session->Client().Seen_();
    EXPECT_TRUE(FailureCodes(seen).empty());
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.code == kBackupNotifyBegun; }),
              kRuns);
    EXPECT_TRUE(Received() == Blob());
    // Nothing of the chain is left holding the storage.
    ExpectDone(RunToEnd(kRestoreCode, {CKxVariant(pointId)}), pointId);
    EXPECT_EQ(RestorePoints().size(), 1u);
}

// The engine asked to shut down while a run sends "done", and the client
// asking for new runs from that report's callback until one is refused: a
// run the engine accepts is one it ends and reports before it stops, and
// once the storage is going away no run is accepted. The engine ends
// cleanly.
TEST_F(BackupEngine, AShutDownDuringDoneLeavesNoRunAcceptedAndUnreported)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    std::atomic<int> dones{0}, accepted{0};
    std::atomic<bool> firstAnswered{false};
    std::atomic<int32_t> shutDown{static_cast<int32_t>(EKX_FAILED)}, refused{static_cast<int32_t>(KX_OK)};
    std::thread shutter;
    m_session->Client().AtDone([&] {
        if (dones.fetch_add(1) != 0)
            return;
        // The client sends from its callback only once the first start's
        // answer is in (the report may come before it).
        EXPECT_TRUE(KxTest::WaitUntil("the answer to the first start", [&] { return firstAnswered.load(); }));
        shutter = std::thread([&] { shutDown = m_session->ShutDown(); });
        // Starting, or busy with the run started before, until refused.
        EXPECT_TRUE(KxTest::WaitUntil("a run refused", [&] {
            const int32_t r = m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)});
            if (r == static_cast<int32_t>(KX_OK))
                ++accepted;
            else if (r != static_cast<int32_t>(EKX_BUSY))
                refused = r;
            return r != static_cast<int32_t>(KX_OK) && r != static_cast<int32_t>(EKX_BUSY);
        }));
    });
    m_session->Client().Clear();
    const int32_t first = m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)});
    firstAnswered = true;
    ASSERT_EQ(first, KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the first done", [&] { return dones.load() >= 1; }));
    int code = -1;
    EXPECT_TRUE(m_engine->WaitForExit(&code));
    if (shutter.joinable())
        shutter.join();
    m_session->Client().AtDone(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shutDown.load(), static_cast<int32_t>(KX_OK));
    EXPECT_NE(refused.load(), static_cast<int32_t>(KX_OK));
    EXPECT_EQ(dones.load(), 1 + accepted.load()) << "every accepted run reported its end";
}

// A backup lists no restore point while it runs. The engine killed in the
// middle of it and started again: the restore point the run had begun is
// gone from the storage, the run's temporary file is gone (a temporary file
// of another model stays), the earlier file of the name is as it was, and
// a new backup lists exactly one restore point.
TEST_F(BackupEngine, AnEngineKilledMidBackupLeavesNothingHalfMadeAfterItsRestart)
{
    Start(1 << 20, "stall vendor-read 2\n");
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "kept.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    const std::string foreign = m_folder + ".other.zbk.kx-0abc";
    std::ofstream(foreign, std::ios::binary) << EncodeBackupFileHeader(u"TD-999", u"1", 0) << "data";
    Guid sid;
    ASSERT_EQ(MakeNameId(u"TD-400", &sid), KX_OK);

    const int64_t before = std::time(nullptr);
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {GuidList({}), TextValue(path)}), KX_OK);
    const int64_t after = std::time(nullptr);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return m_phone->Calls(sim::SimCall::VendorRead) >= 2; }));
    EXPECT_TRUE(RestorePoints().empty()) << "a running backup lists no restore point";
    EXPECT_EQ(TemporaryFiles().size(), 2u) << "the run's new file beside the other model's";
    const auto stored = [&] {
        size_t n = 0;
        for (const Guid& id : RestorePointIdsOf(before, after))
            n += m_session->OpenStatus(sid, id) == static_cast<int32_t>(KX_OK);
        return n;
    };
    ASSERT_EQ(stored(), 1u) << "the run's restore point is in the storage, unlisted";

    ASSERT_EQ(m_phone->SetFaults(""), pd::Status::Ok);
    ASSERT_NO_FATAL_FAILURE(KillAndRestartEngine());
    EXPECT_TRUE(RestorePoints().empty());
    EXPECT_EQ(stored(), 0u) << "the unfinished restore point was removed at the start";
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{foreign});
    EXPECT_EQ(ReadFile(path), "earlier backup");

    const std::vector<Seen> seen = RunToEnd(kCreateCode, {GuidList({}), TextValue(path)});
    EXPECT_TRUE(FailureCodes(seen).empty());
    const Guid pointId = GuidOf(seen.back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].id, pointId);
}

// A cancel that comes once the backup file has taken its name (here: the
// client answers the report that the data is stored with a cancel) is too
// late: the run completes, done names the restore point, the new file has
// replaced the earlier one, and the restore point lists with its size.
TEST_F(BackupEngine, ACancelAfterTheFileTookItsNameIsIgnored)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "late.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    m_session->Client().CancelAtProgress(99);
    const std::vector<Seen> seen = RunToEnd(kCreateCode, {GuidList({}), TextValue(path)});
    EXPECT_EQ(m_session->Client().CancelsAnswered(), 1) << "the cancel came";
    ExpectCompletedInto(seen, path);
}

// A cancel before the phone's read has started (the client answers the
// first progress report with it) ends the run cancelled before the phone is
// asked for any data; nothing of the run is left.
TEST_F(BackupEngine, ACancelBeforeTheReadStartsAsksThePhoneForNoData)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    m_phone->ResetCounters();
    m_session->Client().CancelAtProgress(0);
    const std::vector<Seen> seen = RunToEnd(kCreateCode, {});
    const std::vector<uint32_t> failures = FailureCodes(seen);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
    ExpectDone(seen, Guid());
    EXPECT_EQ(m_phone->Calls(sim::SimCall::VendorBeginRead), 0u);
    EXPECT_EQ(m_phone->Calls(sim::SimCall::VendorRead), 0u);
    EXPECT_EQ(m_phone->Counter(CounterSlot(sim::SimCounter::VendorBytesRead)), 0u);
    EXPECT_TRUE(RestorePoints().empty());
}

// A restore cancelled while the phone takes the data reports the cancel and
// keeps the restore point, which restores completely afterwards.
TEST_F(BackupEngine, ACancelledRestoreKeepsTheRestorePoint)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    ASSERT_EQ(m_phone->SetFaults("stall vendor-write 1\n"), pd::Status::Ok);
    m_session->Client().Clear();
    ASSERT_EQ(m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the write stalls", [&] { return m_phone->Calls(sim::SimCall::VendorWrite) >= 1; }));
    EXPECT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
    const std::vector<Seen> seen = m_session->Client().Seen_();
    const std::vector<uint32_t> failures = FailureCodes(seen);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
    ExpectDone(seen, Guid());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].id, pointId);

    ASSERT_EQ(m_phone->SetFaults(""), pd::Status::Ok);
    ExpectDone(RunToEnd(kRestoreCode, {CKxVariant(pointId)}), pointId);
    EXPECT_TRUE(Received() == Blob());
}

// The descriptions of the backup storage, a restore point and its content,
// read through the engine: names, value types, flags and limits.
TEST_F(BackupEngine, DescriptionsOfTheStorageARestorePointAndItsContent)
{
    Start(1 << 10);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    const std::vector<Listed> contents = m_session->Children(points[0].sid, pointId);
    ASSERT_EQ(contents.size(), 1u);

    constexpr uint64_t kNone = UINT64_MAX;
    const Guid generic = Guid::FromString("{B4277ACF-043B-184E-B97C-A277881A7A05}");
    const Guid storage = Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}");
    const Guid device = Guid::FromString("{34501017-1EEF-384E-B37F-91BFC3BA52D4}");
    struct Row {
        PropKey key;
        uint32_t type, flags;
        const char16_t* name;
        uint64_t minimum, maximum;
    };
    const std::vector<Row> storageRows = {
        {{generic, 96}, 30, 0x103, u"Storage Name", 1, 255},
        {{storage, 80}, 30, 0x1, u"Storage Type", kNone, kNone},
        {{storage, 96}, 28, 0x1, u"Default library", kNone, kNone},
    };
    std::vector<Row> pointRows = {
        {{generic, 96}, 30, 0x103, u"Object Name", 1, 255},
        {{generic, 144}, 30, 0x1, u"Version", kNone, kNone},
        {{generic, 1648}, 11, 0x1, u"Created", kNone, kNone},
        {{generic, 1632}, 11, 0x1, u"Modified", kNone, kNone},
        {{generic, 1616}, 20, 0x1, u"Object Size", kNone, kNone},
    };
    std::vector<Row> contentRows = pointRows;
    contentRows.insert(contentRows.end() - 1, {{device, 32}, 30, 0x1, u"Device Serial Number", kNone, kNone});
    // By position: the categories order by their first eight bytes read as
    // a little-endian number: generic {B4277ACF-043B-184E-...} first, then
    // storage {6901CB6F-CCE5-2B42-...}, then device {34501017-1EEF-384E-...};
    // within a category by number.
    const std::vector<std::u16string> storageOrder = {u"Storage Name", u"Storage Type", u"Default library"};
    const std::vector<std::u16string> pointOrder = {u"Object Name", u"Version", u"Object Size", u"Modified",
                                                    u"Created"};
    std::vector<std::u16string> contentOrder = pointOrder;
    contentOrder.push_back(u"Device Serial Number");
    const struct {
        const char* what;
        Guid sid, id;
        const std::vector<Row>& rows;
        const std::vector<std::u16string>& byPosition;
    } objects[] = {
        {"storage", m_storage.sid, m_storage.id, storageRows, storageOrder},
        {"restore point", points[0].sid, pointId, pointRows, pointOrder},
        {"content", points[0].sid, contents[0].id, contentRows, contentOrder},
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.what);
        CKxPtr<CKxPropInfoList> list = m_session->Descriptions(object.sid, object.id);
        for (const Row& row : object.rows) {
            SCOPED_TRACE(ToUtf8String(row.name));
            CKxPtr<IKxPropInfo> info;
            ASSERT_EQ(list->GetPropInfo(row.key, info.ResetForOutput()), KX_OK);
            uint32_t type = 0, flags = 0;
            uint64_t minimum = 0, maximum = 0;
            CKxPtr<IKxString> name;
            EXPECT_EQ(info->GetValueType(&type), KX_OK);
            EXPECT_EQ(info->GetFlags(&flags), KX_OK);
            ASSERT_EQ(info->GetDescription(name.ResetForOutput()), KX_OK);
            EXPECT_EQ(type, row.type);
            EXPECT_EQ(flags, row.flags);
            // A row without limits has no bounds to give.
            const Result bounded = row.minimum == kNone ? EKX_NOT_SUPPORTED : KX_OK;
            EXPECT_EQ(info->GetMinValue(&minimum), bounded);
            EXPECT_EQ(info->GetMaxValue(&maximum), bounded);
            if (bounded == KX_OK) {
                EXPECT_EQ(minimum, row.minimum);
                EXPECT_EQ(maximum, row.maximum);
            }
            EXPECT_EQ(std::u16string(name && name->GetBuffer() ? name->GetBuffer() : u""), row.name);
        }
        // A client may read the rows by position: they come in the order of
        // their keys (category, then number), whatever order the object
        // describes them in, among the rows the engine adds to every object.
        CKxPtr<IKxPropIdList> keys;
        ASSERT_EQ(list->GetPropIds(keys.ResetForOutput(), nullptr), KX_OK);
        ASSERT_TRUE(keys);
        std::vector<std::u16string> order;
        for (uint32_t i = 0; i < keys->GetCount(); ++i) {
            PropKey key;
            ASSERT_EQ(keys->GetAt(i, &key), KX_OK);
            for (const Row& row : object.rows)
                if (row.key == key)
                    order.push_back(row.name);
        }
        EXPECT_EQ(order, object.byPosition);
    }
}

namespace {

// A small tmpfs mounted on a folder for the length of a test (root only).
class SmallDisk {
public:
    explicit SmallDisk(std::string folder) : m_folder(std::move(folder))
    {
        std::filesystem::create_directories(m_folder);
        const std::string command = "mount -t tmpfs -o size=2m tmpfs '" + m_folder + "' 2>/dev/null";
        m_mounted = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted) {
            const std::string command = "umount '" + m_folder + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// Holds one process at its opening of a folder (root only: a fanotify
// permission event). The first opening of the folder itself by `pid` made
// while `when()` holds waits until LetGo; every other opening goes on at once.
class FolderOpenHold {
public:
    FolderOpenHold(const std::string& folder, pid_t pid, std::function<bool()> when)
        : m_pid(pid), m_when(std::move(when))
    {
        m_group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        if (m_group < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        if (::fanotify_mark(m_group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0)
            return;
        m_ready = true;
        m_reader = std::thread([this] { Read(); });
    }
    ~FolderOpenHold()
    {
        LetGo();
        if (m_reader.joinable()) {
            EXPECT_EQ(::write(m_stop[1], "x", 1), 1);
            m_reader.join();
        }
        for (int fd : {m_group, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Ready() const { return m_ready; }
    bool Held() const { return m_held.load() >= 0; }
    void LetGo()
    {
        const int held = m_held.exchange(-1);
        if (held >= 0)
            Answer(held);
    }

private:
    void Answer(int fd)
    {
        const fanotify_response allow{fd, FAN_ALLOW};
        EXPECT_EQ(::write(m_group, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        ::close(fd);
    }
    void Read()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        bool holding = false; // only once
        for (;;) {
            pollfd fds[2] = {{m_group, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue; // interrupted
            if (fds[1].revents)
                return;
            const ssize_t n = ::read(m_group, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                if (!holding && event->pid == m_pid && (event->mask & FAN_OPEN_PERM) && m_when()) {
                    holding = true;
                    m_held = event->fd;
                    continue;
                }
                Answer(event->fd);
            }
        }
    }

    pid_t m_pid;
    std::function<bool()> m_when;
    int m_group = -1;
    int m_stop[2] = {-1, -1};
    bool m_ready = false;
    std::atomic<int> m_held{-1};
    std::thread m_reader;
};

} // namespace

// The engine killed while a restore sends the data and started again: the
// restore point is listed as before, with its size, and restores whole.
TEST_F(BackupEngine, AnEngineKilledMidRestoreKeepsTheRestorePoint)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const Guid pointId = GuidOf(RunToEnd(kCreateCode, {}).back().params[2]);
    ASSERT_FALSE(pointId.IsNull());
    ASSERT_EQ(m_phone->SetFaults("stall vendor-write 1\n"), pd::Status::Ok);
    ASSERT_EQ(m_session->Command(m_handle, kRestoreCode, {CKxVariant(pointId)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the write stalls", [&] { return m_phone->Calls(sim::SimCall::VendorWrite) >= 1; }));
    ASSERT_EQ(m_phone->SetFaults(""), pd::Status::Ok);
    ASSERT_NO_FATAL_FAILURE(KillAndRestartEngine());
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].id, pointId);
    EXPECT_EQ(SizeOf(points[0].sid, pointId), Blob().size());
    ExpectDone(RunToEnd(kRestoreCode, {CKxVariant(pointId)}), pointId);
    EXPECT_TRUE(Received() == Blob());
}

// Two phones of one model share the model's restore points. While the
// first backs up, the second phone's storage starts: its sweep of what
// killed runs left must not take the running backup's restore point, and
// a restore by that unfinished restore point's id is refused.
TEST_F(BackupEngine, ASecondPhoneOfTheModelLeavesTheRunningBackupAlone)
{
    ASSERT_TRUE(m_install.Ready());
    m_install.AddPlugin("KxWpdPlugin.so");
    const std::u16string secondPath = u"sim:tirra2";
    for (const auto& [name, path, serial] :
         {std::tuple{"tirra", m_path, u"350000000000001"}, std::tuple{"tirra2", secondPath, u"350000000000002"}}) {
        sim::PhoneOptions o = Phone(path);
        o.modelCode = u"TD-400";
        o.serialNumber = serial;
        o.vendorBlobBytes = 1 << 20;
        std::unique_ptr<sim::SimPhone> phone = m_phones.Make(name, o);
        ASSERT_TRUE(phone);
        if (path == m_path)
            m_phone = std::move(phone);
        else
            m_second = std::move(phone);
    }
    ASSERT_EQ(m_phone->SetFaults("stall vendor-read 2\n"), pd::Status::Ok);
    ASSERT_EQ(BackupFolder(&m_folder), KX_OK);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_FALSE(m_session->Children(Tree::kRootStorageId, Tree::kRootObjectId).empty());
    ASSERT_TRUE(KxTest::WaitUntil("both phones on the bus", [&] {
        return m_session->Children(Tree::kRootStorageId, kWpdBusClassId).size() == 2;
    }));
    const auto storageOf = [&](const std::u16string& path) {
        for (const Listed& service : m_session->Children(kWpdBusClassId, PathId(path)))
            if (service.name == u"MyBackup") {
                const std::vector<Listed> storages = m_session->Children(service.sid, service.id);
                if (storages.size() == 1)
                    return storages[0];
            }
        return Listed{};
    };
    m_storage = storageOf(m_path);
    ASSERT_FALSE(m_storage.id.IsNull());
    m_handle = m_session->Open(m_storage.sid, m_storage.id);
    m_session->Listen(m_handle);

    const int64_t before = std::time(nullptr);
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {}), KX_OK);
    const int64_t after = std::time(nullptr);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return m_phone->Calls(sim::SimCall::VendorRead) >= 2; }));
    Guid sid;
    ASSERT_EQ(MakeNameId(u"TD-400", &sid), KX_OK);
    Guid running;
    for (const Guid& id : RestorePointIdsOf(before, after))
        if (m_session->OpenStatus(sid, id) == static_cast<int32_t>(KX_OK))
            running = id;
    ASSERT_FALSE(running.IsNull());

    // The second phone's storage starts now.
    const Listed second = storageOf(secondPath);
    ASSERT_FALSE(second.id.IsNull());
    EXPECT_EQ(m_session->OpenStatus(sid, running), static_cast<int32_t>(KX_OK))
        << "the running backup's restore point is still stored";
    const uint32_t secondHandle = m_session->Open(second.sid, second.id);
    EXPECT_EQ(m_session->Command(secondHandle, kRestoreCode, {CKxVariant(running)}),
              static_cast<int32_t>(EKX_NOT_FOUND))
        << "an unfinished restore point restores nothing";
    EXPECT_EQ(m_second->Calls(sim::SimCall::VendorBeginWrite), 0u);

    // The second phone backs up meanwhile (in a second of its own: a
    // restore point's id is its second) and completes.
    ASSERT_TRUE(KxTest::WaitUntil("a new second", [&] { return std::time(nullptr) > after; }));
    m_session->Listen(secondHandle);
    m_session->Client().Clear();
    ASSERT_EQ(m_session->Command(secondHandle, kCreateCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the second run", [&] { return m_session->Client().Done(); }));
    const std::vector<Seen> seen = m_session->Client().Seen_();
    EXPECT_TRUE(FailureCodes(seen).empty());
    const Guid secondPoint = GuidOf(seen.back().params[2]);
    EXPECT_FALSE(secondPoint.IsNull());

    m_session->Client().Clear();
    EXPECT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
    EXPECT_EQ(m_session->OpenStatus(sid, running), static_cast<int32_t>(EKX_NOT_FOUND));
    EXPECT_EQ(m_session->OpenStatus(sid, secondPoint), static_cast<int32_t>(KX_OK));
    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u) << "the finished backup lists, the cancelled one does not";
    EXPECT_EQ(points[0].id, secondPoint);
}

namespace {

// The time since its run's "begun" that a report carries; "begun" none.
uint32_t ElapsedOf(const Seen& s)
{
    switch (s.code) {
    case kBackupNotifyProgress:
        return UInt32Of(s.params[2]);
    case kBackupNotifyFailed:
        return UInt32Of(s.params[4]);
    case kBackupNotifyDone:
        return UInt32Of(s.params[1]);
    default:
        return 0;
    }
}

// The reports of one run asked for at `askedMs` (client's steady clock):
// each carries at most the time since the ask (a report is stamped after
// its run began and before the client hears it; 2 ms for the rounding of
// both sides), and none less than the one before.
void ExpectTimesOfOneRun(const std::vector<Seen>& seen, int64_t askedMs)
{
    uint32_t last = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(::testing::Message() << "report 0x" << std::hex << s.code);
        const uint32_t elapsed = ElapsedOf(s);
        EXPECT_LE(elapsed, s.heardMs - askedMs + 2);
        EXPECT_GE(elapsed, last);
        last = std::max(last, elapsed);
    }
}

} // namespace

// Each run's reports tell the time since that run's own "begun", as the
// client hears them through the engine, whatever way the run ends: a backup
// that completes, restores chained from each other's "done" (each next one
// asked for once the client has heard the last one end), a backup cancelled
// after the client waited a while into it (its "failed" and "done" tell at
// least that wait), and a backup the phone leaves in the middle of.
TEST_F(BackupEngine, EachRunsReportsTellTheTimeSinceItsOwnBeginning)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    // A restore point's id is its second: each create waits for a second
    // of its own.
    int64_t lastCreate = 0;
    const auto create = [&] {
        EXPECT_TRUE(KxTest::WaitUntil("a new second", [&] { return std::time(nullptr) > lastCreate; }));
        const int32_t answer = m_session->Command(m_handle, kCreateCode, {});
        lastCreate = std::time(nullptr);
        return answer;
    };

    m_session->Client().Clear();
    int64_t asked = SteadyNowMs();
    ASSERT_EQ(create(), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the backup", [&] { return m_session->Client().Done(); }));
    std::vector<Seen> seen = m_session->Client().Seen_();
    ExpectTimesOfOneRun(seen, asked);
    EXPECT_TRUE(FailureCodes(seen).empty());
    const Guid pointId = GuidOf(seen.back().params[2]);
    ASSERT_FALSE(pointId.IsNull());

    asked = SteadyNowMs();
    constexpr int kRuns = 3;
    EXPECT_EQ(ChainRestores(pointId, kRuns), std::vector<int32_t>(kRuns - 1, static_cast<int32_t>(KX_OK)));
    seen = m_session->Client().Seen_();
    EXPECT_TRUE(FailureCodes(seen).empty());
    for (auto run = seen.begin(); run != seen.end();) {
        const auto done = std::find_if(run, seen.end(), [](const Seen& s) { return s.code == kBackupNotifyDone; });
        ASSERT_NE(done, seen.end());
        EXPECT_EQ(run->code, kBackupNotifyBegun);
        ExpectTimesOfOneRun(std::vector<Seen>(run, done + 1), asked);
        asked = done->heardMs; // the next run is asked for after this
        run = done + 1;
    }

    const uint64_t reads = m_phone->Calls(sim::SimCall::VendorRead);
    ASSERT_EQ(m_phone->SetFaults("stall vendor-read 2\n"), pd::Status::Ok);
    m_session->Client().Clear();
    asked = SteadyNowMs();
    ASSERT_EQ(create(), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] {
        seen = m_session->Client().Seen_();
        return m_phone->Calls(sim::SimCall::VendorRead) >= reads + 2 && !seen.empty();
    }));
    ASSERT_EQ(seen.front().code, kBackupNotifyBegun);
    const int64_t begunHeard = seen.front().heardMs;
    ASSERT_TRUE(KxTest::WaitUntil("a while into the run", [&] { return SteadyNowMs() - begunHeard >= 100; }));
    const int64_t cancelled = SteadyNowMs();
    ASSERT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the cancelled backup", [&] { return m_session->Client().Done(); }));
    seen = m_session->Client().Seen_();
    ExpectTimesOfOneRun(seen, asked);
    ASSERT_FALSE(FailureCodes(seen).empty());
    EXPECT_EQ(FailureCodes(seen).back(), static_cast<uint32_t>(EKX_CANCELLED));
    ExpectDone(seen, Guid());
    for (const Seen& s : seen)
        if (s.code == kBackupNotifyFailed || s.code == kBackupNotifyDone) {
            EXPECT_GE(ElapsedOf(s) + 2, static_cast<uint32_t>(cancelled - begunHeard)) << std::hex << s.code;
        }

    ASSERT_EQ(m_phone->SetFaults("gone-after-bytes 100000\n"), pd::Status::Ok);
    m_session->Client().Clear();
    asked = SteadyNowMs();
    ASSERT_EQ(create(), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the end of the backup", [&] { return m_session->Client().Done(); }));
    seen = m_session->Client().Seen_();
    ExpectTimesOfOneRun(seen, asked);
    EXPECT_EQ(seen.front().code, kBackupNotifyBegun);
    EXPECT_FALSE(FailureCodes(seen).empty());
    ExpectDone(seen, Guid());
}

// The engine killed before the phone's first bytes reached the new backup
// file (the header may not be on the disk yet): after the restart neither
// the run's temporary file nor its restore point is left.
TEST_F(BackupEngine, AnEngineKilledAtTheFirstReadLeavesNoTemporaryFile)
{
    Start(1 << 20, "stall vendor-read 1\n");
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "kept.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {GuidList({}), TextValue(path)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return m_phone->Calls(sim::SimCall::VendorRead) >= 1; }));
    EXPECT_EQ(TemporaryFiles().size(), 1u);
    ASSERT_EQ(m_phone->SetFaults(""), pd::Status::Ok);
    ASSERT_NO_FATAL_FAILURE(KillAndRestartEngine());
    EXPECT_TRUE(RestorePoints().empty());
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(ReadFile(path), "earlier backup");
}

// A backup into a file on a disk that fills up, half-way or a byte or a
// page before the end of the data, ends as a failure (not as a cancel,
// never as done with a restore point); nothing of the run lists or stays on
// the disk, and the earlier file of the name is intact. A backup that just
// fits completes with every byte.
TEST_F(BackupEngine, ABackupOntoAFullDiskFailsAndKeepsTheEarlierFile)
{
    Start(1 << 10);
    SmallDisk disk(m_folder + "small");
    if (!disk.Mounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "small/kept.zbk";
    // One page for the earlier file; the rest of the 2 MiB for the new one.
    constexpr uint64_t kRoom = (2u << 20) - 4096 - 65;
    std::ofstream(path, std::ios::binary) << "earlier backup";
    const struct {
        uint64_t blob;
        bool fits;
    } cases[] = {{4u << 20, false}, {kRoom + 1, false}, {kRoom + 4097, false}, {kRoom, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blob);
        std::string blob(c.blob, '\0');
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>(i * 31 + 7);
        ASSERT_EQ(m_phone->SetVendorBlob(blob), pd::Status::Ok);
        const std::vector<Seen> seen = RunToEnd(kCreateCode, {GuidList({}), TextValue(path)});
        const std::vector<uint32_t> failures = FailureCodes(seen);
        EXPECT_TRUE(TemporaryFiles().empty());
        if (!c.fits) {
            ASSERT_FALSE(failures.empty()) << "a full disk is a failure";
            EXPECT_NE(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
            ExpectDone(seen, Guid());
            EXPECT_TRUE(RestorePoints().empty());
            EXPECT_EQ(ReadFile(path), "earlier backup");
            continue;
        }
        EXPECT_TRUE(failures.empty()) << std::hex << (failures.empty() ? 0 : failures.back());
        ExpectBackupFile(path, blob);
    }
}

// A client that answers one progress report of a backup into a file with a
// cancel: at the first report (before the phone's read) the run ends
// cancelled and the earlier file stays; at the reports that follow the
// file's rename (99 and the last, 100) the run has completed and stays so.
TEST_F(BackupEngine, ACancelAtEachProgressReportOfABackupIntoAFile)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "each.zbk";
    const struct {
        uint32_t cancelAt;
        bool completes;
    } cases[] = {{0, false}, {99, true}, {100, true}};
    int64_t last = 0;
    size_t listed = 0;
    // What the folder holds when "done" arrives: the run's traces are gone.
    std::atomic<size_t> temporaryAtDone{0};
    m_session->Client().AtDone([&] { temporaryAtDone = TemporaryFiles().size(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        // One restore point per second: the next run starts in a new one.
        ASSERT_TRUE(KxTest::WaitUntil("a new second", [&] { return std::time(nullptr) != last; }));
        last = std::time(nullptr);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier backup";
        const int answered = m_session->Client().CancelsAnswered();
        m_session->Client().CancelAtProgress(c.cancelAt);
        const std::vector<Seen> seen = RunToEnd(kCreateCode, {GuidList({}), TextValue(path)});
        m_session->Client().CancelAtProgress(UINT32_MAX);
        EXPECT_EQ(m_session->Client().CancelsAnswered(), answered + 1) << "the cancel came";
        EXPECT_EQ(temporaryAtDone.load(), 0u);
        const std::vector<uint32_t> failures = FailureCodes(seen);
        if (!c.completes) {
            ASSERT_FALSE(failures.empty());
            EXPECT_EQ(failures.back(), static_cast<uint32_t>(EKX_CANCELLED));
            ExpectDone(seen, Guid());
            EXPECT_EQ(ReadFile(path), "earlier backup");
            EXPECT_EQ(RestorePoints().size(), listed);
            continue;
        }
        EXPECT_TRUE(failures.empty());
        const Guid pointId = GuidOf(seen.back().params[2]);
        EXPECT_FALSE(pointId.IsNull());
        ExpectBackupFile(path, Blob());
        EXPECT_EQ(RestorePoints().size(), ++listed);
    }
    m_session->Client().AtDone({});
}

// The engine killed once a backup into a file is stored and published (the
// client holds the report that says so): after the restart the restore
// point lists with its size, the file holds the new backup, no temporary
// file is left, and the restore point restores whole.
TEST_F(BackupEngine, AnEngineKilledAfterTheBackupIsPublishedKeepsIt)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "published.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    m_session->Client().HoldAtProgress(99);
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {GuidList({}), TextValue(path)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the report of the stored backup", [&] { return m_session->Client().Held(); }));
    ASSERT_NO_FATAL_FAILURE(KillAndRestartEngine([&] { m_session->Client().Release(); }));

    const std::vector<Listed> points = RestorePoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(SizeOf(points[0].sid, points[0].id), Blob().size());
    EXPECT_TRUE(TemporaryFiles().empty());
    ExpectBackupFile(path, Blob());
    ExpectDone(RunToEnd(kRestoreCode, {CKxVariant(points[0].id)}), points[0].id);
    EXPECT_TRUE(Received() == Blob());
}

// A cancel that reaches the run while it publishes a backup file, after the
// new file has taken the name and before the restore point lists (the run
// is held in the folder sync that follows the rename), is too late: the run
// completes, reports no failure, done names the restore point, the file
// holds the new backup and the restore point lists with its size.
TEST_F(BackupEngine, ACancelBetweenTheFileRenameAndTheListingIsIgnored)
{
    Start(1 << 20);
    ASSERT_TRUE(OpenStorage());
    const std::string path = m_folder + "renamed.zbk";
    std::ofstream(path, std::ios::binary) << "earlier backup";
    // The engine's first opening of the folder once the name holds the new
    // file: the sync of the folder right after the rename.
    FolderOpenHold hold(m_folder, m_engine->Pid(), [&] { return ReadFile(path) != "earlier backup"; });
    if (!hold.Ready())
        GTEST_SKIP() << "needs root and fanotify permission events to hold the engine";
    m_session->Client().Clear();
    ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {GuidList({}), TextValue(path)}), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the run held after the rename", [&] { return hold.Held(); }));
    EXPECT_TRUE(RestorePoints().empty()) << "held before the restore point lists";
    EXPECT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK) << "the run is still going";
    hold.LetGo();
    ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));

    ExpectCompletedInto(m_session->Client().Seen_(), path);
}

namespace {

// The run's own report of its range is 0; its first tick past that is 1.
constexpr uint32_t kFirstRisingTick = 1;

} // namespace

// A client that holds a progress tick of a stalled backup (a slow client)
// while the run is cancelled, or while the phone leaves: once the client
// lets the tick go, the run reports its failure and its end, its progress
// never steps back, and the engine goes on serving.
TEST_F(BackupEngine, AHeldTickMeetingACancelOrTheLeavingPhoneEndsTheRunInOrder)
{
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "the phone leaves" : "a cancel");
        if (unplug) {
            ASSERT_EQ(m_phone->SetFaults("stall vendor-read 2\n"), pd::Status::Ok);
        } else {
            Start(1 << 20, "stall vendor-read 2\n");
            ASSERT_TRUE(OpenStorage());
        }
        m_session->Client().Clear();
        m_session->Client().HoldAtProgress(kFirstRisingTick);
        const uint32_t reads = m_phone->Calls(sim::SimCall::VendorRead);
        ASSERT_EQ(m_session->Command(m_handle, kCreateCode, {}), KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("a tick held", [&] { return m_session->Client().Held(); }));
        ASSERT_GE(m_phone->Calls(sim::SimCall::VendorRead), reads + 2) << "the read stalls";
        if (unplug) {
            ASSERT_EQ(m_phone->Unplug(), pd::Status::Ok);
        } else {
            EXPECT_EQ(m_session->Command(m_handle, kCancelCode, {}), KX_OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the run meets the held tick
        m_session->Client().Release();
        ASSERT_TRUE(KxTest::WaitUntil("the end of the run", [&] { return m_session->Client().Done(); }));
        const std::vector<Seen> seen = m_session->Client().Seen_();
        std::vector<uint32_t> progress;
        for (const Seen& s : seen)
            if (s.code == kBackupNotifyProgress)
                progress.push_back(UInt32Of(s.params[1]));
        EXPECT_GE(progress.size(), 2u);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
        EXPECT_FALSE(FailureCodes(seen).empty());
        ExpectDone(seen, Guid());
        EXPECT_FALSE(m_session->Children(Tree::kRootStorageId, Tree::kRootObjectId).empty());
    }
}
