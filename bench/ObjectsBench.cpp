// Enumerating the children of a service through a storage session, at
// 1,000 and 100,000 children in the same run, taking turns. The time per
// child must stay flat (or grow like log n) as n grows a hundredfold: a rise
// in step with n means a list scan inside a per-child loop.
//
//   FirstLoad: a new service loads its n children (walk, queue, apply,
//              report) and the caller reads every result.
//   Refresh:   the same service re-reads a source that did not change.
//   Served:    a Begin served from the store, then every result read.
//   Removals:  a tenth of the children deleted through one committed
//              session (time per removal, not per child).
//
// The C library would hand the memory of a freed 100,000-child service back
// to the system and fault every page in again for the next one, while the
// 1,000-child services reuse theirs: the benchmark keeps freed memory in
// the process (mallopt) so that both sizes meet the same allocator, and the
// per-child times compare the enumeration's own work. For the same reason
// one round of both sizes runs before the timed ones: the first 100,000
// children of the process fault in some 100 MB of fresh pages (children,
// tables, queued operations) once, which the 1,000-child side pays once
// too but spreads over a hundred runs. That round's own figures are
// reported beside the timed ones ("first_round_..."), so the one-time cost
// stays in view.

#include "FakeEngineAccess.h"
#include "KxBusDeviceService.h"
#include "KxHeaderIds.h"
#include "KxStorageSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <time.h>
#include <vector>

namespace {

class BenchItem : public CKxEngineObject<IKxObject> {
public:
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (iid == IID_IKxUnknown || iid == IID_IKxObject)
            *out = static_cast<IKxObject*>(this);
        else
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        AddRefCount();
        return Kx::KX_OK;
    }
    uint32_t InnerAddRef() override { return AddRefCount(); }
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero) {
            Kx::IgnoreResult(Uninitialize()); // the item goes away whatever it answers
            delete this;
        }
        return n;
    }
};

Kx::Guid Id(uint64_t n)
{
    Kx::Guid g;
    for (int i = 0; i < 8; ++i) {
        // Spread the ids so that their order differs from the insertion order.
        g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((n * 0x9E3779B97F4A7C15ull) >> (8 * i));
        g.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    return g;
}

class Service : public CKxServiceObjectImpl {
public:
    explicit Service(const std::vector<Kx::Guid>* ids) : m_ids(ids) {}
    Kx::Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        for (const Kx::Guid& id : *m_ids) {
            if (session->IsKnownObject(id))
                continue;
            CKxPtr<IKxObject> child(new BenchItem());
            Kx::CheckResult(child->SetOid(id));
            Kx::CheckResult(InitializeChild(child));
            Kx::CheckResult(session->AddObject(child, 0));
        }
        return Kx::KX_OK;
    }

private:
    const std::vector<Kx::Guid>* m_ids;
};

struct Fixture {
    explicit Fixture(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ids.push_back(Id(i + 1));
        engine = new KxTest::FakeEngineAccess();
        service = new Service(&ids);
        if (Kx::Failed(service->SetOid(Id(0xFFFFFFFFull))) ||
            Kx::Failed(service->SetInterface(IID_IKxEngineAccess, engine.Get())) || Kx::Failed(service->Initialize()))
            std::abort();
    }
    ~Fixture()
    {
        Kx::IgnoreResult(service->Uninitialize()); // the benchmark's service goes away whatever it answers
        service.Release();
    }
    // One whole enumeration; answers the number of results read.
    size_t Enumerate(uint32_t options)
    {
        CKxEnumContext* ctx = nullptr;
        if (service->EnumObjectsBegin(options, nullptr, nullptr, &ctx) != Kx::KX_OK)
            return 0;
        size_t count = 0;
        CKxPtr<IKxObject> child;
        while (service->EnumObjectsNext(ctx, child.ResetForOutput()) == Kx::KX_OK)
            ++count;
        return service->EnumObjectsEnd(ctx) == Kx::KX_OK ? count : 0;
    }
    // Deletes every tenth child through one committed manage session of the
    // service's store; answers the number removed.
    size_t RemoveTenth()
    {
        CKxPtr<IKxObjectStorage> store;
        CKxPtr<IKxStorageSession> s;
        if (service->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())) != Kx::KX_OK ||
            store->OpenManageSession(Kx::Guid(), s.ResetForOutput()) != Kx::KX_OK)
            return 0;
        size_t queued = 0;
        for (size_t i = 0; i < ids.size(); i += 10, ++queued)
            if (s->DeleteObject(ids[i], 0) != Kx::KX_OK)
                return 0;
        const bool committed = store->CommitSession(s, true) == Kx::KX_OK;
        return store->CloseSession(s) == Kx::KX_OK && committed ? queued : 0;
    }
    std::vector<Kx::Guid> ids;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<Service> service;
};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The calling thread's processor time: on a shared machine the wall clock
// also counts the time other processes hold the processor.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct PerChild {
    double wall = 0;
    double cpu = 0;
};

constexpr size_t kSmall = 1000;
constexpr size_t kLarge = 100000;
// Small enumerations per large one, so that both sides list as many children.
constexpr int kSmallRuns = static_cast<int>(kLarge / kSmall);

// Seconds per unit (wall clock and this thread's processor time) of
// `work` on a fixture of `n` children made by `prepare` (not timed); `work`
// answers the units done, which must be n / `per`; negative when not.
template <class Prepare, class Work>
PerChild TimePerChild(size_t n, size_t per, Prepare&& prepare, Work&& work)
{
    Fixture& f = prepare(n);
    const double cpuStart = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    const size_t got = work(f);
    const double s = Seconds(start);
    const double cpu = ThreadSeconds() - cpuStart;
    const size_t expected = (n + per - 1) / per;
    if (got != expected)
        return {-1, -1};
    return {s / static_cast<double>(expected), cpu / static_cast<double>(expected)};
}

// The 1,000-child and the 100,000-child service take turns (who goes
// first alternates; the small one runs 100 times per turn). Counters: time
// per child of each and "ratio_100k_to_1k" (1.0: flat; 100: a scan per
// child), by the wall clock and, as "cpu_...", by this thread's processor
// time, which other load on the machine does not inflate; and the
// processor time per child of the untimed first round, "first_round_...".
// Enumerations with the given options, timed per child.
auto Enumeration(uint32_t options)
{
    return [options](Fixture& f) { return f.Enumerate(options); };
}

// Freed memory stays in the process (see the top of the file).
void KeepFreedMemory()
{
    static const bool kept = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    if (!kept)
        std::abort();
}

template <class Prepare, class Work>
void SmallAgainstLarge(benchmark::State& state, size_t per, Prepare&& prepare, Work&& work)
{
    KeepFreedMemory();
    PerChild small, large;
    bool ok = true;
    const auto runSmall = [&](PerChild& s) {
        for (int i = 0; i < kSmallRuns; ++i) {
            const PerChild t = TimePerChild(kSmall, per, prepare, work);
            ok = ok && t.wall >= 0;
            s.wall += t.wall / kSmallRuns;
            s.cpu += t.cpu / kSmallRuns;
        }
    };
    // The round that grows the heap (see the top of the file); not timed.
    PerChild firstSmall;
    runSmall(firstSmall);
    const PerChild firstLarge = TimePerChild(kLarge, per, prepare, work);
    bool smallFirst = true;
    for (auto _ : state) {
        PerChild s, l;
        if (smallFirst) {
            runSmall(s);
            l = TimePerChild(kLarge, per, prepare, work);
        } else {
            l = TimePerChild(kLarge, per, prepare, work);
            runSmall(s);
        }
        smallFirst = !smallFirst;
        if (!ok || l.wall < 0 || firstLarge.wall < 0) {
            state.SkipWithError("wrong result count");
            return;
        }
        state.SetIterationTime(l.wall * static_cast<double>(kLarge / per));
        small.wall += s.wall;
        small.cpu += s.cpu;
        large.wall += l.wall;
        large.cpu += l.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_child_1k"] = small.wall / n * 1e9;
    state.counters["ns_per_child_100k"] = large.wall / n * 1e9;
    state.counters["ratio_100k_to_1k"] = large.wall / small.wall;
    state.counters["cpu_ns_per_child_1k"] = small.cpu / n * 1e9;
    state.counters["cpu_ns_per_child_100k"] = large.cpu / n * 1e9;
    state.counters["cpu_ratio_100k_to_1k"] = large.cpu / small.cpu;
    state.counters["first_round_cpu_ns_per_child_1k"] = firstSmall.cpu * 1e9;
    state.counters["first_round_cpu_ns_per_child_100k"] = firstLarge.cpu * 1e9;
    state.counters["first_round_cpu_ratio"] = firstLarge.cpu / firstSmall.cpu;
}

// A new service loads its children (walk, queue, apply, report) and the
// caller reads every result; the services are made before the clock starts.
void BM_FirstLoad(benchmark::State& state)
{
    std::unique_ptr<Fixture> f;
    SmallAgainstLarge(
        state, 1,
        [&](size_t n) -> Fixture& {
            f.reset();
            f = std::make_unique<Fixture>(n);
            return *f;
        },
        Enumeration(0));
}

// The same services re-read a source that did not change.
void BM_Refresh(benchmark::State& state)
{
    Fixture small(kSmall), large(kLarge);
    small.Enumerate(0);
    large.Enumerate(0);
    SmallAgainstLarge(
        state, 1, [&](size_t n) -> Fixture& { return n == kSmall ? small : large; }, Enumeration(Kx::kEnumOptRefresh));
}

// A Begin served from the store, then every result read.
void BM_Served(benchmark::State& state)
{
    Fixture small(kSmall), large(kLarge);
    small.Enumerate(0);
    large.Enumerate(0);
    SmallAgainstLarge(
        state, 1, [&](size_t n) -> Fixture& { return n == kSmall ? small : large; }, Enumeration(0));
}

// A tenth of the n children (every tenth one) deleted through one manage
// session of the service's store and committed: time per removal. The
// services are loaded before the clock starts.
void BM_Removals(benchmark::State& state)
{
    std::unique_ptr<Fixture> f;
    SmallAgainstLarge(
        state, 10,
        [&](size_t n) -> Fixture& {
            f.reset();
            f = std::make_unique<Fixture>(n);
            if (f->Enumerate(0) != n)
                std::abort();
            return *f;
        },
        [](Fixture& f) { return f.RemoveTenth(); });
}

} // namespace

BENCHMARK(BM_FirstLoad)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Served)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Removals)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
