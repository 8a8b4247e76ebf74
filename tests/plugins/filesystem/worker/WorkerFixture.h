#pragma once
// A common file repository with its worker running, on the engine's real
// SQLite database in a temporary folder, and the engine's real parser
// engine over the plug-ins of a scratch install: the test parsers
// (tests/support/plugins, which log their calls into the object) or the
// shipped audio parsers. The repository counts the requests its worker has
// finished; a commit hook on the database counts (or vetoes) transactions.
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxFileSystemIds.h"
#include "KxEnumeratorItf.h"
#include "KxFsHelpers.h"
#include "KxGatedDatabase.h"
#include "KxGenObject.h"
#include "KxParamList.h"
#include "KxParserEngine.h"
#include "KxPluginManager.h"
#include "KxPluginTestInstall.h"
#include "KxPropIdList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxTestFiles.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "MediaPluginIds.h"
#include "RealDatabaseEngineAccess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFileInfo>
#include <QString>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WorkerTest {

namespace fs = std::filesystem;
using Kx::Guid;

inline constexpr Guid kServiceId = Kx::FileSystem::kMultiMediaServiceClassId;

inline QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

using KxTest::ReadFile;
using KxTest::WriteFile;

// A plain object for a caller's side of an update or a registration.
// A media property that the test parsers set and a caller's copy takes.
constexpr Kx::PropKey kKeyTitle{Kx::FileSystem::kMediaSet, 128};

inline CKxPtr<IKxObject> NewObject()
{
    CKxPtr<CKxGenObject> made(new CKxGenObject());
    return CKxPtr<IKxObject>(static_cast<IKxObject*>(made.Get()));
}

inline std::string TextOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    if (!value || Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return "<none>";
    return QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength())).toStdString();
}

inline std::string Text(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(o->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)))
        return "<none>";
    return TextOf(value);
}

inline void SetText(IKxObject* o, const Kx::PropKey& key, const std::u16string& text)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetText(text.c_str()), Kx::KX_OK);
    ASSERT_EQ(o->SetPropertyImpl(key, v, Kx::kPropFlagsPublic), Kx::KX_OK);
}

// Marks keys as changed by a client: the change list the update reads; the
// other two lists are empty.
inline void MarkChanged(IKxObject* o, std::initializer_list<Kx::PropKey> keys)
{
    const Kx::PropKey lists[] = {Kx::kKeyStoredIds1, Kx::kKeyStoredIds2, Kx::kKeyStoredIds3};
    for (const auto& list : lists) {
        CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
        if (list == Kx::kKeyStoredIds2) {
            for (const auto& k : keys) {
                ASSERT_EQ(ids->Add(k), Kx::KX_OK);
            }
        }
        CKxPtr<CKxVariant> v(new CKxVariant());
        ASSERT_EQ(v->SetPropIdList(ids), Kx::KX_OK);
        ASSERT_EQ(o->SetPropertyImpl(list, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    }
}

// Counts the transactions committed on a connection; `veto` makes commits
// fail (SQLite then rolls them back).
class CommitCounter {
public:
    explicit CommitCounter(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &CommitCounter::Hook, this); }
    ~CommitCounter() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;

    std::atomic<int> commits{0};
    std::atomic<bool> veto{false};

private:
    static int Hook(void* self)
    {
        auto* me = static_cast<CommitCounter*>(self);
        if (me->veto)
            return 1;
        ++me->commits;
        return 0;
    }
    sqlite3* m_db;
};

// The repository with its worker's finished requests counted, and a hook
// on each folder scan.
class CountingRepository : public CKxCommonFileRepository {
public:
    using CKxCommonFileRepository::CKxCommonFileRepository;

    Kx::Result WorkerMain(uint32_t request) override
    {
        const bool counted = request >= 100 && request <= 102;
        if (counted)
            ++started[request - 100];
        const Kx::Result r = CKxCommonFileRepository::WorkerMain(request);
        if (counted)
            ++finished[request - 100];
        return r;
    }
    // No refresh run under way and none to come for what is queued now.
    bool RefreshSettled() { return PendingCount() == 0 && started[0] == finished[0]; }
    Kx::Result ScanFolder(QString folder, bool recursive, IKxObjectList* list, IKxObject* storage,
                          IKxStorageSession* session, IKxGuidList* types) override
    {
        {
            std::lock_guard<std::mutex> g(m_scannedLock);
            m_scanned.push_back(folder.toStdString());
        }
        if (onScan)
            onScan(folder);
        return CKxCommonFileRepository::ScanFolder(folder, recursive, list, storage, session, types);
    }
    std::vector<std::string> Scanned()
    {
        std::lock_guard<std::mutex> g(m_scannedLock);
        return m_scanned;
    }

    std::atomic<int> started[3] = {0, 0, 0}; // requests 100, 101, 102
    std::atomic<int> finished[3] = {0, 0, 0};
    std::function<void(const QString&)> onScan;

protected:
    ~CountingRepository() override = default;

private:
    std::mutex m_scannedLock;
    std::vector<std::string> m_scanned;
};

// A watcher that counts the notices it gets (enumerations begun on it) and
// runs `onNotice` inside each.
class RecordingWatcher : public CKxExtendT<CKxGenObject, IKxObjectEnumerator> {
public:
    Kx::Result EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf*, IKxParamList* params,
                                CKxEnumContext** ctx) override
    {
        lastOptions = options;
        CKxPtr<IKxVariant> size;
        uint32_t n = 0;
        if (params && Kx::Succeeded(params->GetParam(Kx::kEnumParamBatchSize, size.ResetForOutput())) && size &&
            Kx::Succeeded(size->GetUInt32(&n)))
            lastBatch = n;
        ++notices;
        if (onNotice)
            onNotice();
        *ctx = nullptr;
        return Kx::KX_OK;
    }
    Kx::Result EnumObjectsEnd(CKxEnumContext*) override
    {
        ++ends;
        return Kx::KX_OK;
    }
    Kx::Result GetObject(Kx::Guid, IKxObject**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetCount(CKxEnumContext*, uint32_t*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetObjectIds(CKxEnumContext*, IKxGuidList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetPosition(CKxEnumContext*, uint32_t*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result SetPosition(CKxEnumContext*, uint32_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result EnumObjectsNext(CKxEnumContext*, IKxObject**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result EnumObjectsNextAt(CKxEnumContext*, uint32_t, IKxObject**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result EnumObjectsNextN(CKxEnumContext*, uint32_t, IKxObjectList**) override
    {
        return Kx::EKX_NOT_SUPPORTED;
    }
    Kx::Result EnumObjectsReset(CKxEnumContext*) override { return Kx::EKX_NOT_SUPPORTED; }

    std::atomic<int> notices{0}, ends{0};
    std::atomic<uint32_t> lastOptions{0}, lastBatch{0};
    std::function<void()> onNotice;

protected:
    ~RecordingWatcher() override = default;
};

// Waits of a few hundred milliseconds; a test sets the worker's waits it
// looks at before Open.
inline CKxRepositorySettings QuickSettings()
{
    CKxRepositorySettings s;
    s.lockWaitMs = 2000;
    s.shutdownLockWaitMs = 500;
    s.workerStopMs = 20000;
    s.idleWaitMs = 600000; // no idle time-out unless a test asks for one
    s.watchWaitMs = 600000;
    s.deleteRetryMs = 1;
    return s;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        ASSERT_TRUE(m_install.Ready());
        m_root = fs::canonical(m_temp.Path());
        m_tree = m_root / "tree";
        m_data = m_root / "data";
        fs::create_directories(m_tree);
        fs::create_directories(m_data);
        m_access.Assign(new KxTest::RealDatabaseEngineAccess(QString::fromStdString(m_data.string() + "/")
                                                                 .toStdU16String()));
    }
    void TearDown() override
    {
        m_commits.reset(); // unhooked while the connection is open: Shutdown closes it
        if (m_repo) {
            EXPECT_EQ(m_repo->Shutdown(), Kx::KX_OK);
        }
        m_repo.Release();
        m_parsers.reset();
        m_plugins.reset();
    }

    // The parser plug-ins of `modules` from `folder`, through the engine's
    // own plug-in scan.
    void LoadParsers(const std::string& folder, std::initializer_list<const char*> modules)
    {
        for (const char* m : modules) {
            if (folder == KX_TEST_PLUGIN_DIR)
                m_install.AddPlugin(m);
            else
                std::filesystem::copy_file(fs::path(folder) / m, m_install.PluginFolder() / m);
        }
        m_plugins = std::make_unique<CKxPluginManager>();
        ASSERT_EQ(m_plugins->Initialize(), Kx::KX_OK);
        m_parsers = std::make_unique<ParserEngine>(m_plugins.get());
        ASSERT_EQ(m_parsers->Initialize(), Kx::KX_OK);
    }

    // `gated`: the repository reaches its database through m_gate, which
    // fails the look-ups of the keys m_failingKey picks while its keyAnswer
    // is a failure.
    void Open(bool withParsers = true, bool gated = false)
    {
        CKxPtr<IKxDatabase> db;
        ASSERT_EQ(m_access->CreateDatabase(db.ResetForOutput()), Kx::KX_OK);
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        ASSERT_EQ(db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr), Kx::KX_OK);
        m_commits = std::make_unique<CommitCounter>(m_access->LastDatabase()->MainConnection());
        m_repo.Assign(new CountingRepository(m_settings));
        if (gated) {
            // Between the repository and its database, so that the test may
            // fail its key look-ups.
            m_gate.Assign(new KxTest::GatedDatabase(db, nullptr));
            m_gate->failingKey = m_failingKey;
            m_repo->SetDatabase(m_gate);
        } else {
            m_repo->SetDatabase(db);
        }
        if (withParsers && m_otherParsers)
            m_repo->SetParserEngine(m_otherParsers);
        else if (withParsers && m_parsers)
            m_repo->SetParserEngine(m_parsers.get());
        ASSERT_EQ(m_repo->Start(), Kx::KX_OK);
    }

    // A shutdown in a test's body: the commit counter is unhooked first,
    // while the connection it hooks is still open.
    Kx::Result ShutDownRepository()
    {
        m_commits.reset();
        return m_repo->Shutdown();
    }

    IKxDatabase* Db() { return m_repo->Database(); }

    // The record id under `key`; the null id when there is none.
    Guid RecordOf(const fs::path& path)
    {
        Guid id;
        return Kx::Succeeded(Db()->FindObjectByKey(Q(path).toStdU16String().c_str(), &id)) ? id : Guid();
    }

    std::string RecordText(const Guid& id, const Kx::PropKey& key)
    {
        CKxPtr<IKxVariant> value;
        if (Kx::Failed(Db()->GetProperty(id, key, value.ResetForOutput())))
            return "<none>";
        return TextOf(value);
    }

    // Queues the files and waits until the worker has recorded every one.
    void RecordFiles(const std::vector<fs::path>& files)
    {
        for (const auto& f : files) {
            QString path = Q(f);
            ASSERT_EQ(m_repo->GetFileObject(path, nullptr, Kx::Repository::kGetFileRequestRefresh), Kx::KX_OK);
        }
        ASSERT_TRUE(KxTest::WaitUntil("records of the queued files", [&] {
            if (!m_repo->RefreshSettled())
                return false;
            for (const auto& f : files)
                if (RecordOf(f).IsNull())
                    return false;
            return m_repo->RefreshSettled();
        }));
    }

    KxTest::PluginInstall m_install{KX_TEST_PLUGIN_DIR};
    KxTest::TempDir m_temp;
    fs::path m_root, m_tree, m_data;
    CKxRepositorySettings m_settings = QuickSettings();
    CKxPtr<KxTest::RealDatabaseEngineAccess> m_access;
    std::unique_ptr<CKxPluginManager> m_plugins;
    std::unique_ptr<ParserEngine> m_parsers;
    CKxPtr<IParserEngine> m_otherParsers; // used instead of the engine's when set
    std::unique_ptr<CommitCounter> m_commits;
    CKxPtr<CountingRepository> m_repo;
    CKxPtr<KxTest::GatedDatabase> m_gate;
    std::function<bool(const std::u16string& key)> m_failingKey;
};

} // namespace WorkerTest
