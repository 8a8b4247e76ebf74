// The phone's backup data through the gateway of KxWpdPlugin.so over a
// simulated phone: the vendor read into a file and the vendor write from a
// file, both in 64 KiB chunks, against `dd bs=64k` moving the same bytes
// between the same places (the phone's data file and a file), the two
// taking turns going first. Counters: the times and dd/gateway (1.0: the
// gateway costs nothing over dd). 1 GiB unless $KX_WPD_BENCH_BYTES says
// less. Every file is made in a scratch folder that is removed at the end.

#include "FakeEngineAccess.h"
#include "KxBenchPhone.h"
#include "KxEnumeratorItf.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxPluginExports.h"
#include "KxSimPhone.h"
#include "KxTestModule.h"
#include "KxWpdManagerItf.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;


using KxBench::Check;
using KxBench::kWpdBusClassId;

uint64_t TotalBytes()
{
    const char* text = std::getenv("KX_WPD_BENCH_BYTES");
    return text && *text ? std::strtoull(text, nullptr, 10) : 1ull << 30;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// The plug-in, its bus, a Tirra phone whose vendor data is `bytes` long,
// moved in 64 KiB chunks, and its gateway.
struct Phone {
    Phone(const std::string& root, uint64_t bytes) : module(KX_WPD_PLUGIN)
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:bench";
        o.contacts = false;
        o.sampleTree = false;
        o.icon = false;
        o.modelCode = u"TD-400";
        o.vendorBlobBytes = bytes;
        Check(sim::SimPhone::Create(root + "/phone", o, &phone, nullptr));
        Check(phone->SetFaults("vendor-optimal 65536\nvendor-total 0\n"));
        ::setenv(pd::kSimulatedPhonesEnv, root.c_str(), 1);
        Check(module.Loaded());
        auto load = module.Get<Plugin::LoadObjectFn>("KxLoadObject");
        Check(load(kWpdBusClassId, IID_IKxObject, reinterpret_cast<void**>(bus.ResetForOutput())));
        engine = new KxTest::FakeEngineAccess();
        Check(bus->SetInterface(IID_IKxEngineAccess, engine.Get()));
        Check(bus->Initialize());
        CKxPtr<IKxObjectEnumerator> enumerator;
        Check(enumerator.QueryFrom(bus.Get()));
        CKxEnumContext* ctx = nullptr;
        Check(enumerator->EnumObjectsBegin(0, nullptr, nullptr, &ctx));
        Check(enumerator->EnumObjectsNext(ctx, device.ResetForOutput()));
        Check(enumerator->EnumObjectsEnd(ctx));
        Check(gateway.QueryFrom(device.Get()));
    }
    ~Phone()
    {
        gateway.Release();
        device.Release();
        IgnoreResult(bus->Uninitialize()); // the benchmark is over either way
        bus.Release();
        ::unsetenv(pd::kSimulatedPhonesEnv);
    }

    KxTest::Module module;
    std::unique_ptr<sim::SimPhone> phone;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<IKxObject> bus, device;
    CKxPtr<IWpdManager> gateway;
};

double Dd(const std::string& from, const std::string& to)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "dd if='" + from + "' of='" + to + "' bs=64k status=none";
    Check(std::system(command.c_str()) == 0);
    return Seconds(start);
}

double GatewayRead(Phone& p, const std::string& to)
{
    const auto start = std::chrono::steady_clock::now();
    CKxPtr<CKxFileStream> file(new CKxFileStream());
    Check(file->Open(U16(to).c_str(), 2, false));
    Check(p.gateway->VendorOperationRead(file));
    Check(file->Flush(0));
    Check(file->Close());
    return Seconds(start);
}

double GatewayWrite(Phone& p, const std::string& from, uint64_t size)
{
    const auto start = std::chrono::steady_clock::now();
    CKxPtr<CKxFileStream> file(new CKxFileStream());
    Check(file->Open(U16(from).c_str(), 1, false));
    Check(p.gateway->VendorOperationWrite(file, static_cast<uint32_t>(size)));
    Check(file->Close());
    return Seconds(start);
}

void BM_BackupDataToAndFromThePhone(benchmark::State& state)
{
    const uint64_t bytes = std::min<uint64_t>(TotalBytes(), 0xFFFFFFFFull);
    std::string temp;
    Check(Kx::Platform::PrivateTempFolder(&temp));
    const std::string root = temp + "bench-backup-" + std::to_string(::getpid());
    std::filesystem::create_directories(root);
    {
        Phone p(root, bytes);
        const std::string blob = p.phone->Folder() + "/vendor.bin";
        const std::string ours = root + "/gateway.zbk", theirs = root + "/dd.zbk";
        double read = 0, write = 0, ddRead = 0, ddWrite = 0;
        bool gatewayFirst = true;
        for (auto _ : state) {
            if (gatewayFirst) {
                read += GatewayRead(p, ours);
                ddRead += Dd(blob, theirs);
                write += GatewayWrite(p, ours, bytes);
                ddWrite += Dd(theirs, root + "/dd-received.bin");
            } else {
                ddRead += Dd(blob, theirs);
                read += GatewayRead(p, ours);
                ddWrite += Dd(theirs, root + "/dd-received.bin");
                write += GatewayWrite(p, ours, bytes);
            }
            gatewayFirst = !gatewayFirst;
            state.SetIterationTime(0);
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["read_s"] = read / n;
        state.counters["write_s"] = write / n;
        state.counters["dd_read_s"] = ddRead / n;
        state.counters["dd_write_s"] = ddWrite / n;
        state.counters["dd/read"] = read > 0 ? ddRead / read : 0;
        state.counters["dd/write"] = write > 0 ? ddWrite / write : 0;
        state.SetBytesProcessed(static_cast<int64_t>(2 * bytes * state.iterations()));
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_BackupDataToAndFromThePhone)->Iterations(2)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
