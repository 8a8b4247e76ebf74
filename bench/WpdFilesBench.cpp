// Listing a phone folder of 10,000 files ($KX_WPD_FILES_BENCH_COUNT says
// otherwise) through KxWpdPlugin.so over a simulated phone:
//
//  - with the phone's bulk reader (one request for the folder) and without
//    it (one value read per file), each as a first listing (every file made)
//    and as a listing of the unchanged folder (every file looked up, none
//    written). Counters: seconds per listing and microseconds per object.
//  - the floor of an unchanged listing: one `sqlite3` SELECT of as many
//    modification times, run in the same benchmark; the counter
//    select_over_relist is the SELECT's time over the re-listing's (1.0: the
//    re-listing costs no more than reading the times in one query).
// Every file is made in a scratch folder that is removed at the end.

#include "FakeEngineAccess.h"
#include "KxBenchPhone.h"
#include "KxBenchFolder.h"
#include "KxEnumeratorItf.h"
#include "KxPluginExports.h"
#include "KxPortableDevices.h"
#include "KxSimPhone.h"
#include "KxString.h"
#include "KxTestModule.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace Kx;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

constexpr Guid kTypeFileService = Guid::FromString("{31F6A6D7-C7A4-AB43-9065-00852A2BBAE0}");

using KxBench::Check;
using KxBench::kWpdBusClassId;

int Count()
{
    const char* text = std::getenv("KX_WPD_FILES_BENCH_COUNT");
    const long n = text && *text ? std::strtol(text, nullptr, 10) : 10000;
    return n > 0 ? static_cast<int>(n) : 10000;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::u16string NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    Check(object->GetName(name.ResetForOutput()));
    return name->GetBuffer();
}

// The children of `parent`, listed with `options`.
std::vector<CKxPtr<IKxObject>> List(IKxObject* parent, uint32_t options)
{
    CKxPtr<IKxObjectEnumerator> enumerator;
    Check(enumerator.QueryFrom(parent));
    CKxEnumContext* ctx = nullptr;
    Check(enumerator->EnumObjectsBegin(options, nullptr, nullptr, &ctx));
    std::vector<CKxPtr<IKxObject>> out;
    for (;;) {
        CKxPtr<IKxObject> child;
        if (Failed(enumerator->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
            break;
        out.push_back(child);
    }
    Check(enumerator->EnumObjectsEnd(ctx));
    return out;
}

CKxPtr<IKxObject> Child(IKxObject* parent, const std::u16string& name)
{
    for (auto& c : List(parent, 1))
        if (NameOf(c) == name)
            return c;
    std::abort();
}

// One phone with two folders of `n` files each, reached through the plug-in.
struct Phone {
    Phone(const std::string& root, int n) : module(KX_WPD_PLUGIN)
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:files";
        o.contacts = false;
        Check(sim::SimPhone::Create(root + "/phone", o, &phone, nullptr));
        std::u16string memory;
        Check(phone->Find(u"Phone memory", &memory));
        for (const char16_t* folder : {u"Bulk", u"Single"}) {
            std::u16string id;
            Check(phone->AddFolder(memory, folder, &id));
            for (int i = 0; i < n; ++i) {
                pd::Values v;
                v.SetString(pd::kObjectOriginalFileName, u"f" + QString::number(i).toStdU16String() + u".bin");
                v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
                v.SetUInt64(pd::kObjectSize, static_cast<uint64_t>(i));
                std::u16string file;
                Check(phone->AddObject(id, v, &file));
            }
        }
        ::setenv(pd::kSimulatedPhonesEnv, root.c_str(), 1);
        Check(module.Loaded());
        auto load = module.Get<Plugin::LoadObjectFn>("KxLoadObject");
        Check(load(kWpdBusClassId, IID_IKxObject, reinterpret_cast<void**>(bus.ResetForOutput())));
        engine = new KxTest::FakeEngineAccess();
        Check(bus->SetInterface(IID_IKxEngineAccess, engine.Get()));
        Check(bus->Initialize());
        device = List(bus, 0).at(0);
        for (auto& child : List(device, 0)) {
            Guid type;
            Check(child->GetType(&type));
            if (type == kTypeFileService)
                myFiles = child;
        }
        Check(myFiles.Get() != nullptr);
        storage = Child(myFiles, u"Phone memory");
    }
    ~Phone()
    {
        storage.Release();
        myFiles.Release();
        device.Release();
        IgnoreResult(bus->Uninitialize()); // the benchmark is over either way
        bus.Release();
        ::unsetenv(pd::kSimulatedPhonesEnv);
    }

    KxTest::Module module;
    std::unique_ptr<sim::SimPhone> phone;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<IKxObject> bus, device, myFiles, storage;
};

// One SELECT of `n` modification times from a table the sqlite3 tool made.
double SelectFloor(const std::string& root, int n)
{
    const std::string db = root + "/times.db";
    const std::string sql = root + "/times.sql";
    {
        std::ofstream out(sql);
        out << "CREATE TABLE t(oid TEXT PRIMARY KEY, mtime INTEGER);\nBEGIN;\n";
        for (int i = 0; i < n; ++i)
            out << "INSERT INTO t VALUES('o" << i << "'," << (1600000000 + i) << ");\n";
        out << "COMMIT;\n";
    }
    Check(std::system(("sqlite3 '" + db + "' < '" + sql + "'").c_str()) == 0);
    const auto start = std::chrono::steady_clock::now();
    Check(std::system(("sqlite3 '" + db + "' 'SELECT oid, mtime FROM t' > /dev/null").c_str()) == 0);
    return Seconds(start);
}

void BM_ListPhoneFolder(benchmark::State& state)
{
    const bool bulk = state.range(0) != 0;
    const int n = Count();
    double first = 0, again = 0, floor = 0;
    int runs = 0;
    for (auto _ : state) {
        KxBenchFolder scratch("kx-wpdfiles-bench");
        state.PauseTiming();
        Phone phone(scratch.path, n);
        if (!bulk)
            Check(phone.phone->SetFaults("no-bulk"));
        CKxPtr<IKxObject> folder = Child(phone.storage, bulk ? u"Bulk" : u"Single");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        Check(List(folder, 1).size() == static_cast<size_t>(n));
        first += Seconds(start);
        start = std::chrono::steady_clock::now();
        Check(List(folder, 1).size() == static_cast<size_t>(n));
        again += Seconds(start);
        state.PauseTiming();
        floor += SelectFloor(scratch.path, n);
        state.ResumeTiming();
        ++runs;
    }
    state.counters["first_s"] = first / runs;
    state.counters["relist_s"] = again / runs;
    state.counters["first_us_per_object"] = first / runs / n * 1e6;
    state.counters["relist_us_per_object"] = again / runs / n * 1e6;
    state.counters["sqlite3_select_s"] = floor / runs;
    state.counters["select_over_relist"] = again > 0 ? floor / again : 0;
}
BENCHMARK(BM_ListPhoneFolder)->Arg(1)->Arg(0)->ArgName("bulk")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
