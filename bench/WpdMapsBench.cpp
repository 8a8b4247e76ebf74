// One property (a title) converted each way: framework object -> phone value
// set (key look-up, value conversion, store) and back (look-up, conversion,
// SetProperty). The floor is the object's own GetProperty and SetProperty of
// the same value with no key map and no conversion, timed in the same run,
// taking turns. "ns" is the time of one conversion; "x_floor" its ratio to
// the floor. The budget is about 1 us per property.
#include "KxGenObject.h"
#include "KxPropIdList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdPropertyMaps.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;

const Kx::PropKey kKxTitle{Kx::Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}"), 128};
const Kx::PropKey kWpdTitle{Kx::Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}"), 18};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

CKxPtr<IKxObject> Song()
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    CKxPtr<CKxVariant> title(new CKxVariant(u"A Song With An Ordinary Title"));
    Kx::IgnoreResult(o->SetProperty(kKxTitle, title)); // an in-memory object takes any value
    return o;
}

// The framework's own copy of the value: what any conversion costs at least.
void Floor(IKxObject* from, IKxObject* to)
{
    CKxPtr<IKxVariant> v;
    if (Kx::Succeeded(from->GetProperty(kKxTitle, v.ResetForOutput())))
        Kx::IgnoreResult(to->SetProperty(kKxTitle, v)); // measured, not checked
}

template <class Convert>
void Interleaved(benchmark::State& state, Convert convert, IKxObject* from, IKxObject* to)
{
    constexpr int kRounds = 2000;
    double mine = 0, floor = 0;
    bool mineFirst = true;
    for (auto _ : state) {
        auto runMine = [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRounds; ++i)
                convert();
            return Seconds(start);
        };
        auto runFloor = [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRounds; ++i)
                Floor(from, to);
            return Seconds(start);
        };
        double m = 0, f = 0;
        if (mineFirst) {
            m = runMine();
            f = runFloor();
        } else {
            f = runFloor();
            m = runMine();
        }
        mineFirst = !mineFirst;
        state.SetIterationTime(m);
        mine += m;
        floor += f;
    }
    const double conversions = static_cast<double>(state.iterations()) * kRounds;
    state.counters["ns"] = mine / conversions * 1e9;
    state.counters["x_floor"] = mine / floor;
}

void BM_OnePropertyToPhone(benchmark::State& state)
{
    auto song = Song();
    auto other = Song();
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList);
    Kx::IgnoreResult(keys->Add(kKxTitle)); // a fresh list takes a key
    pd::Values values;
    Interleaved(state, [&] { PropertiesToWpdValues(song, &values, keys); }, song, other);
}
BENCHMARK(BM_OnePropertyToPhone)->UseManualTime()->Iterations(50);

void BM_OnePropertyFromPhone(benchmark::State& state)
{
    auto song = Song();
    auto other = Song();
    pd::Values values;
    values.SetString(kWpdTitle, u"A Song With An Ordinary Title");
    Interleaved(state, [&] { WpdValuesToProperties(&values, song); }, other, song);
}
BENCHMARK(BM_OnePropertyFromPhone)->UseManualTime()->Iterations(50);

} // namespace
