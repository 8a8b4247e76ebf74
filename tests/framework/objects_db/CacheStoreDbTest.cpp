// The caching store on the engine's real SQLite database: sessions written
// in one transaction, a failed transaction that loses nothing, operations
// whose write fails, allocators, self-caching objects and notifications.
#include "DbStoreSupport.h"

#include "KxGuidList.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxTestGate.h"
#include "KxTestHeldLock.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace KxTest;

namespace {

class CacheStoreDb : public ::testing::Test {
protected:
    void Open(uint32_t flags)
    {
        m_db.Assign(new CKxDatabase());
        m_db->SetFolder(m_folder.Path16());
        ASSERT_EQ(m_db->Open(m_sid, nullptr, flags, nullptr), Kx::KX_OK);
        m_store.Assign(new CKxObjectStorageCache());
        CKxPtr<IKxObject> owner = MakeItem(m_sid, Kx::Guid(), u"storage");
        ASSERT_EQ(m_store->Initialize(owner, m_sid, false, false, false), Kx::KX_OK);
        ASSERT_EQ(m_store->SetDatabase(m_db), Kx::KX_OK);
        m_allocator.Assign(new CountingAllocator());
        m_allocator->store = m_store;
        ASSERT_EQ(m_store->SetAllocator(m_allocator), Kx::KX_OK);
    }
    void SetUp() override { Open(Kx::Db::kOpenResources | Kx::Db::kOpenChangeLog); }
    void TearDown() override
    {
        if (m_store) {
            EXPECT_EQ(m_store->Close(), Kx::KX_OK);
        }
    }
    std::string MainFile() const { return m_folder.Path() + Kx::FormatObjectIdUtf8(m_sid); }
    int StoredObjects() { return SqliteCount(MainFile(), "SELECT count(*) FROM otable"); }

    CKxPtr<IKxStorageSession> ManageSession()
    {
        CKxPtr<IKxStorageSession> s;
        EXPECT_EQ(m_store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
        return s;
    }
    CKxPtr<RecordingNotify> Listen()
    {
        CKxPtr<RecordingNotify> sink(new RecordingNotify());
        EXPECT_EQ(m_store->AddNotify(Kx::Guid(), sink), Kx::KX_OK);
        return sink;
    }
    void AddStored(const Kx::Guid& id, const Kx::Guid& type = kItemType)
    {
        CKxPtr<IKxStorageSession> s = ManageSession();
        ASSERT_EQ(s->AddObject(MakeItem(id, m_sid, u"stored", type), 0), Kx::KX_OK);
        ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
        EXPECT_EQ(m_store->CloseSession(s), Kx::KX_OK);
    }

    // The name of child n as the store hands it out: "<none>" when it hands
    // out nothing, "<broken>" when the object has no name or another id.
    std::u16string StoredName(uint64_t n)
    {
        CKxPtr<IKxObject> o;
        if (m_store->GetObject(TestId(n), o.ResetForOutput(), nullptr) != Kx::KX_OK || !o)
            return std::u16string(u"<none>");
        CKxPtr<IKxString> name;
        Kx::Guid id;
        if (o->GetName(name.ResetForOutput()) != Kx::KX_OK || !name || o->GetOid(&id) != Kx::KX_OK || id != TestId(n))
            return std::u16string(u"<broken>");
        return std::u16string(name->GetBuffer(), name->GetLength());
    }

    TempFolder m_folder;
    Kx::Guid m_sid = TestId(1, 0x53544f5245000000ull);
    CKxPtr<CKxDatabase> m_db;
    CKxPtr<CKxObjectStorageCache> m_store;
    CKxPtr<CountingAllocator> m_allocator;
};

TEST_F(CacheStoreDb, ThousandAddsAreOneTransactionWithKeysAndResources)
{
    const int before = StoredObjects();
    ASSERT_GE(before, 0) << SqliteTool(MainFile(), "SELECT count(*) FROM otable");
    CKxPtr<RecordingNotify> sink = Listen();
    CKxPtr<IKxStorageSession> s = ManageSession();
    for (uint64_t i = 0; i < 1000; ++i) {
        const Kx::Guid id = TestId(100 + i);
        ASSERT_EQ(s->AddObject(MakeItem(id, m_sid, u"song"), 0), Kx::KX_OK);
        if (i < 3) {
            ASSERT_EQ(s->AddPathWithId(id, (u"/music/" + std::u16string(1, u'a' + char16_t(i))).c_str()), Kx::KX_OK);
        }
    }
    const uint8_t cover[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(s->AddResource(TestId(100), TestId(9, 9), sizeof cover, cover, Kx::Guid()), Kx::KX_OK);

    CommitCounter counter(m_db->MainConnection());
    ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(StoredObjects() - before, 1000);
    EXPECT_EQ(sink->added.size(), 1000u);
    EXPECT_EQ(s->GetPendingCount(false), 0u);

    Kx::Guid found;
    ASSERT_EQ(m_db->FindObjectByKey(u"/music/b", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(101));
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(m_db->OpenResourceStream(TestId(100), TestId(9, 9), 1, stream.ResetForOutput()), Kx::KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, sizeof cover);
    ASSERT_EQ(stream->Close(), Kx::KX_OK);
    EXPECT_EQ(m_store->GetChildCount(m_sid), 1000u);
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, EmptySessionWritesNoTransaction)
{
    CommitCounter counter(m_db->MainConnection());
    CKxPtr<IKxStorageSession> s = ManageSession();
    EXPECT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(counter.commits, 0);
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

// A failed commit is rolled back and keeps every queue; the next commit of
// the same session writes it all.
TEST(CacheStoreDbRollback, FailedCommitLeavesNothingAndLosesNothing)
{
    TempFolder folder;
    const Kx::Guid sid = TestId(2, 0x53544f5245000000ull);
    CKxPtr<CKxDatabase> db(new CKxDatabase());
    db->SetFolder(folder.Path16());
    // The object file alone: its commit is the database's answer.
    ASSERT_EQ(db->Open(sid, nullptr, 0, nullptr), Kx::KX_OK);
    CKxPtr<CKxObjectStorageCache> store(new CKxObjectStorageCache());
    ASSERT_EQ(store->Initialize(MakeItem(sid, Kx::Guid(), nullptr), sid, false, false, false), Kx::KX_OK);
    ASSERT_EQ(store->SetDatabase(db), Kx::KX_OK);
    CKxPtr<CountingAllocator> allocator(new CountingAllocator());
    allocator->store = store;
    ASSERT_EQ(store->SetAllocator(allocator), Kx::KX_OK);
    const std::string file = folder.Path() + Kx::FormatObjectIdUtf8(sid);

    // A self-cached object, stored, whose delete the session queues.
    const Kx::Guid cachedId = TestId(7);
    {
        CKxPtr<IKxStorageSession> s;
        ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(s->AddObject(MakeItem(cachedId, sid, u"cached", kCachedType), 0), Kx::KX_OK);
        ASSERT_EQ(store->CommitSession(s, true), Kx::KX_OK);
        ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
        CKxPtr<IKxObject> loaded;
        ASSERT_EQ(store->LoadObject(cachedId, loaded.ResetForOutput()), Kx::KX_OK);
        ASSERT_TRUE(store->IsCachedForTest(cachedId));
    }
    const int before = SqliteCount(file, "SELECT count(*) FROM otable");

    CKxPtr<RecordingNotify> sink(new RecordingNotify());
    ASSERT_EQ(store->AddNotify(Kx::Guid(), sink), Kx::KX_OK);
    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
    for (uint64_t i = 0; i < 10; ++i)
        ASSERT_EQ(s->AddObject(MakeItem(TestId(200 + i), sid, u"new"), 0), Kx::KX_OK);
    ASSERT_EQ(s->AddPathWithId(TestId(200), u"/photos/one.jpg"), Kx::KX_OK);
    ASSERT_EQ(s->DeleteObject(cachedId, 0), Kx::KX_OK);
    const uint8_t bytes[] = {9, 8, 7};
    ASSERT_EQ(s->AddResource(TestId(200), TestId(3, 3), sizeof bytes, bytes, Kx::Guid()), Kx::KX_OK);
    const uint32_t pending = s->GetPendingCount(false);

    {
        CommitCounter veto(db->MainConnection());
        veto.veto = true;
        EXPECT_TRUE(Kx::Failed(store->CommitSession(s, true)));
    }
    EXPECT_EQ(SqliteCount(file, "SELECT count(*) FROM otable"), before);
    EXPECT_EQ(s->GetPendingCount(false), pending);
    Kx::Guid byPath;
    EXPECT_EQ(s->FindIdByPath(u"/photos/one.jpg", &byPath), Kx::KX_OK);
    EXPECT_TRUE(store->IsCachedForTest(cachedId));
    EXPECT_TRUE(sink->added.empty());
    EXPECT_TRUE(sink->deleted.empty());

    ASSERT_EQ(store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(SqliteCount(file, "SELECT count(*) FROM otable"), before + 10 - 1);
    Kx::Guid found;
    EXPECT_EQ(db->FindObjectByKey(u"/photos/one.jpg", &found), Kx::KX_OK);
    EXPECT_EQ(found, TestId(200));
    EXPECT_FALSE(store->IsCachedForTest(cachedId));
    // The object file alone cannot keep content: the add that carries some
    // fails and is not reported.
    EXPECT_EQ(sink->added.size(), 9u);
    ASSERT_EQ(sink->deleted.size(), 1u);
    EXPECT_EQ(sink->deleted[0], cachedId);
    ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
    ASSERT_EQ(store->Close(), Kx::KX_OK);
}

// An operation whose database write fails stops there, keeps the failure as
// its result and is not reported; the others of the session are committed.
TEST_F(CacheStoreDb, FailedOperationIsNeitherContinuedNorReported)
{
    AddStored(TestId(10));
    AddStored(TestId(11));
    CKxPtr<RecordingNotify> sink = Listen();
    CKxPtr<IKxStorageSession> s = ManageSession();
    // An update that renames 10 to 11, an id a stored object already has:
    // the rename is refused, so the record must not be written either.
    CKxPtr<IKxObject> renamed = MakeItem(TestId(11), m_sid, u"renamed");
    ASSERT_EQ(s->UpdateObject(renamed, 0), Kx::KX_OK);
    auto* inner = static_cast<CKxStorageSession*>(nullptr);
    ASSERT_EQ(s->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner)), Kx::KX_OK);
    inner->Operations().back()->SetObjectId(TestId(10));
    // A copy of a source that is not stored, with a replacement object.
    CKxPtr<IKxObject> container = MakeItem(m_sid, Kx::Guid(), nullptr);
    ASSERT_EQ(s->CopyObject(TestId(99), container, 0, TestId(12)), Kx::KX_OK);
    ASSERT_EQ(inner->Operations().back()->HoldReplacement(MakeItem(TestId(12), m_sid, u"copy")), Kx::KX_OK);
    ASSERT_EQ(s->AddObject(MakeItem(TestId(13), m_sid, u"fine"), 0), Kx::KX_OK);

    ASSERT_EQ(m_store->CommitSession(s, false), Kx::KX_OK);
    ASSERT_EQ(inner->Operations().size(), 3u);
    EXPECT_LT(inner->Operations()[0]->Result(), 0);
    EXPECT_LT(inner->Operations()[1]->Result(), 0);
    EXPECT_EQ(inner->Operations()[2]->Result(), 0);
    EXPECT_TRUE(sink->updated.empty());
    EXPECT_EQ(sink->added, std::vector<Kx::Guid>{TestId(13)});

    CKxPtr<IKxObject> eleven;
    ASSERT_EQ(m_store->GetObject(TestId(11), eleven.ResetForOutput(), nullptr), Kx::KX_OK);
    CKxPtr<IKxString> name;
    ASSERT_EQ(eleven->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"stored");
    CKxPtr<IKxObject> copy;
    EXPECT_TRUE(Kx::Failed(m_store->LoadObject(TestId(12), copy.ResetForOutput())));
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, UpdateOfRekeyedObjectRenamesTheRecordAndDeletedIdsWriteNothing)
{
    AddStored(TestId(20));
    AddStored(TestId(21));
    CKxPtr<IKxStorageSession> s = ManageSession();
    CKxPtr<IKxObject> moved = MakeItem(TestId(20), m_sid, u"moved");
    ASSERT_EQ(s->UpdateObject(moved, 0), Kx::KX_OK);
    ASSERT_EQ(moved->SetOid(TestId(22)), Kx::KX_OK); // re-keyed after it was queued
    ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    CKxPtr<IKxObject> o;
    EXPECT_TRUE(Kx::Failed(m_store->LoadObject(TestId(20), o.ResetForOutput())));
    ASSERT_EQ(m_store->GetObject(TestId(22), o.ResetForOutput(), nullptr), Kx::KX_OK);
    CKxPtr<IKxString> name;
    ASSERT_EQ(o->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"moved");
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);

    // Soft-deleted 21 is among a new session's deleted ids: its update is skipped.
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, TestId(21)), Kx::KX_OK);
    s = ManageSession();
    ASSERT_TRUE(s->IsDeletedObject(TestId(21)));
    ASSERT_EQ(s->UpdateObject(MakeItem(TestId(21), m_sid, u"ghost"), 0), Kx::KX_OK);
    ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(m_db->RecoverObject(TestId(21)), Kx::KX_OK);
    ASSERT_EQ(m_store->GetObject(TestId(21), o.ResetForOutput(), nullptr), Kx::KX_OK);
    ASSERT_EQ(o->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"stored");
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, AllocatorRegistryPicksByClassTypeAndFormat)
{
    AddStored(TestId(30));
    AddStored(TestId(31), kCachedType);

    CKxPtr<CountingAllocator> first(new CountingAllocator());
    CKxPtr<CountingAllocator> second(new CountingAllocator());
    ASSERT_EQ(m_store->RegisterAllocator(Kx::kClassItem, kItemType, kItemFormat, first), Kx::KX_OK);
    ASSERT_EQ(m_store->RegisterAllocator(Kx::kClassItem, kItemType, kItemFormat, second), Kx::KX_OK);
    CKxPtr<IKxObjectAllocator> found;
    ASSERT_EQ(m_store->FindAllocator(Kx::kClassItem, kItemType, kItemFormat, found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(found.Get(), static_cast<IKxObjectAllocator*>(second.Get()));
    EXPECT_EQ(m_store->FindAllocator(Kx::kClassContainer, kItemType, kItemFormat, found.ResetForOutput()),
              Kx::EKX_NOT_FOUND);

    CKxPtr<IKxObject> o;
    ASSERT_EQ(m_store->LoadObject(TestId(30), o.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(second->allocated, 1);
    EXPECT_EQ(second->initialized, 1);
    EXPECT_EQ(first->allocated, 0);
    Kx::Guid sid, pid;
    ASSERT_EQ(o->GetSid(&sid), Kx::KX_OK);
    ASSERT_EQ(o->GetPid(&pid), Kx::KX_OK);
    EXPECT_EQ(sid, m_sid);
    EXPECT_EQ(pid, m_sid);
    const int defaultBefore = m_allocator->allocated;
    ASSERT_EQ(m_store->LoadObject(TestId(31), o.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(m_allocator->allocated, defaultBefore + 1);
}

// A batch's records serve its objects in any order: an id asked for twice
// in the batch, an id with no record, a batch inside the body and a write
// inside the body each leave every object handed out whole, by its id.
TEST_F(CacheStoreDb, BatchRecordsServeEachIdWholeInAnyOrder)
{
    {
        CKxPtr<IKxStorageSession> s = ManageSession();
        for (uint64_t n = 60; n < 64; ++n) {
            const std::u16string name = u"child " + std::u16string(1, char16_t(u'0' + n - 60));
            ASSERT_EQ(s->AddObject(MakeItem(TestId(n), m_sid, name.c_str()), 0), Kx::KX_OK);
        }
        ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
        ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
    }
    const auto expected = [](uint64_t n) {
        return n >= 60 && n < 64 ? u"child " + std::u16string(1, char16_t(u'0' + n - 60)) : std::u16string(u"<none>");
    };
    const auto batch = [&](std::vector<uint64_t> ids, const std::function<void()>& body) {
        std::vector<Kx::Guid> guids;
        for (uint64_t n : ids)
            guids.push_back(TestId(n));
        return m_store->WithRecords(static_cast<uint32_t>(guids.size()), guids.data(), [&] {
            body();
            return Kx::KX_OK;
        });
    };
    const struct {
        const char* what;
        std::vector<uint64_t> batched;
        std::vector<uint64_t> asked;
        std::vector<uint64_t> inner; // a batch run inside the body first, and asked in order
        bool write = false;          // a session written inside the body first
    } cases[] = {
        {"in order", {60, 61, 62, 63}, {60, 61, 62, 63}, {}},
        {"reversed", {60, 61, 62, 63}, {63, 62, 61, 60}, {}},
        {"an id twice", {61, 60, 61, 61}, {61, 61, 60, 61, 61}, {}},
        {"no record", {60, 99, 61}, {99, 61, 60, 99}, {}},
        {"asked beyond the batch", {60}, {62, 60, 60}, {}},
        {"a batch inside", {60, 61, 62}, {62, 61, 60}, {61, 63, 61}},
        {"a write inside", {60, 61, 62, 63}, {63, 60}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(batch(c.batched,
                        [&] {
                            if (!c.inner.empty()) {
                                EXPECT_EQ(batch(c.inner,
                                                [&] {
                                                    for (uint64_t n : c.inner)
                                                        EXPECT_EQ(StoredName(n), expected(n)) << n;
                                                }),
                                          Kx::KX_OK);
                            }
                            if (c.write)
                                AddStored(TestId(70));
                            for (uint64_t n : c.asked)
                                EXPECT_EQ(StoredName(n), expected(n)) << n;
                        }),
                  Kx::KX_OK);
    }
}

// Records read ahead of the batch that asks for them serve it only while
// nothing they could have come from has changed: not the file (a commit of
// this store, a write by another connection) and not the store's own state
// (its database slot, given a database of the same ids and the same history,
// whose own stamp alone cannot tell it from the first). Each case begins
// with the first database in the slot.
TEST_F(CacheStoreDb, RecordsReadAheadServeOnlyWhileNothingTheyComeFromChanged)
{
    const std::vector<uint64_t> ids{60, 61, 62, 63};
    const auto fill = [&](const char16_t* prefix) {
        CKxPtr<IKxStorageSession> s = ManageSession();
        for (uint64_t n : ids) {
            const std::u16string name = prefix + std::u16string(1, char16_t(u'0' + n - 60));
            ASSERT_EQ(s->AddObject(MakeItem(TestId(n), m_sid, name.c_str()), 0), Kx::KX_OK);
        }
        ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
        ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
    };
    // A second database made as the first is: the same opens and commits.
    TempFolder otherFolder;
    CKxPtr<CKxDatabase> other(new CKxDatabase());
    other->SetFolder(otherFolder.Path16());
    ASSERT_EQ(other->Open(m_sid, nullptr, Kx::Db::kOpenResources | Kx::Db::kOpenChangeLog, nullptr), Kx::KX_OK);
    ASSERT_EQ(m_store->SetDatabase(other), Kx::KX_OK);
    fill(u"other ");
    ASSERT_EQ(m_store->SetDatabase(m_db), Kx::KX_OK);
    fill(u"child ");

    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"nothing", [] {}, {u"child 0", u"child 1", u"child 2", u"child 3"}},
        {"another database in the store's slot", [&] { ASSERT_EQ(m_store->SetDatabase(other), Kx::KX_OK); },
         {u"other 0", u"other 1", u"other 2", u"other 3"}},
        {"a delete committed by a session",
         [&] {
             CKxPtr<IKxStorageSession> s = ManageSession();
             ASSERT_EQ(s->DeleteObject(TestId(61), 0), Kx::KX_OK);
             ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
             ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
         },
         {u"child 0", u"<none>", u"child 2", u"child 3"}},
        {"a rename by another connection",
         [&] {
             EXPECT_EQ(SqliteWrite(MainFile(), "UPDATE ptable SET string='direct' WHERE string='child 2'"), "");
         },
         {u"child 0", u"<none>", u"direct", u"child 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Kx::Guid> guids;
        for (uint64_t n : ids)
            guids.push_back(TestId(n));
        std::unique_ptr<IKxStorageRecords::RecordsAhead> ahead;
        ASSERT_EQ(m_store->ReadRecordsAhead(static_cast<uint32_t>(guids.size()), guids.data(), &ahead), Kx::KX_OK);
        ASSERT_TRUE(ahead);
        c.change();
        std::vector<std::u16string> read;
        ASSERT_EQ(m_store->WithRecordsAhead(ahead.get(), [&] {
            for (uint64_t n : ids)
                read.push_back(StoredName(n));
            return Kx::KX_OK;
        }),
                  Kx::KX_OK);
        EXPECT_EQ(read, c.expected);
        ASSERT_EQ(m_store->SetDatabase(m_db), Kx::KX_OK);
    }
    // The store closes the database in its slot; the first is closed here.
    EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
}

TEST_F(CacheStoreDb, SelfCachedObjectsAreMadeOnceOthersOnEveryLoad)
{
    AddStored(TestId(40));
    AddStored(TestId(41), kCachedType);
    CKxPtr<IKxObject> a, b;
    ASSERT_EQ(m_store->LoadObject(TestId(40), a.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(m_store->LoadObject(TestId(40), b.ResetForOutput()), Kx::KX_OK);
    EXPECT_NE(a.Get(), b.Get());
    ASSERT_EQ(m_store->LoadObject(TestId(41), a.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(m_store->GetObject(TestId(41), b.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(m_store->CacheSizeForTest(), 1u);

    // Deleted through a session: out of the cache, reported as it was loaded.
    CKxPtr<RecordingNotify> sink = Listen();
    CKxPtr<IKxStorageSession> s = ManageSession();
    ASSERT_EQ(s->DeleteObject(TestId(41), 0), Kx::KX_OK);
    ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(m_store->CacheSizeForTest(), 0u);
    EXPECT_EQ(sink->deleted, std::vector<Kx::Guid>{TestId(41)});
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, OpenSessionListsDeletedObjectsUntilTheReceiverCancels)
{
    for (uint64_t i = 0; i < 3; ++i) {
        AddStored(TestId(50 + i));
        ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, TestId(50 + i)), Kx::KX_OK);
    }
    AddStored(TestId(60));
    CKxPtr<RecordingReceiver> receiver(new RecordingReceiver());
    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(m_store->OpenSession(Kx::kOpenSessionDeleted | Kx::kOpenSessionReportDeleted, TestId(777), receiver,
                                   nullptr, s.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(s->GetKnownCount(), 3u); // every deleted object, whatever its parent
    EXPECT_EQ(receiver->results, 3);
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);

    class CancellingReceiver : public RecordingReceiver {
    public:
        Kx::Result OnEnumResult(IKxObject* o) override
        {
            const Kx::Result r = RecordingReceiver::OnEnumResult(o);
            return Kx::Failed(r) ? r : Kx::EKX_CANCELLED;
        }
    };
    CKxPtr<CancellingReceiver> cancelling(new CancellingReceiver());
    ASSERT_EQ(m_store->OpenSession(Kx::kOpenSessionDeleted | Kx::kOpenSessionReportDeleted, Kx::Guid(), cancelling,
                                   nullptr, s.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(cancelling->results, 1);
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);

    // A plain session of the parent lists its live child and knows the deleted ones.
    ASSERT_EQ(m_store->OpenSession(0, m_sid, nullptr, nullptr, s.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(s->GetKnownCount(), 1u);
    EXPECT_TRUE(s->IsDeletedObject(TestId(51)));
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

// The sinks are called after the store lock is let go: a sink that waits
// for another thread's store call does not hold it up for the lock's 30 s.
TEST_F(CacheStoreDb, SinksAreCalledWithoutTheStoreLock)
{
    class WaitingSink : public RecordingNotify {
    public:
        explicit WaitingSink(CKxObjectStorageCache* store) : m_store(store) {}
        Kx::Result OnObjectAdded(IKxObject* o) override
        {
            auto other = std::async(std::launch::async, [this] { return m_store->GetChildCount(Kx::Guid()); });
            answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            other.wait();
            return RecordingNotify::OnObjectAdded(o);
        }
        bool answered = false;

    private:
        CKxObjectStorageCache* m_store;
    };
    CKxPtr<WaitingSink> sink(new WaitingSink(m_store));
    ASSERT_EQ(m_store->AddNotify(Kx::Guid(), sink), Kx::KX_OK);
    AddStored(TestId(70));
    EXPECT_TRUE(sink->answered);
}

// Holds every transaction commit of a connection at a gate; one the test
// never lets through is rolled back.
class HeldCommits {
public:
    explicit HeldCommits(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &HeldCommits::Hook, this); }
    ~HeldCommits() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    HeldCommits(const HeldCommits&) = delete;
    HeldCommits& operator=(const HeldCommits&) = delete;
    Gate gate;

private:
    static int Hook(void* self) { return static_cast<HeldCommits*>(self)->gate.Pass() ? 0 : 1; }
    sqlite3* m_db;
};

// A commit that cannot have the notifier's lock in time still reports its
// add, update and delete: whether anyone listens is asked again, with a wait
// of its own, when the reports go out.
TEST_F(CacheStoreDb, ACommitWhoseNotifierWaitRunsOutStillReports)
{
    AddStored(TestId(80));
    AddStored(TestId(81));
    CKxPtr<RecordingNotify> sink = Listen();
    CKxPtr<IKxStorageSession> s = ManageSession();
    ASSERT_EQ(s->AddObject(MakeItem(TestId(82), m_sid, u"added"), 0), Kx::KX_OK);
    ASSERT_EQ(s->UpdateObject(MakeItem(TestId(80), m_sid, u"updated"), 0), Kx::KX_OK);
    ASSERT_EQ(s->DeleteObject(TestId(81), 0), Kx::KX_OK);

    CKxWaitObjectWin& notifierLock = m_store->NotifierForTest().LockForTest();
    ASSERT_EQ(notifierLock.Lock(0), Kx::KX_OK);
    HeldCommits held(m_db->MainConnection());
    std::atomic<Kx::Result> committed{Kx::EKX_FAILED};
    std::thread commit([&] { committed.store(m_store->CommitSession(s, true)); });
    // The transaction commits after the commit has asked the notifier, so
    // its wait for the lock the test holds has run out by then.
    EXPECT_TRUE(held.gate.WaitArrived());
    EXPECT_EQ(notifierLock.Unlock(), Kx::KX_OK);
    held.gate.Open();
    commit.join();

    EXPECT_EQ(committed.load(), Kx::KX_OK);
    EXPECT_EQ(sink->added, std::vector<Kx::Guid>{TestId(82)});
    EXPECT_EQ(sink->updated, std::vector<Kx::Guid>{TestId(80)});
    EXPECT_EQ(sink->deleted, std::vector<Kx::Guid>{TestId(81)});
    ASSERT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, RegistryAndCacheTakeConcurrentUse)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (uint64_t i = 0; i < 200; ++i) {
                CKxPtr<CountingAllocator> a(new CountingAllocator());
                ASSERT_EQ(m_store->RegisterAllocator(static_cast<uint32_t>(i % 7), TestId(i % 5), kItemFormat, a),
                          Kx::KX_OK);
                CKxPtr<IKxObjectAllocator> found;
                ASSERT_EQ(m_store->FindAllocator(static_cast<uint32_t>(i % 7), TestId(i % 5), kItemFormat,
                                                 found.ResetForOutput()),
                          Kx::KX_OK);
                const Kx::Guid id = TestId(1000 * static_cast<uint64_t>(t) + i);
                ASSERT_EQ(m_store->AddObject(MakeItem(id, m_sid, nullptr)), Kx::KX_OK);
                ASSERT_EQ(m_store->SetAllocator(a), Kx::KX_OK);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(m_store->CacheSizeForTest(), 800u);
}

// A session close that cannot have the register's lock in time answers busy
// and leaves the session as it was: what it queued is still there for a
// commit, and a later close goes through.
TEST_F(CacheStoreDb, ASessionCloseThatCannotHaveTheRegisterAnswersBusyAndKeepsTheSession)
{
    const int before = StoredObjects();
    CKxPtr<IKxStorageSession> s = ManageSession();
    ASSERT_EQ(s->AddObject(MakeItem(TestId(81), m_sid, u"queued"), 0), Kx::KX_OK);
    {
        HeldLock held(m_store->SessionLockForTest(), Kx::kSessionLockTimeoutMs);
        EXPECT_EQ(m_store->CloseSession(s), Kx::EKX_BUSY);
    }
    ASSERT_EQ(m_store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(StoredObjects() - before, 1) << "the busy close emptied the session";
    EXPECT_EQ(m_store->CloseSession(s), Kx::KX_OK);
}

TEST_F(CacheStoreDb, ClosedStoreAnswersAsClosed)
{
    AddStored(TestId(80));
    CKxPtr<IKxStorageSession> s = ManageSession();
    ASSERT_EQ(m_store->Close(), Kx::KX_OK);
    CKxPtr<IKxObject> o;
    EXPECT_EQ(m_store->LoadObject(TestId(80), o.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
    CKxPtr<IKxGuidList> ids;
    EXPECT_EQ(m_store->GetChildIds(m_sid, ids.ResetForOutput(), nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_store->CommitSession(s, true), Kx::EKX_CANCELLED);
    EXPECT_EQ(m_store->CommitResources(s, true), Kx::EKX_CANCELLED);
    EXPECT_EQ(m_store->SetAllocator(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(m_store->CloseSession(nullptr), Kx::EKX_INVALID_PARAMETER);
}

} // namespace
