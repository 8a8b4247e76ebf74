// A new record written inside the owner's transaction (the repository's
// batch of first records) that fails part way leaves nothing of itself
// behind, keeps what was stored under its id before, and never lets the
// owner commit half of it: either the batch commits without it, or the
// commit reports the loss and nothing of the batch lands. A writer of such
// batches killed at any point leaves each batch whole or absent.
#include "DatabaseFixture.h"
#include "KxGuidList.h"
#include "KxString.h"
#include "KxTestSmallDisk.h"

#include <algorithm>
#include <string_view>

using namespace DbTest;

namespace {

constexpr Kx::Guid kNewRecordCat = Kx::Guid::FromString("{72111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kNewFirst{kNewRecordCat, 16};
constexpr Kx::PropKey kNewSecond{kNewRecordCat, 32};
constexpr Kx::PropKey kHeldBefore{kNewRecordCat, 48};
constexpr Kx::Guid kNewRecordParent = Kx::Guid::FromString("{a2111111-2222-3333-4444-555555555555}");
// The second value of the record that fails: a trigger refuses its row.
constexpr uint32_t kRefusedValue = 4242;

CKxPtr<IKxVariant> NewRecordU32(uint32_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(n)); });
}

using DatabaseNewRecord = DatabaseFixture;

TEST_F(DatabaseNewRecord, AFailedNewRecordInABatchLeavesNoPartOfItAndKeepsWhatItsIdHadStored)
{
    struct Case {
        const char* what;
        // SQL run once the batch's first record is written (may be empty).
        std::string fault;
        // The failing record's id has a property stored before the batch.
        bool storedBefore;
        // The failing record carries a value so large that the file may not grow for it.
        bool large;
        // The failing record's id has a resource stored before the batch.
        bool resourceBefore = false;
        // That property or resource is stored inside the batch, just before
        // the failing record (after its id was entered there).
        bool inBatch = false;
        // The fault refuses every delete of a value, the batch's own too.
        bool deletesRefused = false;
    };
    const std::string refuseSecond = "CREATE TEMP TRIGGER refuse BEFORE INSERT ON ptable WHEN NEW.value1=" +
                                     std::to_string(kRefusedValue) + " BEGIN SELECT RAISE(ABORT,'refused'); END";
    const Case cases[] = {
        {"its second property refused", refuseSecond, false, false},
        {"its second property refused, its id holding a property", refuseSecond, true, false},
        {"its second property refused, its id holding a resource", refuseSecond, false, false, true},
        {"its second property refused and every row delete refused too",
         refuseSecond + "; CREATE TEMP TRIGGER nodelete BEFORE DELETE ON ptable BEGIN SELECT RAISE(ABORT,'no'); END; "
                        "CREATE TEMP TRIGGER nodeleteo BEFORE DELETE ON otable BEGIN SELECT RAISE(ABORT,'no'); END",
         false, false, false, false, true},
        {"the file full", "", false, true},
        {"its second property refused, its id given a property earlier in the batch", refuseSecond, true, false, false,
         true},
        {"its second property refused, its id given a resource earlier in the batch", refuseSecond, false, false, true,
         true},
    };
    // The repository sets each record's key just before the record; a
    // storage session sets every key of its batch first, then writes the
    // records (into a database that keeps a change log, for a phone).
    for (const bool keysFirst : {false, true})
    for (const bool logged : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (keysFirst ? ", every key set first" : ", each key before its record") +
                     (logged ? ", with a change log" : ""));
        const uint32_t flags = Kx::Db::kOpenResources | (logged ? Kx::Db::kOpenChangeLog : 0u);
        ASSERT_EQ(OpenDb(flags, u"batch"), Kx::KX_OK);
        const Kx::Guid before = Kx::NewGuid(), a = Kx::NewGuid(), b = Kx::NewGuid(), c2 = Kx::NewGuid();
        ASSERT_EQ(m_db->WriteObject(NewObject(before, kNewRecordParent, Kx::kClassItem, {{kNewFirst, NewRecordU32(7)}}), 0), Kx::KX_OK);
        const auto storeUnderB = [&] {
            if (c.storedBefore) {
                ASSERT_EQ(m_db->SetProperty(b, kHeldBefore, NewRecordU32(99), 0), Kx::KX_OK);
            }
            if (c.resourceBefore) {
                ASSERT_EQ(m_db->CreateResource(b, kNewRecordParent, 5, nullptr, nullptr), Kx::KX_OK);
            }
        };
        if (!c.inBatch)
            storeUnderB();

        const int64_t logBefore = logged ? QueryInt("SELECT count(*) FROM cl.cltable") : 0;
        ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        const std::pair<Kx::Guid, const char16_t*> keys[] = {{a, u"a"}, {b, u"b"}, {c2, u"c"}};
        if (keysFirst) {
            for (const auto& [id, key] : keys)
                ASSERT_EQ(m_db->SetObjectKey(key, id), Kx::KX_OK);
        }
        const auto write = [&](const Kx::Guid& id, const char16_t* key, uint32_t second) {
            if (!keysFirst) {
                const Kx::Result keyed = m_db->SetObjectKey(key, id);
                if (Kx::Failed(keyed))
                    return keyed;
            }
            CKxPtr<IKxObject> o = NewObject(id, kNewRecordParent, Kx::kClassItem, {{kNewFirst, NewRecordU32(1)}, {kNewSecond, NewRecordU32(second)}});
            if (id == b && c.large) {
                const std::u16string text(40000, u'x');
                EXPECT_EQ(o->SetPropertyImpl(Kx::kKeyName, Text(text.c_str()), 1), Kx::KX_OK);
            }
            return m_db->WriteObject(o, Kx::Db::kWriteMerge);
        };
        ASSERT_EQ(write(a, u"a", 2), Kx::KX_OK);
        if (c.inBatch)
            storeUnderB();
        if (!c.fault.empty()) {
            ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), c.fault.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        if (c.large) {
            const std::string limit = "PRAGMA main.max_page_count=" + std::to_string(QueryInt("PRAGMA main.page_count"));
            ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), limit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        EXPECT_TRUE(Kx::Failed(write(b, u"b", kRefusedValue)));
        if (sqlite3_get_autocommit(m_db->MainConnection())) {
            // The batch is lost already: no id or key of it is still known.
            Kx::Guid found;
            EXPECT_EQ(m_db->FindObjectByKey(u"a", &found), Kx::EKX_NOT_FOUND);
            EXPECT_FALSE(m_db->ObjectExists(a));
        }
        // The record after it: refused when the batch is lost already.
        const Kx::Result third = write(c2, u"c", 3);
        // A value of a stored record dropped in the same batch.
        const Kx::Result dropped = m_db->DeleteProperty(before, kNewFirst, 0);
        const Kx::Result committed = m_db->CommitTransaction();
        if (Kx::Failed(committed)) {
            EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);

        // What the file holds, through a connection of its own.
        ASSERT_EQ(OpenDb(flags, u"batch"), Kx::KX_OK);
        EXPECT_TRUE(m_db->ObjectExists(before));
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable o JOIN omtable m ON m.ROWID=o.oid WHERE m.oidhi=" +
                           std::to_string(static_cast<int64_t>(b.Low())) + " AND m.oidlo=" +
                           std::to_string(static_cast<int64_t>(b.High()))),
                  0);
        if (Kx::Succeeded(committed)) {
            // The batch landed without the failed record.
            EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 3);
            for (const Kx::Guid& id : {a, c2}) {
                CKxPtr<IKxVariant> v;
                ASSERT_EQ(m_db->GetProperty(id, kNewSecond, v.ResetForOutput()), Kx::KX_OK);
            }
            EXPECT_EQ(third, Kx::KX_OK);
            EXPECT_EQ(Kx::Succeeded(dropped), !c.deletesRefused);
            CKxPtr<IKxVariant> gone;
            EXPECT_EQ(Kx::Failed(m_db->GetProperty(before, kNewFirst, gone.ResetForOutput())), !c.deletesRefused);
            for (const auto& [key, id] : {std::pair{u"a", a}, std::pair{u"c", c2}}) {
                Kx::Guid found;
                EXPECT_EQ(m_db->FindObjectByKey(key, &found), Kx::KX_OK);
                EXPECT_EQ(found, id);
            }
        } else {
            // Lost whole: the commit said so, and nothing of the batch is
            // there, not even a key set after the loss.
            EXPECT_TRUE(Kx::Failed(third));
            EXPECT_TRUE(Kx::Failed(dropped));
            CKxPtr<IKxVariant> kept;
            EXPECT_EQ(m_db->GetProperty(before, kNewFirst, kept.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable WHERE value IN ('a','b','c')"), 0);
            EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 1);
            EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE value1 IN (1,2,3," + std::to_string(kRefusedValue) + ")"), 0);
        }
        if (logged) {
            // The log tells of the records the batch kept, and of no other.
            std::vector<std::pair<uint32_t, Kx::Guid>> entries;
            const int64_t count = QueryInt("SELECT count(*) FROM cl.cltable");
            for (int64_t i = logBefore; i < count; ++i) {
                const int64_t rowid =
                    QueryInt("SELECT ROWID FROM cl.cltable ORDER BY ROWID LIMIT 1 OFFSET " + std::to_string(i));
                uint32_t kind = 0;
                uint64_t stamp = 0;
                CKxPtr<IKxObject> entry;
                ASSERT_EQ(m_db->ReadChangeLogEntry(static_cast<uint64_t>(rowid), &kind, &stamp, entry.ResetForOutput()),
                          Kx::KX_OK);
                Kx::Guid oid;
                ASSERT_EQ(entry->GetOid(&oid), Kx::KX_OK);
                entries.emplace_back(kind, oid);
            }
            using Entries = std::vector<std::pair<uint32_t, Kx::Guid>>;
            Entries kept{{Kx::Db::kChangeAdded, a}, {Kx::Db::kChangeAdded, c2}};
            if (!c.deletesRefused)
                kept.emplace_back(Kx::Db::kChangeUpdated, before);
            EXPECT_EQ(entries, Kx::Succeeded(committed) ? kept : Entries{});
        }
        // Nothing of the failed record, and what its id had stays.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE value1=" + std::to_string(kRefusedValue)), 0);
        CKxPtr<IKxVariant> kept;
        EXPECT_EQ(m_db->GetProperty(b, kHeldBefore, kept.ResetForOutput()) == Kx::KX_OK, c.storedBefore);
        CKxPtr<IKxGuidList> resources;
        EXPECT_EQ(Kx::Succeeded(m_db->GetResourceIds(b, resources.ResetForOutput())) && resources &&
                          resources->Contains(kNewRecordParent),
                  c.resourceBefore);
        // Under its id nothing but the property it had before.
        if (m_db->ObjectExists(b)) {
            EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(RowOf(b))), c.storedBefore ? 1 : 0);
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
        for (const char* suffix : {"", "_res", "_cl"})
            std::remove(PathOf(std::string("batch") + suffix).c_str());
    }
}

// New records of a batch, whichever way their keys came first, are written
// as their rows alone: no savepoint (whose journal copies every page the
// record touches) and no read of a stored record that cannot be there.
TEST_F(DatabaseNewRecord, ABatchOfNewRecordsTakesNoSavepointAndReadsNoStoredRecord)
{
    struct Counts {
        int savepoints = 0;
        int storedReads = 0;
    };
    const auto trace = [](unsigned, void* context, void*, void* sql) {
        const std::string_view text(static_cast<const char*>(sql));
        auto* counts = static_cast<Counts*>(context);
        if (text.starts_with("SAVEPOINT"))
            ++counts->savepoints;
        if (text.find("EXISTS(SELECT 1 FROM otable") != std::string_view::npos ||
            text.starts_with("SELECT ohash,options FROM otable"))
            ++counts->storedReads;
        return 0;
    };
    for (const bool keysFirst : {false, true})
    for (const bool logged : {false, true}) {
        SCOPED_TRACE(std::string(keysFirst ? "every key set first" : "each key before its record") +
                     (logged ? ", with a change log" : ""));
        const std::u16string name = logged ? u"plain_cl" : u"plain";
        ASSERT_EQ(OpenDb(Kx::Db::kOpenResources | (logged ? Kx::Db::kOpenChangeLog : 0u), name), Kx::KX_OK);
        std::vector<Kx::Guid> ids(20);
        for (Kx::Guid& id : ids)
            id = Kx::NewGuid();
        Counts counts;
        ASSERT_EQ(sqlite3_trace_v2(m_db->MainConnection(), SQLITE_TRACE_STMT, trace, &counts), SQLITE_OK);
        ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        const auto key = [&](size_t i) { return u"/phone/" + std::u16string(1, static_cast<char16_t>(u'a' + i)); };
        for (size_t i = 0; keysFirst && i < ids.size(); ++i)
            ASSERT_EQ(m_db->SetObjectKey(key(i).c_str(), ids[i]), Kx::KX_OK);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!keysFirst) {
                ASSERT_EQ(m_db->SetObjectKey(key(i).c_str(), ids[i]), Kx::KX_OK);
            }
            ASSERT_EQ(m_db->WriteObject(NewObject(ids[i], kNewRecordParent, Kx::kClassItem,
                                                  {{kNewFirst, NewRecordU32(1)}, {kNewSecond, NewRecordU32(2)}}),
                                        Kx::Db::kWriteReplaceAll),
                      Kx::KX_OK);
        }
        ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
        ASSERT_EQ(sqlite3_trace_v2(m_db->MainConnection(), 0, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(counts.savepoints, 0);
        EXPECT_EQ(counts.storedReads, 0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), static_cast<int64_t>(ids.size()));
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable"), 2 * static_cast<int64_t>(ids.size()));
        if (logged) {
            EXPECT_EQ(QueryInt("SELECT count(*) FROM cl.cltable WHERE cltype=" + std::to_string(Kx::Db::kChangeAdded)),
                      static_cast<int64_t>(ids.size()));
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
        for (const char* suffix : {"", "_res", "_cl"})
            std::remove(PathOf(Kx::ToUtf8String(name) + suffix).c_str());
    }
}

// Batches of ten keyed new records, as the repository writes a scan's first
// records, killed at random points: each batch is in the file whole or not
// at all, every record with both its values and its key.
TEST_F(DatabaseNewRecord, AWriterOfNewRecordBatchesKilledAtRandomPointsLeavesEachBatchWholeOrAbsent)
{
    constexpr int kBatch = 10;
    std::mt19937 random(20261217);
    // Eight rounds as the repository writes (each key before its record),
    // then four as a phone's session does: every key first, into a
    // database that keeps a change log.
    for (int round = 0; round < 12; ++round) {
        const bool phone = round >= 8;
        SCOPED_TRACE(std::to_string(round) + (phone ? ", keys first, with a change log" : ""));
        const uint32_t flags = Kx::Db::kOpenResources | (phone ? Kx::Db::kOpenChangeLog : 0u);
        const std::u16string name = phone ? u"killed_cl" : u"killed";
        const int commits = KillWriterAfterCommits(random, 5000, [&](const std::function<bool()>& committed) {
            if (Kx::Failed(OpenDb(flags, name)))
                return;
            for (int64_t n = QueryInt("SELECT count(*) FROM otable");; n += kBatch) {
                Kx::Result r = m_db->BeginTransaction();
                std::vector<Kx::Guid> ids(kBatch);
                for (int i = 0; i < kBatch && Kx::Succeeded(r); ++i) {
                    ids[i] = Kx::NewGuid();
                    const std::u16string key = u"/music/" + std::u16string(1, static_cast<char16_t>(u'a' + i)) +
                                               std::u16string(static_cast<size_t>(n % 50) + 1, u'x');
                    r = m_db->SetObjectKey((key + std::u16string(1, static_cast<char16_t>(0x100 + n))).c_str(), ids[i]);
                    if (Kx::Succeeded(r) && !phone)
                        r = m_db->WriteObject(NewObject(ids[i], kNewRecordParent, Kx::kClassItem,
                                                        {{kNewFirst, NewRecordU32(1)}, {kNewSecond, NewRecordU32(2)}}),
                                              Kx::Db::kWriteMerge);
                }
                for (int i = 0; phone && i < kBatch && Kx::Succeeded(r); ++i)
                    r = m_db->WriteObject(NewObject(ids[i], kNewRecordParent, Kx::kClassItem,
                                                    {{kNewFirst, NewRecordU32(1)}, {kNewSecond, NewRecordU32(2)}}),
                                          Kx::Db::kWriteReplaceAll);
                r = Kx::Succeeded(r) ? m_db->CommitTransaction() : r;
                if (Kx::Failed(r) || !committed())
                    return;
            }
        });
        ASSERT_GT(commits, 0);

        ASSERT_EQ(OpenDb(flags, name), Kx::KX_OK);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check<>'ok'"), 0);
        const int64_t records = QueryInt("SELECT count(*) FROM otable");
        EXPECT_GE(records, commits * kBatch);
        EXPECT_EQ(records % kBatch, 0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable"), 2 * records);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid NOT IN (SELECT oid FROM otable)"), 0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable WHERE oid NOT IN (SELECT ROWID FROM omtable WHERE value "
                           "IS NOT NULL)"),
                  0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable WHERE value IS NOT NULL AND ROWID NOT IN "
                           "(SELECT oid FROM otable)"),
                  0);
        if (phone) {
            // The change log committed with the records (the check above
            // covered its file too): one entry each.
            EXPECT_EQ(QueryInt("SELECT count(*) FROM cl.cltable WHERE cltype=" + std::to_string(Kx::Db::kChangeAdded)),
                      records);
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    }
}

} // namespace

namespace {

// Writes that decide, one by one, whether a record is new: inside one
// batch, each sequence leaves the values, key and change-log entries it
// asked for, in the instance that wrote them and in the file alike.
TEST_F(DatabaseNewRecord, WritesOfOneIdInOneBatchLeaveWhatTheLastAskedFor)
{
    struct Step {
        enum Kind { Key, Merge, Replace, Delete, Value, Resource } kind;
        uint32_t first = 0, second = 0; // 0: the value is not carried
    };
    struct Case {
        const char* what;
        std::vector<Step> before; // committed before the batch
        std::vector<Step> batch;
        uint32_t first;  // the stored values at the end (0: none)
        uint32_t second;
        bool resource;
        std::vector<uint32_t> logged; // the batch's change-log entries
    };
    using S = Step;
    const Case cases[] = {
        {"made, then written whole again", {}, {{S::Key}, {S::Merge, 1, 2}, {S::Replace, 5}}, 5, 0, false,
         {Kx::Db::kChangeAdded, Kx::Db::kChangeUpdated}},
        {"made, then merged", {}, {{S::Key}, {S::Merge, 1, 2}, {S::Merge, 5}}, 5, 2, false,
         {Kx::Db::kChangeAdded, Kx::Db::kChangeUpdated}},
        {"stored, then updated and written as new", {{S::Key}, {S::Merge, 1, 2}}, {{S::Replace, 3, 4}, {S::Merge, 6}},
         6, 4, false, {Kx::Db::kChangeUpdated, Kx::Db::kChangeUpdated}},
        {"stored, deleted and made again", {{S::Key}, {S::Merge, 1, 2}}, {{S::Delete}, {S::Key}, {S::Merge, 9}}, 9,
         0, false, {Kx::Db::kChangeDeleted, Kx::Db::kChangeAdded}},
        {"a value set on the id before its record", {}, {{S::Key}, {S::Value, 0, 7}, {S::Merge, 1}}, 1, 7, false,
         {Kx::Db::kChangeAdded}},
        {"a resource stored on the id before its record", {}, {{S::Key}, {S::Resource}, {S::Merge, 1}}, 1, 0, true,
         {Kx::Db::kChangeAdded}},
    };
    for (const bool logged : {false, true}) {
        const uint32_t flags = Kx::Db::kOpenResources | (logged ? Kx::Db::kOpenChangeLog : 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (logged ? ", with a change log" : ""));
            const std::u16string name = logged ? u"sequences_cl" : u"sequences";
            ASSERT_EQ(OpenDb(flags, name), Kx::KX_OK);
            const Kx::Guid id = Kx::NewGuid();
            const auto run = [&](const Step& s) {
                switch (s.kind) {
                case S::Key:
                    return m_db->SetObjectKey(u"/music/x.mp3", id);
                case S::Merge:
                case S::Replace: {
                    std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> values;
                    for (auto [key, n] : {std::pair{kNewFirst, s.first}, std::pair{kNewSecond, s.second}})
                        if (n)
                            values.emplace_back(key, NewRecordU32(n));
                    return m_db->WriteObject(NewObject(id, kNewRecordParent, Kx::kClassItem, values),
                                             s.kind == S::Merge ? Kx::Db::kWriteMerge : Kx::Db::kWriteReplaceAll);
                }
                case S::Delete:
                    return m_db->DeleteObject(0, id);
                case S::Value:
                    return m_db->SetProperty(id, kNewSecond, NewRecordU32(s.second), 0);
                case S::Resource:
                    return m_db->CreateResource(id, kNewRecordParent, 5, nullptr, nullptr);
                }
                return Kx::EKX_FAILED;
            };
            for (const Step& s : c.before)
                ASSERT_EQ(run(s), Kx::KX_OK);
            const int64_t logBefore = logged ? QueryInt("SELECT count(*) FROM cl.cltable") : 0;
            ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
            for (const Step& s : c.batch)
                ASSERT_EQ(run(s), Kx::KX_OK) << s.kind;
            ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);

            for (const bool reopened : {false, true}) {
                SCOPED_TRACE(reopened ? "read by another instance" : "read by the writer");
                if (reopened) {
                    ASSERT_EQ(OpenDb(flags, name), Kx::KX_OK);
                }
                Kx::Guid found;
                ASSERT_EQ(m_db->FindObjectByKey(u"/music/x.mp3", &found), Kx::KX_OK);
                EXPECT_EQ(found, id);
                CKxPtr<IKxObject> read;
                read.Assign(new CKxGenObject());
                ASSERT_EQ(m_db->ReadObject(id, read, nullptr), Kx::KX_OK);
                for (auto [key, n] : {std::pair{kNewFirst, c.first}, std::pair{kNewSecond, c.second}}) {
                    CKxPtr<IKxVariant> v;
                    uint32_t value = 0;
                    if (read->GetPropertyImpl(key, v.ResetForOutput(), 1) == Kx::KX_OK) {
                        EXPECT_EQ(v->GetUInt32(&value), Kx::KX_OK);
                    }
                    EXPECT_EQ(value, n) << key.number;
                }
                CKxPtr<IKxGuidList> resources;
                EXPECT_EQ(Kx::Succeeded(m_db->GetResourceIds(id, resources.ResetForOutput())) && resources &&
                                  resources->Contains(kNewRecordParent),
                          c.resource);
                EXPECT_EQ(QueryInt("SELECT count(*) FROM otable WHERE oid=" + std::to_string(RowOf(id))), 1);
            }
            if (logged) {
                std::vector<uint32_t> kinds;
                sqlite3_stmt* stmt = nullptr;
                ASSERT_EQ(sqlite3_prepare_v2(m_db->MainConnection(), "SELECT cltype FROM cl.cltable ORDER BY rowid",
                                             -1, &stmt, nullptr),
                          SQLITE_OK);
                for (int64_t i = 0; sqlite3_step(stmt) == SQLITE_ROW; ++i)
                    if (i >= logBefore)
                        kinds.push_back(static_cast<uint32_t>(sqlite3_column_int64(stmt, 0)));
                sqlite3_finalize(stmt);
                EXPECT_EQ(kinds, c.logged);
            }
            ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
            m_db.Release();
            for (const char* suffix : {"", "_res", "_cl"})
                std::remove(PathOf(Kx::ToUtf8String(name) + suffix).c_str());
        }
    }
}

} // namespace

// Records of many values written, alone or in one batch, until a real disk
// is full: the write that meets the full disk fails and leaves none of its
// values; every record written before it is whole (or, when the batch is
// lost, absent with the rest of the batch), and the file stays sound.
TEST_F(DatabaseNewRecord, RecordsOfManyValuesWrittenUntilTheDiskIsFullAreEachWholeOrAbsent)
{
    constexpr uint32_t kValues = 40;
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "in one batch" : "each alone");
        KxTest::SmallDisk disk(1 << 20);
        if (!disk.Mounted())
            GTEST_SKIP() << "no small disk of our own (needs permission to mount)";
        m_folder = disk.Path().string() + "/Kestrix/";
        ASSERT_EQ(OpenDb(0, u"full"), Kx::KX_OK);
        if (inBatch) {
            ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        }
        std::vector<Kx::Guid> written;
        Kx::Guid failedId;
        for (int i = 0; i < 5000 && failedId.IsNull(); ++i) {
            const Kx::Guid id = Kx::NewGuid();
            CKxPtr<IKxObject> o = NewObject(id, kNewRecordParent);
            for (uint32_t v = 0; v < kValues; ++v) {
                const std::u16string text(200, static_cast<char16_t>(u'a' + v % 26));
                EXPECT_EQ(o->SetPropertyImpl(Kx::PropKey(kNewRecordCat, 16 * (v + 1)), Text(text.c_str()), 1),
                          Kx::KX_OK);
            }
            if (Kx::Succeeded(m_db->WriteObject(o, 0)))
                written.push_back(id);
            else
                failedId = id;
        }
        ASSERT_FALSE(failedId.IsNull()) << "the disk never filled";
        bool kept = true;
        if (inBatch && Kx::Failed(m_db->CommitTransaction())) {
            EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
            kept = false;
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);

        EXPECT_EQ(Sqlite3(PathOf("full"), "PRAGMA integrity_check"), "ok\n");
        ASSERT_EQ(OpenDb(0, u"full"), Kx::KX_OK);
        EXPECT_FALSE(m_db->ObjectExists(failedId));
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), kept ? static_cast<int64_t>(written.size()) : 0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable"),
                  kept ? static_cast<int64_t>(written.size()) * kValues : 0);
        if (kept) {
            for (const Kx::Guid& id : written)
                EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(RowOf(id))),
                          static_cast<int64_t>(kValues));
        }
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
    }
}

namespace {

// One step of a batch script: K key, W write (! refused), D hard delete,
// S soft delete, P a property under the id alone, R a resource, O a write
// by a second instance on the same file (between batches only).
struct Step {
    char op;
    int id;
    bool refused;
};

int64_t QueryIntOn(sqlite3* conn, const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int64_t v = -1;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
}

std::vector<Step> ParseSteps(std::string_view script)
{
    std::vector<Step> steps;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == ' ')
            continue;
        Step s{script[i], script[i + 1] - '0', false};
        ++i;
        if (i + 1 < script.size() && script[i + 1] == '!') {
            s.refused = true;
            ++i;
        }
        steps.push_back(s);
    }
    return steps;
}

// Every step of a batch whose record write fails part way, wherever it
// stands in the batch and whatever failed: the file then holds what a
// plain replay of the steps reported done holds (each step a transaction
// of its own, on a file that refuses nothing), the change log tells the
// same entries, and a later batch on the same instance, after another
// instance wrote, lands as its replay does.
TEST_F(DatabaseNewRecord, ABatchWithAFailedRecordAnywhereHoldsWhatAReplayOfItsReportedStepsHolds)
{
    const char* const scripts[] = {
        "K0 W0! K1 W1 K2 W2",       // the first record refused
        "K0 W0 K1 W1! K2 W2",       // a middle one
        "K0 W0 K1 W1 K2 W2!",       // the last one
        "K0 K1 K2 W0 W1! W2",       // every key first
        "K0 K1 W0 K2 W1! W2 K3 W3", // keys and records interleaved
        "K0 W0 W0! W1",             // one id written twice, the second refused
        "K0 W0! W0 W1",             // one id written twice, the first refused
        "K0 W0 W1! W2 W1",          // a refused record written again later
        "K0 W0 D0 W0! W1",          // deleted then written again, refused
        "K0 W0 D0 W0 W1!",          // deleted then written again
        "K0 W0 S0 W0! W1",          // soft-deleted then written again, refused
        "R0 K0 W0! P1 W1 R2 W2",    // resources and properties in between
        "K0 W0 P9 D9 W1! R1 W2",    // the stored record deleted in the batch
        "P0 K0 W0! W1",             // a property under the id, in the batch
        "P0 K1 W0! W1",             // the same, another id entered after it
        "R0 K1 W0! W1",             // a resource under the id, another id entered after it
        "W9! W0 W1",                // the stored record's rewrite refused
    };
    enum class Fault { ValueAborted, ValueFailedKeepingRowsBefore, LogEntryRefused, BatchRolledBack, FileFull };
    const std::pair<Fault, const char*> faults[] = {
        {Fault::ValueAborted, "a value's row refused"},
        {Fault::ValueFailedKeepingRowsBefore, "a value's row refused, the rows before it kept"},
        {Fault::LogEntryRefused, "the change-log entry refused"},
        {Fault::BatchRolledBack, "the refusal undoing the whole batch"},
        {Fault::FileFull, "the file full"},
    };
    // Later batch, after another instance wrote under ids 2 and 4.
    const char* const after = "O2 O4 K0 W0 K3 W3 W4 W1";
    // On a memory file system where one can be had: the files' syncs cost
    // nothing there, and the cases are many.
    KxTest::SmallDisk disk(256u << 20);
    if (disk.Mounted())
        m_folder = disk.Path().string() + "/";

    std::vector<Kx::Guid> ids(10);
    const auto keyOf = [](int i) { return u"/k/" + std::u16string(1, static_cast<char16_t>(u'0' + i)); };
    const auto record = [&](int i, bool refused, bool large) {
        std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> values{
            {kNewFirst, NewRecordU32(1)}, {kNewSecond, NewRecordU32(refused ? kRefusedValue : 2u + i)}};
        if (large)
            values.emplace_back(Kx::kKeyName, Text(std::u16string(60000, u'x').c_str()));
        return NewObject(ids[i], kNewRecordParent, Kx::kClassItem, std::move(values));
    };
    // Runs one step on `db`, `other` being a second instance on its file.
    const auto run = [&](CKxDatabase* db, CKxDatabase* other, const Step& s, bool large) -> Kx::Result {
        switch (s.op) {
        case 'K':
            return db->SetObjectKey(keyOf(s.id).c_str(), ids[s.id]);
        case 'W':
            return db->WriteObject(record(s.id, s.refused, large && s.refused), Kx::Db::kWriteReplaceAll);
        case 'D':
            return db->DeleteObject(0, ids[s.id]);
        case 'S':
            return db->DeleteObject(Kx::Db::kDeleteSoft, ids[s.id]);
        case 'P':
            return db->SetProperty(ids[s.id], kHeldBefore, NewRecordU32(90 + s.id), 0);
        case 'R':
            return db->CreateResource(ids[s.id], kNewRecordParent, 5, nullptr, nullptr);
        case 'O':
            return other->WriteObject(record(s.id, false, false), Kx::Db::kWriteMerge) == Kx::KX_OK
                       ? other->SetProperty(ids[s.id], kHeldBefore, NewRecordU32(70), 0)
                       : Kx::EKX_FAILED;
        }
        return Kx::EKX_INVALID_PARAMETER;
    };
    const auto open = [&](const std::string& name, uint32_t flags) {
        CKxPtr<CKxDatabase> db;
        db.Assign(new CKxDatabase());
        db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
        EXPECT_EQ(db->Open(kDbId, Kx::FromUtf8String(name).c_str(), flags, nullptr), Kx::KX_OK);
        return db;
    };
    // What a file holds, told by id index.
    const auto contents = [&](CKxDatabase* db, bool logged) {
        std::vector<std::string> out;
        const auto query = [&](const std::string& sql) { return QueryIntOn(db->MainConnection(), sql); };
        for (int i = 0; i < 10; ++i) {
            std::string line = std::to_string(i) + ": exists " + std::to_string(db->ObjectExists(ids[i]));
            for (const Kx::PropKey& key : {kNewFirst, kNewSecond, kHeldBefore}) {
                CKxPtr<IKxVariant> v;
                uint32_t n = 0;
                if (db->GetProperty(ids[i], key, v.ResetForOutput()) == Kx::KX_OK && v->GetUInt32(&n) == Kx::KX_OK)
                    line += " " + std::to_string(n);
                else
                    line += " -";
            }
            Kx::Guid found;
            line += db->FindObjectByKey(keyOf(i).c_str(), &found) == Kx::KX_OK && found == ids[i] ? " keyed" : " unkeyed";
            const std::string of = " JOIN omtable m ON m.ROWID=t.oid WHERE m.oidhi=" +
                                   std::to_string(static_cast<int64_t>(ids[i].Low())) +
                                   " AND m.oidlo=" + std::to_string(static_cast<int64_t>(ids[i].High()));
            line += " options " + std::to_string(query("SELECT coalesce(max(options),-1) FROM otable t" + of));
            line += " rows " + std::to_string(query("SELECT count(*) FROM ptable t" + of));
            line += " resources " + std::to_string(query("SELECT count(*) FROM res.rtable t" + of));
            out.push_back(line);
        }
        out.push_back("orphans " + std::to_string(query("SELECT (SELECT count(*) FROM ptable WHERE oid NOT IN "
                                                        "(SELECT ROWID FROM omtable)) + (SELECT count(*) FROM otable "
                                                        "WHERE oid NOT IN (SELECT ROWID FROM omtable)) + (SELECT "
                                                        "count(*) FROM res.rtable WHERE oid NOT IN (SELECT ROWID FROM "
                                                        "omtable))")));
        if (logged) {
            sqlite3_stmt* stmt = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db->MainConnection(), "SELECT ROWID FROM cl.cltable ORDER BY ROWID", -1,
                                         &stmt, nullptr),
                      SQLITE_OK);
            std::vector<int64_t> rows;
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                rows.push_back(sqlite3_column_int64(stmt, 0));
            sqlite3_finalize(stmt);
            for (int64_t row : rows) {
                uint32_t kind = 0;
                uint64_t stamp = 0;
                CKxPtr<IKxObject> entry;
                Kx::Guid oid;
                EXPECT_EQ(db->ReadChangeLogEntry(static_cast<uint64_t>(row), &kind, &stamp, entry.ResetForOutput()),
                          Kx::KX_OK);
                if (entry) {
                    EXPECT_EQ(entry->GetOid(&oid), Kx::KX_OK);
                }
                const auto at = std::find(ids.begin(), ids.end(), oid);
                out.push_back("log " + std::to_string(kind) + " " + std::to_string(at - ids.begin()));
            }
        }
        return out;
    };

    for (const bool logged : {false, true})
    for (const auto& [fault, faultName] : faults)
    for (const char* script : scripts) {
        if (fault == Fault::LogEntryRefused && !logged)
            continue;
        SCOPED_TRACE(std::string(script) + ", " + faultName + (logged ? ", with a change log" : ""));
        for (Kx::Guid& id : ids)
            id = Kx::NewGuid();
        const uint32_t flags = Kx::Db::kOpenResources | (logged ? Kx::Db::kOpenChangeLog : 0u);
        std::vector<std::pair<Step, bool>> done; // each step and whether it was answered done
        bool committed = false;
        {
            CKxPtr<CKxDatabase> db = open("faulted", flags);
            // Stored before the batch: id 9's record, with its key.
            ASSERT_EQ(db->SetObjectKey(keyOf(9).c_str(), ids[9]), Kx::KX_OK);
            ASSERT_EQ(db->WriteObject(record(9, false, false), 0), Kx::KX_OK);
            sqlite3* conn = db->MainConnection();
            std::string trigger;
            switch (fault) {
            case Fault::ValueAborted:
            case Fault::ValueFailedKeepingRowsBefore:
            case Fault::BatchRolledBack: {
                const char* how = fault == Fault::ValueAborted                   ? "ABORT"
                                  : fault == Fault::ValueFailedKeepingRowsBefore ? "FAIL"
                                                                                 : "ROLLBACK";
                trigger = "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.ptable WHEN NEW.value1=" +
                          std::to_string(kRefusedValue) + " BEGIN SELECT RAISE(" + how + ",'refused'); END";
                break;
            }
            case Fault::LogEntryRefused:
                trigger = "CREATE TEMP TRIGGER refuse BEFORE INSERT ON cl.cltable WHEN EXISTS(SELECT 1 FROM "
                          "main.ptable WHERE value1=" +
                          std::to_string(kRefusedValue) + ") BEGIN SELECT RAISE(ABORT,'refused'); END";
                break;
            case Fault::FileFull:
                trigger = "PRAGMA main.max_page_count=" +
                          std::to_string(QueryIntOn(conn, "PRAGMA main.page_count") + 3);
                break;
            }
            ASSERT_EQ(sqlite3_exec(conn, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(db->BeginTransaction(), Kx::KX_OK);
            for (const Step& s : ParseSteps(script))
                done.emplace_back(s, Kx::Succeeded(run(db, nullptr, s, fault == Fault::FileFull)));
            committed = Kx::Succeeded(db->CommitTransaction());
            if (!committed) {
                EXPECT_EQ(db->RollbackTransaction(), Kx::KX_OK);
            }
            for (const auto& [s, ok] : done) {
                if (s.op == 'W' && !s.refused && fault != Fault::FileFull && fault != Fault::BatchRolledBack) {
                    EXPECT_TRUE(ok) << "a record that nothing refused failed";
                }
                if (s.op == 'W' && s.refused && fault != Fault::FileFull) {
                    EXPECT_FALSE(ok) << "a refused record was answered written";
                }
            }
            ASSERT_EQ(sqlite3_exec(conn, "DROP TRIGGER IF EXISTS refuse; PRAGMA main.max_page_count=1073741823",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            // The same instance goes on, after another one wrote.
            CKxPtr<CKxDatabase> other = open("faulted", flags);
            const std::vector<Step> later = ParseSteps(after);
            ASSERT_EQ(db->BeginTransaction(), Kx::KX_OK);
            for (const Step& s : later) {
                if (s.op == 'O') {
                    ASSERT_EQ(db->CommitTransaction(), Kx::KX_OK);
                    EXPECT_EQ(run(db, other, s, false), Kx::KX_OK);
                    ASSERT_EQ(db->BeginTransaction(), Kx::KX_OK);
                } else {
                    EXPECT_EQ(run(db, other, s, false), Kx::KX_OK);
                }
            }
            ASSERT_EQ(db->CommitTransaction(), Kx::KX_OK);
            ASSERT_EQ(other->Close(0), Kx::KX_OK);
            ASSERT_EQ(db->Close(0), Kx::KX_OK);
        }
        for (const char* suffix : {"", "_res", "_cl"}) {
            if (*suffix != '_' || suffix[1] != 'c' || logged) {
                EXPECT_EQ(Sqlite3(PathOf(std::string("faulted") + suffix), "PRAGMA integrity_check"), "ok\n");
            }
        }

        // The replay: the steps answered done, each on its own.
        {
            CKxPtr<CKxDatabase> db = open("replayed", flags);
            CKxPtr<CKxDatabase> other = open("replayed", flags);
            ASSERT_EQ(db->SetObjectKey(keyOf(9).c_str(), ids[9]), Kx::KX_OK);
            ASSERT_EQ(db->WriteObject(record(9, false, false), 0), Kx::KX_OK);
            for (const auto& [s, ok] : done) {
                if (ok && committed) {
                    EXPECT_EQ(run(db, other, s, false), Kx::KX_OK) << s.op << s.id;
                }
            }
            for (const Step& s : ParseSteps(after))
                EXPECT_EQ(run(db, other, s, false), Kx::KX_OK);
            ASSERT_EQ(other->Close(0), Kx::KX_OK);
            ASSERT_EQ(db->Close(0), Kx::KX_OK);
        }
        CKxPtr<CKxDatabase> faulted = open("faulted", flags), replayed = open("replayed", flags);
        EXPECT_EQ(contents(faulted, logged), contents(replayed, logged));
        ASSERT_EQ(faulted->Close(0), Kx::KX_OK);
        ASSERT_EQ(replayed->Close(0), Kx::KX_OK);
        for (const char* name : {"faulted", "replayed"}) {
            for (const char* suffix : {"", "_res", "_cl", "-journal"})
                std::remove(PathOf(std::string(name) + suffix).c_str());
        }
    }
}

} // namespace
