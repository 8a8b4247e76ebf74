// An object written and unchanged since is not written again (its record
// still holds the digest it was written with); every kind of change to the
// object, and a record changed behind the object's back, still gets written.

#include "DatabaseFixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace DbTest;

namespace {

constexpr Kx::Guid kDigestCat = Kx::Guid::FromString("{7a7a7a7a-1111-2222-3333-444444444444}");

CKxPtr<IKxVariant> UInt(uint32_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(v->SetUInt32(n), Kx::KX_OK); });
}

CKxGenObject* Plain(IKxObject* o) { return dynamic_cast<CKxGenObject*>(o); }

class DatabaseWrittenDigest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
    }
    int64_t Changes() { return sqlite3_total_changes(m_db->MainConnection()); }
    int64_t StoredHash(const Kx::Guid& oid)
    {
        return QueryInt("SELECT ohash FROM otable WHERE oid=" + std::to_string(RowOf(oid)));
    }
    // Writes `o` as it is and answers the record's digest afterwards.
    CKxPtr<IKxObject> Written(const Kx::Guid& oid)
    {
        CKxPtr<IKxObject> o =
            NewObject(oid, kDbId, Kx::kClassItem, {{Kx::PropKey(kDigestCat, 16), UInt(1)}, {Kx::PropKey(kDigestCat, 32), Text(u"a")}});
        EXPECT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        return o;
    }
};

} // namespace

TEST_F(DatabaseWrittenDigest, UnchangedObjectWritesNothingAndKeepsItsDigest)
{
    const Kx::Guid oid = Kx::NewGuid();
    CKxPtr<IKxObject> o = Written(oid);
    uint64_t digest = 0;
    ASSERT_TRUE(Plain(o)->WrittenDigest(&digest));
    EXPECT_EQ(static_cast<int64_t>(digest), StoredHash(oid));
    // Reading the object leaves the digest in place.
    CKxPtr<IKxVariant> v;
    ASSERT_EQ(o->GetPropertyImpl(Kx::PropKey(kDigestCat, 16), v.ResetForOutput(), 1), Kx::KX_OK);
    const int64_t before = Changes();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    EXPECT_EQ(Changes(), before);
    EXPECT_TRUE(Plain(o)->WrittenDigest(&digest));
}

// Each change of the saved form drops the digest, and the next write stores
// the new state (the record's digest moves).
TEST_F(DatabaseWrittenDigest, EveryKindOfChangeIsWrittenAgain)
{
    const std::vector<std::pair<const char*, std::function<Kx::Result(IKxObject*)>>> changes = {
        {"value set", [](IKxObject* o) { return o->SetPropertyImpl(Kx::PropKey(kDigestCat, 16), UInt(2), 1); }},
        {"value added", [](IKxObject* o) { return o->SetPropertyImpl(Kx::PropKey(kDigestCat, 48), UInt(3), 1); }},
        {"value removed", [](IKxObject* o) { return o->DeletePropertyImpl(Kx::PropKey(kDigestCat, 32), 1); }},
        {"values cleared", [](IKxObject* o) { return o->ClearPropertiesImpl(&kDigestCat); }},
        {"parent", [](IKxObject* o) { return o->SetPid(Kx::NewGuid()); }},
        {"class", [](IKxObject* o) { return o->SetClass(Kx::kClassContainer); }},
        {"type", [](IKxObject* o) { return o->SetType(Kx::NewGuid()); }},
        {"format", [](IKxObject* o) { return o->SetFormat(Kx::NewGuid()); }},
        {"attributes", [](IKxObject* o) { return o->SetAttributes(5); }},
        {"storage id", [](IKxObject* o) { return o->SetSid(Kx::NewGuid()); }},
        {"copied from another",
         [](IKxObject* o) {
             CKxPtr<IKxObject> other = NewObject(Kx::Guid(), kDbId, Kx::kClassItem, {{Kx::PropKey(kDigestCat, 16), UInt(9)}});
             Kx::Guid oid;
             if (Kx::Failed(o->GetOid(&oid)) || Kx::Failed(other->SetOid(oid)))
                 return Kx::EKX_FAILED;
             return o->CopyFrom(other);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const Kx::Guid oid = Kx::NewGuid();
        CKxPtr<IKxObject> o = Written(oid);
        const int64_t first = StoredHash(oid);
        ASSERT_EQ(change(o), Kx::KX_OK);
        uint64_t digest = 0;
        EXPECT_FALSE(Plain(o)->WrittenDigest(&digest));
        ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        EXPECT_NE(StoredHash(oid), first);
        ASSERT_TRUE(Plain(o)->WrittenDigest(&digest));
        EXPECT_EQ(static_cast<int64_t>(digest), StoredHash(oid));
    }
}

// The record changed or went away after the object was written: the object
// is written in full again.
TEST_F(DatabaseWrittenDigest, RecordChangedBehindTheObjectIsRewritten)
{
    const Kx::Guid oid = Kx::NewGuid();
    CKxPtr<IKxObject> o = Written(oid);
    const int64_t hash = StoredHash(oid);
    const std::string row = std::to_string(RowOf(oid));

    ASSERT_EQ(QueryInt("UPDATE otable SET ohash=1 WHERE oid=" + row), -1);
    ASSERT_EQ(QueryInt("DELETE FROM ptable WHERE oid=" + row), -1);
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    EXPECT_EQ(StoredHash(oid), hash);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + row), 2);

    ASSERT_EQ(m_db->DeleteObject(0, oid), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    CKxPtr<IKxObject> back = NewObject(Kx::Guid(), Kx::Guid());
    ASSERT_EQ(m_db->ReadObject(oid, back, nullptr), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(back->GetPropertyImpl(Kx::PropKey(kDigestCat, 32), v.ResetForOutput(), 1), Kx::KX_OK);
}

// A transaction that was undone took back every row it made, also the id
// rows: writing the same objects again afterwards must store them whole,
// under ids that a fresh connection finds, and must not land on the record of
// an object written in between. Undone by a vetoed commit, or by SQLite
// itself (here: a rollback behind the database's back) before the owner
// ended it.
TEST_F(DatabaseWrittenDigest, WriteAfterUndoneTransactionStoresTheObjectAgain)
{
    struct Veto {
        static int Hook(void*) { return 1; }
    };
    const std::vector<std::pair<const char*, std::function<void()>>> undo = {
        {"vetoed commit",
         [&] {
             sqlite3_commit_hook(m_db->MainConnection(), &Veto::Hook, nullptr);
             EXPECT_TRUE(Kx::Failed(m_db->CommitTransaction()));
             sqlite3_commit_hook(m_db->MainConnection(), nullptr, nullptr);
         }},
        {"undone by SQLite",
         [&] { ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK); }},
    };
    for (const auto& [name, how] : undo) {
        SCOPED_TRACE(name);
        const Kx::Guid first = Kx::NewGuid(), second = Kx::NewGuid();
        ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        CKxPtr<IKxObject> o = Written(first);
        how();
        EXPECT_TRUE(Kx::Succeeded(m_db->RollbackTransaction()));
        EXPECT_FALSE(m_db->ObjectExists(first));

        // Another object takes the row numbers the undone write had used.
        CKxPtr<IKxObject> other = Written(second);
        ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);

        CKxPtr<CKxDatabase> fresh(new CKxDatabase());
        fresh->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
        ASSERT_EQ(fresh->Open(kDbId, u"objects", 0, nullptr), Kx::KX_OK);
        for (const Kx::Guid& id : {first, second}) {
            CKxPtr<IKxObject> back = NewObject(Kx::Guid(), Kx::Guid());
            ASSERT_EQ(fresh->ReadObject(id, back, nullptr), Kx::KX_OK);
            Kx::Guid oid;
            EXPECT_EQ(back->GetOid(&oid), Kx::KX_OK);
            EXPECT_EQ(oid, id);
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(back->GetPropertyImpl(Kx::PropKey(kDigestCat, 32), v.ResetForOutput(), 1), Kx::KX_OK);
        }
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable o LEFT JOIN omtable m ON m.ROWID=o.oid WHERE m.ROWID IS NULL"),
                  0);
    }
}

// A write that fails half-way (the changed values cannot replace the rows of
// a soft-deleted record) must not leave its digest in the record: written
// again, the object must fail again, never answer success over the old value.
TEST_F(DatabaseWrittenDigest, FailedWriteIsNotTakenForStoredWhenRepeated)
{
    for (const uint32_t flags : {0u, uint32_t(Kx::Db::kWriteMerge)}) {
        SCOPED_TRACE(flags);
        const Kx::Guid oid = Kx::NewGuid();
        CKxPtr<IKxObject> o = Written(oid);
        ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, oid), Kx::KX_OK);
        ASSERT_EQ(o->SetPropertyImpl(Kx::PropKey(kDigestCat, 16), UInt(7), 1), Kx::KX_OK);
        ASSERT_TRUE(Kx::Failed(m_db->WriteObject(o, flags)));
        const Kx::Result again = m_db->WriteObject(o, flags);
        CKxPtr<IKxObject> back = NewObject(Kx::Guid(), Kx::Guid());
        ASSERT_EQ(m_db->ReadObject(oid, back, nullptr), Kx::KX_OK);
        CKxPtr<IKxVariant> v;
        uint32_t value = 0;
        ASSERT_EQ(back->GetPropertyImpl(Kx::PropKey(kDigestCat, 16), v.ResetForOutput(), 1), Kx::KX_OK);
        ASSERT_EQ(v->GetUInt32(&value), Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(again) || value == 7u) << "answered " << again << " holding " << value;
    }
}

// SQLite undid the owner's transaction by itself (here: a rollback behind the
// database's back): an unchanged object must not be answered as stored, as
// nothing more is written until the owner ends that transaction.
TEST_F(DatabaseWrittenDigest, UnchangedWriteAfterTheOwnersTransactionWasUndoneFails)
{
    CKxPtr<IKxObject> o = Written(Kx::NewGuid());
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::EKX_DATABASE_ABORT);
    Kx::IgnoreResult(m_db->RollbackTransaction()); // the owner ends what SQLite already undid
}

// The object keeps the row it was written to beside its digest; that row
// belongs to the database instance and the options it was written under.
// Written unchanged to another file, or to the same file opened again to
// stamp times, the object is looked up afresh and stored as that store wants.
TEST_F(DatabaseWrittenDigest, KeptRowServesOnlyTheStoreThatWroteIt)
{
    const Kx::Guid oid = Kx::NewGuid();
    CKxPtr<IKxObject> o = Written(oid);
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK); // served by the kept row

    ASSERT_EQ(m_db->Open(kDbId, u"objects", Kx::Db::kOpenStampTimes, nullptr), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    CKxPtr<IKxObject> back = NewObject(Kx::Guid(), Kx::Guid());
    ASSERT_EQ(m_db->ReadObject(oid, back, nullptr), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    for (const Kx::PropKey& key : {Kx::kKeyCreatedTime, Kx::kKeyModifiedTime})
        EXPECT_EQ(back->GetPropertyImpl(key, v.ResetForOutput(), 1), Kx::KX_OK);
    // Now stamped and unchanged: the next write changes nothing.
    const int64_t before = Changes();
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    EXPECT_EQ(Changes(), before);

    CKxPtr<CKxDatabase> other(new CKxDatabase());
    other->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
    ASSERT_EQ(other->Open(kDbId, u"other", 0, nullptr), Kx::KX_OK);
    // The other file numbers its rows alike: an object written first takes
    // the row the kept one names.
    CKxPtr<IKxObject> first = NewObject(Kx::NewGuid(), kDbId, Kx::kClassItem, {{Kx::PropKey(kDigestCat, 16), UInt(4)}});
    ASSERT_EQ(other->WriteObject(first, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    ASSERT_EQ(other->WriteObject(o, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    back = NewObject(Kx::Guid(), Kx::Guid());
    ASSERT_EQ(other->ReadObject(oid, back, nullptr), Kx::KX_OK);
    EXPECT_EQ(back->GetPropertyImpl(Kx::PropKey(kDigestCat, 32), v.ResetForOutput(), 1), Kx::KX_OK);
}
