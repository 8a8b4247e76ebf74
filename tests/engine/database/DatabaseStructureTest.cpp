// Identity and structure: keys, soft and hard delete of subtrees, recover,
// move, change of id and copy.
#include "DatabaseFixture.h"

#include "KxGenObject.h"
#include "KxString.h"
#include "KxVariant.h"

namespace {

// Category for the one test property each object carries. Once used, it also has an id row but no
// object record, so the recover and move tests pass it as an id that exists without being an
// object.
constexpr Kx::Guid kStructureCat = Kx::Guid::FromString("{21111111-2222-3333-4444-555555555555}");

// Builds the object in memory only; nothing is stored until a caller hands it to WriteObject. The
// checks are EXPECT_ because ASSERT_ expands to a plain return and does not compile in a function
// that returns a value.
CKxPtr<IKxObject> NewValuedObject(Kx::Guid oid, Kx::Guid pid, uint32_t cls, uint32_t value)
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    EXPECT_EQ(Kx::KX_OK, o->SetOid(oid));
    EXPECT_EQ(Kx::KX_OK, o->SetPid(pid));
    EXPECT_EQ(Kx::KX_OK, o->SetClass(cls));
    CKxPtr<IKxVariant> v;
    v.Assign(new CKxVariant());
    EXPECT_EQ(Kx::KX_OK, v->SetUInt32(value));
    // The tests read the value back under this same category and number 16, so the two places must
    // change together.
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kStructureCat, 16), v, 1));
    return o;
}

} // namespace

// Gives each test a fresh five-object tree with known values and a key on b, plus helpers that
// look at the tables directly, so that a test can check stored rows as well as the return codes of
// the API.
class DatabaseStructure : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // Log() counts rows in objects_cl, so the database has to be opened with the change log
        // on.
        ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog), Kx::KX_OK);
        // root -> folder -> {a, b}; folder -> sub -> c
        root = Kx::NewGuid();
        folder = Kx::NewGuid();
        sub = Kx::NewGuid();
        a = Kx::NewGuid();
        b = Kx::NewGuid();
        c = Kx::NewGuid();
        // Parents are written before their children. The values 1 to 5 tell the objects apart:
        // folder 1, a 2, b 3, sub 4, c 5. No object is written for root; it is only named as a
        // parent.
        ASSERT_EQ(m_db->WriteObject(NewValuedObject(folder, root, Kx::kClassContainer, 1), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewValuedObject(a, folder, Kx::kClassItem, 2), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewValuedObject(b, folder, Kx::kClassItem, 3), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewValuedObject(sub, folder, Kx::kClassContainer, 4), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(NewValuedObject(c, sub, Kx::kClassItem, 5), 0), Kx::KX_OK);
        ASSERT_EQ(m_db->SetObjectKey(u"/music/b.mp3", b), Kx::KX_OK);
    }
    // Takes a table name with an optional condition and appends it to the query, so "otable WHERE
    // pid=7" counts the records whose parent is row 7.
    int64_t Count(const std::string& sql) { return QueryInt("SELECT count(*) FROM " + sql); }
    // Counts change log entries of one kind. As the tests use it, soft delete adds kind 3, move
    // kind 4 and recover kind 5. std::stoll stops at the newline that ends the query output.
    int64_t Log(int kind)
    {
        return std::stoll(Sqlite3(PathOf("objects_cl"), "SELECT count(*) FROM cltable WHERE cltype=" +
                                                             std::to_string(kind)));
    }
    // Reads 1 for a soft-deleted object and 0 for a live one.
    int64_t Options(const Kx::Guid& id) { return QueryInt("SELECT options FROM otable WHERE oid=" + std::to_string(RowOf(id))); }
    // Counts an object's property rows in one namespace. Soft delete shifts them from the own to
    // the deleted namespace, and recover brings them back.
    int64_t NsRows(const Kx::Guid& id, int64_t ns)
    {
        return Count("ptable WHERE oid=" + std::to_string(RowOf(id)) + " AND ns=" + std::to_string(ns));
    }
    Kx::Guid Parent(const Kx::Guid& id)
    {
        CKxPtr<IKxObject> o;
        o.Assign(new CKxGenObject());
        EXPECT_EQ(m_db->ReadObjectHeader(id, o), Kx::KX_OK);
        Kx::Guid p;
        EXPECT_EQ(Kx::KX_OK, o->GetPid(&p));
        return p;
    }
    Kx::Guid root, folder, sub, a, b, c;
};

TEST_F(DatabaseStructure, KeysFollowTheirObjects)
{
    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/b.mp3", &found), Kx::KX_OK);
    EXPECT_EQ(found, b);
    // A key with quotes and wildcards is only ever a bound value.
    ASSERT_EQ(m_db->SetObjectKey(u"/it's 100%_'; DROP TABLE otable;--", b), Kx::KX_OK);
    // An object holds one key at a time, so setting the second one drops the first.
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/b.mp3", &found), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->FindObjectByKey(u"/it's 100%_'; DROP TABLE otable;--", &found), Kx::KX_OK);
    EXPECT_EQ(found, b);
    // SQLite's running total of changed rows on this connection. If it is equal before and after,
    // setting the same key again wrote no row.
    const int64_t before = sqlite3_total_changes(m_db->MainConnection());
    ASSERT_EQ(m_db->SetObjectKey(u"/it's 100%_'; DROP TABLE otable;--", b), Kx::KX_OK);
    EXPECT_EQ(sqlite3_total_changes(m_db->MainConnection()), before);
    CKxPtr<IKxString> key;
    EXPECT_EQ(m_db->GetObjectKey(a, key.ResetForOutput()), Kx::EKX_UNKNOWN_ERROR); // id row without key
    EXPECT_EQ(m_db->GetObjectKey(Kx::NewGuid(), key.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->FindObjectByKey(nullptr, &found), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(m_db->SetObjectKey(nullptr, b), Kx::EKX_INVALID_PARAMETER);
    EXPECT_TRUE(m_db->ObjectExists(kStructureCat)); // a used category has an id row
    EXPECT_FALSE(m_db->ObjectExists(Kx::NewGuid()));
}

TEST_F(DatabaseStructure, SoftDeleteMarksTheSubtreeAndRecoverBringsItBack)
{
    const int64_t own = m_db->OwnNamespace(), deleted = m_db->DeletedNamespace();
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, folder), Kx::KX_OK);
    for (const Kx::Guid& id : {folder, a, b, sub, c}) {
        EXPECT_EQ(Options(id), 1);
        EXPECT_EQ(NsRows(id, deleted), 1);
        EXPECT_EQ(NsRows(id, own), 0);
    }
    // One entry for each object in the subtree, not one for the call: folder, a, b, sub and c make
    // 5.
    EXPECT_EQ(Log(3), 5);
    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/b.mp3", &found), Kx::KX_OK); // key kept
    // The stored value is still readable, but a write to a deleted object is refused.
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(m_db->GetProperty(b, Kx::PropKey(kStructureCat, 16), v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, v->SetUInt32(99));
    EXPECT_EQ(m_db->SetProperty(b, Kx::PropKey(kStructureCat, 16), v, 0), Kx::EKX_NOT_FOUND);

    // Only b is named here. Its siblings keep their deleted mark, and the log gains a single
    // entry.
    ASSERT_EQ(m_db->RecoverObject(b), Kx::KX_OK);
    EXPECT_EQ(Options(b), 0);
    EXPECT_EQ(NsRows(b, own), 1);
    EXPECT_EQ(Options(a), 1); // recovered one by one
    EXPECT_EQ(Log(5), 1);
    // Recovering an id that has no object record fails and logs nothing.
    EXPECT_EQ(m_db->RecoverObject(kStructureCat), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Log(5), 1);
}

TEST_F(DatabaseStructure, HardDeleteRemovesTheWholeSubtree)
{
    // A child soft-deleted earlier goes with its parent too.
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, sub), Kx::KX_OK);
    // Row numbers are collected before the delete, because the id rows that map ids to them are
    // gone afterwards.
    std::vector<int64_t> rows;
    for (const Kx::Guid& id : {folder, a, b, sub, c})
        rows.push_back(RowOf(id));
    // Without kDeleteSoft the flags ask for a hard delete.
    ASSERT_EQ(m_db->DeleteObject(0, folder), Kx::KX_OK);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string row = std::to_string(rows[i]);
        EXPECT_EQ(Count("otable WHERE oid=" + row), 0);
        EXPECT_EQ(Count("ptable WHERE oid=" + row), 0);
        EXPECT_EQ(Count("omtable WHERE ROWID=" + row), 0);
    }
    EXPECT_FALSE(m_db->ObjectExists(b));
    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/b.mp3", &found), Kx::EKX_NOT_FOUND);
    EXPECT_TRUE(m_db->ObjectExists(root)); // parent ids stay
    EXPECT_EQ(m_db->DeleteObject(0, folder), Kx::EKX_NOT_FOUND);
}

TEST_F(DatabaseStructure, MoveChangesTheParentAndLogsOnlySuccess)
{
    ASSERT_EQ(m_db->MoveObject(c, folder), Kx::KX_OK);
    EXPECT_EQ(Parent(c), folder);
    EXPECT_EQ(Log(4), 1);
    // The entry names the former parent.
    EXPECT_EQ(Sqlite3(PathOf("objects_cl"), "SELECT pid FROM cltable WHERE cltype=4"),
              std::to_string(RowOf(sub)) + "\n");
    // Neither a missing new parent nor a missing object record may change the parent or add a log
    // entry, so the count stays at 1.
    EXPECT_EQ(m_db->MoveObject(c, Kx::NewGuid()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Parent(c), folder);
    EXPECT_EQ(m_db->MoveObject(kStructureCat, folder), Kx::EKX_NOT_FOUND); // id without record
    EXPECT_EQ(Log(4), 1);
}

TEST_F(DatabaseStructure, ChangeObjectIdRekeysEverythingAtOnce)
{
    // Taken while sub still has its id row; after the change the old id no longer exists.
    const int64_t oldRow = RowOf(sub);
    const Kx::Guid renamed = Kx::NewGuid();
    ASSERT_EQ(m_db->ChangeObjectId(sub, renamed), Kx::KX_OK);
    EXPECT_FALSE(m_db->ObjectExists(sub));
    EXPECT_EQ(Count("omtable WHERE ROWID=" + std::to_string(oldRow)), 0);
    EXPECT_EQ(Parent(renamed), folder);
    // The child c was stored under sub, so its parent link has to follow the new id.
    EXPECT_EQ(Parent(c), renamed);
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(m_db->GetProperty(renamed, Kx::PropKey(kStructureCat, 16), v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Log(2), 0); // no entry for a change of id

    // The new id names a stored object: refused before anything moves.
    const int64_t before = sqlite3_total_changes(m_db->MainConnection());
    EXPECT_EQ(m_db->ChangeObjectId(renamed, a), Kx::EKX_DATABASE_CONSTRAINT);
    EXPECT_EQ(sqlite3_total_changes(m_db->MainConnection()), before);
    EXPECT_EQ(Parent(c), renamed);
    EXPECT_EQ(m_db->ChangeObjectId(Kx::NewGuid(), Kx::NewGuid()), Kx::EKX_NOT_FOUND);
}

TEST_F(DatabaseStructure, ChangeObjectIdThatFailsMidwayChangesNothing)
{
    // Property rows already stored under the new id clash with the moved ones.
    const Kx::Guid target = Kx::NewGuid();
    CKxPtr<IKxVariant> v;
    v.Assign(new CKxVariant());
    EXPECT_EQ(Kx::KX_OK, v->SetUInt32(1));
    // This gives target an id row and a property row but no object record, so the clash comes from
    // the property with the same key as sub's, not from an existing object as in the previous
    // test.
    ASSERT_EQ(m_db->SetProperty(target, Kx::PropKey(kStructureCat, 16), v, Kx::Db::kPropertyNoChangeLog), Kx::KX_OK);
    EXPECT_EQ(m_db->ChangeObjectId(sub, target), Kx::EKX_DATABASE_CONSTRAINT);
    // The id, the child's parent link and the record must all still be sub's, which shows that no
    // part of the change was kept.
    EXPECT_TRUE(m_db->ObjectExists(sub));
    EXPECT_EQ(Parent(c), sub);
    EXPECT_EQ(Count("otable WHERE oid=" + std::to_string(RowOf(sub))), 1);
}

TEST_F(DatabaseStructure, CopyMakesOneRecordAndLeavesTheSource)
{
    const Kx::Guid copy = Kx::NewGuid();
    ASSERT_EQ(m_db->CopyObject(folder, copy, root), Kx::KX_OK);
    EXPECT_EQ(Parent(copy), root);
    // The copy has no children, while folder keeps its three direct ones: a, b and sub. The object
    // c counts under sub.
    EXPECT_EQ(Count("otable WHERE pid=" + std::to_string(RowOf(copy))), 0);
    EXPECT_EQ(Count("otable WHERE pid=" + std::to_string(RowOf(folder))), 3);
    CKxPtr<IKxVariant> v;
    ASSERT_EQ(m_db->GetProperty(copy, Kx::PropKey(kStructureCat, 16), v.ResetForOutput()), Kx::KX_OK);
    uint32_t n = 0;
    EXPECT_EQ(Kx::KX_OK, v->GetUInt32(&n));
    // The value 1 is the one SetUp gave folder, so properties are copied along with the record.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(m_db->CopyObject(Kx::NewGuid(), Kx::NewGuid(), root), Kx::EKX_NOT_FOUND);
}

TEST_F(DatabaseStructure, UnchangedWriteOfASoftDeletedObjectRecoversIt)
{
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, a), Kx::KX_OK);
    // Same parent, class and value 2 as in SetUp. A write that finds nothing different must still
    // clear the deleted mark and return the property row to the own namespace.
    ASSERT_EQ(m_db->WriteObject(NewValuedObject(a, folder, Kx::kClassItem, 2), 0), Kx::KX_OK);
    EXPECT_EQ(Options(a), 0);
    EXPECT_EQ(NsRows(a, m_db->OwnNamespace()), 1);
}
