// Hashing throughput against zlib's crc32 (the same table walk, one lane),
// and reference-count traffic of CKxPtr against plain atomic increments.
#include "KxValueBase.h"

#include <atomic>
#include <benchmark/benchmark.h>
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

void BM_HashBytes64_1MiB(benchmark::State& state)
{
    const auto buf = MakeBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(Kx::HashBytes64(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_HashBytes64_1MiB);

void BM_Zlib_Crc32_1MiB(benchmark::State& state)
{
    const auto buf = MakeBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, buf.data(), static_cast<uInt>(buf.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Zlib_Crc32_1MiB);

class IKxBenchValue : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxString)
};
class CBenchValue : public CKxValueT<IKxBenchValue> {
public:
    Kx::Result Save(IKxStream*) override { return KX_OK; }
    Kx::Result Load(IKxStream*) override { return KX_OK; }
};

void BM_KxPtr_CopyRelease(benchmark::State& state)
{
    CKxPtr<CBenchValue> owner(new CBenchValue);
    for (auto _ : state) {
        CKxPtr<CBenchValue> copy(owner);
        benchmark::DoNotOptimize(copy.Get());
    }
}
BENCHMARK(BM_KxPtr_CopyRelease);

void BM_Atomic_IncDec(benchmark::State& state)
{
    std::atomic<uint32_t> count{1};
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(count.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_Atomic_IncDec);

} // namespace
