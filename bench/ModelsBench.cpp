// The select-all checkbox of a media list model against the least work it
// must do: one pass summing the sizes of the same rows.
//
//   BM_SelectAllVsSum/N: a PC-side photo model showing N albums in an open
//   selection view; each iteration writes the select-all checkbox (on, then
//   off, alternately) and, interleaved, sums the N album sizes in a plain
//   loop. Counters: "ns/row" of the select-all (flat across N when the
//   write is linear), "sum_ns/row" of the loop, "ratio" select-all over sum.
#include "GuiPhotoModelLocal.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "bench_models";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

void Deliver(ProgressInterfaceWrapper* receiver, AbstractOperationResult* result)
{
    ProgressInterface* pi = receiver->progressInterface();
    pi->setResult(result);
    emit pi->finished();
    pi->release();
}

void BM_SelectAllVsSum(benchmark::State& state)
{
    EnsureApplication();
    const qsizetype rows = state.range(0);
    const QUuid source = guidToQUuid(KX_FORMAT_WLPG_STORAGE);
    ContentItemList items;
    items.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        ContentItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("album %1").arg(i);
        item.fullSizes = {static_cast<quint64>(1000 + i), 7};
        item.updateTotals();
        items.append(item);
    }
    TransferRulesContainer rules;
    GuiPhotoModelLocal model(nullptr, &rules);
    auto* apps = new LocalEnumerateAppsResult;
    apps->lstAppIDs = {source};
    Deliver(model.appEnumProgress(), apps);
    model.selectApp(GuiModelBase::applicationName(source));
    model.setCheckboxRuleState(true);
    auto* content = new LocalContentEnumResult(10);
    content->mapItems.insert(source, items);
    Deliver(model.contentProgress(), content);
    model.openSelectionView();
    if (model.rowCount() != rows) {
        state.SkipWithError("the model did not take the rows");
        return;
    }

    double ours = 0, reference = 0;
    bool on = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        model.setCheckboxSelectAllItems(on);
        const double o = Seconds(t0);
        benchmark::DoNotOptimize(model.contentSize());
        const auto t1 = std::chrono::steady_clock::now();
        quint64 sum = 0;
        for (const ContentItem& item : std::as_const(items))
            sum += item.fullSize;
        benchmark::DoNotOptimize(sum);
        reference += Seconds(t1);
        ours += o;
        on = !on;
        state.SetIterationTime(o);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(rows);
    state.counters["ns/row"] = ours * 1e9 / n;
    state.counters["sum_ns/row"] = reference * 1e9 / n;
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_SelectAllVsSum)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
