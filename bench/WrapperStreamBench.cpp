// 1 GiB of a track's content read through the client wrapper's resource
// stream (QKxResStream::read, the pointer form) and through the client
// library's own stream (IKxResStream::Read) of the same resource, taking
// turns in the same run, against the real engine the client library starts
// from a scratch install with the test storage plug-in. The track's content
// is a 1 GiB file of the scratch folder (written once, so that both read the
// page cache), read in 1 MiB calls, each side on a stream of its own opened
// anew every round.
//
// Counters: "MiB/s" ours, "raw_MiB/s" the library's own, "ratio" ours over
// the library's (1.0 = as fast).
#include "CKxAPI.h"
#include "KxBenchRoundTrip.h"
#include "KxObjectItf.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxObject.h"
#include "QKxResStream.h"
#include "TestStorageIds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace Kx;
using KxBench::Seconds;
namespace fs = std::filesystem;

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kCall = 1u << 20;
const Guid kRootStorage = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kContent = Guid::FromString("{7e57c0b0-0000-4000-8000-0000c0437e47}");

class Setup {
public:
    Setup()
    {
        std::string tmpl = (fs::temp_directory_path() / "kx-bench-wrapstream-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        m_root = tmpl;
        for (const char* sub : {"run", "home", "data", "config/Halvern", "install/plugins"})
            fs::create_directories(m_root / sub);
        fs::permissions(m_root / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("KX_MACHINE_CONFIG", (m_root / "no-machine.conf").c_str(), 1);
        setenv("KX_ENGINE_IDLE_MS", "600000", 1);
        if (!WriteContent(m_root / "content.bin"))
            return;
        setenv(KxTestStorage::kContentVariable, (m_root / "content.bin").c_str(), 1);
        std::ofstream(m_root / "config/Halvern/Kestrix.conf")
            << "[General]\nInstallPath=" << (m_root / "install").string() << "\n";
        fs::create_symlink(KX_ENGINE_PROGRAM, m_root / "install" / "KxEngine");
        fs::create_symlink(KX_API_LIBRARY, m_root / "install" / "libKxAPI.so");
        fs::copy_file(KX_TEST_STORAGE_PLUGIN, m_root / "install/plugins/KxTestStoragePlugin.so");
        fs::permissions(m_root / "install/plugins/KxTestStoragePlugin.so",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        if (m_api.Initialize() != KX_OK)
            return;
        CKxPtr<IKxObject> bus;
        if (CKxAPI::instance().GetObject(m_api.session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput())
            != KX_OK)
            return;
        CKxPtr<IKxObject> drive = Child(bus.Get(), KxTestStorage::kDiscService);
        CKxPtr<IKxObject> disc = drive ? Child(drive.Get(), KxTestStorage::kDiscInput) : CKxPtr<IKxObject>();
        track = disc ? Child(disc.Get(), KxTestStorage::kTrack) : CKxPtr<IKxObject>();
        m_ready = track.IsValid();
    }
    ~Setup()
    {
        track.Release();
        IgnoreResult(m_api.Terminate(0x80000000)); // the run is over either way
        std::error_code ec;
        if (!m_root.empty())
            fs::remove_all(m_root, ec);
    }
    bool Ready() const { return m_ready; }

    CKxPtr<IKxObject> Child(IKxObject* parent, const Guid& id)
    {
        CKxAPI& api = CKxAPI::instance();
        CKxPtr<IKxObjectEnumerator> e;
        if (api.EnumObjectsBegin(m_api.session(), 0, parent, e.ResetForOutput()) != KX_OK)
            return {};
        CKxPtr<IKxObject> found, child;
        while (!found && api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK) {
            Guid oid;
            if (child->GetOid(&oid) == KX_OK && oid == id)
                found = child;
        }
        IgnoreResult(api.EnumObjectsEnd(e.Detach())); // found or not: closing loses nothing
        return found;
    }

    CKxPtr<IKxObject> track;

private:
    static bool WriteContent(const fs::path& path)
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(kCall);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7 + 3);
        for (uint64_t done = 0; out && done < kTotal; done += kCall)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return static_cast<bool>(out);
    }

    fs::path m_root;
    QKxApi m_api;
    bool m_ready = false;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

void BM_WrapperStreamVsLibraryStream(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ready()) {
        state.SkipWithError("no track from the engine");
        return;
    }
    QKxObject track(s.track.Get());
    std::vector<quint8> buffer(kCall);
    const auto ours = [&]() -> double {
        QKxResStream stream;
        const auto start = std::chrono::steady_clock::now();
        if (track.getResourceStream(guidToQUuid(kContent), 1, stream) != KX_OK)
            return -1;
        uint64_t got = 0;
        while (got < kTotal) {
            quint64 n = kCall;
            if (stream.read(n, buffer.data()) != KX_OK || n == 0)
                return -1;
            got += n;
        }
        if (stream.close() != KX_OK)
            return -1;
        return Seconds(start);
    };
    const auto raw = [&]() -> double {
        const auto start = std::chrono::steady_clock::now();
        CKxPtr<IKxResourceManager> manager;
        CKxPtr<IKxResStream> stream;
        if (manager.QueryFrom(s.track.Get()) != KX_OK
            || manager->GetResourceStream(kContent, 1, stream.ResetForOutput(), 2) != KX_OK)
            return -1;
        uint64_t got = 0;
        while (got < kTotal) {
            uint32_t n = kCall;
            if (stream->Read(&n, buffer.data(), 0) != KX_OK || n == 0)
                return -1;
            got += n;
        }
        if (stream->Close() != KX_OK)
            return -1;
        return Seconds(start);
    };
    double oursTotal = 0, rawTotal = 0;
    bool rawFirst = true;
    for (auto _ : state) {
        double o = 0, r = 0;
        if (rawFirst) {
            r = raw();
            o = ours();
        } else {
            o = ours();
            r = raw();
        }
        rawFirst = !rawFirst;
        if (o < 0 || r < 0) {
            state.SkipWithError("a read failed");
            break;
        }
        state.SetIterationTime(o);
        oursTotal += o;
        rawTotal += r;
    }
    const double mib = static_cast<double>(state.iterations()) * static_cast<double>(kTotal >> 20);
    if (oursTotal > 0 && rawTotal > 0) {
        state.counters["MiB/s"] = mib / oursTotal;
        state.counters["raw_MiB/s"] = mib / rawTotal;
        state.counters["ratio"] = rawTotal / oursTotal;
    }
}
BENCHMARK(BM_WrapperStreamVsLibraryStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
