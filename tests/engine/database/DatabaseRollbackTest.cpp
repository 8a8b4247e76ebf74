// A transaction that SQLite refuses to commit (a commit-hook veto stands in
// for a full disk): after its rollback the database answers from the files,
// never from what the undone transaction had cached, so that a retry of the
// same writes carries them out.
#include "DatabaseFixture.h"

namespace {

using DatabaseRollback = DatabaseFixture;

int Veto(void*)
{
    return 1;
}

TEST_F(DatabaseRollback, AVetoedTransactionLeavesNoCachedKeyBehind)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources), Kx::KX_OK);
    const Kx::Guid a = Kx::NewGuid(), b = Kx::NewGuid();
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"a", a), Kx::KX_OK);
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);

    // Renames a and keys a new id; the commit is vetoed.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"renamed", a), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"b", b), Kx::KX_OK);
    sqlite3_commit_hook(m_db->MainConnection(), &Veto, nullptr);
    EXPECT_TRUE(Kx::Failed(m_db->CommitTransaction()));
    sqlite3_commit_hook(m_db->MainConnection(), nullptr, nullptr);
    EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);

    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"b", &found), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->FindObjectByKey(u"renamed", &found), Kx::EKX_NOT_FOUND);
    ASSERT_EQ(m_db->FindObjectByKey(u"a", &found), Kx::KX_OK);
    EXPECT_EQ(found, a);

    // The same writes again, committed this time.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"renamed", a), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"b", b), Kx::KX_OK);
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT value FROM omtable WHERE value IS NOT NULL ORDER BY value"),
              "b\nrenamed\n");
}

} // namespace

namespace {

using DatabaseSavepoints = DatabaseFixture;
constexpr Kx::Guid kBatchParent = Kx::Guid::FromString("{b1111111-2222-3333-4444-555555555555}");

// Writes inside an owner's transaction that succeed and fail, then a close
// and a second open doing the same: every close succeeds (no statement is
// left to hold the connection open) and the second connection stores its
// writes as the first did.
TEST_F(DatabaseSavepoints, WritesInABatchLeaveTheConnectionClosableAndTheNextOpenWorksAlike)
{
    std::vector<Kx::Guid> written;
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources), Kx::KX_OK);
        ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        for (int i = 0; i < 3; ++i) {
            written.push_back(Kx::NewGuid());
            ASSERT_EQ(m_db->WriteObject(NewObject(written.back(), kBatchParent), 0), Kx::KX_OK);
            // Undone on its own: the record it names does not exist.
            EXPECT_EQ(m_db->WriteObject(NewObject(Kx::NewGuid(), kBatchParent), Kx::Db::kWriteUpdateOnly),
                      Kx::EKX_NOT_FOUND);
        }
        ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
        EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
    }
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources), Kx::KX_OK);
    ASSERT_EQ(written.size(), 6u);
    for (const Kx::Guid& id : written)
        EXPECT_TRUE(m_db->ObjectExists(id));
    EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
}

} // namespace
