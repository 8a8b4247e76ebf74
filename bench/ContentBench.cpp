// CopyFromStream from one file stream into another on the same disk, against
// `cp` of the same 1 GiB file. Each iteration copies once each way round
// (the stream copy and cp alternate who goes first) and the counters give
// both times and their ratio: cp time / stream time (1.0: as fast as cp).

#include "KxFileStream.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Copy progress is not measured here; any session type does.
class IBenchSession : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxStorageSession)
    virtual Kx::Result ReportItemProgress(uint32_t, uint32_t, IKxString*) = 0;
};
using Stream = CKxFileStreamT<IBenchSession>;

constexpr uint64_t kFileSize = 1ull << 30;

// The folder for the files: $KX_BENCH_DIR, else beside the build (a real
// disk, unlike a memory /tmp).
std::string BenchFolder()
{
    const char* env = std::getenv("KX_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::current_path();
    fs::path dir = base / "kx-content-bench";
    fs::create_directories(dir);
    return dir.string();
}

std::string MakeSource(const std::string& dir)
{
    const std::string path = dir + "/source.bin";
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) == kFileSize)
        return path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; done < kFileSize; done += block.size() * 8) {
        for (auto& w : block)
            w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return path;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double TimeStreamCopy(const std::string& src, const std::string& dst)
{
    const auto start = std::chrono::steady_clock::now();
    CKxPtr<Stream> source(new Stream);
    CKxPtr<Stream> target(new Stream);
    const std::u16string s = QString::fromStdString(src).toStdU16String();
    const std::u16string d = QString::fromStdString(dst).toStdU16String();
    if (source->Open(s.c_str(), 1, false) != KX_OK || target->Open(d.c_str(), 2, false) != KX_OK ||
        target->CopyFromStream(source, nullptr, nullptr) != KX_OK)
        std::abort();
    target->Close();
    return Seconds(start);
}

double TimeCp(const std::string& src, const std::string& dst)
{
    const auto start = std::chrono::steady_clock::now();
    const char* argv[] = {"cp", src.c_str(), dst.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return Seconds(start);
}

void BM_CopyFromStreamAgainstCp(benchmark::State& state)
{
    const std::string dir = BenchFolder();
    const std::string src = MakeSource(dir);
    const std::string viaStream = dir + "/stream-copy.bin";
    const std::string viaCp = dir + "/cp-copy.bin";
    // Warm the page cache so both read the source from memory.
    TimeCp(src, viaCp);
    double streamTotal = 0;
    double cpTotal = 0;
    bool streamFirst = true;
    for (auto _ : state) {
        double streamTime = 0;
        double cpTime = 0;
        fs::remove(viaStream);
        fs::remove(viaCp);
        sync();
        if (streamFirst) {
            streamTime = TimeStreamCopy(src, viaStream);
            cpTime = TimeCp(src, viaCp);
        } else {
            cpTime = TimeCp(src, viaCp);
            streamTime = TimeStreamCopy(src, viaStream);
        }
        streamFirst = !streamFirst;
        state.SetIterationTime(streamTime);
        streamTotal += streamTime;
        cpTotal += cpTime;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["stream_s"] = streamTotal / static_cast<double>(state.iterations());
    state.counters["cp_s"] = cpTotal / static_cast<double>(state.iterations());
    state.counters["ratio_cp_over_stream"] = cpTotal / streamTotal;
    fs::remove(viaStream);
    fs::remove(viaCp);
}

} // namespace

BENCHMARK(BM_CopyFromStreamAgainstCp)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
