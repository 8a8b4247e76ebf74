// The object keys below one prefix, read in one query and then answered
// from memory, found or not.
#include "DatabaseFixture.h"
#include "IKxDatabaseKeys.h"

#include <sqlite3.h>

using namespace DbTest;

namespace {

const Kx::Guid kA = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000001}");
const Kx::Guid kB = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000002}");
const Kx::Guid kOther = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000003}");
const Kx::Guid kNeighbour = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000004}");
const Kx::Guid kNew = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000005}");

class DatabaseKeys : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput())), Kx::KX_OK);
        for (auto [key, id] : {std::pair{u"/m/a.mp3", kA}, {u"/m/sub/b.mp3", kB}, {u"/n/c.mp3", kOther},
                               {u"/m0", kNeighbour}})
            ASSERT_EQ(m_db->SetObjectKey(key, id), Kx::KX_OK);
        // A fresh connection state: nothing cached from the writes above.
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput())), Kx::KX_OK);
        sqlite3_trace_v2(m_db->MainConnection(), SQLITE_TRACE_STMT, &DatabaseKeys::Count, &statements);
    }

    static int Count(unsigned, void* counter, void*, void*)
    {
        ++*static_cast<int*>(counter);
        return 0;
    }

    Kx::Result Find(const char16_t* key, Kx::Guid* id = nullptr)
    {
        Kx::Guid found;
        const Kx::Result r = m_db->FindObjectByKey(key, &found);
        if (id)
            *id = found;
        return r;
    }

    CKxPtr<IKxDatabaseKeys> keys;
    int statements = 0;
};

TEST_F(DatabaseKeys, KeysBelowThePrefixAreAnsweredFromMemoryFoundOrNot)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    statements = 0;
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    EXPECT_EQ(Find(u"/m/sub/b.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kB);
    EXPECT_EQ(Find(u"/m/missing.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Find(u"/m/sub/deeper/missing.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(statements, 0);

    // Outside the prefix (the neighbour differs in the byte after "/m") the
    // database is asked as before.
    EXPECT_EQ(Find(u"/m0", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNeighbour);
    EXPECT_EQ(Find(u"/n/c.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kOther);
    EXPECT_GT(statements, 0);
}

TEST_F(DatabaseKeys, KeysWrittenOrUndoneLaterAreAnsweredTruly)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    Kx::Guid id;
    ASSERT_EQ(m_db->SetObjectKey(u"/m/new.mp3", kNew), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/new.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNew);

    // A key written in a transaction that is rolled back is gone again, and
    // the keys that stayed are still found.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"/m/undone.mp3", kNew), Kx::KX_OK);
    ASSERT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/undone.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    EXPECT_EQ(Find(u"/m/new.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNew);
}

TEST_F(DatabaseKeys, AnEmptyOrMissingPrefixIsRefused)
{
    EXPECT_EQ(keys->LoadKeysUnder(u""), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(keys->LoadKeysUnder(nullptr), Kx::EKX_INVALID_PARAMETER);
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
}

} // namespace
