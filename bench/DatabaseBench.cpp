// The object database's bulk write against the sqlite3 tool running the
// equivalent INSERT script on the same schema, and the rewrite of unchanged
// objects (one hash read each). Ratios are reported as counters.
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

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxdbbench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) + "/" : std::string();
}

CKxPtr<IKxObject> MakeObject(const Kx::Guid& oid, const Kx::Guid& parent, int n)
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    o->SetOid(oid);
    o->SetPid(parent);
    o->SetClass(Kx::kClassItem);
    o->SetType(kType);
    for (int p = 0; p < kProperties; ++p) {
        CKxPtr<IKxVariant> v;
        v.Assign(new CKxVariant());
        if (p % 2)
            v->SetUInt32(static_cast<uint32_t>(n * 31 + p));
        else
        {
            char16_t text[] = u"value x";
            text[6] = static_cast<char16_t>(u'a' + p);
            v->SetText(text);
        }
        o->SetPropertyImpl(Kx::PropKey(kCat, 16u * (p + 1)), v, 1);
    }
    return o;
}

struct Written {
    std::string folder;
    CKxPtr<CKxDatabase> db;
    std::vector<CKxPtr<IKxObject>> objects;
    double seconds = 0;
};

Written WriteAll()
{
    Written w;
    w.folder = TempFolder();
    w.db.Assign(new CKxDatabase());
    w.db->SetFolder(std::u16string(w.folder.begin(), w.folder.end()));
    w.db->Open(Kx::NewGuid(), u"objects", 0, nullptr);
    const Kx::Guid parent = Kx::NewGuid();
    w.objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i)
        w.objects.push_back(MakeObject(Kx::NewGuid(), parent, i));
    const auto start = std::chrono::steady_clock::now();
    w.db->BeginTransaction();
    for (auto& o : w.objects)
        w.db->WriteObject(o, KxDb::kWriteReplaceAll);
    w.db->CommitTransaction();
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return w;
}

// The same rows written by the sqlite3 tool from one INSERT script.
double ToolSeconds(const std::string& folder)
{
    const std::string script = folder + "script.sql";
    {
        std::ofstream out(script);
        out << "CREATE TABLE omtable(oidhi INTEGER, oidlo INTEGER, value TEXT);\n"
               "CREATE INDEX omindex ON omtable (oidhi,oidlo,value);\n"
               "CREATE TABLE otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "
               "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER);\n"
               "CREATE INDEX oindex ON otable (oid,pid,options,value);\n"
               "CREATE TABLE ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "
               "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB);\n"
               "CREATE INDEX pindex ON ptable (oid,ns,propcat,propid,string,value1);\n"
               "CREATE UNIQUE INDEX pkeyindex ON ptable (oid,propcat,propid);\n"
               "PRAGMA cache_size=10000;\nBEGIN;\n";
        for (int i = 0; i < kObjects; ++i) {
            const int64_t row = i + 10;
            out << "INSERT INTO omtable (oidhi,oidlo) VALUES(" << (int64_t(i) * 7919) << "," << i << ");\n";
            out << "INSERT INTO otable VALUES(" << row << ",1,7,2,3,0," << (int64_t(i) * 104729) << ",0,0);\n";
            for (int p = 0; p < kProperties; ++p) {
                out << "INSERT INTO ptable (oid,ns,propcat,propid,proptype,";
                if (p % 2)
                    out << "value1) VALUES(" << row << ",1,4," << 16 * (p + 1) << ",19," << (i * 31 + p) << ");\n";
                else
                    out << "string) VALUES(" << row << ",1,4," << 16 * (p + 1) << ",30,'value "
                        << char('a' + p) << "');\n";
            }
        }
        out << "COMMIT;\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(("sqlite3 '" + folder + "tool.db' < '" + script + "'").c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? s : -1;
}

void BM_WriteObjectsVsSqliteTool(benchmark::State& state)
{
    for (auto _ : state) {
        Written w = WriteAll();
        const double tool = ToolSeconds(w.folder);
        state.SetIterationTime(w.seconds);
        state.counters["db_s"] = w.seconds;
        state.counters["sqlite3_tool_s"] = tool;
        state.counters["ratio_db_to_tool"] = tool > 0 ? w.seconds / tool : 0;
        w.db->Close(0);
        std::system(("rm -rf '" + w.folder + "'").c_str());
    }
}
BENCHMARK(BM_WriteObjectsVsSqliteTool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewriteUnchanged(benchmark::State& state)
{
    for (auto _ : state) {
        Written w = WriteAll();
        const int64_t changes = sqlite3_total_changes(w.db->MainConnection());
        const auto start = std::chrono::steady_clock::now();
        w.db->BeginTransaction();
        for (auto& o : w.objects)
            w.db->WriteObject(o, KxDb::kWriteReplaceAll);
        w.db->CommitTransaction();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        state.counters["rewrite_us_per_object"] = s * 1e6 / kObjects;
        state.counters["first_write_us_per_object"] = w.seconds * 1e6 / kObjects;
        state.counters["rows_changed"] = static_cast<double>(sqlite3_total_changes(w.db->MainConnection()) - changes);
        w.db->Close(0);
        std::system(("rm -rf '" + w.folder + "'").c_str());
    }
}
BENCHMARK(BM_RewriteUnchanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
