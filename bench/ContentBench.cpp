// CopyFromStream from one file stream into another on the same disk, against
// `cp` of the same files (one 1 GiB file; 100 files of 10 MB, one cp for all).
// Each iteration copies once each way round (the stream copy and cp
// alternate who goes first) and the counters give both times and their
// ratio: cp time / stream time (1.0: as fast as cp).

#include "KxBenchFolder.h"
#include "KxFileStream.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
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

constexpr uint64_t kBigFile = 1ull << 30;
constexpr uint64_t kSmallFile = 10ull << 20;
constexpr int kSmallFiles = 100;

void MakeFile(const std::string& path, uint64_t size, uint64_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto& w : block)
            w = rng();
        const uint64_t n = std::min<uint64_t>(block.size() * 8, size - done);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
    if (!out)
        std::abort();
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double TimeStreamCopy(const std::vector<std::string>& sources, const std::string& into)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& src : sources) {
        CKxPtr<Stream> source(new Stream);
        CKxPtr<Stream> target(new Stream);
        const std::u16string s = QString::fromStdString(src).toStdU16String();
        const std::u16string d = QString::fromStdString(into + "/" + fs::path(src).filename().string()).toStdU16String();
        // Flushed, as every writer of a file does: a write-only stream
        // closed without it keeps nothing (its new file is removed), which
        // would time a copy that never lands against cp's that does.
        if (source->Open(s.c_str(), 1, false) != Kx::KX_OK || target->Open(d.c_str(), 2, false) != Kx::KX_OK ||
            target->CopyFromStream(source, nullptr, nullptr) != Kx::KX_OK || target->Flush(0xFFFFFFFFu) != Kx::KX_OK ||
            target->Close() != Kx::KX_OK || source->Close() != Kx::KX_OK)
            std::abort();
    }
    return Seconds(start);
}

// One cp for all the files, as the copy through streams runs in one
// process: a process started per file would time the machine's process
// start (tens of milliseconds on a loaded machine) against a copy of 10 MB.
double TimeCp(const std::vector<std::string>& sources, const std::string& into)
{
    std::vector<const char*> argv{"cp"};
    for (const std::string& src : sources)
        argv.push_back(src.c_str());
    argv.push_back(into.c_str());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
        std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return Seconds(start);
}

// Both sides must leave the same files: every source's copy in `into`,
// byte for byte (compared in full when `compare`, else by size).
void CheckCopies(const std::vector<std::string>& sources, const std::string& into, bool compare)
{
    for (const std::string& src : sources) {
        const std::string dst = into + "/" + fs::path(src).filename().string();
        std::error_code ec;
        if (fs::file_size(dst, ec) != fs::file_size(src) || ec)
            std::abort();
        if (!compare)
            continue;
        std::ifstream a(src, std::ios::binary), b(dst, std::ios::binary);
        std::vector<char> x(1 << 20), y(1 << 20);
        while (a && b) {
            a.read(x.data(), static_cast<std::streamsize>(x.size()));
            b.read(y.data(), static_cast<std::streamsize>(y.size()));
            if (a.gcount() != b.gcount() || !std::equal(x.begin(), x.begin() + a.gcount(), y.begin()))
                std::abort();
        }
    }
}

void ClearFolder(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

// Copies `count` files of `size` bytes each way, cp and the stream copy
// taking turns going first; the page cache holds the sources for both, and
// each side starts with nothing of the other's (or of the last round's) left
// to write back. Neither side syncs its copies (cp does not), and both leave
// the same files, checked after every round.
void CopyAgainstCp(benchmark::State& state, uint64_t size, int count)
{
    KxBenchFolder folder("kx-content-bench");
    std::vector<std::string> sources;
    fs::create_directories(folder.path + "/src");
    for (int i = 0; i < count; ++i) {
        sources.push_back(folder.path + "/src/f" + std::to_string(i) + ".bin");
        MakeFile(sources.back(), size, 42 + static_cast<uint64_t>(i));
    }
    const std::string viaStream = folder.path + "/stream";
    const std::string viaCp = folder.path + "/cp";
    ClearFolder(viaCp);
    TimeCp(sources, viaCp); // warms the page cache
    double streamTotal = 0;
    double cpTotal = 0;
    bool streamFirst = true;
    int round = 0;
    for (auto _ : state) {
        ClearFolder(viaStream);
        ClearFolder(viaCp);
        sync();
        double streamTime = 0;
        double cpTime = 0;
        if (streamFirst) {
            streamTime = TimeStreamCopy(sources, viaStream);
            sync();
            cpTime = TimeCp(sources, viaCp);
        } else {
            cpTime = TimeCp(sources, viaCp);
            sync();
            streamTime = TimeStreamCopy(sources, viaStream);
        }
        CheckCopies(sources, viaStream, round == 0);
        CheckCopies(sources, viaCp, round == 0);
        ++round;
        streamFirst = !streamFirst;
        state.SetIterationTime(streamTime);
        streamTotal += streamTime;
        cpTotal += cpTime;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * static_cast<uint64_t>(count)));
    state.counters["stream_s"] = streamTotal / static_cast<double>(state.iterations());
    state.counters["cp_s"] = cpTotal / static_cast<double>(state.iterations());
    state.counters["ratio_cp_over_stream"] = cpTotal / streamTotal;
}

void BM_CopyFromStreamAgainstCp_1GiB(benchmark::State& state) { CopyAgainstCp(state, kBigFile, 1); }
void BM_CopyFromStreamAgainstCp_100x10MB(benchmark::State& state) { CopyAgainstCp(state, kSmallFile, kSmallFiles); }

} // namespace

BENCHMARK(BM_CopyFromStreamAgainstCp_1GiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_100x10MB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
