// The two database queries of an object, on the engine's real SQLite
// database found in the object's interface map.
#include "KxDatabase.h"
#include "KxDatabaseQueries.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxRuleList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace Kx;

namespace {

constexpr PropKey kName{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 96};
constexpr PropKey kSize{Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 48};
// Doubles as the id the database is opened with and the parent of each record that Put writes.
constexpr Guid kOwner = Guid::FromString("{7e57b005-0000-4000-8000-000000000128}");

// The queries under test are handed m_holder, never m_db: they have to reach the database through
// the interface that SetUp registers on the holder.
class DatabaseQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db.Assign(new CKxDatabase());
        m_db->SetFolder((m_dir.path() + "/").toStdU16String());
        ASSERT_EQ(m_db->Open(kOwner, nullptr, 0, nullptr), KX_OK);
        ASSERT_EQ(m_holder->SetInterface(IID_IKxDatabase, static_cast<IKxDatabase*>(m_db.Get())), KX_OK);
    }
    void TearDown() override
    {
        // The holder is uninitialised while the database is still open; closing comes last.
        EXPECT_EQ(m_holder->Uninitialize(), KX_OK);
        EXPECT_EQ(m_db->Close(0), KX_OK);
    }

    // Writes one record and returns its id. The id is fresh on each call, so records may share a
    // name or size and still be told apart. The checks are EXPECT because gtest's ASSERT macros
    // need a function returning void.
    Guid Put(const char16_t* name, uint64_t size)
    {
        const Guid id = NewGuid();
        CKxPtr<CKxGenObject> o(new CKxGenObject());
        EXPECT_EQ(o->SetOid(id), KX_OK);
        EXPECT_EQ(o->SetPid(kOwner), KX_OK);
        EXPECT_EQ(o->SetClass(kClassItem), KX_OK);
        EXPECT_EQ(o->SetName(name), KX_OK);
        CKxPtr<CKxVariant> v(new CKxVariant(size));
        EXPECT_EQ(o->SetPropertyImpl(kSize, v, kPropFlagsPublic), KX_OK);
        EXPECT_EQ(m_db->WriteObject(o, 0), KX_OK);
        return id;
    }

    // Members are destroyed in reverse order, so the folder is removed only after both pointers
    // have gone.
    QTemporaryDir m_dir;
    CKxPtr<CKxDatabase> m_db;
    CKxPtr<CKxGenObject> m_holder{new CKxGenObject()};
};

} // namespace

TEST_F(DatabaseQueries, PropertyOfARecord)
{
    const Guid song = Put(u"song.mp3", 4000);
    CKxPtr<IKxVariant> value;
    ASSERT_EQ(GetDatabaseProperty(m_holder, song, kName, value.ResetForOutput()), KX_OK);
    CKxPtr<IKxString> text;
    ASSERT_EQ(value->GetString(text.ResetForOutput()), KX_OK);
    EXPECT_EQ(std::u16string(text->GetBuffer()), u"song.mp3");

    // The database's own failures, unchanged.
    const PropKey absent{kSize.category, 0x7f0};
    CKxPtr<IKxVariant> none;
    // The expected code comes from asking the database directly, so the test holds whichever
    // failure it reports for a missing property.
    EXPECT_EQ(GetDatabaseProperty(m_holder, song, absent, none.ResetForOutput()),
              m_db->GetProperty(song, absent, none.ResetForOutput()));
    EXPECT_TRUE(Failed(GetDatabaseProperty(m_holder, NewGuid(), kName, none.ResetForOutput())));
}

TEST_F(DatabaseQueries, SelectByRules)
{
    // Only this record meets both rules. The second shares just the size 10 and the third just the
    // name a.mp3, so a query that dropped either rule would return two ids instead of one.
    const Guid a = Put(u"a.mp3", 10);
    Put(u"b.mp3", 10);
    Put(u"a.mp3", 20);
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    ASSERT_EQ(rules->AddRule(8, kName, CKxPtr<CKxVariant>(new CKxVariant(u"a.mp3"))), KX_OK);
    // The value is spelled uint64_t to build the same kind of variant as the size stored by Put.
    ASSERT_EQ(rules->AddRule(1, kSize, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{10}))), KX_OK);
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(SelectDatabaseObjects(m_holder, rules, ids.ResetForOutput()), KX_OK);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->GetCount(), 1u);
    Guid found;
    ASSERT_EQ(ids->GetAt(0, &found), KX_OK);
    EXPECT_EQ(found, a);
}

// Without a database in the map, both answer the look-up's failure.
TEST_F(DatabaseQueries, NoDatabaseGivesTheLookupsFailure)
{
    CKxPtr<CKxGenObject> bare(new CKxGenObject());
    CKxPtr<IKxUnknown> probe;
    // The look-up's own result becomes the expected answer below, so no particular error code is
    // fixed here.
    const Result lookup = bare->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(probe.ResetForOutput()));
    ASSERT_TRUE(Failed(lookup));
    CKxPtr<IKxVariant> value;
    EXPECT_EQ(GetDatabaseProperty(bare, NewGuid(), kName, value.ResetForOutput()), lookup);
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CKxPtr<IKxGuidList> ids;
    EXPECT_EQ(SelectDatabaseObjects(bare, rules, ids.ResetForOutput()), lookup);
    // A null object has no map to search, and gets a pointer error of its own.
    EXPECT_EQ(GetDatabaseProperty(nullptr, NewGuid(), kName, value.ResetForOutput()), EKX_INVALID_POINTER);
}
