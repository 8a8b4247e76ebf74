// What a tag edit that moves the media costs in memory: a title change on a
// 1 GB WMV (the header grows, so the whole file goes into a new one) and on
// a 1 GB MP3 whose ID3v2 tag outgrows its room (the audio goes into a new
// file behind the grown tag). Our writer runs in this process, mutagen
// (the peer) in a child, on copies of the same file, taking turns.
//
// The WMV is made by ffmpeg (uncompressed 720p video, quick to make); the
// MP3 is a short ffmpeg MP3 whose audio frames are repeated up to 1 GB.
// Both live in a scratch folder (KxBenchFolder.h: below $KX_BENCH_DIR or the
// current folder), on a real disk.
//
// Counters: the peak resident memory of each edit in MiB (ours: this
// process's high-water mark, reset before the edit through clear_refs;
// the peer's: its child's maximum), the growth of ours over what the
// process held before, and the ratio peer / ours. The design bound is a
// few megabytes, far below 64 MiB, whatever the file's size. The iteration
// time is ours.

#include "KxAVParsers.h"
#include "KxBenchFolder.h"
#include "KxBenchMemory.h"
#include "KxBenchTagEdit.h"
#include "KxFileStream.h"
#include "KxParserIds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kFileBytes = 1ull << 30;

// The peer's edit in a child (the system's Python, which the mutagen package
// serves); its peak resident memory in KiB (0 on failure).
uint64_t PeerPeakKiB(const std::string& script, const std::string& path, const std::string& title)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/python3", "python3", "-c", script.c_str(), path.c_str(), title.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return uint64_t(usage.ru_maxrss);
}

Kx::Result WriteTitle(IParserPlugin* parser, const std::string& path, const std::u16string& title)
{
    CKxPtr<CKxGenObject> object = KxBenchTitleChange(title);
    if (!object)
        return Kx::EKX_FAILED;
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    const std::u16string wide(path.begin(), path.end());
    if (Kx::Failed(stream->Open(wide.c_str(), 3, false)))
        return Kx::EKX_FILE_OPENING_FAILED;
    const Kx::Result r = parser->WriteMetadata(object, stream);
    const Kx::Result closed = stream->Close();
    return Kx::Failed(r) ? r : closed;
}

struct Subject {
    const char* prefix;
    std::function<bool(const std::string& path)> make; // makes the file at path
    std::function<CKxPtr<IParserPlugin>()> parser;
    const char* peerScript; // python3 -c, the file as argv[1], the title as argv[2]
};

void RunMemoryBench(benchmark::State& state, const Subject& s)
{
    KxBenchFolder folder(s.prefix);
    const std::string ours = folder.path + "/ours";
    const std::string peer = folder.path + "/peer";
    if (!s.make(ours) || KxBenchOutput("cp '" + ours + "' '" + peer + "' && echo copied").empty()) {
        state.SkipWithError("the file could not be made (ffmpeg) or copied");
        return;
    }
    if (KxBenchOutput("/usr/bin/python3 -c 'import mutagen' && echo ok").empty()) {
        state.SkipWithError("mutagen (python3-mutagen) is not installed");
        return;
    }
    CKxPtr<IParserPlugin> parser = s.parser();
    uint64_t oursPeak = 0, oursGrowth = 0, peerPeak = 0;
    unsigned n = 0;
    for (auto _ : state) {
        // Every edit grows the title by more than any padding a tag keeps,
        // so that every one outgrows the room and moves the media.
        const std::string title = "Title " + std::to_string(n) + " " + std::string(3000 + 4000 * n, 't');
        ++n;
        if (!KxBench::ResetPeak(KxBench::Self())) {
            state.SkipWithError("the peak of resident memory cannot be reset (/proc/self/clear_refs)");
            return;
        }
        const uint64_t before = static_cast<uint64_t>(KxBench::StatusKiB(KxBench::Self(), "VmRSS"));
        const auto t0 = Clock::now();
        const Kx::Result r = WriteTitle(parser, ours, std::u16string(title.begin(), title.end()));
        const auto t1 = Clock::now();
        const uint64_t peak = static_cast<uint64_t>(KxBench::StatusKiB(KxBench::Self(), "VmHWM"));
        const uint64_t peerKiB = PeerPeakKiB(s.peerScript, peer, title);
        if (Kx::Failed(r) || peerKiB == 0) {
            state.SkipWithError(Kx::Failed(r) ? "our write failed" : "the peer's write failed");
            return;
        }
        oursPeak = std::max(oursPeak, peak);
        oursGrowth = std::max(oursGrowth, peak > before ? peak - before : 0);
        peerPeak = std::max(peerPeak, peerKiB);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["ours_peak_MiB"] = double(oursPeak) / 1024;
    state.counters["ours_growth_MiB"] = double(oursGrowth) / 1024;
    state.counters["peer_peak_MiB"] = double(peerPeak) / 1024;
    state.counters["peak_ratio_peer_over_ours"] = oursPeak ? double(peerPeak) / double(oursPeak) : 0;
}

bool MakeWmv(const std::string& path)
{
    // 1280x720 4:2:0 frames of 1 382 400 bytes: 777 of them pass 1 GiB.
    return !KxBenchOutput("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 777 "
                   "-c:v rawvideo -pix_fmt yuv420p -metadata title=Bench -f asf '"
                   + path + "' && echo made")
                .empty();
}

// A short MP3 with a small ID3v2 tag, its audio frames repeated to 1 GiB.
bool MakeMp3(const std::string& path)
{
    const std::string seed = path + ".seed.mp3";
    if (KxBenchOutput("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=d=60 -b:a 320k -id3v2_version 3 "
               "-metadata title=Bench '"
               + seed + "' && echo made")
            .empty())
        return false;
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(seed);
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
        return false;
    const auto b = [&](size_t i) { return size_t(uint8_t(bytes[i])); };
    const size_t tag = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
    if (tag >= bytes.size())
        return false;
    const std::string_view audio(bytes.data() + tag, bytes.size() - tag);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(tag));
    for (uint64_t written = 0; written < kFileBytes && out; written += audio.size())
        out.write(audio.data(), std::streamsize(audio.size()));
    return bool(out);
}

void BM_WmvTitleMemory(benchmark::State& state)
{
    RunMemoryBench(state, {"kx-bench-wmv-memory", MakeWmv,
                           [] { return CKxPtr<IParserPlugin>(new CKxASFParser(Kx::Parsers::kClassWmv)); },
                           "import sys; from mutagen.asf import ASF; f = ASF(sys.argv[1]); "
                           "f['Title'] = [sys.argv[2]]; f.save()"});
}
BENCHMARK(BM_WmvTitleMemory)->Name("tag_write/wmv_title_1GB_peak_memory")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Mp3GrownTagMemory(benchmark::State& state)
{
    RunMemoryBench(state, {"kx-bench-mp3-memory", MakeMp3, [] { return CKxPtr<IParserPlugin>(new CKxMp3ParserPlugin()); },
                           "import sys; from mutagen.id3 import ID3, TIT2; t = ID3(sys.argv[1]); "
                           "t.add(TIT2(encoding=1, text=sys.argv[2])); t.save(v2_version=3)"});
}
BENCHMARK(BM_Mp3GrownTagMemory)->Name("tag_write/mp3_grown_tag_1GB_peak_memory")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
