// CopyFromStream from one file stream into another on the same disk, against
// `cp` of the same files (one 1 GiB file; 100 files of 10 MB, one cp for all,
// as the stream copies run in one process), like for like:
//
//   Warm    the sources sit in the page cache for both sides (checked before
//           each side); neither side syncs its copies.
//   Cold    the sources are written back and dropped from the page cache
//           before each side (checked); neither side syncs.
//   Synced  as Warm, and each side's time includes the fsync of every copy
//           and of its folder, made by this process after either side.
//
// Each side starts with nothing left to write back (sync) and by removing its
// own copies of the round before (see CopyAgainstCp); ours and cp take turns
// going first, and what starting cp costs (cp of an empty file) is timed in
// the same round. Both sides'
// copies are compared with the sources byte for byte in the first round and
// by size in every round. Counters are medians over the rounds
// (KX_BENCH_COPY_ROUNDS, default 6; each round goes to stderr): see
// KxBench::CopyRounds; "ours_over_cp" below 1 means ours took less time.

#include "KxBenchCopy.h"
#include "KxBenchFolder.h"
#include "KxFileStream.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace KxBench;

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

enum class Cache { Warm, Cold, Synced };

std::string CopyOf(const std::string& src, const std::string& into)
{
    return into + "/" + fs::path(src).filename().string();
}

// The copies through streams; with `synced`, each copy and the folder are
// then synced by this process, as for cp's copies.
void CopyWithStreams(const std::vector<std::string>& sources, const std::string& into, bool synced)
{
    for (const std::string& src : sources) {
        CKxPtr<Stream> source(new Stream);
        CKxPtr<Stream> target(new Stream);
        const std::u16string s = QString::fromStdString(src).toStdU16String();
        const std::u16string d = QString::fromStdString(CopyOf(src, into)).toStdU16String();
        // Flushed, as every writer of a file does: a write-only stream
        // closed without it keeps nothing (its new file is removed), which
        // would time a copy that never lands against cp's that does.
        if (source->Open(s.c_str(), 1, false) != Kx::KX_OK || target->Open(d.c_str(), 2, false) != Kx::KX_OK ||
            target->CopyFromStream(source, nullptr, nullptr) != Kx::KX_OK || target->Flush(0xFFFFFFFFu) != Kx::KX_OK ||
            target->Close() != Kx::KX_OK || source->Close() != Kx::KX_OK)
            std::abort();
    }
    for (const std::string& src : synced ? sources : std::vector<std::string>())
        SyncFileAndFolder(CopyOf(src, into));
}

void CopyWithCp(const std::vector<std::string>& sources, const std::string& into, bool synced)
{
    std::vector<std::string> args{"cp"};
    args.insert(args.end(), sources.begin(), sources.end());
    args.push_back(into);
    if (RunSeconds(args) < 0)
        std::abort();
    for (const std::string& src : synced ? sources : std::vector<std::string>())
        SyncFileAndFolder(CopyOf(src, into));
}

// Both sides must leave the same files: every source's copy in `into`,
// byte for byte when `compare`, else by size.
void CheckCopies(const std::vector<std::string>& sources, const std::string& into, bool compare)
{
    for (const std::string& src : sources) {
        const std::string dst = CopyOf(src, into);
        std::error_code ec;
        if (fs::file_size(dst, ec) != fs::file_size(src) || ec || (compare && !SameBytes(src, dst))) {
            std::fprintf(stderr, "the copy %s differs from its source\n", dst.c_str());
            std::abort();
        }
    }
}

// Puts every source in the page-cache state of the case and checks it.
void PrepareSources(const std::vector<std::string>& sources, Cache cache)
{
    for (const std::string& src : sources) {
        if (cache == Cache::Cold)
            Evict(src);
        else
            Warm(src);
        const double cached = CachedFraction(src);
        if (cache == Cache::Cold ? cached > 0.01 : cached < 0.99) {
            std::fprintf(stderr, "%s: %.0f %% of it in the page cache, not what the case needs\n", src.c_str(),
                         cached * 100);
            std::abort();
        }
    }
}

void ClearFolder(const std::string& path)
{
    fs::remove_all(path);
    fs::create_directories(path);
}

void CopyAgainstCp(benchmark::State& state, uint64_t size, int count, Cache cache)
{
    const std::string name = std::to_string(count) + "x" + std::to_string(size >> 20) + "MiB " +
                             (cache == Cache::Warm ? "warm" : cache == Cache::Cold ? "cold" : "synced");
    KxBenchFolder folder("kx-content-bench");
    std::vector<std::string> sources;
    fs::create_directories(folder.path + "/src");
    for (int i = 0; i < count; ++i) {
        sources.push_back(folder.path + "/src/f" + std::to_string(i) + ".bin");
        MakeRandomFile(sources.back(), size, 42 + static_cast<uint64_t>(i));
    }
    const std::string viaStream = folder.path + "/stream";
    const std::string viaCp = folder.path + "/cp";
    CopyRounds rounds;
    const bool synced = cache == Cache::Synced;
    // Each side starts by removing its own copies of the round before and
    // then writes its new ones into the memory that frees: memory a virtual
    // machine has not handed out for a while is several times slower to
    // touch the first time, and a side that found only such memory would
    // lose by that alone (seen here: the side that went second, after the
    // other had taken the memory just freed, took several times as long). A
    // first round, not timed, leaves both sides a copy to remove.
    const auto side = [&](bool ours) {
        const std::string& into = ours ? viaStream : viaCp;
        PrepareSources(sources, cache);
        ClearFolder(into);
        sync(); // nothing of the other side's or an earlier round left to write back
        const SideTime took = TimeSide([&] {
            if (ours)
                CopyWithStreams(sources, into, synced);
            else
                CopyWithCp(sources, into, synced);
        });
        sync();
        return took;
    };
    rounds.Run(state, name.c_str(), folder.path, side, [&](bool first) {
        CheckCopies(sources, viaStream, first);
        CheckCopies(sources, viaCp, first);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * static_cast<uint64_t>(count)));
}

void BM_CopyFromStreamAgainstCp_1GiB_Warm(benchmark::State& s) { CopyAgainstCp(s, kBigFile, 1, Cache::Warm); }
void BM_CopyFromStreamAgainstCp_1GiB_Cold(benchmark::State& s) { CopyAgainstCp(s, kBigFile, 1, Cache::Cold); }
void BM_CopyFromStreamAgainstCp_1GiB_Synced(benchmark::State& s) { CopyAgainstCp(s, kBigFile, 1, Cache::Synced); }
void BM_CopyFromStreamAgainstCp_100x10MB_Warm(benchmark::State& s)
{
    CopyAgainstCp(s, kSmallFile, kSmallFiles, Cache::Warm);
}
void BM_CopyFromStreamAgainstCp_100x10MB_Cold(benchmark::State& s)
{
    CopyAgainstCp(s, kSmallFile, kSmallFiles, Cache::Cold);
}
void BM_CopyFromStreamAgainstCp_100x10MB_Synced(benchmark::State& s)
{
    CopyAgainstCp(s, kSmallFile, kSmallFiles, Cache::Synced);
}

const auto kRounds = static_cast<benchmark::IterationCount>(EnvNumber("KX_BENCH_COPY_ROUNDS", 6));

} // namespace

BENCHMARK(BM_CopyFromStreamAgainstCp_1GiB_Warm)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_1GiB_Cold)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_1GiB_Synced)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_100x10MB_Warm)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_100x10MB_Cold)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFromStreamAgainstCp_100x10MB_Synced)->UseManualTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);
