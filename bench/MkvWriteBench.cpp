// A title change on a 1 GB Matroska file: MKAVParser::Write against
// `mkvpropedit f --edit info --set title=x` on a copy of the same file, the
// two taking turns in every iteration, each with a new title.
//
// Two cases: a short title, which fits the room around Info (an edit in
// place), and ever longer titles of several kilobytes, which do not: each
// moves the Info (to the end of the Segment, the old one a Void).
//
// The file is made by ffmpeg in a scratch folder (KxBenchFolder.h: below
// $KX_BENCH_DIR or the current folder): uncompressed 720p video, so that
// it is quick to make.
//
// Counters: seconds and bytes written per edit for each (bytes handed to
// write() and friends, from /proc/<pid>/io: this process's own for ours,
// the shell's that waited for mkvpropedit for the peer), and the ratios
// peer / ours. The iteration time is ours.

#include "KxAVReaders.h"
#include "KxBenchFolder.h"
#include "KxBenchTagEdit.h"
#include "KxFileStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

uint64_t WrittenBytes(const std::string& io)
{
    std::istringstream in(io);
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

uint64_t OwnWrittenBytes()
{
    std::ifstream in("/proc/self/io");
    std::stringstream s;
    s << in.rdbuf();
    return WrittenBytes(s.str());
}


bool WriteTitle(const std::string& path, const std::u16string& title)
{
    CKxPtr<CKxGenObject> object = KxBenchTitleChange(title);
    if (!object)
        return false;
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    const std::u16string wide(path.begin(), path.end());
    if (Kx::Failed(stream->Open(wide.c_str(), 3, false)))
        return false;
    MKAVParser writer(object);
    const bool ok = writer.Write(object, stream);
    return Kx::Succeeded(stream->Close()) && ok;
}

void RunTitleBench(benchmark::State& state, const std::function<std::string(unsigned)>& titleOf)
{
    KxBenchFolder folder("kx-bench-mkv");
    const std::string ours = folder.path + "/ours.mkv";
    const std::string peer = folder.path + "/peer.mkv";
    // 1 GB: 1280x720 4:2:0 frames of 1 382 400 bytes.
    if (KxBenchOutput("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 777 "
               "-c:v rawvideo -pix_fmt yuv420p -metadata title=Bench '"
               + ours + "' && cp '" + ours + "' '" + peer + "' && echo made")
            .empty()) {
        state.SkipWithError("ffmpeg could not make the file (or cp could not copy it)");
        return;
    }
    if (KxBenchOutput("command -v mkvpropedit").empty()) {
        state.SkipWithError("mkvpropedit is not installed");
        return;
    }
    double oursSeconds = 0, peerSeconds = 0;
    uint64_t oursBytes = 0, peerBytes = 0;
    unsigned n = 0;
    for (auto _ : state) {
        const std::string title = titleOf(n++);
        const auto t0 = Clock::now();
        const uint64_t b0 = OwnWrittenBytes();
        const bool ok = WriteTitle(ours, std::u16string(title.begin(), title.end()));
        const uint64_t b1 = OwnWrittenBytes();
        const auto t1 = Clock::now();
        const std::string io = KxBenchOutput("mkvpropedit -q '" + peer + "' --edit info --set 'title=" + title
                                      + "' && cat /proc/$$/io");
        const auto t2 = Clock::now();
        if (!ok || io.empty()) {
            state.SkipWithError(ok ? "mkvpropedit failed" : "our write failed");
            return;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
        oursBytes += b1 - b0;
        peerBytes += WrittenBytes(io);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double runs = n ? double(n) : 1;
    state.counters["ours_s"] = oursSeconds / runs;
    state.counters["peer_s"] = peerSeconds / runs;
    state.counters["ours_bytes"] = double(oursBytes) / runs;
    state.counters["peer_bytes"] = double(peerBytes) / runs;
    state.counters["time_ratio_peer_over_ours"] = oursSeconds > 0 ? peerSeconds / oursSeconds : 0;
    state.counters["bytes_ratio_peer_over_ours"] = oursBytes > 0 ? double(peerBytes) / double(oursBytes) : 0;
}
void BM_MkvTitle(benchmark::State& state)
{
    RunTitleBench(state, [](unsigned n) { return "x" + std::to_string(n); });
}
BENCHMARK(BM_MkvTitle)->Name("mkv/title_1GB")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MkvTitleGrow(benchmark::State& state)
{
    RunTitleBench(state, [](unsigned n) { return "Grown " + std::to_string(n) + " " + std::string(4000 + 500 * n, 'g'); });
}
BENCHMARK(BM_MkvTitleGrow)->Name("mkv/title_grow_1GB")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
