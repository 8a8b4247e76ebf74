// The object database's queries against the sqlite3 tool running the same
// SQL on the same file: a sorted child listing (FindObjects with a sort key)
// over 100,000 children, and a rule selection (SelectObjects) over 100,000
// objects. Each iteration runs ours, the tool and the tool's bare start
// (SELECT 1), taking turns; the tool's time includes its start (a few
// milliseconds, reported as "tool_start_s"). Ratios are reported as counters.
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

// Setting up a benchmark cannot fail short of a broken build.
void Must(Kx::Result r)
{
    if (Kx::Failed(r))
        std::abort();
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
        Must(db->Open(Kx::NewGuid(), u"objects", 0, nullptr));
        parent = Kx::NewGuid();
        Must(db->BeginTransaction());
        for (int i = 0; i < kObjects; ++i) {
            CKxPtr<IKxObject> o;
            o.Assign(new CKxGenObject());
            Must(o->SetOid(Kx::NewGuid()));
            Must(o->SetPid(parent));
            Must(o->SetClass(Kx::kClassItem));
            // Names in an order unrelated to the insertion order.
            const std::u16string name = u"track " + std::u16string(1, u'a' + (i * 7) % 26) +
                                        std::u16string(1, u'A' + (i * 13) % 26) + u" " +
                                        [](int n) {
                                            std::u16string s;
                                            for (char c : std::to_string(n))
                                                s += static_cast<char16_t>(c);
                                            return s;
                                        }((i * 7919) % kObjects);
            Must(o->SetPropertyImpl(Kx::kKeyName, Var([&](IKxVariant* v) { Must(v->SetText(name.c_str())); }), 1));
            Must(o->SetPropertyImpl(kNumber, Var([&](IKxVariant* v) { Must(v->SetInt64(i % 1000 - 500)); }), 1));
            Must(db->WriteObject(o, Kx::Db::kWriteReplaceAll));
        }
        Must(db->CommitTransaction());
    }
    ~Store()
    {
        Kx::IgnoreResult(db->Close(0)); // the benchmark's file is removed next
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    int64_t Row(const Kx::Guid& id)
    {
        int64_t row = 0;
        Must(db->GetRowId(id, &row));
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

// Runs ours and the tool `iterations` times, taking turns (the tool's bare
// start is measured beside each tool run), and reports the means and ratios.
// `ours` answers its seconds and sets `found`.
template <class Ours>
void OursAgainstTool(benchmark::State& state, Ours&& ours, const std::string& sql)
{
    double db = 0, tool = 0, start = 0;
    size_t found = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, t = 0;
        if (oursFirst) {
            o = ours(&found);
            t = ToolSeconds(sql);
        } else {
            t = ToolSeconds(sql);
            o = ours(&found);
        }
        oursFirst = !oursFirst;
        const double s = ToolSeconds("SELECT 1;\n");
        if (o < 0 || t < 0 || s < 0) {
            state.SkipWithError("query failed");
            return;
        }
        state.SetIterationTime(o);
        db += o;
        tool += t;
        start += s;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["db_s"] = db / n;
    state.counters["sqlite3_tool_s"] = tool / n;
    state.counters["tool_start_s"] = start / n;
    state.counters["ratio_db_to_tool"] = db / tool;
    state.counters["ratio_db_to_tool_less_start"] = tool > start ? db / (tool - start) : 0;
    state.counters["found"] = static_cast<double>(found);
}

void BM_FindObjectsSortedVsSqliteTool(benchmark::State& state)
{
    Store& s = TheStore();
    // The same two statements; the tool prints the rows (to /dev/null).
    const std::string sql = "SELECT oid FROM otable WHERE pid=" + std::to_string(s.Row(s.parent)) +
                            " AND options=0;\nSELECT oid FROM ptable WHERE ns=" + std::to_string(s.db->OwnNamespace()) +
                            " AND propcat=" + std::to_string(s.Row(Kx::kKeyName.category)) +
                            " AND propid=96 ORDER BY UPPER(string), value1, value2;\n";
    OursAgainstTool(
        state,
        [&](size_t* found) {
            CKxPtr<IKxParamList> options;
            options.Assign(new CKxParamList());
            Must(options->SetParam(Kx::Db::kFindSortOrder, Var([](IKxVariant* v) { Must(v->SetUInt8(1)); })));
            Must(options->SetParam(Kx::Db::kFindSortKey, Var([](IKxVariant* v) { Must(v->SetPropKey(Kx::kKeyName)); })));
            CKxPtr<IKxGuidList> out;
            out.Assign(new CKxGuidList());
            const auto start = Clock::now();
            if (s.db->FindObjects(0, s.parent, out, options) != Kx::KX_OK)
                return -1.0;
            const double seconds = Since(start);
            *found = out->GetCount();
            return seconds;
        },
        sql);
}
BENCHMARK(BM_FindObjectsSortedVsSqliteTool)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectObjectsVsSqliteTool(benchmark::State& state)
{
    Store& s = TheStore();
    const std::string sql =
        "SELECT dest.oidhi, dest.oidlo FROM omtable dest, ptable src, otable cls WHERE dest.ROWID=src.oid "
        "AND cls.oid=src.oid AND cls.cid=7 AND src.ns=" +
        std::to_string(s.db->OwnNamespace()) + " AND (src.propcat=" + std::to_string(s.Row(kCat)) +
        " AND src.propid BETWEEN 16 AND 31 AND src.value1>=-100) AND (src.value1<100);\n";
    OursAgainstTool(
        state,
        [&](size_t* found) {
            // A range over one property: about a fifth of the objects.
            CKxPtr<IKxRuleList> rules;
            rules.Assign(new CKxRuleList());
            Must(rules->SetOperator(Kx::kRuleAnd));
            Must(rules->AddRule(Kx::kRuleGreaterEqual, kNumber, Var([](IKxVariant* v) { Must(v->SetInt64(-100)); }).Get()));
            Must(rules->AddRule(Kx::kRuleLess, Kx::PropKey(Kx::Guid(), 0),
                                Var([](IKxVariant* v) { Must(v->SetInt64(100)); }).Get()));
            CKxPtr<IKxGuidList> out;
            const auto start = Clock::now();
            if (Kx::Failed(s.db->SelectObjects(rules, Kx::kClassItem, out.ResetForOutput())))
                return -1.0;
            const double seconds = Since(start);
            *found = out ? out->GetCount() : 0;
            return seconds;
        },
        sql);
}
BENCHMARK(BM_SelectObjectsVsSqliteTool)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
