#pragma once
// What the benchmarks that race a copy of ours against `cp` share, so that
// both sides are timed alike:
//
// - cp is started straight (posix_spawnp, no shell), and what starting it
//   costs is timed on its own (cp of an empty file, StartCost) so that a
//   ratio can be given with the process start left out as well as with it;
// - a copy's bytes are compared with its source's (SameBytes);
// - a file's page-cache state is set and checked (Evict, CachedFraction),
//   so both sides start from the same one;
// - syncing a side's copies is done by this process for both sides
//   (SyncFileAndFolder), never by one side alone;
// - rounds alternate who goes first and give medians (CopyRounds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace KxBench {

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point from)
{
    return std::chrono::duration<double>(BenchClock::now() - from).count();
}

// A positive number from the environment, or the fallback.
inline uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoll(text) > 0 ? static_cast<uint64_t>(std::atoll(text)) : fallback;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Processor seconds (user and system) of this process and of its children
// that have ended and been waited for: the work a copy made the machine do,
// which a loaded machine slows far less than the wall time.
inline double ProcessorSeconds()
{
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage use{};
        if (getrusage(who, &use) == 0)
            seconds += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// The wall and processor seconds of one side of a race.
struct SideTime {
    double wall = 0;
    double cpu = 0;
};

// Times `run` (wall and processor, this process and the children it waits
// for).
template <class Run>
SideTime TimeSide(Run&& run)
{
    const double cpu = ProcessorSeconds();
    const auto start = BenchClock::now();
    run();
    return {SecondsSince(start), ProcessorSeconds() - cpu};
}

// Runs a program found on PATH (no shell) and waits for it; the wall
// seconds from the spawn to its end, or -1 when it did not start or did not
// exit with 0.
inline double RunSeconds(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = BenchClock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return SecondsSince(start);
}

// A file of `size` pseudo-random bytes (no run a file system could keep
// sparse or compress).
inline void MakeRandomFile(const std::string& path, uint64_t size, uint64_t seed)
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
    out.close();
    if (!out)
        std::abort();
}

// Whether the two files hold the same bytes (and the same number of them).
inline bool SameBytes(const std::string& a, const std::string& b)
{
    std::error_code ec, ec2;
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec2) || ec || ec2)
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return x.eof() && y.eof();
}

// The share of the file's pages in the page cache (0 to 1); -1 when it
// cannot be told.
inline double CachedFraction(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    double fraction = -1;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> resident((size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
            if (::mincore(map, size, resident.data()) == 0) {
                const auto in = std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; });
                fraction = static_cast<double>(in) / static_cast<double>(resident.size());
            }
            ::munmap(map, size);
        }
    } else if (st.st_size == 0) {
        fraction = 1;
    }
    ::close(fd);
    return fraction;
}

// Reads the whole file so that it sits in the page cache.
inline void Warm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// Writes the file back and drops it from the page cache (no root needed:
// clean pages of a file go on request).
inline void Evict(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        std::abort();
    ::close(fd);
}

// fsync of the file, then of its folder: what makes a copy and its name
// last. Done by this process after either side's copy, so that both sides
// pay the same for it.
inline void SyncFileAndFolder(const std::string& path)
{
    for (const std::string& p : {path, std::filesystem::path(path).parent_path().string()}) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
    }
}

// What starting cp costs: cp of an empty file into `folder`, which does all
// that a real cp does but move bytes. Seconds; aborts when cp fails.
inline double StartCost(const std::string& folder)
{
    const std::string empty = folder + "/.kx-empty";
    const std::string copy = folder + "/.kx-empty-copy";
    std::ofstream(empty, std::ios::trunc).close();
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    const double took = RunSeconds({"cp", empty, copy});
    std::filesystem::remove(copy, ignored);
    std::filesystem::remove(empty, ignored);
    if (took < 0)
        std::abort();
    return took;
}

// The times of a race of ours against cp, round by round.
struct CopyRounds {
    std::vector<double> ours, cp, start, oursCpu, cpCpu, ratio, ratioOursFirst, ratioCpFirst;

    // Whether ours goes first in round `round`: the two take turns.
    static bool OursFirst(size_t round) { return round % 2 == 0; }

    // This round's race: side(true) runs ours, side(false) cp, in the
    // round's order; their times, ours first.
    template <class Side>
    std::pair<SideTime, SideTime> Race(Side&& side) const
    {
        SideTime o, c;
        if (OursFirst(ours.size())) {
            o = side(true);
            c = side(false);
        } else {
            c = side(false);
            o = side(true);
        }
        return {o, c};
    }

    // The whole race: a first round, not timed, in which each side leaves
    // copies that its next round removes; then a round per iteration of
    // `state`, each timing what starting cp costs (in `folder`) and calling
    // `check(first)` on both sides' copies after it (first: in the first
    // timed round); then the medians (Report).
    template <class Side, class Check>
    void Run(benchmark::State& state, const char* name, const std::string& folder, Side&& side, Check&& check)
    {
        side(true);
        side(false);
        for (auto _ : state) {
            const double start = StartCost(folder);
            const auto [o, c] = Race(side);
            check(ours.empty());
            Add(name, o, c, start);
            state.SetIterationTime(o.wall);
        }
        Report(state);
    }

    void Add(const char* name, SideTime o, SideTime c, double startSeconds)
    {
        const bool oursFirst = OursFirst(ours.size());
        std::fprintf(stderr,
                     "%s round %zu (%s first): ours %.3f s (cpu %.3f), cp %.3f s (cpu %.3f; starting cp %.4f s), "
                     "ours/cp %.2f\n",
                     name, ours.size(), oursFirst ? "ours" : "cp", o.wall, o.cpu, c.wall, c.cpu, startSeconds,
                     o.wall / c.wall);
        (oursFirst ? ratioOursFirst : ratioCpFirst).push_back(o.wall / c.wall);
        ours.push_back(o.wall);
        cp.push_back(c.wall);
        start.push_back(startSeconds);
        oursCpu.push_back(o.cpu);
        cpCpu.push_back(c.cpu);
        ratio.push_back(o.wall / c.wall);
    }

    // Medians of the rounds: "ours_s", "cp_s", "cp_start_s", the time
    // ratios "ours_over_cp" (below 1: ours is faster; with the lowest and
    // highest of the rounds, "..._min" and "..._max") and
    // "ours_over_cp_less_start" (cp's time less its start), the time ratio
    // of the rounds where ours went first and of those where cp did
    // ("ours_over_cp_ours_first", "ours_over_cp_cp_first": which side goes
    // first should not matter; where it does, give an even number of
    // rounds so that each order counts as often), and the
    // processor time of each side ("ours_cpu_s", "cp_cpu_s") and their
    // ratio "ours_over_cp_cpu".
    void Report(benchmark::State& state) const
    {
        const double o = Median(ours), c = Median(cp), s = Median(start);
        const double oc = Median(oursCpu), cc = Median(cpCpu);
        state.counters["ours_s"] = o;
        state.counters["cp_s"] = c;
        state.counters["cp_start_s"] = s;
        state.counters["ours_over_cp"] = c > 0 ? o / c : 0;
        state.counters["ours_over_cp_min"] = ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end());
        state.counters["ours_over_cp_max"] = ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end());
        state.counters["ours_over_cp_less_start"] = c > s ? o / (c - s) : 0;
        state.counters["ours_over_cp_ours_first"] = Median(ratioOursFirst);
        state.counters["ours_over_cp_cp_first"] = Median(ratioCpFirst);
        state.counters["ours_cpu_s"] = oc;
        state.counters["cp_cpu_s"] = cc;
        state.counters["ours_over_cp_cpu"] = cc > 0 ? oc / cc : 0;
    }
};

} // namespace KxBench
