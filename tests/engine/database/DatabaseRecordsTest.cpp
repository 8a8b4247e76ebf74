// Object records and properties: the value encoding, the write flags and the
// change log of property writes.
#include "DatabaseFixture.h"

#include "KxGenObject.h"
#include "KxPropIdList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <functional>

namespace {

// Ordinary property category of these tests. Its values go into the typed columns of ptable
// (string, value1) or into pdata, depending on the value's type.
constexpr Kx::Guid kRecordsCat = Kx::Guid::FromString("{11111111-2222-3333-4444-555555555555}");
// Under this category even plain texts and numbers are expected in the pdata blob, with string and
// value1 left NULL; the last two rows of the round-trip table show it.
constexpr Kx::Guid kInternalCat = CKxDatabase::kInternalCategory;
// Serves as the type of each object built here and also as a payload: the round trip stores it as
// a guid value and as the category of a key value.
constexpr Kx::Guid kType = Kx::Guid::FromString("{0a0a0a0a-0b0b-0c0c-0d0d-0e0e0e0e0e0e}");
constexpr Kx::Guid kFormat = Kx::Guid::FromString("{1a0a0a0a-0b0b-0c0c-0d0d-0e0e0e0e0e0e}");

// Returns a new variant after `set` has filled it. The callback's outcome is not passed on, so
// each callback has to check the result of its own setter.
CKxPtr<IKxVariant> Var(const std::function<void(IKxVariant*)>& set)
{
    CKxPtr<IKxVariant> v;
    v.Assign(new CKxVariant());
    set(v);
    return v;
}

// Builds an object with header fields only and no property of its own, so the tests can count
// ptable rows against exactly the properties they set. Called with null ids and class 0 it gives a
// blank target for a read.
CKxPtr<IKxObject> NewObject(Kx::Guid oid, Kx::Guid pid, uint32_t cls = Kx::kClassItem)
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    EXPECT_EQ(Kx::KX_OK, o->SetOid(oid));
    EXPECT_EQ(Kx::KX_OK, o->SetPid(pid));
    EXPECT_EQ(Kx::KX_OK, o->SetClass(cls));
    EXPECT_EQ(Kx::KX_OK, o->SetType(kType));
    EXPECT_EQ(Kx::KX_OK, o->SetFormat(kFormat));
    return o;
}

// Puts a number under kRecordsCat on the object in memory; nothing reaches the file until the
// object is written.
void SetUInt32(IKxObject* o, uint32_t number, uint32_t value)
{
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kRecordsCat, number), Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(value)); }), 1));
}

} // namespace

// Opens the database with its change log and gives the tests three independent views of a write:
// the count of rows SQLite touched, the number of log entries, and the raw columns of a stored
// property. Tests that need other open options open a second database under another name.
class DatabaseRecords : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog), Kx::KX_OK);
    }
    // SQLite's running total of rows inserted, updated and deleted on this connection since it was
    // opened. The difference of two readings tells how many rows a write touched; rewriting a row
    // with the values it already had would count as well, which is how a needless write shows.
    int64_t Changes() { return sqlite3_total_changes(m_db->MainConnection()); }
    // Counts the log's rows through a connection of its own, so it sees what is committed to the
    // log file. Answers -1 when the query cannot be prepared or gives no row, which keeps an
    // unreadable log apart from an empty one.
    int64_t LogEntries()
    {
        // Stays null when the prepare fails, for instance because the table is absent; the check
        // before the step relies on that.
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_changeLog(), "SELECT count(*) FROM cltable", -1, &stmt, nullptr);
        int64_t n = -1;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        // Finalizing a null statement does nothing, so the failure path needs no branch of its
        // own.
        sqlite3_finalize(stmt);
        return n;
    }
    // Opens the log file beside "objects" on first use and keeps the connection until TearDown.
    // sqlite3_open creates a missing file, so the first call belongs after OpenDb has set up the
    // log. The path is fixed: databases opened under another name are not covered.
    sqlite3* m_changeLog()
    {
        if (!m_clConnection)
            sqlite3_open((PathOf("objects") + "_cl").c_str(), &m_clConnection);
        return m_clConnection;
    }
    // The log connection is closed before the base fixture takes down the rest, so no handle of
    // this class is open on the files by then.
    void TearDown() override
    {
        if (m_clConnection)
            sqlite3_close(m_clConnection);
        DatabaseFixture::TearDown();
    }
    // Returns the property's row as text, bypassing the database's own decoding. Owner and
    // category are stored as row numbers, hence RowOf for both. quote() keeps NULL apart from an
    // empty text (''), and typeof() reports just the kind of pdata, not its bytes. A uint32 5
    // reads "19|NULL|5|null" with a newline at the end.
    std::string Stored(const Kx::Guid& oid, const Kx::PropKey& key)
    {
        return Sqlite3(PathOf("objects"),
                       "SELECT proptype, quote(string), quote(value1), typeof(pdata) FROM ptable WHERE oid=" +
                           std::to_string(RowOf(oid)) + " AND propcat=" + std::to_string(RowOf(key.category)) +
                           " AND propid=" + std::to_string(key.number));
    }
    // Null until a test first counts log entries; owned by the fixture.
    sqlite3* m_clConnection = nullptr;
};

// Each value is written with SetProperty, compared as raw columns, then read back. Checking the
// columns separately matters because an encoder and a decoder that were wrong in the same way
// would still round-trip.
TEST_F(DatabaseRecords, EveryValueTypeRoundTripsThroughItsColumn)
{
    // The numbers sit at the edges of their types. SQLite integers are signed 64-bit, so
    // UINT64_MAX is stored as -1 and proptype 20 is what tells it from a real -1. A date packs
    // year, month and day: 2024 * 65536 + 5 * 256 + 6 = 132646150. Floating-point values, guids,
    // keys and blobs go to pdata.
    const struct {
        const char* what;
        // Decides between typed columns and the blob: the same kind of text is stored in `string`
        // under kRecordsCat and in pdata under kInternalCat.
        Kx::Guid category;
        std::function<void(IKxVariant*)> set;
        const char* stored; // proptype|string|value1|typeof(pdata)
    } cases[] = {
        {"int8 -1", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt8(-1)); }, "1|NULL|-1|null\n"},
        {"uint8", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt8(255)); }, "17|NULL|255|null\n"},
        {"int16", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt16(-32768)); }, "2|NULL|-32768|null\n"},
        {"uint16", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt16(65535)); }, "18|NULL|65535|null\n"},
        {"int32", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt32(-3)); }, "3|NULL|-3|null\n"},
        {"uint32 4000000000", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(4000000000u)); }, "19|NULL|4000000000|null\n"},
        {"int64", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt64(INT64_MIN)); }, "4|NULL|-9223372036854775808|null\n"},
        {"uint64 max", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt64(UINT64_MAX)); }, "20|NULL|-1|null\n"},
        {"bool", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBool(true)); }, "6|NULL|1|null\n"},
        {"date-time", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(1700000000)); }, "10|NULL|1700000000|null\n"},
        {"date", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateValue(2024u << 16 | 5u << 8 | 6u)); }, "11|NULL|132646150|null\n"},
        {"float", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetFloat(1.5f)); }, "7|NULL|NULL|blob\n"},
        {"double", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDouble(-2.25)); }, "8|NULL|NULL|blob\n"},
        {"guid", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetGuid(kType)); }, "28|NULL|NULL|blob\n"},
        {"key", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetPropKey(Kx::PropKey(kType, 16))); }, "29|NULL|NULL|blob\n"},
        {"text", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetText(u"Gr\u00fc\u00dfe 'x'")); }, "30|'Grüße ''x'''|NULL|null\n"},
        {"empty text", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetText(u"")); }, "30|''|NULL|null\n"},
        {"blob", kRecordsCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBytes(3, "abc")); }, "32|NULL|NULL|blob\n"},
        {"internal text", kInternalCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetText(u"bookkeeping")); }, "30|NULL|NULL|blob\n"},
        {"internal number", kInternalCat, [](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(7)); }, "19|NULL|NULL|blob\n"},
    };
    // No object record is written for this id; SetProperty has to accept a property whose owner
    // has none.
    const Kx::Guid oid = Kx::NewGuid();
    uint32_t number = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number advances before it is used, so the first case gets 32, the next 48 and so on.
        // All cases share one object, and distinct keys keep their rows apart.
        const Kx::PropKey key(c.category, number += 16);
        CKxPtr<IKxVariant> value = Var(c.set);
        ASSERT_EQ(m_db->SetProperty(oid, key, value, 0), Kx::KX_OK);
        EXPECT_EQ(Stored(oid, key), c.stored);
        CKxPtr<IKxVariant> back;
        ASSERT_EQ(m_db->GetProperty(oid, key, back.ResetForOutput()), Kx::KX_OK);
        // The type is compared as well as the value, since several types share the value1 column
        // and only proptype separates them.
        EXPECT_EQ(back->GetType(), value->GetType());
        EXPECT_TRUE(back->IsEqual(value));
    }
}

// Texts read back as written whatever their length and letters, both by a
// read of one value and by a batch read of records: short and long ASCII
// around the length read without a string of its own, a letter past ASCII
// at the very end or alone, and a pair of surrogates.
TEST_F(DatabaseRecords, TextsOfEveryLengthAndLetterReadBackAsWritten)
{
    // The pair straddles the boundary between 255 and 256 letters. Different letters keep the two
    // texts distinct beyond their length.
    const std::u16string ascii255(255, u'a'), ascii256(256, u'b');
    const struct {
        const char* what;
        // The accented case is 200 letters plus one, so a check that looked only at the start of
        // the text would take it for ASCII. The surrogate pair is one character held in two UTF-16
        // units.
        std::u16string text;
    } cases[] = {
        {"one letter", u"x"},
        {"255 ASCII letters", ascii255},
        {"256 ASCII letters", ascii256},
        {"long ASCII", std::u16string(5000, u'c')},
        {"a letter past ASCII last", ascii255.substr(0, 200) + u"\u00e9"},
        {"a letter past ASCII alone", u"\u00df"},
        {"a surrogate pair", u"song \U0001F3B5 title"},
    };
    // One key serves all cases, because each case writes a new object.
    const Kx::PropKey key(kRecordsCat, 0x40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Kx::Guid oid = Kx::NewGuid();
        CKxPtr<IKxObject> o = NewObject(oid, Kx::GUID_NULL);
        ASSERT_EQ(o->SetPropertyImpl(key, Var([&](IKxVariant* v) { EXPECT_EQ(v->SetText(c.text.c_str()), Kx::KX_OK); }), 1),
                  Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
        // Gives "(none)" for a missing value, a failed GetString or a null string. No case has
        // that text, so a failed read cannot compare equal by accident.
        const auto textOf = [](IKxVariant* v) {
            CKxPtr<IKxString> s;
            return v && v->GetString(s.ResetForOutput()) == Kx::KX_OK && s ? std::u16string(s->GetBuffer())
                                                                       : std::u16string(u"(none)");
        };
        CKxPtr<IKxVariant> one;
        ASSERT_EQ(m_db->GetProperty(oid, key, one.ResetForOutput()), Kx::KX_OK);
        EXPECT_TRUE(textOf(one) == c.text);
        CKxPtr<IKxObject> target;
        target.Assign(new CKxGenObject());
        // The batch read takes parallel arrays: id i fills object i and reports in result i. The
        // array only borrows the pointer; `target` keeps the object alive.
        IKxObject* raw[] = {target.Get()};
        // Starts as a failure, so the KX_OK checked below has to come from the call. The batch
        // answers twice, once for the call as a whole and once for each record.
        Kx::Result result = Kx::EKX_FAILED;
        ASSERT_EQ(m_db->ReadObjectRecords(1, &oid, raw, &result), Kx::KX_OK);
        ASSERT_EQ(result, Kx::KX_OK);
        CKxPtr<IKxVariant> batch;
        ASSERT_EQ(target->GetPropertyImpl(key, batch.ResetForOutput(), 1), Kx::KX_OK);
        EXPECT_TRUE(textOf(batch) == c.text);
    }
}

// Follows one property through set, set again, change of type and delete, comparing touched rows
// and log entries at each step.
TEST_F(DatabaseRecords, SetPropertyWritesOnlyChangesAndLogsThem)
{
    const Kx::Guid oid = Kx::NewGuid();
    const Kx::PropKey key(kRecordsCat, 32);
    ASSERT_EQ(m_db->WriteObject(NewObject(oid, kDbId), 0), Kx::KX_OK);
    // Taken after the object itself is written, so that whatever this write logged is part of the
    // baseline.
    const int64_t entries = LogEntries();
    ASSERT_EQ(m_db->SetProperty(oid, key, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(5)); }), 0), Kx::KX_OK);
    EXPECT_EQ(LogEntries(), entries + 1);
    // The same value is set a second time: the touched-row count and the log must both stand
    // still, so the database has to compare before it writes.
    const int64_t before = Changes();
    EXPECT_EQ(m_db->SetProperty(oid, key, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(5)); }), 0), Kx::KX_OK);
    EXPECT_EQ(Changes(), before);
    EXPECT_EQ(LogEntries(), entries + 1);
    // A changed value of another type leaves no stale column behind.
    ASSERT_EQ(m_db->SetProperty(oid, key, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetText(u"five")); }), Kx::Db::kPropertyNoChangeLog),
              Kx::KX_OK);
    // The earlier number 5 was in value1, which must be NULL again now that the value is a text.
    EXPECT_EQ(Stored(oid, key), "30|'five'|NULL|null\n");
    // The value did change, but kPropertyNoChangeLog keeps the change out of the log, so the count
    // is still one above the baseline.
    EXPECT_EQ(LogEntries(), entries + 1);
    // A change of type replaces the row of the key and does not add a second one.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(RowOf(oid))), 1);

    EXPECT_EQ(m_db->DeleteProperty(oid, key, 0), Kx::KX_OK);
    // The output pointer is a temporary that lives until the end of the statement; only the result
    // code matters here.
    EXPECT_EQ(m_db->GetProperty(oid, key, CKxPtr<IKxVariant>().ResetForOutput()), Kx::EKX_NOT_FOUND);
    // A category never stored: not found; a missing key of a known one: nothing to do.
    EXPECT_EQ(m_db->DeleteProperty(oid, Kx::PropKey(Kx::NewGuid(), 16), 0), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->DeleteProperty(oid, Kx::PropKey(kRecordsCat, 4000), 0), Kx::KX_OK);
    // An owner id that was never stored is answered as not found too, although the key's category
    // is known.
    EXPECT_EQ(m_db->DeleteProperty(Kx::NewGuid(), key, 0), Kx::EKX_NOT_FOUND);
}

// Writes one object and reads it back as a header, as a listed selection, as a whole and as
// properties alone, checking what each kind of read leaves out as well as what it brings.
TEST_F(DatabaseRecords, ObjectHeaderAndPropertiesReadBack)
{
    const Kx::Guid parent = Kx::NewGuid(), oid = Kx::NewGuid();
    CKxPtr<IKxObject> o = NewObject(oid, parent, Kx::kClassContainer);
    // Two separate bits, so a read that kept just the low or the high one would show at the
    // comparison below.
    EXPECT_EQ(Kx::KX_OK, o->SetAttributes(0x81));
    EXPECT_EQ(Kx::KX_OK, o->SetName(u"Holiday"));
    SetUInt32(o, 48, 1);
    SetUInt32(o, 64, 2);
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteValueOne), Kx::KX_OK);
    // kWriteValueOne shows up as 1 in the value column of the object's otable row.
    EXPECT_EQ(QueryInt("SELECT value FROM otable WHERE oid=" + std::to_string(RowOf(oid))), 1);

    // The target starts with null ids and class 0, so the parent and class compared below can only
    // have come from the read.
    CKxPtr<IKxObject> header = NewObject(Kx::GUID_NULL, Kx::GUID_NULL, 0);
    ASSERT_EQ(m_db->ReadObjectHeader(oid, header), Kx::KX_OK);
    Kx::Guid g;
    uint32_t n = 0;
    EXPECT_EQ(Kx::KX_OK, header->GetPid(&g));
    EXPECT_EQ(g, parent);
    EXPECT_EQ(Kx::KX_OK, header->GetClass(&n));
    EXPECT_EQ(n, Kx::kClassContainer);
    EXPECT_EQ(Kx::KX_OK, header->GetAttributes(&n));
    EXPECT_EQ(n, 0x81u);
    CKxPtr<IKxString> name;
    ASSERT_EQ(header->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"Holiday");
    CKxPtr<IKxVariant> v;
    // A header read brings the name but no other property: 48 is stored for this object and must
    // still be missing from the target.
    EXPECT_NE(header->GetPropertyImpl(Kx::PropKey(kRecordsCat, 48), v.ResetForOutput(), 1), Kx::KX_OK);

    CKxPtr<IKxPropIdList> keys;
    keys.Assign(new CKxPropIdList());
    EXPECT_EQ(Kx::KX_OK, keys->Add(Kx::PropKey(kRecordsCat, 64)));
    EXPECT_EQ(Kx::KX_OK, keys->Add(Kx::PropKey(kRecordsCat, 4000))); // not stored: skipped
    CKxPtr<IKxObject> some = NewObject(Kx::GUID_NULL, Kx::GUID_NULL, 0);
    // With a key list, a stored but unlisted property (48) stays out, and a listed key without a
    // row (4000) does not make the read fail.
    ASSERT_EQ(m_db->ReadObject(oid, some, keys), Kx::KX_OK);
    EXPECT_NE(some->GetPropertyImpl(Kx::PropKey(kRecordsCat, 48), v.ResetForOutput(), 1), Kx::KX_OK);
    ASSERT_EQ(some->GetPropertyImpl(Kx::PropKey(kRecordsCat, 64), v.ResetForOutput(), 1), Kx::KX_OK);
    // A null list asks for every property, so 48 arrives this time.
    CKxPtr<IKxObject> all = NewObject(Kx::GUID_NULL, Kx::GUID_NULL, 0);
    ASSERT_EQ(m_db->ReadObject(oid, all, nullptr), Kx::KX_OK);
    EXPECT_EQ(all->GetPropertyImpl(Kx::PropKey(kRecordsCat, 48), v.ResetForOutput(), 1), Kx::KX_OK);
    // ReadProperties has to honour the same list as ReadObject does.
    CKxPtr<IKxObject> filtered = NewObject(Kx::GUID_NULL, Kx::GUID_NULL, 0);
    ASSERT_EQ(m_db->ReadProperties(oid, filtered, keys), Kx::KX_OK);
    EXPECT_NE(filtered->GetPropertyImpl(Kx::PropKey(kRecordsCat, 48), v.ResetForOutput(), 1), Kx::KX_OK);
    EXPECT_EQ(filtered->GetPropertyImpl(Kx::PropKey(kRecordsCat, 64), v.ResetForOutput(), 1), Kx::KX_OK);

    // An unknown id is not found for both kinds of read; `header` merely serves as a target here.
    EXPECT_EQ(m_db->ReadObjectHeader(Kx::NewGuid(), header), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->ReadObject(Kx::NewGuid(), header, nullptr), Kx::EKX_NOT_FOUND);
}

// One object is written under different flags, and the row counts tell apart what each flag
// rewrites, adds and removes.
TEST_F(DatabaseRecords, WriteFlagsReplaceMergeAndUpdateOnly)
{
    // Without a change log: a logged write also records its differences on
    // the object, which would make the same instance look changed again.
    ASSERT_EQ(OpenDb(0, u"plain"), Kx::KX_OK);
    const Kx::Guid oid = Kx::NewGuid();
    // Completed with the owner's row number at each query, since that number exists only after the
    // first write.
    const std::string rows = "SELECT count(*) FROM ptable WHERE oid=";
    CKxPtr<IKxObject> o = NewObject(oid, kDbId);
    SetUInt32(o, 48, 1);
    SetUInt32(o, 64, 2);
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);

    // A changed object written again without flags: still one row per key.
    SetUInt32(o, 64, 3);
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    EXPECT_EQ(QueryInt(rows + std::to_string(RowOf(oid))), 2);

    // 0x2000000 compares: one update, one insert, the header; nothing else.
    SetUInt32(o, 64, 4);
    SetUInt32(o, 80, 5);
    // Baseline for the merge. Property 48 is unchanged since the last write and must not add to
    // the count: 64 updated, 80 inserted and the header make 3.
    int64_t before = Changes();
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteMerge), Kx::KX_OK);
    EXPECT_EQ(Changes() - before, 3);
    EXPECT_EQ(QueryInt(rows + std::to_string(RowOf(oid))), 3);

    // The same object again: unchanged, nothing rewritten.
    before = Changes();
    ASSERT_EQ(m_db->WriteObject(o, Kx::Db::kWriteMerge), Kx::KX_OK);
    // Even a write without flags must leave the rows alone when the same instance has not been
    // altered since its last write.
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    EXPECT_EQ(Changes(), before);

    // 0x1000000 drops what the object no longer has.
    CKxPtr<IKxObject> smaller = NewObject(oid, kDbId);
    // A second instance with the same id that knows property 48 alone. Replacing everything
    // removes the rows of 64 and 80, taking the count from three to one.
    SetUInt32(smaller, 48, 9);
    ASSERT_EQ(m_db->WriteObject(smaller, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    EXPECT_EQ(QueryInt(rows + std::to_string(RowOf(oid))), 1);

    // 0x10000000 never creates.
    const int64_t ids = QueryInt("SELECT count(*) FROM omtable");
    EXPECT_EQ(m_db->WriteObject(NewObject(Kx::NewGuid(), kDbId), Kx::Db::kWriteUpdateOnly), Kx::EKX_NOT_FOUND);
    // The refused write must not even have entered the new id in omtable, so the id count is
    // compared besides the result.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable"), ids);
}

// Two kinds of bookkeeping on the object steer a write here: a marker that must not reach the
// file, and key lists that decide which rows are touched.
TEST_F(DatabaseRecords, WriteMarkerNeverStoredAndChangeSetsWriteByList)
{
    const Kx::Guid oid = Kx::NewGuid();
    CKxPtr<IKxObject> o = NewObject(oid, kDbId);
    SetUInt32(o, 48, 1);
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kInternalCat, 1872), Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBool(true)); }), 1));
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(m_db->GetProperty(oid, Kx::PropKey(kInternalCat, 1872), v.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // The write also takes the marker off the object in memory, so it is gone from there as well
    // as absent from the file.
    EXPECT_NE(o->GetPropertyImpl(Kx::PropKey(kInternalCat, 1872), v.ResetForOutput(), 1), Kx::KX_OK);

    // Added 80, changed 48, removed nothing: only those rows are touched.
    SetUInt32(o, 48, 2);
    SetUInt32(o, 80, 3);
    SetUInt32(o, 96, 4); // not listed: not written
    // Wraps property numbers of kRecordsCat as a key list inside a variant, the form in which the
    // object carries its change sets. Empty braces give an empty list, not a missing one.
    const auto list = [](std::initializer_list<uint32_t> numbers) {
        CKxPtr<IKxPropIdList> ids;
        ids.Assign(new CKxPropIdList());
        for (uint32_t n : numbers)
            EXPECT_EQ(Kx::KX_OK, ids->Add(Kx::PropKey(kRecordsCat, n)));
        return Var([&](IKxVariant* x) { EXPECT_EQ(Kx::KX_OK, x->SetPropIdList(ids)); });
    };
    {
        CKxPtr<IKxPropIdList> probe;
        // The rest depends on the variant handing its list back. When it cannot, the test is
        // skipped from here on; the marker checks above have already run.
        if (list({80})->GetPropIdList(probe.ResetForOutput()) == Kx::EKX_NOT_IMPLEMENTED)
            GTEST_SKIP() << "the variant cannot hand out property-id lists in this build";
    }
    // The three lists name the keys added (80), changed (48) and removed (none). All three are set
    // before the write, which then goes by them and not by everything the object holds.
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kInternalCat, 1648), list({80}), 1));
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kInternalCat, 1664), list({48}), 1));
    EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(Kx::PropKey(kInternalCat, 1680), list({}), 1));
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    EXPECT_EQ(Stored(oid, Kx::PropKey(kRecordsCat, 48)), "19|NULL|2|null\n");
    EXPECT_EQ(Stored(oid, Kx::PropKey(kRecordsCat, 80)), "19|NULL|3|null\n");
    // 96 has a value on the object but is in no list, so it must not have been stored.
    EXPECT_EQ(m_db->GetProperty(oid, Kx::PropKey(kRecordsCat, 96), v.ResetForOutput()), Kx::EKX_NOT_FOUND);
}

// The object is written with neither time set; kOpenStampTimes makes the write supply both.
TEST_F(DatabaseRecords, StampedTimesAreSetWhenMissing)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenStampTimes, u"stamped"), Kx::KX_OK);
    const Kx::Guid oid = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(oid, kDbId), 0), Kx::KX_OK);
    CKxPtr<IKxVariant> created, modified;
    ASSERT_EQ(m_db->GetProperty(oid, Kx::kKeyCreatedTime, created.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(m_db->GetProperty(oid, Kx::kKeyModifiedTime, modified.ResetForOutput()), Kx::KX_OK);
    // 10 is the stored type of a date-time, the same number the round-trip table expects for it.
    EXPECT_EQ(created->GetType(), 10u);
}

// Writes records of different sizes, each time one that fits and one whose last value is refused,
// and checks that the second leaves nothing behind while its neighbours stay complete.
TEST_F(DatabaseRecords, ARecordOfManyValuesOfEveryKindIsStoredWholeOrNotAtAll)
{
    ASSERT_EQ(OpenDb(0, u"many"), Kx::KX_OK);
    // The trigger below recognises the value to refuse by this number. No regular value collides
    // with it: the uint32 values stay below 300 and the int64 values are negative.
    constexpr uint32_t kRefused = 0x5EF05ED;
    // A temporary trigger belongs to one connection, so it has to be created on the one the
    // database writes through. RAISE(ABORT) undoes just the failing statement and leaves earlier
    // ones of the transaction standing; removing the rest of the record is therefore the
    // database's own work, and that is what is tested.
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(),
                           ("CREATE TEMP TRIGGER refuse BEFORE INSERT ON ptable WHEN NEW.value1=" +
                            std::to_string(kRefused) + " BEGIN SELECT RAISE(ABORT,'refused'); END")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // One MiB. A record of 300 values holds 42 of these, at i = 6, 13, ... 293.
    const std::string big(1 << 20, 'b');
    // The i-th value of a record: every kind of column, an empty text and a
    // large blob among them.
    const auto valueAt = [&](size_t i) {
        // The value depends on i alone, so the read-back can build the expected value again
        // instead of keeping it. Capturing by reference is fine because Var runs the callback
        // before it returns.
        return Var([&](IKxVariant* v) {
            switch (i % 7) {
            case 0: EXPECT_EQ(Kx::KX_OK, v->SetUInt32(static_cast<uint32_t>(i))); break;
            case 1: EXPECT_EQ(Kx::KX_OK, v->SetText((u"value " + std::u16string(i % 5, u'x')).c_str())); break;
            case 2: EXPECT_EQ(Kx::KX_OK, v->SetText(u"")); break;
            case 3: EXPECT_EQ(Kx::KX_OK, v->SetBytes(3, "abc")); break;
            case 4: EXPECT_EQ(Kx::KX_OK, v->SetDouble(-0.5 * static_cast<double>(i))); break;
            case 5: EXPECT_EQ(Kx::KX_OK, v->SetInt64(-static_cast<int64_t>(i) << 40)); break;
            default: EXPECT_EQ(Kx::KX_OK, v->SetBytes(static_cast<uint32_t>(big.size()), big.data())); break;
            }
        });
    };
    // An object with n values under the keys 16, 32, ... 16 * n. With `refuseLast` the final one
    // is the number the trigger rejects; for n = 1 that is the whole record.
    const auto record = [&](const Kx::Guid& oid, size_t n, bool refuseLast) {
        CKxPtr<IKxObject> o = NewObject(oid, kDbId);
        for (size_t i = 0; i < n; ++i) {
            CKxPtr<IKxVariant> v = refuseLast && i + 1 == n
                                       ? Var([&](IKxVariant* r) { EXPECT_EQ(Kx::KX_OK, r->SetUInt32(kRefused)); })
                                       : valueAt(i);
            EXPECT_EQ(o->SetPropertyImpl(Kx::PropKey(kRecordsCat, 16 * static_cast<uint32_t>(i + 1)), v, 1), Kx::KX_OK);
        }
        return o;
    };
    // The sizes lie on both sides of 16 and just past 32, with a single value and a long record at
    // the ends.
    for (size_t n : {1u, 15u, 16u, 17u, 33u, 300u}) {
        // Each size runs with every write on its own and again inside one caller's transaction,
        // where undoing the refused record must not touch the records before and after it.
        for (bool inBatch : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (inBatch ? " values, in a batch" : " values"));
            const Kx::Guid kept = Kx::NewGuid(), refused = Kx::NewGuid(), other = Kx::NewGuid();
            if (inBatch) {
                ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
            }
            EXPECT_EQ(m_db->WriteObject(record(kept, n, false), 0), Kx::KX_OK);
            // A value the file refuses, in the record's last statement: none
            // of its values stays, and the write says so.
            EXPECT_TRUE(Kx::Failed(m_db->WriteObject(record(refused, n, true), 0)));
            // Written after the failure, which shows that the database, and in a batch the open
            // transaction, is still usable.
            EXPECT_EQ(m_db->WriteObject(record(other, 2, false), 0), Kx::KX_OK);
            if (inBatch) {
                ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
            }

            EXPECT_FALSE(m_db->ObjectExists(refused));
            // Looks the owner up through omtable by the two halves of its id, because a refused id
            // may have no row number to ask for. The halves are cast to signed, as SQLite stores
            // its integers.
            EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable p JOIN omtable m ON m.ROWID=p.oid WHERE m.oidhi=" +
                               std::to_string(static_cast<int64_t>(refused.Low())) +
                               " AND m.oidlo=" + std::to_string(static_cast<int64_t>(refused.High()))),
                      0);
            EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(RowOf(other))), 2);
            // Every value has its own key, so a complete record has exactly n rows.
            EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(RowOf(kept))),
                      static_cast<int64_t>(n));
            for (size_t i = 0; i < n; ++i) {
                CKxPtr<IKxVariant> back;
                ASSERT_EQ(m_db->GetProperty(kept, Kx::PropKey(kRecordsCat, 16 * static_cast<uint32_t>(i + 1)),
                                            back.ResetForOutput()),
                          Kx::KX_OK)
                    << "value " << i;
                // Compared one by one, as a row count alone would not notice values stored under
                // each other's keys.
                EXPECT_TRUE(back->IsEqual(valueAt(i))) << "value " << i;
            }
        }
    }
}
