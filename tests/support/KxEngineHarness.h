#pragma once
// The shared in-process engine harness: an engine in this process, with
// recording parts and host, on a scratch home of the test's own; clients
// reach it over the real pipes. Besides the in-memory stores a suite
// registers itself, AddDbStorage gives it a storage object with a caching
// store on the engine's real SQLite database. Header-only: a suite that
// includes it links the engine core and the object rooms.

#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxEngineProcess.h"
#include "KxObjectItf.h"
#include "KxParamList.h"
#include "KxObjectStorageStatic.h"
#include "KxTestStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Keeps what the engine's parts and host were asked, in order.
class EngineLog {
public:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(what);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class RecordingPart : public CKxEnginePart {
public:
    RecordingPart(EngineLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    Kx::Result Initialize() override
    {
        m_log.Add(m_name + " init");
        return Kx::KX_OK;
    }
    Kx::Result Uninitialize() override
    {
        m_log.Add(m_name + " uninit");
        return Kx::KX_OK;
    }

protected:
    EngineLog& m_log;
    std::string m_name;
};

class RecordingRoot : public CKxEngineRoot {
public:
    explicit RecordingRoot(EngineLog& log) : m_log(log) {}
    Kx::Result Initialize() override
    {
        m_log.Add("root init");
        return Kx::KX_OK;
    }
    Kx::Result Uninitialize() override
    {
        m_log.Add("root uninit");
        return Kx::KX_OK;
    }
    Kx::Result EnumerateChildrenOnce() override
    {
        m_log.Add("root enum");
        return Kx::KX_OK;
    }
    Kx::Result GetRootObject(IKxObject** out) override { return KxHandOut(object.Get(), out); }

    CKxPtr<IKxObject> object; // the root object itself; null: none

private:
    EngineLog& m_log;
};

struct Registration {
    Kx::Guid category, classId;
    std::u16string path;
    bool hasParams = false;
    uint32_t paramCount = 0;
};

class RecordingPlugins : public CKxPluginRegistry {
public:
    explicit RecordingPlugins(EngineLog& log) : m_log(log) {}
    Kx::Result Initialize() override
    {
        m_log.Add("plugins init");
        return Kx::KX_OK;
    }
    Kx::Result Uninitialize() override
    {
        m_log.Add("plugins uninit");
        return Kx::KX_OK;
    }
    Kx::Result StoreRegistration(const Kx::Guid& category, const Kx::Guid& classId, const std::u16string& path,
                                 IKxParamList* params) override
    {
        std::lock_guard<std::mutex> g(lock);
        stored.push_back({category, classId, path, params != nullptr, params ? params->GetCount() : 0});
        return answer;
    }
    Kx::Result RemoveRegistration(const Kx::Guid& classId) override
    {
        std::lock_guard<std::mutex> g(lock);
        removed.push_back(classId);
        return answer;
    }
    Kx::Result GetModulePath(const Kx::Guid&, std::u16string* out) override
    {
        *out = u"/opt/kx/plugins/libKxFileSystem.so";
        return answer;
    }
    Kx::Result QueryPlugins(const Kx::Guid& category, std::vector<KxPluginInfo>* out) override
    {
        std::lock_guard<std::mutex> g(lock);
        queried.push_back(category);
        out->insert(out->end(), infos.begin(), infos.end());
        return answer;
    }
    Kx::Result GetPluginIdsByCategory(const Kx::Guid&, std::vector<Kx::Guid>* out) override
    {
        for (const KxPluginInfo& info : infos)
            out->push_back(info.classId);
        return answer;
    }
    // Keeps what was asked for; makes nothing.
    Kx::Result LoadObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out) override
    {
        std::lock_guard<std::mutex> g(lock);
        loads.push_back({classId, iid});
        *out = nullptr;
        return answer;
    }

    std::mutex lock;
    std::vector<Registration> stored;
    std::vector<Kx::Guid> removed;
    std::vector<Kx::Guid> queried;
    std::vector<std::pair<Kx::Guid, Kx::Guid>> loads;
    std::vector<KxPluginInfo> infos; // what QueryPlugins answers
    Kx::Result answer = Kx::KX_OK;

private:
    EngineLog& m_log;
};

class RecordingHost : public CKxEngineHost {
public:
    void PostIdleEvent(int type) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(type);
    }
    void Quit() override { ++quits; }
    std::vector<int> Events()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }

    std::atomic<int> quits{0};

private:
    std::mutex m_lock;
    std::vector<int> m_events;
};

namespace KxTest {

// A number parameter of a reply; 0 when absent or of another type.
inline uint32_t UInt32Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint32_t n = 0;
    if (command->GetParam(id, value.ResetForOutput()) != Kx::KX_OK || value->GetUInt32(&n) != Kx::KX_OK)
        return 0;
    return n;
}

inline uint64_t UInt64Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint64_t n = 0;
    if (command->GetParam(id, value.ResetForOutput()) != Kx::KX_OK || value->GetUInt64(&n) != Kx::KX_OK)
        return 0;
    return n;
}

// A session client that keeps every notification it receives and answers
// with `answer`, adding `replyParam` = 7 to the record it sends back.
class RecordingClient : public CKxIPCClientWin {
public:
    Kx::Result OnNotification(IKxCommand* n) override
    {
        Kx::KxCmdId key;
        EXPECT_EQ(n->GetCommandId(&key), Kx::KX_OK);
        CKxPtr<IKxVariant> record;
        {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back({key, n->GetObjectHandle(), n->GetCallMode(),
                            n->GetParam(Kx::Cmd::kParamObject, record.ResetForOutput()) == Kx::KX_OK,
                            n->GetStatus(), UInt32Param(static_cast<CKxCommand*>(n), Kx::Cmd::kParamProgressValue)});
        }
        CKxVariant out;
        EXPECT_EQ(out.SetUInt32(7), Kx::KX_OK);
        EXPECT_EQ(n->SetParam(replyParam, &out), Kx::KX_OK);
        return answer;
    }
    struct Seen {
        Kx::KxCmdId key;
        uint32_t handle;
        uint8_t callMode;
        bool hasRecord;
        int32_t status;      // the result a commit notification reports
        uint32_t progress;   // its progress value, when it has one
    };
    std::vector<Seen> Received()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }

    std::atomic<Kx::Result> answer{Kx::KX_OK};
    uint32_t replyParam = 0x101;

private:
    std::mutex lock;
    std::vector<Seen> seen;
};

} // namespace KxTest

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_home.Root().empty());
        m_engine = std::make_unique<CKxEngine>(
            KxEngineParts{&m_plugins, m_parserPart ? m_parserPart : &m_parser, &m_transcoder, &m_root});
        ASSERT_EQ(m_engine->Start(&m_host), Kx::KX_OK);
        ASSERT_EQ(KxTest::ConnectToEngine(m_client), Kx::KX_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_client.Disconnect(), Kx::KX_OK);
        // The sessions let go of what they hold first; the storages then
        // take their registrations back from the engine while it is there.
        if (!m_dbStorages.empty()) {
            EXPECT_EQ(m_engine->Stop(), Kx::KX_OK);
            for (auto& storage : m_dbStorages)
                EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        }
        m_engine.reset();
        m_dbStorages.clear();
        m_tree.Release();
    }

    // A storage object with its caching store on the engine's real database,
    // registered with the engine under `id` (its database file is named by
    // it, in the engine's data folder); ended after the engine. The storage
    // object itself is an object of the in-memory tree store (m_treeId), as
    // storages are children of their device.
    template <class Storage = KxTest::EngineDbStorage>
    Storage* AddDbStorage(const Kx::Guid& id)
    {
        CKxPtr<Storage> storage(new Storage());
        EXPECT_EQ(storage->SetOid(id), Kx::KX_OK);
        EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_EQ(storage->Initialize(), Kx::KX_OK);
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(storage.Get())), Kx::KX_OK);
        m_dbStorages.emplace_back(storage.Get());
        return storage.Get();
    }

    // Sends `key` on the test's control connection; the reply's status.
    int32_t Control(const Kx::KxCmdId& key, CKxPtr<CKxCommand>* reply = nullptr)
    {
        CKxPtr<CKxCommand> record;
        EXPECT_EQ(KxTest::SendCommand(m_client, key, &record), Kx::KX_OK);
        if (reply)
            *reply = record;
        return record->GetStatus();
    }
    std::u16string OpenSession()
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(Control(Kx::Cmd::kOpenSession, &reply), Kx::KX_OK);
        return KxTest::TextParam(reply.Get(), Kx::Cmd::kParamEndPointName);
    }
    int32_t CloseSession(const std::u16string& id)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_client, Kx::Cmd::kCloseSession, &reply,
                                      [&](CKxCommand* c) {
                                          CKxVariant name(id.c_str());
                                          ASSERT_EQ(c->SetParam(Kx::Cmd::kParamEndPointName, &name), Kx::KX_OK);
                                      }),
                  Kx::KX_OK);
        return reply->GetStatus();
    }

    KxTest::ScratchHome m_home;
    EngineLog m_log;
    RecordingPlugins m_plugins{m_log};
    RecordingPart m_parser{m_log, "parser"};
    CKxEnginePart* m_parserPart = nullptr; // a suite's own parser part, set before SetUp
    RecordingPart m_transcoder{m_log, "transcode"};
    RecordingRoot m_root{m_log};
    RecordingHost m_host;
    std::unique_ptr<CKxEngine> m_engine;
    CKxIPCClientWin m_client;
    std::vector<CKxPtr<KxTest::EngineDbStorage>> m_dbStorages;
    class TreeStore : public CKxObjectStorageStatic {
    public:
        using CKxObjectStorageStatic::AddStaticObject;
    };
    CKxPtr<TreeStore> m_tree; // made with the first storage
    Kx::Guid m_treeId = Kx::NewGuid();
};
