// The object tree in the real KxEngine over its pipes, with a scratch
// install holding a test bus plug-in and a test service plug-in for the
// network device; and the local computer's conversion profiles from an
// installed profile file.

#include "KxCommandSets.h"
#include "KxDeviceXCodingProfiles.h"
#include "KxGenObject.h"
#include "KxEngineProcess.h"
#include "KxMediaIds.h"
#include "KxParamList.h"
#include "KxPluginTestInstall.h"
#include "KxSqliteTool.h"
#include "TestPluginIds.h"
#include "TreeFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace KxTest;
using namespace Kx::Tree;
namespace Cmd = Kx::Cmd;

namespace {

// The id the tree must show for the service in KxTestNetworkService.so. The first test compares it
// with the network device's only child, so it changes together with the plug-in.
const Kx::Guid kNetworkServiceClass = Kx::Guid::FromString("{7e57b005-1000-4000-8000-000000000001}");

// Reads a number out of a reply without failing the test: a missing parameter and a real 0 look
// alike, so callers check the reply's status separately.
uint32_t UInt32Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint32_t n = 0;
    if (Kx::Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        Kx::IgnoreResult(value->GetUInt32(&n)); // absent or of another type: 0
    return n;
}

// The 64-bit form, used for context handles; a reply without a handle gives 0.
uint64_t UInt64Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint64_t n = 0;
    if (Kx::Succeeded(command->GetParam(id, value.ResetForOutput())) && value)
        Kx::IgnoreResult(value->GetUInt64(&n)); // absent or of another type: 0
    return n;
}

// A session of the real engine and the enumerations a client runs on it.
class EngineSession {
public:
    // The control connection comes first, because the reply to kOpenSession names the end point
    // that the session connection then connects to. The checks are EXPECT since an ASSERT returns
    // from its function, which GoogleTest does not support in a constructor.
    explicit EngineSession(Program& engine)
    {
        EXPECT_TRUE(ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(SendCommand(m_control, Cmd::kOpenSession, &reply), Kx::KX_OK);
        m_id = TextParam(reply.Get(), Cmd::kParamEndPointName);
        EXPECT_EQ(m_session.Connect(m_id.c_str()), Kx::KX_OK);
    }
    // Closes in reverse: the session goes first, then the shutdown is sent over the control
    // connection while that is still open. The engine is told to stop only here, so a test must
    // let the session go out of scope before it waits for the engine to exit.
    ~EngineSession()
    {
        EXPECT_EQ(m_session.Disconnect(), Kx::KX_OK);
        EXPECT_EQ(SendCommand(m_control, Cmd::kShutDown), Kx::KX_OK);
        EXPECT_EQ(m_control.Disconnect(), Kx::KX_OK);
    }

    // The ids of the children of (storage id, object id), in order.
    std::vector<Kx::Guid> Children(const Kx::Guid& sid, const Kx::Guid& oid, uint32_t flags)
    {
        // One enumeration is a begin, one kNextAt for each position and an end, tied together by
        // the handle from the first reply. The tests pass flags 1 where the engine has to take in
        // changes first, and 0 to read the tree as it stands.
        std::vector<Kx::Guid> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            CKxVariant f;
            EXPECT_EQ(f.SetUInt32(flags), Kx::KX_OK);
            Set(c, Cmd::kParamFlags, f);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        EXPECT_EQ(begun->GetStatus(), Kx::KX_OK);
        // The count is taken once, at the begin: with a count of 2 the loop asks for positions 0
        // and 1. A reply without a count reads as 0 and gives an empty list.
        const uint32_t count = UInt32Param(begun.Get(), Cmd::kParamCount);
        const uint64_t handle = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(i), Kx::KX_OK);
                Set(c, Cmd::kParamPosition, n);
            });
            EXPECT_EQ(next->GetStatus(), Kx::KX_OK) << i;
            CKxPtr<IKxVariant> record;
            EXPECT_EQ(next->GetParam(Cmd::kParamObject, record.ResetForOutput()), Kx::KX_OK);
            // A fresh object for each position, so nothing carries over from the record before.
            // Without a record the unfilled object's id is still added, which keeps one entry for
            // each position.
            CKxPtr<IKxObject> object(new CKxGenObject());
            uint32_t cls = 0;
            Kx::Guid type;
            if (record) {
                EXPECT_EQ(record->GetObjectRecord(&cls, &type, object.Get()), Kx::KX_OK);
            }
            out.push_back(Kx::OidOf(object));
        }
        // Sent after an empty enumeration too, since the begin has handed out a handle in that
        // case as well.
        CKxPtr<CKxCommand> ended = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamContextHandle, CKxVariant(handle));
        });
        EXPECT_EQ(ended->GetStatus(), Kx::KX_OK);
        return out;
    }

    // Opens a resource of (storage id, object id): the stream's handle and
    // the reply's status.
    std::pair<uint64_t, int32_t> OpenStream(const Kx::Guid& sid, const Kx::Guid& oid, const Kx::Guid& resource,
                                            uint32_t mode)
    {
        // The status is returned rather than checked here, so that the caller decides whether a
        // refusal is a failure. The handle counts only when the status is KX_OK.
        CKxPtr<CKxCommand> opened =
            Send({Cmd::kSetResourceManager, Cmd::ResourceManager::kGetResourceStream}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamStorageId, CKxVariant(sid));
                Set(c, Cmd::kParamObjectId, CKxVariant(oid));
                Set(c, Cmd::kParamResourceId, CKxVariant(resource));
                CKxVariant m;
                EXPECT_EQ(m.SetUInt32(mode), Kx::KX_OK);
                Set(c, Cmd::kParamFlags, m);
            });
        return {UInt64Param(opened.Get(), Cmd::kParamContextHandle), opened->GetStatus()};
    }
    // One read of up to `count` bytes; false when the read failed.
    bool Read(uint64_t stream, uint32_t count, std::string* out)
    {
        // The end of the stream is not a failure: it returns true with an empty `out`. On false
        // `out` keeps its earlier content, so a loop has to test the result before it uses the
        // chunk.
        CKxPtr<CKxCommand> read = Send({Cmd::kSetResourceStream, Cmd::ResourceStream::kRead}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamContextHandle, CKxVariant(stream));
            CKxVariant n;
            EXPECT_EQ(n.SetUInt32(count), Kx::KX_OK);
            Set(c, Cmd::kParamByteCount, n);
        });
        if (read->GetStatus() != Kx::KX_OK)
            return false;
        CKxPtr<IKxVariant> data;
        if (Kx::Failed(read->GetParam(Cmd::kParamData, data.ResetForOutput())) || !data)
            return false;
        CKxPtr<IKxData> bytes;
        out->clear();
        if (Kx::Succeeded(data->GetData(bytes.ResetForOutput())) && bytes && bytes->GetLength())
            out->assign(static_cast<const char*>(bytes->GetData()), bytes->GetLength());
        return true;
    }
    // Hands back the engine's answer unchecked, because a refused position is one of the results
    // the tests expect.
    int32_t Seek(uint64_t stream, uint64_t position)
    {
        return Send({Cmd::kSetResourceStream, Cmd::ResourceStream::kSeek}, [&](CKxCommand* c) {
                   Set(c, Cmd::kParamContextHandle, CKxVariant(stream));
                   Set(c, Cmd::kParamStreamPosition, CKxVariant(position));
               })->GetStatus();
    }

private:
    // Takes the variant by value so that there is an object whose address SetParam can be given.
    // ASSERT_EQ needs a function returning void, and it leaves only this function: the caller goes
    // on filling the command.
    static void Set(CKxCommand* c, uint32_t id, CKxVariant value) { ASSERT_EQ(c->SetParam(id, &value), Kx::KX_OK); }
    // Checks only that the command was carried and answered. The command's own result is in the
    // reply's status: a Seek past the end passes here and still reports EKX_OUT_OF_RANGE.
    template <class Fill>
    CKxPtr<CKxCommand> Send(const Kx::KxCmdId& key, Fill fill)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(SendCommand(m_session, key, &reply, fill), Kx::KX_OK);
        return reply;
    }

    // Carries only the opening of the session and the shutdown; the enumerations and streams go
    // over m_session.
    CKxIPCClientWin m_control;
    CKxIPCClientWin m_session;
    std::u16string m_id;
};

} // namespace

TEST(EngineTree, TheRealEngineServesItsTreeWithPluginsAndTheProbe)
{
    PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxTestTwoClasses.so");
    install.AddPlugin("KxTestNetworkService.so");
    // The file and the variable naming it must exist before the engine starts, because a child
    // process gets its environment at its start. Later changes reach the engine through the file's
    // content.
    const std::string probeFile = (install.Home().Root() / "network-probe").string();
    std::ofstream(probeFile) << "up\n";
    ::setenv(Kx::Network::kProbeFileEnv, probeFile.c_str(), 1);

    Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    {
        // The block ends the session, and with it the engine, before the wait for the exit below.
        EngineSession session(engine);
        // Two enumerations of the root: one managed bus, the test bus once.
        const std::vector<Kx::Guid> top{kManagedBusId, KxTestPlugins::kBusClass};
        EXPECT_EQ(session.Children(kRootStorageId, kRootObjectId, 0), top);
        EXPECT_EQ(session.Children(kRootStorageId, kRootObjectId, 1), top);

        EXPECT_EQ(session.Children(kRootStorageId, kManagedBusId, 0),
                  (std::vector<Kx::Guid>{kLocalComputerId, kNetworkDeviceId}));
        // The network service sits under the network device only.
        EXPECT_EQ(session.Children(kManagedBusId, kNetworkDeviceId, 0), (std::vector<Kx::Guid>{kNetworkServiceClass}));
        EXPECT_EQ(session.Children(kManagedBusId, kLocalComputerId, 0),
                  (std::vector<Kx::Guid>{kContactServiceId, kCalendarServiceId, kMessageServiceId,
                                         kBookmarkServiceId, kNoteServiceId}));
        // The storage id is the id of the object's parent: the contact service is asked for under
        // the local computer, and its storage, one level down, under the contact service.
        EXPECT_EQ(session.Children(kLocalComputerId, kContactServiceId, 0),
                  (std::vector<Kx::Guid>{kContactStorageId}));
        EXPECT_EQ(session.Children(kContactServiceId, kContactStorageId, 0),
                  (std::vector<Kx::Guid>{kContactsLibraryId, kGroupsLibraryId}));

        // With no working interface the network device leaves at the next
        // refresh.
        std::ofstream(probeFile) << "none\n";
        // Flags 1 makes the engine look at the probe file again. The temporary stream above has
        // closed by now, so "none" is already written.
        EXPECT_EQ(session.Children(kRootStorageId, kManagedBusId, 1), (std::vector<Kx::Guid>{kLocalComputerId}));
    }
    ::unsetenv(Kx::Network::kProbeFileEnv);
    // Starts at -1 so that an exit code never filled in cannot pass for 0.
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    // Every database the tree opened is whole.
    for (const Kx::Guid& id : {kRootObjectId, kContactStorageId}) {
        // Each database file is named after its object's id. It is checked after the engine's
        // exit, when the engine no longer has it open.
        const std::string file = (install.Home().ProductFolder() / Kx::FormatObjectIdUtf8(id)).string();
        EXPECT_EQ(SqliteTool(file, "PRAGMA integrity_check;"), "ok") << file;
    }
}

TEST(EngineTree, ThePhonePictureReadsThroughASessionInChunks)
{
    PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxTestPhoneBus.so");
    Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    Kx::Guid phone;
    // A phone's id is derived from its serial number, so the test can work out which id to look
    // for without asking the engine.
    ASSERT_EQ(Kx::MakeNameId(u"SN-ENGINE", &phone), Kx::KX_OK);
    {
        EngineSession session(engine);
        // Two children: the managed bus and the bus from the plug-in. Listing the root comes first
        // because that loads the buses whose phones the managed bus then gathers.
        EXPECT_EQ(session.Children(kRootStorageId, kRootObjectId, 0).size(), 2u);
        const std::vector<Kx::Guid> devices = session.Children(kRootStorageId, kManagedBusId, 1);
        // Searched for rather than compared as a whole list, since the managed bus has other
        // children, such as the local computer.
        ASSERT_NE(std::find(devices.begin(), devices.end(), phone), devices.end());

        const auto [stream, status] = session.OpenStream(kManagedBusId, phone, kResourceDevicePicture, 1);
        ASSERT_EQ(status, Kx::KX_OK);
        std::ifstream file(KX_DEVICE_PICTURE, std::ios::binary);
        // The extra parentheses keep the compiler from taking this line for a function
        // declaration.
        const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The loop ends at an empty chunk or a failed read. The size check stops a stream that
        // never ends: once more than the expected bytes are in, the comparison fails anyway.
        std::string read;
        std::string chunk;
        // 4,096 bytes at a time, no Seek: each read goes on from the last.
        while (session.Read(stream, 4096, &chunk) && !chunk.empty() && read.size() <= expected.size())
            read += chunk;
        EXPECT_EQ(read, expected);
        // The position just behind the last byte is valid, one further is not: for 1,000 bytes,
        // 1,000 is accepted and 1,001 refused.
        EXPECT_EQ(session.Seek(stream, expected.size()), Kx::KX_OK);
        EXPECT_EQ(session.Seek(stream, expected.size() + 1), Kx::EKX_OUT_OF_RANGE);
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

TEST(EngineTree, LocalComputerProfilesComeFromTheInstalledFile)
{
    PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    std::filesystem::copy_file(KX_SHIPPED_PROFILES, install.InstallFolder() / "ZeraProfiles.xml");

    // The engine's own profile factory behind the computer's device access.
    class ProfilesAccess : public TreeEngineAccess {
    public:
        using TreeEngineAccess::TreeEngineAccess;
        // Replaces the fixture's own answer, so that the profiles come from the copied file.
        Kx::Result CreateDeviceXCodingProfiles(const char16_t* code, IKxDeviceXCodingProfiles** out) override
        {
            return Kx::Media::CreateDeviceXCodingProfiles(code, out);
        }
    };
    TempDir data;
    // Widened byte by byte below, which gives the right path only for ASCII names.
    const std::string folder = data.String() + "/";
    CKxPtr<TreeEngineAccess> access(new ProfilesAccess(std::u16string(folder.begin(), folder.end())));
    CKxPtr<CKxRootObject> root(new CKxRootObject(access));
    ASSERT_EQ(root->Initialize(), Kx::KX_OK);
    {
        // Inside a block so that the computer, its device access and the profiles are released
        // before the root is uninitialized.
        CKxPtr<IKxObject> computer =
            ChildById(ChildById(static_cast<IKxObject*>(root.Get()), kManagedBusId), kLocalComputerId);
        ASSERT_TRUE(computer);
        CKxPtr<IKxDeviceAccess> device;
        ASSERT_EQ(computer->QueryInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<IKxDeviceXCodingProfiles> profiles;
        ASSERT_EQ(device->GetXCodingProfiles(profiles.ResetForOutput()), Kx::KX_OK);
        CKxPtr<IKxParamList> profile;
        ASSERT_EQ(profiles->GetProfile(Kx::Media::kTypeVideo, Kx::Media::kFormatMp4, 2, profile.ResetForOutput()),
                  Kx::KX_OK);
        ASSERT_TRUE(profile);
        // Only checks that the profile has entries; their values are left to the installed file.
        EXPECT_GT(profile->GetCount(), 0u);
    }
    EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
}
