// The caching store's commit of one session of 10,000 added objects (each a
// name and four further properties) into the real object database, against
// the sqlite3 tool loading exactly the rows that commit wrote (the tables
// dumped from the store's file) in one transaction into a new file. The
// ratio store/tool is reported as a counter.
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
    o->SetOid(Kx::NewGuid());
    o->SetPid(parent);
    o->SetClass(Kx::kClassItem);
    o->SetType(kType);
    const std::u16string name = u"track " + std::u16string(1, char16_t(u'a' + n % 26));
    o->SetName(name.c_str());
    for (uint32_t p = 1; p <= 4; ++p) {
        CKxPtr<IKxVariant> v(new CKxVariant());
        if (p % 2)
            v->SetUInt32(static_cast<uint32_t>(n * 7 + p));
        else
            v->SetText(u"album title");
        o->SetPropertyImpl(Kx::PropKey(kCat, 16u * p), v, 1);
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

void BM_CommitSessionVsSqliteTool(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string folder = TempFolder();
        const Kx::Guid sid = Kx::NewGuid();
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(std::u16string(folder.begin(), folder.end()));
        db->Open(sid, nullptr, 0, nullptr);
        CKxPtr<CKxObjectStorageCache> store(new CKxObjectStorageCache());
        CKxPtr<IKxObject> owner(new CKxGenObject());
        owner->SetOid(sid);
        store->Initialize(owner, sid, false, false, false);
        store->SetDatabase(db);
        CKxPtr<Allocator> allocator(new Allocator());
        store->SetAllocator(allocator);

        CKxPtr<IKxStorageSession> session;
        store->OpenManageSession(Kx::Guid(), session.ResetForOutput());
        for (int i = 0; i < kObjects; ++i)
            session->AddObject(MakeObject(sid, i), 0);
        const auto start = std::chrono::steady_clock::now();
        const Kx::Result r = store->CommitSession(session, true);
        const double storeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        store->CloseSession(session);
        store->Close();
        if (Kx::Failed(r)) {
            state.SkipWithError("commit failed");
            break;
        }

        // The same rows, loaded by the tool in one transaction (.dump wraps
        // them in BEGIN/COMMIT) into a new file.
        const std::string file = folder + Kx::FormatObjectIdUtf8(sid);
        Run("sqlite3 '" + file + "' .dump > '" + folder + "dump.sql'");
        const double toolSeconds = Run("sqlite3 '" + folder + "tool.db' < '" + folder + "dump.sql'");

        state.SetIterationTime(storeSeconds);
        state.counters["store_commit_s"] = storeSeconds;
        state.counters["sqlite3_tool_s"] = toolSeconds;
        state.counters["ratio_store_to_tool"] = toolSeconds > 0 ? storeSeconds / toolSeconds : 0;
        state.counters["us_per_object"] = storeSeconds * 1e6 / kObjects;
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}
BENCHMARK(BM_CommitSessionVsSqliteTool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
