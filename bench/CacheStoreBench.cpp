// The caching store's commit of one session of 10,000 added objects (each a
// name and four further properties) into the real object database, against
// the sqlite3 tool loading exactly the rows that commit wrote (dumped from
// the store's file) in one transaction into a new file whose tables and
// indexes are made first, as the store's file has them before any row.
// Each iteration runs both; who goes first alternates. The ratio store/tool
// is reported as a counter.
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxObjectStorageCache.h"
#include "KxStorageSessionItf.h"
#include "KxVariant.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kObjects = 10000;
constexpr Kx::Guid kCat = Kx::Guid::FromString("{61111111-2222-3333-4444-555555555555}");
constexpr Kx::Guid kType = Kx::Guid::FromString("{71111111-2222-3333-4444-555555555555}");

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxcachebench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) + "/" : std::string();
}

// Makes plain in-memory objects; the benchmark only writes.
class Allocator : public CKxSingleInterfaceT<IKxObjectAllocator> {
public:
    Kx::Result AllocateObject(Kx::Guid, uint32_t, Kx::Guid, Kx::Guid, IKxObject** out) override
    {
        CKxPtr<IKxObject> o(new CKxGenObject());
        *out = o.Detach();
        return Kx::KX_OK;
    }
    Kx::Result InitializeObject(IKxObject*) override { return Kx::KX_OK; }

private:
};

CKxPtr<IKxObject> MakeObject(const Kx::Guid& parent, int n)
{
    CKxPtr<IKxObject> o(new CKxGenObject());
    Kx::CheckResult(o->SetOid(Kx::NewGuid()));
    Kx::CheckResult(o->SetPid(parent));
    Kx::CheckResult(o->SetClass(Kx::kClassItem));
    Kx::CheckResult(o->SetType(kType));
    const std::u16string name = u"track " + std::u16string(1, char16_t(u'a' + n % 26));
    Kx::CheckResult(o->SetName(name.c_str()));
    for (uint32_t p = 1; p <= 4; ++p) {
        CKxPtr<IKxVariant> v(new CKxVariant());
        if (p % 2)
            Kx::CheckResult(v->SetUInt32(static_cast<uint32_t>(n * 7 + p)));
        else
            Kx::CheckResult(v->SetText(u"album title"));
        Kx::CheckResult(o->SetPropertyImpl(Kx::PropKey(kCat, 16u * p), v, 1));
    }
    return o;
}

double Run(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? s : -1;
}

// One commit of kObjects new objects into a new store in `folder`; answers
// the seconds (negative when the commit failed) and the database file.
double CommitSession(const std::string& folder, std::string* file)
{
    const Kx::Guid sid = Kx::NewGuid();
    CKxPtr<CKxDatabase> db(new CKxDatabase());
    db->SetFolder(std::u16string(folder.begin(), folder.end()));
    if (db->Open(sid, nullptr, 0, nullptr) != Kx::KX_OK)
        return -1;
    CKxPtr<CKxObjectStorageCache> store(new CKxObjectStorageCache());
    CKxPtr<IKxObject> owner(new CKxGenObject());
    if (owner->SetOid(sid) != Kx::KX_OK)
        return -1;
    if (store->Initialize(owner, sid, false, false, false) != Kx::KX_OK)
        return -1;
    if (store->SetDatabase(db) != Kx::KX_OK)
        return -1;
    CKxPtr<Allocator> allocator(new Allocator());
    if (store->SetAllocator(allocator) != Kx::KX_OK)
        return -1;

    CKxPtr<IKxStorageSession> session;
    if (store->OpenManageSession(Kx::Guid(), session.ResetForOutput()) != Kx::KX_OK)
        return -1;
    for (int i = 0; i < kObjects; ++i)
        if (session->AddObject(MakeObject(sid, i), 0) != Kx::KX_OK)
            return -1;
    const auto start = std::chrono::steady_clock::now();
    const Kx::Result r = store->CommitSession(session, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool closed = store->CloseSession(session) == Kx::KX_OK && store->Close() == Kx::KX_OK;
    *file = folder + Kx::FormatObjectIdUtf8(sid);
    return Kx::Failed(r) || !closed ? -1 : seconds;
}

void BM_CommitSessionVsSqliteTool(benchmark::State& state)
{
    // The rows the tool loads: one commit's file, its schema first (tables
    // and indexes), then its rows inside one transaction.
    const std::string model = TempFolder();
    std::string modelFile;
    if (CommitSession(model, &modelFile) < 0 ||
        Run("{ sqlite3 '" + modelFile + "' '.schema --nosys'; echo 'BEGIN;'; sqlite3 '" + modelFile +
            "' '.dump --data-only --nosys'; echo 'COMMIT;'; } > '" + model + "tool.sql'") < 0) {
        state.SkipWithError("model commit failed");
        std::system(("rm -rf '" + model + "'").c_str());
        return;
    }
    double storeTotal = 0, toolTotal = 0;
    bool storeFirst = true;
    for (auto _ : state) {
        const std::string folder = TempFolder();
        std::string file;
        double storeSeconds = 0, toolSeconds = 0;
        const auto tool = [&] { return Run("sqlite3 '" + folder + "tool.db' < '" + model + "tool.sql'"); };
        if (storeFirst) {
            storeSeconds = CommitSession(folder, &file);
            toolSeconds = tool();
        } else {
            toolSeconds = tool();
            storeSeconds = CommitSession(folder, &file);
        }
        storeFirst = !storeFirst;
        std::system(("rm -rf '" + folder + "'").c_str());
        if (storeSeconds < 0 || toolSeconds < 0) {
            state.SkipWithError("commit or tool failed");
            break;
        }
        state.SetIterationTime(storeSeconds);
        storeTotal += storeSeconds;
        toolTotal += toolSeconds;
    }
    std::system(("rm -rf '" + model + "'").c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["store_commit_s"] = storeTotal / n;
    state.counters["sqlite3_tool_s"] = toolTotal / n;
    state.counters["ratio_store_to_tool"] = toolTotal > 0 ? storeTotal / toolTotal : 0;
    state.counters["us_per_object"] = storeTotal / n * 1e6 / kObjects;
}
BENCHMARK(BM_CommitSessionVsSqliteTool)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
