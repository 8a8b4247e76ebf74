// The folder searches of drag and drop on a tree of 100,000 files against
// `find DIR -type f -name '*.mp3' | wc -l` on the same tree:
//
//   BM_CountFilesVsFind        countFiles with the music name filters
//   BM_DirContainsMediaVsFind  dirContainsMedia on a tree holding no media,
//                              so the whole tree is searched
//
// Each iteration runs both, who goes first alternating. Counters: the
// seconds of each, "ratio_scan_to_find", and the counts both found.
//
// The trees (1,000 folders of 100 files each, 10 folders to a level) are
// made once below $KX_BENCH_DIR (else the working folder) and removed when
// the program ends.

#include "DragDropHandler.h"
#include "KxAppUtilities.h"
#include "KxBenchFolder.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Kx::App;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct Tree {
    KxBenchFolder scratch;
    std::string root;
    long mp3 = 0;
    bool ok = true;

    // With media: every fourth file a song, the rest photos and texts.
    // Without: texts and data files only.
    Tree(const char* prefix, bool media) : scratch(prefix), root(scratch.path + "/tree")
    {
        const char* const withMedia[] = {".mp3", ".jpg", ".txt", ".dat"};
        const char* const without[] = {".txt", ".dat", ".log", ".ini"};
        for (int f = 0; f < kFolders && ok; ++f) {
            const fs::path folder = fs::path(root) / std::to_string(f / 100) / std::to_string(f / 10 % 10) /
                                    std::to_string(f % 10);
            std::error_code ec;
            fs::create_directories(folder, ec);
            ok = !ec;
            for (int i = 0; i < kFilesPerFolder && ok; ++i) {
                const char* ext = (media ? withMedia : without)[i % 4];
                std::ofstream(folder / ("file" + std::to_string(i) + ext)) << i;
                if (media && i % 4 == 0)
                    ++mp3;
            }
        }
    }
};

Tree& MediaTree()
{
    static Tree tree("kx-dropscan-media", true);
    return tree;
}

Tree& PlainTree()
{
    static Tree tree("kx-dropscan-plain", false);
    return tree;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer: its count, or -1 when it could not run.
double RunFind(const std::string& root, long* count)
{
    const auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(("find '" + root + "' -type f -name '*.mp3' | wc -l").c_str(), "r");
    if (!p)
        return -1;
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1)
        n = -1;
    const int rc = ::pclose(p);
    *count = n;
    return rc == 0 && n >= 0 ? Seconds(start) : -1;
}

template <class Scan>
void Interleave(benchmark::State& state, Tree& tree, Scan&& scan)
{
    initMediaExtensionSets();
    if (!tree.ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    double scanTotal = 0, findTotal = 0;
    long scanned = 0, found = 0;
    bool scanFirst = true;
    for (auto _ : state) {
        double scanSeconds = 0, findSeconds = 0;
        if (scanFirst) {
            scanSeconds = scan(&scanned);
            findSeconds = RunFind(tree.root, &found);
        } else {
            findSeconds = RunFind(tree.root, &found);
            scanSeconds = scan(&scanned);
        }
        scanFirst = !scanFirst;
        if (findSeconds < 0) {
            state.SkipWithError("find failed");
            return;
        }
        state.SetIterationTime(scanSeconds);
        scanTotal += scanSeconds;
        findTotal += findSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_s"] = scanTotal / n;
    state.counters["find_s"] = findTotal / n;
    state.counters["ratio_scan_to_find"] = findTotal > 0 ? scanTotal / findTotal : 0;
    state.counters["scan_count"] = static_cast<double>(scanned);
    state.counters["find_count"] = static_cast<double>(found);
}

void BM_CountFilesVsFind(benchmark::State& state)
{
    Tree& tree = MediaTree();
    const QString root = QString::fromStdString(tree.root);
    Interleave(state, tree, [&](long* count) {
        const auto start = std::chrono::steady_clock::now();
        quint64 size = 0;
        *count = DragDropHandler::countFiles(root, nameFiltersForType(guidToQUuid(KX_TYPE_MUSIC_FILE)), size);
        return Seconds(start);
    });
    state.counters["expected"] = static_cast<double>(tree.mp3);
}
BENCHMARK(BM_CountFilesVsFind)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DirContainsMediaVsFind(benchmark::State& state)
{
    Tree& tree = PlainTree();
    const QString root = QString::fromStdString(tree.root);
    Interleave(state, tree, [&](long* count) {
        const auto start = std::chrono::steady_clock::now();
        *count = DragDropHandler::dirContainsMedia(root) ? 1 : 0;
        return Seconds(start);
    });
}
BENCHMARK(BM_DirContainsMediaVsFind)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
