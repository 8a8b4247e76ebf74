// The folder searches of drag and drop on a tree of 100,000 files against
// `find DIR -type f -name '*.mp3'` on the same tree (started straight, its
// lines counted by this process: no shell, no wc):
//
//   BM_CountFilesVsFind        countFiles with the music name filters
//   BM_DirContainsMediaVsFind  dirContainsMedia on a tree holding no media,
//                              so the whole tree is searched
//
// A first round off the clock brings the tree into the page cache for both;
// then each iteration runs both, who goes first alternating (six rounds).
// Counters: the median seconds of each, "ratio_scan_to_find" (of the
// medians), "ratio_by_round" (the median of each round's own ratio, with
// its lowest and highest), and the counts both found.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Kx::App;

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

// The peer: `find ROOT -type f -name '*.mp3'` started straight (no shell),
// its lines counted as they come; its seconds, or -1 when it could not run
// or failed. *count gets the files it named.
double RunFind(const std::string& root, long* count)
{
    const auto start = std::chrono::steady_clock::now();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string a0 = "find", a2 = "-type", a3 = "f", a4 = "-name", a5 = "*.mp3";
    std::string a1 = root;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    long lines = 0;
    char buffer[1 << 16];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0)
        lines += std::count(buffer, buffer + got, '\n');
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    *count = lines;
    return Seconds(start);
}

// A round per iteration, the scan and find taking turns going first, after
// one round off the clock that brings the tree into the page cache for both;
// the medians of the rounds and the median of the rounds' own ratios.
template <class Scan>
void Interleave(benchmark::State& state, Tree& tree, Scan&& scan)
{
    initMediaExtensionSets();
    if (!tree.ok) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    long scanned = 0, found = 0;
    scan(&scanned);
    if (RunFind(tree.root, &found) < 0) {
        state.SkipWithError("find failed");
        return;
    }
    std::vector<double> scans, finds, ratios;
    for (auto _ : state) {
        double scanSeconds = 0, findSeconds = 0;
        const bool scanFirst = scans.size() % 2 == 0;
        if (scanFirst) {
            scanSeconds = scan(&scanned);
            findSeconds = RunFind(tree.root, &found);
        } else {
            findSeconds = RunFind(tree.root, &found);
            scanSeconds = scan(&scanned);
        }
        if (findSeconds <= 0) {
            state.SkipWithError("find failed");
            return;
        }
        std::fprintf(stderr, "round %zu (%s first): scan %.1f ms, find %.1f ms, scan/find %.2f\n", scans.size(),
                     scanFirst ? "scan" : "find", scanSeconds * 1000, findSeconds * 1000, scanSeconds / findSeconds);
        state.SetIterationTime(scanSeconds);
        scans.push_back(scanSeconds);
        finds.push_back(findSeconds);
        ratios.push_back(scanSeconds / findSeconds);
    }
    const double scanMedian = Median(scans), findMedian = Median(finds);
    state.counters["scan_s"] = scanMedian;
    state.counters["find_s"] = findMedian;
    state.counters["ratio_scan_to_find"] = findMedian > 0 ? scanMedian / findMedian : 0;
    state.counters["ratio_by_round"] = Median(ratios);
    if (!ratios.empty()) {
        state.counters["ratio_by_round_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_by_round_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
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
