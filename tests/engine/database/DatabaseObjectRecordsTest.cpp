// The records of many objects read at once: each target as a read of its
// own object fills it, in a fixed number of statements whatever the count.
#include "DatabaseFixture.h"
#include "IKxDatabaseRecords.h"
#include "KxStream.h"

#include <sqlite3.h>

using namespace DbTest;

namespace {

constexpr Kx::Guid kRecordsCat = Kx::Guid::FromString("{2c6d8e41-7a53-4f0b-9d12-83e5b4a6c9f0}");
const Kx::PropKey kRecordNote(kRecordsCat, 21);
const Kx::PropKey kRecordCount(kRecordsCat, 22);

// The saved form of an object: the same bytes, the same header and values.
std::vector<uint8_t> Saved(IKxObject* object)
{
    CKxPtr<IKxSerialization> ser;
    EXPECT_EQ(ser.QueryFrom(object), Kx::KX_OK);
    if (!ser)
        return {};
    CKxStreamLenCounter counter(false);
    EXPECT_EQ(ser->Save(&counter), Kx::KX_OK);
    CKxBufferStreamer buffer;
    EXPECT_EQ(buffer.Allocate(counter.Total()), Kx::KX_OK);
    EXPECT_EQ(ser->Save(&buffer), Kx::KX_OK);
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Size());
}

class DatabaseObjectRecords : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(records.QueryFrom(m_db.Get()), Kx::KX_OK);
    }
    CKxPtr<IKxObject> Empty()
    {
        CKxPtr<IKxObject> o;
        o.Assign(new CKxGenObject());
        return o;
    }
    CKxPtr<IKxDatabaseRecords> records;
};

// Objects with no, one and several properties, of two parents, one of them
// deleted; an id without a record; an id asked twice. Each target
// saves the same bytes as the object read alone; the one without a record
// is left as it was and answered EKX_NOT_FOUND.
TEST_F(DatabaseObjectRecords, EachTargetAsItsOwnReadFillsIt)
{
    const Kx::Guid parent = Kx::NewGuid(), other = Kx::NewGuid();
    const Kx::Guid bare = Kx::NewGuid(), noted = Kx::NewGuid(), full = Kx::NewGuid(), gone = Kx::NewGuid(),
                   never = Kx::NewGuid();
    const auto number = [](int64_t n) { return Var([&](IKxVariant* v) { EXPECT_EQ(v->SetInt64(n), Kx::KX_OK); }); };
    ASSERT_EQ(m_db->WriteObject(NewObject(parent, Kx::GUID_NULL, Kx::kClassContainer), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(NewObject(bare, parent), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(NewObject(noted, parent, Kx::kClassItem, {{kRecordNote, Text(u"n")}}), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(NewObject(full, other, Kx::kClassItem,
                                          {{kRecordNote, Text(u"x'); DROP TABLE otable; --")},
                                           {kRecordCount, number(-5)},
                                           {Kx::kKeyName, Text(u"full name")}}),
                                0),
              Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(NewObject(gone, parent, Kx::kClassItem, {{kRecordNote, Text(u"g")}}), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->DeleteObject(0, gone), Kx::KX_OK);

    const std::vector<Kx::Guid> ids{full, bare, never, noted, gone, full, parent};
    std::vector<CKxPtr<IKxObject>> targets;
    std::vector<IKxObject*> raw;
    for (size_t i = 0; i < ids.size(); ++i) {
        targets.push_back(Empty());
        raw.push_back(targets.back().Get());
    }
    const std::vector<uint8_t> untouched = Saved(targets[2]);
    std::vector<Kx::Result> results(ids.size(), Kx::KX_FALSE);
    ASSERT_EQ(records->ReadObjectRecords(static_cast<uint32_t>(ids.size()), ids.data(), raw.data(), results.data()),
              Kx::KX_OK);

    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        CKxPtr<IKxObject> alone = Empty();
        const Kx::Result read = m_db->ReadObject(ids[i], alone, nullptr);
        EXPECT_EQ(results[i], read == Kx::KX_OK ? Kx::KX_OK : Kx::EKX_NOT_FOUND);
        if (read == Kx::KX_OK) {
            EXPECT_EQ(Saved(targets[i]), Saved(alone));
        }
    }
    EXPECT_EQ(results[2], Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Saved(targets[2]), untouched);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 4) << "the tables were touched";
}

// Ids asked in every kind of pattern over records stored one after another
// (so that their rows lie close together): runs with holes, holes wider
// than a run may span, the same id twice, reverse order, ids far apart and
// a lone one. Each target reads as its object alone does, and takes nothing
// of the unasked records stored between the asked ones.
TEST_F(DatabaseObjectRecords, AskedIdsInRunsWithHolesReadAsEachAlone)
{
    const Kx::Guid parent = Kx::NewGuid();
    std::vector<Kx::Guid> ids;
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    for (int i = 0; i < 40; ++i) {
        ids.push_back(Kx::NewGuid());
        const std::u16string note = u"note " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> values{{kRecordNote, Text(note.c_str())}};
        // Some records hold more values than others, some none at all.
        if (i % 3 == 0)
            values.emplace_back(kRecordCount, Var([&](IKxVariant* v) { EXPECT_EQ(v->SetInt64(i), Kx::KX_OK); }));
        if (i % 7 == 5)
            values.clear();
        ASSERT_EQ(m_db->WriteObject(NewObject(ids.back(), parent, Kx::kClassItem, values), 0), Kx::KX_OK);
    }
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    const struct {
        const char* what;
        std::vector<int> asked;
    } cases[] = {
        {"every other one", {0, 2, 4, 6, 8, 10, 12}},
        {"runs with holes wider than a run spans", {1, 2, 3, 9, 10, 20, 21, 22, 23}},
        {"the same id twice inside a run", {5, 6, 6, 7, 5}},
        {"reverse order", {30, 29, 28, 27, 26}},
        {"far apart", {0, 19, 39}},
        {"a lone one", {17}},
        {"all of them", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> asked = c.asked;
        if (asked.empty())
            for (int i = 0; i < 40; ++i)
                asked.push_back(i);
        std::vector<Kx::Guid> askedIds;
        std::vector<CKxPtr<IKxObject>> targets;
        std::vector<IKxObject*> raw;
        for (int i : asked) {
            askedIds.push_back(ids[static_cast<size_t>(i)]);
            targets.push_back(Empty());
            raw.push_back(targets.back().Get());
        }
        std::vector<Kx::Result> results(asked.size(), Kx::KX_FALSE);
        ASSERT_EQ(records->ReadObjectRecords(static_cast<uint32_t>(asked.size()), askedIds.data(), raw.data(),
                                             results.data()),
                  Kx::KX_OK);
        for (size_t k = 0; k < asked.size(); ++k) {
            CKxPtr<IKxObject> alone = Empty();
            ASSERT_EQ(m_db->ReadObject(askedIds[k], alone, nullptr), Kx::KX_OK);
            EXPECT_EQ(results[k], Kx::KX_OK) << asked[k];
            EXPECT_EQ(Saved(targets[k]), Saved(alone)) << asked[k];
        }
    }
}

// Nothing asked is nothing read; null arrays with a count and null targets
// are refused, the others still read.
TEST_F(DatabaseObjectRecords, EmptyAndNullArguments)
{
    const Kx::Guid a = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(a, Kx::GUID_NULL, Kx::kClassItem, {{kRecordNote, Text(u"a")}}), 0), Kx::KX_OK);
    EXPECT_EQ(records->ReadObjectRecords(0, nullptr, nullptr, nullptr), Kx::KX_OK);
    CKxPtr<IKxObject> target = Empty();
    IKxObject* raw[] = {target.Get(), nullptr};
    const Kx::Guid ids[] = {a, a};
    Kx::Result results[2] = {Kx::KX_FALSE, Kx::KX_FALSE};
    EXPECT_EQ(records->ReadObjectRecords(2, nullptr, raw, results), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(records->ReadObjectRecords(2, ids, nullptr, results), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(records->ReadObjectRecords(2, ids, raw, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(records->ReadObjectRecords(2, ids, raw, results), Kx::KX_OK);
    EXPECT_EQ(results[0], Kx::KX_OK);
    EXPECT_EQ(results[1], Kx::EKX_INVALID_PARAMETER);
    CKxPtr<IKxObject> alone = Empty();
    ASSERT_EQ(m_db->ReadObject(a, alone, nullptr), Kx::KX_OK);
    EXPECT_EQ(Saved(target), Saved(alone));
}

// The statements a read runs do not grow with the count of records: as
// many statement runs for 1,000 records as for 10.
TEST_F(DatabaseObjectRecords, AThousandRecordsTakeAsManyStatementRunsAsTen)
{
    const Kx::Guid parent = Kx::NewGuid();
    std::vector<Kx::Guid> ids;
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    for (int i = 0; i < 1000; ++i) {
        ids.push_back(Kx::NewGuid());
        ASSERT_EQ(m_db->WriteObject(NewObject(ids.back(), parent, Kx::kClassItem, {{kRecordNote, Text(u"n")}}), 0),
                  Kx::KX_OK);
    }
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    // Every run of every statement the connection keeps (its statements are
    // cached, so a statement run once per record counts once per record).
    const auto runs = [&] {
        int64_t n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(m_db->MainConnection(), nullptr); s;
             s = sqlite3_next_stmt(m_db->MainConnection(), s))
            n += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
        return n;
    };
    const auto runsFor = [&](size_t n) {
        std::vector<CKxPtr<IKxObject>> targets;
        std::vector<IKxObject*> raw;
        for (size_t i = 0; i < n; ++i) {
            targets.push_back(Empty());
            raw.push_back(targets.back().Get());
        }
        std::vector<Kx::Result> results(n, Kx::KX_FALSE);
        const int64_t before = runs();
        EXPECT_EQ(records->ReadObjectRecords(static_cast<uint32_t>(n), ids.data(), raw.data(), results.data()),
                  Kx::KX_OK);
        const int64_t after = runs();
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(results[i], Kx::KX_OK);
        return after - before;
    };
    runsFor(1); // the statements are prepared and cached once
    const int64_t ten = runsFor(10);
    EXPECT_GT(ten, 0);
    EXPECT_EQ(runsFor(1000), ten);
}

} // namespace
