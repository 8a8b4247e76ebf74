// The select-all checkbox of a media list model against the least work it
// must do: one pass summing the sizes of the same rows.
//
//   BM_SelectAllVsSum/N: a PC-side photo model showing N albums in an open
//   selection view; each iteration writes the select-all checkbox (on, then
//   off, alternately) and, interleaved, sums the N album sizes in a plain
//   loop. Counters: "ns/row" of the select-all (flat across N when the
//   write is linear), "sum_ns/row" of the loop, "ratio" select-all over sum.
//   BM_ContentAgainVsCopy/N/S: a content result repeating the N albums of
//   the current source (S = 1: all chosen in the rule) against copying the
//   same list.
//   BM_ArtistsAgainVsCopy/N: a finished artist enumeration repeating the N
//   artists of the current source of the PC-side music model (each taking
//   over the copied-track log of the artist it had) against copying the
//   same list item by item.
#include "GuiMusicModelLocal.h"
#include "GuiPhotoModelLocal.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>

using namespace Kx::App;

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
    pi->finishWith(result);
    pi->release();
}

const QUuid kSource = guidToQUuid(KX_FORMAT_WLPG_STORAGE);

// N albums of two files each.
ContentItemList Albums(qsizetype rows)
{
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
    return items;
}

void DeliverContent(GuiModelBase& model, const ContentItemList& items)
{
    auto* content = new LocalContentEnumResult(10);
    content->mapItems.insert(kSource, items);
    Deliver(model.contentProgress(), content);
}

// The gallery chosen as the model's source and its rule switched on.
void ChooseSource(GuiModelBase& model)
{
    auto* apps = new LocalEnumerateAppsResult;
    apps->lstAppIDs = {kSource};
    Deliver(model.appEnumProgress(), apps);
    model.selectApp(GuiModelBase::applicationName(kSource));
    model.setCheckboxRuleState(true);
}

void BM_SelectAllVsSum(benchmark::State& state)
{
    EnsureApplication();
    const qsizetype rows = state.range(0);
    const ContentItemList items = Albums(rows);
    TransferRulesContainer rules;
    GuiPhotoModelLocal model(nullptr, &rules);
    ChooseSource(model);
    DeliverContent(model, items);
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

// A content result that lists the N albums of the current source again
// (each merged with the album of the same id it had) against copying the
// same list; with a second argument of 1 every album is chosen in the rule.
// Counters as above; "ns/row" stays flat when the merge is linear.
void BM_ContentAgainVsCopy(benchmark::State& state)
{
    EnsureApplication();
    const qsizetype rows = state.range(0);
    const ContentItemList items = Albums(rows);
    TransferRulesContainer rules;
    GuiPhotoModelLocal model(nullptr, &rules);
    ChooseSource(model);
    if (state.range(1) != 0) {
        // Every album chosen in the rule: each one is looked up in its ids.
        DeliverContent(model, items);
        model.openSelectionView();
        model.setCheckboxSelectAllItems(true);
        model.selectionConfirmed(true);
    }

    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto* content = new LocalContentEnumResult(10);
        content->mapItems.insert(kSource, items);
        const auto t0 = std::chrono::steady_clock::now();
        Deliver(model.contentProgress(), content);
        const double o = Seconds(t0);
        const auto t1 = std::chrono::steady_clock::now();
        ContentItemList copy;
        copy.reserve(rows);
        for (const ContentItem& item : std::as_const(items))
            copy.append(item);
        benchmark::DoNotOptimize(copy.data());
        reference += Seconds(t1);
        ours += o;
        state.SetIterationTime(o);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(rows);
    state.counters["ns/row"] = ours * 1e9 / n;
    state.counters["copy_ns/row"] = reference * 1e9 / n;
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_ContentAgainVsCopy)
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SelectAllVsSum)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// N artists of one album of two tracks each, the first track on the phone.
ContentArtistItemList Artists(qsizetype count)
{
    ContentArtistItemList artists;
    artists.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QUuid album = QUuid::createUuid();
        const QUuid first = QUuid::createUuid();
        ContentArtistItem::TrackSizes tracks;
        tracks.insert(first, 1000 + quint64(i));
        tracks.insert(QUuid::createUuid(), 7);
        ContentArtistItem::TrackLog log;
        log.insert(first, true);
        ContentArtistItem artist;
        artist.setContent(QStringLiteral("artist %1").arg(i), QUuid::createUuid(), {album}, {QStringLiteral("album")},
                          {{album, tracks}});
        artist.setTransferLog({{album, log}});
        artists.append(artist);
    }
    return artists;
}

void BM_ArtistsAgainVsCopy(benchmark::State& state)
{
    EnsureApplication();
    // Taking over a log writes a debug line per artist: a terminal's speed
    // is not what is measured here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const qsizetype count = state.range(0);
    const QUuid source = guidToQUuid(KX_FORMAT_ITUNES_STORAGE);
    const ContentArtistItemList artists = Artists(count);
    TransferRulesContainer rules;
    GuiMusicModelLocal model(nullptr, &rules);
    auto* apps = new LocalEnumerateAppsResult;
    apps->lstAppIDs = {source};
    Deliver(model.appEnumProgress(), apps);
    model.selectApp(GuiModelBase::applicationName(source));
    model.setCheckboxRuleState(true);
    auto deliverArtists = [&] {
        auto* result = new LocalContentEnumArtistResult;
        result->mapArtists.insert(source, artists);
        Deliver(model.artistProgress(), result);
    };
    deliverArtists();

    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        deliverArtists();
        const double o = Seconds(t0);
        const auto t1 = std::chrono::steady_clock::now();
        ContentArtistItemList copy;
        copy.reserve(count);
        for (const ContentArtistItem& artist : std::as_const(artists))
            copy.append(artist);
        benchmark::DoNotOptimize(copy.data());
        reference += Seconds(t1);
        ours += o;
        state.SetIterationTime(o);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["ns/artist"] = ours * 1e9 / n;
    state.counters["copy_ns/artist"] = reference * 1e9 / n;
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_ArtistsAgainVsCopy)->Arg(1000)->Arg(4000)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond);
