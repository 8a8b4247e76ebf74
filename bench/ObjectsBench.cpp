// Enumerating the children of a service through a storage session, at
// 1,000, 10,000 and 100,000 children. The counter "ns_per_child" is the
// time per child; it must stay flat (or grow like log n) as n grows tenfold:
// a rise in step with n means a list scan inside a per-child loop.
//
//   FirstLoad: a new service loads its n children (walk, queue, apply,
//              report) and the caller reads every result.
//   Refresh:   the same service re-reads a source that did not change.
//   Served:    a Begin served from the store, then every result read.

#include "FakeEngineAccess.h"
#include "KxBusDeviceService.h"

#include <benchmark/benchmark.h>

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
        return KX_OK;
    }
    uint32_t InnerAddRef() override { return AddRefCount(); }
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero) {
            Uninitialize();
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
            child->SetOid(id);
            InitializeChild(child);
            Kx::CheckResult(session->AddObject(child, 0));
        }
        return KX_OK;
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
        service->SetOid(Id(0xFFFFFFFFull));
        service->SetInterface(IID_IKxEngineAccess, engine.Get());
        service->Initialize();
    }
    ~Fixture()
    {
        service->Uninitialize();
        service.Release();
    }
    // One whole enumeration; answers the number of results read.
    size_t Enumerate(uint32_t options)
    {
        CKxEnumContext* ctx = nullptr;
        if (service->EnumObjectsBegin(options, nullptr, nullptr, &ctx) != KX_OK)
            return 0;
        size_t count = 0;
        CKxPtr<IKxObject> child;
        while (service->EnumObjectsNext(ctx, child.ResetForOutput()) == KX_OK)
            ++count;
        service->EnumObjectsEnd(ctx);
        return count;
    }
    std::vector<Kx::Guid> ids;
    CKxPtr<KxTest::FakeEngineAccess> engine;
    CKxPtr<Service> service;
};

void PerChild(benchmark::State& state)
{
    state.counters["ns_per_child"] = benchmark::Counter(static_cast<double>(state.range(0)) * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
}

void BM_FirstLoad(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<Fixture>(n);
        state.ResumeTiming();
        if (f->Enumerate(0) != n)
            state.SkipWithError("wrong result count");
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    PerChild(state);
}

void BM_Refresh(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Fixture f(n);
    f.Enumerate(0);
    for (auto _ : state)
        if (f.Enumerate(Kx::kEnumOptRefresh) != n)
            state.SkipWithError("wrong result count");
    PerChild(state);
}

void BM_Served(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Fixture f(n);
    f.Enumerate(0);
    for (auto _ : state)
        if (f.Enumerate(0) != n)
            state.SkipWithError("wrong result count");
    PerChild(state);
}

} // namespace

BENCHMARK(BM_FirstLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Served)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
