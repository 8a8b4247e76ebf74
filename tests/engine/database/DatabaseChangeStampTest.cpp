// The change stamp: it stays while only reads happen, and moves with every
// write that could change what a read answers, whoever makes it: this
// connection's writes (kept or rolled back), another connection's commit to
// the object file, a close and reopen.
#include "DatabaseFixture.h"
#include "IKxDatabaseStamp.h"
#include "KxGuidList.h"

#include <sqlite3.h>

#include <functional>

using namespace DbTest;

namespace {

// Stamps are compared here only for equality, so nothing relies on what a stamp contains or which
// way it moves. SetUp stores a container with one child. The tests then act on that pair through
// the fixture's database or a second SQLite connection, and take a stamp before and after.
constexpr Kx::Guid kStampCat = Kx::Guid::FromString("{7d2e91c4-0b6a-4f38-a5e7-3c19d8f24b60}");
const Kx::PropKey kStampNote(kStampCat, 17);

class DatabaseChangeStamp : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewObject(m_parent, Kx::GUID_NULL, Kx::kClassContainer), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewObject(m_child, m_parent), 0), Kx::KX_OK);
    }
    // Queries the interface anew on each call, so the stamp comes from whatever m_db holds at that
    // moment, also after the reopen case. If the query fails, the test is marked failed and a
    // default stamp comes back.
    IKxDatabaseStamp::Stamp Now()
    {
        CKxPtr<IKxDatabaseStamp> stamp;
        IKxDatabaseStamp::Stamp out;
        EXPECT_EQ(stamp.QueryFrom(m_db.Get()), Kx::KX_OK);
        if (stamp) {
            EXPECT_EQ(stamp->GetChangeStamp(&out), Kx::KX_OK);
        }
        return out;
    }
    // A write by another connection to the object file, committed.
    void OtherConnectionWrites(const std::string& sql)
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(PathOf("objects").c_str(), &other), SQLITE_OK);
        // With no BEGIN, SQLite commits the statement by itself before sqlite3_exec returns, so
        // the change is in the file when the next stamp is taken.
        EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        sqlite3_close(other);
    }
    // GoogleTest builds a new fixture for each test, so these ids are fresh each time and are set
    // before SetUp uses them.
    Kx::Guid m_parent = Kx::NewGuid(), m_child = Kx::NewGuid();
};

TEST_F(DatabaseChangeStamp, StaysWhileOnlyReadsHappen)
{
    const IKxDatabaseStamp::Stamp before = Now();
    CKxPtr<IKxObject> read;
    read.Assign(new CKxGenObject());
    EXPECT_EQ(m_db->ReadObject(m_child, read, nullptr), Kx::KX_OK);
    CKxPtr<CKxGuidList> children(new CKxGuidList());
    EXPECT_EQ(m_db->FindObjects(0, m_parent, children, nullptr), Kx::KX_OK);
    EXPECT_EQ(children->GetCount(), 1u);
    CKxPtr<IKxVariant> missing;
    // A lookup that finds nothing is a read too and must leave the stamp alone.
    EXPECT_NE(m_db->GetProperty(m_child, kStampNote, missing.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(Now() == before);
}

TEST_F(DatabaseChangeStamp, MovesWithEveryWriteWhoeverMakesIt)
{
    const auto note = [&](const char16_t* text) {
        return m_db->SetProperty(m_child, kStampNote, Var([&](IKxVariant* v) { EXPECT_EQ(v->SetText(text), Kx::KX_OK); }),
                                 2);
    };
    // The cases run in order on one database with no reset between them: m_child is already
    // deleted when the rollback case sets a property on it, and that call is still expected to
    // succeed.
    const struct {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"a property written", [&] { EXPECT_EQ(note(u"one"), Kx::KX_OK); }},
        {"an object written", [&] { EXPECT_EQ(m_db->WriteObject(NewObject(Kx::NewGuid(), m_parent), 0), Kx::KX_OK); }},
        {"an object deleted", [&] { EXPECT_EQ(m_db->DeleteObject(0, m_child), Kx::KX_OK); }},
        {"a write rolled back",
         [&] {
             ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
             EXPECT_EQ(note(u"undone"), Kx::KX_OK);
             EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
         }},
        {"a transaction that wrote nothing", [&] {
             // The stamp must move even here, so a different stamp does not prove that data
             // changed.
             ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
             EXPECT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
         }},
        {"another connection's commit", [&] { OtherConnectionWrites("UPDATE otable SET attr=attr+1"); }},
        {"another connection's commit of nothing but a new table",
         [&] { OtherConnectionWrites("CREATE TABLE unrelated(x)"); }},
        {"a close and reopen", [&] { ASSERT_EQ(OpenDb(), Kx::KX_OK); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken again for each case, so a move caused by one case cannot hide a later one that
        // leaves the stamp still.
        const IKxDatabaseStamp::Stamp before = Now();
        c.write();
        EXPECT_FALSE(Now() == before);
    }
}

TEST_F(DatabaseChangeStamp, ClosedTellsNothing)
{
    CKxPtr<IKxDatabaseStamp> stamp;
    // Obtained while the database is open, so the error checked below comes from GetChangeStamp
    // and not from the query.
    ASSERT_EQ(stamp.QueryFrom(m_db.Get()), Kx::KX_OK);
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    IKxDatabaseStamp::Stamp out;
    EXPECT_EQ(stamp->GetChangeStamp(&out), Kx::EKX_NOT_INITIALIZED);
}

} // namespace
