// The phone's file system as a client of the real KxEngine sees it, over a
// session's pipes: MyFiles, its storages, a folder and its files.
#include "BusFixture.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxArray.h"
#include "KxGenObject.h"
#include "KxPluginTestInstall.h"
#include "KxTreeIds.h"
#include "KxTestWait.h"
#include "KxWpdManagerItf.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <sys/stat.h>

using namespace WpdTest;
namespace Cmd = Kx::Cmd;

namespace {

const std::string kModule = KX_WPD_PLUGIN;

uint32_t UInt32Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint32_t n = 0;
    if (Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        IgnoreResult(value->GetUInt32(&n)); // absent or of another type: 0
    return n;
}

uint64_t UInt64Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint64_t n = 0;
    if (Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        IgnoreResult(value->GetUInt64(&n)); // absent or of another type: 0
    return n;
}

struct Listed {
    Guid id;
    Guid sid;
    uint32_t attributes = 0;
};

std::vector<std::string> StagedFiles(int64_t pid);

// A session of the real engine that lists children by (storage, object).
class Session {
public:
    explicit Session(KxTest::Program& engine) : m_pid(engine.Pid())
    {
        EXPECT_TRUE(KxTest::ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kOpenSession, &reply), KX_OK);
        m_id = KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
        EXPECT_EQ(m_session.Connect(m_id.c_str()), KX_OK);
    }
    ~Session()
    {
        EXPECT_EQ(m_session.Disconnect(), KX_OK);
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kShutDown), KX_OK);
        EXPECT_EQ(m_control.Disconnect(), KX_OK);
    }

    // The children by name; *status the enumeration's answer.
    std::map<std::u16string, Listed> Children(const Guid& sid, const Guid& oid, uint32_t flags, Result* status = nullptr)
    {
        std::map<std::u16string, Listed> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            CKxVariant f;
            EXPECT_EQ(f.SetUInt32(flags), KX_OK);
            Set(c, Cmd::kParamFlags, f);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        if (status)
            *status = static_cast<Result>(begun->GetStatus());
        if (Failed(static_cast<Result>(begun->GetStatus())))
            return out;
        const uint32_t count = UInt32Param(begun.Get(), Cmd::kParamCount);
        const uint64_t handle = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(i), KX_OK);
                Set(c, Cmd::kParamPosition, n);
            });
            CKxPtr<IKxVariant> record;
            if (next->GetParam(Cmd::kParamObject, record.ResetForOutput()) != KX_OK || !record)
                continue;
            CKxPtr<IKxObject> object(new CKxGenObject());
            uint32_t number = 0;
            Guid type;
            EXPECT_EQ(record->GetObjectRecord(&number, &type, object.Get()), KX_OK);
            CKxPtr<IKxString> name;
            Listed l;
            EXPECT_EQ(object->GetOid(&l.id), KX_OK);
            IgnoreResult(object->GetSid(&l.sid)); // a record without one: the null id
            IgnoreResult(object->GetAttributes(&l.attributes)); // nor attributes: 0
            if (object->GetName(name.ResetForOutput()) == KX_OK && name && name->GetBuffer())
                out[name->GetBuffer()] = l;
        }
        Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd},
             [&](CKxCommand* c) { Set(c, Cmd::kParamContextHandle, CKxVariant(handle)); });
        return out;
    }

    // Opens the content of (storage, object): the stream's handle and the
    // reply's status.
    std::pair<uint64_t, Result> OpenContent(const Listed& file, uint32_t mode)
    {
        CKxPtr<CKxCommand> opened =
            Send({Cmd::kSetResourceManager, Cmd::ResourceManager::kGetResourceStream}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamStorageId, CKxVariant(file.sid));
                Set(c, Cmd::kParamObjectId, CKxVariant(file.id));
                Set(c, Cmd::kParamResourceId, CKxVariant(Kx::Wpd::kKxResourceContent));
                CKxVariant m;
                EXPECT_EQ(m.SetUInt32(mode), KX_OK);
                Set(c, Cmd::kParamFlags, m);
            });
        return {UInt64Param(opened.Get(), Cmd::kParamContextHandle), static_cast<Result>(opened->GetStatus())};
    }
    // Reads the stream to its end (a read there answers EKX_NO_DATA) in
    // reads of 256 KiB; the first failed read's status, else KX_OK.
    // *staged: the staged files seen after the first read.
    Result ReadAll(uint64_t stream, std::string* out, std::vector<std::string>* staged = nullptr)
    {
        out->clear();
        bool counted = false;
        for (bool first = true;; first = false) {
            if (staged && !first && out->size() > 0 && !counted) {
                *staged = StagedFiles(m_pid);
                counted = true;
            }
            CKxPtr<CKxCommand> read = Send({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(stream));
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(256 * 1024), KX_OK);
                Set(c, Cmd::kParamByteCount, n);
            });
            const auto status = static_cast<Result>(read->GetStatus());
            if (status == EKX_NO_DATA)
                return KX_OK;
            if (Failed(status))
                return status;
            CKxPtr<IKxVariant> data;
            CKxPtr<IKxData> bytes;
            if (Failed(read->GetParam(Cmd::kParamData, data.ResetForOutput())) || !data ||
                Failed(data->GetData(bytes.ResetForOutput())) || !bytes || bytes->GetLength() == 0)
                return KX_OK;
            out->append(static_cast<const char*>(bytes->GetData()), bytes->GetLength());
        }
    }
    Result Close(uint64_t stream)
    {
        return static_cast<Result>(Send({Cmd::kSetResourceStream, Cmd::ResourceStream::kClose}, [&](CKxCommand* c) {
                                       Set(c, Cmd::kParamContextHandle, CKxVariant(stream));
                                   })->GetStatus());
    }

private:
    static void Set(CKxCommand* c, uint32_t id, CKxVariant value) { ASSERT_EQ(c->SetParam(id, &value), KX_OK); }
    template <class Fill>
    CKxPtr<CKxCommand> Send(const KxCmdId& key, Fill fill)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply, fill), KX_OK);
        return reply;
    }

    CKxIPCClientWin m_control;
    CKxIPCClientWin m_session;
    std::u16string m_id;
    int64_t m_pid = 0;
};

// A client walks from the phone to MyFiles, its storages, a folder and its
// files; a second engine start shows the same ids, and a phone that leaves
// mid-listing fails the listing as a lost connection.
TEST(WpdFilesEngine, AClientListsThePhonesFileSystem)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");
    PdTest::PhoneRoot phones;
    const std::u16string path = u"sim:files";
    sim::PhoneOptions o = Phone(path);
    o.contacts = false;
    o.sampleTree = true;
    auto phone = phones.Make("files", o);
    ASSERT_TRUE(phone);
    std::u16string music, song;
    ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), pd::Status::Ok);
    pd::Values hidden;
    hidden.SetBool(pd::kObjectIsHidden, true);
    hidden.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFile(music, u"hidden.mp3", "abc", hidden, &song), pd::Status::Ok);
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);

    std::map<std::u16string, Listed> firstSongs;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        KxTest::Program engine;
        ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
        {
            Session session(engine);
            ASSERT_FALSE(session.Children(Tree::kRootStorageId, Tree::kRootObjectId, 0).empty());
            // A plain listing, while the engine's own bus refresh started by
            // the root listing may still be loading the phones: it waits.
            ASSERT_EQ(session.Children(Tree::kRootStorageId, kWpdBusClassId, 0).size(), 1u);
            auto services = session.Children(kWpdBusClassId, PathId(path), 0);
            ASSERT_EQ(services.count(u"MyFiles"), 1u);
            const Listed myFiles = services[u"MyFiles"];
            auto storages = session.Children(myFiles.sid, myFiles.id, 1);
            ASSERT_EQ(storages.count(u"Memory card (E)"), 1u);
            ASSERT_EQ(storages.count(u"Phone memory"), 1u);
            const Listed memory = storages[u"Phone memory"];
            Result listed = KX_OK;
            auto folders = session.Children(memory.sid, memory.id, 1, &listed);
            EXPECT_EQ(listed, KX_OK);
            ASSERT_EQ(folders.count(u"Music"), 1u);
            const Listed musicFolder = folders[u"Music"];
            auto songs = session.Children(musicFolder.sid, musicFolder.id, 1);
            ASSERT_EQ(songs.count(u"hidden.mp3"), 1u);
            EXPECT_EQ(songs[u"hidden.mp3"].attributes, 0x9u);
            if (start == 0) {
                firstSongs = songs;
                ASSERT_EQ(phone->SetFaults("gone-at bulk 1"), pd::Status::Ok);
                Result status = KX_OK;
                session.Children(musicFolder.sid, musicFolder.id, 1, &status);
                EXPECT_EQ(status, EKX_CONNECTION_LOST);
                ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
            } else {
                ASSERT_EQ(songs.size(), firstSongs.size());
                for (const auto& [name, listed] : songs)
                    EXPECT_EQ(listed.id, firstSongs[name].id);
            }
        }
        int code = -1;
        ASSERT_TRUE(engine.WaitForExit(&code));
        EXPECT_EQ(code, 0);
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);
    }
    ::unsetenv(pd::kSimulatedPhonesEnv);
}

// The private temporary files the engine holds open: a phone read stages
// its bytes in one, named or unnamed, in the private temporary folder. Each
// file counts once, however many descriptors it has: a read answered from
// the staged file hands the socket a second descriptor of it, which the
// engine closes once the reply has gone, and the client may see the reply
// before that.
std::vector<std::string> StagedFiles(int64_t pid)
{
    std::vector<std::string> out;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        if (linkError || target.find("/kestrix/") == std::string::npos ||
            (target.find("/kxwpd-") == std::string::npos && target.find("/#") == std::string::npos))
            continue;
        struct stat st {};
        // A descriptor closed meanwhile is no staged file any more.
        if (::stat(it->path().c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
            out.push_back(target);
    }
    return out;
}

// A client reads a phone file of 6 MB over the session's stream commands
// and gets its bytes; a phone that leaves mid-read fails the read as a lost
// connection and leaves no staged file behind; a file the phone will not
// let go of is refused for writing.
TEST(WpdFilesEngine, AClientReadsAPhoneFileOverItsStream)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxWpdPlugin.so");
    PdTest::PhoneRoot phones;
    const std::u16string path = u"sim:reads";
    sim::PhoneOptions o = Phone(path);
    o.contacts = false;
    o.sampleTree = true;
    auto phone = phones.Make("reads", o);
    ASSERT_TRUE(phone);
    std::u16string music, id;
    ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), pd::Status::Ok);
    std::string big(6 * 1000 * 1000, '\0');
    std::mt19937 random(37);
    for (char& c : big)
        c = static_cast<char>(random());
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFile(music, u"big.bin", big, deletable, &id), pd::Status::Ok);
    pd::Values kept;
    kept.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFile(music, u"kept.txt", "read only", kept, &id), pd::Status::Ok);
    ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);

    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    {
        Session session(engine);
        ASSERT_FALSE(session.Children(Tree::kRootStorageId, Tree::kRootObjectId, 0).empty());
        ASSERT_EQ(session.Children(Tree::kRootStorageId, kWpdBusClassId, 1).size(), 1u);
        auto services = session.Children(kWpdBusClassId, PathId(path), 0);
        ASSERT_EQ(services.count(u"MyFiles"), 1u);
        auto storages = session.Children(services[u"MyFiles"].sid, services[u"MyFiles"].id, 1);
        ASSERT_EQ(storages.count(u"Phone memory"), 1u);
        auto folders = session.Children(storages[u"Phone memory"].sid, storages[u"Phone memory"].id, 1);
        ASSERT_EQ(folders.count(u"Music"), 1u);
        auto files = session.Children(folders[u"Music"].sid, folders[u"Music"].id, 1);
        ASSERT_EQ(files.count(u"big.bin"), 1u);
        ASSERT_EQ(files.count(u"kept.txt"), 1u);

        auto [stream, opened] = session.OpenContent(files[u"big.bin"], 1);
        ASSERT_EQ(opened, KX_OK);
        std::string got;
        std::vector<std::string> staged;
        EXPECT_EQ(session.ReadAll(stream, &got, &staged), KX_OK);
        EXPECT_EQ(got.size(), big.size());
        EXPECT_TRUE(got == big) << "the bytes read differ from the phone's";
        // So large a file is staged in a private file while it is read.
        EXPECT_EQ(staged.size(), 1u) << ::testing::PrintToString(staged);
        EXPECT_EQ(session.Close(stream), KX_OK);

        ASSERT_EQ(phone->SetFaults("gone-after-bytes 1000000"), pd::Status::Ok);
        std::tie(stream, opened) = session.OpenContent(files[u"big.bin"], 1);
        ASSERT_EQ(opened, KX_OK);
        EXPECT_EQ(session.ReadAll(stream, &got), EKX_CONNECTION_LOST);
        IgnoreResult(session.Close(stream)); // the phone has gone: the close may fail too
        EXPECT_EQ(StagedFiles(engine.Pid()), std::vector<std::string>{}) << "a failed read keeps no staged copy";
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);

        // The phone's objects come back a moment after it is plugged in
        // again; until then a file object of its last visit is not found,
        // or meets its storage while that is opened or closed.
        Result reopened = EKX_NOT_FOUND;
        EXPECT_TRUE(KxTest::WaitUntil("the phone's files to be back", [&] {
            reopened = session.OpenContent(files[u"kept.txt"], 2).second;
            return reopened != EKX_NOT_FOUND && reopened != EKX_NOT_INITIALIZED && reopened != EKX_INVALID_HANDLE;
        }));
        EXPECT_EQ(reopened, EKX_FILE_NO_PERMISSION);
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    ::unsetenv(pd::kSimulatedPhonesEnv);
}

} // namespace
