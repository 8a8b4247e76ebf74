// The phone gateway of KxWpdPlugin.so over a simulated phone.
//
//  - To and from the phone: CreateDeviceObject of a local file (staged in a
//    private temporary file, then written to the phone in the phone's
//    chunks), and the content read back through a phone stream (a private
//    temporary file) and out of it into a file; against a plain copy making the
//    same copies with read(2)/write(2) and the phone's raw stream (source ->
//    private temporary file -> phone, and back), the two taking turns going
//    first. Counters: the times, plain/gateway (1.0: the gateway costs
//    nothing over the plain copy; 0.9: 10 % overhead) and cp/gateway for one
//    `cp` of the same file. 1 GiB unless $KX_WPD_BENCH_BYTES says less.
//  - 1,000 creates of small files into a folder of 10,000 children (each
//    create looks the name up among the children).
//  - Deleting 10,000 objects whose phone ids are cached.
// Every file is made in a scratch folder that is removed at the end.

#include "FakeEngineAccess.h"
#include "KxBenchPhone.h"
#include "KxBenchFolder.h"
#include "KxEnumeratorItf.h"
#include "KxFolders.h"
#include "KxGenObject.h"
#include "KxPluginExports.h"
#include "KxSimPhone.h"
#include "KxTestModule.h"
#include "KxWpdManagerItf.h"
#include "KxWpdResourceStream.h"
#include "WpdTestItems.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

// Times the plug-in's phone gateway against hand-written copies that use the same phone streams.
// Each benchmark first makes a scratch folder, then a Gateway on it, which loads the plug-in,
// starts its bus and takes the device from it. The Gateway also keeps the simulated phone itself,
// so test data can be put on the phone and looked up without going through the code under test.
// The up and down helpers return wall-clock seconds, which the copy benchmark sums into counters,
// while the other two benchmarks pause the library's timer around their preparation and clean-up.
constexpr size_t kPlainChunk = 64 << 10;

using KxBench::Check;
using KxBench::kWpdBusClassId;

// An unset or empty variable gives the fallback. Text that does not start with a number becomes 0,
// because that is what strtoull returns for it, and not the fallback.
uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

uint64_t TotalBytes() { return EnvNumber("KX_WPD_BENCH_BYTES", 1ull << 30); }

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

CKxPtr<IKxObject> FileItem(const std::u16string& name, const std::string& path)
{
    CKxPtr<IKxObject> item = WpdTest::LocalFileItem(name, path);
    Check(item.Get() != nullptr);
    return item;
}

// The plug-in, its bus, the one simulated phone's device and its gateway.
struct Gateway {
    // The phone and the environment variable come before the bus is initialised, and the engine
    // access is handed over before Initialize as well. The members are then filled in the order
    // they depend on each other: bus, device, gateway, content, resources.
    explicit Gateway(const std::string& root) : module(KX_WPD_PLUGIN)
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:bench";
        o.contacts = false;
        Check(sim::SimPhone::Create(root + "/phone", o, &phone, nullptr));
        Check(phone->Find(u"Phone memory/Music", &music));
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
        // One call is enough, since only one phone was made under this root: the first child of
        // the bus is taken as the device.
        Check(enumerator->EnumObjectsNext(ctx, device.ResetForOutput()));
        Check(enumerator->EnumObjectsEnd(ctx));
        Check(gateway.QueryFrom(device.Get()));
        // The plain copies use this content and these resources too, so both sides of the
        // comparison talk to the phone through the gateway's own connection objects.
        Check(gateway->GetContent(&content));
        Check(content->GetResources(&resources));
        folder = new CKxString(music.c_str());
    }
    // Everything obtained through the device is let go before the bus is uninitialised, and the
    // bus pointer itself goes last. The variable is unset so that the next benchmark in this
    // process starts without this root.
    ~Gateway()
    {
        content.reset();
        resources.reset();
        gateway.Release();
        device.Release();
        IgnoreResult(bus->Uninitialize()); // the benchmark is over either way
        bus.Release();
        ::unsetenv(pd::kSimulatedPhonesEnv);
    }

    // CreateDeviceObject is not asked for an id here, so the new object is found by its path on
    // the phone. The name must therefore be free in the Music folder when this is called.
    std::u16string Create(const std::u16string& name, const std::string& path)
    {
        CKxPtr<IKxObject> item = FileItem(name, path);
        Check(gateway->CreateDeviceObject(folder, item, nullptr, nullptr, 0, nullptr, nullptr, false));
        std::u16string id;
        Check(phone->Find(u"Phone memory/Music/" + name, &id));
        return id;
    }

    // Declared first and so destroyed last: the pointers below, some of them to objects from the
    // plug-in, are gone before the module's own destructor runs.
    KxTest::Module module;
    std::unique_ptr<sim::SimPhone> phone;
    std::u16string music;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<IKxObject> bus, device;
    CKxPtr<IWpdManager> gateway;
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Resources> resources;
    CKxPtr<CKxString> folder;
};

// The process id keeps two runs at the same time apart. Within one process the same name gives the
// same path again, so callers unlink the file when they are done.
std::string PrivateTemp(const char* name)
{
    std::string folder;
    Check(Kx::Platform::PrivateTempFolder(&folder));
    return folder + "/" + name + std::to_string(getpid());
}

// Plain copy of a file with read(2)/write(2), in 64 KiB chunks.
void PlainCopy(const std::string& from, const std::string& to)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(in >= 0 && out >= 0);
    std::vector<char> buffer(kPlainChunk);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        Check(n >= 0);
        if (n == 0)
            break;
        // A short write is not resumed but fails the check, so a truncated copy cannot pass as a
        // fast one.
        Check(write(out, buffer.data(), static_cast<size_t>(n)) == n);
    }
    close(in);
    close(out);
}

// Source -> private temporary file -> phone through the raw stream.
double PlainToPhone(Gateway& g, const std::string& source, uint64_t size, std::u16string* id)
{
    // The clock starts before staging and stops after the staged file is unlinked, so the plain
    // side pays for its temporary file as well as for the transfer.
    const auto start = std::chrono::steady_clock::now();
    const std::string staged = PrivateTemp("plain-up-");
    PlainCopy(source, staged);
    pd::Values v;
    v.SetString(pd::kObjectParentId, g.music);
    v.SetString(pd::kObjectOriginalFileName, u"plain.bin");
    v.SetString(pd::kObjectName, u"plain.bin");
    v.SetUInt64(pd::kObjectSize, size);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Check(g.content->CreateObjectWithPropertiesAndData(v, &stream, &optimal));
    // A phone that names no preferred size gets chunks of 0xFFFF, that is 65,535 bytes.
    const size_t chunk = optimal ? optimal : 0xFFFF;
    std::vector<char> buffer(chunk);
    const int in = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    Check(in >= 0);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        Check(n >= 0);
        if (n == 0)
            break;
        // The stream may take less than it is offered, so the rest is offered again from where it
        // stopped. If 65,535 bytes were read and Write takes 40,000, the next call offers 25,535
        // bytes from offset 40,000.
        for (size_t sent = 0; sent < static_cast<size_t>(n);) {
            size_t written = 0;
            Check(stream->Write(buffer.data() + sent, static_cast<size_t>(n) - sent, &written));
            sent += written;
        }
    }
    close(in);
    // The object is committed once all data is written, and its id is asked for only after that.
    Check(stream->Commit());
    Check(stream->GetObjectId(id));
    unlink(staged.c_str());
    return Seconds(start);
}

// Phone -> private temporary file -> destination, raw stream and read/write.
double PlainFromPhone(Gateway& g, const std::u16string& id, const std::string& destination)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string staged = PrivateTemp("plain-down-");
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Check(g.resources->GetStream(id, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream));
    std::vector<char> buffer(optimal ? optimal : 0xFFFF);
    const int out = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(out >= 0);
    for (;;) {
        // A successful read of 0 bytes marks the end of the phone's data.
        size_t got = 0;
        Check(stream->Read(buffer.data(), buffer.size(), &got));
        if (got == 0)
            break;
        Check(write(out, buffer.data(), got) == static_cast<ssize_t>(got));
    }
    close(out);
    // The second copy starts only when the staged file is complete, which gives the route phone,
    // temporary file, destination.
    PlainCopy(staged, destination);
    unlink(staged.c_str());
    return Seconds(start);
}

// The time includes building the item and finding the new object's id on the phone, since Create
// does both.
double GatewayToPhone(Gateway& g, const std::string& source, std::u16string* id)
{
    const auto start = std::chrono::steady_clock::now();
    *id = g.Create(u"gateway.bin", source);
    return Seconds(start);
}

// The phone object through a phone stream (filled into a private temporary
// file), then read out of the stream into the destination with write(2).
double GatewayFromPhone(Gateway& g, const std::u16string& id, uint64_t size, const std::string& destination)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Check(g.resources->GetStream(id, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream));
    CKxPtr<WpdTempStream> phoneStream(new WpdTempStream());
    Check(phoneStream->Open());
    phoneStream->SetGateway(g.gateway);
    phoneStream->SetOptimalTransferSize(optimal);
    // The phone stream takes over the device stream here; the local pointer is empty afterwards
    // and must not be used again.
    phoneStream->SetDeviceStream(std::move(stream));
    Check(phoneStream->SetSize(size));
    const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(out >= 0);
    std::vector<char> buffer(kPlainChunk);
    uint64_t total = 0;
    for (;;) {
        // The length goes in as the room in the buffer and comes back as the bytes read, so it has
        // to be set afresh on each pass.
        uint32_t len = static_cast<uint32_t>(buffer.size());
        const Result r = phoneStream->Read(&len, buffer.data(), 0);
        // This result is the normal end of the stream, so it is tested before Check sees it.
        if (r == EKX_NO_DATA)
            break;
        Check(r);
        Check(write(out, buffer.data(), len) == static_cast<ssize_t>(len));
        total += len;
    }
    close(out);
    // Guards the timing: a stream that ended early would otherwise look faster than it is.
    Check(total == size);
    Check(phoneStream->Close());
    return Seconds(start);
}

// The time includes starting a shell and the cp program, which matters only when the file is
// small.
double Cp(const std::string& from, const std::string& to)
{
    const auto start = std::chrono::steady_clock::now();
    Check(std::system(("cp '" + from + "' '" + to + "'").c_str()) == 0);
    return Seconds(start);
}

void BM_GatewayAgainstPlainCopy(benchmark::State& state)
{
    const uint64_t size = TotalBytes();
    // Made before the Gateway and so destroyed after it: the phone's files are still there while
    // the plug-in shuts down.
    KxBenchFolder scratch("kx-wpd-bench");
    Gateway g(scratch.path);
    const std::string source = scratch.path + "/source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block = sim::PatternBytes(1 << 20, 3);
        // The block is written again and again, the last time cut to what is left. For 1,500,000
        // bytes that is 1,048,576 and then 451,424.
        for (uint64_t done = 0; done < size; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - done)));
    }
    const std::string down = scratch.path + "/down.bin", copied = scratch.path + "/cp.bin";
    double gUp = 0, pUp = 0, gDown = 0, pDown = 0, cp = 0;
    bool gatewayFirst = true;
    for (auto _ : state) {
        std::u16string gid, pid;
        double up = 0, plainUp = 0, downTime = 0, plainDown = 0;
        if (gatewayFirst) {
            up = GatewayToPhone(g, source, &gid);
            plainUp = PlainToPhone(g, source, size, &pid);
            downTime = GatewayFromPhone(g, gid, size, down);
            // Removed so that the second download also creates its file, instead of having to
            // truncate the one left by the first.
            unlink(down.c_str());
            plainDown = PlainFromPhone(g, pid, down);
        } else {
            plainUp = PlainToPhone(g, source, size, &pid);
            up = GatewayToPhone(g, source, &gid);
            plainDown = PlainFromPhone(g, pid, down);
            unlink(down.c_str());
            downTime = GatewayFromPhone(g, gid, size, down);
        }
        gatewayFirst = !gatewayFirst;
        cp += Cp(source, copied);
        unlink(copied.c_str());
        unlink(down.c_str());
        // Both objects go so that their names are free in the next round. This delete bypasses the
        // gateway, so the gateway is then told to forget the id of the object it created.
        Check(g.content->Delete(false, {gid, pid}, nullptr));
        Check(g.gateway->ForgetObjectId(gid.c_str()));
        // Only the gateway's two transfers count as the iteration's time; the plain copies and cp
        // appear in the counters alone.
        state.SetIterationTime(up + downTime);
        gUp += up;
        pUp += plainUp;
        gDown += downTime;
        pDown += plainDown;
    }
    const double n = static_cast<double>(state.iterations());
    // Each iteration moves the file up and down once, hence the 2: four iterations of 1 GiB count
    // as 8 GiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * size));
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["gateway_up_s"] = gUp / n;
    state.counters["plain_up_s"] = pUp / n;
    state.counters["gateway_down_s"] = gDown / n;
    state.counters["plain_down_s"] = pDown / n;
    state.counters["cp_s"] = cp / n;
    state.counters["ratio_up_plain_over_gateway"] = pUp / gUp;
    state.counters["ratio_down_plain_over_gateway"] = pDown / gDown;
    // One cp writes the data once, while an upload writes it to the staging file and again to the
    // phone, so this ratio reflects more than the gateway's overhead.
    state.counters["ratio_up_cp_over_gateway"] = cp / gUp;
}

// 1,000 creates into a folder that already holds 10,000 children.
void BM_CreateIntoALargeFolder(benchmark::State& state)
{
    const uint64_t children = EnvNumber("KX_WPD_BENCH_CHILDREN", 10000);
    const uint64_t creates = EnvNumber("KX_WPD_BENCH_CREATES", 1000);
    KxBenchFolder scratch("kx-wpd-bench");
    Gateway g(scratch.path);
    std::u16string big, id;
    Check(g.phone->AddFolder(g.music, u"big", &big));
    // The old children are put straight on the phone, outside the timed loop, so the gateway
    // spends no time on them.
    for (uint64_t i = 0; i < children; ++i)
        Check(g.phone->AddFile(big, u"old" + U16(std::to_string(i)) + u".mp3", "x", {}, &id));
    const std::string source = scratch.path + "/small.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first create reads it.
    std::ofstream(source, std::ios::binary) << sim::PatternBytes(4096, 1);
    CKxPtr<CKxString> parent(new CKxString(big.c_str()));
    uint64_t round = 0;
    for (auto _ : state) {
        ++round;
        std::vector<Guid> made(creates);
        for (uint64_t i = 0; i < creates; ++i) {
            // The round number keeps names from different rounds apart, as in new1-0.mp3 and
            // new2-0.mp3. Building the item is part of the measured time.
            CKxPtr<IKxObject> item =
                FileItem(u"new" + U16(std::to_string(round)) + u"-" + U16(std::to_string(i)) + u".mp3", source);
            Check(g.gateway->CreateDeviceObject(parent, item, nullptr, &made[i], 0, nullptr, nullptr, false));
        }
        state.PauseTiming();
        std::vector<std::u16string> ids;
        Check(g.phone->Children(big, &ids));
        // This relies on Children giving the older ids first. With 10,000 old children and 1,000
        // creates, positions 10,000 to 10,999 are the new ones, and deleting them brings the
        // folder back to its starting size.
        std::vector<std::u16string> fresh(ids.begin() + static_cast<std::ptrdiff_t>(children), ids.end());
        Check(g.content->Delete(false, fresh, nullptr));
        state.ResumeTiming();
    }
    state.counters["creates"] = static_cast<double>(creates);
    state.counters["children"] = static_cast<double>(children);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * creates));
}

// Deleting 10,000 objects whose phone ids the gateway has cached.
void BM_DeleteCachedObjects(benchmark::State& state)
{
    const uint64_t count = EnvNumber("KX_WPD_BENCH_DELETES", 10000);
    KxBenchFolder scratch("kx-wpd-bench");
    Gateway g(scratch.path);
    for (auto _ : state) {
        // Filling the folder and the id cache is preparation, so the timer runs only around the
        // delete loop.
        state.PauseTiming();
        std::u16string folder, id;
        Check(g.phone->AddFolder(g.music, u"many", &folder));
        std::vector<CKxPtr<IKxObject>> items;
        for (uint64_t i = 0; i < count; ++i) {
            Check(g.phone->AddFile(folder, u"f" + U16(std::to_string(i)), "x", {}, &id));
            sim::SimObject o;
            Check(g.phone->Object(id, &o));
            std::u16string persistent;
            Check(o.values.GetString(pd::kObjectPersistentUniqueId, &persistent));
            // The gateway is given the pair of persistent id and phone id by hand, because these
            // files were added behind its back.
            Check(g.gateway->CacheObjectId(persistent.c_str(), id.c_str()));
            CKxPtr<IKxObject> item(new CKxGenObject());
            Check(item->SetClass(kClassItem));
            CKxPtr<CKxVariant> value(new CKxVariant(persistent.c_str()));
            // The item carries nothing but its class and the persistent id, the same id under
            // which the phone id was cached above.
            Check(item->SetProperty(kKxPersistentIdKey, value));
            items.push_back(item);
        }
        state.ResumeTiming();
        for (auto& item : items)
            Check(g.gateway->DeleteObject(item, false));
        state.PauseTiming();
        // By now the folder's files are deleted; removing the folder too leaves Music as it was
        // before the round.
        Check(g.phone->Remove(folder));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

} // namespace

// The number of iterations is even, so the gateway and the plain copy each go first twice. Manual
// time is needed because the loop also runs the copies it is compared with.
BENCHMARK(BM_GatewayAgainstPlainCopy)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateIntoALargeFolder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteCachedObjects)->Iterations(1)->Unit(benchmark::kMillisecond);
