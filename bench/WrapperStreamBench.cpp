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
#include "KxBenchWrapperInstall.h"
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

using namespace Kx::App;

namespace {

using namespace Kx;
using KxBench::Seconds;
namespace fs = std::filesystem;

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kCall = 1u << 20;
const Guid kContent = Guid::FromString("{7e57c0b0-0000-4000-8000-0000c0437e47}");

// The scratch install with the track whose content is the 1 GiB file.
class Setup {
public:
    Setup()
        : m_install("kx-bench-wrapstream",
                    [](const fs::path& root) {
                        if (!WriteContent(root / "content.bin"))
                            return false;
                        setenv(KxTestStorage::kContentVariable, (root / "content.bin").c_str(), 1);
                        return true;
                    })
    {
        CKxPtr<IKxObject> drive = m_install.Child(m_install.Bus().Get(), KxTestStorage::kDiscService);
        CKxPtr<IKxObject> disc = m_install.Child(drive.Get(), KxTestStorage::kDiscInput);
        track = m_install.Child(disc.Get(), KxTestStorage::kTrack);
        m_ready = track.IsValid();
    }
    bool Ready() const { return m_ready; }

private:
    KxBench::WrapperInstall m_install; // first made, last gone: it ends the session

public:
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
