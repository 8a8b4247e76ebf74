// Commits of one context on the real SQLite database after a store write
// failed: what the retry writes, what a cancel of the retry keeps, and
// commits of two threads at once.
#include "DbStoreSupport.h"

#include "../objects/TestContainers.h"

#include <thread>

using namespace KxTest;

namespace {

// Runs a storage that accepts every operation against a real database and compares two counts:
// operations applied and rows found in the file. A test opens a manage context, queues new objects
// in it, commits one or more times and ends the context. A commit hook can veto the transaction
// after the operations have run, which leaves the context with work done but not stored. The two
// counts then show whether a later commit stores that work without applying it again.
class RetryStorage : public TestStorage {
public:
    Kx::Result ApplyOperation(void*, CKxOperItem*, IKxStorageSession*) override
    {
        ++applied;
        return KX_OK;
    }
    // Atomic because the last test commits from two threads on one storage.
    std::atomic<int> applied{0};
};

class CommitRetryDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engine.Assign(new RealDatabaseEngineAccess(m_folder.Path16()));
        m_storage.Assign(new RetryStorage());
        ASSERT_EQ(m_storage->SetOid(m_sid), KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.Get())), KX_OK);
        ASSERT_EQ(m_storage->Initialize(), KX_OK);
    }
    void TearDown() override { EXPECT_EQ(m_storage->Uninitialize(), KX_OK); }
    // Reads the file by its path, apart from the storage's own connection, so rows of an
    // uncommitted or vetoed transaction are not counted.
    int Records()
    {
        return SqliteCount(m_folder.Path() + Kx::FormatObjectIdUtf8(m_sid), "SELECT count(*) FROM otable");
    }
    sqlite3* Main() { return m_engine->LastDatabase()->MainConnection(); }
    void Queue(CKxManageContext* ctx, uint64_t first, uint64_t count)
    {
        // Ids run from first to first + count - 1. A failed assertion leaves only this helper, not
        // the calling test.
        for (uint64_t n = first; n < first + count; ++n)
            ASSERT_EQ(m_storage->AddObject(ctx, MakeItem(TestId(n), Kx::Guid(), u"new"), 0), KX_OK);
    }

    // Declared before the engine and the storage, so it is destroyed after both references are
    // released.
    TempFolder m_folder;
    const Kx::Guid m_sid = TestId(1, 0x5245545259000000ull);
    CKxPtr<RealDatabaseEngineAccess> m_engine;
    CKxPtr<RetryStorage> m_storage;
};

// A retry that is cancelled still writes the items that ran in the vetoed
// commit: they were carried out, only their write was owed.
TEST_F(CommitRetryDb, ACancelledRetryKeepsTheItemsThatRanBefore)
{
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred results" : "immediate results");
        m_storage->DeferResults = deferred;
        m_storage->applied = 0;
        const int before = Records();
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), KX_OK);
        // The rows of the first pass stay in the database, so the second uses other ids: 10 to 12,
        // then 20 to 22.
        Queue(ctx, deferred ? 20 : 10, 3);
        {
            // The inner scope removes the hook before the retry, which could not commit otherwise.
            CommitCounter veto(Main());
            veto.veto = true;
            EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
        }
        CKxPtr<RecordingSink> sink(new RecordingSink());
        sink->answer = [](const SinkEvent& e) {
            return e.what == "progress" && e.result > 0 ? Kx::EKX_CANCELLED : Kx::KX_OK;
        };
        EXPECT_EQ(m_storage->CommitChanges(ctx, sink), Kx::EKX_CANCELLED);
        // Three over both commits: the retry did not apply the items again.
        EXPECT_EQ(m_storage->applied, 3);
        EXPECT_EQ(Records(), before + 3);
        for (const SinkEvent& e : sink->Results())
            EXPECT_EQ(e.result, 0) << e.what;
        ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), KX_OK);
    }
}

// Vetoed twice, then written once; a commit after the success writes nothing
// again.
TEST_F(CommitRetryDb, RetriesWriteOnceAndACommitAfterSuccessAddsNothing)
{
    const int before = Records();
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), KX_OK);
    Queue(ctx, 40, 3);
    {
        CommitCounter veto(Main());
        veto.veto = true;
        EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
        EXPECT_TRUE(Kx::Failed(m_storage->CommitChanges(ctx, nullptr)));
    }
    EXPECT_EQ(Records(), before);
    // Created only after the vetoing counter is gone: a connection has one commit hook, and that
    // destructor clears it.
    CommitCounter counter(Main());
    ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(Records(), before + 3);
    ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(m_storage->applied, 3);
    ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), KX_OK);
}

TEST_F(CommitRetryDb, TwoThreadsCommittingAtOnceWriteEveryItem)
{
    const int before = Records();
    auto run = [&](uint64_t first) {
        CKxManageContext* ctx = nullptr;
        ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), KX_OK);
        for (int round = 0; round < 5; ++round) {
            // Round 4 of the thread starting at 1000 queues 1040 to 1049, so the threads' ids
            // never overlap.
            Queue(ctx, first + round * 10, 10);
            ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), KX_OK);
        }
        ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), KX_OK);
    };
    std::thread a(run, 1000), b(run, 2000);
    a.join();
    b.join();
    // Two threads, five rounds, ten items each.
    EXPECT_EQ(Records(), before + 100);
    EXPECT_EQ(m_storage->applied, 100);
}

} // namespace
