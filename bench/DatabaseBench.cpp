// The object database's bulk write against the sqlite3 tool loading the
// same rows into the same schema (a script of one INSERT per row, and one
// set-based INSERT ... SELECT per table), and the rewrite of unchanged
// objects against a bare SELECT of their records. Each measures ours and the
// references in the same run, taking turns; ratios are counters.
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kObjects = 100000;
constexpr int kProperties = 20;
constexpr Kx::Guid kCat = Kx::Guid::FromString("{31111111-2222-3333-4444-555555555555}");
constexpr Kx::Guid kType = Kx::Guid::FromString("{41111111-2222-3333-4444-555555555555}");

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxdbbench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) + "/" : std::string();
}

// Setting up a benchmark cannot fail short of a broken build.
void Must(Kx::Result r)
{
    if (Kx::Failed(r))
        std::abort();
}

CKxPtr<IKxObject> MakeObject(const Kx::Guid& oid, const Kx::Guid& parent, int n)
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    Must(o->SetOid(oid));
    Must(o->SetPid(parent));
    Must(o->SetClass(Kx::kClassItem));
    Must(o->SetType(kType));
    for (int p = 0; p < kProperties; ++p) {
        CKxPtr<IKxVariant> v;
        v.Assign(new CKxVariant());
        if (p % 2)
            Must(v->SetUInt32(static_cast<uint32_t>(n * 31 + p)));
        else
        {
            char16_t text[] = u"value x";
            text[6] = static_cast<char16_t>(u'a' + p);
            Must(v->SetText(text));
        }
        Must(o->SetPropertyImpl(Kx::PropKey(kCat, 16u * (p + 1)), v, 1));
    }
    return o;
}

struct Written {
    std::string folder;
    CKxPtr<CKxDatabase> db;
    std::vector<CKxPtr<IKxObject>> objects;
    double seconds = -1;
    ~Written()
    {
        if (db)
            Kx::IgnoreResult(db->Close(0)); // the benchmark's file is removed next
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
};

// Writes kObjects new objects in one transaction; seconds < 0 on a failure.
void WriteAll(Written* w)
{
    w->folder = TempFolder();
    w->db.Assign(new CKxDatabase());
    w->db->SetFolder(std::u16string(w->folder.begin(), w->folder.end()));
    if (w->db->Open(Kx::NewGuid(), u"objects", 0, nullptr) != Kx::KX_OK)
        return;
    const Kx::Guid parent = Kx::NewGuid();
    w->objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i)
        w->objects.push_back(MakeObject(Kx::NewGuid(), parent, i));
    const auto start = std::chrono::steady_clock::now();
    if (w->db->BeginTransaction() != Kx::KX_OK)
        return;
    for (auto& o : w->objects)
        if (w->db->WriteObject(o, Kx::Db::kWriteReplaceAll) != Kx::KX_OK)
            return;
    if (w->db->CommitTransaction() != Kx::KX_OK)
        return;
    w->seconds = Seconds(start);
}

// The tables and indexes our object file has, so both write the same rows
// into the same indexes.
const char* const kSchema =
    "CREATE TABLE omtable(oidhi INTEGER, oidlo INTEGER, value TEXT);\n"
    "CREATE INDEX omindex ON omtable (oidhi,oidlo);\n"
    "CREATE INDEX omkeyindex ON omtable (value);\n"
    "CREATE TABLE otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "
    "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER);\n"
    "CREATE INDEX ochildindex ON otable (pid,options);\n"
    "CREATE INDEX odeletedindex ON otable (options) WHERE options=1;\n"
    "CREATE TABLE ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "
    "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB);\n"
    "CREATE INDEX pvalueindex ON ptable (propcat,value1) WHERE value1 IS NOT NULL;\n"
    "CREATE INDEX ptextindex ON ptable (propcat,string COLLATE NOCASE);\n"
    "CREATE UNIQUE INDEX pkeyindex ON ptable (oid,propcat,propid);\n"
    "PRAGMA cache_size=10000;\n";

// The same rows, one INSERT statement per row, in one transaction.
std::string StatementScript(const std::string& folder)
{
    const std::string script = folder + "statements.sql";
    std::ofstream out(script);
    out << kSchema << "BEGIN;\n";
    for (int i = 0; i < kObjects; ++i) {
        const int64_t row = i + 10;
        out << "INSERT INTO omtable (oidhi,oidlo) VALUES(" << (int64_t(i) * 7919) << "," << i << ");\n";
        out << "INSERT INTO otable VALUES(" << row << ",1,7,2,3,0," << (int64_t(i) * 104729) << ",0,0);\n";
        for (int p = 0; p < kProperties; ++p) {
            out << "INSERT INTO ptable (oid,ns,propcat,propid,proptype,";
            if (p % 2)
                out << "value1) VALUES(" << row << ",1,4," << 16 * (p + 1) << ",19," << (i * 31 + p) << ");\n";
            else
                out << "string) VALUES(" << row << ",1,4," << 16 * (p + 1) << ",30,'value " << char('a' + p)
                    << "');\n";
        }
    }
    out << "COMMIT;\n";
    return script;
}

// The same rows, each table filled by one set-based INSERT ... SELECT over
// a generated series, in one transaction.
std::string SetBasedScript(const std::string& folder)
{
    const std::string script = folder + "setbased.sql";
    std::ofstream out(script);
    const std::string n = std::to_string(kObjects - 1);
    const std::string props = std::to_string(kProperties - 1);
    out << kSchema << "BEGIN;\n"
        << "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" << n
        << ") INSERT INTO omtable (oidhi,oidlo) SELECT i*7919, i FROM n;\n"
        << "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" << n
        << ") INSERT INTO otable SELECT i+10,1,7,2,3,0,i*104729,0,0 FROM n;\n"
        << "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" << n
        << "), p(k) AS (SELECT 0 UNION ALL SELECT k+1 FROM p WHERE k<" << props
        << ") INSERT INTO ptable (oid,ns,propcat,propid,proptype,string,value1) "
           "SELECT i+10,1,4,16*(k+1),CASE k%2 WHEN 1 THEN 19 ELSE 30 END,"
           "CASE k%2 WHEN 1 THEN NULL ELSE 'value '||char(97+k) END,"
           "CASE k%2 WHEN 1 THEN i*31+k ELSE NULL END FROM n, p ORDER BY i, k;\n"
        << "COMMIT;\n";
    return script;
}

double RunTool(const std::string& db, const std::string& script)
{
    std::remove(db.c_str());
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(("sqlite3 '" + db + "' < '" + script + "'").c_str());
    const double s = Seconds(start);
    std::remove(db.c_str());
    return rc == 0 ? s : -1;
}

// Our bulk write of 100,000 objects (20 properties each) against the
// sqlite3 tool loading the same rows into the same schema twice: from a
// script of one INSERT per row, and from one set-based INSERT ... SELECT per
// table. The three take turns (the order rotates each iteration).
void BM_WriteObjectsVsSqliteTool(benchmark::State& state)
{
    const std::string scripts = TempFolder();
    const std::string statements = StatementScript(scripts);
    const std::string setBased = SetBasedScript(scripts);
    double ours = 0, perRow = 0, set = 0;
    int turn = 0;
    for (auto _ : state) {
        double o = -1, r = -1, b = -1;
        for (int k = 0; k < 3; ++k) {
            switch ((turn + k) % 3) {
            case 0: {
                Written w;
                WriteAll(&w);
                o = w.seconds;
                break;
            }
            case 1:
                r = RunTool(scripts + "tool.db", statements);
                break;
            default:
                b = RunTool(scripts + "tool.db", setBased);
                break;
            }
        }
        ++turn;
        if (o < 0 || r < 0 || b < 0) {
            state.SkipWithError("a write failed");
            break;
        }
        state.SetIterationTime(o);
        ours += o;
        perRow += r;
        set += b;
    }
    std::system(("rm -rf '" + scripts + "'").c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["db_s"] = ours / n;
    state.counters["sqlite3_statements_s"] = perRow / n;
    state.counters["sqlite3_set_based_s"] = set / n;
    state.counters["ratio_db_to_statements"] = perRow > 0 ? ours / perRow : 0;
    state.counters["ratio_db_to_set_based"] = set > 0 ? ours / set : 0;
}
BENCHMARK(BM_WriteObjectsVsSqliteTool)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Rewriting 100,000 unchanged objects against a bare SELECT of the same
// records by row id (a prepared statement on the same connection, the read
// that decides that nothing changed), taking turns; "ratio_rewrite_to_select"
// is how many such SELECTs one unchanged write costs.
void BM_RewriteUnchangedVsSelect(benchmark::State& state)
{
    Written w;
    WriteAll(&w);
    if (w.seconds < 0) {
        state.SkipWithError("first write failed");
        return;
    }
    std::vector<int64_t> rows;
    rows.reserve(w.objects.size());
    for (auto& o : w.objects) {
        Kx::Guid oid;
        int64_t row = 0;
        if (o->GetOid(&oid) != Kx::KX_OK || w.db->GetRowId(oid, &row) != Kx::KX_OK) {
            state.SkipWithError("row id missing");
            return;
        }
        rows.push_back(row);
    }
    sqlite3* conn = w.db->MainConnection();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT ohash,options FROM otable WHERE oid=?", -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    const auto rewrite = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (w.db->BeginTransaction() != Kx::KX_OK)
            return -1.0;
        for (auto& o : w.objects)
            if (w.db->WriteObject(o, Kx::Db::kWriteReplaceAll) != Kx::KX_OK)
                return -1.0;
        return w.db->CommitTransaction() == Kx::KX_OK ? Seconds(start) : -1.0;
    };
    const auto bare = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return -1.0;
        int64_t sum = 0;
        for (int64_t row : rows) {
            sqlite3_bind_int64(select, 1, row);
            if (sqlite3_step(select) == SQLITE_ROW)
                sum += sqlite3_column_int64(select, 0) + sqlite3_column_int64(select, 1);
            sqlite3_reset(select);
        }
        benchmark::DoNotOptimize(sum);
        return sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? Seconds(start) : -1.0;
    };
    const int64_t changes = sqlite3_total_changes(conn);
    double rewriteTotal = 0, selectTotal = 0;
    bool rewriteFirst = true;
    for (auto _ : state) {
        double r = 0, b = 0;
        if (rewriteFirst) {
            r = rewrite();
            b = bare();
        } else {
            b = bare();
            r = rewrite();
        }
        rewriteFirst = !rewriteFirst;
        if (r < 0 || b < 0) {
            state.SkipWithError("rewrite or select failed");
            break;
        }
        state.SetIterationTime(r);
        rewriteTotal += r;
        selectTotal += b;
    }
    sqlite3_finalize(select);
    const double n = static_cast<double>(state.iterations()) * kObjects;
    state.counters["rewrite_us_per_object"] = rewriteTotal * 1e6 / n;
    state.counters["select_us_per_row"] = selectTotal * 1e6 / n;
    state.counters["ratio_rewrite_to_select"] = rewriteTotal / selectTotal;
    state.counters["first_write_us_per_object"] = w.seconds * 1e6 / kObjects;
    state.counters["rows_changed"] = static_cast<double>(sqlite3_total_changes(conn) - changes);
}
BENCHMARK(BM_RewriteUnchangedVsSelect)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
