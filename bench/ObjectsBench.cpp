// Enumerating the children of a service through a storage session, at
// 1,000 and 100,000 children in the same run, taking turns. The time per
// child must stay flat (or grow like log n) as n grows a hundredfold: a rise
// in step with n means a list scan inside a per-child loop.
//
//   FirstLoad: a new service loads its n children (walk, queue, apply,
//              report) and the caller reads every result.
//   Refresh:   the same service re-reads a source that did not change.
//   Served:    a Begin served from the store, then every result read.

#include "FakeEngineAccess.h"
#include "KxBusDeviceService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class BenchItem : public CKxEngineObject<IKxObject> {
public:
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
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
    std::vector<Kx::Guid> ids;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<Service> service;
};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

constexpr size_t kSmall = 1000;
constexpr size_t kLarge = 100000;
// Small enumerations per large one, so that both sides list as many children.
constexpr int kSmallRuns = static_cast<int>(kLarge / kSmall);

// Seconds per child of one enumeration of a fixture of `n` children made by
// `prepare` (not timed); negative when the count is wrong.
template <class Prepare>
double TimePerChild(size_t n, uint32_t options, Prepare&& prepare)
{
    Fixture& f = prepare(n);
    const auto start = std::chrono::steady_clock::now();
    const size_t got = f.Enumerate(options);
    const double s = Seconds(start);
    return got == n ? s / static_cast<double>(n) : -1;
}

// The 1,000-child and the 100,000-child service take turns (who goes
// first alternates; the small one runs 100 times per turn). Counters: time
// per child of each and "ratio_100k_to_1k" (1.0: flat; 100: a scan per child).
template <class Prepare>
void SmallAgainstLarge(benchmark::State& state, uint32_t options, Prepare&& prepare)
{
    double small = 0, large = 0;
    bool smallFirst = true;
    for (auto _ : state) {
        double s = 0, l = 0;
        const auto runSmall = [&] {
            for (int i = 0; i < kSmallRuns; ++i) {
                const double t = TimePerChild(kSmall, options, prepare);
                if (t < 0)
                    return -1.0;
                s += t / kSmallRuns;
            }
            return s;
        };
        if (smallFirst) {
            runSmall();
            l = TimePerChild(kLarge, options, prepare);
        } else {
            l = TimePerChild(kLarge, options, prepare);
            runSmall();
        }
        smallFirst = !smallFirst;
        if (s < 0 || l < 0) {
            state.SkipWithError("wrong result count");
            return;
        }
        state.SetIterationTime(l * kLarge);
        small += s;
        large += l;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_child_1k"] = small / n * 1e9;
    state.counters["ns_per_child_100k"] = large / n * 1e9;
    state.counters["ratio_100k_to_1k"] = large / small;
}

// A new service loads its children (walk, queue, apply, report) and the
// caller reads every result; the services are made before the clock starts.
void BM_FirstLoad(benchmark::State& state)
{
    std::unique_ptr<Fixture> f;
    SmallAgainstLarge(state, 0, [&](size_t n) -> Fixture& {
        f.reset();
        f = std::make_unique<Fixture>(n);
        return *f;
    });
}

// The same services re-read a source that did not change.
void BM_Refresh(benchmark::State& state)
{
    Fixture small(kSmall), large(kLarge);
    small.Enumerate(0);
    large.Enumerate(0);
    SmallAgainstLarge(state, Kx::kEnumOptRefresh, [&](size_t n) -> Fixture& { return n == kSmall ? small : large; });
}

// A Begin served from the store, then every result read.
void BM_Served(benchmark::State& state)
{
    Fixture small(kSmall), large(kLarge);
    small.Enumerate(0);
    large.Enumerate(0);
    SmallAgainstLarge(state, 0, [&](size_t n) -> Fixture& { return n == kSmall ? small : large; });
}

} // namespace

BENCHMARK(BM_FirstLoad)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Served)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
