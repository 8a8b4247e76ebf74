#pragma once
// What the round-trip benchmarks share: a private runtime folder for the
// sockets, and batches of our round trips taking turns with a bare blocking
// ping-pong of the same number of bytes on a socket pair.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace KxBench {

// A private runtime folder for the pipes' sockets, removed at exit.
inline void PrivateRuntimeDir()
{
    struct Folder {
        std::string path;
        Folder()
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
            if (mkdtemp(tmpl.data())) {
                path = tmpl;
                setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
            }
        }
        ~Folder()
        {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
}

// A bare connected pair of the same socket kind, blocking.
struct BarePair {
    int a = -1, b = -1;
    BarePair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~BarePair()
    {
        close(a);
        close(b);
    }
};

inline bool ReadFull(int fd, void* dst, size_t n)
{
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline bool WriteFull(int fd, const void* src, size_t n)
{
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// A bare ping-pong partner: a blocking socket pair whose far end echoes
// `bytes` at a time from its own thread.
struct BareEcho {
    BarePair pair;
    size_t bytes;
    std::vector<uint8_t> buf;
    std::thread echo;
    explicit BareEcho(size_t n) : bytes(n), buf(n)
    {
        echo = std::thread([this] {
            std::vector<uint8_t> b(bytes);
            while (ReadFull(pair.b, b.data(), bytes) && WriteFull(pair.b, b.data(), bytes)) {
            }
        });
    }
    ~BareEcho()
    {
        shutdown(pair.a, SHUT_RDWR);
        echo.join();
    }
    bool RoundTrip() { return WriteFull(pair.a, buf.data(), bytes) && ReadFull(pair.a, buf.data(), bytes); }
};

inline double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The seconds a streaming run spent writing and reading (each negative when
// it failed).
struct Phases {
    double write = 0;
    double read = 0;
    static Phases Failed() { return {-1, -1}; }
    bool Ok() const { return write >= 0 && read >= 0; }
    double Total() const { return write + read; }
    Phases& operator+=(const Phases& more)
    {
        write += more.write;
        read += more.read;
        return *this;
    }
};

// A bare streaming partner: its far end takes `chunk` bytes and answers 4
// bytes, or takes 4 bytes and answers `chunk` bytes.
struct BareStreamer {
    BarePair pair;
    size_t size;
    std::vector<uint8_t> chunk;
    std::thread far;
    explicit BareStreamer(size_t n) : size(n), chunk(n, 0x5a)
    {
        far = std::thread([this] {
            std::vector<uint8_t> buf(size);
            uint32_t op = 0;
            while (ReadFull(pair.b, &op, 4)) {
                if (op == 1) {
                    if (!ReadFull(pair.b, buf.data(), size) || !WriteFull(pair.b, &op, 4))
                        return;
                } else if (!WriteFull(pair.b, buf.data(), size)) {
                    return;
                }
            }
        });
    }
    ~BareStreamer()
    {
        shutdown(pair.a, SHUT_RDWR);
        far.join();
    }
    bool Write()
    {
        uint32_t op = 1;
        return WriteFull(pair.a, &op, 4) && WriteFull(pair.a, chunk.data(), size) && ReadFull(pair.a, &op, 4);
    }
    bool Read()
    {
        uint32_t op = 2;
        return WriteFull(pair.a, &op, 4) && ReadFull(pair.a, chunk.data(), size);
    }
    // `chunks` writes, then as many reads.
    Phases Run(uint32_t chunks)
    {
        Phases t;
        auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < chunks; ++i)
            if (!Write())
                return Phases::Failed();
        t.write = Seconds(start);
        start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < chunks; ++i)
            if (!Read())
                return Phases::Failed();
        t.read = Seconds(start);
        return t;
    }
};

// The counters of a streaming comparison, `mib` MiB moved each way in all:
// "MiB/s" ours, "bare_MiB/s" the bare socket's, "ratio" our throughput over
// the bare one (1.0 = as fast), and the same ratio of the writes alone
// ("write_ratio") and of the reads alone ("read_ratio").
inline void StreamCounters(benchmark::State& state, const Phases& ours, const Phases& bare, double mib)
{
    if (ours.write <= 0 || ours.read <= 0 || bare.write <= 0 || bare.read <= 0)
        return;
    state.counters["MiB/s"] = 2 * mib / ours.Total();
    state.counters["bare_MiB/s"] = 2 * mib / bare.Total();
    state.counters["ratio"] = bare.Total() / ours.Total();
    state.counters["write_ratio"] = bare.write / ours.write;
    state.counters["read_ratio"] = bare.read / ours.read;
}


// CPU time the calling thread has used, in seconds.
inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU time a thread has used, in seconds (-1 when it cannot be read).
inline double ThreadCpuSeconds(std::thread& thread)
{
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Times the calling thread has been put on a CPU (each wake-up from a
// sleep counts one), from its schedstat; -1 when it cannot be read.
inline double ThreadRuns()
{
    std::ifstream sched("/proc/thread-self/schedstat");
    double ns = 0, waited = 0, runs = 0;
    return sched >> ns >> waited >> runs ? runs : -1;
}

// What every thread of this process's child engines (KxEngine processes it
// started) has used: CPU seconds, and times put on a CPU; both -1 when it
// has none.
struct EngineUse {
    double cpu = -1;
    double runs = -1;
};
inline EngineUse ChildEnginesUse();

// CPU time, in seconds, that every thread of this process's child engines
// has used; -1 when it has none.
inline double ChildEnginesCpuSeconds()
{
    return ChildEnginesUse().cpu;
}

inline EngineUse ChildEnginesUse()
{
    namespace fs = std::filesystem;
    const std::string parent = std::to_string(getpid());
    EngineUse total;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...".
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos
            || line.compare(open + 1, close - open - 1, "KxEngine") != 0)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != parent)
            continue;
        // Each thread's run time in nanoseconds, the first field of its
        // schedstat, and the times it was put on a CPU, the third.
        for (const auto& task : fs::directory_iterator(entry.path() / "task", ec)) {
            std::ifstream sched(task.path() / "schedstat");
            double ns = 0, waited = 0, runs = 0;
            if (sched >> ns >> waited >> runs) {
                total.cpu = (total.cpu < 0 ? 0 : total.cpu) + ns * 1e-9;
                total.runs = (total.runs < 0 ? 0 : total.runs) + runs;
            }
        }
    }
    return total;
}

// Waits until the engines this process started have stayed quiet (under 2 %
// of one core) for `quiet` in a row, at most `most`; true once they have,
// false when they did not or there is none.
// An engine's own work after start-up (a bus listing its children on a
// thread of its own) would otherwise run beside the round trips measured,
// slow them down and be counted as their CPU.
inline bool WaitForQuietEngines(std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
                                std::chrono::milliseconds most = std::chrono::milliseconds(120000))
{
    constexpr auto kStep = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    auto calmSince = start;
    double last = ChildEnginesCpuSeconds();
    while (last >= 0 && std::chrono::steady_clock::now() - start < most) {
        std::this_thread::sleep_for(kStep);
        const double now = ChildEnginesCpuSeconds();
        if (now < 0)
            return false; // no engine to wait for
        if (now - last > 0.02 * std::chrono::duration<double>(kStep).count())
            calmSince = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - calmSince >= quiet)
            return true;
        last = now;
    }
    return false;
}

// Batches of round trips, a bare partner's and ours taking turns (who goes
// first alternates). The iteration time is ours; "x_bare" is our time per
// round trip over the bare one (1.0 = as fast). Where the CPU goes, per
// round trip: "cpu_us" ours (the calling thread and the engine it started,
// also apart as "client_cpu_us" and "engine_cpu_us"), "bare_cpu_us" the bare
// partner's two threads (when `bareFarCpu` reads its far thread's CPU
// seconds; it answers a negative number when it cannot). How often the
// threads sleep and wake, per round trip: "client_runs" the calling thread
// during ours, "bare_runs" the same thread during the bare ones, and
// "engine_runs" every thread of the engine (times each was put on a CPU:
// a wake-up that finds nothing to do counts as much as one that does). On a
// loaded virtual machine these counters swing with the load as the times do.
template <class Bare, class Ours, class FarCpu>
void RoundTripsAgainst(benchmark::State& state, Bare&& bare, Ours&& ours, FarCpu&& bareFarCpu)
{
    constexpr int kBatch = 500;
    double bareTotal = 0;
    double oursTotal = 0;
    bool bareFirst = true;
    const auto batch = [](auto&& roundTrip) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            if (!roundTrip())
                return -1.0;
        return Seconds(start);
    };
    double clientCpu = 0, engineCpu = 0, bareCpu = 0;
    double clientRuns = 0, engineRuns = 0, bareRuns = 0;
    bool engineSeen = true;
    bool farSeen = true;
    const auto bareBatch = [&] {
        const double far = bareFarCpu();
        const double runs = ThreadRuns();
        const double caller = ThreadCpuSeconds();
        const double b = batch(bare);
        bareCpu += ThreadCpuSeconds() - caller;
        bareRuns += ThreadRuns() - runs;
        const double farAfter = bareFarCpu();
        farSeen = farSeen && far >= 0 && farAfter >= 0;
        bareCpu += farAfter - far;
        return b;
    };
    const auto oursBatch = [&] {
        // The engine's counters are read outside the caller's.
        const EngineUse engine = ChildEnginesUse();
        const double runs = ThreadRuns();
        const double caller = ThreadCpuSeconds();
        const double o = batch(ours);
        clientCpu += ThreadCpuSeconds() - caller;
        clientRuns += ThreadRuns() - runs;
        const EngineUse engineAfter = ChildEnginesUse();
        engineSeen = engineSeen && engine.cpu >= 0 && engineAfter.cpu >= 0;
        engineCpu += engineAfter.cpu - engine.cpu;
        engineRuns += engineAfter.runs - engine.runs;
        return o;
    };
    for (auto _ : state) {
        double b = 0, o = 0;
        if (bareFirst) {
            b = bareBatch();
            o = oursBatch();
        } else {
            o = oursBatch();
            b = bareBatch();
        }
        bareFirst = !bareFirst;
        if (b < 0 || o < 0) {
            state.SkipWithError("round trip failed");
            return;
        }
        state.SetIterationTime(o);
        bareTotal += b;
        oursTotal += o;
    }
    const double rounds = static_cast<double>(state.iterations()) * kBatch;
    state.counters["rt/s"] = rounds / oursTotal;
    state.counters["bare_rt/s"] = rounds / bareTotal;
    state.counters["x_bare"] = oursTotal / bareTotal;
    state.counters["client_cpu_us"] = 1e6 * clientCpu / rounds;
    state.counters["client_runs"] = clientRuns / rounds;
    state.counters["bare_runs"] = bareRuns / rounds;
    if (engineSeen) {
        state.counters["engine_cpu_us"] = 1e6 * engineCpu / rounds;
        state.counters["engine_runs"] = engineRuns / rounds;
        state.counters["cpu_us"] = 1e6 * (clientCpu + engineCpu) / rounds;
    }
    if (farSeen)
        state.counters["bare_cpu_us"] = 1e6 * bareCpu / rounds;
}

// The same where the bare partner's far thread is not counted.
template <class Bare, class Ours>
void RoundTripsAgainst(benchmark::State& state, Bare&& bare, Ours&& ours)
{
    RoundTripsAgainst(state, bare, ours, [] { return -1.0; });
}

// The same against a bare blocking ping-pong of `recordBytes` each way on a
// socket pair.
template <class Ours>
void RoundTripsAgainstBare(benchmark::State& state, size_t recordBytes, Ours&& ours)
{
    BareEcho bare(recordBytes);
    RoundTripsAgainst(state, [&] { return bare.RoundTrip(); }, ours, [&] { return ThreadCpuSeconds(bare.echo); });
}

} // namespace KxBench
