// The phone's file system as a client of the real KxEngine sees it, over a
// session's pipes: MyFiles, its storages, a folder and its files.
#include "BusFixture.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxGenObject.h"
#include "KxPluginTestInstall.h"
#include "KxTreeIds.h"

#include <filesystem>
#include <map>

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

// A session of the real engine that lists children by (storage, object).
class Session {
public:
    explicit Session(KxTest::Program& engine)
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

} // namespace
