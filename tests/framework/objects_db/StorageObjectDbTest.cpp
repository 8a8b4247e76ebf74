// The storage object on the engine's real SQLite database: its Initialize
// registers and attaches its store and opens its files; rule search and
// change-log anchors; notifications relayed to its sinks; the one locked
// view of its database that its children and its closing share with the
// store.
#include "DbStoreSupport.h"

#include "KxGatedDatabase.h"
#include "KxHeaderIds.h"
#include "KxLockedDatabase.h"
#include "KxResStream.h"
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
    // The map and the store hold the same locked view of the database.
    auto* shared = dynamic_cast<CKxLockedDatabase*>(db.Get());
    ASSERT_NE(shared, nullptr) << "the children would reach the database past the store's transactions";
    EXPECT_EQ(shared->Inner(), static_cast<IKxDatabase*>(m_engine->LastDatabase()));
    CKxPtr<IKxDatabase> stored;
    ASSERT_EQ(storage->Store()->GetDatabase(stored.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(stored.Get(), db.Get());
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
    // The children's stored values in one query, as the engine database
    // offers them, through the same view.
    CKxPtr<IKxDatabaseChildValues> children;
    ASSERT_EQ(children.QueryFrom(db.Get()), Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariantList> values;
    ASSERT_EQ(children->GetChildValues(id, Kx::kKeyName, ids.ResetForOutput(), values.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(ids && values);
    ASSERT_EQ(ids->GetCount(), 1u);
    EXPECT_EQ(values->GetCount(), 1u);
    Kx::Guid listed;
    ASSERT_EQ(ids->GetAt(0, &listed), Kx::KX_OK);
    EXPECT_EQ(listed, TestId(10));

    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(m_engine->Registered(id), nullptr);
    EXPECT_EQ(storage->Store(), nullptr);
    EXPECT_EQ(children->GetChildValues(id, Kx::kKeyName, ids.ResetForOutput(), values.ResetForOutput()),
              Kx::EKX_NOT_INITIALIZED);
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
        lastGated = gated.Get();
        return gated->QueryInterface(IID_IKxDatabase, reinterpret_cast<void**>(out));
    }

    // Set, the databases made from then on hold their Open there.
    Gate* holdOpen = nullptr;
    Kx::Result openAnswer = Kx::KX_OK;
    // The database made last (held by its storage).
    GatedDatabase* lastGated = nullptr;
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

// A storage whose database the gated engine makes, initialised.
CKxPtr<TestStorage> GatedStorage(GatedEngineAccess* engine, const Kx::Guid& id)
{
    CKxPtr<TestStorage> storage(new TestStorage());
    EXPECT_EQ(storage->SetOid(id), Kx::KX_OK);
    EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine)), Kx::KX_OK);
    EXPECT_EQ(storage->Initialize(), Kx::KX_OK);
    return storage;
}

// The database as a child of the storage reaches it: through the map.
CKxPtr<IKxDatabase> MapDatabase(IKxObject* storage)
{
    CKxPtr<IKxDatabase> db;
    EXPECT_EQ(storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    return db;
}

constexpr Kx::Guid kCopyResource = Kx::Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000001}");

// A phone leaves while a child's call is inside the storage's database (a
// client's session reading a file's copy, say): the storage's Uninitialize,
// on another thread, closes the database only once the call is out, so the
// call runs on an open connection; afterwards every call through the map,
// and every stream handed out before, answers that the storage is not
// initialised instead of reaching the closed connection.
TEST_F(StorageObjectDb, ClosingWaitsForAChildsCallInsideTheDatabaseAndRefusesWhatComesAfter)
{
    struct Case {
        const char* name;
        bool write;
    };
    const Case cases[] = {{"a read", false}, {"a write", true}};
    uint64_t n = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Kx::Guid id = TestId(++n, 0x5354470000000000ull);
        const Kx::Guid item = TestId(n);
        CKxPtr<GatedEngineAccess> engine(new GatedEngineAccess(m_folder.Path16()));
        CKxPtr<TestStorage> storage = GatedStorage(engine, id);
        ASSERT_NE(storage->Store(), nullptr);
        AddItems(storage, {{n, u"kept"}});
        CKxPtr<IKxDatabase> db = MapDatabase(storage);
        ASSERT_TRUE(db);
        // Streams handed out before the storage goes: one written and not
        // yet flushed, one opened for writing and not yet read.
        CKxPtr<IKxResStream> unflushed, unread;
        ASSERT_EQ(db->CreateResource(item, kCopyResource, 0, nullptr, unflushed.ResetForOutput()), Kx::KX_OK);
        uint32_t len = 4;
        ASSERT_EQ(unflushed->Write(&len, "copy"), Kx::KX_OK);
        ASSERT_EQ(db->CreateResource(item, Kx::Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000002}"), 4,
                                     nullptr, nullptr),
                  Kx::KX_OK);
        ASSERT_EQ(db->OpenResourceStream(item, Kx::Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000002}"), 2,
                                         unread.ResetForOutput()),
                  Kx::KX_OK);
        const int records = SqliteCount(File(id), "SELECT count(*) FROM otable");

        Gate gate;
        (c.write ? engine->lastGated->holdWrite : engine->lastGated->holdRead) = &gate;
        Kx::Result called = Kx::EKX_UNKNOWN_ERROR;
        std::thread child([&] {
            if (c.write) {
                called = db->WriteObject(MakeItem(TestId(n + 100), id, u"late"), 0);
            } else {
                CKxPtr<IKxVariant> name;
                called = db->GetProperty(item, Kx::kKeyName, name.ResetForOutput());
            }
        });
        const ::testing::AssertionResult held = gate.WaitArrived();
        EXPECT_TRUE(held) << "the child's call never reached the database";
        CKxPtr<CKxObjectStorageCache> store(storage->Store());
        std::atomic<bool> closed{false};
        Kx::Result uninitialized = Kx::EKX_UNKNOWN_ERROR;
        std::thread leaving([&] {
            uninitialized = storage->Uninitialize();
            closed = true;
        });
        if (held) {
            // The store lets the database go at once and waits for the call
            // outside its own lock: meanwhile it answers as closed instead of
            // holding its callers behind the call.
            EXPECT_TRUE(WaitUntil("the store to let its database go", [&] {
                CKxPtr<IKxDatabase> kept;
                return store->GetDatabase(kept.ResetForOutput()) == Kx::EKX_INVALID_POINTER;
            }));
            CKxPtr<IKxObject> object;
            EXPECT_EQ(store->LoadObject(item, object.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
            // Ample time for a close that does not wait to have ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(closed.load()) << "the database closed under a call inside it";
        }
        gate.Open();
        child.join();
        leaving.join();
        EXPECT_EQ(called, Kx::KX_OK);
        EXPECT_EQ(uninitialized, Kx::KX_OK);
        EXPECT_EQ(SqliteCount(File(id), "SELECT count(*) FROM otable"), records + (c.write ? 1 : 0));

        CKxPtr<IKxVariant> name;
        EXPECT_EQ(db->GetProperty(item, Kx::kKeyName, name.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(db->WriteObject(MakeItem(TestId(n + 200), id, u"later"), 0), Kx::EKX_NOT_INITIALIZED);
        EXPECT_FALSE(db->ObjectExists(item));
        EXPECT_EQ(unflushed->Flush(0), Kx::EKX_NOT_INITIALIZED);
        char bytes[4] = {};
        len = sizeof(bytes);
        EXPECT_EQ(unread->Read(&len, bytes, 0), Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(unflushed->Close(), Kx::KX_OK);
        EXPECT_EQ(unread->Close(), Kx::KX_OK);
    }
}

// A child writes a resource (a phone file's local copy) while a session's
// commit on another thread has its transaction open, and that commit is
// then vetoed and rolled back. The child's write waits for the commit to
// end and lands in a transaction of its own: answered as done, it is in the
// file, never lost with the other thread's rollback. The write is made
// during the commit, or flushed then through a stream handed out before.
TEST_F(StorageObjectDb, AChildsWriteDuringAnotherThreadsCommitIsKeptWhenThatCommitIsRolledBack)
{
    struct Case {
        const char* name;
        bool streamBefore;
    };
    const Case cases[] = {{"created during the commit", false}, {"a stream from before flushed during it", true}};
    uint64_t n = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Kx::Guid id = TestId(++n, 0x5354470000000000ull);
        const Kx::Guid added = TestId(n);
        const Kx::Guid child = TestId(n + 100);
        CKxPtr<GatedEngineAccess> engine(new GatedEngineAccess(m_folder.Path16()));
        CKxPtr<TestStorage> storage = GatedStorage(engine, id);
        ASSERT_NE(storage->Store(), nullptr);
        CKxPtr<IKxDatabase> db = MapDatabase(storage);
        ASSERT_TRUE(db);
        sqlite3* connection = engine->LastDatabase()->MainConnection();
        ASSERT_NE(connection, nullptr);
        CKxPtr<IKxResStream> early;
        if (c.streamBefore) {
            ASSERT_EQ(db->CreateResource(child, kCopyResource, 0, nullptr, early.ResetForOutput()), Kx::KX_OK);
            uint32_t len = 4;
            ASSERT_EQ(early->Write(&len, "copy"), Kx::KX_OK);
        }
        // Only the next commit of the connection is vetoed; SQLite rolls it
        // back.
        std::atomic<bool> vetoNext{false};
        sqlite3_commit_hook(
            connection, +[](void* veto) { return static_cast<std::atomic<bool>*>(veto)->exchange(false) ? 1 : 0; },
            &vetoNext);

        CKxPtr<IKxStorageSession> session;
        ASSERT_EQ(storage->Store()->OpenManageSession(Kx::Guid(), session.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(session->AddObject(MakeItem(added, id, u"session"), 0), Kx::KX_OK);
        Gate gate;
        engine->lastGated->holdWrite = &gate;
        Kx::Result committed = Kx::KX_OK;
        std::thread commit([&] { committed = storage->Store()->CommitSession(session, true); });
        const ::testing::AssertionResult held = gate.WaitArrived();
        EXPECT_TRUE(held) << "the commit never wrote its object";

        Kx::Result created = Kx::KX_OK, wrote = Kx::KX_OK, flushed = Kx::EKX_UNKNOWN_ERROR,
                   closed = Kx::EKX_UNKNOWN_ERROR;
        std::atomic<bool> done{false};
        std::thread writer([&] {
            CKxPtr<IKxResStream> stream = early;
            if (!stream) {
                created = db->CreateResource(child, kCopyResource, 0, nullptr, stream.ResetForOutput());
                uint32_t len = 4;
                if (Kx::Succeeded(created))
                    wrote = stream->Write(&len, "copy");
            }
            if (Kx::Succeeded(created) && Kx::Succeeded(wrote)) {
                flushed = stream->Flush(0);
                closed = stream->Close();
            }
            done = true;
        });
        if (held) {
            // Ample time for a write that does not wait to land inside the
            // open transaction.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!done.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        vetoNext = true;
        gate.Open();
        commit.join();
        writer.join();
        sqlite3_commit_hook(connection, nullptr, nullptr);
        early.Release();

        EXPECT_TRUE(Kx::Failed(committed)) << std::hex << committed;
        const bool answeredDone =
            Kx::Succeeded(created) && Kx::Succeeded(wrote) && Kx::Succeeded(flushed) && Kx::Succeeded(closed);
        EXPECT_TRUE(answeredDone) << std::hex << created << " " << wrote << " " << flushed << " " << closed;
        EXPECT_EQ(SqliteCount(File(id, "_res"), "SELECT count(*) FROM rtable"), answeredDone ? 1 : 0)
            << "the write's answer and the file disagree";
        CKxPtr<IKxResStream> back;
        ASSERT_EQ(db->OpenResourceStream(child, kCopyResource, 1, back.ResetForOutput()), Kx::KX_OK);
        char bytes[8] = {};
        uint32_t len = sizeof(bytes);
        ASSERT_EQ(back->Read(&len, bytes, 0), Kx::KX_OK);
        EXPECT_EQ(std::string(bytes, len), "copy");
        EXPECT_EQ(back->Close(), Kx::KX_OK);
        // The session's own write was kept for another try, and it lands now.
        EXPECT_EQ(storage->Store()->CommitSession(session, true), Kx::KX_OK);
        EXPECT_TRUE(db->ObjectExists(added));
        EXPECT_EQ(storage->Store()->CloseSession(session), Kx::KX_OK);
        EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
    }
}

} // namespace
