#pragma once
// "MyMultimedia" in the real KxEngine as a client program meets it: libKxAPI
// (loaded by name) starts the engine from a scratch install with
// KxFileSystem, under a scratch home whose user-dirs.dirs names the music
// folder; one client session on it and the helpers the suites share.
#include "ClientTestInstall.h"
#include "KxApiLoader.h"
#include "KxCommandSets.h"
#include "KxGuidList.h"
#include "KxMultiMediaIds.h"
#include "KxObjectManagerItf.h"
#include "KxParamList.h"
#include "KxTestFiles.h"
#include "KxTestObjects.h"
#include "ProfileQuery.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>


namespace MediaTest {

using namespace Kx;
using namespace Kx::MultiMedia;
namespace fs = std::filesystem;

inline const Guid kLocalComputer = Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
inline const Guid kTestStorageClass = Guid::FromString("{9d1c5a2e-6b7f-4c3d-8e2a-1f0b9c8d7e61}");
inline const Guid kFormatMp3 = Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline const Guid kFormatAac = Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
inline const Guid kFormatWma = Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");

using KxTest::NameUtf8;
using KxTest::OidOf;

using KxTest::WriteFile;

// What a test's media file holds when its bytes do not matter: no sound.
inline constexpr char kNotSound[] = "not really sound";

inline std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine of one test, with one client session on it.
class Engine {
public:
    explicit Engine(bool withStoragePlugin = false, bool withProfiles = true)
    {
        if (!m_install.Ready())
            return;
        if (withStoragePlugin) {
            const fs::path to = m_install.Files().PluginFolder() / "KxTestMediaStorage.so";
            fs::copy_file(KX_TEST_MEDIA_STORAGE, to);
            fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
        }
        if (withProfiles)
            fs::copy_file(KX_SHIPPED_PROFILES, m_install.Files().InstallFolder() / "ZeraProfiles.xml");
        fs::create_directories(Music());
        UserDirs("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    }
    ~Engine() { Close(); }

    bool Open()
    {
        return m_install.Ready() && m_api.Loaded() && m_api.Initialize(10, &m_handle) == KX_OK;
    }
    void Close()
    {
        if (m_handle != 0) {
            EXPECT_EQ(m_api.Terminate(m_handle, 0), KX_OK);
            m_handle = 0;
        }
    }
    // Ends the engine through its shut-down command and starts it again.
    bool Restart()
    {
        Close();
        const uint32_t pid = KxClientTest::EnginePid();
        CKxIPCClientWin control;
        if (KxTest::ConnectToEngine(control) != KX_OK || KxTest::SendCommand(control, Cmd::kShutDown) != KX_OK)
            return false;
        IgnoreResult(control.Disconnect()); // the engine is leaving either way
        if (pid != 0 && Platform::WaitForProcessEnd(pid, 30000) != KX_OK)
            return false;
        return Open();
    }

    // Another plug-in of the build in the install; before Open.
    void AddPlugin(const std::string& name) const { (void)m_install.Files().AddPlugin(name); }

    fs::path Home() const { return m_install.Files().Home().Root() / "home"; }
    fs::path Music() const { return Home() / "Tunes"; }
    void UserDirs(const std::string& text) const
    {
        std::ofstream(m_install.Files().Home().Root() / "config" / "user-dirs.dirs") << text;
    }

    CKxPtr<IKxObject> Service(const Guid& type)
    {
        CKxPtr<IKxObject> service;
        EXPECT_EQ(m_api.GetService(m_handle, kLocalComputer, type, GUID_NULL, service.ResetForOutput()), KX_OK);
        return service;
    }

    // The children of `parent`; `flags` are the enumeration's options.
    std::vector<CKxPtr<IKxObject>> Children(IKxObject* parent, uint32_t flags = kEnumOptRefresh)
    {
        std::vector<CKxPtr<IKxObject>> out;
        CKxPtr<IKxObjectEnumerator> e;
        const Result begun = m_api.EnumObjectsBegin(m_handle, flags, parent, e.ResetForOutput());
        EXPECT_EQ(begun, KX_OK);
        if (begun != KX_OK)
            return out;
        CKxPtr<IKxObject> child;
        Result next;
        while ((next = m_api.EnumObjectsNext(e.Get(), child.ResetForOutput())) == KX_OK && child)
            out.push_back(child);
        // A walk ends at the end of the list, never part-way on a failure.
        EXPECT_TRUE(next == EKX_ALL_LISTED || next == KX_OK) << std::hex << static_cast<uint32_t>(next);
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return out;
    }
    std::multiset<std::string> Names(IKxObject* parent, uint32_t flags = kEnumOptRefresh)
    {
        std::multiset<std::string> names;
        for (auto& child : Children(parent, flags))
            names.insert(NameUtf8(child.Get()));
        return names;
    }
    CKxPtr<IKxObject> Child(IKxObject* parent, const Guid& id)
    {
        for (auto& child : Children(parent, 0)) {
            if (OidOf(child.Get()) == id)
                return child;
        }
        return {};
    }
    CKxPtr<IKxObject> Storage(const Guid& id) { return Child(Service(kMultimediaServiceTypeId).Get(), id); }
    CKxPtr<IKxObject> MusicLibrary()
    {
        CKxPtr<IKxObject> storage = Storage(kMusicStorageId);
        return storage ? Child(storage.Get(), kMusicLibraryId) : CKxPtr<IKxObject>();
    }

    // The object "MyFiles" gives for the file or folder at `path`.
    CKxPtr<IKxObject> ByPath(const fs::path& path)
    {
        CKxPtr<IKxObject> files = Service(FileSystem::kFileServiceTypeId);
        if (!files)
            return {};
        CKxPtr<CKxParamList> params(new CKxParamList());
        const std::u16string text = QString::fromStdString(path.string()).toStdU16String();
        CKxVariant value(text.c_str());
        EXPECT_EQ(params->SetParam(FileSystem::kParamPath, &value), KX_OK);
        EXPECT_EQ(files->ExecuteCommandImpl(FileSystem::kCommandObjectByPath, params.Get()), KX_OK);
        CKxPtr<IKxVariant> found;
        CKxPtr<IKxObject> object;
        if (params->GetParam(FileSystem::kParamObject, found.ResetForOutput()) != KX_OK || !found
            || found->GetObject(object.ResetForOutput()) != KX_OK || !object)
            return {};
        return object;
    }
    // The client's own object for the file or folder at `path`, as a
    // listing would give it (ByPath's answer is a copy of its record).
    CKxPtr<IKxObject> LiveByPath(const fs::path& path)
    {
        CKxPtr<IKxObject> found = ByPath(path);
        Guid sid;
        CKxPtr<IKxObject> live;
        if (found && found->GetSid(&sid) == KX_OK) {
            EXPECT_EQ(m_api.GetObject(m_handle, sid, OidOf(found.Get()), live.ResetForOutput()), KX_OK);
        }
        return live;
    }
    // The id "MyFiles" gives the folder at `path`.
    Guid FolderId(const fs::path& path)
    {
        CKxPtr<IKxObject> folder = ByPath(path);
        return folder ? OidOf(folder.Get()) : Guid();
    }

    CKxPtr<IKxObject> NewObject(int32_t cls, const Guid& type)
    {
        CKxPtr<IKxObject> object;
        EXPECT_EQ(m_api.CreateObject(cls, type, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())),
                  KX_OK);
        return object;
    }

private:
    KxClientTest::Install m_install{{"KxFileSystem.so"}};
    KxApiLoader m_api{KX_API_LIBRARY};
    uint32_t m_handle = 0;
};

inline CKxPtr<IKxVariant> EngineProperty(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    if (object->GetPropertyImpl(key, value.ResetForOutput(), 2) != KX_OK)
        return {};
    return value;
}

inline Result SetEngineProperty(IKxObject* object, const PropKey& key, CKxVariant value)
{
    return object->SetPropertyImpl(key, &value, 2);
}

inline CKxVariant GuidListValue(std::initializer_list<Guid> ids)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    for (const Guid& id : ids)
        EXPECT_EQ(list->Add(id), KX_OK);
    CKxVariant value;
    EXPECT_EQ(value.SetGuidList(list.Get()), KX_OK);
    return value;
}

inline std::multiset<std::string> Set(std::initializer_list<const char*> names)
{
    return std::multiset<std::string>(names.begin(), names.end());
}


} // namespace MediaTest
