// The storage object on the engine's real SQLite database: its Initialize
// registers and attaches its store and opens its files; rule search and
// change-log anchors; notifications relayed to its sinks.
#include "DbStoreSupport.h"

#include "KxGatedDatabase.h"
#include "KxHeaderIds.h"
#include "KxTestWait.h"
#include "KxRuleList.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace KxTest;

namespace {

class StorageObjectDb : public ::testing::Test {
protected:
    void SetUp() override { m_engine.Assign(new RealDatabaseEngineAccess(m_folder.Path16())); }
    void TearDown() override
    {
        for (auto& storage : m_storages) {
            EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
            storage.Release();
        }
    }
    // A storage with the engine access in its map, not yet initialised.
    CKxPtr<TestStorage> MakeStorage(const Kx::Guid& id, bool withEngine = true)
    {
        CKxPtr<TestStorage> storage(new TestStorage());
        EXPECT_EQ(storage->SetOid(id), Kx::KX_OK);
        if (withEngine) {
            EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.Get())), Kx::KX_OK);
        }
        m_storages.push_back(storage);
        return storage;
    }
    std::string File(const Kx::Guid& id, const char* suffix = "") const
    {
        return m_folder.Path() + Kx::FormatObjectIdUtf8(id) + suffix;
    }
    // Adds named items under the storage through one session.
    void AddItems(TestStorage* storage, const std::vector<std::pair<uint64_t, const char16_t*>>& items)
    {
        CKxPtr<IKxStorageSession> s;
        ASSERT_EQ(storage->Store()->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
        Kx::Guid sid;
        EXPECT_EQ(storage->GetOid(&sid), Kx::KX_OK);
        for (const auto& [n, name] : items)
            ASSERT_EQ(s->AddObject(MakeItem(TestId(n), sid, name), 0), Kx::KX_OK);
        ASSERT_EQ(storage->Store()->CommitSession(s, true), Kx::KX_OK);
        EXPECT_EQ(storage->Store()->CloseSession(s), Kx::KX_OK);
    }

    TempFolder m_folder;
    CKxPtr<RealDatabaseEngineAccess> m_engine;
    std::vector<CKxPtr<TestStorage>> m_storages;
};

TEST_F(StorageObjectDb, InitializeRegistersAttachesAndOpensItsFiles)
{
    const Kx::Guid id = TestId(1, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage = MakeStorage(id);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);

    EXPECT_EQ(m_engine->Registered(id), static_cast<IKxObjectStorage*>(storage->Store()));
    CKxPtr<IKxObjectStorage> attached;
    ASSERT_EQ(storage->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(attached.ResetForOutput())),
              Kx::KX_OK);
    EXPECT_EQ(attached.Get(), static_cast<IKxObjectStorage*>(storage->Store()));
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    EXPECT_EQ(db.Get(), static_cast<IKxDatabase*>(m_engine->LastDatabase()));
    for (const char* suffix : {"", "_res", "_cl"})
        EXPECT_TRUE(std::filesystem::exists(File(id, suffix))) << suffix;
    EXPECT_EQ(SqliteTool(File(id), "PRAGMA user_version"), std::to_string(CKxDatabase::kObjectVersion));

    uint32_t cls = 0, attributes = 0;
    ASSERT_EQ(storage->GetClass(&cls), Kx::KX_OK);
    ASSERT_EQ(storage->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(cls, Kx::kClassStorage);
    EXPECT_EQ(attributes & 0xC0000u, 0xC0000u);
    EXPECT_TRUE(storage->Store()->IsDatabaseBacked());

    // The store makes this storage's objects through the storage itself.
    AddItems(storage, {{10, u"one"}});
    CKxPtr<IKxObject> child;
    ASSERT_EQ(storage->GetObject(TestId(10), child.ResetForOutput()), Kx::KX_OK);
    Kx::Guid sid;
    ASSERT_EQ(child->GetSid(&sid), Kx::KX_OK);
    EXPECT_EQ(sid, id);

    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(m_engine->Registered(id), nullptr);
    EXPECT_EQ(storage->Store(), nullptr);
}

TEST_F(StorageObjectDb, WithoutChangeLogNoLogFileAndNoAttribute)
{
    const Kx::Guid id = TestId(2, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage = MakeStorage(id);
    storage->SetKeepChangeLog(false);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    EXPECT_TRUE(std::filesystem::exists(File(id, "_res")));
    EXPECT_FALSE(std::filesystem::exists(File(id, "_cl")));
    uint32_t attributes = 0;
    ASSERT_EQ(storage->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(attributes & 0xC0000u, 0x40000u);
}

TEST_F(StorageObjectDb, SecondStorageOfTheSameIdStaysUnattachedAndLeavesTheFirstRegistered)
{
    const Kx::Guid id = TestId(3, 0x5354470000000000ull);
    CKxPtr<TestStorage> first = MakeStorage(id);
    ASSERT_EQ(first->Initialize(), Kx::KX_OK);
    CKxPtr<TestStorage> second = MakeStorage(id);
    EXPECT_EQ(second->Initialize(), Kx::KX_OK);
    EXPECT_FALSE(second->IsRegistered());
    CKxPtr<IKxObjectStorage> attached;
    EXPECT_TRUE(Kx::Failed(
        second->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(attached.ResetForOutput()))));
    CKxPtr<IKxDatabase> db;
    EXPECT_EQ(second->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    ASSERT_EQ(second->Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(m_engine->Registered(id), static_cast<IKxObjectStorage*>(first->Store()));
}

TEST_F(StorageObjectDb, MissingEngineAccessOrDatabaseStillMakesAStorage)
{
    CKxPtr<TestStorage> lone = MakeStorage(TestId(4, 0x5354470000000000ull), false);
    EXPECT_TRUE(Kx::Failed(lone->Initialize()));
    uint32_t cls = 0, attributes = 0;
    ASSERT_EQ(lone->GetClass(&cls), Kx::KX_OK);
    ASSERT_EQ(lone->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(cls, Kx::kClassStorage);
    EXPECT_EQ(attributes & 0x40000u, 0x40000u);
    EXPECT_NE(lone->Store(), nullptr);
    EXPECT_EQ(m_engine->RegisteredCount(), 0u);

    m_engine->SetFailCreate(true);
    CKxPtr<TestStorage> noDb = MakeStorage(TestId(5, 0x5354470000000000ull));
    EXPECT_EQ(noDb->Initialize(), Kx::EKX_NOT_FOUND);
    EXPECT_TRUE(noDb->IsRegistered());
    CKxSearchContext* ctx = nullptr;
    EXPECT_TRUE(Kx::Failed(noDb->SearchObjectsBegin(nullptr, &ctx)));
}

TEST_F(StorageObjectDb, RuleSearchWalksTheHitsAndStartsAgainAfterReset)
{
    const Kx::Guid id = TestId(6, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage = MakeStorage(id);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    AddItems(storage, {{20, u"Blue"}, {21, u"red"}, {22, u"blue"}, {23, u"green"}});

    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    ASSERT_EQ(rules->SetOperator(1), Kx::KX_OK);
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetText(u"blue"), Kx::KX_OK);
    ASSERT_EQ(rules->AddRule(1, Kx::kKeyName, value), Kx::KX_OK); // equal, ASCII case ignored
    CKxSearchContext* ctx = nullptr;
    ASSERT_EQ(storage->SearchObjectsBegin(rules, &ctx), Kx::KX_OK);
    uint32_t count = 0;
    ASSERT_EQ(storage->GetCount(ctx, &count), Kx::KX_OK);
    EXPECT_EQ(count, 2u);
    std::set<Kx::Guid> hits;
    CKxPtr<IKxObject> o;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(storage->SearchObjectsNext(ctx, o.ResetForOutput()), Kx::KX_OK);
        Kx::Guid oid;
        ASSERT_EQ(o->GetOid(&oid), Kx::KX_OK);
        hits.insert(oid);
    }
    EXPECT_EQ(hits, (std::set<Kx::Guid>{TestId(20), TestId(22)}));
    EXPECT_EQ(storage->SearchObjectsNext(ctx, o.ResetForOutput()), Kx::EKX_ALL_LISTED);
    EXPECT_EQ(storage->SearchObjectsNext(ctx, o.ResetForOutput()), Kx::EKX_ALL_LISTED);
    ASSERT_EQ(storage->SearchObjectsReset(ctx), Kx::KX_OK);
    EXPECT_EQ(storage->SearchObjectsNext(ctx, o.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(storage->SearchObjectsEnd(ctx), Kx::KX_OK);

    EXPECT_EQ(storage->GetCount(static_cast<CKxSearchContext*>(nullptr), &count), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(storage->SearchObjectsBegin(nullptr, &ctx), Kx::EKX_INVALID_PARAMETER);
}

TEST_F(StorageObjectDb, ChangeLogAnchorShowsOnlyNewerChanges)
{
    const Kx::Guid id = TestId(7, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage = MakeStorage(id);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    AddItems(storage, {{30, u"a"}, {31, u"b"}, {32, u"c"}});

    CKxChangeLogContext* ctx = nullptr;
    ASSERT_EQ(storage->EnumChangeLogBegin(12345, &ctx, Kx::Guid()), Kx::KX_OK);
    uint64_t anchor = 0;
    ASSERT_EQ(storage->EnumChangeLogEnd(ctx, &anchor), Kx::KX_OK);
    EXPECT_EQ(anchor, 12345u); // nothing read: the anchor given

    // Changes are listed once the second they were written in has ended.
    uint32_t count = 0;
    const auto beginWhenListed = [&](uint64_t from, uint32_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            ASSERT_EQ(storage->EnumChangeLogBegin(from, &ctx, Kx::Guid()), Kx::KX_OK);
            ASSERT_EQ(storage->GetCount(ctx, &count), Kx::KX_OK);
            if (count >= expected || std::chrono::steady_clock::now() > deadline)
                return;
            uint64_t unchanged = 0;
            ASSERT_EQ(storage->EnumChangeLogEnd(ctx, &unchanged), Kx::KX_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    beginWhenListed(0, 3);
    EXPECT_EQ(count, 3u);
    uint32_t kind = 0;
    uint64_t stamp = 0, last = 0;
    CKxPtr<IKxObject> snapshot;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(storage->EnumChangeLogNext(ctx, &kind, &stamp, snapshot.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(kind, Kx::Db::kChangeAdded);
        last = stamp;
    }
    EXPECT_EQ(storage->EnumChangeLogNext(ctx, &kind, &stamp, snapshot.ResetForOutput()), Kx::EKX_ALL_LISTED);
    ASSERT_EQ(storage->EnumChangeLogEnd(ctx, &anchor), Kx::KX_OK);
    EXPECT_EQ(anchor, last);

    AddItems(storage, {{33, u"d"}});
    beginWhenListed(anchor, 1);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(storage->EnumChangeLogNext(ctx, &kind, &stamp, snapshot.ResetForOutput()), Kx::KX_OK);
    Kx::Guid oid;
    ASSERT_EQ(snapshot->GetOid(&oid), Kx::KX_OK);
    EXPECT_EQ(oid, TestId(33));
    ASSERT_EQ(storage->EnumChangeLogEnd(ctx, &anchor), Kx::KX_OK);
}

// A sink that does not answer for IKxObjectNotify.
class DeafSink : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxUnknown> {};

TEST_F(StorageObjectDb, StoreNotificationsAreRelayedToTheStoragesSinks)
{
    const Kx::Guid id = TestId(8, 0x5354470000000000ull);
    CKxPtr<TestStorage> storage = MakeStorage(id);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    CKxPtr<IKxObject> probe = MakeItem(TestId(1), id, nullptr);
    EXPECT_EQ(storage->OnObjectAdded(probe), Kx::EKX_NOT_FOUND);

    CKxPtr<DeafSink> deaf(new DeafSink());
    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    ASSERT_EQ(storage->EnableNotifications(IID_IKxObjectNotify, deaf), Kx::KX_OK);
    ASSERT_EQ(storage->EnableNotifications(IID_IKxObjectNotify, sink), Kx::KX_OK);
    AddItems(storage, {{40, u"x"}, {41, u"y"}});
    EXPECT_EQ(sink->added, (std::vector<Kx::Guid>{TestId(40), TestId(41)}));

    ASSERT_EQ(storage->DisableNotifications(IID_IKxObjectNotify, sink), Kx::KX_OK);
    ASSERT_EQ(storage->DisableNotifications(IID_IKxObjectNotify, deaf), Kx::KX_OK);
    AddItems(storage, {{42, u"z"}});
    EXPECT_EQ(sink->added.size(), 2u);
}

// The engine's real database behind a gate: the storages it opens can be
// held in their Open, or refused there.
class GatedEngineAccess : public RealDatabaseEngineAccess {
public:
    using RealDatabaseEngineAccess::RealDatabaseEngineAccess;
    Kx::Result CreateDatabase(IKxDatabase** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<IKxDatabase> real;
        const Kx::Result made = RealDatabaseEngineAccess::CreateDatabase(real.ResetForOutput());
        if (Kx::Failed(made))
            return made;
        CKxPtr<GatedDatabase> gated(new GatedDatabase(real, holdOpen, openAnswer));
        return gated->QueryInterface(IID_IKxDatabase, reinterpret_cast<void**>(out));
    }

    // Set, the databases made from then on hold their Open there.
    Gate* holdOpen = nullptr;
    Kx::Result openAnswer = Kx::KX_OK;
};

// A storage made again (a phone that came back) is registered before its
// files are open, and clients still ask for the objects of its last visit.
// While the opening runs, a request answers that the storage is not ready,
// never a database error from a connection being opened on another thread;
// once open, the object is served, and a storage whose files cannot be
// opened goes on answering not ready.
TEST_F(StorageObjectDb, ARequestThatMeetsTheStorageWhileItsDatabaseOpensIsToldItIsNotReady)
{
    struct Case {
        const char* name;
        Kx::Result openAnswer;
        Kx::Result initialized;
        Kx::Result servedAfter;
    };
    const Case cases[] = {
        {"the files open", Kx::KX_OK, Kx::KX_OK, Kx::KX_OK},
        {"the files cannot be opened", Kx::EKX_DATABASE_CANTOPEN, Kx::EKX_DATABASE_CANTOPEN,
         Kx::EKX_NOT_INITIALIZED},
    };
    uint64_t n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Kx::Guid id = TestId(++n, 0x5354470000000000ull);
        const Kx::Guid item = TestId(n);
        CKxPtr<GatedEngineAccess> engine(new GatedEngineAccess(m_folder.Path16()));
        auto makeStorage = [&] {
            CKxPtr<TestStorage> storage(new TestStorage());
            EXPECT_EQ(storage->SetOid(id), Kx::KX_OK);
            EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())),
                      Kx::KX_OK);
            return storage;
        };
        {
            // The last visit left one object in the storage's files.
            CKxPtr<TestStorage> last = makeStorage();
            ASSERT_EQ(last->Initialize(), Kx::KX_OK);
            AddItems(last, {{n, u"kept"}});
            ASSERT_EQ(last->Uninitialize(), Kx::KX_OK);
        }
        CKxPtr<IKxObject> found;
        ASSERT_EQ(engine->FindObject(id, item, found.ResetForOutput()), Kx::EKX_NOT_FOUND);

        Gate gate;
        engine->holdOpen = &gate;
        engine->openAnswer = c.openAnswer;
        CKxPtr<TestStorage> again = makeStorage();
        Kx::Result initialized = Kx::EKX_UNKNOWN_ERROR;
        std::thread opening([&] { initialized = again->Initialize(); });
        const ::testing::AssertionResult held = gate.WaitArrived();
        EXPECT_TRUE(held) << "the storage never opened its database";
        Kx::Result meanwhile = Kx::KX_OK;
        if (held) {
            EXPECT_NE(engine->Registered(id), nullptr) << "the storage is served while its files open";
            meanwhile = engine->FindObject(id, item, found.ResetForOutput());
        }
        gate.Open();
        opening.join();
        EXPECT_EQ(meanwhile, Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(initialized, c.initialized);
        EXPECT_EQ(engine->FindObject(id, item, found.ResetForOutput()), c.servedAfter);
        if (Kx::Succeeded(c.servedAfter)) {
            ASSERT_TRUE(found);
            EXPECT_EQ(Kx::OidOf(found.Get()), item);
        }
        found.Release();
        EXPECT_EQ(again->Uninitialize(), Kx::KX_OK);
    }
}

} // namespace
