// The two-lane byte hash against zlib's crc32 over the same 1 MiB, taking
// turns in the same run. zlib's crc32 is a single CRC-32 that steps several
// bytes per round with braided tables, so it is a floor to aim at rather
// than the same work. "x_crc32" is the hash's time over crc32's.
#include "KxValueBase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>
#include <zlib.h>

namespace {

std::vector<uint8_t> MakeBuffer()
{
    std::vector<uint8_t> buf(1 << 20);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return buf;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_HashBytes64VsZlibCrc32_1MiB(benchmark::State& state)
{
    constexpr int kRounds = 16;
    const auto buf = MakeBuffer();
    const auto hash = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(Kx::HashBytes64(buf.data(), buf.size()));
        return Seconds(start);
    };
    const auto crc = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(crc32(0, buf.data(), static_cast<uInt>(buf.size())));
        return Seconds(start);
    };
    double hashTotal = 0, crcTotal = 0;
    bool hashFirst = true;
    for (auto _ : state) {
        double h = 0, c = 0;
        if (hashFirst) {
            h = hash();
            c = crc();
        } else {
            c = crc();
            h = hash();
        }
        hashFirst = !hashFirst;
        state.SetIterationTime(h);
        hashTotal += h;
        crcTotal += c;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRounds * static_cast<int64_t>(buf.size()));
    state.counters["x_crc32"] = hashTotal / crcTotal;
}
BENCHMARK(BM_HashBytes64VsZlibCrc32_1MiB)->UseManualTime()->Iterations(40);

} // namespace
