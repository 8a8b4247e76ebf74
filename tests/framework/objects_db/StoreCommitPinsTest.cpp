// The caching store on the real database: a COMMIT that the database itself
// refuses (another connection still reading) is rolled back and leaves the
// session, or its queued resources, for another try; an enumeration with a batch size commits every
// batch.
#include "DbStoreSupport.h"

#include "KxParamList.h"
#include "KxSqlite.h"
#include "KxString.h"

using namespace KxTest;

namespace {

// Takes each child the refresh hands it, so that it goes into the
// enumeration's batches.
class PinStorage : public CommitStorage {
public:
    Kx::Result ProcessChild(Kx::Guid, IKxObject*, IKxStorageSession*) override { return Kx::KX_OK; }
};

class StoreCommitDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_policy = Kx::DatabaseBusyPolicy();
        // A busy database is given up on soon: the test holds it busy on purpose.
        Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
        m_engine.Assign(new RealDatabaseEngineAccess(m_folder.Path16()));
        m_storage.Assign(new PinStorage());
        ASSERT_EQ(m_storage->SetOid(m_sid), Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.Get())), Kx::KX_OK);
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        Kx::DatabaseBusyPolicy() = m_policy;
    }
    std::string File() const { return m_folder.Path() + Kx::FormatObjectIdUtf8(m_sid); }
    int Records() { return SqliteCount(File(), "SELECT count(*) FROM otable"); }
    bool Stored(uint64_t n)
    {
        CKxPtr<IKxObject> object;
        return Kx::Succeeded(m_storage->Store()->LoadObject(TestId(n), object.ResetForOutput()));
    }
    sqlite3* Main() { return m_engine->LastDatabase()->MainConnection(); }

    TempFolder m_folder;
    const Kx::Guid m_sid = TestId(1, 0x50494e5300000000ull);
    Kx::BusyPolicy m_policy;
    CKxPtr<RealDatabaseEngineAccess> m_engine;
    CKxPtr<PinStorage> m_storage;
};

} // namespace

TEST_F(StoreCommitDb, CommitRefusedAsBusyIsRolledBackAndTheSessionKept)
{
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(m_storage->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    for (uint64_t n = 10; n < 13; ++n)
        ASSERT_EQ(m_storage->AddObject(ctx, MakeItem(TestId(n), Kx::Guid(), u"new"), 0), Kx::KX_OK);
    const int before = Records();
    ASSERT_GE(before, 0);

    // A second connection in a read transaction: the writer may prepare its
    // changes, but its COMMIT cannot take the file.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(File().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM otable;", nullptr, nullptr, nullptr), SQLITE_OK);
    const Kx::Result busy = m_storage->CommitChanges(ctx, nullptr);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    EXPECT_TRUE(Kx::Failed(busy)) << std::hex << busy;

    // Nothing of the batch is in the file, nor pending on the store's own
    // connection (which would show it to the store alone).
    EXPECT_EQ(Records(), before);
    EXPECT_NE(sqlite3_get_autocommit(Main()), 0) << "the failed transaction was left open";
    for (uint64_t n = 10; n < 13; ++n)
        EXPECT_FALSE(Stored(n)) << n;

    // The same context writes the batch once the reader has gone.
    ASSERT_EQ(m_storage->CommitChanges(ctx, nullptr), Kx::KX_OK);
    EXPECT_EQ(Records(), before + 3);
    for (uint64_t n = 10; n < 13; ++n)
        EXPECT_TRUE(Stored(n)) << n;
    ASSERT_EQ(m_storage->ManageObjectsEnd(ctx), Kx::KX_OK);
}

// The write of a session's resources alone (the path a refresh takes) meets
// the same busy COMMIT: it is rolled back and the resource stays queued.
TEST_F(StoreCommitDb, ResourceCommitRefusedAsBusyIsRolledBackAndTheResourceKept)
{
    CKxObjectStorageCache* store = m_storage->Store();
    CKxPtr<IKxStorageSession> s;
    ASSERT_EQ(store->OpenManageSession(Kx::Guid(), s.ResetForOutput()), Kx::KX_OK);
    const uint8_t cover[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(s->AddResource(TestId(20), TestId(9, 9), sizeof cover, cover, Kx::Guid()), Kx::KX_OK);

    const std::string resources = File() + "_res";
    const int before = SqliteCount(resources, "SELECT count(*) FROM rtable");
    ASSERT_GE(before, 0);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(resources.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM rtable;", nullptr, nullptr, nullptr), SQLITE_OK);
    const Kx::Result busy = store->CommitResources(s, true);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    EXPECT_TRUE(Kx::Failed(busy)) << std::hex << busy;
    EXPECT_NE(sqlite3_get_autocommit(Main()), 0) << "the failed transaction was left open";
    EXPECT_EQ(SqliteCount(resources, "SELECT count(*) FROM rtable"), before);

    ASSERT_EQ(store->CommitResources(s, true), Kx::KX_OK);
    EXPECT_EQ(SqliteCount(resources, "SELECT count(*) FROM rtable"), before + 1);
    EXPECT_EQ(store->CloseSession(s), Kx::KX_OK);
}

TEST_F(StoreCommitDb, RefreshCommitsEveryBatchOfTheGivenSize)
{
    // Six new children per case; one commit per full batch, then the
    // session's own.
    const struct {
        uint32_t batch;
        int commits;
    } cases[] = {{0, 1}, {1, 7}, {2, 4}, {3, 3}, {4, 2}, {6, 2}, {7, 1}};
    uint64_t next = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch);
        for (uint64_t n = next; n < next + 6; ++n)
            m_storage->children.push_back(n);
        next += 10;
        CKxPtr<CKxParamList> params;
        if (c.batch) {
            params.Assign(new CKxParamList());
            CKxPtr<CKxVariant> size(new CKxVariant());
            ASSERT_EQ(size->SetUInt32(c.batch), Kx::KX_OK);
            ASSERT_EQ(params->SetParam(Kx::kEnumParamBatchSize, size), Kx::KX_OK);
        }
        CKxEnumContext* ctx = nullptr;
        CommitCounter counter(Main());
        ASSERT_EQ(m_storage->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, params, &ctx), Kx::KX_OK);
        EXPECT_EQ(counter.commits, c.commits);
        ASSERT_EQ(m_storage->EnumObjectsEnd(ctx), Kx::KX_OK);
    }
}
