// The object database's queries against the sqlite3 tool running the same
// SQL on the same file: a sorted child listing (FindObjects with a sort key)
// over 100,000 children, and a rule selection (SelectObjects) over 100,000
// objects. The tool's time includes its start (a few milliseconds, measured
// alone and reported as "tool_start_s"). Ratios are reported as counters.
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxRuleList.h"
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
constexpr Kx::Guid kCat = Kx::Guid::FromString("{81111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kNumber{kCat, 16};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxqbench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) + "/" : std::string();
}

CKxPtr<IKxVariant> Var(auto set)
{
    CKxPtr<IKxVariant> v;
    v.Assign(new CKxVariant());
    set(v.Get());
    return v;
}

// 100,000 items under one parent, each with a name and a number.
struct Store {
    std::string folder;
    CKxPtr<CKxDatabase> db;
    Kx::Guid parent;

    Store()
    {
        folder = TempFolder();
        db.Assign(new CKxDatabase());
        db->SetFolder(std::u16string(folder.begin(), folder.end()));
        db->Open(Kx::NewGuid(), u"objects", 0, nullptr);
        parent = Kx::NewGuid();
        db->BeginTransaction();
        for (int i = 0; i < kObjects; ++i) {
            CKxPtr<IKxObject> o;
            o.Assign(new CKxGenObject());
            o->SetOid(Kx::NewGuid());
            o->SetPid(parent);
            o->SetClass(Kx::kClassItem);
            // Names in an order unrelated to the insertion order.
            const std::u16string name = u"track " + std::u16string(1, u'a' + (i * 7) % 26) +
                                        std::u16string(1, u'A' + (i * 13) % 26) + u" " +
                                        [](int n) {
                                            std::u16string s;
                                            for (char c : std::to_string(n))
                                                s += static_cast<char16_t>(c);
                                            return s;
                                        }((i * 7919) % kObjects);
            o->SetPropertyImpl(Kx::kKeyName, Var([&](IKxVariant* v) { v->SetText(name.c_str()); }), 1);
            o->SetPropertyImpl(kNumber, Var([&](IKxVariant* v) { v->SetInt64(i % 1000 - 500); }), 1);
            db->WriteObject(o, KxDb::kWriteReplaceAll);
        }
        db->CommitTransaction();
    }
    ~Store()
    {
        db->Close(0);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    int64_t Row(const Kx::Guid& id)
    {
        int64_t row = 0;
        db->GetRowId(id, &row);
        return row;
    }
};

Store& TheStore()
{
    static Store store;
    return store;
}

// Seconds the sqlite3 tool takes for `sql` on the store's file (output
// discarded), or -1 when it fails.
double ToolSeconds(const std::string& sql)
{
    Store& s = TheStore();
    const std::string script = s.folder + "query.sql";
    std::ofstream(script) << sql;
    const auto start = Clock::now();
    const int rc = std::system(("sqlite3 '" + s.folder + "objects' < '" + script + "' > /dev/null").c_str());
    const double seconds = Since(start);
    return rc == 0 ? seconds : -1;
}

void Report(benchmark::State& state, double db, double tool, size_t found)
{
    const double start = ToolSeconds("SELECT 1;\n");
    state.SetIterationTime(db);
    state.counters["db_s"] = db;
    state.counters["sqlite3_tool_s"] = tool;
    state.counters["tool_start_s"] = start;
    state.counters["ratio_db_to_tool"] = tool > 0 ? db / tool : 0;
    state.counters["ratio_db_to_tool_less_start"] = tool > start ? db / (tool - start) : 0;
    state.counters["found"] = static_cast<double>(found);
}

void BM_FindObjectsSortedVsSqliteTool(benchmark::State& state)
{
    Store& s = TheStore();
    for (auto _ : state) {
        CKxPtr<IKxParamList> options;
        options.Assign(new CKxParamList());
        options->SetParam(KxDb::kFindSortOrder, Var([](IKxVariant* v) { v->SetUInt8(1); }));
        options->SetParam(KxDb::kFindSortKey, Var([](IKxVariant* v) { v->SetPropKey(Kx::kKeyName); }));
        CKxPtr<IKxGuidList> out;
        out.Assign(new CKxGuidList());
        const auto start = Clock::now();
        s.db->FindObjects(0, s.parent, out, options);
        const double db = Since(start);
        // The same two statements; the tool prints the rows (to /dev/null).
        const std::string sql = "SELECT oid FROM otable WHERE pid=" + std::to_string(s.Row(s.parent)) +
                                " AND options=0;\nSELECT oid FROM ptable WHERE ns=" +
                                std::to_string(s.db->OwnNamespace()) + " AND propcat=" +
                                std::to_string(s.Row(Kx::kKeyName.category)) +
                                " AND propid=96 ORDER BY UPPER(string), value1, value2;\n";
        Report(state, db, ToolSeconds(sql), out->GetCount());
    }
}
BENCHMARK(BM_FindObjectsSortedVsSqliteTool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectObjectsVsSqliteTool(benchmark::State& state)
{
    Store& s = TheStore();
    for (auto _ : state) {
        // A range over one property: about a fifth of the objects.
        CKxPtr<IKxRuleList> rules;
        rules.Assign(new CKxRuleList());
        rules->SetOperator(Kx::kRuleAnd);
        rules->AddRule(Kx::kRuleGreaterEqual, kNumber, Var([](IKxVariant* v) { v->SetInt64(-100); }).Get());
        rules->AddRule(Kx::kRuleLess, Kx::PropKey(Kx::Guid(), 0), Var([](IKxVariant* v) { v->SetInt64(100); }).Get());
        CKxPtr<IKxGuidList> out;
        const auto start = Clock::now();
        s.db->SelectObjects(rules, Kx::kClassItem, out.ResetForOutput());
        const double db = Since(start);
        const std::string sql =
            "SELECT dest.oidhi, dest.oidlo FROM omtable dest, ptable src, otable cls WHERE dest.ROWID=src.oid "
            "AND cls.oid=src.oid AND cls.cid=7 AND src.ns=" +
            std::to_string(s.db->OwnNamespace()) + " AND (src.propcat=" + std::to_string(s.Row(kCat)) +
            " AND src.propid BETWEEN 16 AND 31 AND src.value1>=-100) AND (src.value1<100);\n";
        Report(state, db, ToolSeconds(sql), out ? out->GetCount() : 0);
    }
}
BENCHMARK(BM_SelectObjectsVsSqliteTool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
