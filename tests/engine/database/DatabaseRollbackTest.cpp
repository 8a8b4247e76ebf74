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
