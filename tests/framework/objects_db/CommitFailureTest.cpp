// Failures of the store under a commit, on the engine's real SQLite
// database: a transaction the commit hook vetoes, a resource row the
// database refuses, content above the database's resource limit. Each is
// answered as the failure it is and keeps what was not written for another
// try; the commits that retry it write each item once, also when cancelled or
// run from two threads at once.
#include "DbStoreSupport.h"

#include "../objects/TestContainers.h"
#include "KxEnumeration.h"
#include "KxLockedDatabase.h"
#include "KxParamList.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace KxTest;

namespace {

class CommitFailureDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engine.Assign(new RealDatabaseEngineAccess(m_folder.Path16()));
        m_storage.Assign(new CommitStorage());
        ASSERT_EQ(m_storage->SetOid(m_sid), Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.Get())), Kx::KX_OK);
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
    }
    void TearDown() override { EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK); }
    std::string File(const char* suffix = "") const { return m_folder.Path() + Kx::FormatObjectIdUtf8(m_sid) + suffix; }
    // The sqlite3 tool's count of object records: a second opinion that no
    // cache of ours can colour.
    int Records() { return SqliteCount(File(), "SELECT count(*) FROM otable"); }
    int Stored(uint64_t n)
    {
        CKxPtr<IKxObject> object;
        return Kx::Succeeded(m_storage->Store()->LoadObject(TestId(n), object.ResetForOutput())) ? 1 : 0;
    }
    sqlite3* Main() { return m_engine->LastDatabase()->MainConnection(); }
    // Queues adds of `count` new items from TestId(first) on.
    void Queue(CKxManageContext* ctx, uint64_t first, uint64_t count)
    {
        for (uint64_t n = first; n < first + count; ++n)
            ASSERT_EQ(m_storage->AddObject(ctx, MakeItem(TestId(n), Kx::Guid(), u"new"), 0), Kx::KX_OK);
    }
    // The result of the last report the sink had for `id`.
    static int32_t LastResult(const RecordingSink& sink, const Kx::Guid& id)
    {
        int32_t last = 1;
        for (const SinkEvent& e : sink.Results())
            if (e.a == id)
                last = e.result;
        return last;
    }

    TempFolder m_folder;
    const Kx::Guid m_sid = TestId(1, 0x434f4d4d49540000ull);
    CKxPtr<RealDatabaseEngineAccess> m_engine;
    CKxPtr<CommitStorage> m_storage;
};

TEST_F(CommitFailureDb, VetoedStoreWriteFailsTheCommitAndTheNextCommitWritesTheBatch)
{
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred results" : "immediate results");
        m_storage->applied = 0;
        m_storage->DeferResults = deferred;
        const uint64_t first = deferred ? 20 : 10;
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        for (uint64_t n = first; n < first + 3; ++n)
            ASSERT_EQ(m_storage->AddObject(ctx, MakeItem(TestId(n), Kx::Guid(), u"new"), 0), Kx::KX_OK);

        CKxPtr<RecordingSink> sink(new RecordingSink());
        const int before = Records();
        ASSERT_GE(before, 0);
        {
            CommitCounter veto(Main());
            veto.veto = true;
            const Kx::Result r = m_storage->CommitChanges(ctx, sink);
            EXPECT_TRUE(Kx::Failed(r)) << std::hex << r;
        }
        EXPECT_EQ(m_storage->applied, 3);
        EXPECT_EQ(Records(), before);
        for (uint64_t n = first; n < first + 3; ++n)
            EXPECT_LT(LastResult(*sink, TestId(n)), 0) << n;
        const std::vector<uint32_t> progress = sink->Progress();
        EXPECT_TRUE(std::find(progress.begin(), progress.end(), 100u) == progress.end());

        // The same context commits again: the items are written, not run again.
        sink.Assign(new RecordingSink());
        ASSERT_EQ(m_storage->CommitChanges(ctx, sink), Kx::KX_OK);
        EXPECT_EQ(m_storage->applied, 3);
        EXPECT_EQ(Records(), before + 3);
        for (uint64_t n = first; n < first + 3; ++n) {
            EXPECT_EQ(Stored(n), 1) << n;
            EXPECT_EQ(LastResult(*sink, TestId(n)), 0) << n;
        }
        ASSERT_FALSE(sink->Progress().empty());
        EXPECT_EQ(sink->Progress().back(), 100u);
        ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
    }
}

// The commits of an enumeration's refresh: the session's and each batch's.
TEST_F(CommitFailureDb, VetoedRefreshFailsTheEnumerationAndTheNextOneLoadsAgain)
{
    struct Case {
        const char* name;
        uint32_t batch;
    } cases[] = {{"one session", 0}, {"batches of two", 2}};
    uint64_t next = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The children of the earlier case stay: only the new ones are written.
        for (uint64_t n = next; n < next + 4; ++n)
            m_storage->children.push_back(n);
        CKxPtr<CKxParamList> params;
        if (c.batch) {
            params.Assign(new CKxParamList());
            CKxPtr<CKxVariant> size(new CKxVariant());
            ASSERT_EQ(size->SetUInt32(c.batch), Kx::KX_OK);
            ASSERT_EQ(params->SetParam(Kx::kEnumParamBatchSize, size), Kx::KX_OK);
        }
        CKxEnumContext* ctx = nullptr;
        const int before = Records();
        ASSERT_GE(before, 0);
        {
            CommitCounter veto(Main());
            veto.veto = true;
            const Kx::Result r = m_storage->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, params, &ctx);
            EXPECT_TRUE(Kx::Failed(r)) << std::hex << r;
        }
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(Records(), before);

        ASSERT_EQ(m_storage->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, params, &ctx), Kx::KX_OK);
        ASSERT_EQ(m_storage->EnumObjectsEnd(ctx), Kx::KX_OK);
        EXPECT_EQ(Records(), before + 4);
        for (uint64_t n : m_storage->children)
            EXPECT_EQ(Stored(n), 1) << n;
        next += 10;
    }
}

// The first enumeration of an empty store loads its children once; when its
// write fails, the next enumeration loads again instead of serving nothing.
TEST_F(CommitFailureDb, AFirstPassThatCouldNotBeWrittenIsTriedAgain)
{
    m_storage->children = {200, 201};
    CKxEnumContext* ctx = nullptr;
    {
        CommitCounter veto(Main());
        veto.veto = true;
        EXPECT_TRUE(Kx::Failed(m_storage->EnumObjectsBegin(0, nullptr, nullptr, &ctx)));
    }
    ASSERT_EQ(m_storage->EnumObjectsBegin(0, nullptr, nullptr, &ctx), Kx::KX_OK);
    uint32_t count = 0;
    ASSERT_EQ(m_storage->GetCount(ctx, &count), Kx::KX_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(m_storage->EnumObjectsEnd(ctx), Kx::KX_OK);
}

// A commit the database vetoes, through the store's session commit and its
// resource commit: the failure is answered, nothing is written and the
// queues stay, and the transaction's hold on the storage's shared database
// ends with it, so that another thread's write goes through at once, where
// it waited out the lock and failed for as long as the connection lived.
// The commit made again writes what stayed queued.
TEST_F(CommitFailureDb, AVetoedCommitAnswersItsFailureAndLetsTheOtherThreadsIntoTheDatabase)
{
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(m_storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    auto* shared = dynamic_cast<CKxLockedDatabase*>(db.Get());
    ASSERT_NE(shared, nullptr);
    // A lock the commit kept fails the test in moments, not the storage's 30 s.
    shared->SetWaitForTest(200);
    CKxObjectStorageCache* store = m_storage->Store();
    const auto resources = [&] { return SqliteCount(File("_res"), "SELECT count(*) FROM rtable"); };
    const struct {
        const char* name;
        bool resourcesOnly;
    } cases[] = {{"the session's commit", false}, {"the resources' commit", true}};
    uint64_t n = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commit = [&](IKxStorageSession* session) {
            return c.resourcesOnly ? store->CommitResources(session, true) : store->CommitSession(session, true);
        };
        CKxPtr<IKxStorageSession> s;
        ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
        const Kx::Guid id = TestId(++n);
        ASSERT_EQ(s->AddObject(MakeItem(id, m_sid, u"with content"), 0), Kx::KX_OK);
        if (c.resourcesOnly) {
            ASSERT_EQ(store->CommitSession(s, true), Kx::KX_OK); // the object first, its content later
        }
        const uint8_t bytes[] = {1, 2, 3};
        ASSERT_EQ(s->AddResource(id, TestId(9, 9), sizeof bytes, bytes, Kx::Guid()), Kx::KX_OK);
        const int records = Records(), stored = resources();
        {
            CommitCounter veto(Main());
            veto.veto = true;
            const Kx::Result r = commit(s);
            EXPECT_TRUE(Kx::Failed(r)) << std::hex << r;
        }
        EXPECT_EQ(Records(), records);
        EXPECT_EQ(resources(), stored);
        EXPECT_EQ(s->GetPendingCount(true), 1u);

        Kx::Result other = Kx::EKX_UNKNOWN_ERROR;
        std::thread writer([&] { other = db->WriteObject(MakeItem(TestId(++n), m_sid, u"other thread"), 0); });
        writer.join();
        EXPECT_EQ(other, Kx::KX_OK) << "the vetoed commit kept the database's lock: " << std::hex << other;

        EXPECT_EQ(commit(s), Kx::KX_OK);
        EXPECT_EQ(s->GetPendingCount(true), 0u);
        EXPECT_EQ(resources(), stored + 1);
        ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
    }
}

// A resource row the database refuses (a trigger stands in for a full or
// failing disk): the operation of its object fails, the rest of the session
// is written, and the content stays queued until a later write succeeds.
TEST_F(CommitFailureDb, ARefusedResourceFailsItsOperationAndStaysQueued)
{
    sqlite3* tool = nullptr;
    ASSERT_EQ(sqlite3_open(File("_res").c_str(), &tool), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(tool,
                           "CREATE TRIGGER refuse BEFORE INSERT ON rtable BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    CKxObjectStorageCache* store = m_storage->Store();
    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(s->AddObject(MakeItem(TestId(30), m_sid, u"with content"), 0), Kx::KX_OK);
    ASSERT_EQ(s->AddObject(MakeItem(TestId(31), m_sid, u"plain"), 0), Kx::KX_OK);
    const uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_EQ(s->AddResource(TestId(30), TestId(9, 9), sizeof bytes, bytes, Kx::Guid()), Kx::KX_OK);
    CKxStorageSession* inner = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_CKxStorageSession, reinterpret_cast<void**>(&inner)), Kx::KX_OK);

    EXPECT_EQ(store->CommitSession(s, false), Kx::KX_OK);
    ASSERT_EQ(inner->Operations().size(), 2u);
    EXPECT_LT(inner->Operations()[0]->Result(), 0);
    EXPECT_EQ(inner->Operations()[1]->Result(), 0);
    EXPECT_EQ(Stored(31), 1);
    EXPECT_EQ(s->GetPendingCount(true), 1u);

    ASSERT_EQ(sqlite3_exec(tool, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(tool), SQLITE_OK);
    EXPECT_EQ(store->CommitSession(s, true), Kx::KX_OK);
    EXPECT_EQ(s->GetPendingCount(true), 0u);
    EXPECT_EQ(SqliteCount(File("_res"), "SELECT count(*) FROM rtable"), 1);
    ASSERT_EQ(store->CloseSession(s), Kx::KX_OK);
}

// The same through a commit: the add whose content was refused is reported
// failed, and the next commit of the context writes the content it kept.
TEST_F(CommitFailureDb, ContentRefusedInACommitIsWrittenByTheNextCommit)
{
    sqlite3* tool = nullptr;
    ASSERT_EQ(sqlite3_open(File("_res").c_str(), &tool), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(tool,
                           "CREATE TRIGGER refuse BEFORE INSERT ON rtable BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(m_storage->AddObject(ctx, MakeItem(TestId(50), Kx::Guid(), u"with content"), 0), Kx::KX_OK);
    const uint8_t bytes[] = {5, 6, 7};
    ASSERT_EQ(ctx->Session->AddResource(TestId(50), TestId(9, 9), sizeof bytes, bytes, Kx::Guid()), Kx::KX_OK);
    CKxPtr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(m_storage->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_LT(LastResult(*sink, TestId(50)), 0);
    EXPECT_EQ(ctx->Session->GetPendingCount(true), 1u);

    ASSERT_EQ(sqlite3_exec(tool, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(tool), SQLITE_OK);
    EXPECT_EQ(m_storage->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_EQ(ctx->Session->GetPendingCount(true), 0u);
    EXPECT_EQ(SqliteCount(File("_res"), "SELECT count(*) FROM rtable"), 1);
    ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
}

// An update whose content is larger than the database keeps a resource
// fails with the database's limit code; nothing is read whole on the way.
TEST_F(CommitFailureDb, ContentAboveTheDatabaseLimitFailsTheUpdate)
{
    constexpr uint64_t kSize = 5ull << 30;
    const std::string path = m_folder.Path() + "big.bin";
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const bool sized = ftruncate(fd, static_cast<off_t>(kSize)) == 0;
        close(fd);
        if (!sized)
            GTEST_SKIP() << "the file system takes no 5 GiB sparse file";
    }
    CKxBufResourceManager::InstallAsDefault();
    CKxPtr<TestItem> item(new TestItem());
    ASSERT_EQ(item->SetOid(TestId(40)), Kx::KX_OK);
    ASSERT_EQ(m_storage->InitializeChild(item), Kx::KX_OK);
    CKxPtr<IKxResourceManager> own;
    ASSERT_EQ(item->GetResourceManager(own.ResetForOutput(), true), Kx::KX_OK);
    ASSERT_EQ(static_cast<CKxBufResourceManager*>(own.Get())->AddServedRoot(m_folder.Path()), Kx::KX_OK);
    CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
    CKxPtr<CKxString> text(new CKxString(path.c_str()));
    CKxPtr<CKxVariant> file(new CKxVariant(text->GetBuffer()));
    ASSERT_EQ(properties->SetValue(Kx::Resource::kKeyPath, file), Kx::KX_OK);
    ASSERT_EQ(item->CreateResource(TestId(41), kSize, nullptr, properties, 1), Kx::KX_OK);

    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(m_storage->UpdateObject(ctx, item), Kx::KX_OK);
    CKxPtr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(m_storage->CommitChanges(ctx, sink), Kx::KX_OK);
    EXPECT_EQ(LastResult(*sink, TestId(40)), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(m_storage->applied, 0);
    ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
}

// A retry that is cancelled still writes the items that ran in the vetoed
// commit: they were carried out, only their write was owed.
TEST_F(CommitFailureDb, ACancelledRetryKeepsTheItemsThatRanBefore)
{
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred results" : "immediate results");
        m_storage->DeferResults = deferred;
        m_storage->applied = 0;
        const int before = Records();
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        Queue(ctx, deferred ? 20 : 10, 3);
        {
            CommitCounter veto(Main());
            veto.veto = true;
            EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
        }
        CKxPtr<RecordingSink> sink(new RecordingSink());
        sink->answer = [](const SinkEvent& e) {
            return e.what == "progress" && e.result > 0 ? Kx::EKX_CANCELLED : Kx::KX_OK;
        };
        EXPECT_EQ(m_storage->CommitChanges(ctx, sink), Kx::EKX_CANCELLED);
        EXPECT_EQ(m_storage->applied, 3);
        EXPECT_EQ(Records(), before + 3);
        for (const SinkEvent& e : sink->Results())
            EXPECT_EQ(e.result, 0) << e.what;
        ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
    }
}

// Vetoed twice, then written once; a commit after the success writes nothing
// again.
TEST_F(CommitFailureDb, RetriesWriteOnceAndACommitAfterSuccessAddsNothing)
{
    const int before = Records();
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    Queue(ctx, 40, 3);
    {
        CommitCounter veto(Main());
        veto.veto = true;
        EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
        EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
    }
    EXPECT_EQ(Records(), before);
    CommitCounter counter(Main());
    ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), Kx::KX_OK);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(Records(), before + 3);
    ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), Kx::KX_OK);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(m_storage->applied, 3);
    ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
}

TEST_F(CommitFailureDb, TwoThreadsCommittingAtOnceWriteEveryItem)
{
    const int before = Records();
    auto run = [&](uint64_t first) {
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        for (int round = 0; round < 5; ++round) {
            Queue(ctx, first + round * 10, 10);
            ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), Kx::KX_OK);
        }
        ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
    };
    std::thread a(run, 1000), b(run, 2000);
    a.join();
    b.join();
    EXPECT_EQ(Records(), before + 100);
    EXPECT_EQ(m_storage->applied, 100);
}

} // namespace
